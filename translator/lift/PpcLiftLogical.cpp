// Logical register and immediate forms, moves and no-ops, sign extension, leading-zero
// count, the rotate-and-mask family and the shifts (the algebraic ones setting XER CA).
#include <string>

#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// Three-register logical form on operand texts; record from the "." spelling.
bool TextForm(C c, O out, std::string_view op) {
    if (c.OperandCount() != 3) return false;
    BinWithCrFlag(out, c.Text(0), RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), op, c.Record());
    return true;
}

// The same on typed register operands.
bool RegisterForm(C c, O out, std::string_view op) {
    if (c.OperandCount() != 3) return false;
    std::string d = c.Reg(0);
    BinWithCrFlag(out, d, RegisterValue(c.Reg(1)), RegisterValue(c.Reg(2)), op, c.Record());
    return true;
}

// The decoder's "mr" keeps all three operands of its "or"; the third is not read.
bool Mr(C c, O out) {
    EmitAssign(out, c.Reg(0), RegisterValue(c.Reg(1)));
    return true;
}

bool Nop(C, O out) {
    EmitComment(out, "nop");
    return true;
}

// andi., andis., ori: operand texts; the immediate masked to 16 bits (and shifted).
bool ImmediateTextForm(C c, O out, std::string_view op, bool shifted, bool record) {
    if (c.OperandCount() != 3) return false;
    int32_t value = MaskUimm(ParseImmediate(c.Text(2)));
    if (shifted) value = ShiftedLeft16(value);
    BinWithCrFlag(out, c.Text(0), RegisterValue(c.Text(1)), ConstValue(value), op, record);
    return true;
}

// oris, xori, xoris: typed operands, never a record form.
bool ImmediateRegisterForm(C c, O out, std::string_view op, bool shifted) {
    if (c.OperandCount() != 3) return false;
    std::string d = c.Reg(0);
    std::string s = c.Reg(1);
    int32_t value = MaskUimm(c.Imm(2));
    if (shifted) value = ShiftedLeft16(value);
    EmitBinary(out, std::move(d), RegisterValue(s), ConstValue(value), op);
    return true;
}

bool Extend(C c, O out, int32_t bits) {
    if (c.OperandCount() != 2) return false;
    BinWithCrFlag(out, c.Text(0), RegisterValue(c.Text(1)), ConstValue(bits), "sext", c.Record());
    return true;
}

bool Cntlzw(C c, O out) {
    if (c.OperandCount() != 2) return false;
    EmitCall(out, c.Text(0), "PPC_Cntlzw", {RegisterValue(c.Text(1))});
    if (c.Record()) EmitCr0Update(out, c.Text(0));
    return true;
}

// A rotated source always goes to the T0 + "_rot" temporary, never to T0 itself, so a
// destination that is also the source needs no copy.
std::string RotateImmediate(C c, O out) {
    int32_t sh = ParseImmediate(c.Text(2));
    if (sh == 0) return c.Text(1);
    std::string rotated = c.Text(0) + "_rot";
    EmitBinary(out, rotated, RegisterValue(c.Text(1)), ConstValue(sh), "rotl");
    return rotated;
}

int64_t MaskConstant(C c) {
    return static_cast<int32_t>(GetMask(ParseImmediate(c.Text(3)), ParseImmediate(c.Text(4))));
}

bool Rlwinm(C c, O out) {
    if (c.OperandCount() != 5) return false;
    int64_t mask = MaskConstant(c);
    std::string source = RotateImmediate(c, out);
    BinWithCrFlag(out, c.Text(0), RegisterValue(source), ConstValue(mask), "and", c.Record());
    return true;
}

bool Rlwnm(C c, O out) {
    if (c.OperandCount() != 5) return false;
    int64_t mask = MaskConstant(c);
    std::string rotated = c.Text(0) + "_rot";
    EmitBinary(out, rotated, RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), "rotl");
    BinWithCrFlag(out, c.Text(0), RegisterValue(rotated), ConstValue(mask), "and", c.Record());
    return true;
}

