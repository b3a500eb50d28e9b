#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateFreeCalls.h"
#include "codegen/context/CxxEmissionResult.h"
#include "codegen/statefree/StateFreeCalls.h"

namespace recomp {

// The emitted text with one more state-free definition, and the facts the build records of it.
struct StateFreeLeafVariant {
    std::string Text;
    GuestStateFreeEmissionFacts Facts;
};

// The further definitions of a state-free leaf: each goes right after the ordinary
// definition, so later ones come first in the file.
class StateFreeVariantEmitter {
public:
    // Variant mode marks an entry variant (inlined into its callers) rather than the primary entry.
    static StateFreeLeafVariant AppendStateFreeLeafVariant(std::string_view text, std::string_view symbol,
                                                           std::string_view stateFreeSymbol, uint32_t entry,
                                                           const GuestAbiContract& contract, bool variantMode);
    // The marker comment line, "\n" included; nothing reads it back.
    static std::string StateFreeMarker(uint32_t entry, std::string_view stateFreeSymbol,
                                       const GuestAbiContract& contract);
    // The braced body of the symbol's ordinary definition, braces included.
    static std::string ExtractFunctionBody(std::string_view text, std::string_view symbol);
    static std::string ReplaceFunctionBody(std::string_view text, std::string_view symbol, std::string_view body);
    static size_t FindFunctionCloseBrace(std::string_view text, size_t open, std::string_view symbol);

    // The primary entry, then each entry variant in the order given, then the ordinary
    // definition's body replaced by the fallback (absent: an internal-invariant error).
    struct StateFreeDefinitions {
        std::string Text;
        GuestStateFreeEmissionFacts Primary;
        std::vector<GuestStateFreeEmissionFacts> EntryVariants;
    };
    static StateFreeDefinitions AppendStateFreeDefinitions(std::string_view text, std::string_view symbol,
                                                           uint32_t entry, const StateFreeSymbolMap* stateFreeSymbols,
                                                           const GuestAbiContract& variantContract,
                                                           const std::vector<GuestStateFreeCallVariant>& entryVariants,
                                                           const std::optional<std::string>& fallbackBody);

    // What the leaf register cache of the function holds, for the variant contract.
    struct LeafCacheRegisters {
        uint32_t LoadedGprs = 0;
        uint32_t WrittenBackGprs = 0;
        uint32_t LoadedFprs = 0;
    };
    // The function's own contract narrowed to its cache; a call with a blank destination reads
    // LR, and a planned contract limits every output.
    static GuestAbiContract BuildStateFreeVariantContract(const GuestAbiContract& own, const LeafCacheRegisters& cache,
                                                          bool hasBlankDestinationCall,
                                                          const GuestAbiContract* planned);
};

}  // namespace recomp
