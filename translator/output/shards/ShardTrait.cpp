/*
 * Renders the trait records as readable text through RecordText, naming fields in declaration
 * order and writing the FPR masks with FormatAddress.
 */
#include "output/shards/ShardTrait.h"

#include "core/RecordText.h"
#include "core/Text.h"

namespace recomp {

// WinnerSymbol is passed on as an optional, since a trait with a native winner has none;
// WinnerKind then tells the two cases apart.
std::string ToString(const Trait& trait) {
    return RecordText("Trait")
        .Field("Available", trait.Available)
        .Field("PreservesNonvolatileFprs", trait.PreservesNonvolatileFprs)
        .Field("NonvolatileFprWriteMask", FormatAddress(trait.NonvolatileFprWriteMask))
        .Field("MustRemainDynamicallyDispatchable", trait.MustRemainDynamicallyDispatchable)
        .Field("WinnerSymbol", trait.WinnerSymbol)
        .Field("WinnerKind", trait.WinnerKind)
        .Done();
}

std::string ToString(const RawTranslatedOverride& value) {
    return RecordText("RawTranslatedOverride")
        .Field("Symbol", value.Symbol)
        .Field("PreservesNonvolatileFprs", value.PreservesNonvolatileFprs)
        .Field("NonvolatileFprWriteMask", FormatAddress(value.NonvolatileFprWriteMask))
        .Done();
}

}  // namespace recomp
