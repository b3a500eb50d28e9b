/*
 * Turns each FPSCR instruction into one runtime-helper call. mcrfs is reached through the row
 * table and reads operand texts, while the moves are free functions that other lifters call and
 * that cut their fields out of the instruction word.
 */
#include "lift/PpcLiftFpscr.h"

#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftConditionRegister.h"
#include "lift/PpcLiftFamily.h"

namespace recomp {

namespace {

// Shifts first, then masks: 0x01800000 with shift 23 and mask 7 gives 3.
IrValue Field(uint32_t word, int shift, uint32_t mask) { return ConstValue(static_cast<int32_t>((word >> shift) & mask)); }

// mcrfs crfD, crfS: the destination is the whole condition register.
bool Mcrfs(const PpcLiftContext& c, PpcIrList& out) {
    if (c.OperandCount() != 2) return false;
    // The helper gets field numbers, destination first.
    EmitCall(out, "cr", "PPC_Mcrfs", {ConstValue(ParseCrFieldName(c.Text(0))), ConstValue(ParseCrFieldName(c.Text(1)))});
    return true;
}

constexpr PpcLiftRow kRows[] = {{"mcrfs", Mcrfs}};

}  // namespace

void LiftMffs(PpcIrList& out, const PpcInstruction& instruction) {
    EmitCall(out, FprName((instruction.Word() >> 21) & 31), "PPC_Mffs", {});
}

void LiftMtfsf(PpcIrList& out, const PpcInstruction& instruction) {
    uint32_t word = instruction.Word();
    // The 8-bit mask selects which 4-bit FPSCR fields are written from frB.
    EmitCall(out, "", "PPC_Mtfsf", {Field(word, 17, 255), RegisterValue(FprName((word >> 11) & 31))});
}

void LiftMtfsfi(PpcIrList& out, const PpcInstruction& instruction) {
    uint32_t word = instruction.Word();
    EmitCall(out, "", "PPC_Mtfsfi", {Field(word, 23, 7), Field(word, 12, 15)});
}

void LiftMtfsb0(PpcIrList& out, const PpcInstruction& instruction) {
    // The five bits name the FPSCR bit to clear.
    EmitCall(out, "", "PPC_Mtfsb0", {Field(instruction.Word(), 21, 31)});
}

void LiftMtfsb1(PpcIrList& out, const PpcInstruction& instruction) {
    EmitCall(out, "", "PPC_Mtfsb1", {Field(instruction.Word(), 21, 31)});
}

const PpcLiftFamily& FpscrFamily() {
    static const PpcLiftFamily family{"FPSCR", kRows};
    return family;
}

}  // namespace recomp
