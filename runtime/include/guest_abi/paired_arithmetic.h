#pragma once

// The paired-single arithmetic on registers (`PPC_FPR`: ps0 a double, ps1 a single), in the
// two forms the generated code uses: the plain helpers (`PPC_PsAdd`, ...) an ordinary helper
// call names, and the inline forms (`PPC_PsAddInline`, ...) the code generator writes in
// their place.
//
// Each half follows the processor's rules on its own (paired_helpers.h: one rounding to
// single in the guest's mode, the first NaN of frA, frB, frC quieted, the default NaN for an
// invalid operation, the non-IEEE flush of denormal results). ps0 is a double: a value lfd
// loaded or a double-precision instruction made keeps its precision and range when a paired
// instruction reads it, and only the result is rounded to single. A half that reads such a
// double is computed with the arithmetic of the single-precision scalar instructions (the
// exact result rounded once, frC of a multiply rounded to 24 bits first, the same NaNs and
// exceptions) without their status, since no paired instruction records any.
//
// The common path: where every ps0 read is a single (what a paired or single-precision
// result, lfs or a quantized load leaves), under round-to-nearest with no non-IEEE flush and
// no enabled exception, both halves are computed at once on the SSE2 lanes of the
// two-singles encoding (paired_lanes.h). Everything else, and a lanes result that does not
// stand, is computed half by half, out of line.
//
// With an exception's enable bit set in FPSCR (VE, OE, UE, ZE, XE; MSR[FE0, FE1] clear, as a
// user program runs) a half that raised it keeps the target's half (`previous`, the
// destination register before the instruction): the processor suppresses the result half
// by half.

#include <cmath>
#include <cstdint>

#include "guest_abi/float_helpers.h"
#include "guest_abi/paired_helpers.h"

namespace ZrqPairedWideDetail {

using ZrqPairedDetail::Rounding;

// One half from exact operand values, with the exceptions it raised as enable bits.
template <typename Op>
inline uint32_t Rounded(double first, double second, double third, uint32_t invalid, bool honourNonIeee, bool negate,
                        Op op, uint32_t* raised) {
    ZrqFloatDetail::Status status;
    const double result =
        ZrqFloatDetail::Compute(first, second, third, invalid, true, honourNonIeee, negate, op, status);
    if (raised != nullptr) *raised |= ZrqFloatDetail::EnabledRaised(status, ZrqFloatDetail::kEnables);
    // A single already, or a NaN narrowed with the top of its payload.
    return ZrqPairedDetail::RoundToSingle(result, ZrqPairedDetail::kNearest);
}

inline uint32_t Sum(double a, double b, bool subtract, bool honourNonIeee, uint32_t* raised) {
    return Rounded(a, b, 0.0, ZrqFloatDetail::AddInvalid(a, b, subtract), honourNonIeee, false,
                   [a, b, subtract]() mutable {
                       ZrqFloatDetail::Pin(a, b);
                       return subtract ? a - b : a + b;
                   }, raised);
}
inline uint32_t Product(double a, double c, bool honourNonIeee, uint32_t* raised) {
    double m = ZrqFloatDetail::MultiplierOperand(c);
    return Rounded(a, m, 0.0, ZrqFloatDetail::MultiplyInvalid(a, m), honourNonIeee, false,
                   [a, m]() mutable {
                       ZrqFloatDetail::Pin(a, m);
                       return a * m;
                   }, raised);
}
inline uint32_t Quotient(double a, double b, bool honourNonIeee, uint32_t* raised) {
    return Rounded(a, b, 0.0, ZrqFloatDetail::DivideInvalid(a, b), honourNonIeee, false,
                   [a, b]() mutable {
                       ZrqFloatDetail::Pin(a, b);
                       return a / b;
                   }, raised);
}
// a * c + b (or - b), negated after rounding for the negating forms; NaNs in the order frA,
// frB, frC.
inline uint32_t MultiplyAdd(double a, double c, double b, bool subtract, bool negate, bool honourNonIeee,
                            uint32_t* raised) {
    double m = ZrqFloatDetail::MultiplierOperand(c);
    double addend = subtract ? -b : b;
    return Rounded(a, b, c, ZrqFloatDetail::MultiplyAddInvalid(a, c, b, subtract), honourNonIeee, negate,
                   [a, m, addend] { return ZrqFloatDetail::PinnedFusedMultiplyAdd(a, m, addend); }, raised);
}

// The estimates of a double: the exact reciprocal (square root) rounded to single, as for a
// single operand; a NaN quieted, VX for a signalling one or the root of a negative number,
// ZX for a zero.
inline uint32_t ReciprocalEstimate(double b, Rounding r, uint32_t* raised) {
    using namespace ZrqPairedDetail;
    Raise(raised, ZrqFloatDetail::SignallingBits(b, 0.0, 0.0) != 0, kFpscrVe);
    if (std::isnan(b)) return RoundToSingle(b, kNearest);
    Raise(raised, b == 0.0, kFpscrZe);
    const double reciprocal = 1.0 / b;
    const uint32_t bits = RoundToSingle(reciprocal, r);
    if (raised != nullptr) *raised |= RoundingExceptions(reciprocal, bits, r) & ~kFpscrXe;
    return bits;
}
inline uint32_t ReciprocalSqrtEstimate(double b, Rounding r, uint32_t* raised) {
    using namespace ZrqPairedDetail;
    Raise(raised, ZrqFloatDetail::SignallingBits(b, 0.0, 0.0) != 0, kFpscrVe);
    if (std::isnan(b)) return RoundToSingle(b, kNearest);
    Raise(raised, b == 0.0, kFpscrZe);
    if (b == 0.0) return (std::signbit(b) ? kSignBit : 0u) | kExponentMask;
    Raise(raised, b < 0.0, kFpscrVe);
    if (b < 0.0) return kDefaultNan;
    return RoundToSingle(1.0 / std::sqrt(b), r);
}

}  // namespace ZrqPairedWideDetail

