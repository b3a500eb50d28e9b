#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PairedBits.h"
#include "guest_abi/guest_abi.h"

// Expected values are derived by hand from the processor's rules for paired singles (each
// half an IEEE single, rounded once, NaN precedence frA, frB, frC, default NaN 0x7FC00000);
// qemu does not run the paired-single extension, so there is no outside reference to run.

namespace {

using PairedBits::Bits;

// Registers as the cases write them: two singles' bits (ps0 first, widened exactly), or a
// double ps0 with ps1 that double rounded to single, as a single-precision instruction
// would have left it.
PPC_FPR Pair(uint32_t ps0, uint32_t ps1) { return ZrqPairedDetail::FromSingles(ps0, ps1); }
PPC_FPR PairOf(float ps0, float ps1) { return Pair(Bits(ps0), Bits(ps1)); }
PPC_FPR Scalar(double ps0) {
    return ZrqPairedDetail::Register(ps0, ZrqPairedDetail::RoundToSingle(ps0, ZrqPairedDetail::kNearest));
}
// A register as the cases compare it: ps0's 64 bits and ps1's 32, printed in hex.
std::string Raw(const PPC_FPR& fpr) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llx:%08x", static_cast<unsigned long long>(fpr.raw), fpr.ps1);
    return text;
}
constexpr PPC_FPR kZero{};
// Half 0 (ps0) or 1 (ps1) of the two-singles encoding, for the half-by-half references.
uint32_t Half(double paired, int half) { return half == 0 ? ZrqPairedDetail::Ps0(paired) : ZrqPairedDetail::Ps1(paired); }

constexpr uint32_t kDefaultNan = 0x7FC00000u;
constexpr uint32_t kPlusInf = 0x7F800000u;
constexpr uint32_t kMinusInf = 0xFF800000u;

// Sets the calling thread's guest context for the helpers that read FPSCR[NI] or write CR.
class GuestContext {
public:
    GuestContext() { SetCurrentCpuContext(&ctx); }
    ~GuestContext() { SetCurrentCpuContext(nullptr); }
    CpuContext ctx{};
};

struct ArithmeticCase {
    const char* why;
    std::function<PPC_FPR()> run;
    uint32_t ps0;
    uint32_t ps1;
};

TEST(PairedSingles, ArithmeticRoundsEachHalfOnceAndPropagatesNaNsInOperandOrder) {
    GuestContext guest;
    const ArithmeticCase cases[] = {
        // 1 + 2^-24 lies halfway between 1 and 1 + 2^-23: ties go to the even 1.0.
        // 1 + (2^-24 + 2^-47) lies just above that tie: up to 1 + 2^-23.
        {"add ties to even / above the tie", [] { return PPC_PsAddInline(nullptr, PairOf(1.0f, 1.0f), Pair(0x33800000u, 0x33800001u), kZero); },
         0x3F800000u, 0x3F800001u},
        // (1 + 2^-23) - 1 = 2^-23 exactly; inf - inf is invalid: default NaN.
        {"sub exact / inf - inf", [] { return PPC_PsSubInline(nullptr, Pair(0x3F800001u, kPlusInf), Pair(0x3F800000u, kPlusInf), kZero); },
         0x34000000u, kDefaultNan},
        // 3 * 0x3EAAAAAB (11184811 * 2^-25) = 1 + 2^-25, below half an ulp of 1: 1.0.
        // 0 * inf is invalid: default NaN.
        {"mul rounds / 0 * inf", [] { return PPC_PsMulInline(nullptr, Pair(0x40400000u, 0u), Pair(0x3EAAAAABu, kPlusInf), kZero); },
         0x3F800000u, kDefaultNan},
        // FLT_MAX * 2 overflows to +inf; -1 / +0 is -inf.
        {"mul overflow", [] { return PPC_PsMulInline(nullptr, Pair(0x7F7FFFFFu, 0x3F800000u), PairOf(2.0f, 1.0f), kZero); }, kPlusInf,
         0x3F800000u},
        {"div rounds / divide by zero", [] { return PPC_PsDivInline(nullptr, PairOf(1.0f, -1.0f), PairOf(3.0f, 0.0f), kZero); },
         0x3EAAAAABu, kMinusInf},
        // A NaN in frA wins over one in frB and is quieted (signalling 0x7F800005 -> 0x7FC00005);
        // a negative quiet NaN in frB alone comes back unchanged.
        {"add NaN precedence", [] { return PPC_PsAddInline(nullptr, Pair(0x7F800005u, 0x3F800000u), Pair(0x7FC00009u, 0xFFC00002u), kZero); },
         0x7FC00005u, 0xFFC00002u},
        // 2^-149 + 2^-149 = 2^-148 (denormals are kept); 3 * 2^-149 * 0.5 = 1.5 * 2^-149, a tie
        // between 1 and 2 times 2^-149: even 2 * 2^-149.
        {"denormal operands and results", [] { return PPC_PsMulInline(nullptr, Pair(0x00000002u, 0x00000003u), PairOf(1.0f, 0.5f), kZero); },
         0x00000002u, 0x00000002u},
        // ps_muls0: both halves of frA times frC.ps0; ps_muls1 with frC.ps1.
        {"muls0", [] { return PPC_PsMuls0(PairOf(2.0f, 3.0f), PairOf(5.0f, 7.0f), kZero); }, Bits(10.0f), Bits(15.0f)},
        {"muls1", [] { return PPC_PsMuls1(PairOf(2.0f, 3.0f), PairOf(5.0f, 7.0f), kZero); }, Bits(14.0f), Bits(21.0f)},
        // ps_madds0: (2*5 + 1, 3*5 + 1); ps_madds1: (2*7 + 1, 3*7 + 1).
        {"madds0", [] { return PPC_PsMadds0(PairOf(2.0f, 3.0f), PairOf(5.0f, 7.0f), PairOf(1.0f, 1.0f), kZero); }, Bits(11.0f),
         Bits(16.0f)},
        {"madds1", [] { return PPC_PsMadds1(PairOf(2.0f, 3.0f), PairOf(5.0f, 7.0f), PairOf(1.0f, 1.0f), kZero); }, Bits(15.0f),
         Bits(22.0f)},
        // ps_madd rounds product and sum once. a = 8(1 + 2^-23), c = 8(1 - 2^-23), so a*c = 64 - 2^-40;
        // b = 2^30 + 128. The exact sum 2^30 + 192 - 2^-40 lies just below the tie between
        // 2^30 + 128 (0x4E800001) and 2^30 + 256: down to 0x4E800001. (Rounding the sum to a
        // double first would land on the tie and round to the even 2^30 + 256.)
        // ps1: NaN precedence is frA, frB, frC: the signalling frB 0x7F800005 wins over frC's NaN.
        {"madd rounds once / NaN precedence",
         [] { return PPC_PsMaddInline(nullptr, Pair(0x41000001u, 0x3F800000u), Pair(0x40FFFFFEu, 0x7FC00001u), Pair(0x4E800001u, 0x7F800005u), kZero); },
         0x4E800001u, 0x7FC00005u},
        // nmadd: -(1*2 + 3) = -5; 0 * inf + 1 is invalid and the default NaN is not negated.
        {"nmadd", [] { return PPC_PsNmadd(PairOf(1.0f, 0.0f), Pair(Bits(2.0f), kPlusInf), PairOf(3.0f, 1.0f), kZero); },
         Bits(-5.0f), kDefaultNan},
        // msub: 3*2 - 6 = +0 (an exact zero sum is +0); a negative quiet NaN in frA is kept as is.
        {"msub", [] { return PPC_PsMsub(Pair(Bits(3.0f), 0xFFC00002u), PairOf(2.0f, 1.0f), PairOf(6.0f, 1.0f), kZero); }, 0u,
         0xFFC00002u},
        // nmsub: -(2*3 - 1) = -5; -(1*0 - 0) = -(+0) = -0.
        {"nmsub", [] { return PPC_PsNmsub(PairOf(2.0f, 1.0f), PairOf(3.0f, 0.0f), PairOf(1.0f, 0.0f), kZero); }, Bits(-5.0f),
         0x80000000u},
        // ps_sum0: ps0 = frA.ps0 + frB.ps1 = 1 + 2, ps1 = frC.ps1 moved unchanged (a signalling
        // NaN stays signalling). ps_sum1: ps0 = frC.ps0, ps1 = frA.ps0 + frB.ps1.
        {"sum0", [] { return PPC_PsSum0(PairOf(1.0f, 100.0f), PairOf(200.0f, 2.0f), Pair(0x3F800000u, 0x7F800001u), kZero); },
         Bits(3.0f), 0x7F800001u},
        {"sum1", [] { return PPC_PsSum1(PairOf(1.0f, 100.0f), PairOf(200.0f, 2.0f), Pair(0x7F800001u, 0x3F800000u), kZero); },
         0x7F800001u, Bits(3.0f)},
    };
    for (const ArithmeticCase& c : cases) {
        PPC_FPR result = c.run();
        EXPECT_EQ(Raw(result), Raw(Pair(c.ps0, c.ps1))) << c.why << std::hex << ": got " << Raw(result);
    }
}

