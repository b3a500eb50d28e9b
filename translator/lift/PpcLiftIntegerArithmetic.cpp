// Integer add, subtract, negate, multiply and divide, with XER CA (0x20000000) carried
// through PPC_GetCarry / PPC_UpdateCarryAdd / PPC_UpdateCarrySub, and the overflow forms
// through one helper each that also sets OV and SO.
#include <string>

#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// binary(T0, reg(a), reg(b), op) of operand texts; with record = the "." spelling, or
// never for the "single" forms (mulhw, mulhwu without ".").
bool RegisterForm(C c, O out, size_t count, size_t left, size_t right, std::string_view op) {
    // left and right are operand indexes, so the row fixes the order. subf passes 2 and 1 to get
    // rB - rA: subf r3, r4, r5 with r4 = 3 and r5 = 10 yields 7.
    if (c.OperandCount() != count) return false;
    BinWithCrFlag(out, c.Text(0), RegisterValue(c.Text(left)), RegisterValue(c.Text(right)), op, c.Record());
    return true;
}

bool Neg(C c, O out) {
    if (c.OperandCount() != 2) return false;
    BinWithCrFlag(out, c.Text(0), ConstValue(0), RegisterValue(c.Text(1)), "sub", c.Record());
    return true;
}

bool Addi(C c, O out) {
    if (c.OperandCount() != 3) return false;
    std::string d = c.Reg(0);
    // In addi an rA of 0 means the value zero, not the content of r0; BaseOrZero makes that
    // choice.
    IrValue base = BaseOrZero(c.Reg(1));
    EmitBinary(out, std::move(d), std::move(base), ConstValue(SignExtend16(c.Imm(2))), "add");
    return true;
}

bool Addis(C c, O out) {
    if (c.OperandCount() != 3) return false;
    // The immediate lands in the upper half: -1 becomes 0xFFFF0000, which amounts to subtracting
    // 0x10000.
    int32_t value = ShiftedLeft16(SignExtend16(ParseImmediate(c.Text(2))));
    EmitBinary(out, c.Text(0), BaseOrZero(c.Text(1)), ConstValue(value), "add");
    return true;
}

bool Li(C c, O out) {
    if (c.OperandCount() != 2) return false;
    EmitAssign(out, c.Reg(0), ConstValue(SignExtend16(c.Imm(1))));
    return true;
}

bool Lis(C c, O out) {
    if (c.OperandCount() != 2) return false;
    // There is no SignExtend16 before the shift, unlike in Addis: a 32-bit shift left by 16 keeps
    // only the low 16 bits, so 0xFFFF and -1 both give 0xFFFF0000.
    EmitAssign(out, c.Reg(0), ConstValue(ShiftedLeft16(c.Imm(1))));
    return true;
}

bool Mulli(C c, O out) {
    if (c.OperandCount() != 3) return false;
    EmitBinary(out, c.Text(0), RegisterValue(c.Text(1)), ConstValue(SignExtend16(ParseImmediate(c.Text(2)))), "mul");
    return true;
}

// Reads CA into a temporary named after the destination, r3_ca for r3. The callers build the same
// name on their own, so the suffix has to match in both places.
void GetCarry(O out, std::string_view d) { EmitCall(out, std::string(d) + "_ca", "PPC_GetCarry", {}); }

// Takes the inputs of the addition rather than its sum, since the sum alone does not tell whether
// it wrapped. The result is assigned to xer, so a form that needs the old CA must call GetCarry
// before this.
void UpdateCarryAdd(O out, IrValue a, IrValue b, IrValue carry) {
    EmitCall(out, "xer", "PPC_UpdateCarryAdd", {std::move(a), std::move(b), std::move(carry)});
}

// The minuend comes first. PowerPC sets CA on a subtraction when there is no borrow: 5 - 3 sets
// it, 3 - 5 clears it.
void UpdateCarrySub(O out, IrValue minuend, IrValue subtrahend) {
    EmitCall(out, "xer", "PPC_UpdateCarrySub", {std::move(minuend), std::move(subtrahend)});
}

// The carry-in is read into its temporary before the destination is written and the
// carry-out is computed from saved operands, so every form holds when rD names rA or rB.

bool Addc(C c, O out) {
    if (c.OperandCount() != 3) return false;
    std::string d = c.Reg(0);
    // Without a saved copy, addc r3, r3, r4 would compute the carry from the sum. With r3 =
    // 0xFFFFFFFF and r4 = 1 the sum is 0 and CA is 1; reading the overwritten r3 would add 0 + 1
    // and lose the carry.
    std::string left = PreserveIfAliased(out, d, c.Reg(1), "addc_left");
    std::string right = PreserveIfAliased(out, d, c.Reg(2), "addc_right");
    EmitBinary(out, d, RegisterValue(left), RegisterValue(right), "add");
    UpdateCarryAdd(out, RegisterValue(left), RegisterValue(right), ConstValue(0));
    if (c.Record()) EmitCr0Update(out, d);
    return true;
}