namespace ZrqPairedDetail {

// One half of an operand: its exact value, and its bits where it is a single.
struct HalfOperand {
    double Value;
    uint32_t Bits;
    bool Single;
};
inline HalfOperand HalfOf(const PPC_FPR& x, int half) {
    if (half != 0) return {Widen(Ps1(x.pair)), Ps1(x.pair), true};
    HalfOperand h{x.d, 0u, false};
    h.Single = SingleOf(x.d, h.Bits);
    return h;
}

// The halves of the arithmetic: the plain single form where every operand is a single, the
// double one otherwise (`honour`: the guest's non-IEEE flush applies).
inline uint32_t HalfSum(HalfOperand a, HalfOperand b, bool subtract, Rounding r, bool honour, uint32_t* raised) {
    if (a.Single && b.Single) return subtract ? Sub(a.Bits, b.Bits, r, raised) : Add(a.Bits, b.Bits, r, raised);
    return ZrqPairedWideDetail::Sum(a.Value, b.Value, subtract, honour, raised);
}
inline uint32_t HalfProduct(HalfOperand a, HalfOperand c, Rounding r, bool honour, uint32_t* raised) {
    if (a.Single && c.Single) return Mul(a.Bits, c.Bits, r, raised);
    return ZrqPairedWideDetail::Product(a.Value, c.Value, honour, raised);
}
inline uint32_t HalfQuotient(HalfOperand a, HalfOperand b, Rounding r, bool honour, uint32_t* raised) {
    if (a.Single && b.Single) return Div(a.Bits, b.Bits, r, raised);
    return ZrqPairedWideDetail::Quotient(a.Value, b.Value, honour, raised);
}
inline uint32_t HalfMultiplyAdd(HalfOperand a, HalfOperand c, HalfOperand b, bool subtract, bool negate, Rounding r,
                                bool honour, uint32_t* raised) {
    if (a.Single && c.Single && b.Single) return MultiplyAdd(a.Bits, c.Bits, b.Bits, subtract, negate, r, raised);
    return ZrqPairedWideDetail::MultiplyAdd(a.Value, c.Value, b.Value, subtract, negate, honour, raised);
}

// The forms: `Both(a, b, c, result)` both halves at once on the encodings and whether the
// result stands (paired_lanes.h); `One(a, b, c, half, rounding, honour, raised)` one half of
// the registers. Operands in the instruction's order: frA, then frB, or frC and frB for the
// multiplies; frC of ps_sum0/1 last. `kMoved` is the half that is frC's half moved as it is
// (ps_sum0: ps1, ps_sum1: ps0), -1 for none.
#define ZRQ_PAIRED_FORM(Form, BothHalves, OneHalf)                                                          \
    struct Form {                                                                                           \
        static constexpr int kMoved = -1;                                                                   \
        static bool Both([[maybe_unused]] double a, [[maybe_unused]] double b, [[maybe_unused]] double c,   \
                         [[maybe_unused]] double& result) {                                                 \
            return BothHalves;                                                                              \
        }                                                                                                   \
        static uint32_t One(const PPC_FPR& a, [[maybe_unused]] const PPC_FPR& b,                            \
                            [[maybe_unused]] const PPC_FPR& c, int h, Rounding r, [[maybe_unused]] bool honour, \
                            uint32_t* raised) {                                                             \
            return OneHalf;                                                                                 \
        }                                                                                                   \
    };
ZRQ_PAIRED_FORM(AddForm, ZrqPairedLanes::Add(a, b, result), HalfSum(HalfOf(a, h), HalfOf(b, h), false, r, honour, raised))
ZRQ_PAIRED_FORM(SubForm, ZrqPairedLanes::Sub(a, b, result), HalfSum(HalfOf(a, h), HalfOf(b, h), true, r, honour, raised))
ZRQ_PAIRED_FORM(MulForm, ZrqPairedLanes::Mul(a, b, result), HalfProduct(HalfOf(a, h), HalfOf(b, h), r, honour, raised))
ZRQ_PAIRED_FORM(DivForm, ZrqPairedLanes::Div(a, b, result), HalfQuotient(HalfOf(a, h), HalfOf(b, h), r, honour, raised))
// ps_muls0/ps_muls1: both halves of frA times one half of frC (a double frC.ps0 reaches both).
ZRQ_PAIRED_FORM(Muls0Form, ZrqPairedLanes::Muls0(a, b, result), HalfProduct(HalfOf(a, h), HalfOf(b, 0), r, honour, raised))
ZRQ_PAIRED_FORM(Muls1Form, ZrqPairedLanes::Muls1(a, b, result), HalfProduct(HalfOf(a, h), HalfOf(b, 1), r, honour, raised))
// The estimates have no lanes form.
ZRQ_PAIRED_FORM(ResForm, false, HalfOf(a, h).Single ? ReciprocalEstimate(HalfOf(a, h).Bits, r, raised)
                                                    : ZrqPairedWideDetail::ReciprocalEstimate(a.d, r, raised))
ZRQ_PAIRED_FORM(RsqrteForm, false, HalfOf(a, h).Single ? ReciprocalSqrtEstimate(HalfOf(a, h).Bits, r, raised)
                                                       : ZrqPairedWideDetail::ReciprocalSqrtEstimate(a.d, r, raised))
#undef ZRQ_PAIRED_FORM

// frD = frA * frC + frB (and the msub/nmadd/nmsub variants), each half with its own halves;
// ps_madds0/1 take half `CHalf` of frC in both.
template <bool Subtract, bool Negate, int CHalf = -1>
struct MultiplyAddForm {
    static constexpr int kMoved = -1;
    static bool Both(double a, double c, double b, double& result) {
        if constexpr (CHalf < 0) return ZrqPairedLanes::MultiplyAdd<Subtract, Negate>(a, c, b, result);
        else return ZrqPairedLanes::MultiplyAddScaled<CHalf>(a, c, b, result);
    }
    static uint32_t One(const PPC_FPR& a, const PPC_FPR& c, const PPC_FPR& b, int h, Rounding r, bool honour,
                        uint32_t* raised) {
        return HalfMultiplyAdd(HalfOf(a, h), HalfOf(c, CHalf < 0 ? h : CHalf), HalfOf(b, h), Subtract, Negate, r, honour,
                               raised);
    }
};
// ps_sum0: ps0 = frA.ps0 + frB.ps1, ps1 = frC.ps1. ps_sum1: ps0 = frC.ps0, ps1 = frA.ps0 +
// frB.ps1. The half taken from frC is moved unchanged (a double ps0 included) and raises
// nothing.
template <int SumHalf>
struct SumForm {
    static constexpr int kMoved = 1 - SumHalf;
    static bool Both(double a, double b, double c, double& result) {
        return SumHalf == 0 ? ZrqPairedLanes::Sum0(a, b, c, result) : ZrqPairedLanes::Sum1(a, b, c, result);
    }
    static uint32_t One(const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c, int h, Rounding r, bool honour,
                        uint32_t* raised) {
        if (h != SumHalf) return Ps1(c.pair);  // the moved half; ps0's is taken from c
        return HalfSum(HalfOf(a, 0), HalfOf(b, 1), false, r, honour, raised);
    }
};

// The register a form's two halves make.
template <typename Form>
inline PPC_FPR Assemble(const PPC_FPR& c, uint32_t ps0, uint32_t ps1) {
    if constexpr (Form::kMoved == 0) return WithPs1(c, ps1);
    else return FromSingles(ps0, ps1);
}

// Both halves on their own, rounded as given; with `enabled` exceptions, a half that raised
// one keeps `previous`'s. The out-of-line paths take the registers by value, so a caller's
// registers need not live in memory for them.
template <typename Form>
ZRQ_FLOAT_COLD PPC_FPR Halves(PPC_FPR a, PPC_FPR b, PPC_FPR c, PPC_FPR previous, Rounding rounding, bool honour,
                              uint32_t enabled) {
    uint32_t raised0 = 0, raised1 = 0;
    const uint32_t ps0 = Form::One(a, b, c, 0, rounding, honour, enabled != 0 ? &raised0 : nullptr);
    const uint32_t ps1 = Form::One(a, b, c, 1, rounding, honour, enabled != 0 ? &raised1 : nullptr);
    PPC_FPR result = Assemble<Form>(c, ps0, ps1);
    if ((raised0 & enabled) != 0) result = WithPs1(previous, Ps1(result.pair));
    if ((raised1 & enabled) != 0) result = WithPs1(result, Ps1(previous.pair));
    return result;
}

// `ctx` is the context the instruction runs on: the translated function's own parameter,
// which the compiler keeps FPSCR of in a register between its stores (the thread's current
// context is a thread-local load and a null test it repeats for every operation), or null
// for the calling thread's, where the caller has no context of its own.
inline uint32_t PairedFpscr(const CpuContext* ctx) {
    if (ctx == nullptr) ctx = CurrentCpuContext();
    return ctx != nullptr ? ctx->fpscr : 0u;
}

// The FPSCR bits that take the arithmetic off its common path: a directed rounding mode, the
// non-IEEE flush, any enabled exception.
constexpr uint32_t kOffCommonPath = 3u | kFpscrNi | kFpscrEnables;

// The register of a result on the common path, from its two-singles encoding: its ps0 is a
// single or a quiet NaN, which the host widens exactly, or the ps0 ps_sum1 moves from frC
// as it is (its double and its word).
template <typename Form>
ZRQ_FLOAT_INLINE PPC_FPR FromResult(double encoding, const PPC_FPR& c) {
    if constexpr (Form::kMoved == 0) {
        PPC_FPR fpr;
        fpr.raw = c.raw;
        fpr.pair = encoding;
        return fpr;
    }
    return FromNumberPair(encoding);
}

// An operand as an out-of-line path takes it: its word, and its `d` unless the bit of
// `fromPairs` says the word gives it (PairGivesPs0), so that the caller need not have
// computed it. Plain values, never a reference: the caller's registers stay in host
// registers.
inline PPC_FPR Handed(uint32_t fromPairs, uint32_t bit, uint64_t raw, double pair) {
    PPC_FPR fpr;
    fpr.raw = (fromPairs & bit) != 0 ? WidenedPs0(pair) : raw;
    fpr.pair = pair;
    return fpr;
}
// The operands' `d` as the out-of-line paths take them, and the bits that say which they
// take from the word.
struct HandedOperands {
    uint32_t FromPairs;
    uint64_t A, B, C;
};
// Where no exception is enabled (`Suppressing` false), a signalling NaN and its quieted form
// give the same result: the only difference is the invalid-operation exception, which then
// suppresses nothing, and no paired instruction records status. The word then gives an
// operand wherever it describes ps0 (PairHolds), which the compiler sees for every paired
// result without computing whether its ps0 is a signalling NaN.
template <bool Suppressing>
ZRQ_MEMORY_INLINE HandedOperands HandOver(const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {
    const bool ga = Suppressing ? PairGivesPs0(a) : PairHolds(a), gb = Suppressing ? PairGivesPs0(b) : PairHolds(b),
               gc = Suppressing ? PairGivesPs0(c) : PairHolds(c);
    return {(ga ? 1u : 0u) | (gb ? 2u : 0u) | (gc ? 4u : 0u), ga ? 0u : a.raw, gb ? 0u : b.raw, gc ? 0u : c.raw};
}

// The common path where the lanes cannot take the operands as their words stand, or their
// result does not stand: a ps0 operand whose word does not describe it (a scalar
// instruction wrote it) that is a single all the same is encoded again for the lanes;
// everything else is computed half by half (`Honour`: the guest's non-IEEE flush applies to
// a half that reads a double). The result is its encoding, as the lanes give it: without an
// enabled exception no half is suppressed, so its ps0 is a computed single or quiet NaN, or
// the one ps_sum1 moves, which FromResult takes from frC.
template <typename Form, bool Honour>
ZRQ_FLOAT_COLD_RESULT double CommonPathByHalves(uint32_t fromPairs, uint64_t ar, double ap, uint64_t br, double bp,
                                                uint64_t cr, double cp) {
    const PPC_FPR a = Handed(fromPairs, 1u, ar, ap), b = Handed(fromPairs, 2u, br, bp),
                  c = Handed(fromPairs, 4u, cr, cp);
#if defined(ZRQ_PAIRED_LANES)
    uint32_t a0, b0, c0;
    double result;
    if (SingleOf(a.d, a0) && SingleOf(b.d, b0) && SingleOf(c.d, c0) &&
        Form::Both(Pack(a0, Ps1(a.pair)), Pack(b0, Ps1(b.pair)), Pack(c0, Ps1(c.pair)), result))
        return Form::kMoved == 0 ? Pack(Ps0(c.pair), Ps1(result)) : result;
#endif
    return Halves<Form>(a, b, c, a, kNearest, Honour, 0u).pair;
}

// Under round-to-nearest without the flush and with no exception enabled: both halves at
// once on the operands' words, where they describe ps0 (the compiler drops those tests for
// operands a paired result or a quantized load of the function wrote) and the lanes' result
// stands. Every path leaves the result as an encoding widened in one place, so a later
// operation's test of the word is on the same value and is dropped too.
template <typename Form, bool Honour>
ZRQ_FLOAT_INLINE double CommonPathEncoding(const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {
    double result;
#if defined(ZRQ_PAIRED_LANES)
    if (!(PairHolds(a) && PairHolds(b) && PairHolds(c) && Form::Both(a.pair, b.pair, c.pair, result))) [[unlikely]] {
        const HandedOperands h = HandOver<false>(a, b, c);
        result = CommonPathByHalves<Form, Honour>(h.FromPairs, h.A, a.pair, h.B, b.pair, h.C, c.pair);
    }
#else
    result = CommonPathByHalves<Form, Honour>(0u, a.raw, a.pair, b.raw, b.pair, c.raw, c.pair);
#endif
    return result;
}
template <typename Form, bool Honour>
ZRQ_FLOAT_INLINE PPC_FPR CommonPathResult(const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {
    return FromResult<Form>(CommonPathEncoding<Form, Honour>(a, b, c), c);
}

// Off the common path (a directed rounding, the flush, an enabled exception): each half on
// its own, a half that raised an enabled exception keeping `previous`'s.
template <typename Form>
ZRQ_FLOAT_COLD_RESULT PPC_FPR OffCommonPath(uint32_t fpscr, PPC_FPR previous, uint32_t fromPairs, uint64_t ar,
                                            double ap, uint64_t br, double bp, uint64_t cr, double cp) {
    const PPC_FPR a = Handed(fromPairs, 1u, ar, ap), b = Handed(fromPairs, 2u, br, bp),
                  c = Handed(fromPairs, 4u, cr, cp);
    return Halves<Form>(a, b, c, previous, Rounding{fpscr & 3u, (fpscr & kFpscrNi) != 0}, true, fpscr & kFpscrEnables);
}

// A paired result: one test of FPSCR, then the common path. Only the path that may keep a
// half of the target takes `previous`.
template <typename Form>
ZRQ_FLOAT_INLINE PPC_FPR PairedResult(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c,
                            const PPC_FPR& previous) {
    const uint32_t fpscr = PairedFpscr(ctx);
    if ((fpscr & kOffCommonPath) != 0) [[unlikely]] {
        const HandedOperands h = HandOver<true>(a, b, c);
        return OffCommonPath<Form>(fpscr, previous, h.FromPairs, h.A, a.pair, h.B, b.pair, h.C, c.pair);
    }
    return CommonPathResult<Form, true>(a, b, c);
}
// Where no exception is enabled (the code runs only after a test of FPSCR's enables that
// nothing since can have changed), no half is ever suppressed: the result is an encoding
// under the guest's rounding and flush too, widened in the one place every path shares, and
// nothing needs the target as it was, so a loop need not keep its double from pass to pass.
template <typename Form>
ZRQ_FLOAT_COLD_RESULT double ModedByHalves(uint32_t fpscr, uint32_t fromPairs, uint64_t ar, double ap, uint64_t br,
                                           double bp, uint64_t cr, double cp) {
    const PPC_FPR a = Handed(fromPairs, 1u, ar, ap), b = Handed(fromPairs, 2u, br, bp),
                  c = Handed(fromPairs, 4u, cr, cp);
    return Halves<Form>(a, b, c, a, Rounding{fpscr & 3u, (fpscr & kFpscrNi) != 0}, true, 0u).pair;
}
// With FPSCR given as a value: a loop that nothing in it can change FPSCR's controls reads
// it once as it is entered, not once per operation.
template <typename Form>
ZRQ_FLOAT_INLINE PPC_FPR UnsuppressedPairedResult(uint32_t fpscr, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {
    double result;
    if ((fpscr & (3u | kFpscrNi)) != 0) [[unlikely]] {
        const HandedOperands h = HandOver<false>(a, b, c);
        result = ModedByHalves<Form>(fpscr, h.FromPairs, h.A, a.pair, h.B, b.pair, h.C, c.pair);
    } else {
        result = CommonPathEncoding<Form, true>(a, b, c);
    }
    return FromResult<Form>(result, c);
}
template <typename Form>
ZRQ_FLOAT_INLINE PPC_FPR UnsuppressedPairedResult(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {
    return UnsuppressedPairedResult<Form>(PairedFpscr(ctx), a, b, c);
}
// The same for the NoNi forms, which never leave round-to-nearest.
template <typename Form>
ZRQ_FLOAT_INLINE PPC_FPR NearestPairedResult(const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {
    return CommonPathResult<Form, false>(a, b, c);
}

inline constexpr PPC_FPR kNoOperand{};

}  // namespace ZrqPairedDetail

// ---- The inline forms -------------------------------------------------------------------
// The arithmetic forms take the context they run on first (the translated function's own
// parameter; null for the calling thread's), and the destination register as it was before
// the instruction last (`previous`), which a half whose enabled exception suppresses its
// result keeps. Without `previous`, they are for code that runs only where FPSCR enables no
// exception (they never suppress), under any rounding and flush; these also take FPSCR's
// value in place of the context, as a loop read it on entry. The NoNi forms are for
// code whose floating-point mode cannot matter, no enabled exception included, and take
// neither.

#define ZRQ_PAIRED_BINARY(Name, NoNiName, Form)                                                           \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& previous) { \
        return ZrqPairedDetail::PairedResult<ZrqPairedDetail::Form>(ctx, a, b, ZrqPairedDetail::kNoOperand, previous); \
    }                                                                                                     \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b) {                      \
        return ZrqPairedDetail::UnsuppressedPairedResult<ZrqPairedDetail::Form>(ctx, a, b, ZrqPairedDetail::kNoOperand); \
    }                                                                                                     \
    ZRQ_FLOAT_INLINE PPC_FPR Name(uint32_t fpscr, const PPC_FPR& a, const PPC_FPR& b) {                             \
        return ZrqPairedDetail::UnsuppressedPairedResult<ZrqPairedDetail::Form>(fpscr, a, b, ZrqPairedDetail::kNoOperand); \
    }                                                                                                     \
    ZRQ_FLOAT_INLINE PPC_FPR NoNiName(const PPC_FPR& a, const PPC_FPR& b) {                                         \
        return ZrqPairedDetail::NearestPairedResult<ZrqPairedDetail::Form>(a, b, ZrqPairedDetail::kNoOperand); \
    }
ZRQ_PAIRED_BINARY(PPC_PsAddInline, PPC_PsAddNoNiInline, AddForm)
ZRQ_PAIRED_BINARY(PPC_PsSubInline, PPC_PsSubNoNiInline, SubForm)
ZRQ_PAIRED_BINARY(PPC_PsMulInline, PPC_PsMulNoNiInline, MulForm)
#undef ZRQ_PAIRED_BINARY

#define ZRQ_PAIRED_TWO(Name, Form)                                                                        \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& previous) { \
        return ZrqPairedDetail::PairedResult<ZrqPairedDetail::Form>(ctx, a, b, ZrqPairedDetail::kNoOperand, previous); \
    }                                                                                                     \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b) {                      \
        return ZrqPairedDetail::UnsuppressedPairedResult<ZrqPairedDetail::Form>(ctx, a, b, ZrqPairedDetail::kNoOperand); \
    }                                                                                                     \
    ZRQ_FLOAT_INLINE PPC_FPR Name(uint32_t fpscr, const PPC_FPR& a, const PPC_FPR& b) {                             \
        return ZrqPairedDetail::UnsuppressedPairedResult<ZrqPairedDetail::Form>(fpscr, a, b, ZrqPairedDetail::kNoOperand); \
    }
ZRQ_PAIRED_TWO(PPC_PsDivInline, DivForm)
ZRQ_PAIRED_TWO(PPC_PsMuls0Inline, Muls0Form)
ZRQ_PAIRED_TWO(PPC_PsMuls1Inline, Muls1Form)
#undef ZRQ_PAIRED_TWO

#define ZRQ_PAIRED_THREE(Name, ...)                                                                      \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c,       \
                        const PPC_FPR& previous) {                                                       \
        return ZrqPairedDetail::PairedResult<ZrqPairedDetail::__VA_ARGS__>(ctx, a, b, c, previous);       \
    }                                                                                                    \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const CpuContext* ctx, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {    \
        return ZrqPairedDetail::UnsuppressedPairedResult<ZrqPairedDetail::__VA_ARGS__>(ctx, a, b, c);     \
    }                                                                                                    \
    ZRQ_FLOAT_INLINE PPC_FPR Name(uint32_t fpscr, const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {           \
        return ZrqPairedDetail::UnsuppressedPairedResult<ZrqPairedDetail::__VA_ARGS__>(fpscr, a, b, c);   \
    }
#define ZRQ_PAIRED_THREE_NONI(Name, ...)                                                                 \
    ZRQ_FLOAT_INLINE PPC_FPR Name(const PPC_FPR& a, const PPC_FPR& b, const PPC_FPR& c) {                           \
        return ZrqPairedDetail::NearestPairedResult<ZrqPairedDetail::__VA_ARGS__>(a, b, c);               \
    }
// The multiply-adds take (frA, frC, frB), the sums (frA, frB, frC).
ZRQ_PAIRED_THREE(PPC_PsMaddInline, MultiplyAddForm<false, false>)
ZRQ_PAIRED_THREE_NONI(PPC_PsMaddNoNiInline, MultiplyAddForm<false, false>)
ZRQ_PAIRED_THREE(PPC_PsMsubInline, MultiplyAddForm<true, false>)
ZRQ_PAIRED_THREE_NONI(PPC_PsMsubNoNiInline, MultiplyAddForm<true, false>)
ZRQ_PAIRED_THREE(PPC_PsNmaddInline, MultiplyAddForm<false, true>)
ZRQ_PAIRED_THREE(PPC_PsNmsubInline, MultiplyAddForm<true, true>)
ZRQ_PAIRED_THREE_NONI(PPC_PsNmsubNoNiInline, MultiplyAddForm<true, true>)
ZRQ_PAIRED_THREE(PPC_PsMadds0Inline, MultiplyAddForm<false, false, 0>)
ZRQ_PAIRED_THREE(PPC_PsMadds1Inline, MultiplyAddForm<false, false, 1>)
ZRQ_PAIRED_THREE(PPC_PsSum0Inline, SumForm<0>)
ZRQ_PAIRED_THREE(PPC_PsSum1Inline, SumForm<1>)
#undef ZRQ_PAIRED_THREE
#undef ZRQ_PAIRED_THREE_NONI

// ---- The helpers an ordinary call names ---------------------------------------------------
// Argument orders are the lifter's; the arithmetic ends with frD as it was.

inline PPC_FPR PPC_PsAdd(PPC_FPR a, PPC_FPR b, PPC_FPR d) { return PPC_PsAddInline(nullptr, a, b, d); }
inline PPC_FPR PPC_PsSub(PPC_FPR a, PPC_FPR b, PPC_FPR d) { return PPC_PsSubInline(nullptr, a, b, d); }
inline PPC_FPR PPC_PsMul(PPC_FPR a, PPC_FPR c, PPC_FPR d) { return PPC_PsMulInline(nullptr, a, c, d); }
inline PPC_FPR PPC_PsDiv(PPC_FPR a, PPC_FPR b, PPC_FPR d) { return PPC_PsDivInline(nullptr, a, b, d); }
inline PPC_FPR PPC_PsMuls0(PPC_FPR a, PPC_FPR c, PPC_FPR d) { return PPC_PsMuls0Inline(nullptr, a, c, d); }
inline PPC_FPR PPC_PsMuls1(PPC_FPR a, PPC_FPR c, PPC_FPR d) { return PPC_PsMuls1Inline(nullptr, a, c, d); }
inline PPC_FPR PPC_PsMadd(PPC_FPR a, PPC_FPR c, PPC_FPR b, PPC_FPR d) { return PPC_PsMaddInline(nullptr, a, c, b, d); }
inline PPC_FPR PPC_PsMsub(PPC_FPR a, PPC_FPR c, PPC_FPR b, PPC_FPR d) { return PPC_PsMsubInline(nullptr, a, c, b, d); }
inline PPC_FPR PPC_PsNmadd(PPC_FPR a, PPC_FPR c, PPC_FPR b, PPC_FPR d) { return PPC_PsNmaddInline(nullptr, a, c, b, d); }
inline PPC_FPR PPC_PsNmsub(PPC_FPR a, PPC_FPR c, PPC_FPR b, PPC_FPR d) { return PPC_PsNmsubInline(nullptr, a, c, b, d); }
inline PPC_FPR PPC_PsMadds0(PPC_FPR a, PPC_FPR c, PPC_FPR b, PPC_FPR d) { return PPC_PsMadds0Inline(nullptr, a, c, b, d); }
inline PPC_FPR PPC_PsMadds1(PPC_FPR a, PPC_FPR c, PPC_FPR b, PPC_FPR d) { return PPC_PsMadds1Inline(nullptr, a, c, b, d); }
inline PPC_FPR PPC_PsSum0(PPC_FPR a, PPC_FPR b, PPC_FPR c, PPC_FPR d) { return PPC_PsSum0Inline(nullptr, a, b, c, d); }
inline PPC_FPR PPC_PsSum1(PPC_FPR a, PPC_FPR b, PPC_FPR c, PPC_FPR d) { return PPC_PsSum1Inline(nullptr, a, b, c, d); }
inline PPC_FPR PPC_PsRes(PPC_FPR b, PPC_FPR previous) {
    return ZrqPairedDetail::PairedResult<ZrqPairedDetail::ResForm>(nullptr, b, ZrqPairedDetail::kNoOperand,
                                                                   ZrqPairedDetail::kNoOperand, previous);
}
inline PPC_FPR PPC_PsRsqrte(PPC_FPR b, PPC_FPR previous) {
    return ZrqPairedDetail::PairedResult<ZrqPairedDetail::RsqrteForm>(nullptr, b, ZrqPairedDetail::kNoOperand,
                                                                      ZrqPairedDetail::kNoOperand, previous);
}