struct SuppressionCase {
    const char* why;
    uint32_t fpscr;  // enables: VE 0x80, OE 0x40, UE 0x20, ZE 0x10, XE 0x08
    std::function<PPC_FPR()> run;
    uint32_t ps0;
    uint32_t ps1;
};

// With an exception enabled (MSR[FE0, FE1] clear, as a user program runs), a half that
// raises it keeps the target's half: the last argument, here (0x11111111, 0x22222222).
// The other half is written as usual, and a disabled exception suppresses nothing.
TEST(PairedSingles, AnEnabledExceptionKeepsTheTargetHalfThatRaisedIt) {
    GuestContext guest;
    const PPC_FPR target = Pair(0x11111111u, 0x22222222u);
    const SuppressionCase cases[] = {
        // VE: a signalling NaN operand (0x7F800001) in ps0; ps1 = 1 + 2 = 3 is exact.
        {"signalling NaN, VE", 0x80u, [&] { return PPC_PsAddInline(nullptr, Pair(0x7F800001u, Bits(1.0f)), PairOf(1.0f, 2.0f), target); },
         0x11111111u, Bits(3.0f)},
        // A quiet NaN raises nothing: it propagates (ps0), and ps1 = 3 - 1 = 2.
        {"quiet NaN, VE", 0x80u, [&] { return PPC_PsSubInline(nullptr, Pair(0x7FC00001u, Bits(3.0f)), PairOf(1.0f, 1.0f), target); },
         0x7FC00001u, Bits(2.0f)},
        // VE: inf - inf in ps1 is invalid; ps0 = 3 - 1 = 2.
        {"invalid sub, VE", 0x80u, [&] { return PPC_PsSubInline(nullptr, Pair(Bits(3.0f), kPlusInf), Pair(Bits(1.0f), kPlusInf), target); },
         Bits(2.0f), 0x22222222u},
        // VE: 0 * inf + 1 in ps1 is invalid; ps0 = 2 * 3 + 1 = 7.
        {"invalid madd, VE", 0x80u,
         [&] { return PPC_PsMaddInline(nullptr, Pair(Bits(2.0f), 0u), Pair(Bits(3.0f), kPlusInf), PairOf(1.0f, 1.0f), target); },
         Bits(7.0f), 0x22222222u},
        // ZE: 1 / 0 in ps0; ps1 = 6 / 3 = 2 exactly.
        {"divide by zero, ZE", 0x10u, [&] { return PPC_PsDivInline(nullptr, PairOf(1.0f, 6.0f), PairOf(0.0f, 3.0f), target); },
         0x11111111u, Bits(2.0f)},
        // 0 / 0 is invalid, not a division by zero: with ZE alone it is written (default NaN).
        {"zero over zero, ZE only", 0x10u, [&] { return PPC_PsDivInline(nullptr, PairOf(0.0f, 6.0f), PairOf(0.0f, 3.0f), target); },
         kDefaultNan, Bits(2.0f)},
        // OE: FLT_MAX * 2 overflows in ps0; ps1 = 1 * 1.
        {"overflow, OE", 0x40u, [&] { return PPC_PsMulInline(nullptr, Pair(0x7F7FFFFFu, Bits(1.0f)), PairOf(2.0f, 1.0f), target); },
         0x11111111u, Bits(1.0f)},
        // FLT_MAX + 2^103 (0x73000000, half an ulp of FLT_MAX) is exactly the tie between
        // FLT_MAX and 2^128: to even, 2^128, an overflow. FLT_MAX + 2^102 (0x72800000)
        // rounds back to FLT_MAX: inexact, not an overflow, so it is written.
        {"overflow at the tie, OE", 0x40u,
         [&] { return PPC_PsAddInline(nullptr, Pair(0x7F7FFFFFu, 0x7F7FFFFFu), Pair(0x73000000u, 0x72800000u), target); },
         0x11111111u, 0x7F7FFFFFu},
        // UE enabled: 2^-126 * 0.5 = 2^-127 is tiny (exact as a denormal: enabled underflow
        // needs no inexactness); ps1 = 1 * 0.5.
        {"tiny, UE", 0x20u, [&] { return PPC_PsMulInline(nullptr, Pair(0x00800000u, Bits(1.0f)), PairOf(0.5f, 0.5f), target); },
         0x11111111u, Bits(0.5f)},
        // XE: 1 / 3 is inexact in ps0; 1 / 2 is exact in ps1.
        {"inexact, XE", 0x08u, [&] { return PPC_PsDivInline(nullptr, PairOf(1.0f, 1.0f), PairOf(3.0f, 2.0f), target); }, 0x11111111u,
         Bits(0.5f)},
        // Every enable but XE: the same 1 / 3 (0x3EAAAAAB) is written.
        {"inexact, XE clear", 0xF0u, [&] { return PPC_PsDivInline(nullptr, PairOf(1.0f, 1.0f), PairOf(3.0f, 2.0f), target); },
         0x3EAAAAABu, Bits(0.5f)},
        // ps_muls1: both halves times frC.ps1 = FLT_MAX: 2 * FLT_MAX overflows (ps0 kept),
        // 0.5 * FLT_MAX = 0x7EFFFFFF is exact.
        {"muls1, OE", 0x40u, [&] { return PPC_PsMuls1Inline(nullptr, PairOf(2.0f, 0.5f), Pair(Bits(1.0f), 0x7F7FFFFFu), target); },
         0x11111111u, 0x7EFFFFFFu},
        // ps_sum0: ps0 = FLT_MAX + FLT_MAX overflows (kept); ps1 is frC.ps1, moved, raising nothing.
        {"sum0, OE", 0x40u,
         [&] { return PPC_PsSum0Inline(nullptr, Pair(0x7F7FFFFFu, 0u), Pair(0u, 0x7F7FFFFFu), PairOf(0.0f, 5.0f), target); },
         0x11111111u, Bits(5.0f)},
        // ps_res of +0 divides by zero (ps0 kept); of 2 it is 0.5.
        {"res of zero, ZE", 0x10u, [&] { return PPC_PsRes(PairOf(0.0f, 2.0f), target); }, 0x11111111u, Bits(0.5f)},
        // An estimate raises no inexact exception: 1/3 rounded (0x3EAAAAAB) is written under XE.
        {"res, XE", 0x08u, [&] { return PPC_PsRes(PairOf(3.0f, 2.0f), target); }, 0x3EAAAAABu, Bits(0.5f)},
        // ps_rsqrte of -1 is invalid (ps0 kept); of 4 it is 0.5.
        {"rsqrte of a negative, VE", 0x80u, [&] { return PPC_PsRsqrte(PairOf(-1.0f, 4.0f), target); }, 0x11111111u,
         Bits(0.5f)},
        // Both halves raise: the target is left whole.
        {"both halves, XE", 0x08u, [&] { return PPC_PsDivInline(nullptr, PairOf(1.0f, 2.0f), PairOf(3.0f, 3.0f), target); },
         0x11111111u, 0x22222222u},
    };
    for (const SuppressionCase& c : cases) {
        guest.ctx.fpscr = c.fpscr;
        const PPC_FPR result = c.run();
        EXPECT_EQ(Raw(result), Raw(Pair(c.ps0, c.ps1))) << c.why << std::hex << ": got " << Raw(result);
    }
}

