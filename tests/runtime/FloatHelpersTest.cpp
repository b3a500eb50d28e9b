// The scalar floating-point helpers against the real instructions: the reference program
// runs every instruction of guest/FloatReferenceCases.h under qemu-ppc, and each
// instruction's host side runs the helper, and the inline form the generator writes in its
// place, on the same operands from the same FPSCR. Where the emulator does not model the
// 750 (frC's narrowing, the estimates, the high word of fctiw) the cases are checked by
// hand below instead.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GuestReference.h"
#include "guest/FloatReferenceCases.h"
#include "guest_abi/guest_abi.h"

namespace {

double D(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
uint64_t B(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

bool IsNanBits(uint64_t bits) { return std::isnan(D(bits)); }
// A double that a single holds exactly (infinities included, NaNs not).
bool IsSingle(uint64_t bits) {
    const double d = D(bits);
    return !std::isnan(d) && static_cast<double>(static_cast<float>(d)) == d;
}

enum Compare : unsigned { kResult = 1, kFpscr = 2, kCr = 4, kLowWord = 8 };

struct GuestLine {
    std::string name;
    uint64_t result = 0;
    uint32_t fpscr = 0, cr = 0;
};

struct Form {
    const char* what;
    uint64_t (*run)(CpuContext& ctx, const FloatCase& f);
    unsigned compare;
    // Whether the emulator's answer holds for this case; null: always.
    bool (*applies)(const FloatCase& f, const GuestLine& guest) = nullptr;
};

struct HostOp {
    std::string name;
    std::vector<Form> forms;
};

// The operands as the generated code hands them to an operator: read through volatile, so
// the host evaluates the operator after the FPSCR move has set its rounding mode.
double Operand(uint64_t bits) {
    volatile double v = D(bits);
    return v;
}

// The generator's single-precision operators round the host's double result once more:
// exact when the operands are singles. Their NaN results follow the host's rules.
bool SingleOperands(const FloatCase& f, const GuestLine& g) { return IsSingle(f.a) && IsSingle(f.b) && !IsNanBits(g.result); }
bool SingleMultiplier(const FloatCase& f, const GuestLine&) {
    return IsSingle(f.c) || IsNanBits(f.c) || std::isinf(D(f.c));
}
// The estimates agree with the emulator where the result is exact by rule: infinities and
// NaNs, and for frsqrte zeros and negative operands too. The emulator's fres of a zero is
// +-0.5, not the processor's +-infinity; that case is checked by hand. (fres reads a
// paired register, whose ps0 holds a single: only operands that are singles or NaNs
// reach it unchanged.)
bool NotANumberOrInfinite(const FloatCase& f, const GuestLine&) { return std::isinf(D(f.b)) || std::isnan(D(f.b)); }
// fres of a double whose reciprocal lies outside the single's normal range overflows or
// underflows as any single result does: no estimate is involved, the emulator's value holds.
bool ReciprocalSpecial(const FloatCase& f, const GuestLine& g) {
    const double magnitude = std::fabs(1.0 / D(f.b));
    return NotANumberOrInfinite(f, g) || (D(f.b) != 0.0 && (magnitude >= 0x1p128 || magnitude < 0x1p-126));
}
bool ReciprocalSqrtSpecial(const FloatCase& f, const GuestLine& g) {
    return D(f.b) == 0.0 || D(f.b) < 0.0 || NotANumberOrInfinite(f, g);
}
// The emulator negates the negating multiply-adds before rounding; the processor rounds
// first. The two differ only for an inexact result under a directed rounding mode, which
// is checked by hand.
bool NegationOrderAgrees(const FloatCase& f, const GuestLine& g) {
    return (f.fpscr & 2u) == 0 || (g.fpscr & kPpcFpscrFi) == 0;
}
bool NegatedSingleMultiplier(const FloatCase& f, const GuestLine& g) {
    return NegationOrderAgrees(f, g) && SingleMultiplier(f, g);
}

// fres leaves a single, which the register's ps1 then takes as it is.
uint64_t Estimate(double result) {
    EXPECT_TRUE(std::isnan(result) || static_cast<double>(static_cast<float>(result)) == result) << "fres leaves a single";
    return B(result);
}

#define BINARY(expression) [](CpuContext& ctx, const FloatCase& f) { const double a = D(f.a), b = D(f.b); (void)ctx; (void)a; (void)b; return B(expression); }
#define TERNARY(expression) [](CpuContext& ctx, const FloatCase& f) { const double a = D(f.a), b = D(f.b), c = D(f.c); (void)ctx; return B(expression); }
#define UNARY(expression) [](CpuContext&, const FloatCase& f) { const double b = D(f.b); return B(expression); }

const std::vector<HostOp>& HostOps() {
    static const std::vector<HostOp> table = {
        {"fadds",
         {{"PPC_Fadds", BINARY(PPC_Fadds(a, b, 0.0)), kResult | kFpscr},
          {"PPC_FaddsNoNi", BINARY(PPC_FaddsNoNi(a, b)), kResult | kFpscr},
          {"the inline form", BINARY(static_cast<double>(PpcForceSingleValueInline(Operand(f.a) + Operand(f.b)))), kResult,
           SingleOperands}}},
        {"fsubs",
         {{"PPC_Fsubs", BINARY(PPC_Fsubs(a, b, 0.0)), kResult | kFpscr},
          {"PPC_FsubsNoNi", BINARY(PPC_FsubsNoNi(a, b)), kResult | kFpscr},
          {"the inline form", BINARY(static_cast<double>(PpcForceSingleValueInline(Operand(f.a) - Operand(f.b)))), kResult,
           SingleOperands}}},
        {"fmuls",
         {{"PPC_Fmuls", BINARY(PPC_Fmuls(a, b, 0.0)), kResult | kFpscr, SingleMultiplier},
          {"PPC_FmulsNoNi", BINARY(PPC_FmulsNoNi(a, b)), kResult | kFpscr, SingleMultiplier},
          {"PpcFmulsInline", BINARY(PpcFmulsInline(&ctx, a, b, 0.0)), kResult, SingleMultiplier},
          {"PpcFmulsNoNiInline", BINARY(PpcFmulsNoNiInline(a, b)), kResult, SingleMultiplier}}},
        {"fdivs",
         {{"PPC_Fdivs", BINARY(PPC_Fdivs(a, b, 0.0)), kResult | kFpscr},
          {"PPC_FdivsNoNi", BINARY(PPC_FdivsNoNi(a, b)), kResult | kFpscr},
          {"the inline form", BINARY(static_cast<double>(PpcForceSingleValueInline(Operand(f.a) / Operand(f.b)))), kResult,
           SingleOperands}}},
        {"fadd", {{"PPC_Fadd", BINARY(PPC_Fadd(a, b, 0.0)), kResult | kFpscr},
                  {"PpcFaddInline", BINARY(PpcFaddInline(&ctx, a, b, 0.0)), kResult}}},
        {"fsub", {{"PPC_Fsub", BINARY(PPC_Fsub(a, b, 0.0)), kResult | kFpscr},
                  {"PpcFsubInline", BINARY(PpcFsubInline(&ctx, a, b, 0.0)), kResult}}},
        {"fmul", {{"PPC_Fmul", BINARY(PPC_Fmul(a, b, 0.0)), kResult | kFpscr},
                  {"PpcFmulInline", BINARY(PpcFmulInline(&ctx, a, b, 0.0)), kResult}}},
        {"fdiv", {{"PPC_Fdiv", BINARY(PPC_Fdiv(a, b, 0.0)), kResult | kFpscr},
                  {"PpcFdivInline", BINARY(PpcFdivInline(&ctx, a, b, 0.0)), kResult}}},
        {"fcmpu",
         {{"SetCRFloat", [](CpuContext& ctx, const FloatCase& f) { SetCRFloat(&ctx, 3, D(f.a), D(f.b)); return uint64_t{0}; },
           kCr | kFpscr},
          {"SetCRFloatResident",
           [](CpuContext& ctx, const FloatCase& f) { SetCRFloatResident(ctx.cr, &ctx, 3, D(f.a), D(f.b)); return uint64_t{0}; },
           kCr | kFpscr},
          {"PPC_Fcmp",
           [](CpuContext& ctx, const FloatCase& f) {
               const uint32_t cr = PPC_Fcmp(3, D(f.a), D(f.b));
               EXPECT_EQ(cr, ctx.cr);
               return uint64_t{0};
           },
           kCr | kFpscr}}},
        {"fmadds", {{"PPC_Fmadds", TERNARY(PPC_Fmadds(a, c, b, 0.0)), kResult | kFpscr, SingleMultiplier}}},
        {"fmsubs", {{"PPC_Fmsubs", TERNARY(PPC_Fmsubs(a, c, b, 0.0)), kResult | kFpscr, SingleMultiplier}}},
        {"fnmadds", {{"PPC_Fnmadds", TERNARY(PPC_Fnmadds(a, c, b, 0.0)), kResult | kFpscr, NegatedSingleMultiplier}}},
        {"fnmsubs", {{"PPC_Fnmsubs", TERNARY(PPC_Fnmsubs(a, c, b, 0.0)), kResult | kFpscr, NegatedSingleMultiplier}}},
        {"fmadd",
         {{"PPC_Fmadd", TERNARY(PPC_Fmadd(a, c, b, 0.0)), kResult | kFpscr},
          {"PpcFmaddInline", TERNARY(PpcFmaddInline(&ctx, a, c, b, 0.0)), kResult}}},
        {"fmsub",
         {{"PPC_Fmsub", TERNARY(PPC_Fmsub(a, c, b, 0.0)), kResult | kFpscr},
          {"PpcFmsubInline", TERNARY(PpcFmsubInline(&ctx, a, c, b, 0.0)), kResult}}},
        {"fnmadd",
         {{"PPC_Fnmadd", TERNARY(PPC_Fnmadd(a, c, b, 0.0)), kResult | kFpscr, NegationOrderAgrees},
          {"PpcFnmaddInline", TERNARY(PpcFnmaddInline(&ctx, a, c, b, 0.0)), kResult, NegationOrderAgrees}}},
        {"fnmsub",
         {{"PPC_Fnmsub", TERNARY(PPC_Fnmsub(a, c, b, 0.0)), kResult | kFpscr, NegationOrderAgrees},
          {"PpcFnmsubInline", TERNARY(PpcFnmsubInline(&ctx, a, c, b, 0.0)), kResult, NegationOrderAgrees}}},
        {"fsel", {{"PPC_Fsel", TERNARY(PPC_Fsel(a, b, c)), kResult | kFpscr}}},
        {"frsp", {{"PpcForceSingleValueInline", UNARY(static_cast<double>(PpcForceSingleValueInline(b))), kResult},
                  {"PpcFrspInline", [](CpuContext& ctx, const FloatCase& f) { return B(PpcFrspInline(&ctx, D(f.b), 0.0)); },
                   kResult}}},
        {"fctiw", {{"PPC_Fctiw", UNARY(PPC_Fctiw(b)), kLowWord | kFpscr}}},
        {"fctiwz", {{"PPC_Fctiwz", UNARY(PPC_Fctiwz(b)), kLowWord | kFpscr}}},
        {"fres",
         {{"PPC_Fres", [](CpuContext&, const FloatCase& f) { return Estimate(PPC_Fres(D(f.b), 0.0)); }, kResult | kFpscr,
           ReciprocalSpecial}}},
        {"frsqrte",
         {{"PPC_Frsqrte", UNARY(PPC_Frsqrte(b, 0.0)), kResult | kFpscr, ReciprocalSqrtSpecial},
          {"PpcFrsqrteInline", [](CpuContext& ctx, const FloatCase& f) { return B(PpcFrsqrteInline(&ctx, D(f.b), 0.0)); },
           kResult | kFpscr, ReciprocalSqrtSpecial}}},
    };
    return table;
}

#undef BINARY
#undef TERNARY
#undef UNARY

// A move's host side, from the fields its name spells.
uint64_t RunMove(const std::string& name, CpuContext& ctx, const FloatCase& f) {
    unsigned x = 0, y = 0;
    if (std::sscanf(name.c_str(), "mtfsb0_%u", &x) == 1) {
        PPC_Mtfsb0(x);
    } else if (std::sscanf(name.c_str(), "mtfsb1_%u", &x) == 1) {
        PPC_Mtfsb1(x);
    } else if (std::sscanf(name.c_str(), "mtfsfi_%u_%u", &x, &y) == 2) {
        PPC_Mtfsfi(x, y);
    } else if (std::sscanf(name.c_str(), "mtfsf_%u", &x) == 1) {
        PPC_Mtfsf(x, D(f.b));
    } else if (std::sscanf(name.c_str(), "mcrfs_%u_%u", &x, &y) == 2) {
        const uint32_t cr = PPC_Mcrfs(x, y);
        EXPECT_EQ(cr, ctx.cr);
    } else {
        ADD_FAILURE() << "no host side for " << name;
    }
    return 0;
}

std::vector<GuestLine> ParseLines(const std::vector<std::string>& lines) {
    std::vector<GuestLine> parsed;
    parsed.reserve(lines.size());
    for (const std::string& line : lines) {
        char name[32] = {};
        unsigned long long result = 0;
        GuestLine g;
        if (std::sscanf(line.c_str(), "%31s %llx %x %x", name, &result, &g.fpscr, &g.cr) != 4) {
            ADD_FAILURE() << "unreadable reference line: " << line;
            return {};
        }
        g.name = name;
        g.result = result;
        parsed.push_back(std::move(g));
    }
    return parsed;
}

FloatCase CaseOf(const std::string& kind, unsigned k) {
    if (kind == "Unary") return UnaryCaseAt(k);
    if (kind == "Binary") return BinaryCaseAt(k);
    return TernaryCaseAt(k);
}

// Starts a case as the reference program does: a clear CR and the preset moved into FPSCR
// by mtfsf 255, which also gives the host the preset's rounding mode.
void Prepare(CpuContext& ctx, const FloatCase& f) {
    ctx = CpuContext{};
    SetCurrentCpuContext(&ctx);
    PPC_Mtfsf(0xFF, D(f.fpscr));
}

class FloatReference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lines_ = new std::vector<GuestLine>(ParseLines(runtime_test::RunGuestReference("runtime_float_reference")));
    }
    static void TearDownTestSuite() {
        delete lines_;
        lines_ = nullptr;
    }
    void TearDown() override {
        SetCurrentCpuContext(nullptr);
        PpcSyncHostFloatMode(0);
    }
    static std::vector<GuestLine>* lines_;
};
std::vector<GuestLine>* FloatReference::lines_ = nullptr;

const int kReportLimit = std::getenv("FLOAT_REPORT_ALL") ? 1000000 : 25;

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
    return text;
}

