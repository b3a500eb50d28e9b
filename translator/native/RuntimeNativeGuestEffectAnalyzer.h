#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "native/NativeSourceFile.h"
#include "native/RuntimeNativeGuestEffectSet.h"

namespace recomp {

// Derives the guest-state contract of every native replacement from its C++ text: the
// CpuContext members its body touches, the registers its plain C++ parameters occupy, and
// the scheduler and guest-call entry points it names. Wherever the text does not allow a
// precise answer the replacement reads and writes everything.
class RuntimeNativeGuestEffectAnalyzer {
public:
    struct FunctionDefinition {
        std::string ReturnRepresentation;  // the text before the name, trimmed
        std::string Arguments;             // between the parameter parentheses
        std::string Body;                  // between the outer braces
        std::string ContextName;           // the first CpuContext* parameter, or empty

        bool operator==(const FunctionDefinition&) const = default;
    };

    struct Access {
        bool Reads = false;
        bool Writes = false;
        // The access hands out the register's address or binds a reference to it, from
        // which any part of the context may be reached.
        bool Escapes = false;

        bool operator==(const Access&) const = default;
    };

    // One contract per overridden, registered or fatal-stub address of the sources (stripped
    // of comments and literals, in path order); alternatives for one address are merged.
    static RuntimeNativeGuestEffectSet AnalyzeSources(const std::vector<NativeSourceFile>& sources);

    // Splits an override macro's tail into the return type (void for the void form) and the
    // text of the parenthesised parameter list.
    static bool TryParseStubTail(std::string_view tail, bool isVoid, std::string& returnType, std::string& parameters);
    // The first definition of `symbol` in `content` whose braces balance.
    static bool TryExtractFunction(std::string_view content, std::string_view symbol, FunctionDefinition& definition);
    // The contract of the function `symbol` defined in `content` with the given signature.
    // False (with the complete-context contract) when the definition is not found.
    static bool TryAnalyzeRegisteredFunction(std::string_view content, std::string_view symbol,
                                             std::string_view returnType, std::string_view parameters,
                                             GuestAbiContract& contract);
    static GuestAbiContract AnalyzeContextBody(std::string_view body, std::string_view contextName);
    // Whether the context member access that `match` spans in `body` reads or writes it.
    static Access ClassifyAccess(std::string_view body, size_t matchStart, size_t matchEnd);
    static GuestCallBoundaryFlags AnalyzeBoundaryFlags(std::string_view body);
    static GuestAbiContract CompleteContextContract(GuestCallBoundaryFlags flags);
    static GuestAbiContract MergeAlternativeContracts(const GuestAbiContract& a, const GuestAbiContract& b);

    // The first "," outside (), <> and []; npos when there is none.
    static size_t FindTopLevelComma(std::string_view text);
    // The `close` that balances the `open` at `openPosition`; npos when none does.
    static size_t FindMatching(std::string_view text, size_t openPosition, char open, char close);
};

}  // namespace recomp
