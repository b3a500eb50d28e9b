#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lift/PpcInstructionIndex.h"
#include "ppc/KnownFunctionEntries.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// What an arm sees of the instruction it lifts: the lower-cased mnemonic, the operand
// texts (register-normalised), the typed operands and the raw word, plus the function
// around it. Built once per instruction on the stack. An operand's text is made when an
// arm first reads it (many arms read only typed operands or the word); texts are short
// enough to stay in the strings' inline buffers, so nothing here allocates.
class PpcLiftContext {
public:
    PpcLiftContext(const PpcInstruction& instruction, const PpcInstructionIndex* functionInstructions,
                   bool allowUnsupported, std::optional<uint32_t> entry,
                   const KnownFunctionEntries* knownEntries);
    PpcLiftContext(const PpcLiftContext&) = delete;
    PpcLiftContext& operator=(const PpcLiftContext&) = delete;

    const PpcInstruction& Instruction() const noexcept { return instruction_; }
    // The mnemonic lower-cased: what the dispatch matches.
    std::string_view Mnemonic() const noexcept { return mnemonic_; }
    // A record form: the spelling ends in ".".
    bool Record() const noexcept { return !mnemonic_.empty() && mnemonic_.back() == '.'; }
    uint32_t Address() const noexcept { return instruction_.Address(); }
    uint32_t Word() const noexcept { return instruction_.Word(); }
    // The address as eight upper-case hex digits, as temporaries embed it.
    std::string X8() const;

    size_t OperandCount() const noexcept { return operandCount_; }
    // Operand text k; an argument-out-of-range error past the last operand.
    const std::string& Text(size_t k) const;
    // Register operand k by its normalised name; a malformed-text error for another kind.
    std::string Reg(size_t k) const;
    // Immediate operand k; a malformed-text error for another kind.
    int32_t Imm(size_t k) const;

    // Register fields of the raw word, for the arms that decode it themselves.
    uint32_t FieldD() const noexcept { return (Word() >> 21) & 31; }
    uint32_t FieldA() const noexcept { return (Word() >> 16) & 31; }
    uint32_t FieldB() const noexcept { return (Word() >> 11) & 31; }

    const PpcInstructionIndex* FunctionInstructions() const noexcept { return functionInstructions_; }
    bool AllowUnsupported() const noexcept { return allowUnsupported_; }
    std::optional<uint32_t> Entry() const noexcept { return entry_; }
    const KnownFunctionEntries* KnownEntries() const noexcept { return knownEntries_; }

private:
    const PpcInstruction& instruction_;
    const PpcInstructionIndex* functionInstructions_;
    bool allowUnsupported_;
    std::optional<uint32_t> entry_;
    const KnownFunctionEntries* knownEntries_;
    std::string loweredMnemonic_;
    std::string_view mnemonic_;
    mutable std::array<std::string, PpcOperandList::kCapacity> texts_;
    mutable uint8_t textsMade_ = 0;  // bit k: texts_[k] is made
    size_t operandCount_ = 0;
};

}  // namespace recomp
