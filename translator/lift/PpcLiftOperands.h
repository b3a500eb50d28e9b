#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ir/IrValue.h"

// Readers of the decoder's operand texts and the small integer rules the arms share.
namespace recomp {

// Decimal, or "0x" hexadecimal read as a 32-bit pattern (0xFFFFFFFF is -1), with one
// leading "-" negating with wrap-around. Malformed text or an arithmetic overflow
// (a number outside 32 bits, such as the decimal digits of -2147483648) fail.
int32_t ParseImmediate(std::string_view text);
// The low 16 bits of v sign-extended.
constexpr int32_t SignExtend16(int32_t v) noexcept { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
constexpr int32_t MaskUimm(int32_t v) noexcept { return v & 0xFFFF; }
// v shifted left by 16 within 32 bits (0x8000 -> -2147483648).
constexpr int32_t ShiftedLeft16(int32_t v) noexcept { return static_cast<int32_t>(static_cast<uint32_t>(v) << 16); }
// imm(0) for the texts "r0" and "0" (the rA = 0 meaning of addi and addis), else reg(text).
IrValue BaseOrZero(std::string_view text);
// "r"/"R" followed by a decimal number (not range-checked); else "Invalid register: " + text.
int32_t ParseRegisterNumber(std::string_view text);
// The field number 0-7 of "cr0".."cr7" (a "_" suffix ignored); 0 for anything else.
int32_t ParseCrFieldIndex(std::optional<std::string_view> text) noexcept;
// MASK(mb, me) with bit 0 the most significant; wraps when mb > me.
uint32_t GetMask(int32_t mb, int32_t me) noexcept;
// "cr" + n/4 for a text "cr<n>" with n > 7 (a bit number printed as a field); else the text.
std::string NormalizeRegister(std::string_view name);

}  // namespace recomp