// FPSCR[NI] (mask 0x4) replaces a denormal result by a zero of its sign; the NoNi forms
// and IEEE mode keep the denormal. 2^-126 * 0.5 = 2^-127 = 0x00400000.
double DoubleOf(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A register whose ps0 is a double (lfd, double-precision arithmetic) read by a paired
// instruction: the half that reads ps0 computes from the double, and only the result is
// rounded to single.
TEST(PairedSingles, AScalarOperandKeepsItsDoubleInPs0) {
    GuestContext guest;
    const double onePlusUlp = 1.0 + std::ldexp(1.0, -52);
    const ArithmeticCase cases[] = {
        // (1 + 2^-52) - 1 = 2^-52 exactly; ps1: 1 (the rounded 1 + 2^-52) - 1 = +0.
        {"add keeps precision", [=] { return PPC_PsAddInline(nullptr, Scalar(onePlusUlp), PairOf(-1.0f, -1.0f), kZero); },
         0x25800000u, 0u},
        // 2^128 - FLT_MAX = 2^128 - (2^128 - 2^104) = 2^104, finite; ps1: +inf - FLT_MAX = +inf.
        {"add keeps range (ordinary helper)",
         [] { return PPC_PsAdd(Scalar(std::ldexp(1.0, 128)), Pair(0xFF7FFFFFu, 0xFF7FFFFFu), kZero); },
         0x73800000u, kPlusInf},
        // frC = 1 + 2^-24 is rounded to 24 bits first, ties away: 1 + 2^-23; 3 * that =
        // 3 + 1.5 * 2^-22, a tie between 3 + 2^-22 (odd) and 3 + 2^-21 (even): 0x40400002.
        // ps1: frC.ps1 is 1 + 2^-24 rounded to single, 1 (tie to even): 3.
        {"mul narrows a double frC", [=] { return PPC_PsMulInline(nullptr, PairOf(3.0f, 3.0f), Scalar(1.0 + std::ldexp(1.0, -24)), kZero); },
         0x40400002u, 0x40400000u},
        // ps_muls0 takes frC.ps0 for both halves: 0x40400002 twice.
        {"muls0 spreads the double", [=] { return PPC_PsMuls0Inline(nullptr, PairOf(3.0f, 3.0f), Scalar(1.0 + std::ldexp(1.0, -24)), kZero); },
         0x40400002u, 0x40400002u},
        // 1 * 1 + (2^-24 + 2^-50) lies just above the tie between 1 and 1 + 2^-23: up. ps1
        // adds frB rounded to single, 2^-24: the tie itself, to the even 1.
        {"madd keeps a double frB",
         [] { return PPC_PsMaddInline(nullptr, PairOf(1.0f, 1.0f), PairOf(1.0f, 1.0f), Scalar(std::ldexp(1.0, -24) + std::ldexp(1.0, -50)), kZero); },
         0x3F800001u, 0x3F800000u},
        // ps_sum0: ps0 = frA.ps0 + frB.ps1 = (1 + 2^-52) - 1; ps1 = frC.ps1 = 2.
        {"sum0 reads frA's double", [=] { return PPC_PsSum0Inline(nullptr, Scalar(onePlusUlp), PairOf(0.0f, -1.0f), PairOf(0.0f, 2.0f), kZero); },
         0x25800000u, 0x40000000u},
        // 2^128 / 4 = 2^126; ps1: +inf / 4 = +inf.
        {"div keeps range", [] { return PPC_PsDivInline(nullptr, Scalar(std::ldexp(1.0, 128)), PairOf(4.0f, 4.0f), kZero); },
         0x7E800000u, kPlusInf},
        // The reciprocal of 2^128 is 2^-128, a denormal single 0x00200000; ps1: 1 / +inf = +0.
        {"res of a double beyond the single's range", [] { return PPC_PsRes(Scalar(std::ldexp(1.0, 128)), kZero); },
         0x00200000u, 0u},
        // A signalling double NaN (fraction 0x4000000000000) is quieted and keeps the top of
        // its payload, 0x200000 in the single: 0x7FE00000; ps1 is that NaN too.
        {"a double NaN wins", [] { return PPC_PsAddInline(nullptr, Scalar(DoubleOf(0x7FF4000000000000ull)), PairOf(1.0f, 1.0f), kZero); },
         0x7FE00000u, 0x7FE00000u},
        {"no-NI form", [=] { return PPC_PsAddNoNiInline(Scalar(onePlusUlp), PairOf(-1.0f, -1.0f)); },
         0x25800000u, 0u},
    };
    for (const ArithmeticCase& c : cases) {
        PPC_FPR result = c.run();
        EXPECT_EQ(Raw(result), Raw(Pair(c.ps0, c.ps1))) << c.why << std::hex << ": got " << Raw(result);
    }
    // Moves keep the double: a merge takes ps0 whole; ps1 of a merge from a double ps0 is its
    // single's leading bits (1 + 2^-52 -> 1.0).
    EXPECT_EQ(Raw(PPC_PsMerge00Inline(Scalar(onePlusUlp), PairOf(2.0f, 2.0f))), Raw(ZrqPairedDetail::Register(onePlusUlp, Bits(2.0f))));
    EXPECT_EQ(Raw(PPC_PsMerge00Inline(PairOf(2.0f, 2.0f), Scalar(onePlusUlp))), Raw(PairOf(2.0f, 1.0f)));
    // ps_sel tests the double: -2^-200 is below zero, though as a single it is -0, which is not.
    EXPECT_EQ(Raw(PPC_PsSel(PairOf(1.0f, 1.0f), Scalar(-std::ldexp(1.0, -200)), PairOf(2.0f, 2.0f))),
              Raw(PairOf(2.0f, 1.0f)));

    // XE enabled: ps0 = (1 + 2^-52) + 1 is inexact in single and keeps the target's half;
    // ps1 = 1 + 1 = 2 is exact and written.
    guest.ctx.fpscr = 0x08u;
    EXPECT_EQ(Raw(PPC_PsAddInline(nullptr, Scalar(onePlusUlp), PairOf(1.0f, 1.0f), Pair(0x11111111u, 0x22222222u))),
              Raw(Pair(0x11111111u, 0x40000000u)));
    // A target whose ps0 is a double and that both halves keep: the double itself.
    EXPECT_EQ(Raw(PPC_PsAddInline(nullptr, PairOf(1.0f, 1.0f), Pair(0x33800001u, 0x33800001u), Scalar(onePlusUlp))),
              Raw(Scalar(onePlusUlp)));
    guest.ctx.fpscr = 0;

    // ps_cmpu0 compares the doubles: 1 + 2^-52 > 1 (its rounded single would be equal).
    EXPECT_EQ(PpcGetPs0Inline(Scalar(onePlusUlp)), onePlusUlp);
    PPC_PsCmpu0(1, Scalar(onePlusUlp), PairOf(1.0f, 1.0f));
    EXPECT_EQ(guest.ctx.cr, 0x04000000u);
    EXPECT_EQ(guest.ctx.fpscr & 0x0000F000u, 0x4000u);
}

TEST(PairedSingles, NonIeeeModeFlushesDenormalResultsUnlessTheFormSkipsIt) {
    GuestContext guest;
    const PPC_FPR tiny = Pair(0x00800000u, 0x80800000u), half = PairOf(0.5f, 0.5f);
    EXPECT_EQ(Raw(PPC_PsMulInline(nullptr, tiny, half, kZero)), Raw(Pair(0x00400000u, 0x80400000u)));
    guest.ctx.fpscr = 0x4u;
    EXPECT_EQ(Raw(PPC_PsMulInline(nullptr, tiny, half, kZero)), Raw(Pair(0u, 0x80000000u)));
    EXPECT_EQ(Raw(PPC_PsMulNoNiInline(tiny, half)), Raw(Pair(0x00400000u, 0x80400000u)));
    // 2^-127 + 2^-127 = 2^-126 is normal: nothing to flush. The operands stay denormal.
    const PPC_FPR denormals = Pair(0x00400000u, 0x00400000u);
    EXPECT_EQ(Raw(PPC_PsAddInline(nullptr, denormals, denormals, kZero)), Raw(Pair(0x00800000u, 0x00800000u)));
    EXPECT_EQ(Raw(PPC_PsSubInline(nullptr, denormals, Pair(0u, 0x00200000u), kZero)), Raw(Pair(0u, 0u)));
    EXPECT_EQ(Raw(PPC_PsSubNoNiInline(denormals, Pair(0u, 0x00200000u))), Raw(Pair(0x00400000u, 0x00200000u)));
    guest.ctx.fpscr = 0;
}

struct RoundingCase {
    const char* why;
    uint32_t mode;  // FPSCR[RN]: 0 nearest, 1 toward zero, 2 toward +inf, 3 toward -inf
    std::function<PPC_FPR()> run;
    uint32_t ps0;
    uint32_t ps1;
};

TEST(PairedSingles, EveryRoundingModeRoundsTheExactResultOnce) {
    const PPC_FPR tie = Pair(0x33800000u, 0xB3800000u);  // +-2^-24: 1 +- 2^-24 is a tie
    const PPC_FPR one = PairOf(1.0f, -1.0f);
    // 2^30 + 2^-40 and 2^30 - 2^-40: no double holds them, so only the exact sum can tell
    // which way a directed mode goes. Singles near 2^30 are 128 apart above, 64 below.
    const PPC_FPR big = PairOf(1073741824.0f, 1073741824.0f), nudge = Pair(0x2B800000u, 0xAB800000u);
    const RoundingCase cases[] = {
        {"add tie, nearest", 0, [&] { return PPC_PsAddInline(nullptr, one, tie, kZero); }, 0x3F800000u, 0xBF800000u},
        {"add tie, toward zero", 1, [&] { return PPC_PsAddInline(nullptr, one, tie, kZero); }, 0x3F800000u, 0xBF800000u},
        {"add tie, toward +inf", 2, [&] { return PPC_PsAddInline(nullptr, one, tie, kZero); }, 0x3F800001u, 0xBF800000u},
        {"add tie, toward -inf", 3, [&] { return PPC_PsAddInline(nullptr, one, tie, kZero); }, 0x3F800000u, 0xBF800001u},
        {"add beyond a double, nearest", 0, [&] { return PPC_PsAddInline(nullptr, big, nudge, kZero); }, 0x4E800000u, 0x4E800000u},
        {"add beyond a double, toward +inf", 2, [&] { return PPC_PsAddInline(nullptr, big, nudge, kZero); }, 0x4E800001u, 0x4E800000u},
        {"add beyond a double, toward -inf", 3, [&] { return PPC_PsAddInline(nullptr, big, nudge, kZero); }, 0x4E800000u, 0x4E7FFFFFu},
        {"add beyond a double, toward zero", 1, [&] { return PPC_PsAddInline(nullptr, big, nudge, kZero); }, 0x4E800000u, 0x4E7FFFFFu},
        // 1/3 = 0x3EAAAAAA.AAA...: nearest and +inf round up, zero and -inf truncate; -1/3 mirrors.
        {"div toward zero", 1, [&] { return PPC_PsDivInline(nullptr, one, PairOf(3.0f, 3.0f), kZero); }, 0x3EAAAAAAu, 0xBEAAAAAAu},
        {"div toward +inf", 2, [&] { return PPC_PsDivInline(nullptr, one, PairOf(3.0f, 3.0f), kZero); }, 0x3EAAAAABu, 0xBEAAAAAAu},
        {"div toward -inf", 3, [&] { return PPC_PsDivInline(nullptr, one, PairOf(3.0f, 3.0f), kZero); }, 0x3EAAAAAAu, 0xBEAAAAABu},
        // FLT_MAX * 2 overflows to infinity only when rounding goes that way; else FLT_MAX.
        {"overflow toward zero", 1, [] { return PPC_PsMulInline(nullptr, Pair(0x7F7FFFFFu, 0xFF7FFFFFu), PairOf(2.0f, 2.0f), kZero); },
         0x7F7FFFFFu, 0xFF7FFFFFu},
        {"overflow toward +inf", 2, [] { return PPC_PsMulInline(nullptr, Pair(0x7F7FFFFFu, 0xFF7FFFFFu), PairOf(2.0f, 2.0f), kZero); },
         kPlusInf, 0xFF7FFFFFu},
        // 2^-149 * 0.5 = 2^-150, half the smallest denormal: nearest ties to even 0, +inf gives
        // 2^-149; for -2^-150 toward -inf gives -2^-149 and toward +inf -0.
        {"underflow, nearest", 0, [] { return PPC_PsMulInline(nullptr, Pair(0x00000001u, 0x80000001u), PairOf(0.5f, 0.5f), kZero); }, 0u,
         0x80000000u},
        {"underflow toward +inf", 2, [] { return PPC_PsMulInline(nullptr, Pair(0x00000001u, 0x80000001u), PairOf(0.5f, 0.5f), kZero); },
         0x00000001u, 0x80000000u},
        {"underflow toward -inf", 3, [] { return PPC_PsMulInline(nullptr, Pair(0x00000001u, 0x80000001u), PairOf(0.5f, 0.5f), kZero); },
         0u, 0x80000001u},
        // An exact zero sum is -0 toward -inf only: 1 - 1, and 2*3 - 6 in a multiply-add.
        {"exact zero toward -inf", 3, [&] { return PPC_PsSubInline(nullptr, one, one, kZero); }, 0x80000000u, 0x80000000u},
        {"exact zero toward +inf", 2, [&] { return PPC_PsSubInline(nullptr, one, one, kZero); }, 0u, 0u},
        {"msub exact zero toward -inf", 3, [] { return PPC_PsMsubInline(nullptr, PairOf(2.0f, 2.0f), PairOf(3.0f, 3.0f), PairOf(6.0f, 6.0f), kZero); },
         0x80000000u, 0x80000000u},
        // The multiply-add rounds once: 8(1 + 2^-23) * 8(1 - 2^-23) = 64 - 2^-40, plus 2^30:
        // 2^30 + 64 - 2^-40 goes up to 2^30 + 128 only toward +inf. nmadd negates the rounded
        // result: -(2^30 + 128) toward +inf.
        {"madd toward +inf", 2, [&] { return PPC_PsMaddInline(nullptr, Pair(0x41000001u, 0x41000001u), Pair(0x40FFFFFEu, 0x40FFFFFEu), big, kZero); },
         0x4E800001u, 0x4E800001u},
        {"madd toward zero", 1, [&] { return PPC_PsMaddInline(nullptr, Pair(0x41000001u, 0x41000001u), Pair(0x40FFFFFEu, 0x40FFFFFEu), big, kZero); },
         0x4E800000u, 0x4E800000u},
        {"nmadd toward +inf", 2, [&] { return PPC_PsNmaddInline(nullptr, Pair(0x41000001u, 0x41000001u), Pair(0x40FFFFFEu, 0x40FFFFFEu), big, kZero); },
         0xCE800001u, 0xCE800001u},
        // The NoNi forms use round-to-nearest whatever FPSCR says.
        {"NoNi add ignores the mode", 2, [&] { return PPC_PsAddNoNiInline(one, tie); }, 0x3F800000u, 0xBF800000u},
    };
    for (const RoundingCase& c : cases) {
        GuestContext guest;
        guest.ctx.fpscr = c.mode;
        PPC_FPR result = c.run();
        EXPECT_EQ(Raw(result), Raw(Pair(c.ps0, c.ps1))) << c.why << std::hex << ": got " << Raw(result);
    }
}

// Every arithmetic form computes both halves at once on its common path (round to nearest,
// no non-IEEE flush, nothing enabled) and half by half otherwise, or where the two-lane result
// does not stand. Whatever path a case takes, the form must give what the half-by-half
// helpers give: special and ordinary values in either half, every rounding mode, NI and the
// enables, the destination as a pair and as a scalar that a suppressed half converts.
struct LaneForm {
    const char* name;
    PPC_FPR (*paired)(const CpuContext*, PPC_FPR, PPC_FPR, PPC_FPR, PPC_FPR);
    uint32_t (*half)(double, double, double, int, ZrqPairedDetail::Rounding, uint32_t*);
};
struct NearestLaneForm {
    const char* name;
    PPC_FPR (*run)(PPC_FPR, PPC_FPR, PPC_FPR);
    uint32_t (*half)(double, double, double, int, ZrqPairedDetail::Rounding, uint32_t*);
};

// The forms' own argument orders; the half takes frA, then the form's second and third.
#define ZRQ_LANE_FORM(Form, Call, Half)                                                                           \
    LaneForm {                                                                                                    \
        #Form, [](const CpuContext* x, PPC_FPR a, PPC_FPR b, [[maybe_unused]] PPC_FPR c, PPC_FPR d) { return Call; }, \
            [](double a, double b, [[maybe_unused]] double c, int h, ZrqPairedDetail::Rounding r, uint32_t* raised) { \
                return Half;                                                                                      \
            }                                                                                                     \
    }
#define ZRQ_NEAREST_LANE_FORM(Form, Call, Half)                                                                   \
    NearestLaneForm {                                                                                             \
        #Form, [](PPC_FPR a, PPC_FPR b, [[maybe_unused]] PPC_FPR c) { return Call; },                             \
            [](double a, double b, [[maybe_unused]] double c, int h, ZrqPairedDetail::Rounding r, uint32_t* raised) { \
                return Half;                                                                                      \
            }                                                                                                     \
    }

TEST(PairedSingles, BothHalvesAtOnceAgreeWithTheHalfByHalfHelpers) {
    using namespace ZrqPairedDetail;
    const LaneForm forms[] = {
        ZRQ_LANE_FORM(add, PPC_PsAddInline(x, a, b, d), Add(Half(a, h), Half(b, h), r, raised)),
        ZRQ_LANE_FORM(sub, PPC_PsSubInline(x, a, b, d), Sub(Half(a, h), Half(b, h), r, raised)),
        ZRQ_LANE_FORM(mul, PPC_PsMulInline(x, a, b, d), Mul(Half(a, h), Half(b, h), r, raised)),
        ZRQ_LANE_FORM(div, PPC_PsDivInline(x, a, b, d), Div(Half(a, h), Half(b, h), r, raised)),
        ZRQ_LANE_FORM(muls0, PPC_PsMuls0Inline(x, a, b, d), Mul(Half(a, h), Ps0(b), r, raised)),
        ZRQ_LANE_FORM(muls1, PPC_PsMuls1Inline(x, a, b, d), Mul(Half(a, h), Ps1(b), r, raised)),
        ZRQ_LANE_FORM(madd, PPC_PsMaddInline(x, a, b, c, d),
                      MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), false, false, r, raised)),
        ZRQ_LANE_FORM(msub, PPC_PsMsubInline(x, a, b, c, d),
                      MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), true, false, r, raised)),
        ZRQ_LANE_FORM(nmadd, PPC_PsNmaddInline(x, a, b, c, d),
                      MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), false, true, r, raised)),
        ZRQ_LANE_FORM(nmsub, PPC_PsNmsubInline(x, a, b, c, d),
                      MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), true, true, r, raised)),
        ZRQ_LANE_FORM(madds0, PPC_PsMadds0Inline(x, a, b, c, d),
                      MultiplyAdd(Half(a, h), Ps0(b), Half(c, h), false, false, r, raised)),
        ZRQ_LANE_FORM(madds1, PPC_PsMadds1Inline(x, a, b, c, d),
                      MultiplyAdd(Half(a, h), Ps1(b), Half(c, h), false, false, r, raised)),
        ZRQ_LANE_FORM(sum0, PPC_PsSum0Inline(x, a, b, c, d), h == 0 ? Add(Ps0(a), Ps1(b), r, raised) : Ps1(c)),
        ZRQ_LANE_FORM(sum1, PPC_PsSum1Inline(x, a, b, c, d), h == 1 ? Add(Ps0(a), Ps1(b), r, raised) : Ps0(c)),
    };
    const NearestLaneForm nearestForms[] = {
        ZRQ_NEAREST_LANE_FORM(add, PPC_PsAddNoNiInline(a, b), Add(Half(a, h), Half(b, h), r, raised)),
        ZRQ_NEAREST_LANE_FORM(sub, PPC_PsSubNoNiInline(a, b), Sub(Half(a, h), Half(b, h), r, raised)),
        ZRQ_NEAREST_LANE_FORM(mul, PPC_PsMulNoNiInline(a, b), Mul(Half(a, h), Half(b, h), r, raised)),
        ZRQ_NEAREST_LANE_FORM(madd, PPC_PsMaddNoNiInline(a, b, c),
                              MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), false, false, r, raised)),
        ZRQ_NEAREST_LANE_FORM(msub, PPC_PsMsubNoNiInline(a, b, c),
                              MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), true, false, r, raised)),
        ZRQ_NEAREST_LANE_FORM(nmsub, PPC_PsNmsubNoNiInline(a, b, c),
                              MultiplyAdd(Half(a, h), Half(b, h), Half(c, h), true, true, r, raised)),
    };
    const uint32_t values[] = {
        0u, 0x80000000u,                   // zeros
        0x00000001u, 0x807FFFFFu,          // the smallest and (negated) the largest denormal
        0x00800000u, 0x80800001u,          // around the smallest normal
        0x3F800000u, 0xBFC00000u, 0x40400000u, 0x3EAAAAABu, 0x33800000u,  // ordinary
        0x7F7FFFFFu, 0xFF7FFFFFu,          // the largest finite
        0x7F800000u, 0xFF800000u,          // infinities
        0x7FC00000u, 0x7F800005u, 0xFFC00002u,  // quiet, signalling and negative NaNs
        0x41000001u, 0x40FFFFFEu, 0x4E800001u,  // 8(1 + 2^-23) * 8(1 - 2^-23) + (2^30 + 128)
    };
    constexpr size_t n = std::size(values);
    const uint32_t fpscrs[] = {0u, 1u, 2u, 3u, 0x4u, 0x80u, 0x60u, 0x10u, 0x08u, 0x7u, 0xF8u};
    // The destination a suppressed half keeps: two singles, and a double ps0 (kept whole).
    const PPC_FPR targets[] = {Pair(0x11111111u, 0x22222222u), Register(1.0 / 3.0, 0x22222222u)};
    // The half-by-half result with suppression, as the processor gives it.
    const auto reference = [](uint32_t fpscr, const PPC_FPR& target, const auto& half) {
        const Rounding rounding{fpscr & 3u, (fpscr & kFpscrNi) != 0};
        const uint32_t enabled = fpscr & kFpscrEnables;
        uint32_t raised0 = 0, raised1 = 0;
        PPC_FPR result = FromSingles(half(0, rounding, &raised0), half(1, rounding, &raised1));
        if ((raised0 & enabled) != 0) result.d = target.d;
        if ((raised1 & enabled) != 0) result.ps1 = target.ps1;
        return result;
    };
    CpuContext ctx{};
    for (uint32_t fpscr : fpscrs) {
        ctx.fpscr = fpscr;
        for (size_t i = 0; i < n; ++i) {
            for (size_t j = 0; j < n; ++j) {
                const double a = PairedBits::Pair(values[i], values[j]);
                const double b = PairedBits::Pair(values[(i * 7 + j) % n], values[(j * 5 + i + 3) % n]);
                const double c = PairedBits::Pair(values[(i + j * 3 + 11) % n], values[(i * 3 + 1) % n]);
                const PPC_FPR ra = FromEncoding(a), rb = FromEncoding(b), rc = FromEncoding(c);
                for (const LaneForm& form : forms) {
                    const auto half = [&](int h, Rounding r, uint32_t* raised) { return form.half(a, b, c, h, r, raised); };
                    for (const PPC_FPR& target : targets)
                        EXPECT_EQ(Raw(form.paired(&ctx, ra, rb, rc, target)), Raw(reference(fpscr, target, half)))
                            << form.name << " fpscr " << std::hex << fpscr << " " << Raw(ra) << " " << Raw(rb) << " "
                            << Raw(rc);
                }
                if (fpscr != 0u) continue;
                for (const NearestLaneForm& form : nearestForms) {
                    const auto half = [&](int h) { return form.half(a, b, c, h, kNearest, nullptr); };
                    EXPECT_EQ(Raw(form.run(ra, rb, rc)), Raw(FromSingles(half(0), half(1))))
                        << form.name << " " << std::hex << Raw(ra) << " " << Raw(rb) << " " << Raw(rc);
                }
            }
        }
    }
}
#undef ZRQ_LANE_FORM
#undef ZRQ_NEAREST_LANE_FORM

