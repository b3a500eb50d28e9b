#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace recomp {

// The rules that the per-function GQR propagation and the whole-program GQR analysis share,
// so that the two agree on which names are quantization registers, which calls reach guest
// code and which operators fold.

// An operator the analyses fold on 32-bit constants; any other operator makes its result
// unknown.
enum class GqrBinaryOperation : uint8_t {
    Unknown = 0,
    Add = 1,
    Subtract = 2,
    Or = 3,
    And = 4,
    Xor = 5,
    ShiftLeft = 6,
    RotateLeft = 7,
    ShiftRight = 8,
};

std::string_view ToString(GqrBinaryOperation operation) noexcept;

// The operator word of an IrBinary, compared after lower-casing.
GqrBinaryOperation ParseGqrBinaryOperation(std::string_view op) noexcept;

// a <op> b on unsigned 32-bit values; shift and rotate counts are taken mod 32, so no
// count reaches the width of the type. Absent for Unknown.
std::optional<uint32_t> EvaluateGqrBinary(GqrBinaryOperation operation, uint32_t a, uint32_t b) noexcept;

// The quantization register an IR name stands for: its version suffix removed, exactly
// "gqr" (any case) and a digit 0 to 7. Absent for every other name.
std::optional<uint32_t> GqrRegisterOf(std::string_view name) noexcept;

// "gqr0" .. "gqr7": the one spelling of the register keys.
std::string_view GqrRegisterKey(uint32_t index) noexcept;

// True for a call that enters guest code ("func_" or "0x" names, or a decimal address):
// runtime helpers such as "PPC_PsqL" are not guest calls and leave the registers alone.
bool IsGqrGuestCall(std::string_view target) noexcept;

// The callee address of a guest call: "0x"/"func_" hex, else an unsigned decimal number
// (surrounding white space and a leading sign allowed). Absent when it cannot be read.
std::optional<uint32_t> TryReadGqrCallTarget(std::string_view target) noexcept;

}  // namespace recomp
