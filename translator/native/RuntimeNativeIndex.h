#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "native/RuntimeNativeGuestEffectSet.h"
#include "native/RuntimeNativeRegistration.h"

namespace recomp {

// The argument registers of one void override stub.
struct RuntimeNativeAbiEntry {
    uint32_t Address = 0;
    std::vector<std::string> ArgumentRegisters;             // such as "r3" or "f1"
    std::vector<std::string> ScalarFloatArgumentRegisters;  // the float ones carrying scalars

    bool operator==(const RuntimeNativeAbiEntry&) const = default;
};

// The guest-state effect of one native function.
struct RuntimeNativeEffectEntry {
    uint32_t Address = 0;
    GuestAbiContract Contract;
    bool IsPrecise = false;  // derived from the body, not a conservative stand-in

    bool operator==(const RuntimeNativeEffectEntry&) const = default;
};

// Everything the translator knows about the native runtime. Lists compare by content.
struct RuntimeNativeIndex {
    std::vector<RuntimeNativeRegistration> Registrations;  // address, symbol, file, flags
    std::vector<RuntimeNativeAbiEntry> VoidStubAbis;       // ascending address
    std::vector<RuntimeNativeEffectEntry> Effects;         // ascending address

    bool operator==(const RuntimeNativeIndex&) const = default;

    // The effects as known contracts of the whole-program analyses. Two effects for one
    // address (only a hand-edited index file has them) are an invalid-argument error.
    RuntimeNativeGuestEffectSet ToGuestEffectSet() const;
};

std::string ToString(const RuntimeNativeAbiEntry& entry);
std::string ToString(const RuntimeNativeEffectEntry& entry);

}  // namespace recomp