// adde, known only by the decoder's placeholder: registers and record bit from the word.
bool Adde(C c, O out) {
    std::string d = GprName(c.FieldD());
    std::string left = PreserveIfAliased(out, d, GprName(c.FieldA()), "adde_left");
    std::string right = PreserveIfAliased(out, d, GprName(c.FieldB()), "adde_right");
    std::string carry = d + "_ca";
    GetCarry(out, d);
    EmitBinary(out, d, RegisterValue(left), RegisterValue(right), "add");
    // Either addition can wrap on its own, so the carry-out is computed from all three inputs:
    // 0xFFFFFFFF + 0 does not wrap, but adding a carry of 1 then does.
    EmitBinary(out, d, RegisterValue(d), RegisterValue(carry), "add");
    UpdateCarryAdd(out, RegisterValue(left), RegisterValue(right), RegisterValue(carry));
    if (c.Word() & 1) EmitCr0Update(out, d);
    return true;
}

bool Addic(C c, O out) {
    if (c.OperandCount() != 3) return false;
    const std::string& d = c.Text(0);
    int32_t value = SignExtend16(ParseImmediate(c.Text(2)));
    std::string source = PreserveIfAliased(out, d, c.Text(1), "addic_src");
    EmitBinary(out, d, RegisterValue(source), ConstValue(value), "add");
    // The sign-extended immediate counts as an unsigned 32-bit number for the carry: with -1, a
    // source of 5 gives 4 and CA 1, while a source of 0 gives 0xFFFFFFFF and CA 0.
    UpdateCarryAdd(out, RegisterValue(source), ConstValue(value), ConstValue(0));
    if (c.Record()) EmitCr0Update(out, d);
    return true;
}

// Computes rD = rA + CA - 1, with -1 in the place of rB: rA = 5 and CA = 0 give 4 with a carry-out
// of 1.
bool Addme(C c, O out) {
    if (c.OperandCount() != 2) return false;
    const std::string& d = c.Text(0);
    std::string source = PreserveIfAliased(out, d, c.Text(1), "addme_src");
    std::string carry = d + "_ca";
    GetCarry(out, d);
    EmitBinary(out, d, RegisterValue(source), ConstValue(-1), "add");
    EmitBinary(out, d, RegisterValue(d), RegisterValue(carry), "add");
    UpdateCarryAdd(out, RegisterValue(source), ConstValue(-1), RegisterValue(carry));
    if (c.Record()) EmitCr0Update(out, d);
    return true;
}

bool Addze(C c, O out) {
    if (c.OperandCount() != 2) return false;
    const std::string& d = c.Text(0);
    std::string source = PreserveIfAliased(out, d, c.Text(1), "addze_src");
    std::string carry = d + "_ca";
    GetCarry(out, d);
    EmitBinary(out, d, RegisterValue(source), RegisterValue(carry), "add");
    // The constant 0 fills the place of rB, so the old CA stays the carry-in. The carry-out is 1
    // only when rA is 0xFFFFFFFF and the old CA was 1.
    UpdateCarryAdd(out, RegisterValue(source), ConstValue(0), RegisterValue(carry));
    if (c.Record()) EmitCr0Update(out, d);
    return true;
}

bool Subfc(C c, O out) {
    if (c.OperandCount() != 3) return false;
    std::string d = c.Reg(0);
    // Operand 2, rB, is the minuend and operand 1, rA, the subtrahend. Both are saved when rD
    // names them, because UpdateCarrySub reads them after rD is written.
    std::string minuend = PreserveIfAliased(out, d, c.Reg(2), "subfc_min");
    std::string subtrahend = PreserveIfAliased(out, d, c.Reg(1), "subfc_sub");
    EmitBinary(out, d, RegisterValue(minuend), RegisterValue(subtrahend), "sub");
    UpdateCarrySub(out, RegisterValue(minuend), RegisterValue(subtrahend));
    if (c.Record()) EmitCr0Update(out, d);
    return true;
}

