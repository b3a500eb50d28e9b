#pragma once

// Paired-single arithmetic, moves, merges, selects, compares and estimates of the guest's
// paired-single extension, in the two forms the generated code uses: the plain helpers
// (`PPC_PsAdd`, ...) that an ordinary helper call names, and the inline forms
// (`PPC_PsAddInline`, ...) that the code generator writes in their place.
//
// A paired value travels as a `double` whose 64 bits are the paired encoding of
// `PPC_FPR` (cpu_context.h): ps0's single bit pattern in the high word, ps1's in the low
// word. The double is never used as a number; every helper reads and writes its bits.
// A scalar value (a register last written by a scalar instruction) is an ordinary double;
// `PPC_PsFromScalarInline` and `PPC_PsToScalarInline` move between the two forms.
//
// Arithmetic follows the processor's rules for each half on its own:
// - every result is rounded once to single precision (the multiply-adds too: the product
//   and the sum are rounded together, not one after the other), in the rounding mode
//   FPSCR[RN] of the guest context the instruction runs on;
// - a NaN operand is returned quieted, taking the first NaN in the order frA, frB, frC
//   (for a multiply, frA then frC); an invalid operation on non-NaN operands (inf - inf,
//   0 * inf, 0 / 0, inf / inf, the square-root estimate of a negative number) gives the
//   processor's default NaN 0x7FC00000;
// - the negating multiply-adds negate the rounded result and leave a NaN's sign alone;
// - denormal operands and results are kept as IEEE denormals, unless the non-IEEE mode
//   bit FPSCR[NI] is set: then a denormal result is replaced by a zero of the same sign.
// The `NoNi` forms round to nearest without consulting FPSCR; the code generator uses
// them where the guest's floating-point mode cannot matter.
// Under round-to-nearest the host's own single-precision add, subtract, multiply and divide
// give those results (the host's rounding mode follows the guest's, so it is nearest then);
// the other modes, and the multiply-adds, compute in doubles and round once by hand.
// Paired arithmetic records no FPSCR status (FPRF, FR, FI, sticky exception bits): the
// translator's helper effects give it none, and an ordinary call gives exactly what its
// inline form gives. The compares write CR and FPSCR (FPCC, VXSNAN, VXVC).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "guest_abi/cpu_context.h"
#include "guest_abi/host_float_mode.h"
#include "guest_abi/macros.h"
#include "guest_abi/paired_lanes.h"

// A register in scalar form read by a paired-single instruction. The processor keeps ps0 as
// a double: a value that lfd loaded or a double-precision instruction made keeps its
// precision and range when a paired instruction computes with it, and only the result is
// rounded to single. So the conversion keeps the double, and gives the paired encoding (both
// halves the value rounded to single, in the guest's rounding, or to nearest for `Nearest`,
// as the processor's single-precision instructions leave a register) only where a plain
// double is taken: a register, a store, a move, a call, the target that an enabled exception
// keeps. The paired arithmetic computes ps0 from the double (paired_scalar_operands.h).
//
// An entry value that a caller may have handed over as a pair (CpuContext::paired_fprs) is
// read through the same type: `Paired` set, `Scalar` holds the paired encoding, and every
// half is then the plain paired form's.
struct PpcScalarAsPaired {
    double Scalar;
    bool Nearest;
    bool Paired = false;
    inline operator double() const;
};

