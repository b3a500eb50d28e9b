/*
 * Builds operand lists and derives further facts from a decoded instruction: its end address, its
 * printed forms and a copy rewired to a jump table.
 */
#include "ppc/PpcInstruction.h"

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {

PpcOperandList::PpcOperandList(std::initializer_list<PpcOperand> operands) noexcept {
    // push_back checks no bound, so the initializer may hold at most kCapacity (five) operands.
    for (const PpcOperand& operand : operands) push_back(operand);
}

uint32_t PpcInstruction::EndAddress() const {
    if (address_ > 0xFFFFFFFBu)
        Fail(ErrorKind::ArithmeticOverflow,
             fmt::format("The instruction at 0x{:08X} ends beyond the 32-bit address space.", address_));
    return address_ + 4;
}

void PpcInstruction::AppendOperandText(std::string& out) const {
    bool first = true;
    for (const PpcOperand& operand : operands_) {
        if (!first) out += ", ";
        first = false;
        operand.AppendOperandText(out);
    }
}

std::string PpcInstruction::OperandText() const {
    std::string text;
    AppendOperandText(text);
    return text;
}

std::string PpcInstruction::ToString() const {
    std::string text = fmt::format("0x{:08X}: ", address_);
    text += mnemonic_;
    if (!operands_.empty()) {
        text += ' ';
        AppendOperandText(text);
    }
    return text;
}

PpcInstruction PpcInstruction::WithJumpTable(std::shared_ptr<const std::vector<uint32_t>> targets) const {
    // The first flag is isIndirectExit. With a non-empty list and neither link nor conditional
    // flag set, the copy counts as an unconditional branch; an empty list would leave neither
    // targets nor an exit.
    return PpcInstruction(address_, word_, mnemonic_, operands_, PpcBranchTargets(std::move(targets)), false,
                          isLinkBranch_, isConditional_);
}

}  // namespace recomp
