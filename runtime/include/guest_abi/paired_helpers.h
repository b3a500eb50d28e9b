#pragma once

// Paired-single arithmetic, moves, merges, selects, compares and estimates of the guest's
// paired-single extension, in the two forms the generated code uses: the plain helpers
// (`PPC_PsAdd`, ...) that an ordinary helper call names, and the inline forms
// (`PPC_PsAddInline`, ...) that the code generator writes in their place.
//
// A register (`PPC_FPR`, cpu_context.h) holds ps0 as a double and ps1 as a single's bit
// pattern. The helpers here work on the halves as singles' bit patterns, and on the
// two-singles encoding (ps0's bits in the high word of a double, ps1's in the low word) that
// the quantized loads and stores and the SSE2 lanes (paired_lanes.h) take; the instructions'
// forms on registers, where ps0 may be a double, are in paired_arithmetic.h. The moves,
// merges, selects and compares below copy ps0 as the double it is.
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
#include "guest_abi/memory_inline.h"
#include "guest_abi/paired_lanes.h"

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
// a paired-consuming helper, as a constant turned into a register value: its ps0 is then
// the field number.
template <typename Field>
inline uint32_t FieldNumber(Field field);
inline uint32_t FieldNumber(const PPC_FPR& field) { return FieldNumber(field.d); }
template <typename Field>
inline uint32_t FieldNumber(Field field) {
    static_assert(std::is_arithmetic<Field>::value, "a condition-register field number");
    if constexpr (std::is_floating_point<Field>::value) {
        const double number = static_cast<double>(field);
        return number >= 0.0 && number < 8.0 ? static_cast<uint32_t>(number) : 0u;
    } else {
        return static_cast<uint32_t>(field) & 7u;
    }
}

}  // namespace ZrqPairedDetail

// ---- Registers --------------------------------------------------------------------------

namespace ZrqPairedDetail {

// ps0's bits as a single where ps0 is exactly one: a number that converts to a single and
// back unchanged, or a NaN whose payload a single holds (its low 29 fraction bits clear),
// signalling or not.
inline bool SingleOf(double value, uint32_t& bits) {
    const float single = static_cast<float>(value);
    if (static_cast<double>(single) == value) [[likely]] {
        bits = SingleBits(single);
        return true;
    }
    const uint64_t wide = DoubleBits(value);
    const uint64_t fraction = wide & 0x000FFFFFFFFFFFFFull;
    if ((wide & 0x7FF0000000000000ull) != 0x7FF0000000000000ull || fraction == 0 || (fraction & 0x1FFFFFFFu) != 0)
        return false;
    bits = (static_cast<uint32_t>(wide >> 32) & kSignBit) | kExponentMask | static_cast<uint32_t>(fraction >> 29);
    return true;
}

// A double moved into ps1 (a merge of a double ps0 into the single half): narrowed as a
// single store narrows it, by its bits. A move rounds nothing and raises nothing, and a NaN
// keeps its payload's top and its signalling state; a single comes out as itself.
inline uint32_t MovedToSingle(double value) { return PpcConvertToSingleBitsInline(DoubleBits(value)); }

// ps0's single in a two-singles encoding, as a float (lane 1 of the lanes).
ZRQ_MEMORY_INLINE float Ps0Float(double paired) {
#if defined(ZRQ_PAIRED_LANES)
    const __m128 lanes = ZrqPairedLanes::Lanes(paired);
    return _mm_cvtss_f32(_mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(1, 1, 1, 1)));
#else
    return SingleFromBits(Ps0(paired));
#endif
}
// The host's widening of that single, by its bits: exact but for a signalling NaN, which it
// quiets.
ZRQ_MEMORY_INLINE uint64_t HostWidenedPs0(double paired) { return DoubleBits(static_cast<double>(Ps0Float(paired))); }

