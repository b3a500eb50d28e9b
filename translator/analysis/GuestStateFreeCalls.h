#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "analysis/GuestAbiContract.h"

namespace recomp {

// A direct call site planned to call a state-free variant: the block holding it, the callee
// and how many earlier calls to the same callee that block holds.
struct GuestStateFreeCallSiteKey {
    std::string BlockLabel;
    uint32_t Target = 0;
    int32_t CallOrdinal = 0;

    bool operator==(const GuestStateFreeCallSiteKey&) const = default;
};

// One state-free variant of a callee: its C++ name and the narrowed contract it is emitted with.
struct GuestStateFreeCallVariant {
    uint32_t Target = 0;
    std::string Symbol;
    GuestAbiContract Contract;

    bool operator==(const GuestStateFreeCallVariant&) const = default;
};

std::string ToString(const GuestStateFreeCallSiteKey& key);
std::string ToString(const GuestStateFreeCallVariant& variant);

}  // namespace recomp

template <>
struct std::hash<recomp::GuestStateFreeCallSiteKey> {
    size_t operator()(const recomp::GuestStateFreeCallSiteKey& key) const noexcept {
        size_t seed = std::hash<std::string>{}(key.BlockLabel);
        seed ^= (uint64_t{key.Target} << 32 | static_cast<uint32_t>(key.CallOrdinal)) * 0x9E3779B97F4A7C15ull;
        return seed;
    }
};