TEST_F(FloatReference, ArithmeticCompareAndConversionAgreeWithTheRealInstructions) {
#ifndef RECOMP_HAVE_GUEST_REFERENCE
    GTEST_SKIP() << "built without the guest reference programs";
#endif
    // The program's order: every instruction over every case of its kind, then the moves.
    struct Kind {
        const char* name;
        const char* kind;
    };
    const Kind kinds[] = {
#define FLOAT_OP(name, cases, text) {#name, #cases},
        FLOAT_REFERENCE_OPS(FLOAT_OP)
#undef FLOAT_OP
    };
    const auto& ops = HostOps();
    ASSERT_EQ(ops.size(), std::size(kinds));
    size_t line = 0;
    int reported = 0;
    CpuContext ctx{};
    for (size_t op = 0; op < ops.size(); ++op) {
        ASSERT_EQ(ops[op].name, kinds[op].name);
        const std::string kind = kinds[op].kind;
        const unsigned count = kind == "Unary" ? UNARY_CASE_COUNT : kind == "Binary" ? BINARY_CASE_COUNT : TERNARY_CASE_COUNT;
        for (unsigned k = 0; k < count; ++k, ++line) {
            ASSERT_LT(line, lines_->size());
            const GuestLine& guest = (*lines_)[line];
            ASSERT_EQ(guest.name, ops[op].name);
            const FloatCase f = CaseOf(kind, k);
            for (const Form& form : ops[op].forms) {
                if (form.applies != nullptr && !form.applies(f, guest)) continue;
                Prepare(ctx, f);
                const uint64_t result = form.run(ctx, f);
                bool same = true;
                if ((form.compare & kResult) != 0) same = same && result == guest.result;
                if ((form.compare & kLowWord) != 0) same = same && (result & 0xFFFFFFFFu) == (guest.result & 0xFFFFFFFFu);
                // The emulator never sets FR; the processor's FR is checked by hand below.
                if ((form.compare & kFpscr) != 0) same = same && (ctx.fpscr & ~kPpcFpscrFr) == guest.fpscr;
                if ((form.compare & kCr) != 0) same = same && ctx.cr == guest.cr;
                if (!same && reported++ < kReportLimit)
                    ADD_FAILURE() << ops[op].name << " by " << form.what << " a=" << Hex(f.a) << " b=" << Hex(f.b)
                                  << " c=" << Hex(f.c) << " FPSCR=" << Hex(f.fpscr) << ": " << Hex(result) << " FPSCR "
                                  << Hex(ctx.fpscr) << " CR " << Hex(ctx.cr) << ", the processor gives " << Hex(guest.result)
                                  << " FPSCR " << Hex(guest.fpscr) << " CR " << Hex(guest.cr);
                // The 750 writes 0xFFF80000 above the integer, 0xFFF80001 for -0; the
                // emulator writes 0, so this half is the processor's rule alone.
                if ((form.compare & kLowWord) != 0) {
                    EXPECT_EQ(result >> 32, f.b == 0x8000000000000000ull ? 0xFFF80001u : 0xFFF80000u) << Hex(f.b);
                }
            }
        }
    }
    EXPECT_EQ(reported, 0) << "mismatches in total";

    // The FPSCR moves follow, each over every pair of presets.
    const char* moves[] = {
#define FPSCR_MOVE(name, text) #name,
        FPSCR_REFERENCE_MOVES(FPSCR_MOVE)
#undef FPSCR_MOVE
    };
    reported = 0;
    for (const char* move : moves) {
        for (unsigned k = 0; k < MOVE_CASE_COUNT; ++k, ++line) {
            ASSERT_LT(line, lines_->size());
            const GuestLine& guest = (*lines_)[line];
            ASSERT_EQ(guest.name, move);
            const FloatCase f = MoveCaseAt(k);
            unsigned bit = 0;
            const bool setsBit = std::sscanf(move, "mtfsb1_%u", &bit) == 1;
            // The emulator refuses to set NI, and sets an exception bit without FX; the
            // processor's rules for both are checked by hand.
            if (setsBit && bit == 29) continue;
            Prepare(ctx, f);
            const uint32_t before = ctx.fpscr;
            RunMove(move, ctx, f);
            const uint32_t mask = setsBit && bit != 0 && (before & (0x80000000u >> bit)) == 0 && (before & kPpcFpscrFx) == 0
                                      ? ~kPpcFpscrFx
                                      : ~0u;
            if (((ctx.fpscr & mask) != guest.fpscr || ctx.cr != guest.cr) && reported++ < kReportLimit)
                ADD_FAILURE() << move << " from FPSCR " << Hex(f.fpscr) << " frB " << Hex(f.b) << ": FPSCR " << Hex(ctx.fpscr)
                              << " CR " << Hex(ctx.cr) << ", the processor gives FPSCR " << Hex(guest.fpscr) << " CR "
                              << Hex(guest.cr);
        }
    }
    EXPECT_EQ(reported, 0) << "mismatches in total";
    EXPECT_EQ(line, lines_->size());
}