// The exact widening of the same single without a branch: the host's, with a signalling
// NaN's quiet bit cleared again.
ZRQ_MEMORY_INLINE uint64_t WidenedPs0(double paired) {
    // Signalling: the bits without the sign, doubled, lie strictly between an infinity's
    // and the first quiet NaN's. Their offset from the first signalling NaN's, less the
    // width of that range, borrows in 64 bits just there, and the borrow sets the quiet bit
    // of a double (no compare, no flag moved into a register).
    const uint32_t doubled = Ps0(paired) << 1;
    const uint64_t below = static_cast<uint64_t>(doubled - (kExponentMask << 1) - 1u) - ((kQuietBit << 1) - 1u);
    return HostWidenedPs0(paired) ^ (below & (uint64_t{1} << 51));
}

// Whether the register's two-singles word describes ps0: `d` is the widening of its ps0
// single, the host's (a paired result) or the exact one (a quantized load). Where either
// wrote the register in the same function, the compiler sees one side of a comparison is
// the other and drops the test; these stay inline for that, in the out-of-line paths'
// callers too. Where ps0's single is a signalling NaN, `d` may be that NaN quieted (a scalar
// instruction wrote it over the word): the lanes' arithmetic never lets a NaN lane stand,
// and a store takes the word only for a number, so that difference reaches no result.
// Both comparisons are made (no short circuit), so that whichever the compiler sees true
// drops the other.
ZRQ_MEMORY_INLINE bool PairHolds(const PPC_FPR& fpr) {
    const unsigned host = fpr.raw == HostWidenedPs0(fpr.pair);
    const unsigned exact = fpr.raw == WidenedPs0(fpr.pair);
    return (host | exact) != 0;
}
// Whether ps0 is exactly the word's single widened, so that the word alone gives the whole
// register: the out-of-line paths then take the operand without `d` (paired_arithmetic.h,
// `Handed`), and a quantized load's exact widening, which only the loop's exit or a rare
// path reads, is computed there and not on every pass.
ZRQ_MEMORY_INLINE bool PairGivesPs0(const PPC_FPR& fpr) {
    const unsigned exact = fpr.raw == WidenedPs0(fpr.pair);
    const unsigned host = static_cast<unsigned>(fpr.raw == HostWidenedPs0(fpr.pair)) &
                          static_cast<unsigned>(!IsSignallingNan(Ps0(fpr.pair)));
    return (exact | host) != 0;
}

// The register of ps0 (a double, with the single it is where that is known: `ps0Single`)
// and ps1.
inline PPC_FPR Register(uint64_t ps0, uint32_t ps0Single, uint32_t ps1) {
    PPC_FPR fpr;
    fpr.raw = ps0;
    fpr.pair = Pack(ps0Single, ps1);
    return fpr;
}
// ps0 of `from` (its double and its word's single) with another ps1.
inline PPC_FPR WithPs1(const PPC_FPR& from, uint32_t ps1) { return Register(from.raw, Ps0(from.pair), ps1); }
// A double that may be no single in ps0: the word takes its host narrowing, which describes
// ps0 exactly where ps0 is a single.
inline PPC_FPR Register(double ps0, uint32_t ps1) {
    return Register(DoubleBits(ps0), SingleBits(static_cast<float>(ps0)), ps1);
}
// The register two singles make: ps0 widened exactly (a signalling NaN stays signalling).
inline PPC_FPR FromSingles(uint32_t ps0, uint32_t ps1) { return Register(DoubleBits(Widen(ps0)), ps0, ps1); }
// The register of a two-singles encoding whose ps0 is no NaN (a lanes result that stands):
// the word as it is and its widening, no trip through integer registers.
inline PPC_FPR FromNumberPair(double paired) {
    PPC_FPR fpr;
    fpr.raw = HostWidenedPs0(paired);
    fpr.pair = paired;
    return fpr;
}
// The register of any two-singles encoding (a quantized load's): ps0 widened exactly, a
// signalling NaN staying signalling.
inline PPC_FPR FromEncoding(double paired) {
    PPC_FPR fpr;
    fpr.raw = WidenedPs0(paired);
    fpr.pair = paired;
    return fpr;
}

}  // namespace ZrqPairedDetail

