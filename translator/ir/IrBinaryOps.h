#pragma once

#include <array>
#include <string_view>

namespace recomp {

// Every operation word an IrBinary may carry; the code generator rejects any other.
inline constexpr std::array<std::string_view, 38> kIrBinaryOps = {
    "add",     "sub",     "mul",      "div",    "divu",   "mulhw",     "mulhwu", "and",    "or",
    "xor",     "nand",    "nor",      "eqv",    "andc",   "orc",       "not",    "shl",    "shr",
    "sar",     "rotl",    "ppc_slw",  "ppc_srw", "ppc_sraw", "sext",    "sext16", "sub_u",  "fcmp",
    "fdiv",    "fneg",    "fabs",     "fsqrt",  "frsp",   "frsp_noni", "fctiw",  "fctiwz", "fpr_low_word",
    "fpr_from_words", "le_s",
};

constexpr bool IsIrBinaryOp(std::string_view op) noexcept {
    for (std::string_view known : kIrBinaryOps)
        if (known == op) return true;
    return false;
}

}  // namespace recomp