// The processor's rules where the emulator does not follow the 750, each case derived by
// hand. FPSCR after: FX 0x80000000, ZX 0x04000000, XX 0x02000000, FR 0x00040000, FI
// 0x00020000, FPRF +normal 0x4000, -normal 0x8000, +zero 0x2000, +infinity 0x5000,
// -infinity 0x9000; RN in the two low bits, NI 0x4.
struct HandCase {
    const char* what;
    uint64_t (*run)();
    uint32_t fpscrBefore;
    uint64_t result;
    uint32_t fpscrAfter;
};

#define HAND(expression) [] { return B(expression); }

const HandCase kHandCases[] = {
    // FR, which the emulator never sets. 1 + 3*2^-24 lies halfway between the singles
    // 1 + 2^-23 (odd significand) and 1 + 2^-22 (even): to nearest it goes up, to the
    // even 1 + 2^-22, so the fraction was rounded up: FR and FI.
    {"fadds 1, 3*2^-24", HAND(PPC_Fadds(1.0, D(0x3E88000000000000ull), 0.0)), 0, 0x3FF0000040000000ull, 0x82064000u},
    // 1 + 2^-24 lies halfway between 1 (even) and 1 + 2^-23: down to 1, FI without FR.
    {"fadds 1, 2^-24", HAND(PPC_Fadds(1.0, D(0x3E70000000000000ull), 0.0)), 0, 0x3FF0000000000000ull, 0x82024000u},
    // Toward zero the same sum truncates to 1 + 2^-23: inexact, never rounded up.
    {"fadds 1, 3*2^-24 toward zero", HAND(PPC_Fadds(1.0, D(0x3E88000000000000ull), 0.0)), 1, 0x3FF0000020000000ull, 0x82024001u},
    // -(1 + 2^-24) toward +infinity is -1, smaller in magnitude: no FR; toward -infinity
    // it is -(1 + 2^-23), larger in magnitude: FR.
    {"fadds -1, -2^-24 up", HAND(PPC_Fadds(-1.0, -D(0x3E70000000000000ull), 0.0)), 2, 0xBFF0000000000000ull, 0x82028002u},
    {"fadds -1, -2^-24 down", HAND(PPC_Fadds(-1.0, -D(0x3E70000000000000ull), 0.0)), 3, 0xBFF0000020000000ull, 0x82068003u},
    // A double result: 1 + 3*2^-53 is halfway between 1 + 2^-52 (odd) and 1 + 2^-51
    // (even): up to 1 + 2^-51, FR.
    {"fmadd 1, 1, 3*2^-53", HAND(PPC_Fmadd(1.0, 1.0, D(0x3CB8000000000000ull), 0.0)), 0, 0x3FF0000000000002ull, 0x82064000u},
    // fctiw: 3.5 to nearest even is 4, rounded up (FR); 2.5 is 2, rounded down. The 750's
    // high word 0xFFF80000 in both; FPRF is left as it was.
    {"fctiw 3.5", HAND(PPC_Fctiw(3.5)), 0, 0xFFF8000000000004ull, 0x82060000u},
    {"fctiw 2.5", HAND(PPC_Fctiw(2.5)), 0, 0xFFF8000000000002ull, 0x82020000u},
    // fctiwz truncates -2.5 to -2 (0xFFFFFFFE), smaller in magnitude: FI only.
    {"fctiwz -2.5", HAND(PPC_Fctiwz(-2.5)), 0, 0xFFF80000FFFFFFFEull, 0x82020000u},
    // -0 converts exactly to 0, with the 750's 0xFFF80001 above it; +0 keeps 0xFFF80000.
    {"fctiw -0", HAND(PPC_Fctiw(-0.0)), 0, 0xFFF8000100000000ull, 0u},
    {"fctiwz +0", HAND(PPC_Fctiwz(0.0)), 0, 0xFFF8000000000000ull, 0u},

    // fmuls narrows frC to 24 significant bits first, ties away from zero. frC = 1 + 2^-24
    // is the tie between 1 and 1 + 2^-23 and becomes 1 + 2^-23, so 1 * frC is 1 + 2^-23,
    // exactly. (Rounding the exact product 1 + 2^-24 instead would give 1, inexact.)
    {"fmuls 1, 1+2^-24", HAND(PPC_Fmuls(1.0, D(0x3FF0000010000000ull), 0.0)), 0, 0x3FF0000020000000ull, 0x00004000u},
    {"fmuls 1, 1+2^-24 inline", HAND(PpcFmulsInline(nullptr, 1.0, D(0x3FF0000010000000ull), 0.0)), 0, 0x3FF0000020000000ull, 0u},
    // 3 * (1 + 2^-23) = 3 + 1.5*2^-22, halfway between 3 + 2^-22 (odd) and 3 + 2^-21
    // (even): up to 3 + 2^-21, FR and FI.
    {"fmuls 3, 1+2^-24", HAND(PPC_Fmuls(3.0, D(0x3FF0000010000000ull), 0.0)), 0, 0x4008000040000000ull, 0x82064000u},
    // fmadds narrows frC too: 1 * (1 + 2^-23) + 0.
    {"fmadds 1, 1+2^-24, 0", HAND(PPC_Fmadds(1.0, D(0x3FF0000010000000ull), 0.0, 0.0)), 0, 0x3FF0000020000000ull, 0x00004000u},

    // fmadds rounds once. (1 + 2^-30)(1 + 2^-23) - (2^-24 + 2^-30) = 1 + 2^-24 + 2^-53
    // exactly, just above the tie between the singles 1 and 1 + 2^-23: once rounded it is
    // 1 + 2^-23, rounded up. Rounded to double first, 2^-53 is half a double ulp and goes
    // to even, leaving the tie 1 + 2^-24, which would then round to 1.
    {"fmadds rounds once", HAND(PPC_Fmadds(D(0x3FF0000000400000ull), D(0x3FF0000020000000ull), D(0xBE70400000000000ull), 0.0)), 0,
     0x3FF0000020000000ull, 0x82064000u},

    // The negating multiply-adds round, then negate. 1 * 1 + 0.1 is 1.1000000000000000055...
    // (0.1 is 0x3FB999999999999A); toward +infinity that is 0x3FF199999999999A, rounded up
    // (FR), and negated -1.1000000000000000888 (0xBFF199999999999A).
    {"fnmadd 1, 1, 0.1 up", HAND(PPC_Fnmadd(1.0, 1.0, D(0x3FB999999999999Aull), 0.0)), 2, 0xBFF199999999999Aull, 0x82068002u},
    {"fnmadd 1, 1, 0.1 up inline", HAND(PpcFnmaddInline(nullptr, Operand(0x3FF0000000000000ull), 1.0, D(0x3FB999999999999Aull), 0.0)), 2,
     0xBFF199999999999Aull, 2u},

    // fres of a zero divides by zero: an infinity of its sign, ZX.
    {"fres +0", HAND(PPC_Fres(0.0, 0.0)), 0, 0x7FF0000000000000ull, 0x84005000u},
    {"fres -0", HAND(PPC_Fres(-0.0, 0.0)), 0, 0xFFF0000000000000ull, 0x84009000u},
    // fres 3: 1/3 to nearest single is 0x3EAAAAAB = 0.3333333432674408, above 1/3: FR, FI.
    {"fres 3", HAND(PPC_Fres(3.0, 0.0)), 0, 0x3FD5555560000000ull, 0x82064000u},
    // fres 0.5 is 2 exactly.
    {"fres 0.5", HAND(PPC_Fres(0.5, 0.0)), 0, 0x4000000000000000ull, 0x00004000u},
    // frsqrte 4 is 0.5 exactly; frsqrte 2 is 1/sqrt(2) = 0.70710678118654752... with a
    // 24-bit significand, 0x3F3504F3 as a single = 0.70710676908493042, below it: FI.
    {"frsqrte 4", HAND(PPC_Frsqrte(4.0, 0.0)), 0, 0x3FE0000000000000ull, 0x00004000u},
    {"frsqrte 2", HAND(PPC_Frsqrte(2.0, 0.0)), 0, 0x3FE6A09E60000000ull, 0x82024000u},
    // A huge operand keeps the double's range: 1/sqrt(2^1000) = 2^-500.
    {"frsqrte 2^1000", HAND(PPC_Frsqrte(std::ldexp(1.0, 1000), 0.0)), 0, 0x20B0000000000000ull, 0x00004000u},
    // 1/sqrt(6) = 0.40824829046386301637...; the nearest single 0x3ED105EC = 0.40824830532073975
    // lies above it: FR and FI. The translation's form agrees, and raises FX only with XX;
    // XE enabled suppresses nothing (an estimate is no rounded result), but sets FEX.
    {"frsqrte 6", HAND(PPC_Frsqrte(6.0, 0.0)), 0, 0x3FDA20BD80000000ull, 0x82064000u},
    {"frsqrte 6 inline", HAND(PpcFrsqrteInline(CurrentCpuContext(), 6.0, 0.0)), 0, 0x3FDA20BD80000000ull, 0x82064000u},
    {"frsqrte 2 inline", HAND(PpcFrsqrteInline(CurrentCpuContext(), 2.0, 0.0)), 0, 0x3FE6A09E60000000ull, 0x82024000u},
    {"frsqrte 4 inline", HAND(PpcFrsqrteInline(CurrentCpuContext(), 4.0, 0.0)), 0, 0x3FE0000000000000ull, 0x00004000u},
    {"frsqrte 6 inline, XX set", HAND(PpcFrsqrteInline(CurrentCpuContext(), 6.0, 0.0)), 0x02000000u, 0x3FDA20BD80000000ull,
     0x02064000u},
    {"frsqrte 6 inline, XE", HAND(PpcFrsqrteInline(CurrentCpuContext(), 6.0, 0.0)), 8, 0x3FDA20BD80000000ull, 0xC2064008u},
    {"frsqrte 2^-1074 inline", HAND(PpcFrsqrteInline(CurrentCpuContext(), D(1), 0.0)), 0, 0x6180000000000000ull, 0x00004000u},

    // fsqrt, which the 750 lacks and the emulator refuses as a 750 instruction, so these
    // are by hand: sqrt 4 is 2 exactly; sqrt 2 = 1.41421356237309504880..., whose nearest
    // double 0x3FF6A09E667F3BCD = 1.41421356237309514547 lies above it: FR, FI; sqrt -1 is
    // invalid (VXSQRT, VX, FX) with the default NaN, FPRF quiet NaN 0x11000; sqrt -0 is -0,
    // FPRF -zero 0x12000.
    {"fsqrt 4", HAND(PPC_Fsqrt(4.0)), 0, 0x4000000000000000ull, 0x00004000u},
    {"fsqrt 2", HAND(PPC_Fsqrt(2.0)), 0, 0x3FF6A09E667F3BCDull, 0x82064000u},
    {"fsqrt -1", HAND(PPC_Fsqrt(-1.0)), 0, 0x7FF8000000000000ull, 0xA0011200u},
    {"fsqrt -0", HAND(PPC_Fsqrt(-0.0)), 0, 0x8000000000000000ull, 0x00012000u},

    // Non-IEEE mode (NI): a denormal single result becomes a zero of its sign. 2^-127 + 0
    // is the single denormal 2^-127, so +0; the NoNi form keeps it.
    {"fadds 2^-127, 0 in NI mode", HAND(PPC_Fadds(D(0x3800000000000000ull), 0.0, 0.0)), 4, 0x0000000000000000ull, 0x00002004u},
    {"fadds 2^-127, -0 in NI mode (NoNi)", HAND(PPC_FaddsNoNi(D(0x3800000000000000ull), -0.0)), 4, 0x3800000000000000ull,
     0x00004004u},
    {"frsp 2^-127 in NI mode", HAND(static_cast<double>(PpcForceSingleValueInline(D(0xB800000000000000ull)))), 4,
     0x8000000000000000ull, 4u},
};

