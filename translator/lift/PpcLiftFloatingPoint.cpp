// Scalar floating point: the sign operations, rounding and conversion as IR binaries; the
// arithmetic (double and single precision, the fused multiply-adds), select, square root and
// the estimates as runtime helpers. No status is modelled: a record form gives exactly the
// IR of its plain form.
#include <fmt/format.h>

#include "core/Text.h"
#include "core/TranslatorError.h"
#include "lift/PpcLiftAddressing.h"
#include "lift/PpcLiftFamily.h"
#include "lift/PpcLiftFpscr.h"
#include "lift/PpcLiftOperands.h"

namespace recomp {

namespace {

using C = const PpcLiftContext&;
using O = PpcIrList&;

// T0 = T1 <op> imm(0): the right operand of a one-source operator means nothing.
#define FLOAT_UNARY(spelling, op)                                                                    \
    {spelling, [](C c, O out) {                                                                      \
         if (c.OperandCount() != 2) return false;                                                    \
         EmitBinary(out, c.Text(0), RegisterValue(c.Text(1)), ConstValue(0), op);                    \
         return true;                                                                                \
     }}
// The arithmetic helpers also read frD, passed last: an enabled exception suppresses the
// result and leaves the register as it was, so its value before the instruction is an
// operand. call(T0, helper, [T1, T2, T0]) / [T1, T0] (the estimates).
#define FLOAT_CALL2(spelling, helper)                                                                \
    {spelling, [](C c, O out) {                                                                      \
         if (c.OperandCount() != 3) return false;                                                    \
         EmitCall(out, c.Text(0), helper,                                                            \
                  {RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), RegisterValue(c.Text(0))});   \
         return true;                                                                                \
     }}
#define FLOAT_CALL1_TARGET(spelling, helper)                                                         \
    {spelling, [](C c, O out) {                                                                      \
         if (c.OperandCount() != 2) return false;                                                    \
         EmitCall(out, c.Text(0), helper, {RegisterValue(c.Text(1)), RegisterValue(c.Text(0))});     \
         return true;                                                                                \
     }}
// frD, frA, frC, frB -> helper(frA, frC, frB, frD), the assembler order.
#define FUSED(spelling, helper)                                                                      \
    {spelling, [](C c, O out) {                                                                      \
         if (c.OperandCount() != 4) return false;                                                    \
         EmitCall(out, c.Text(0), helper,                                                            \
                  {RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), RegisterValue(c.Text(3)),     \
                   RegisterValue(c.Text(0))});                                                       \
         return true;                                                                                \
     }}
#define FPSCR_MOVE(spelling, lift)                                                                   \
    {spelling, [](C c, O out) {                                                                      \
         lift(out, c.Instruction());                                                                 \
         return true;                                                                                \
     }}
#define WITH_RECORD(macro, spelling, arg) macro(spelling, arg), macro(spelling ".", arg)

// fsel frD, frA, frC, frB -> PPC_Fsel(frA, frB, frC).
bool Fsel(C c, O out) {
    if (c.OperandCount() != 4) return false;
    EmitCall(out, c.Text(0), "PPC_Fsel", {RegisterValue(c.Text(1)), RegisterValue(c.Text(3)), RegisterValue(c.Text(2))});
    return true;
}

bool Fmr(C c, O out) {
    if (c.OperandCount() != 2) return false;
    EmitAssign(out, c.Text(0), RegisterValue(c.Text(1)));
    return true;
}

bool Fnabs(C c, O out) {
    if (c.OperandCount() != 2) return false;
    EmitBinary(out, c.Text(0), RegisterValue(c.Text(1)), ConstValue(0), "fabs");
    EmitBinary(out, c.Text(0), RegisterValue(c.Text(0)), ConstValue(0), "fneg");
    return true;
}

// The ordered and the unordered compare give the same field.
bool Fcmp(C c, O out) {
    if (c.OperandCount() != 3) return false;
    LiftCompare(out, c.Text(0), RegisterValue(c.Text(1)), RegisterValue(c.Text(2)), false);
    return true;
}

struct WordRegisters {
    std::string d, a, b, c;
    explicit WordRegisters(uint32_t word)
        : d(FprName((word >> 21) & 31)), a(FprName((word >> 16) & 31)), b(FprName((word >> 11) & 31)),
          c(FprName((word >> 6) & 31)) {}
};

uint32_t Xo5(C c) { return (c.Word() >> 1) & 31; }

// Primary-59 words the decoder does not name, by their 5-bit extended opcode.
bool Opc59(C c, O out) {
    WordRegisters r(c.Word());
    switch (Xo5(c)) {
        case 22: EmitCall(out, r.d, "PPC_Fsqrt", {RegisterValue(r.b)}); return true;
        case 23: EmitCall(out, r.d, "PPC_Fsel", {RegisterValue(r.a), RegisterValue(r.b), RegisterValue(r.c)}); return true;
        case 26: EmitCall(out, r.d, "PPC_Frsqrte", {RegisterValue(r.b), RegisterValue(r.d)}); return true;
        default:
            Fail(ErrorKind::NotImplemented, fmt::format("UNIMPLEMENTED opc_59 XO {} @ 0x{}", Xo5(c), c.X8()));
    }
}

