#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestFlagLivenessAnalyzer.h"
#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "analysis/RepresentationEnvironment.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"
#include "ir/IrValue.h"

namespace recomp {

enum class FusedComparison : int32_t { Equal = 0, NotEqual = 1, Less = 2, GreaterOrEqual = 3, Greater = 4, LessOrEqual = 5 };

// A branch that tests its compare's operands directly instead of the condition register.
struct FusedCompare {
    IrValue Left = IrValue::Imm(0);
    IrValue Right = IrValue::Imm(0);
    bool IsUnsigned = false;
    bool IsFloat = false;
    FusedComparison Comparison = FusedComparison::Equal;
    bool operator==(const FusedCompare&) const = default;
};

// An instruction by its block's label (exact) and its position in the block.
using FlagInstructionKey = StackSlotFacts::InstructionKey;

// Which flag computations the body leaves out, and which branches test their compare
// directly. Fused branches are keyed by the label of the block that ends in the branch.
struct FlagElisionPlan {
    std::set<FlagInstructionKey> SuppressedInstructions;
    IgnoreCaseMap<FusedCompare> FusedBranches;
    bool IsEmpty() const noexcept { return SuppressedInstructions.empty() && FusedBranches.empty(); }
    bool operator==(const FlagElisionPlan&) const = default;
};

// Block label (exact) -> true for each instruction position the body does not emit.
using SuppressedInstructionMasks = IgnoreCaseMap<std::vector<bool>>;

// Guest code computes CR fields and the carry far more often than it reads them. The plan
// drops dead CR field sets, dead carry updates and constant LR loads before calls that
// ignore LR, and fuses single-bit CR branches with the compare that feeds them.
class FlagElision {
public:
    static FlagElisionPlan PlanFlagElision(const IrFunction& function, const IrCfg& cfg,
                                           const RepresentationEnvironment& representations,
                                           const GuestAbiContractMap& contracts);
    static SuppressedInstructionMasks BuildSuppressedInstructionMasks(const IrFunction& function,
                                                                      const FlagElisionPlan& plan);
    static bool TryPlanCompareBranchFusion(const IrFunction& function, const IrCfg& cfg, const IrBasicBlock& block,
                                           GuestFlagState liveOut, const RepresentationEnvironment& representations,
                                           FusedCompare& fused, std::string& compareLabel, int32_t& compareIndex);
    static bool IsFusionTransparent(const IrInstruction& instruction, int32_t field);
    static bool RedefinesFusedOperand(const IrInstruction& instruction, const IrSetCrField& compare);
    static std::optional<FusedCompare> BuildFusedCompare(const IrSetCrField& compare, int32_t bit, bool mustBeSet,
                                                         const RepresentationEnvironment& representations);
    static bool TryParseSingleCrBitTest(const IrBranch& branch, int32_t& field, int32_t& bit, bool& mustBeSet);
    static bool TryParseRawCrBitTest(std::string_view text, int32_t& field, int32_t& bit, bool& polarity);
    static std::string FusedConditionExpression(const FusedCompare& fused, const RepresentationEnvironment& representations);
    static bool CalleeIgnoresLinkRegister(const IrCall& call, const GuestAbiContractMap& contracts);
};

}  // namespace recomp