#undef HAND

TEST(FloatHelpers, ProcessorRulesTheEmulatorDoesNotModel) {
    for (const HandCase& c : kHandCases) {
        CpuContext ctx{};
        SetCurrentCpuContext(&ctx);
        PPC_Mtfsf(0xFF, D(c.fpscrBefore));
        const uint64_t result = c.run();
        EXPECT_EQ(Hex(result), Hex(c.result)) << c.what;
        EXPECT_EQ(Hex(ctx.fpscr), Hex(c.fpscrAfter)) << c.what;
    }
    SetCurrentCpuContext(nullptr);
    PpcSyncHostFloatMode(0);
}

// The in-place forms a translated function writes test the enables of the context it passes
// them; a state-free leaf, which has none, passes none and the thread's own decides. Here the
// two differ: VE is set in the function's context only, so an invalid operation keeps frD
// through the parameter and gives the default NaN through the thread's context.
TEST(FloatHelpers, InPlaceFormsTestTheEnablesOfTheContextTheyAreGiven) {
    CpuContext thread{}, own{};
    own.fpscr = 0x00000080u;  // VE
    SetCurrentCpuContext(&thread);
    const double inf = INFINITY, kept = 3.0;
    const uint64_t defaultNan = 0x7FF8000000000000ull;
    struct Case {
        const char* what;
        double (*run)(const CpuContext*, double, double);
    };
    const Case cases[] = {
        {"fsub inf - inf", [](const CpuContext* c, double x, double d) { return PpcFsubInline(c, x, x, d); }},
        {"fadds inf + -inf", [](const CpuContext* c, double x, double d) { return PpcFaddsInline(c, x, -x, d); }},
        {"fmadd inf * 0 + 1", [](const CpuContext* c, double x, double d) { return PpcFmaddInline(c, x, 0.0, 1.0, d); }},
        {"fdiv inf / inf", [](const CpuContext* c, double x, double d) { return PpcFdivInline(c, x, x, d); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hex(B(c.run(&own, inf, kept))), Hex(B(kept))) << c.what;
        EXPECT_EQ(Hex(B(c.run(nullptr, inf, kept))), Hex(defaultNan)) << c.what;
        EXPECT_EQ(Hex(B(c.run(&thread, inf, kept))), Hex(defaultNan)) << c.what;
    }
    EXPECT_EQ(thread.fpscr, 0u) << "the in-place forms record no status";
    EXPECT_EQ(own.fpscr, 0x00000080u);
    SetCurrentCpuContext(nullptr);
}

// frsp into a register that may be left whole: where an exception its rounding raises is
// enabled, the destination as it was comes back and the write of ps1 after it keeps that
// half too; otherwise it gives what the ordinary frsp (PpcForceSingleValueInline) gives,
// and, as that records no status, FPSCR is left as it was. Each row: frB, FPSCR (the
// enables 0xF8: VE 80, OE 40, UE 20, ZE 10, XE 08; RN in the low bits), whether it keeps.
TEST(FloatHelpers, FrspKeepsItsDestinationWhereTheRoundingRaisesAnEnabledException) {
    struct Case {
        const char* what;
        uint64_t b;
        uint32_t fpscr;
        bool kept;
    };
    const Case cases[] = {
        {"signalling NaN under VE: VXSNAN", 0x7FF0000000000001ull, 0x80u, true},
        {"signalling NaN, all but VE: quieted and written", 0x7FF0000000000001ull, 0x78u, false},
        {"quiet NaN under VE: nothing raised", 0x7FF8000000000000ull, 0x80u, false},
        {"2^128 under OE: overflow", 0x47F0000000000000ull, 0x40u, true},
        {"2^128 under XE: an overflow is inexact", 0x47F0000000000000ull, 0x08u, true},
        {"2^128 under VE: infinity written", 0x47F0000000000000ull, 0x80u, false},
        {"2^-130 under UE: tiny, exact", 0x37D0000000000000ull, 0x20u, true},
        {"2^-130 under XE: exact, written", 0x37D0000000000000ull, 0x08u, false},
        {"3 * 2^-151 under UE: tiny, inexact", 0x3698000000000000ull, 0x20u, true},
        {"1 + 2^-30 under XE: inexact", 0x3FF0000000400000ull, 0x08u, true},
        {"1 + 2^-30 under all but XE: rounded and written", 0x3FF0000000400000ull, 0xF0u, false},
        {"1 + 2^-30 toward +inf under OE: 1 + 2^-23 written", 0x3FF0000000400000ull, 0x42u, false},
        {"1.5 under every enable: exact", 0x3FF8000000000000ull, 0xF8u, false},
        {"-infinity under every enable: exact", 0xFFF0000000000000ull, 0xF8u, false},
        {"-0 under every enable", 0x8000000000000000ull, 0xF8u, false},
        {"1 + 2^-30 with no enable", 0x3FF0000000400000ull, 0x00u, false},
    };
    CpuContext ctx{};
    SetCurrentCpuContext(&ctx);
    for (const Case& c : cases) {
        PPC_Mtfsf(0xFF, D(c.fpscr));
        const uint32_t before = ctx.fpscr;
        const uint64_t ordinary = B(static_cast<double>(PpcForceSingleValueInline(D(c.b))));
        const uint32_t ordinaryFpscr = ctx.fpscr;
        ctx.fpscr = before;
        PPC_FPR fpr{};
        fpr.d = 3.0;
        fpr.ps1 = 0x22222222u;
        fpr.ps0Single = 0x11111111u;
        fpr.d = PpcFrspInline(&ctx, D(c.b), fpr.d);
        PpcFloatSetSingleHalvesInline(&ctx, fpr);
        EXPECT_EQ(Hex(B(fpr.d)), Hex(c.kept ? B(3.0) : ordinary)) << c.what;
        float single = static_cast<float>(D(ordinary));
        uint32_t singleBits = 0;
        std::memcpy(&singleBits, &single, sizeof singleBits);
        EXPECT_EQ(Hex(fpr.ps1), Hex(c.kept ? 0x22222222u : singleBits)) << c.what;
        EXPECT_EQ(Hex(ctx.fpscr), Hex(ordinaryFpscr)) << c.what;
    }
    SetCurrentCpuContext(nullptr);
    PpcSyncHostFloatMode(0);
}

// frsqrte records its status in the context it is given, and in the thread's when it is given
// none (a state-free leaf), on its common path and off it (an invalid operand) alike.
TEST(FloatHelpers, ReciprocalSqrtEstimateRecordsIntoTheContextItIsGiven) {
    CpuContext thread{}, own{};
    SetCurrentCpuContext(&thread);
    EXPECT_EQ(Hex(B(PpcFrsqrteInline(&own, 6.0, 0.0))), Hex(0x3FDA20BD80000000ull));
    EXPECT_EQ(Hex(own.fpscr), Hex(0x82064000u));
    EXPECT_EQ(Hex(B(PpcFrsqrteInline(&own, -1.0, 0.0))), Hex(0x7FF8000000000000ull));
    EXPECT_EQ(Hex(own.fpscr), Hex(0xA2011200u)) << "VXSQRT, VX, a quiet NaN; FR and FI cleared";
    EXPECT_EQ(thread.fpscr, 0u);
    PpcFrsqrteInline(nullptr, 6.0, 0.0);
    EXPECT_EQ(Hex(thread.fpscr), Hex(0x82064000u));
    SetCurrentCpuContext(nullptr);
}

// frsqrte's common path records a status it takes as known but for FR and FI (no exception
// but XX, a positive normal result), apart from the ordinary helper: it gives the same
// estimate and FPSCR, for estimates rounded up, down and not at all, ties at the 24th bit,
// carries into the exponent and the ends of the operand range (denormal ones included), over
// FPSCR states with XX already raised, stale FR, FI and class bits, and an invalid bit set.
TEST(FloatHelpers, ReciprocalSqrtEstimateCommonPathMatchesTheOrdinaryHelper) {
    CpuContext inline_{}, ordinary{};
    EXPECT_EQ(Hex(B(PpcFrsqrteInline(&inline_, 2.0, 0.0))), Hex(0x3FE6A09E60000000ull)) << "rounded down";
    EXPECT_EQ(Hex(inline_.fpscr), Hex(0x82024000u)) << "FX, XX, FI and a positive normal";
    inline_.fpscr = 0;
    EXPECT_EQ(Hex(B(PpcFrsqrteInline(&inline_, 4.0, 0.0))), Hex(0x3FE0000000000000ull)) << "exact";
    EXPECT_EQ(Hex(inline_.fpscr), Hex(0x00004000u)) << "only the class";

    std::vector<double> operands = {2.0, 4.0, 6.0, 0.25, 3.0, 1.0000000000000002, 0.9999999999999999,
                                    D(0x0000000000000001ull), D(0x000FFFFFFFFFFFFFull), D(0x0010000000000000ull),
                                    D(0x7FEFFFFFFFFFFFFFull), D(0x3FF0000010000000ull), D(0x4000000020000000ull)};
    // Operands whose estimate's dropped bits are a tie, a tie with an odd kept bit, or one
    // below or above a tie: squares of 1 over such estimates, nudged by an ulp either way.
    for (uint64_t low : {0x10000000ull, 0x30000000ull, 0x0FFFFFFFull, 0x10000001ull, 0x1FFFFFFFull}) {
        const double estimate = D(0x3FE6A09E40000000ull | low);
        const double b = 1.0 / (estimate * estimate);
        for (double x : {b, std::nextafter(b, 0.0), std::nextafter(b, 10.0)}) operands.push_back(x);
    }
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 2000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        operands.push_back(D((state >> 1) % 0x7FF0000000000000ull + 1u));
    }
    for (uint32_t before : {0x00000000u, 0x02000000u, 0x0007F000u, 0xA1000000u, 0x00000003u, 0x60000000u})
        for (double b : operands) {
            inline_.fpscr = ordinary.fpscr = before;
            const double fast = PpcFrsqrteInline(&inline_, b, 0.0);
            const double slow = ZrqFloatDetail::Frsqrte(&ordinary, b, 0.0);
            ASSERT_EQ(Hex(B(fast)), Hex(B(slow))) << Hex(B(b));
            ASSERT_EQ(Hex(inline_.fpscr), Hex(ordinary.fpscr)) << Hex(B(b)) << " from " << Hex(before);
        }
}

