#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace recomp {

// What a caller may assume of the function at one guest address.
struct Trait {
    bool Available = false;  // a translated winner that may be called by name
    bool PreservesNonvolatileFprs = false;
    uint32_t NonvolatileFprWriteMask = 0;
    bool MustRemainDynamicallyDispatchable = false;  // a native implementation wins
    std::optional<std::string> WinnerSymbol;
    std::string WinnerKind;  // "base" or "native"

    bool operator==(const Trait&) const = default;
};

using TraitTable = std::map<uint32_t, Trait>;

// A translated override registered by the native runtime: its function lives there.
struct RawTranslatedOverride {
    std::string Symbol;
    bool PreservesNonvolatileFprs = false;
    uint32_t NonvolatileFprWriteMask = 0xFFFFFFFFu;

    bool operator==(const RawTranslatedOverride&) const = default;
};

// The native runtime's registrations as the trait table needs them.
struct NativeOverrideSets {
    std::set<uint32_t> Winners;                // every address registered natively
    std::set<uint32_t> TranslationExclusions;  // registrations replacing the base translation
    std::map<uint32_t, RawTranslatedOverride> RawTranslatedOverrides;

    bool operator==(const NativeOverrideSets&) const = default;
};

std::string ToString(const Trait& trait);
std::string ToString(const RawTranslatedOverride& value);

}  // namespace recomp
