#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "ir/IrFunction.h"
#include "ir/IrValue.h"

namespace recomp {

class IGuestFunctionAbiProvider;

// Block label -> the FPRs ("f0".."f31") surely in paired-single form at the block's entry
// (In) and exit (Out).
struct PairedFlowStateMaps {
    IgnoreCaseMap<IgnoreCaseSet> In;
    IgnoreCaseMap<IgnoreCaseSet> Out;
    // Block label -> the FPRs among In whose phi there keeps the form each edge brings: a
    // value that only paired instructions read, a pair on some edges and a double on
    // others. Made a pair on the double's edge, it would be rounded to single there, while
    // the processor computes with the double; so the register keeps the double, each edge
    // into the block sets the register's local form bit (MergedFormLocal), and the phi's
    // readers test it. The block writes the register before it can leave or call, so the
    // form is static again after that write.
    IgnoreCaseMap<IgnoreCaseSet> MergedForms;
    // The SSA names of those phis.
    IgnoreCaseSet MergedFormValues;
    bool operator==(const PairedFlowStateMaps&) const = default;
};

// A forward must-analysis of which FPRs hold paired singles at every block boundary, so
// the body converts a register between its scalar and paired form only on the edges
// where the two sides disagree.
class PairedFlowStates {
public:
    static PairedFlowStateMaps ComputePairedFlowStates(const IrFunction& function, const IrCfg& cfg,
                                                       const IGuestFunctionAbiProvider* abiProvider);

    // The local that says whether the FPR holds a pair where its phi keeps the form of the
    // edge it came in on (PairedFlowStateMaps::MergedForms).
    static std::string MergedFormLocal(int32_t fpr);

    // The FPR number of the name's base, or -1.
    static int32_t PairedFloatRegisterBit(std::string_view name) noexcept;
    static uint32_t ClearPairedBit(uint32_t mask, std::string_view name) noexcept;
    static IgnoreCaseSet MaterializePairedFloatSet(uint32_t mask);
    // A paired FPR the callee takes as a scalar float argument is converted at the call
    // site, so it is scalar afterwards.
    // The FPRs a guest callee leaves paired at every return (its inferred ABI), which are
    // paired after the call; none for a callee nothing is known of.
    static uint32_t PairedGuestReturns(std::string_view target, const IGuestFunctionAbiProvider* abiProvider);
    // The FPRs a guest callee reads as pairs on entry in the form they come in (its ABI's
    // PairedFprArguments): the caller tells it which of them it holds as pairs.
    static uint32_t PairedGuestArguments(std::string_view target, const IGuestFunctionAbiProvider* abiProvider);
    static uint32_t ClearPairedGuestScalarFloatArguments(std::string_view target, const IrValueList& arguments,
                                                         uint32_t mask, const IGuestFunctionAbiProvider* abiProvider);
};

}  // namespace recomp
