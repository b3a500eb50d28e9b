#pragma once

#include "analysis/GuestAbiContract.h"
#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "codegen/liveness/RegisterLivenessUses.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"

namespace recomp {

// Which guest register bases may be read before they are written at each block's entry:
// backward may-liveness with SSA versions merged and calls modelled by their register
// effects. The return flush registers count as read by every return.
class RegisterLivenessAnalysis {
public:
    static RegisterLiveness ComputeRegisterLiveness(const IrFunction& function, const IrCfg& cfg,
                                                    const ReturnFlushRegisters& cache,
                                                    const GuestAbiContractMap* contracts);
    static void ApplyLivenessTransfer(const IrInstruction& instruction, IgnoreCaseSet& live,
                                      const ReturnFlushRegisters& cache, const GuestAbiContractMap* contracts);
};

}  // namespace recomp