namespace ZrqPairedDetail {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kExponentMask = 0x7F800000u;
constexpr uint32_t kFractionMask = 0x007FFFFFu;
constexpr uint32_t kQuietBit = 0x00400000u;
constexpr uint32_t kDefaultNan = 0x7FC00000u;
constexpr uint32_t kOne = 0x3F800000u;

// FPSCR bits, as masks of the 32-bit register (the architecture numbers them from the
// most significant bit: FX is bit 0, NI bit 29).
constexpr uint32_t kFpscrFx = 0x80000000u;
constexpr uint32_t kFpscrFex = 0x40000000u;
constexpr uint32_t kFpscrVx = 0x20000000u;
constexpr uint32_t kFpscrVxsnan = 0x01000000u;
constexpr uint32_t kFpscrVxvc = 0x00080000u;
constexpr uint32_t kFpscrAllVx = 0x01F80700u;
constexpr uint32_t kFpscrFpcc = 0x0000F000u;
constexpr uint32_t kFpscrVe = 0x00000080u;
constexpr uint32_t kFpscrOe = 0x00000040u;
constexpr uint32_t kFpscrUe = 0x00000020u;
constexpr uint32_t kFpscrZe = 0x00000010u;
constexpr uint32_t kFpscrXe = 0x00000008u;
constexpr uint32_t kFpscrEnables = kFpscrVe | kFpscrOe | kFpscrUe | kFpscrZe | kFpscrXe;
constexpr uint32_t kFpscrNi = 0x00000004u;

// The bits of one type as another of the same size (std::bit_cast, before C++20).
template <typename To, typename From>
inline To BitCast(From value) {
    static_assert(sizeof(To) == sizeof(From), "same size");
    To result;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

inline uint64_t DoubleBits(double value) { return BitCast<uint64_t>(value); }
inline double DoubleFromBits(uint64_t bits) { return BitCast<double>(bits); }
inline uint32_t SingleBits(float value) { return BitCast<uint32_t>(value); }
inline float SingleFromBits(uint32_t bits) { return BitCast<float>(bits); }

inline uint32_t Ps0(double paired) { return static_cast<uint32_t>(DoubleBits(paired) >> 32); }
inline uint32_t Ps1(double paired) { return static_cast<uint32_t>(DoubleBits(paired)); }
inline double Pack(uint32_t ps0, uint32_t ps1) {
    return DoubleFromBits((static_cast<uint64_t>(ps0) << 32) | ps1);
}

inline bool IsNan(uint32_t bits) { return (bits & kExponentMask) == kExponentMask && (bits & kFractionMask) != 0; }
inline bool IsSignallingNan(uint32_t bits) { return IsNan(bits) && (bits & kQuietBit) == 0; }
inline bool IsDenormal(uint32_t bits) { return (bits & kExponentMask) == 0 && (bits & kFractionMask) != 0; }
inline bool IsZero(uint32_t bits) { return (bits & ~kSignBit) == 0; }
inline bool IsInfinite(uint32_t bits) { return (bits & ~kSignBit) == kExponentMask; }
inline uint32_t Quiet(uint32_t bits) { return bits | kQuietBit; }

// A single's exact value as a double. A NaN keeps its payload and its signalling state,
// which a host conversion would not promise.
inline double Widen(uint32_t bits) {
    if (!IsNan(bits)) return static_cast<double>(SingleFromBits(bits));
    uint64_t sign = static_cast<uint64_t>(bits & kSignBit) << 32;
    uint64_t fraction = static_cast<uint64_t>(bits & kFractionMask) << 29;
    return DoubleFromBits(sign | 0x7FF0000000000000ull | fraction);
}

// How a result is rounded to single precision: the FPSCR rounding mode RN (0 nearest,
// 1 toward zero, 2 toward +infinity, 3 toward -infinity) and the non-IEEE flush of
// denormal results.
struct Rounding {
    uint32_t Mode;
    bool FlushDenormals;
};

// IEEE round-to-nearest, what the NoNi forms use without consulting the guest.
constexpr Rounding kNearest{0, false};

// The rounding that FPSCR of the calling thread's guest context asks for.
inline Rounding GuestRounding() {
    const CpuContext* ctx = CurrentCpuContext();
    if (ctx == nullptr) return kNearest;
    return Rounding{ctx->fpscr & 3u, (ctx->fpscr & kFpscrNi) != 0};
}

// Rounds a double to single precision. The double must be the exact result or the exact
// result rounded to odd (last bit sticky), so that it is on the same side of every single
// as the exact result; then one host rounding to nearest, corrected by one step for the
// directed modes, gives the exact result rounded once. In non-IEEE mode a denormal result
// becomes a zero of the same sign. A NaN comes out quieted with the top of its payload, as
// frsp leaves it.
inline uint32_t RoundToSingle(double value, Rounding rounding) {
    uint64_t wide = DoubleBits(value);
    if ((wide & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (wide & 0x000FFFFFFFFFFFFFull) != 0) {
        uint32_t sign = static_cast<uint32_t>(wide >> 32) & kSignBit;
        return sign | kDefaultNan | static_cast<uint32_t>((wide & 0x000FFFFFFFFFFFFFull) >> 29);
    }
    float single = static_cast<float>(value);
    if (rounding.Mode != 0 && static_cast<double>(single) != value) {
        const float infinity = std::numeric_limits<float>::infinity();
        if (rounding.Mode == 1 && std::fabs(single) > std::fabs(value)) single = std::nextafter(single, 0.0f);
        if (rounding.Mode == 2 && single < value) single = std::nextafter(single, infinity);
        if (rounding.Mode == 3 && single > value) single = std::nextafter(single, -infinity);
    }
    uint32_t bits = SingleBits(single);
    if (rounding.FlushDenormals && IsDenormal(bits)) bits &= kSignBit;
    return bits;
}

// The exact sum p + b rounded to double with round-to-odd: two-sum gives the host sum's
// rounding error exactly, and an inexact sum with an even last bit moves one step toward
// the exact value. An exact zero sum of nonzero or opposite-signed operands is -0 when
// rounding toward -infinity, +0 otherwise.
inline double SumRoundedToOdd(double p, double b, uint32_t mode) {
    double sum = p + b;
    if (!std::isfinite(sum)) return sum;
    if (sum == 0.0) {
        bool sameSignedZeros = p == 0.0 && b == 0.0 && std::signbit(p) == std::signbit(b);
        return mode == 3 && !sameSignedZeros ? -0.0 : sum;
    }
    double bVirtual = sum - p;
    double error = (p - (sum - bVirtual)) + (b - bVirtual);
    if (error == 0.0) return sum;
    uint64_t bits = DoubleBits(sum);
    if ((bits & 1u) == 0) {
        // Away from zero when the error has the sum's sign, towards zero otherwise.
        if (std::signbit(error) == std::signbit(sum)) ++bits; else --bits;
    }
    return DoubleFromBits(bits);
}

// The exceptions one slot raised, as their enable bits in FPSCR (VE, OE, UE, ZE, XE). The
// slot operations below record them only when given somewhere to (`raised` not null): the
// common path, with every exception disabled, passes nothing and computes nothing more.
inline void Raise(uint32_t* raised, bool happened, uint32_t enable) {
    if (raised != nullptr && happened) *raised |= enable;
}

// What rounding the finite result `exact` (the exact value, or the exact value rounded to
// odd) to the single `bits` raised: inexact when `bits` is not that value; underflow when
// the value is tiny (before rounding, as the processor detects it; with the exception
// enabled inexactness is not needed); overflow when the value rounded with an unbounded
// exponent lies beyond the single's range, which its quarter (exact) rounded in range
// tells: at least 2^126 means 2^128 or more.
inline uint32_t RoundingExceptions(double exact, uint32_t bits, Rounding rounding) {
    if (!std::isfinite(exact)) return 0;
    uint32_t raised = Widen(bits) != exact ? kFpscrXe : 0u;
    const double magnitude = std::fabs(exact);
    if (magnitude != 0.0 && magnitude < 0x1p-126) raised |= kFpscrUe;
    if (magnitude > 0x1.fffffep127) {
        const uint32_t quarter = RoundToSingle(exact * 0.25, Rounding{rounding.Mode, false});
        if (std::fabs(Widen(quarter)) >= 0x1p126) raised |= kFpscrOe;
    }
    return raised;
}

// One half of a two-operand operation: NaN precedence first, then the result as a double
// that RoundToSingle can round exactly: a product of two singles is exact in a double, a
// sum goes through round-to-odd, and a quotient's nearest double is never a single unless
// it is exact (a single divided by a single is either exact or more than 2^-48 relative
// away from every single), so it sits on the right side of every single. A signalling NaN
// operand and an invalid operation raise VX.
template <typename Op>
ZRQ_FLOAT_COLD uint32_t Binary(uint32_t a, uint32_t b, Rounding rounding, Op op, uint32_t* raised) {
    Raise(raised, IsSignallingNan(a) || IsSignallingNan(b), kFpscrVe);
    if (IsNan(a)) return Quiet(a);
    if (IsNan(b)) return Quiet(b);
    double result = op(Widen(a), Widen(b));
    if (std::isnan(result)) {
        Raise(raised, true, kFpscrVe);
        return kDefaultNan;
    }
    const uint32_t bits = RoundToSingle(result, rounding);
    if (raised != nullptr) *raised |= RoundingExceptions(result, bits, rounding);
    return bits;
}

// Under round-to-nearest without the non-IEEE flush, and with no exception to find out, the
// host's own single-precision operation gives the exact result rounded once, as the processor
// rounds it: the host's mode follows the guest's (PpcSyncHostFloatMode), so it is nearest
// here. Only a NaN result, which the host makes by its own rules, is left to Binary. False
// when the host's answer does not stand.
template <typename Op>
inline bool OnTheHost(uint32_t a, uint32_t b, Rounding r, const uint32_t* raised, Op op, uint32_t& bits) {
    if (r.Mode != 0 || r.FlushDenormals || raised != nullptr) return false;
    float x = SingleFromBits(a), y = SingleFromBits(b);
    ZrqFloatDetail::Pin(x, y);
    float result = op(x, y);
    ZrqFloatDetail::Pin(result);
    bits = SingleBits(result);
    return !IsNan(bits);
}

inline uint32_t Add(uint32_t a, uint32_t b, Rounding r, uint32_t* raised = nullptr) {
    uint32_t bits;
    if (OnTheHost(a, b, r, raised, [](float x, float y) { return x + y; }, bits)) [[likely]]
        return bits;
    return Binary(a, b, r, [&](double x, double y) { return SumRoundedToOdd(x, y, r.Mode); }, raised);
}
inline uint32_t Sub(uint32_t a, uint32_t b, Rounding r, uint32_t* raised = nullptr) {
    uint32_t bits;
    if (OnTheHost(a, b, r, raised, [](float x, float y) { return x - y; }, bits)) [[likely]]
        return bits;
    return Binary(a, b, r, [&](double x, double y) { return SumRoundedToOdd(x, -y, r.Mode); }, raised);
}
inline uint32_t Mul(uint32_t a, uint32_t c, Rounding r, uint32_t* raised = nullptr) {
    uint32_t bits;
    if (OnTheHost(a, c, r, raised, [](float x, float y) { return x * y; }, bits)) [[likely]]
        return bits;
    return Binary(a, c, r, [](double x, double y) { return x * y; }, raised);
}
// A finite nonzero dividend over a zero divisor raises ZX (0 / 0 is invalid instead, and
// infinity / 0 is exactly infinity).
inline uint32_t Div(uint32_t a, uint32_t b, Rounding r, uint32_t* raised = nullptr) {
    uint32_t bits;
    if (OnTheHost(a, b, r, raised, [](float x, float y) { return x / y; }, bits)) [[likely]]
        return bits;
    Raise(raised, IsZero(b) && !IsNan(a) && !IsZero(a) && !IsInfinite(a), kFpscrZe);
    return Binary(a, b, r, [](double x, double y) { return x / y; }, raised);
}

// a * c + b (or a * c - b), rounded once; `negate` gives the nmadd/nmsub forms: the
// rounded result negated, a NaN's sign left alone. NaN precedence is frA, frB, frC; a
// signalling NaN in any operand raises VX.
inline uint32_t MultiplyAdd(uint32_t a, uint32_t c, uint32_t b, bool subtract, bool negate, Rounding r,
                            uint32_t* raised = nullptr) {
    Raise(raised, IsSignallingNan(a) || IsSignallingNan(b) || IsSignallingNan(c), kFpscrVe);
    if (IsNan(a)) return Quiet(a);
    if (IsNan(b)) return Quiet(b);
    if (IsNan(c)) return Quiet(c);
    double product = Widen(a) * Widen(c);  // exact: two 24-bit significands fit in 53 bits
    double addend = subtract ? -Widen(b) : Widen(b);
    double sum = std::isnan(product) ? product : SumRoundedToOdd(product, addend, r.Mode);
    if (std::isnan(sum)) {
        Raise(raised, true, kFpscrVe);
        return kDefaultNan;
    }
    uint32_t bits = RoundToSingle(sum, r);
    if (raised != nullptr) *raised |= RoundingExceptions(sum, bits, r);
    return negate ? bits ^ kSignBit : bits;
}

// The estimates are the exact reciprocal (square root) rounded to single: within the
// processor's documented accuracy of one part in 4096, and the same on every host. They
// raise no inexact exception (an estimate is not a rounded result), but VX for a
// signalling NaN or the root of a negative number, ZX for a zero, and a reciprocal beyond
// the single's range overflows or underflows.
inline uint32_t ReciprocalEstimate(uint32_t b, Rounding r, uint32_t* raised = nullptr) {
    Raise(raised, IsSignallingNan(b), kFpscrVe);
    if (IsNan(b)) return Quiet(b);
    Raise(raised, IsZero(b), kFpscrZe);
    const double reciprocal = 1.0 / Widen(b);
    const uint32_t bits = RoundToSingle(reciprocal, r);
    if (raised != nullptr) *raised |= RoundingExceptions(reciprocal, bits, r) & ~kFpscrXe;
    return bits;
}

inline uint32_t ReciprocalSqrtEstimate(uint32_t b, Rounding r, uint32_t* raised = nullptr) {
    Raise(raised, IsSignallingNan(b), kFpscrVe);
    if (IsNan(b)) return Quiet(b);
    double value = Widen(b);
    Raise(raised, value == 0.0, kFpscrZe);
    if (value == 0.0) return (b & kSignBit) | kExponentMask;  // 1/sqrt(+-0) is +-infinity
    Raise(raised, value < 0.0, kFpscrVe);
    if (value < 0.0) return kDefaultNan;
    return RoundToSingle(1.0 / std::sqrt(value), r);
}

// A paired result in the guest's rounding, each slot computed on its own by
// `slot(half, rounding, raised)`. With an exception enabled in FPSCR (VE, OE, UE, ZE, XE;
// MSR[FE0, FE1] clear, as a user program runs) a slot that raised it keeps the target's
// value (`previous`, the destination register before the instruction): the processor
// suppresses the result half by half. The enables are tested from the FPSCR word the
// rounding mode is read from, so the common path costs one test more; the suppressing path
// stays out of line, and only it converts `previous` to paired form.
template <typename Slot>
ZRQ_FLOAT_COLD double GuestPairedResultEnabled(double previous, Rounding rounding, uint32_t enabled, Slot slot) {
    uint32_t raised0 = 0, raised1 = 0;
    uint32_t ps0 = slot(0, rounding, &raised0);
    uint32_t ps1 = slot(1, rounding, &raised1);
    if ((raised0 & enabled) != 0) ps0 = Ps0(previous);
    if ((raised1 & enabled) != 0) ps1 = Ps1(previous);
    return Pack(ps0, ps1);
}
template <typename Slot, typename Previous>
inline double GuestPairedResultOf(uint32_t fpscr, Previous previous, Slot slot) {
    const Rounding rounding{fpscr & 3u, (fpscr & kFpscrNi) != 0};
    const uint32_t enabled = fpscr & kFpscrEnables;
    if (enabled == 0) [[likely]]
        return Pack(slot(0, rounding, nullptr), slot(1, rounding, nullptr));
    return GuestPairedResultEnabled(static_cast<double>(previous), rounding, enabled, slot);
}
// `ctx` is the context the instruction runs on: the translated function's own parameter,
// which the compiler keeps FPSCR of in a register between its stores (the thread's current
// context is a thread-local load and a null test it repeats for every operation), or null
// for the calling thread's, where the caller has no context of its own.
inline uint32_t PairedFpscr(const CpuContext* ctx) {
    if (ctx == nullptr) ctx = CurrentCpuContext();
    return ctx != nullptr ? ctx->fpscr : 0u;
}
template <typename Slot, typename Previous>
inline double GuestPairedResult(const CpuContext* ctx, Previous previous, Slot slot) {
    return GuestPairedResultOf(PairedFpscr(ctx), previous, slot);
}

// The FPSCR bits that take the arithmetic off its common path (paired_lanes.h): a directed
// rounding mode, the non-IEEE flush, any enabled exception.
constexpr uint32_t kOffCommonPath = 3u | kFpscrNi | kFpscrEnables;

// An arithmetic form as both paths take it: `Form::Both(a, b, c, result)` computes the two
// halves at once and says whether its result stands (paired_lanes.h), `Form::One(a, b, c,
// half, rounding, raised)` one half by the exact helpers. The operands are plain doubles all
// the way to the out-of-line paths, so the common path keeps them in registers: nothing is
// stored for a path that is not taken.
template <typename Form>
ZRQ_FLOAT_COLD double NearestHalves(double a, double b, double c) {
    return Pack(Form::One(a, b, c, 0, kNearest, nullptr), Form::One(a, b, c, 1, kNearest, nullptr));
}
template <typename Form, typename Previous>
ZRQ_FLOAT_COLD double OffCommonPath(uint32_t fpscr, Previous previous, double a, double b, double c) {
    return GuestPairedResultOf(fpscr, previous,
                               [a, b, c](int half, Rounding r, uint32_t* raised) { return Form::One(a, b, c, half, r, raised); });
}

// A paired result: on the common path both halves at once; otherwise, and where that result
// does not stand, each half on its own as GuestPairedResult computes it. Both other paths
// are out of line, so an operation costs its lanes and one test of FPSCR.
template <typename Form, typename Previous>
inline double PairedResult(const CpuContext* ctx, Previous previous, double a, double b, double c) {
#if defined(ZRQ_PAIRED_LANES)
    const uint32_t fpscr = PairedFpscr(ctx);
    if ((fpscr & kOffCommonPath) == 0) [[likely]] {
        double result;
        if (Form::Both(a, b, c, result)) [[likely]]
            return result;
        return NearestHalves<Form>(a, b, c);
    }
    return OffCommonPath<Form>(fpscr, previous, a, b, c);
#else
    return GuestPairedResult(ctx, previous,
                             [a, b, c](int half, Rounding r, uint32_t* raised) { return Form::One(a, b, c, half, r, raised); });
#endif
}
// The same for the NoNi forms, which never leave round-to-nearest.
template <typename Form>
inline double NearestPairedResult(double a, double b, double c) {
#if defined(ZRQ_PAIRED_LANES)
    double result;
    if (Form::Both(a, b, c, result)) [[likely]]
        return result;
#endif
    return NearestHalves<Form>(a, b, c);
}

// Half 0 (ps0) or 1 (ps1) of a paired value.
inline uint32_t Half(double paired, int half) { return half == 0 ? Ps0(paired) : Ps1(paired); }

// Sets a sticky FPSCR exception bit, with FX when it was clear, and keeps the VX and FEX
// summaries current.
inline uint32_t RaiseFpscr(uint32_t fpscr, uint32_t exceptionBit) {
    if ((fpscr & exceptionBit) == 0) fpscr |= exceptionBit | kFpscrFx;
    fpscr = (fpscr & kFpscrAllVx) != 0 ? (fpscr | kFpscrVx) : (fpscr & ~kFpscrVx);
    uint32_t enabled = (fpscr >> 25) & (fpscr >> 3) & 0x1Fu;  // VX, OX, UX, ZX, XX against VE, OE, UE, ZE, XE
    return enabled != 0 ? (fpscr | kFpscrFex) : (fpscr & ~kFpscrFex);
}

// ps_cmpu/ps_cmpo of one half pair: the CR field and FPSCR[FPCC] get LT, GT, EQ or UN;
// a signalling NaN raises VXSNAN (and, for the ordered form with invalid-operation
// exceptions disabled, VXVC); a quiet NaN raises VXVC for the ordered form.
inline void Compare(CpuContext* ctx, uint32_t field, double a, double b, bool ordered) {
    const uint32_t code = std::isnan(a) || std::isnan(b) ? 0x1u : (a < b ? 0x8u : (a > b ? 0x4u : 0x2u));
    uint32_t shift = 28 - 4 * (field & 7u);
    ctx->cr = (ctx->cr & ~(0xFu << shift)) | (code << shift);
    uint32_t fpscr = (ctx->fpscr & ~kFpscrFpcc) | (code << 12);
    constexpr uint64_t kDoubleQuietBit = 0x0008000000000000ull;
    const auto signalling = [](double v) { return std::isnan(v) && (DoubleBits(v) & kDoubleQuietBit) == 0; };
    if (signalling(a) || signalling(b)) {
        fpscr = RaiseFpscr(fpscr, kFpscrVxsnan);
        if (ordered && (fpscr & kFpscrVe) == 0) fpscr = RaiseFpscr(fpscr, kFpscrVxvc);
    } else if (ordered && code == 0x1u) {
        fpscr = RaiseFpscr(fpscr, kFpscrVxvc);
    }
    ctx->fpscr = fpscr;
}
// The same of two singles: widened exactly, a signalling NaN staying signalling.
inline void Compare(CpuContext* ctx, uint32_t field, uint32_t a, uint32_t b, bool ordered) {
    Compare(ctx, field, Widen(a), Widen(b), ordered);
}

// The compare helpers' field argument arrives as an integer, or, from an ordinary call of
// a paired-consuming helper, as a constant turned into a paired value: its ps0 is then the
// field number as a single.
template <typename Field>
inline uint32_t FieldNumber(Field field);
inline uint32_t FieldNumber(const PpcScalarAsPaired& field) { return FieldNumber(static_cast<double>(field)); }
template <typename Field>
inline uint32_t FieldNumber(Field field) {
    static_assert(std::is_arithmetic<Field>::value, "a condition-register field number");
    if constexpr (std::is_floating_point<Field>::value) {
        float number = SingleFromBits(Ps0(static_cast<double>(field)));
        return number >= 0.0f && number < 8.0f ? static_cast<uint32_t>(number) : 0u;
    } else {
        return static_cast<uint32_t>(field) & 7u;
    }
}

}  // namespace ZrqPairedDetail

// ---- Moving between the scalar and the paired form -------------------------------------

inline PpcScalarAsPaired::operator double() const {
    if (Paired) return Scalar;
    const uint32_t single =
        ZrqPairedDetail::RoundToSingle(Scalar, Nearest ? ZrqPairedDetail::kNearest : ZrqPairedDetail::GuestRounding());
    return ZrqPairedDetail::Pack(single, single);
}
inline PpcScalarAsPaired PPC_PsFromScalarInline(double scalar) { return {scalar, false, false}; }
inline PpcScalarAsPaired PPC_PsFromScalarNoNiInline(double scalar) { return {scalar, true, false}; }
// An entry value in the form its caller handed it in: a pair where `paired` is nonzero (the
// value's bit of the word the function took on entry), a scalar otherwise.
inline PpcScalarAsPaired PPC_PsFromHandedInline(double value, uint32_t paired) { return {value, false, paired != 0}; }
inline PpcScalarAsPaired PPC_PsFromHandedNoNiInline(double value, uint32_t paired) { return {value, true, paired != 0}; }
// The word a caller set for this call; cleared, so no later call reads it.
inline uint32_t PpcTakePairedFprsInline(CpuContext* ctx) {
    const uint32_t handed = ctx->paired_fprs;
    ctx->paired_fprs = 0u;
    return handed;
}

// A paired value read by a scalar instruction: ps0, exactly.
inline double PPC_PsToScalarInline(double paired) { return ZrqPairedDetail::Widen(ZrqPairedDetail::Ps0(paired)); }

// The word a single store (stfs) of a paired value writes: ps0's single, bit for bit.
inline uint32_t PpcPs0SingleBitsInline(double paired) { return ZrqPairedDetail::Ps0(paired); }

inline double PpcGetPs0Inline(double paired) { return ZrqPairedDetail::Widen(ZrqPairedDetail::Ps0(paired)); }
inline double PpcGetPs1Inline(double paired) { return ZrqPairedDetail::Widen(ZrqPairedDetail::Ps1(paired)); }

// Stores a paired value into a register (in the context or a resident local): a plain bit
// copy of the 64 bits.
inline void PpcSetPairedFprInline(PPC_FPR& fpr, double paired) { fpr.raw = ZrqPairedDetail::DoubleBits(paired); }

// ---- Inline forms ----------------------------------------------------------------------

namespace ZrqPairedDetail {

// The forms (see PairedResult), operands in the instruction's order: frA, then frB, or frC
// and frB for the multiplies; frC of ps_sum0/1 last.
#define ZRQ_PAIRED_FORM(Form, BothHalves, OneHalf)                                                      \
    struct Form {                                                                                       \
        static bool Both(double a, double b, [[maybe_unused]] double c, double& result) { return BothHalves; } \
        static uint32_t One(double a, double b, [[maybe_unused]] double c, int half, Rounding r, uint32_t* raised) { \
            return OneHalf;                                                                             \
        }                                                                                               \
    };
ZRQ_PAIRED_FORM(AddForm, ZrqPairedLanes::Add(a, b, result), Add(Half(a, half), Half(b, half), r, raised))
ZRQ_PAIRED_FORM(SubForm, ZrqPairedLanes::Sub(a, b, result), Sub(Half(a, half), Half(b, half), r, raised))
ZRQ_PAIRED_FORM(MulForm, ZrqPairedLanes::Mul(a, b, result), Mul(Half(a, half), Half(b, half), r, raised))
ZRQ_PAIRED_FORM(DivForm, ZrqPairedLanes::Div(a, b, result), Div(Half(a, half), Half(b, half), r, raised))
// ps_muls0/ps_muls1: both halves of frA times one half of frC.
ZRQ_PAIRED_FORM(Muls0Form, ZrqPairedLanes::Muls0(a, b, result), Mul(Half(a, half), Ps0(b), r, raised))
ZRQ_PAIRED_FORM(Muls1Form, ZrqPairedLanes::Muls1(a, b, result), Mul(Half(a, half), Ps1(b), r, raised))
#undef ZRQ_PAIRED_FORM

// frD = frA * frC + frB (and the msub/nmadd/nmsub variants), each half with its own halves.
template <bool Subtract, bool Negate>
struct MultiplyAddForm {
    static bool Both(double a, double c, double b, double& result) {
        return ZrqPairedLanes::MultiplyAdd<Subtract, Negate>(a, c, b, result);
    }
    static uint32_t One(double a, double c, double b, int half, Rounding r, uint32_t* raised) {
        return MultiplyAdd(Half(a, half), Half(c, half), Half(b, half), Subtract, Negate, r, raised);
    }
};
// ps_madds0/ps_madds1: both halves of frA times one half of frC, plus frB's own halves.
template <int CHalf>
struct MultiplyAddScaledForm {
    static bool Both(double a, double c, double b, double& result) {
        return ZrqPairedLanes::MultiplyAddScaled<CHalf>(a, c, b, result);
    }
    static uint32_t One(double a, double c, double b, int half, Rounding r, uint32_t* raised) {
        return MultiplyAdd(Half(a, half), Half(c, CHalf), Half(b, half), false, false, r, raised);
    }
};
// ps_sum0: ps0 = frA.ps0 + frB.ps1, ps1 = frC.ps1. ps_sum1: ps0 = frC.ps0,
// ps1 = frA.ps0 + frB.ps1. The half taken from frC is moved unchanged and raises nothing.
template <int SumHalf>
struct SumForm {
    static bool Both(double a, double b, double c, double& result) {
        return SumHalf == 0 ? ZrqPairedLanes::Sum0(a, b, c, result) : ZrqPairedLanes::Sum1(a, b, c, result);
    }
    static uint32_t One(double a, double b, double c, int half, Rounding r, uint32_t* raised) {
        return half == SumHalf ? Add(Ps0(a), Ps1(b), r, raised) : Half(c, half);
    }
};

// The arithmetic of operands that are all in paired form, with the destination register as
// it was (`previous`) in either form: the inline forms below, and the overloads of
// paired_scalar_operands.h whose only scalar is that destination, take these.
template <typename Previous>
inline double PairedAdd(const CpuContext* ctx, double a, double b, Previous previous) {
    return PairedResult<AddForm>(ctx, previous, a, b, 0.0);
}
template <typename Previous>
inline double PairedSub(const CpuContext* ctx, double a, double b, Previous previous) {
    return PairedResult<SubForm>(ctx, previous, a, b, 0.0);
}
template <typename Previous>
inline double PairedMul(const CpuContext* ctx, double a, double c, Previous previous) {
    return PairedResult<MulForm>(ctx, previous, a, c, 0.0);
}
template <typename Previous>
inline double PairedDiv(const CpuContext* ctx, double a, double b, Previous previous) {
    return PairedResult<DivForm>(ctx, previous, a, b, 0.0);
}
template <int CHalf, typename Previous>
inline double PairedMulScaled(const CpuContext* ctx, double a, double c, Previous previous) {
    if constexpr (CHalf == 0) return PairedResult<Muls0Form>(ctx, previous, a, c, 0.0);
    else return PairedResult<Muls1Form>(ctx, previous, a, c, 0.0);
}
template <bool Subtract, bool Negate, typename Previous>
inline double PairedMultiplyAdd(const CpuContext* ctx, double a, double c, double b, Previous previous) {
    return PairedResult<MultiplyAddForm<Subtract, Negate>>(ctx, previous, a, c, b);
}
template <bool Subtract, bool Negate>
inline double NearestMultiplyAdd(double a, double c, double b) {
    return NearestPairedResult<MultiplyAddForm<Subtract, Negate>>(a, c, b);
}
template <int CHalf, typename Previous>
inline double PairedMultiplyAddScaled(const CpuContext* ctx, double a, double c, double b, Previous previous) {
    return PairedResult<MultiplyAddScaledForm<CHalf>>(ctx, previous, a, c, b);
}
template <int SumHalf, typename Previous>
inline double PairedSum(const CpuContext* ctx, double a, double b, double c, Previous previous) {
    return PairedResult<SumForm<SumHalf>>(ctx, previous, a, b, c);
}

}  // namespace ZrqPairedDetail

// The arithmetic forms take the context they run on first (the translated function's own
// parameter; null for the calling thread's, see GuestPairedResult), and the destination
// register as it was before the instruction last (`previous`): a slot whose enabled
// exception suppresses its result keeps it. The NoNi forms are for code whose
// floating-point mode cannot matter, no enabled exception included, and take neither.
#define ZRQ_PAIRED_BINARY(Name, NoNiName, Paired, Form)                                                 \
    inline double Name(const CpuContext* ctx, double a, double b, double previous) {                    \
        return ZrqPairedDetail::Paired(ctx, a, b, previous);                                            \
    }                                                                                                   \
    inline double NoNiName(double a, double b) {                                                        \
        return ZrqPairedDetail::NearestPairedResult<ZrqPairedDetail::Form>(a, b, 0.0);                  \
    }
ZRQ_PAIRED_BINARY(PPC_PsAddInline, PPC_PsAddNoNiInline, PairedAdd, AddForm)
ZRQ_PAIRED_BINARY(PPC_PsSubInline, PPC_PsSubNoNiInline, PairedSub, SubForm)
ZRQ_PAIRED_BINARY(PPC_PsMulInline, PPC_PsMulNoNiInline, PairedMul, MulForm)
#undef ZRQ_PAIRED_BINARY

inline double PPC_PsDivInline(const CpuContext* ctx, double a, double b, double previous) {
    return ZrqPairedDetail::PairedDiv(ctx, a, b, previous);
}

#define ZRQ_PAIRED_MULTIPLY_ADD(Name, Subtract, Negate)                                                \
    inline double Name(const CpuContext* ctx, double a, double c, double b, double previous) {         \
        return ZrqPairedDetail::PairedMultiplyAdd<Subtract, Negate>(ctx, a, c, b, previous);           \
    }
#define ZRQ_PAIRED_MULTIPLY_ADD_NONI(Name, Subtract, Negate)                                            \
    inline double Name(double a, double c, double b) {                                                  \
        return ZrqPairedDetail::NearestMultiplyAdd<Subtract, Negate>(a, c, b);                          \
    }
ZRQ_PAIRED_MULTIPLY_ADD(PPC_PsMaddInline, false, false)
ZRQ_PAIRED_MULTIPLY_ADD_NONI(PPC_PsMaddNoNiInline, false, false)
ZRQ_PAIRED_MULTIPLY_ADD(PPC_PsMsubInline, true, false)
ZRQ_PAIRED_MULTIPLY_ADD_NONI(PPC_PsMsubNoNiInline, true, false)
ZRQ_PAIRED_MULTIPLY_ADD(PPC_PsNmaddInline, false, true)
ZRQ_PAIRED_MULTIPLY_ADD(PPC_PsNmsubInline, true, true)
ZRQ_PAIRED_MULTIPLY_ADD_NONI(PPC_PsNmsubNoNiInline, true, true)
#undef ZRQ_PAIRED_MULTIPLY_ADD
#undef ZRQ_PAIRED_MULTIPLY_ADD_NONI

inline double PPC_PsMuls0Inline(const CpuContext* ctx, double a, double c, double previous) {
    return ZrqPairedDetail::PairedMulScaled<0>(ctx, a, c, previous);
}
inline double PPC_PsMuls1Inline(const CpuContext* ctx, double a, double c, double previous) {
    return ZrqPairedDetail::PairedMulScaled<1>(ctx, a, c, previous);
}
inline double PPC_PsMadds0Inline(const CpuContext* ctx, double a, double c, double b, double previous) {
    return ZrqPairedDetail::PairedMultiplyAddScaled<0>(ctx, a, c, b, previous);
}
inline double PPC_PsMadds1Inline(const CpuContext* ctx, double a, double c, double b, double previous) {
    return ZrqPairedDetail::PairedMultiplyAddScaled<1>(ctx, a, c, b, previous);
}
inline double PPC_PsSum0Inline(const CpuContext* ctx, double a, double b, double c, double previous) {
    return ZrqPairedDetail::PairedSum<0>(ctx, a, b, c, previous);
}
inline double PPC_PsSum1Inline(const CpuContext* ctx, double a, double b, double c, double previous) {
    return ZrqPairedDetail::PairedSum<1>(ctx, a, b, c, previous);
}

// Sign operations and merges move bit patterns: no rounding, no NaN quieting.
#if defined(ZRQ_PAIRED_LANES)
inline double PPC_PsNegInline(double b) { return ZrqPairedLanes::FlipSigns(b); }
inline double PPC_PsAbsInline(double b) { return ZrqPairedLanes::ClearSigns(b); }
inline double PPC_PsNabsInline(double b) { return ZrqPairedLanes::SetSigns(b); }
inline double PPC_PsMerge00Inline(double a, double b) { return ZrqPairedLanes::Merge00(a, b); }
inline double PPC_PsMerge01Inline(double a, double b) { return ZrqPairedLanes::Merge01(a, b); }
inline double PPC_PsMerge10Inline(double a, double b) { return ZrqPairedLanes::Merge10(a, b); }
inline double PPC_PsMerge11Inline(double a, double b) { return ZrqPairedLanes::Merge11(a, b); }
#else
inline double PPC_PsNegInline(double b) {
    return ZrqPairedDetail::DoubleFromBits(ZrqPairedDetail::DoubleBits(b) ^ 0x8000000080000000ull);
}
inline double PPC_PsAbsInline(double b) {
    return ZrqPairedDetail::DoubleFromBits(ZrqPairedDetail::DoubleBits(b) & ~0x8000000080000000ull);
}
inline double PPC_PsNabsInline(double b) {
    return ZrqPairedDetail::DoubleFromBits(ZrqPairedDetail::DoubleBits(b) | 0x8000000080000000ull);
}
inline double PPC_PsMerge00Inline(double a, double b) {
    return ZrqPairedDetail::Pack(ZrqPairedDetail::Ps0(a), ZrqPairedDetail::Ps0(b));
}
inline double PPC_PsMerge01Inline(double a, double b) {
    return ZrqPairedDetail::Pack(ZrqPairedDetail::Ps0(a), ZrqPairedDetail::Ps1(b));
}
inline double PPC_PsMerge10Inline(double a, double b) {
    return ZrqPairedDetail::Pack(ZrqPairedDetail::Ps1(a), ZrqPairedDetail::Ps0(b));
}
inline double PPC_PsMerge11Inline(double a, double b) {
    return ZrqPairedDetail::Pack(ZrqPairedDetail::Ps1(a), ZrqPairedDetail::Ps1(b));
}
#endif

// ---- Helpers named by ordinary calls ---------------------------------------------------
// Argument orders are the lifter's: the multiply-adds take (frA, frC, frB), the sums
// (frA, frB, frC), the select (frC, frA, frB); the arithmetic ends with frD as it was.

inline double PPC_PsAdd(double a, double b, double d) { return PPC_PsAddInline(nullptr, a, b, d); }
inline double PPC_PsSub(double a, double b, double d) { return PPC_PsSubInline(nullptr, a, b, d); }
inline double PPC_PsMul(double a, double c, double d) { return PPC_PsMulInline(nullptr, a, c, d); }
inline double PPC_PsDiv(double a, double b, double d) { return PPC_PsDivInline(nullptr, a, b, d); }
inline double PPC_PsMuls0(double a, double c, double d) { return PPC_PsMuls0Inline(nullptr, a, c, d); }
inline double PPC_PsMuls1(double a, double c, double d) { return PPC_PsMuls1Inline(nullptr, a, c, d); }
inline double PPC_PsMadd(double a, double c, double b, double d) { return PPC_PsMaddInline(nullptr, a, c, b, d); }
inline double PPC_PsMsub(double a, double c, double b, double d) { return PPC_PsMsubInline(nullptr, a, c, b, d); }
inline double PPC_PsNmadd(double a, double c, double b, double d) { return PPC_PsNmaddInline(nullptr, a, c, b, d); }
inline double PPC_PsNmsub(double a, double c, double b, double d) { return PPC_PsNmsubInline(nullptr, a, c, b, d); }
inline double PPC_PsMadds0(double a, double c, double b, double d) { return PPC_PsMadds0Inline(nullptr, a, c, b, d); }
inline double PPC_PsMadds1(double a, double c, double b, double d) { return PPC_PsMadds1Inline(nullptr, a, c, b, d); }
inline double PPC_PsSum0(double a, double b, double c, double d) { return PPC_PsSum0Inline(nullptr, a, b, c, d); }
inline double PPC_PsSum1(double a, double b, double c, double d) { return PPC_PsSum1Inline(nullptr, a, b, c, d); }
inline double PPC_PsMerge00(double a, double b) { return PPC_PsMerge00Inline(a, b); }
inline double PPC_PsMerge01(double a, double b) { return PPC_PsMerge01Inline(a, b); }
inline double PPC_PsMerge10(double a, double b) { return PPC_PsMerge10Inline(a, b); }
inline double PPC_PsMerge11(double a, double b) { return PPC_PsMerge11Inline(a, b); }
inline double PPC_PsMr(double b) { return b; }
inline double PPC_PsNeg(double b) { return PPC_PsNegInline(b); }
inline double PPC_PsAbs(double b) { return PPC_PsAbsInline(b); }
inline double PPC_PsNabs(double b) { return PPC_PsNabsInline(b); }
inline double PPC_PsFromScalar(double scalar) { return PPC_PsFromScalarInline(scalar); }
inline double PPC_PsToScalar(double paired) { return PPC_PsToScalarInline(paired); }

// ps_sel: each half is frC's when frA's half is >= 0 (-0 included), frB's otherwise (a NaN
// in frA selects frB).
inline double PPC_PsSel(double c, double a, double b) {
    using namespace ZrqPairedDetail;
    auto pick = [](uint32_t test, uint32_t ifNonNegative, uint32_t otherwise) {
        return SingleFromBits(test) >= 0.0f ? ifNonNegative : otherwise;
    };
    return Pack(pick(Ps0(a), Ps0(c), Ps0(b)), pick(Ps1(a), Ps1(c), Ps1(b)));
}

inline double PPC_PsRes(double b, double previous) {
    using namespace ZrqPairedDetail;
    return GuestPairedResult(nullptr, previous, [b](int half, Rounding r, uint32_t* raised) {
        return ReciprocalEstimate(Half(b, half), r, raised);
    });
}
inline double PPC_PsRsqrte(double b, double previous) {
    using namespace ZrqPairedDetail;
    return GuestPairedResult(nullptr, previous, [b](int half, Rounding r, uint32_t* raised) {
        return ReciprocalSqrtEstimate(Half(b, half), r, raised);
    });
}

// The compares write condition-register field crfD and FPSCR of the calling thread's
// guest context; the "0" forms compare ps0, the "1" forms ps1.
#define ZRQ_PAIRED_COMPARE(Name, Half, Ordered)                                                 \
    template <typename Field>                                                                   \
    inline void Name(Field crfD, double a, double b) {                                          \
        using namespace ZrqPairedDetail;                                                        \
        Compare(CurrentCpuContext(), FieldNumber(crfD), Half(a), Half(b), Ordered);             \
    }
ZRQ_PAIRED_COMPARE(PPC_PsCmpu0, Ps0, false)
ZRQ_PAIRED_COMPARE(PPC_PsCmpu1, Ps1, false)
ZRQ_PAIRED_COMPARE(PPC_PsCmpo0, Ps0, true)
ZRQ_PAIRED_COMPARE(PPC_PsCmpo1, Ps1, true)
#undef ZRQ_PAIRED_COMPARE
