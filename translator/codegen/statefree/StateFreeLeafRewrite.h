#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "analysis/GuestAbiContract.h"

namespace recomp {

// The body of a state-free entry, derived from the emitted text of the ordinary entry after
// the leaf register cache rewrite, and the contract widened by the GQRs the body mentions.
struct StateFreeLeafBody {
    std::string Body;  // the text strictly between the braces, rewritten
    GuestAbiContract Contract;
};

// A text rewrite: it relies on the exact lines the body emission, the call sites and the
// leaf register cache write, and fails when any access to the context survives it.
class StateFreeLeafRewrite {
public:
    static StateFreeLeafBody Rewrite(std::string_view text, std::string_view symbol, uint32_t entry,
                                     const GuestAbiContract& contract);
    // Each call site with an availability test and an else block becomes its state-free branch.
    static std::string RemoveStateFreeDirectCallFallbacks(std::string_view text);
    static std::set<std::string> CollectStateFreeCachedDeclarations(std::string_view text);
    static std::string StateFreeReturnExpression(const GuestAbiContract& contract, std::string_view body);
    // The "}" that closes the "{" at `open`, counting every brace in between.
    static std::optional<size_t> MatchingBrace(std::string_view text, size_t open);
};

}  // namespace recomp
