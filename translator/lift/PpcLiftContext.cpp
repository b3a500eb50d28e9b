/*
 * Prepares one decoded instruction for the lifting arms. The constructor settles the lower-cased
 * mnemonic and the operand count. Text then builds and normalises an operand's text on first
 * request and returns the cached string afterwards, while Reg and Imm bypass that cache and read
 * the typed operands through PpcLifter. The instruction is held by reference, so it must outlive
 * the context.
 */
#include "lift/PpcLiftContext.h"

#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "lift/PpcLiftOperands.h"
#include "lift/PpcLifter.h"

namespace recomp {

namespace {

bool HasUpperCase(std::string_view text) noexcept {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// NormalizeRegister in place: only "cr<n>" texts can change.
void NormalizeInPlace(std::string& text) {
    if (text.size() > 2 && (text[0] == 'c' || text[0] == 'C') && (text[1] == 'r' || text[1] == 'R'))
        text = NormalizeRegister(text);
}

}  // namespace

PpcLiftContext::PpcLiftContext(const PpcInstruction& instruction, const PpcInstructionIndex* functionInstructions,
                               bool allowUnsupported, std::optional<uint32_t> entry,
                               const KnownFunctionEntries* knownEntries)
    : instruction_(instruction),
      functionInstructions_(functionInstructions),
      allowUnsupported_(allowUnsupported),
      entry_(entry),
      knownEntries_(knownEntries) {
    mnemonic_ = instruction.Mnemonic();
    // The lowered copy is kept in a member because mnemonic_ is only a view and needs storage that
    // lives as long as the context.
    if (HasUpperCase(mnemonic_)) {
        loweredMnemonic_ = ToLowerAscii(mnemonic_);
        mnemonic_ = loweredMnemonic_;
    }
    operandCount_ = instruction.Operands().size();
}

std::string PpcLiftContext::X8() const { return Hex8(Address()); }

const std::string& PpcLiftContext::Text(size_t k) const {
    if (k >= operandCount_)
        Fail(ErrorKind::ArgumentOutOfRange,
             fmt::format("Operand {} is out of range: {} has {} operands.", k, instruction_.Mnemonic(), operandCount_));
    // Operand k owns bit k, so operand 2 uses 0x04. The bit also keeps AppendOperandText from
    // running twice on one string, which would double its text.
    auto bit = static_cast<uint8_t>(1u << k);
    if (!(textsMade_ & bit)) {
        instruction_.Operands()[k].AppendOperandText(texts_[k]);
        NormalizeInPlace(texts_[k]);
        textsMade_ |= bit;
    }
    return texts_[k];
}

std::string PpcLiftContext::Reg(size_t k) const { return PpcLifter::RegisterOperandName(instruction_.Operands(), k); }

int32_t PpcLiftContext::Imm(size_t k) const { return PpcLifter::ImmediateOperandValue(instruction_.Operands(), k); }

}  // namespace recomp
