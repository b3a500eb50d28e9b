#pragma once

#include <cstdint>
#include <string>

#include "lift/PpcInstructionIndex.h"
#include "ppc/PpcInstruction.h"

// The label and condition texts of the branch arms, shared with their tests.
namespace recomp {

// The block label of the instruction's first branch target, or of the next instruction
// when `fallThroughIfOutside` and the target is not an address of the function. A
// broken-invariant error when the instruction has no branch target.
std::string TargetLabel(const PpcInstruction& instruction, const PpcInstructionIndex* functionInstructions,
                        bool fallThroughIfOutside);

// "link_branch_" + H8(A + 4) + "_" + H8(A + 4): the not-taken path of a conditional call
// through lr or ctr, which sets lr and falls through.
std::string LinkedFallthroughLabel(const PpcInstruction& instruction);

// The C++ condition of a decoded BO/BI pair over the context `ctx`, reading the count
// register (already decremented) only when `countRegisterRelevant`.
std::string BuildBoConditionExpression(int32_t bo, int32_t bi, bool countRegisterRelevant);

}  // namespace recomp
