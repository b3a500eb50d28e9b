#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/GuestAbiContract.h"

namespace recomp {

// How the build registers an emitted function.
struct CxxBuildRegistrationFacts {
    std::string Symbol;
    bool PreservesNonvolatileFprs = true;   // exactly when NonvolatileFprWriteMask is 0
    uint32_t NonvolatileFprWriteMask = 0;  // bit n: FPR n (14..31) may be changed on return
    bool operator==(const CxxBuildRegistrationFacts&) const = default;
};

// The facts of one state-free variant of an emitted function.
struct GuestStateFreeEmissionFacts {
    uint32_t EntryPoint = 0;
    std::string Symbol;
    GuestAbiContract Contract;
    uint32_t GprInputMask = 0;  // Contract.GprReadBeforeWriteMask
    bool operator==(const GuestStateFreeEmissionFacts&) const = default;
};

// One emitted function: its file text and what the later build steps need of it without
// reading C++.
struct CxxEmissionResult {
    std::string Code;
    ::recomp::GuestAbiContract GuestAbiContract;
    std::string GuestAbiMarker;
    CxxBuildRegistrationFacts Registration;
    std::vector<uint32_t> EmittedDirectCallTargets;    // ascending, no duplicates
    std::vector<uint32_t> EmittedLocalLabelAddresses;  // ascending, no duplicates
    std::optional<GuestStateFreeEmissionFacts> StateFree;
    std::vector<GuestStateFreeEmissionFacts> StateFreeEntryVariants;
    bool operator==(const CxxEmissionResult&) const = default;
};

}  // namespace recomp