#if defined(ZRQ_PAIRED_LANES)
// The lanes' arithmetic takes its operands' vector registers as they are, lanes 2 and 3
// holding whatever was there before (OperandLanes): no result, and no verdict on whether a
// result stands, may depend on them. Every form against the same operands with those lanes
// zero, with NaNs (a NaN test over all four lanes would fail every result), infinities
// and denormals there.
TEST(PairedSingles, WhatLiesAboveAnEncodingReachesNoResult) {
    using namespace ZrqPairedLanes;
    using Form = bool (*)(__m128, __m128, __m128, double&);
    const struct {
        const char* name;
        Form run;
    } forms[] = {
        {"add", [](__m128 a, __m128 b, __m128, double& r) { return Add(a, b, r); }},
        {"sub", [](__m128 a, __m128 b, __m128, double& r) { return Sub(a, b, r); }},
        {"mul", [](__m128 a, __m128 b, __m128, double& r) { return Mul(a, b, r); }},
        {"div", [](__m128 a, __m128 b, __m128, double& r) { return Div(a, b, r); }},
        {"muls0", [](__m128 a, __m128 b, __m128, double& r) { return Muls0(a, b, r); }},
        {"muls1", [](__m128 a, __m128 b, __m128, double& r) { return Muls1(a, b, r); }},
        {"sum0", [](__m128 a, __m128 b, __m128 c, double& r) { return Sum0(a, b, c, r); }},
        {"sum1", [](__m128 a, __m128 b, __m128 c, double& r) { return Sum1(a, b, c, r); }},
        {"madd", [](__m128 a, __m128 b, __m128 c, double& r) { return MultiplyAdd<false, false>(a, b, c, r); }},
        {"nmsub", [](__m128 a, __m128 b, __m128 c, double& r) { return MultiplyAdd<true, true>(a, b, c, r); }},
        {"madds0", [](__m128 a, __m128 b, __m128 c, double& r) { return MultiplyAddScaled<0>(a, b, c, r); }},
        {"madds1", [](__m128 a, __m128 b, __m128 c, double& r) { return MultiplyAddScaled<1>(a, b, c, r); }},
    };
    // Operands whose results stand (ordinary numbers, a zero) and one that does not (a NaN).
    const uint32_t values[] = {0x3F800000u, 0xC0400000u, 0x3EAAAAABu, 0x00000000u, 0x7FC00000u};
    // What lanes 2 and 3 may hold: nothing, quiet and signalling NaNs, infinity, a denormal.
    const uint32_t above[] = {0u, 0x7FC00000u, 0xFF800001u, 0x7F800000u, 0x00000001u};
    const auto lanes = [](uint32_t ps0, uint32_t ps1, uint32_t high) {
        return _mm_castsi128_ps(_mm_set_epi32(static_cast<int>(high), static_cast<int>(high), static_cast<int>(ps0),
                                              static_cast<int>(ps1)));
    };
    constexpr size_t n = std::size(values);
    for (const auto& form : forms) {
        for (size_t i = 0; i < n * n; ++i) {
            const uint32_t a0 = values[i / n], a1 = values[i % n], b0 = values[(i + 1) % n],
                           b1 = values[(i / n + 2) % n], c0 = values[(i + 3) % n], c1 = values[i % n];
            double clean = 0.0;
            const bool cleanStands = form.run(lanes(a0, a1, 0u), lanes(b0, b1, 0u), lanes(c0, c1, 0u), clean);
            for (uint32_t high : above) {
                double result = 0.0;
                const bool stands = form.run(lanes(a0, a1, high), lanes(b0, b1, high), lanes(c0, c1, high), result);
                EXPECT_EQ(stands, cleanStands) << form.name << " " << i << " above " << std::hex << high;
                if (stands && cleanStands) {
                    EXPECT_EQ(PairedBits::Raw(result), PairedBits::Raw(clean))
                        << form.name << " " << i << " above " << std::hex << high;
                }
            }
        }
    }
}
#endif

