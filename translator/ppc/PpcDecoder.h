#pragma once

#include <cstdint>
#include <string_view>

#include "ppc/PpcDecoderTable.h"
#include "ppc/PpcInstruction.h"

namespace recomp {

// Decodes one big-endian-assembled guest word. Never fails: a word without a rule gets a
// placeholder mnemonic ("opc_N", "xo_N", "fp_N", "opc_4_N", "unk19", "opc_59") and no
// operands. Stateless and safe to call from any thread; it only reads tables built once.
class PpcDecoder {
public:
    static PpcInstruction Decode(uint32_t address, uint32_t word);

    // The table row that names the word, or null for a word without a rule.
    static const PpcDecoderRow* FindRow(uint32_t word) noexcept;

    // (value >> shift) & ((1 << width) - 1), shift and width taken modulo 32.
    static uint32_t GetField(uint32_t value, int shift, int width) noexcept;
    // The low `bits` bits of value as a signed number.
    static int32_t SignExtend(uint32_t value, int bits) noexcept;
    // The special-register number with the two 5-bit halves of the field swapped back.
    static uint32_t DecodeSpr(uint32_t word) noexcept;

    // Register and condition-register operands named from the shared tables; a number
    // beyond a table gets an equal operand built by the same rule ("r40").
    static PpcRegisterOperand Reg(uint32_t n);
    static PpcRegisterOperand FReg(uint32_t n);
    static PpcConditionRegisterOperand CrField(uint32_t n);
    static PpcConditionRegisterOperand CrBit(uint32_t n);
    // "r" and the number.
    static std::string_view GprName(uint32_t n);
};

}  // namespace recomp