// Primary-63 words the decoder does not name ("fp_" and the 10-bit extended opcode), by
// their 5-bit extended opcode, in double precision.
bool FpFallback(C c, O out) {
    if (!c.Mnemonic().starts_with("fp_")) return false;
    WordRegisters r(c.Word());
    switch (Xo5(c)) {
        case 8: EmitBinary(out, r.d, RegisterValue(r.b), ConstValue(0), "fcmp"); return true;
        case 12: EmitBinary(out, r.d, RegisterValue(r.b), ConstValue(0), "frsp"); return true;
        case 18: EmitCall(out, r.d, "PPC_Fdiv", {RegisterValue(r.a), RegisterValue(r.b), RegisterValue(r.d)}); return true;
        case 20: EmitCall(out, r.d, "PPC_Fsub", {RegisterValue(r.a), RegisterValue(r.b), RegisterValue(r.d)}); return true;
        case 21: EmitCall(out, r.d, "PPC_Fadd", {RegisterValue(r.a), RegisterValue(r.b), RegisterValue(r.d)}); return true;
        case 22: EmitCall(out, r.d, "PPC_Fsqrt", {RegisterValue(r.b)}); return true;
        case 24: EmitCall(out, r.d, "PPC_Fres", {RegisterValue(r.b), RegisterValue(r.d)}); return true;
        case 26: EmitCall(out, r.d, "PPC_Frsqrte", {RegisterValue(r.b), RegisterValue(r.d)}); return true;
        default:
            Fail(ErrorKind::NotImplemented,
                 fmt::format("UNIMPLEMENTED fp_ fallback with XO {} @ 0x{}", Xo5(c), c.X8()));
    }
}

constexpr PpcLiftRow kRows[] = {
    WITH_RECORD(FLOAT_CALL2, "fadd", "PPC_Fadd"),
    WITH_RECORD(FLOAT_CALL2, "fsub", "PPC_Fsub"),
    WITH_RECORD(FLOAT_CALL2, "fmul", "PPC_Fmul"),
    WITH_RECORD(FLOAT_CALL2, "fdiv", "PPC_Fdiv"),
    WITH_RECORD(FLOAT_CALL2, "fadds", "PPC_Fadds"),
    WITH_RECORD(FLOAT_CALL2, "fsubs", "PPC_Fsubs"),
    WITH_RECORD(FLOAT_CALL2, "fmuls", "PPC_Fmuls"),
    WITH_RECORD(FLOAT_CALL2, "fdivs", "PPC_Fdivs"),
    WITH_RECORD(FUSED, "fmadd", "PPC_Fmadd"),
    WITH_RECORD(FUSED, "fmsub", "PPC_Fmsub"),
    WITH_RECORD(FUSED, "fnmadd", "PPC_Fnmadd"),
    WITH_RECORD(FUSED, "fnmsub", "PPC_Fnmsub"),
    WITH_RECORD(FUSED, "fmadds", "PPC_Fmadds"),
    WITH_RECORD(FUSED, "fmsubs", "PPC_Fmsubs"),
    WITH_RECORD(FUSED, "fnmadds", "PPC_Fnmadds"),
    WITH_RECORD(FUSED, "fnmsubs", "PPC_Fnmsubs"),
    {"fsel", Fsel},
    {"fsel.", Fsel},
    WITH_RECORD(FLOAT_CALL1_TARGET, "fres", "PPC_Fres"),
    WITH_RECORD(FLOAT_CALL1_TARGET, "frsqrte", "PPC_Frsqrte"),
    {"fmr", Fmr},
    {"fmr.", Fmr},
    WITH_RECORD(FLOAT_UNARY, "fneg", "fneg"),
    WITH_RECORD(FLOAT_UNARY, "fabs", "fabs"),
    {"fnabs", Fnabs},
    {"fnabs.", Fnabs},
    WITH_RECORD(FLOAT_UNARY, "frsp", "frsp"),
    WITH_RECORD(FLOAT_UNARY, "fctiw", "fctiw"),
    WITH_RECORD(FLOAT_UNARY, "fctiwz", "fctiwz"),
    {"fcmpu", Fcmp},
    {"fcmpo", Fcmp},
    WITH_RECORD(FPSCR_MOVE, "mffs", LiftMffs),
    WITH_RECORD(FPSCR_MOVE, "mtfsf", LiftMtfsf),
    WITH_RECORD(FPSCR_MOVE, "mtfsfi", LiftMtfsfi),
    WITH_RECORD(FPSCR_MOVE, "mtfsb0", LiftMtfsb0),
    WITH_RECORD(FPSCR_MOVE, "mtfsb1", LiftMtfsb1),
    {"opc_59", Opc59},
};

#undef FLOAT_UNARY
#undef FLOAT_CALL2
#undef FLOAT_CALL1_TARGET
#undef FUSED
#undef FPSCR_MOVE
#undef WITH_RECORD

}  // namespace

const PpcLiftFamily& FloatingPointFamily() {
    static const PpcLiftFamily family{"floating point", kRows, FpFallback};
    return family;
}

}  // namespace recomp