// The forms a sequence of dependent operations is written with: under an enabled exception
// they suppress as the ordinary forms do and ask for no second computation; otherwise only
// a NaN result may be the host's, and the forms of that second computation (no destination
// as it was) give the ordinary forms' results, the processor's NaN choice included.
TEST(FloatHelpers, HostNanFormsDifferFromTheInPlaceFormsOnlyInNaNs) {
    CpuContext enabled{}, clear{};
    enabled.fpscr = 0x00000080u;  // VE
    const double inf = INFINITY, kept = 3.0;
    const double qnan = D(0x7FF8000000000ABCull), snan = D(0xFFF0000000000DEFull);
    struct Case {
        const char* what;
        double (*hostNan)(const CpuContext*, double, double, double, double);
        double (*ordinary)(const CpuContext*, double, double, double, double);
        double (*again)(double, double, double);
    };
    const Case cases[] = {
        {"fadd", [](const CpuContext* c, double a, double b, double, double d) { return PpcFaddHostNanInline(c->fpscr, a, b, d); },
         [](const CpuContext* c, double a, double b, double, double d) { return PpcFaddInline(c, a, b, d); },
         [](double a, double b, double) { return PpcFaddInline(a, b); }},
        {"fsub", [](const CpuContext* c, double a, double b, double, double d) { return PpcFsubHostNanInline(c->fpscr, a, b, d); },
         [](const CpuContext* c, double a, double b, double, double d) { return PpcFsubInline(c, a, b, d); },
         [](double a, double b, double) { return PpcFsubInline(a, b); }},
        {"fmul", [](const CpuContext* c, double a, double b, double, double d) { return PpcFmulHostNanInline(c->fpscr, a, b, d); },
         [](const CpuContext* c, double a, double b, double, double d) { return PpcFmulInline(c, a, b, d); },
         [](double a, double b, double) { return PpcFmulInline(a, b); }},
        {"fdiv", [](const CpuContext* c, double a, double b, double, double d) { return PpcFdivHostNanInline(c->fpscr, a, b, d); },
         [](const CpuContext* c, double a, double b, double, double d) { return PpcFdivInline(c, a, b, d); },
         [](double a, double b, double) { return PpcFdivInline(a, b); }},
        {"fmadd",
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFmaddHostNanInline(c->fpscr, a, x, b, d); },
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFmaddInline(c, a, x, b, d); },
         [](double a, double x, double b) { return PpcFmaddInline(a, x, b); }},
        {"fmsub",
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFmsubHostNanInline(c->fpscr, a, x, b, d); },
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFmsubInline(c, a, x, b, d); },
         [](double a, double x, double b) { return PpcFmsubInline(a, x, b); }},
        {"fnmadd",
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFnmaddHostNanInline(c->fpscr, a, x, b, d); },
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFnmaddInline(c, a, x, b, d); },
         [](double a, double x, double b) { return PpcFnmaddInline(a, x, b); }},
        {"fnmsub",
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFnmsubHostNanInline(c->fpscr, a, x, b, d); },
         [](const CpuContext* c, double a, double x, double b, double d) { return PpcFnmsubInline(c, a, x, b, d); },
         [](double a, double x, double b) { return PpcFnmsubInline(a, x, b); }},
    };
    // Operands in the order the forms take them; invalid ones, NaNs in every position, numbers.
    const double operands[][3] = {{inf, inf, inf},   {0.0, inf, 1.0},  {inf, 0.0, -inf}, {qnan, snan, 1.0},
                                  {snan, qnan, qnan}, {1.0, qnan, snan}, {2.0, 0.0, qnan}, {1.5, -2.25, 0.1},
                                  {-0.0, 0.0, -0.0}};
    for (const Case& c : cases)
        for (const auto& o : operands) {
            const std::string what =
                std::string(c.what) + " " + Hex(B(o[0])) + " " + Hex(B(o[1])) + " " + Hex(B(o[2]));
            const double ordinary = c.ordinary(&clear, o[0], o[1], o[2], kept);
            const double hostNan = c.hostNan(&clear, o[0], o[1], o[2], kept);
            EXPECT_EQ(Hex(B(c.again(o[0], o[1], o[2]))), Hex(B(ordinary))) << what;
            if (std::isnan(ordinary)) EXPECT_TRUE(std::isnan(hostNan)) << what;
            else EXPECT_EQ(Hex(B(hostNan)), Hex(B(ordinary))) << what;
            EXPECT_EQ(PpcFloatHostNanSeenInline(clear.fpscr, 1.0, hostNan), std::isnan(ordinary)) << what;
            EXPECT_EQ(Hex(B(c.hostNan(&enabled, o[0], o[1], o[2], kept))), Hex(B(c.ordinary(&enabled, o[0], o[1], o[2], kept))))
                << what;
            EXPECT_FALSE(PpcFloatHostNanSeenInline(enabled.fpscr, hostNan)) << what;
        }
    EXPECT_EQ(Hex(B(PpcFsubHostNanInline(enabled.fpscr, inf, inf, kept))), Hex(B(kept))) << "suppressed, as the ordinary form";
    EXPECT_EQ(clear.fpscr, 0u);
    EXPECT_EQ(enabled.fpscr, 0x00000080u);
}