// A multiply-add's sum rounded to double and then to single differs from the exact sum
// rounded once where the double lands on a single's halfway point. Such sums: an addend b
// with ulp 2^e and a product (2^23 + k)(2^23 - k) 2^(e - 47) = 2^(e-1) (1 - k^2 2^-46), just
// short of half b's ulp, added or subtracted (the double sum is the halfway point, the exact
// sum is on b's side of it); and products that an addend cancels to a few ulps. Each against
// the half-by-half helper, on every multiply-add form.
TEST(PairedSingles, MultiplyAddsNearHalfwayPointsRoundOnce) {
    using namespace ZrqPairedDetail;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return state;
    };
    const auto single = [](int64_t significand, int exponent) {
        return SingleBits(std::ldexp(static_cast<float>(significand), exponent));
    };
    const auto half = [&](uint32_t& a, uint32_t& c, uint32_t& b) {
        const uint64_t r = next();
        const int e = static_cast<int>(r % 170) - 90;
        const int64_t k = static_cast<int64_t>((r >> 8) % 1024) + 1;
        const int64_t sign = (r >> 20) & 1 ? -1 : 1;
        if ((r >> 21) & 1) {
            b = single(sign * ((1 << 23) + static_cast<int64_t>((r >> 22) & 0x7FFFFF)), e);
            a = single(((r >> 45) & 1 ? -1 : 1) * ((1 << 23) + k), (e - 47) / 2);
            c = single((1 << 23) - k, e - 47 - (e - 47) / 2);
        } else {
            a = single(sign * static_cast<int64_t>(((r >> 22) & 0xFFFFFF) | 1), e / 3);
            c = single(static_cast<int64_t>((next() & 0xFFFFFF) | 1), e / 3);
            b = SingleBits(-(SingleFromBits(a) * SingleFromBits(c))) ^ static_cast<uint32_t>((r >> 46) & 3u);
        }
    };
    CpuContext ctx{};
    for (int n = 0; n < 100000; ++n) {
        uint32_t a0, c0, b0, a1, c1, b1;
        half(a0, c0, b0);
        half(a1, c1, b1);
        const PPC_FPR a = Pair(a0, a1), c = Pair(c0, c1), b = Pair(b0, b1);
        const auto expected = [&](bool subtract, bool negate) {
            return Raw(FromSingles(MultiplyAdd(a0, c0, b0, subtract, negate, kNearest),
                                   MultiplyAdd(a1, c1, b1, subtract, negate, kNearest)));
        };
        const auto operands = [&] { return testing::Message() << std::hex << Raw(a) << " " << Raw(c) << " " << Raw(b); };
        ASSERT_EQ(Raw(PPC_PsMaddInline(&ctx, a, c, b, kZero)), expected(false, false)) << operands();
        ASSERT_EQ(Raw(PPC_PsMaddNoNiInline(a, c, b)), expected(false, false)) << operands();
        ASSERT_EQ(Raw(PPC_PsMsubInline(&ctx, a, c, b, kZero)), expected(true, false)) << operands();
        ASSERT_EQ(Raw(PPC_PsNmaddInline(&ctx, a, c, b, kZero)), expected(false, true)) << operands();
        ASSERT_EQ(Raw(PPC_PsNmsubNoNiInline(a, c, b)), expected(true, true)) << operands();
    }
}

