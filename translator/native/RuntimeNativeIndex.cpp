/*
 * Turns the flat effect list of an index into the map and the two address sets that whole-program
 * analyses take, and renders index entries as text. The conversion fills local containers first
 * and wraps them in shared pointers to const only at the end, so a caller gets either a complete
 * set or an exception.
 */
#include "native/RuntimeNativeIndex.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/RecordText.h"
#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

RuntimeNativeGuestEffectSet RuntimeNativeIndex::ToGuestEffectSet() const {
    RuntimeNativeGuestEffectSet::ContractMap contracts;
    RuntimeNativeGuestEffectSet::AddressSet precise;
    RuntimeNativeGuestEffectSet::AddressSet conservative;
    for (const RuntimeNativeEffectEntry& effect : Effects) {
        // emplace returns false when the address is already a key, so a second entry for an
        // address throws even if its contract equals the first one.
        if (!contracts.emplace(effect.Address, effect.Contract).second)
            throw TranslatorError(ErrorKind::InvalidArgument,
                                  fmt::format("The native index holds more than one effect for {}.",
                                              FormatAddress(effect.Address)));
        (effect.IsPrecise ? precise : conservative).insert(effect.Address);
    }
    // Each call allocates new shared objects, so two sets converted from the same index compare
    // unequal although their contents match.
    RuntimeNativeGuestEffectSet set;
    set.Contracts = std::make_shared<const RuntimeNativeGuestEffectSet::ContractMap>(std::move(contracts));
    set.PreciseContracts = std::make_shared<const RuntimeNativeGuestEffectSet::AddressSet>(std::move(precise));
    set.ConservativeContracts = std::make_shared<const RuntimeNativeGuestEffectSet::AddressSet>(std::move(conservative));
    return set;
}

namespace {

// The names r3 and r4 give "[r3, r4]"; an empty list gives "[]".
std::string JoinNames(const std::vector<std::string>& names) { return fmt::format("[{}]", fmt::join(names, ", ")); }

}  // namespace

std::string ToString(const RuntimeNativeAbiEntry& entry) {
    return RecordText("RuntimeNativeAbiEntry")
        .Field("Address", FormatAddress(entry.Address))
        .Field("ArgumentRegisters", JoinNames(entry.ArgumentRegisters))
        .Field("ScalarFloatArgumentRegisters", JoinNames(entry.ScalarFloatArgumentRegisters))
        .Done();
}

std::string ToString(const RuntimeNativeEffectEntry& entry) {
    return RecordText("RuntimeNativeEffectEntry")
        .Field("Address", FormatAddress(entry.Address))
        .Field("Contract", ToString(entry.Contract))
        .Field("IsPrecise", entry.IsPrecise)
        .Done();
}

}  // namespace recomp