// The FPSCR moves where the emulator departs from the processor: mtfsb1 of a clear
// exception bit sets FX as well (only mtfsf and mtfsfi set exception bits without it), and
// NI can be set.
TEST(FloatHelpers, MtfsbSetsFxForANewExceptionAndSetsNonIeeeMode) {
    CpuContext ctx{};
    SetCurrentCpuContext(&ctx);
    PPC_Mtfsb1(3);  // OX
    EXPECT_EQ(Hex(ctx.fpscr), Hex(0x90000000u));
    PPC_Mtfsb1(3);  // already set: nothing new
    PPC_Mtfsb0(0);
    EXPECT_EQ(Hex(ctx.fpscr), Hex(0x10000000u));
    PPC_Mtfsb1(3);
    EXPECT_EQ(Hex(ctx.fpscr), Hex(0x10000000u)) << "OX was already set, so FX stays clear";
    PPC_Mtfsb1(29);  // NI
    EXPECT_EQ(Hex(ctx.fpscr), Hex(0x10000004u));
    // The mode bit reaches single-precision rounding at once.
    EXPECT_EQ(B(static_cast<double>(PpcForceSingleValueInline(D(0x3800000000000000ull)))), 0u);
    PPC_Mtfsb0(29);
    EXPECT_EQ(B(static_cast<double>(PpcForceSingleValueInline(D(0x3800000000000000ull)))), 0x3800000000000000ull);
    SetCurrentCpuContext(nullptr);
}

}  // namespace
