#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateFreeCalls.h"
#include "analysis/GuestStateMask.h"
#include "ir/IrFunction.h"

namespace recomp {

// What one direct call with a known callee contract exchanges with the guest state.
struct GuestCallSiteStateContract {
    std::string BlockLabel;
    int32_t InstructionIndex = 0;
    // Earlier direct calls to the same target in the same block.
    int32_t CallOrdinal = 0;
    uint32_t Target = 0;
    GuestStateMask Inputs;
    // What the call may write that is live after it.
    GuestStateMask Outputs;
    GuestStateMask LiveAfter;

    bool operator==(const GuestCallSiteStateContract&) const = default;
};

std::string ToString(const GuestCallSiteStateContract& site);

struct GuestStateLivenessResult {
    // Labels compared exactly.
    std::map<std::string, GuestStateMask> BlockLiveIn;
    std::map<std::string, GuestStateMask> BlockLiveOut;
    // Sorted by block label (ordinal), then instruction index.
    std::vector<GuestCallSiteStateContract> DirectCalls;
};

// Backward liveness of the whole guest state over one function, and the exact inputs,
// outputs and live-after state of every direct call whose callee has a contract: the facts
// behind calling state-free variants that exchange registers directly with their callers.
class GuestStateLivenessAnalyzer {
public:
    static GuestStateLivenessResult Analyze(const IrFunction& function, const GuestAbiContractMap& calleeContracts,
                                            const GuestStateMask& liveAtExit);

    // False when the function needs the context as a whole: indirect control flow,
    // undefined instructions, or machine-state registers (msr, srr0, ...).
    static bool CanDeconstructWithoutContext(const IrFunction& function);

    // The GPRs a state-free variant must receive: its inputs plus every live GPR it may
    // leave unchanged.
    static uint32_t RequiredStateFreeGprInputs(const GuestAbiContract& contract, uint32_t liveGprs) noexcept;
};

}  // namespace recomp