// The arithmetic forms read FPSCR (rounding, NI, enables) of the context they are given,
// the translated function's own; null means the calling thread's. Here the two differ: the
// thread's context rounds to nearest with nothing enabled.
TEST(PairedSingles, ArithmeticReadsFpscrOfTheContextItIsGiven) {
    GuestContext thread;
    CpuContext own{};
    const PPC_FPR tie = Pair(0x33800000u, 0xB3800000u), one = PairOf(1.0f, -1.0f);
    own.fpscr = 2u;  // toward +infinity
    EXPECT_EQ(Raw(PPC_PsAddInline(&own, one, tie, kZero)), Raw(Pair(0x3F800001u, 0xBF800000u)));
    EXPECT_EQ(Raw(PPC_PsAddInline(nullptr, one, tie, kZero)), Raw(Pair(0x3F800000u, 0xBF800000u)));
    EXPECT_EQ(Raw(PPC_PsSum0Inline(&own, Pair(0x3F800000u, 0u), Pair(0u, 0x33800000u), one, kZero)),
              Raw(Pair(0x3F800001u, 0xBF800000u)));
    // The single multiply in place: 1/3 (as a single) times 3 rounds up toward +infinity.
    const double third = static_cast<double>(1.0f / 3.0f);
    EXPECT_EQ(PpcFmulsInline(&own, third, 3.0, 0.0), static_cast<double>(std::nextafter(1.0f, 2.0f)));
    EXPECT_EQ(PpcFmulsInline(nullptr, third, 3.0, 0.0), 1.0);
    own.fpscr = 0x4u;  // NI: a denormal result is flushed
    const PPC_FPR tiny = Pair(0x00800000u, 0x80800000u), half = PairOf(0.5f, 0.5f);
    EXPECT_EQ(Raw(PPC_PsMulInline(&own, tiny, half, kZero)), Raw(Pair(0u, 0x80000000u)));
    EXPECT_EQ(Raw(PPC_PsMulInline(nullptr, tiny, half, kZero)), Raw(Pair(0x00400000u, 0x80400000u)));
    EXPECT_EQ(PpcFmulsInline(&own, 0x1p-126, 0.5, 0.0), 0.0);
    EXPECT_EQ(PpcFmulsInline(nullptr, 0x1p-126, 0.5, 0.0), 0x1p-127);
    own.fpscr = 0x80u;  // VE: the signalling half keeps the target's
    const PPC_FPR target = Pair(0x11111111u, 0x22222222u), snan = Pair(0x7F800001u, Bits(1.0f));
    EXPECT_EQ(Raw(PPC_PsMaddInline(&own, snan, PairOf(1.0f, 2.0f), PairOf(1.0f, 1.0f), target)),
              Raw(Pair(0x11111111u, Bits(3.0f))));
    EXPECT_EQ(Raw(PPC_PsMaddInline(nullptr, snan, PairOf(1.0f, 2.0f), PairOf(1.0f, 1.0f), target)),
              Raw(Pair(0x7FC00001u, Bits(3.0f))));
    // The thread's context decides where none is given.
    thread.ctx.fpscr = 2u;
    EXPECT_EQ(Raw(PPC_PsAddInline(nullptr, one, tie, kZero)), Raw(Pair(0x3F800001u, 0xBF800000u)));
    own.fpscr = 0u;
    EXPECT_EQ(Raw(PPC_PsAddInline(&own, one, tie, kZero)), Raw(Pair(0x3F800000u, 0xBF800000u)));
}