// Writes a paired result into a register (in the context or a resident local): a register
// value as it is, or the two-singles encoding a quantized load gives.
inline void PpcSetPairedFprInline(PPC_FPR& fpr, const PPC_FPR& value) { fpr = value; }
inline void PpcSetPairedFprInline(PPC_FPR& fpr, double paired) { fpr = ZrqPairedDetail::FromEncoding(paired); }

// After a single-precision instruction (lfs, frsp, fadds .. fnmsubs, fres) wrote ps0, ps1
// gets the same single: the processor writes both halves. ps0 is a single there, so the
// host's narrowing is exact; a NaN (lfs of a signalling one) moves by its bits. The word's
// ps0 single is the same bits.
inline void PpcSetPs1FromPs0Inline(PPC_FPR& fpr) {
    const double value = fpr.d;
    const float narrowed = static_cast<float>(value);
    uint32_t single;
    // The first test is on bits, so that where the compiler sees ps0 widened from a single
    // (lfs, a single-precision result) no test is left; a NaN whose host narrowing is its
    // moved bits passes it too.
    if (ZrqPairedDetail::DoubleBits(static_cast<double>(narrowed)) == ZrqPairedDetail::DoubleBits(value) ||
        value == value) [[likely]]
        single = ZrqPairedDetail::SingleBits(narrowed);
    else
        single = ZrqPairedDetail::MovedToSingle(value);
    fpr.pair = ZrqPairedDetail::Pack(single, single);
}

// lfs into a register: ps0 the word's exact widening (a signalling NaN stays signalling), ps1
// and ps0's single the word itself. Narrowing that ps0 again gives the word back for every
// word, so this is what PpcSetPs1FromPs0Inline would write, without the round trip the
// compiler cannot see through (the widening branches on infinities and NaNs).
inline void PpcSetSingleWordInline(PPC_FPR& fpr, uint32_t word) {
    // Through the double: a register written here as bits and elsewhere as a double would
    // be kept in an integer register by the compiler, and every double operation on it
    // would move it across.
    fpr.d = ZrqPairedDetail::DoubleFromBits(PpcConvertToDoubleBitsInline(word));
    fpr.pair = ZrqPairedDetail::Pack(word, word);
}

// A double that names no register read as a paired operand: ps0 the double, ps1 the single
// it moves to.
inline PPC_FPR PPC_PsFromScalarInline(double value) {
    return ZrqPairedDetail::Register(value, ZrqPairedDetail::MovedToSingle(value));
}

// The halves as doubles.
inline double PpcGetPs0Inline(const PPC_FPR& fpr) { return fpr.d; }
inline double PpcGetPs1Inline(const PPC_FPR& fpr) { return ZrqPairedDetail::Widen(ZrqPairedDetail::Ps1(fpr.pair)); }

// Sign operations, merges, moves and the select copy bit patterns: no rounding, no NaN
// quieting. ps0 keeps a double as it is, and its single in the word goes with it (a sign
// operation changes both alike, so the word still describes ps0 where it did).
namespace ZrqPairedDetail {
template <typename Op>
inline PPC_FPR SignOperation(const PPC_FPR& b, Op op) {
    PPC_FPR r;
    r.raw = op(b.raw, 0x8000000000000000ull);
    r.pair = DoubleFromBits(op(DoubleBits(b.pair), 0x8000000080000000ull));
    return r;
}
}  // namespace ZrqPairedDetail
inline PPC_FPR PPC_PsNegInline(const PPC_FPR& b) {
    return ZrqPairedDetail::SignOperation(b, [](uint64_t x, uint64_t sign) { return x ^ sign; });
}
inline PPC_FPR PPC_PsAbsInline(const PPC_FPR& b) {
    return ZrqPairedDetail::SignOperation(b, [](uint64_t x, uint64_t sign) { return x & ~sign; });
}
inline PPC_FPR PPC_PsNabsInline(const PPC_FPR& b) {
    return ZrqPairedDetail::SignOperation(b, [](uint64_t x, uint64_t sign) { return x | sign; });
}
// ps_mergeXY: ps0 from frA's half X, ps1 from frB's half Y.
inline PPC_FPR PPC_PsMerge00Inline(const PPC_FPR& a, const PPC_FPR& b) {
    return ZrqPairedDetail::WithPs1(a, ZrqPairedDetail::MovedToSingle(b.d));
}
inline PPC_FPR PPC_PsMerge01Inline(const PPC_FPR& a, const PPC_FPR& b) {
    return ZrqPairedDetail::WithPs1(a, ZrqPairedDetail::Ps1(b.pair));
}
inline PPC_FPR PPC_PsMerge10Inline(const PPC_FPR& a, const PPC_FPR& b) {
    return ZrqPairedDetail::FromSingles(ZrqPairedDetail::Ps1(a.pair), ZrqPairedDetail::MovedToSingle(b.d));
}
inline PPC_FPR PPC_PsMerge11Inline(const PPC_FPR& a, const PPC_FPR& b) {
    return ZrqPairedDetail::FromSingles(ZrqPairedDetail::Ps1(a.pair), ZrqPairedDetail::Ps1(b.pair));
}