bool Subfe(C c, O out) {
    if (c.OperandCount() != 3) return false;
    const std::string& d = c.Text(0);
    // Only rB needs saving: rA is read once, into its complement, before rD is written.
    std::string rb = PreserveIfAliased(out, d, c.Text(2), "subfe_rb");
    std::string complement = d + "_not";
    std::string carry = d + "_ca";
    EmitBinary(out, complement, RegisterValue(c.Text(1)), ConstValue(0), "not");
    GetCarry(out, d);
    // The subtraction is formed as ~rA + rB + CA, where CA = 1 means no earlier borrow. With rA =
    // 3, rB = 10 and CA = 1, 0xFFFFFFFC + 10 + 1 wraps to 7 and sets CA again.
    EmitBinary(out, d, RegisterValue(complement), RegisterValue(rb), "add");
    EmitBinary(out, d, RegisterValue(d), RegisterValue(carry), "add");
    UpdateCarryAdd(out, RegisterValue(complement), RegisterValue(rb), RegisterValue(carry));
    if (c.Record()) EmitCr0Update(out, d);
    return true;
}

bool Subfic(C c, O out) {
    if (c.OperandCount() != 3) return false;
    std::string d = c.Reg(0);
    std::string ra = c.Reg(1);
    int32_t value = SignExtend16(ParseImmediate(c.Text(2)));
    std::string source = PreserveIfAliased(out, d, ra, "subfic_ra");
    EmitBinary(out, d, ConstValue(value), RegisterValue(source), "sub");
    UpdateCarrySub(out, ConstValue(value), RegisterValue(source));
    return true;
}

// The "minus one extended" and "zero extended" subtracts: rD = ~rA + addend + CA.
void SubtractExtended(O out, const std::string& d, const std::string& ra, std::string_view tag,
                      const std::optional<IrValue>& addend, bool record) {
    std::string source = PreserveIfAliased(out, d, ra, tag);
    std::string complement = d + "_not";
    std::string carry = d + "_ca";
    EmitBinary(out, complement, RegisterValue(source), ConstValue(0), "not");
    GetCarry(out, d);
    // With an addend three values are summed, as for subfme with -1. Without one only ~rA + CA
    // remains, so the carry helper takes the old CA as its second operand and 0 as carry-in, which
    // gives the same carry-out: rA = 0 and CA = 1 give 0xFFFFFFFF + 1 = 0 with CA 1.
    if (addend) {
        EmitBinary(out, d, RegisterValue(complement), *addend, "add");
        EmitBinary(out, d, RegisterValue(d), RegisterValue(carry), "add");
        UpdateCarryAdd(out, RegisterValue(complement), *addend, RegisterValue(carry));
    } else {
        EmitBinary(out, d, RegisterValue(complement), RegisterValue(carry), "add");
        UpdateCarryAdd(out, RegisterValue(complement), RegisterValue(carry), ConstValue(0));
    }
    if (record) EmitCr0Update(out, d);
}

bool Subfme(C c, O out) {
    if (c.OperandCount() != 2) return false;
    SubtractExtended(out, c.Text(0), c.Text(1), "subfme_src", ConstValue(-1), c.Record());
    return true;
}

// subfze, known only by the decoder's placeholder.
bool Subfze(C c, O out) {
    SubtractExtended(out, GprName(c.FieldD()), GprName(c.FieldA()), "subfze_src", std::nullopt, (c.Word() & 1) != 0);
    return true;
}

// addeo and subfzeo have no decoder rule either ("xo_650", "xo_712", the OE bit over adde's
// and subfze's numbers): the overflow helpers, which also replace OV and make SO sticky, as
// every other overflow form is lifted, with the registers and record bit from the word.
bool Addeo(C c, O out) {
    // One helper call takes the place of the GetCarry, add and UpdateCarryAdd sequence in Adde, so
    // no carry operand is passed here.
    CallBinaryWithCr(out, GprName(c.FieldD()), "PPC_Addeo", GprName(c.FieldA()), GprName(c.FieldB()),
                     (c.Word() & 1) != 0);
    return true;
}

bool Subfzeo(C c, O out) {
    CallUnaryWithCr(out, GprName(c.FieldD()), "PPC_Subfzeo", GprName(c.FieldA()), (c.Word() & 1) != 0);
    return true;
}

// Count is the operand count including rD: 3 for two sources, 2 for one. It is a template argument
// so that if constexpr can select the matching call at compile time.
template <size_t Count>
bool OverflowForm(C c, O out, std::string_view helper) {
    // The sources go to the helper in assembler order, rA before rB, so the subtract helpers get
    // the subtrahend first, in contrast to the swapped indexes in the subf row.
    if (c.OperandCount() != Count) return false;
    if constexpr (Count == 3)
        CallBinaryWithCr(out, c.Reg(0), helper, c.Reg(1), c.Reg(2), c.Record());
    else
        CallUnaryWithCr(out, c.Reg(0), helper, c.Reg(1), c.Record());
    return true;
}