// Sign operations and merges move bits: a signalling NaN is not quieted.
TEST(PairedSingles, MovesMergesAndSelectsKeepBitPatterns) {
    const PPC_FPR a = Pair(0x7F800001u, 0x00000000u), b = Pair(0xBF800000u, 0x00000001u);
    EXPECT_EQ(Raw(PPC_PsNegInline(a)), Raw(Pair(0xFF800001u, 0x80000000u)));
    EXPECT_EQ(Raw(PPC_PsAbsInline(b)), Raw(Pair(0x3F800000u, 0x00000001u)));
    EXPECT_EQ(Raw(PPC_PsNabs(a)), Raw(Pair(0xFF800001u, 0x80000000u)));
    EXPECT_EQ(Raw(PPC_PsNeg(b)), Raw(PPC_PsNegInline(b)));
    EXPECT_EQ(Raw(PPC_PsAbs(b)), Raw(PPC_PsAbsInline(b)));
    EXPECT_EQ(Raw(PPC_PsMerge00Inline(a, b)), Raw(Pair(0x7F800001u, 0xBF800000u)));
    EXPECT_EQ(Raw(PPC_PsMerge01Inline(a, b)), Raw(Pair(0x7F800001u, 0x00000001u)));
    EXPECT_EQ(Raw(PPC_PsMerge10Inline(a, b)), Raw(Pair(0x00000000u, 0xBF800000u)));
    EXPECT_EQ(Raw(PPC_PsMerge11Inline(a, b)), Raw(Pair(0x00000000u, 0x00000001u)));
    EXPECT_EQ(Raw(PPC_PsMerge10(a, b)), Raw(PPC_PsMerge10Inline(a, b)));
    // ps_sel(frC, frA, frB): frC's half where frA's half >= 0 (-0 counts), frB's where it is
    // negative or a NaN.
    const PPC_FPR c = PairOf(1.0f, 2.0f), other = Pair(0x7F800001u, 0xC0800000u);
    EXPECT_EQ(Raw(PPC_PsSel(c, Pair(0x80000000u, 0x7FC00000u), other)), Raw(Pair(Bits(1.0f), 0xC0800000u)));
    EXPECT_EQ(Raw(PPC_PsSel(c, PairOf(-1.0f, 0.0f), other)), Raw(Pair(0x7F800001u, Bits(2.0f))));
}

TEST(PairedSingles, RegistersMoveBetweenTheHalvesBitForBit) {
    GuestContext guest;
    using namespace ZrqPairedDetail;
    // A ps0 that is a single is read as one, a signalling NaN included; a double with more
    // bits, or a NaN payload below the single's fraction, is not.
    uint32_t bits = 0;
    EXPECT_TRUE(SingleOf(static_cast<double>(1.0f / 3.0f), bits));
    EXPECT_EQ(bits, 0x3EAAAAABu);
    EXPECT_TRUE(SingleOf(Widen(0x7F800001u), bits));
    EXPECT_EQ(bits, 0x7F800001u);
    EXPECT_FALSE(SingleOf(1.0 / 3.0, bits));
    EXPECT_FALSE(SingleOf(PpcBitCastToDoubleInline(0x7FF0000000000001ull), bits));
    EXPECT_FALSE(SingleOf(1e300, bits));
    // A quantized load's encoding widens ps0 exactly (a signalling NaN stays signalling:
    // fraction shifted up 29 bits) and keeps ps1's bits.
    PPC_FPR fpr{};
    PpcSetPairedFprInline(fpr, PairedBits::Pair(0x7F800001u, 0xFF800001u));
    EXPECT_EQ(fpr.raw, 0x7FF0000020000000ull);
    EXPECT_EQ(fpr.ps1, 0xFF800001u);
    EXPECT_EQ(PpcBitCastToU64Inline(PpcGetPs1Inline(fpr)), 0xFFF0000020000000ull);
    // ps0's widening is lfs's at the edges of the signalling NaNs, of either sign.
    for (const uint32_t magnitude : {0x7F7FFFFFu, 0x7F800000u, 0x7F800001u, 0x7FBFFFFFu, 0x7FC00000u, 0x7FFFFFFFu,
                                     0x00000001u, 0x3F800000u}) {
        for (const uint32_t word : {magnitude, magnitude | kSignBit}) {
            PpcSetPairedFprInline(fpr, PairedBits::Pair(word, 0u));
            EXPECT_EQ(fpr.raw, PpcConvertToDoubleBitsInline(word)) << std::hex << word;
        }
    }
    // A single-precision result copies ps0's single into ps1; lfs of a signalling NaN keeps it.
    fpr.d = 1.5;
    PpcSetPs1FromPs0Inline(fpr);
    EXPECT_EQ(fpr.ps1, Bits(1.5f));
    fpr.d = Widen(0x7F800001u);
    PpcSetPs1FromPs0Inline(fpr);
    EXPECT_EQ(fpr.ps1, 0x7F800001u);
    // lfs sets the register from its word as widening it and narrowing ps0 again would: over
    // every exponent (a stride through the words) and the edges of denormals, infinities and
    // both kinds of NaN.
    std::vector<uint32_t> words;
    for (uint64_t word = 0; word <= 0xFFFFFFFFull; word += 0x10001ull) words.push_back(static_cast<uint32_t>(word));
    for (const uint32_t magnitude : {0x00000000u, 0x00000001u, 0x007FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0x7F800000u,
                                     0x7F800001u, 0x7FBFFFFFu, 0x7FC00000u, 0x7FFFFFFFu})
        words.insert(words.end(), {magnitude, magnitude | kSignBit});
    for (const uint32_t word : words) {
        PPC_FPR narrowed{};
        narrowed.raw = PpcConvertToDoubleBitsInline(word);
        PpcSetPs1FromPs0Inline(narrowed);
        PPC_FPR loaded{};
        PpcSetSingleWordInline(loaded, word);
        EXPECT_EQ(loaded.raw, narrowed.raw) << std::hex << word;
        EXPECT_EQ(ZrqPairedDetail::DoubleBits(loaded.pair), ZrqPairedDetail::DoubleBits(narrowed.pair)) << std::hex << word;
        EXPECT_EQ(loaded.ps1, word) << std::hex << word;
    }
    // A quantized store of a double ps0 rounds it in the guest's mode, except beyond 2^128,
    // where the exponent is truncated (2^129 is stored as 2.0).
    guest.ctx.fpscr = 1u;  // toward zero
    EXPECT_EQ(PairedBits::Raw(PPC_PsForStoreInline(Register(1.0 / 3.0, 7u))), 0x3EAAAAAA00000007ull);
    EXPECT_EQ(PairedBits::Raw(PPC_PsForStoreInline(Register(std::ldexp(1.0, 129), 7u))), 0x4000000000000007ull);
}

// The estimates must be within one part in 4096 of the exact value, with the special cases

