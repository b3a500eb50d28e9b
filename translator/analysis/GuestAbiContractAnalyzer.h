#pragma once

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateMask.h"
#include "ir/IrFunction.h"

namespace recomp {

// The register-state contract of one guest function from its IR (linear or SSA form).
// Without callee contracts it is the local contract; the whole-program analysis runs it
// again with the contracts of the callees as they become known. Pure: it reads only its
// arguments, the helper catalogue and the process-wide save/restore thunk table.
class GuestAbiContractAnalyzer {
public:
    // The working set of registers; one type serves for masks and sets.
    using RegisterSet = GuestStateMask;

    static GuestAbiContract Analyze(const IrFunction& function, const GuestAbiContractMap* calleeContracts = nullptr);
};

}  // namespace recomp
