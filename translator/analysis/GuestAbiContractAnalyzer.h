#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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

    // What the contract needs of one function's IR, worked out once for the whole-program
    // analysis, which evaluates every function again each time a callee's contract changes:
    // the graph, and the instructions as steps, each either a run of instructions whose
    // effect needs no callee contract or one direct call of a guest function.
    struct Prepared {
        struct Step {
            // A run: the registers it reads before writing them itself, and what it may and
            // must write. A call: its effect when the callee has no contract.
            RegisterSet Reads, Possible, Definite;
            RegisterSet Destination;  // a call's own destination register
            uint32_t Callee = 0;
            bool IsCall = false;
        };
        std::vector<std::vector<uint32_t>> Predecessors;  // along counted edges
        std::vector<uint8_t> StartsEmpty;  // the entry, a block also entered along an uncounted edge, or one no start reaches
        std::vector<uint8_t> IsExit;
        std::vector<uint32_t> FirstStep;  // by block, and one past the last
        std::vector<Step> Steps;
        GuestCallBoundaryFlags Flags = kNoBoundaryFlags;  // of everything but the guest calls
        std::shared_ptr<const std::vector<uint32_t>> DirectCallTargets;
    };

    static Prepared Prepare(const IrFunction& function);
    static GuestAbiContract Analyze(const Prepared& function, const GuestAbiContractMap* calleeContracts = nullptr);
    static GuestAbiContract Analyze(const IrFunction& function, const GuestAbiContractMap* calleeContracts = nullptr);
};

}  // namespace recomp