// A quantized load leaves ps0's single beside ps1, where the paired arithmetic and stores take
// both halves at once; a scalar instruction then writes `d` alone, and every reader must see
// the new ps0, not the single left beside ps1.
TEST(PairedSingles, AScalarWriteOfPs0OutdatesTheSingleLeftBesideIt) {
    GuestContext guest;
    const auto loaded = [](uint32_t ps0, uint32_t ps1) {
        PPC_FPR fpr{};
        PpcSetPairedFprInline(fpr, PairedBits::Pair(ps0, ps1));
        return fpr;
    };
    struct Case {
        const char* why;
        uint64_t written;  // ps0's bits after the scalar write; ps1 stays 2.0
        std::function<PPC_FPR(const PPC_FPR&)> read;
        uint32_t ps0;
        uint32_t ps1;
    };
    const Case cases[] = {
        // Loaded (1.5, 2.0), then ps0 = 3.0 (lfd, fmr): ps_add with (1, 1) is (3 + 1, 2 + 1).
        {"a single written", 0x4008000000000000ull,
         [](const PPC_FPR& r) { return PPC_PsAddInline(nullptr, r, PairOf(1.0f, 1.0f), kZero); }, Bits(4.0f),
         Bits(3.0f)},
        // ps0 = 1 + 2^-52, no single: ps_add with (-1, 0) is 2^-52 exactly (0x25800000), where
        // the old single 1.5 would give 0.5.
        {"a double written", 0x3FF0000000000001ull,
         [](const PPC_FPR& r) { return PPC_PsAddInline(nullptr, r, PairOf(-1.0f, 0.0f), kZero); }, 0x25800000u,
         Bits(2.0f)},
        // The same through the form without FPSCR: ps_mul by (2, 1) is (6, 2).
        {"a single written, NoNi form", 0x4008000000000000ull,
         [](const PPC_FPR& r) { return PPC_PsMulNoNiInline(r, PairOf(2.0f, 1.0f)); }, Bits(6.0f), Bits(2.0f)},
        // ps_muls0 reads ps0 in both halves: (3 * 1, 3 * 1).
        {"a single written, broadcast", 0x4008000000000000ull,
         [](const PPC_FPR& r) { return PPC_PsMuls0Inline(nullptr, PairOf(1.0f, 1.0f), r, kZero); }, Bits(3.0f),
         Bits(3.0f)},
    };
    for (const Case& c : cases) {
        PPC_FPR r = loaded(Bits(1.5f), Bits(2.0f));
        r.raw = c.written;
        EXPECT_EQ(Raw(c.read(r)), Raw(Pair(c.ps0, c.ps1))) << c.why;
    }
    // A quantized store takes the new ps0 too: ps0 = 3.0 is stored as 0x40400000.
    PPC_FPR stored = loaded(Bits(1.5f), Bits(2.0f));
    stored.d = 3.0;
    EXPECT_EQ(PairedBits::Raw(PPC_PsForStoreInline(stored)), 0x4040000040000000ull);
    // Loaded with a signalling NaN ps0 (0x7F800001, widened 0x7FF0000020000000), then ps0 =
    // the quiet NaN 0x7FF8000020000000 (the host's widening of that single): a store narrows
    // the quiet NaN (0x7FC00001), and ps_add with (1, 1) returns it as it is, ps1 2 + 1.
    PPC_FPR nan = loaded(0x7F800001u, Bits(2.0f));
    nan.raw = 0x7FF8000020000000ull;
    EXPECT_EQ(PairedBits::Raw(PPC_PsForStoreInline(nan)), 0x7FC0000140000000ull);
    EXPECT_EQ(Raw(PPC_PsAddInline(nullptr, nan, PairOf(1.0f, 1.0f), kZero)), Raw(Pair(0x7FC00001u, Bits(3.0f))));
}
// of the reciprocal (+-0 -> +-inf, +-inf -> +-0) and of the square-root estimate (+-0 -> +-inf,
// +inf -> +0, any negative -> default NaN); NaN operands come back quieted.
TEST(PairedSingles, EstimatesMeetTheDocumentedPrecisionAndSpecialCases) {
    GuestContext guest;
    const float samples[] = {1.0f, 3.0f, 0.1f, 7.0e-39f, 1.0e-30f, 12345.678f, 3.0e38f, 1.0e-45f};
    for (float x : samples) {
        for (float sign : {1.0f, -1.0f}) {
            double estimate = PpcGetPs0Inline(PPC_PsRes(PairOf(sign * x, 1.0f), kZero));
            double exact = 1.0 / (sign * static_cast<double>(x));
            if (std::isinf(static_cast<float>(exact))) {
                EXPECT_TRUE(std::isinf(estimate)) << x;  // 1 / 1e-45 is past the single range
                continue;
            }
            EXPECT_LE(std::fabs(estimate - exact), std::fabs(exact) / 4096.0 + std::ldexp(1.0, -149)) << sign * x;
        }
        double rsqrt = PpcGetPs1Inline(PPC_PsRsqrte(PairOf(1.0f, x), kZero));
        double exact = 1.0 / std::sqrt(static_cast<double>(x));
        EXPECT_LE(std::fabs(rsqrt - exact), exact / 4096.0) << x;
    }
    EXPECT_EQ(Raw(PPC_PsRes(Pair(0x00000000u, 0x80000000u), kZero)), Raw(Pair(kPlusInf, kMinusInf)));
    EXPECT_EQ(Raw(PPC_PsRes(Pair(kPlusInf, kMinusInf), kZero)), Raw(Pair(0x00000000u, 0x80000000u)));
    EXPECT_EQ(Raw(PPC_PsRes(Pair(0x7F800001u, 0xFFC00003u), kZero)), Raw(Pair(0x7FC00001u, 0xFFC00003u)));
    EXPECT_EQ(Raw(PPC_PsRsqrte(Pair(0x00000000u, 0x80000000u), kZero)), Raw(Pair(kPlusInf, kMinusInf)));
    EXPECT_EQ(Raw(PPC_PsRsqrte(Pair(kPlusInf, kMinusInf), kZero)), Raw(Pair(0x00000000u, kDefaultNan)));
    EXPECT_EQ(Raw(PPC_PsRsqrte(Pair(Bits(-4.0f), 0x7F800002u), kZero)), Raw(Pair(kDefaultNan, 0x7FC00002u)));
    EXPECT_EQ(Raw(PPC_PsRsqrte(PairOf(4.0f, 0.25f), kZero)), Raw(PairOf(0.5f, 2.0f)));
}

struct CompareCase {
    const char* why;
    void (*run)(PPC_FPR, PPC_FPR);
    uint32_t a;
    uint32_t b;
    uint32_t fpscrBefore;
    uint32_t fieldNibble;  // the field's LT GT EQ UN bits
    uint32_t fpscrAfter;
};

// FPSCR masks: FX 0x80000000, FEX 0x40000000, VX 0x20000000, VXSNAN 0x01000000,
// VXVC 0x00080000, FPCC 0x0000F000 (FL FG FE FU), VE 0x80.
TEST(PairedSingles, ComparesSetTheFieldFpccAndInvalidOperationBits) {
    const CompareCase cases[] = {
        // Field 6 of CR and FPCC get LT (8): 1 < 2.
        {"cmpu0 less", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpu0(6, a, b); }, Bits(1.0f), Bits(2.0f), 0, 0x8, 0x00008000u},
        {"cmpu0 greater", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpu0(6, a, b); }, Bits(3.0f), Bits(2.0f), 0, 0x4, 0x00004000u},
        // -0 and +0 are equal.
        {"cmpo0 zeros equal", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpo0(6, a, b); }, 0x80000000u, 0u, 0, 0x2, 0x00002000u},
        // A quiet NaN: unordered; the unordered compare raises nothing, the ordered one VXVC
        // with VX and FX.
        {"cmpu0 quiet NaN", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpu0(6, a, b); }, kDefaultNan, 0u, 0, 0x1, 0x00001000u},
        {"cmpo0 quiet NaN", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpo0(6, a, b); }, kDefaultNan, 0u, 0, 0x1, 0xA0081000u},
        // A signalling NaN: VXSNAN for both; the ordered compare adds VXVC while VE is 0 and
        // sets FEX instead of VXVC when VE is 1.
        {"cmpu0 signalling NaN", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpu0(6, a, b); }, 0u, 0x7F800001u, 0, 0x1, 0xA1001000u},
        {"cmpo0 signalling NaN", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpo0(6, a, b); }, 0u, 0x7F800001u, 0, 0x1, 0xA1081000u},
        {"cmpo0 signalling NaN, VE set", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpo0(6, a, b); }, 0u, 0x7F800001u, 0x80u, 0x1,
         0xE1001080u},
        // FX is set only when an exception bit goes from 0 to 1: VXVC already set, FX clear.
        {"cmpo0 sticky bit already set", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpo0(6, a, b); }, kDefaultNan, 0u, 0x20080000u,
         0x1, 0x20081000u},
        // The old FPCC is replaced, not merged.
        {"cmpu0 replaces FPCC", [](PPC_FPR a, PPC_FPR b) { PPC_PsCmpu0(6, a, b); }, Bits(2.0f), Bits(2.0f), 0x0000F000u,
         0x2, 0x00002000u},
    };
    for (const CompareCase& c : cases) {
        GuestContext guest;
        guest.ctx.cr = 0x11111111u;
        guest.ctx.fpscr = c.fpscrBefore;
        c.run(Pair(c.a, 0x3F800000u), Pair(c.b, 0x3F800000u));
        EXPECT_EQ(guest.ctx.cr, 0x11111101u | (c.fieldNibble << 4)) << c.why;
        EXPECT_EQ(guest.ctx.fpscr, c.fpscrAfter) << c.why << std::hex << ": got " << guest.ctx.fpscr;
    }
}

TEST(PairedSingles, ComparesReadTheirHalfAndTakeTheFieldInEitherForm) {
    GuestContext guest;
    const PPC_FPR a = PairOf(5.0f, 1.0f), b = PairOf(1.0f, 5.0f);
    PPC_PsCmpu1(0, a, b);  // ps1: 1 < 5 in field 0 (the top nibble)
    EXPECT_EQ(guest.ctx.cr, 0x80000000u);
    PPC_PsCmpo1(7u, b, a);  // ps1: 5 > 1 in field 7
    EXPECT_EQ(guest.ctx.cr, 0x80000004u);
    // An ordinary call of a paired-consuming helper passes the field constant converted to a
    // paired value; its ps0 still names the field.
    PPC_PsCmpu0(PPC_PsFromScalarInline(3.0), a, b);  // ps0: 5 > 1 in field 3
    EXPECT_EQ(guest.ctx.cr, 0x80040004u);
}

}  // namespace