// The old destination is read into "_mdest" before the destination is written.
bool Rlwimi(C c, O out) {
    if (c.OperandCount() != 5) return false;
    uint32_t mask = GetMask(ParseImmediate(c.Text(3)), ParseImmediate(c.Text(4)));
    const std::string& d = c.Text(0);
    std::string source = RotateImmediate(c, out);
    std::string inserted = d + "_mrot";
    std::string kept = d + "_mdest";
    EmitBinary(out, inserted, RegisterValue(source), ConstValue(static_cast<int32_t>(mask)), "and");
    EmitBinary(out, kept, RegisterValue(d), ConstValue(static_cast<int32_t>(~mask)), "and");
    BinWithCrFlag(out, d, RegisterValue(kept), RegisterValue(inserted), "or", c.Record());
    return true;
}

// The carry is computed first, while the source still holds its old value.
bool Sraw(C c, O out) {
    if (c.OperandCount() != 3) return false;
    EmitCall(out, "xer", "PPC_UpdateCarryShiftRight", {RegisterValue(c.Text(1)), RegisterValue(c.Text(2))});
    BinWithCrFlag(out, c.Text(0), RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), "ppc_sraw", c.Record());
    return true;
}

bool Srawi(C c, O out) {
    if (c.OperandCount() != 3) return false;
    int32_t amount = ParseImmediate(c.Text(2)) & 31;
    EmitCall(out, "xer", "PPC_UpdateCarryShiftRight", {RegisterValue(c.Text(1)), ConstValue(amount)});
    BinWithCrFlag(out, c.Text(0), RegisterValue(c.Text(1)), ConstValue(amount), "sar", c.Record());
    return true;
}

#define TEXT_FORM(spelling, op) {spelling, [](C c, O out) { return TextForm(c, out, op); }}
#define REGISTER_FORM(spelling, op) {spelling, [](C c, O out) { return RegisterForm(c, out, op); }}

constexpr PpcLiftRow kRows[] = {
    TEXT_FORM("and", "and"),
    TEXT_FORM("and.", "and"),
    TEXT_FORM("andc", "andc"),
    TEXT_FORM("andc.", "andc"),
    TEXT_FORM("xor", "xor"),
    TEXT_FORM("xor.", "xor"),
    // The decoder spells an "or" of one register with itself "mr", but never "or.".
    REGISTER_FORM("or", "or"),
    REGISTER_FORM("or.", "or"),
    REGISTER_FORM("orc", "orc"),
    REGISTER_FORM("orc.", "orc"),
    REGISTER_FORM("nor", "nor"),
    REGISTER_FORM("nor.", "nor"),
    REGISTER_FORM("eqv", "eqv"),
    REGISTER_FORM("eqv.", "eqv"),
    TEXT_FORM("nand", "nand"),
    TEXT_FORM("nand.", "nand"),
    {"mr", Mr},
    {"andi.", [](C c, O out) { return ImmediateTextForm(c, out, "and", false, true); }},
    {"andis.", [](C c, O out) { return ImmediateTextForm(c, out, "and", true, true); }},
    {"ori", [](C c, O out) { return ImmediateTextForm(c, out, "or", false, false); }},
    {"oris", [](C c, O out) { return ImmediateRegisterForm(c, out, "or", true); }},
    {"xori", [](C c, O out) { return ImmediateRegisterForm(c, out, "xor", false); }},
    {"xoris", [](C c, O out) { return ImmediateRegisterForm(c, out, "xor", true); }},
    {"nop", Nop},
    {"opc_0", Nop},
    {"extsb", [](C c, O out) { return Extend(c, out, 8); }},
    {"extsb.", [](C c, O out) { return Extend(c, out, 8); }},
    {"extsh", [](C c, O out) { return Extend(c, out, 16); }},
    {"extsh.", [](C c, O out) { return Extend(c, out, 16); }},
    {"cntlzw", Cntlzw},
    {"cntlzw.", Cntlzw},
    {"rlwinm", Rlwinm},
    {"rlwinm.", Rlwinm},
    {"rlwnm", Rlwnm},
    {"rlwnm.", Rlwnm},
    {"rlwimi", Rlwimi},
    {"rlwimi.", Rlwimi},
    TEXT_FORM("slw", "ppc_slw"),
    TEXT_FORM("slw.", "ppc_slw"),
    TEXT_FORM("srw", "ppc_srw"),
    TEXT_FORM("srw.", "ppc_srw"),
    {"sraw", Sraw},
    {"sraw.", Sraw},
    {"srawi", Srawi},
    {"srawi.", Srawi},
};

}  // namespace

const PpcLiftFamily& LogicalFamily() {
    static const PpcLiftFamily family{"logical, rotate and shift", kRows};
    return family;
}

}  // namespace recomp