// ---- Helpers named by ordinary calls ---------------------------------------------------
// Argument orders are the lifter's: the select takes (frC, frA, frB).

inline PPC_FPR PPC_PsMerge00(PPC_FPR a, PPC_FPR b) { return PPC_PsMerge00Inline(a, b); }
inline PPC_FPR PPC_PsMerge01(PPC_FPR a, PPC_FPR b) { return PPC_PsMerge01Inline(a, b); }
inline PPC_FPR PPC_PsMerge10(PPC_FPR a, PPC_FPR b) { return PPC_PsMerge10Inline(a, b); }
inline PPC_FPR PPC_PsMerge11(PPC_FPR a, PPC_FPR b) { return PPC_PsMerge11Inline(a, b); }
inline PPC_FPR PPC_PsMr(PPC_FPR b) { return b; }
inline PPC_FPR PPC_PsNeg(PPC_FPR b) { return PPC_PsNegInline(b); }
inline PPC_FPR PPC_PsAbs(PPC_FPR b) { return PPC_PsAbsInline(b); }
inline PPC_FPR PPC_PsNabs(PPC_FPR b) { return PPC_PsNabsInline(b); }

// ps_sel: each half is frC's when frA's half is >= 0 (-0 included), frB's otherwise (a NaN
// in frA selects frB). ps0 is tested as the double it is (a tiny negative double is below
// zero though it would round to -0), and the double selected moves as it is.
inline PPC_FPR PPC_PsSel(PPC_FPR c, PPC_FPR a, PPC_FPR b) {
    using namespace ZrqPairedDetail;
    const bool ps1Picks = SingleFromBits(Ps1(a.pair)) >= 0.0f;
    return WithPs1(a.d >= 0.0 ? c : b, Ps1((ps1Picks ? c : b).pair));
}

// The compares write condition-register field crfD and FPSCR of the calling thread's
// guest context; the "0" forms compare ps0 (the double), the "1" forms ps1.
#define ZRQ_PAIRED_COMPARE(Name, Value, Ordered)                                                \
    template <typename Field>                                                                   \
    inline void Name(Field crfD, PPC_FPR a, PPC_FPR b) {                                        \
        using namespace ZrqPairedDetail;                                                        \
        Compare(CurrentCpuContext(), FieldNumber(crfD), Value(a), Value(b), Ordered);           \
    }
ZRQ_PAIRED_COMPARE(PPC_PsCmpu0, PpcGetPs0Inline, false)
ZRQ_PAIRED_COMPARE(PPC_PsCmpu1, PpcGetPs1Inline, false)
ZRQ_PAIRED_COMPARE(PPC_PsCmpo0, PpcGetPs0Inline, true)
ZRQ_PAIRED_COMPARE(PPC_PsCmpo1, PpcGetPs1Inline, true)
#undef ZRQ_PAIRED_COMPARE