#define REGISTER_FORM(spelling, count, left, right, op) \
    {spelling, [](C c, O out) { return RegisterForm(c, out, count, left, right, op); }}
#define OVERFLOW_FORM(spelling, count, helper) \
    {spelling, [](C c, O out) { return OverflowForm<count>(c, out, helper); }}

// Where a plain and a dotted spelling both have a row, they share a handler, which asks c.Record()
// for the difference. The xo_ rows have no dotted twin, and their handlers read the record bit
// from the word.
constexpr PpcLiftRow kRows[] = {
    REGISTER_FORM("add", 3, 1, 2, "add"),
    REGISTER_FORM("add.", 3, 1, 2, "add"),
    REGISTER_FORM("subf", 3, 2, 1, "sub"),
    REGISTER_FORM("subf.", 3, 2, 1, "sub"),
    {"neg", Neg},
    {"neg.", Neg},
    REGISTER_FORM("mullw", 3, 1, 2, "mul"),
    REGISTER_FORM("mullw.", 3, 1, 2, "mul"),
    REGISTER_FORM("mulhw", 3, 1, 2, "mulhw"),
    REGISTER_FORM("mulhw.", 3, 1, 2, "mulhw"),
    REGISTER_FORM("mulhwu", 3, 1, 2, "mulhwu"),
    REGISTER_FORM("mulhwu.", 3, 1, 2, "mulhwu"),
    REGISTER_FORM("divw", 3, 1, 2, "div"),
    REGISTER_FORM("divw.", 3, 1, 2, "div"),
    REGISTER_FORM("divwu", 3, 1, 2, "divu"),
    REGISTER_FORM("divwu.", 3, 1, 2, "divu"),
    {"addi", Addi},
    {"addis", Addis},
    {"li", Li},
    {"lis", Lis},
    {"mulli", Mulli},
    {"addc", Addc},
    {"addc.", Addc},
    {"xo_138", Adde},
    {"addic", Addic},
    {"addic.", Addic},
    {"addme", Addme},
    {"addme.", Addme},
    {"addze", Addze},
    {"addze.", Addze},
    {"subfc", Subfc},
    {"subfc.", Subfc},
    {"subfe", Subfe},
    {"subfe.", Subfe},
    {"subfic", Subfic},
    {"subfme", Subfme},
    {"subfme.", Subfme},
    {"xo_200", Subfze},
    {"xo_650", Addeo},
    {"xo_712", Subfzeo},
    OVERFLOW_FORM("addo", 3, "PPC_Addo"),
    OVERFLOW_FORM("addo.", 3, "PPC_Addo"),
    OVERFLOW_FORM("addco", 3, "PPC_Addco"),
    OVERFLOW_FORM("addco.", 3, "PPC_Addco"),
    OVERFLOW_FORM("subfo", 3, "PPC_Subfo"),
    OVERFLOW_FORM("subfo.", 3, "PPC_Subfo"),
    OVERFLOW_FORM("subfco", 3, "PPC_Subfco"),
    OVERFLOW_FORM("subfco.", 3, "PPC_Subfco"),
    OVERFLOW_FORM("subfeo", 3, "PPC_Subfeo"),
    OVERFLOW_FORM("subfeo.", 3, "PPC_Subfeo"),
    OVERFLOW_FORM("mullwo", 3, "PPC_Mullwo"),
    OVERFLOW_FORM("mullwo.", 3, "PPC_Mullwo"),
    OVERFLOW_FORM("divwo", 3, "PPC_Divwo"),
    OVERFLOW_FORM("divwo.", 3, "PPC_Divwo"),
    OVERFLOW_FORM("divwuo", 3, "PPC_Divwuo"),
    OVERFLOW_FORM("divwuo.", 3, "PPC_Divwuo"),
    OVERFLOW_FORM("addmeo", 2, "PPC_Addmeo"),
    OVERFLOW_FORM("addmeo.", 2, "PPC_Addmeo"),
    OVERFLOW_FORM("addzeo", 2, "PPC_Addzeo"),
    OVERFLOW_FORM("addzeo.", 2, "PPC_Addzeo"),
    OVERFLOW_FORM("subfmeo", 2, "PPC_Subfmeo"),
    OVERFLOW_FORM("subfmeo.", 2, "PPC_Subfmeo"),
    OVERFLOW_FORM("nego", 2, "PPC_Nego"),
    OVERFLOW_FORM("nego.", 2, "PPC_Nego"),
};

}  // namespace

// Created on the first call; later calls return the same object.
const PpcLiftFamily& IntegerArithmeticFamily() {
    static const PpcLiftFamily family{"integer arithmetic and carry", kRows};
    return family;
}

}  // namespace recomp
