#pragma once

// Scalar floating point of the guest processor: the single-precision arithmetic helpers,
// the fused multiply-adds, select, square root and the estimates, conversion to integer,
// the FPSCR moves and the floating-point compare, each in the form an ordinary helper
// call names, and the inline forms (`PpcForceSingleValueInline`, `PpcFmulsInline`, ...)
// that the code generator writes in place of a call.
//
// Rounding. The ordinary helpers round as FPSCR[RN] of the calling thread's guest context
// says, and a single-precision result is rounded once from the exact result (the fused
// multiply-adds too). The inline forms evaluate host arithmetic in place, so the FPSCR
// moves also put the host's rounding mode into the guest's (PpcSyncHostFloatMode), and
// every inline form pins its operands and its result around the host operation: the
// compiler may not move it across a change of mode, as it would move a plain operator
// whose operands live in registers.
//
// Status. The ordinary helpers record the instruction's FPSCR status: FPRF, FR and FI
// replaced; the sticky exception bits, with FX when one goes from clear to set, and the
// VX and FEX summaries. The inline forms and the generator's operators have no guest state
// to record status in and record none. An enabled exception (VE, OE, UE, ZE or XE set in
// FPSCR; MSR[FE0, FE1] clear, as a user program runs, so no interrupt is taken) suppresses
// the result: the helpers that take the destination as it was (their last argument) return
// it unchanged, the ordinary ones recording the exception bits but not FR, FI or FPRF. The
// inline forms test the enables once, as one predicted branch to an out-of-line path, or
// where a result is not a plain normal single, so the common path stays as it was. The
// estimates suppress as the arithmetic does, but their inexactness raises nothing XE
// suppresses (an estimate is no rounded result). The square root, no 750 instruction,
// writes its result.
//
// The 750's own rules:
// - A single-precision multiply (fmuls and the single-precision multiply-adds) first
//   rounds frC's significand to 24 bits, to nearest with ties away from zero; the
//   exponent is kept. A frC that is already a single is unchanged.
// - fctiw and fctiwz leave 0xFFF80000 in the high word of frD, 0xFFF80001 for an input of
//   -0.
// - The estimates fres and frsqrte: the processor documents their accuracy (one part in
//   4096), not their bits. fres gives the exact reciprocal rounded to single under RN, like
//   ps_res, a single the generated code also copies into ps1; frsqrte gives the reciprocal square root
//   with its significand rounded to 24 bits (to nearest even), the double's exponent range
//   kept. Both are well within that accuracy and equal on every host.
// - NaNs: the first NaN operand in the order frA, frB, frC is returned quieted (for a
//   multiply frA, then frC); an invalid operation on non-NaN operands gives the default
//   NaN 0x7FF8000000000000; the negating multiply-adds do not negate a NaN.
// - The negating multiply-adds are the multiply-add, rounded, then negated: under a
//   directed rounding mode the rounding comes first.
// - FPRF classes a result as the double the register holds, single-precision ones too.
// - FPSCR[NI] set: a denormal result of single-precision arithmetic becomes a zero of the
//   same sign (the `NoNi` forms skip that test).

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "guest_abi/cpu_context.h"
#include "guest_abi/host_float_mode.h"
#include "guest_abi/integer_helpers.h"
#include "guest_abi/paired_helpers.h"

constexpr uint32_t kPpcFpscrFx = 0x80000000u;
constexpr uint32_t kPpcFpscrFex = 0x40000000u;
constexpr uint32_t kPpcFpscrVx = 0x20000000u;
constexpr uint32_t kPpcFpscrOx = 0x10000000u;
constexpr uint32_t kPpcFpscrUx = 0x08000000u;
constexpr uint32_t kPpcFpscrZx = 0x04000000u;
constexpr uint32_t kPpcFpscrXx = 0x02000000u;
constexpr uint32_t kPpcFpscrVxsnan = 0x01000000u;
constexpr uint32_t kPpcFpscrVxisi = 0x00800000u;
constexpr uint32_t kPpcFpscrVxidi = 0x00400000u;
constexpr uint32_t kPpcFpscrVxzdz = 0x00200000u;
constexpr uint32_t kPpcFpscrVximz = 0x00100000u;
constexpr uint32_t kPpcFpscrVxvc = 0x00080000u;
constexpr uint32_t kPpcFpscrFr = 0x00040000u;
constexpr uint32_t kPpcFpscrFi = 0x00020000u;
constexpr uint32_t kPpcFpscrFprf = 0x0001F000u;
constexpr uint32_t kPpcFpscrFpcc = 0x0000F000u;
constexpr uint32_t kPpcFpscrVxsoft = 0x00000400u;
constexpr uint32_t kPpcFpscrVxsqrt = 0x00000200u;
constexpr uint32_t kPpcFpscrVxcvi = 0x00000100u;
constexpr uint32_t kPpcFpscrNi = 0x00000004u;
constexpr uint32_t kPpcFpscrRn = 0x00000003u;
// Bit 20 is reserved and reads as zero whatever is moved into it.
constexpr uint32_t kPpcFpscrReserved = 0x00000800u;
// Every sticky exception bit, FX included: what mcrfs clears in the field it copies.
constexpr uint32_t kPpcFpscrExceptions = 0x9FF80700u;

namespace ZrqFloatDetail {

using ZrqPairedDetail::DoubleBits;
using ZrqPairedDetail::DoubleFromBits;
using ZrqPairedDetail::SingleBits;
using ZrqPairedDetail::SingleFromBits;

constexpr uint64_t kSign = 0x8000000000000000ull;
constexpr uint64_t kExponent = 0x7FF0000000000000ull;
constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kQuiet = 0x0008000000000000ull;
constexpr uint64_t kDefaultNan = 0x7FF8000000000000ull;
constexpr double kSingleMin = 1.17549435082228750797e-38;  // 2^-126
constexpr double kDoubleMin = 2.22507385850720138309e-308;  // 2^-1022

inline bool IsNan(double v) { return std::isnan(v); }
inline bool IsSignalling(double v) { return IsNan(v) && (DoubleBits(v) & kQuiet) == 0; }
inline double Quiet(double v) { return DoubleFromBits(DoubleBits(v) | kQuiet); }
inline double DefaultNan() { return DoubleFromBits(kDefaultNan); }
inline bool IsZero(double v) { return v == 0.0; }
inline bool IsInf(double v) { return std::isinf(v); }
// A value a single holds exactly (an infinity too; a NaN never compares equal).
inline bool IsSingle(double v) { return static_cast<double>(static_cast<float>(v)) == v; }

inline int HostRounding(uint32_t fpscr) {
    switch (fpscr & kPpcFpscrRn) {
        case 0: return FE_TONEAREST;
        case 1: return FE_TOWARDZERO;
        case 2: return FE_UPWARD;
        default: return FE_DOWNWARD;
    }
}

struct HostResult {
    double value;
    int flags;
};

// `op` evaluated by the host in rounding mode `mode`, with the exceptions it raised.
template <typename Op>
inline HostResult Evaluate(int mode, Op op) {
    const int saved = std::fegetround();
    ModeFence();
    std::fesetround(mode);
    std::feclearexcept(FE_ALL_EXCEPT);
    ModeFence();
    double value = op();
    Pin(value);
    ModeFence();
    const int flags = std::fetestexcept(FE_ALL_EXCEPT);
    std::fesetround(saved);
    ModeFence();
    return {value, flags};
}

// One instruction's status before it is merged into FPSCR.
struct Status {
    uint32_t exceptions = 0;  // sticky bits to raise
    bool fr = false;
    bool fi = false;
    bool tiny = false;  // a nonzero result below the format's normal range, before rounding
};

constexpr uint32_t kEnables = 0x000000F8u;  // VE, OE, UE, ZE, XE

// The enable bits of the exceptions a status raised (an enabled underflow needs only a tiny
// result, not an inexact one), against FPSCR's enables: nonzero when the result is to be
// suppressed.
inline uint32_t EnabledRaised(const Status& status, uint32_t fpscr) {
    uint32_t raised = (status.exceptions & ZrqPairedDetail::kFpscrAllVx) != 0 ? 0x80u : 0u;
    if ((status.exceptions & kPpcFpscrOx) != 0) raised |= 0x40u;
    if ((status.exceptions & kPpcFpscrUx) != 0 || status.tiny) raised |= 0x20u;
    if ((status.exceptions & kPpcFpscrZx) != 0) raised |= 0x10u;
    if (status.fi) raised |= 0x08u;
    return raised & fpscr & kEnables;
}

// The FPRF code of a result: class and sign as C, FL, FG, FE, FU. A result is classed as
// the double it is in the register, a single-precision one too.
inline uint32_t ResultClass(double v) {
    const bool negative = std::signbit(v);
    if (IsNan(v)) return 0x11u;
    if (IsInf(v)) return negative ? 0x09u : 0x05u;
    if (IsZero(v)) return negative ? 0x12u : 0x02u;
    if (std::fabs(v) < kDoubleMin) return negative ? 0x18u : 0x14u;
    return negative ? 0x08u : 0x04u;
}

// VX and FEX follow the other bits; no instruction sets them directly.
inline uint32_t WithSummaries(uint32_t fpscr) {
    fpscr = (fpscr & ZrqPairedDetail::kFpscrAllVx) != 0 ? (fpscr | kPpcFpscrVx) : (fpscr & ~kPpcFpscrVx);
    const uint32_t enabled = (fpscr >> 25) & (fpscr >> 3) & 0x1Fu;
    return enabled != 0 ? (fpscr | kPpcFpscrFex) : (fpscr & ~kPpcFpscrFex);
}

// Every exception bit raised at once: FX goes up when any of them was clear, as raising
// them one by one would do; the summaries only depend on the bits that result. The
// estimates raise XX on every call, so this runs in inner loops.
inline uint32_t Raise(uint32_t fpscr, uint32_t exceptions) {
    const uint32_t fresh = exceptions & ~fpscr;
    if (fresh != 0) fpscr |= fresh | kPpcFpscrFx;
    return WithSummaries(fpscr);
}

// Merges an instruction's status and its result's FPRF code into `ctx`'s FPSCR.
inline void RecordClass(CpuContext* ctx, const Status& status, uint32_t resultClass) {
    uint32_t fpscr = ctx->fpscr & ~(kPpcFpscrFr | kPpcFpscrFi | kPpcFpscrFprf);
    if (status.fr) fpscr |= kPpcFpscrFr;
    if (status.fi) fpscr |= kPpcFpscrFi;
    fpscr |= resultClass << 12;
    ctx->fpscr = Raise(fpscr, status.exceptions | (status.fi ? kPpcFpscrXx : 0u));
}

// Merges an arithmetic instruction's status and its result's class into FPSCR.
inline void Record(const Status& status, double result) { RecordClass(CurrentCpuContext(), status, ResultClass(result)); }

inline uint32_t GuestFpscr() {
    const CpuContext* ctx = CurrentCpuContext();
    return ctx != nullptr ? ctx->fpscr : 0u;
}

// FPSCR of the context a translated function runs on, as its inline forms test the enables:
// through the function's own context parameter, whose stores the compiler sees, so it keeps
// the value in a register between them (the thread's current context is a thread-local load
// and a null test it repeats after every store it cannot place); or the thread's own where
// the caller has no context (a state-free leaf passes none).
inline uint32_t FpscrOf(const CpuContext* ctx) { return ctx != nullptr ? ctx->fpscr : GuestFpscr(); }

// Whether the last operation that met an enabled exception on its way suppressed its result.
// A suppressing operation gives back the destination's double, and where the instruction is a
// single-precision one the statement that then writes ps1 reads this, on the same rare path
// (an enable set), to leave ps1 as it was too: the processor keeps the whole register. Every
// operation that takes the destination as it was sets it whenever an enable is set, so what
// that statement reads is its own instruction's answer.
inline thread_local bool lastResultSuppressed = false;
inline bool NoteSuppressed(bool suppressed) {
    lastResultSuppressed = suppressed;
    return suppressed;
}

// Records an instruction's status, or, when an exception it raised is enabled and the
// caller knows the destination as it was (`previous`), only its exception bits, and gives
// that destination back: the result is suppressed.
inline double Finish(const Status& status, double result, const double* previous) {
    if (previous != nullptr) {
        CpuContext* ctx = CurrentCpuContext();
        if (ctx != nullptr && (ctx->fpscr & kEnables) != 0 && NoteSuppressed(EnabledRaised(status, ctx->fpscr) != 0))
            [[unlikely]] {
            const uint32_t fpscr = ctx->fpscr & ~(kPpcFpscrFr | kPpcFpscrFi);
            ctx->fpscr = Raise(fpscr, status.exceptions | (status.fi ? kPpcFpscrXx : 0u));
            return *previous;
        }
    }
    Record(status, result);
    return result;
}

inline uint32_t SignallingBits(double a, double b, double c) {
    return (IsSignalling(a) || IsSignalling(b) || IsSignalling(c)) ? kPpcFpscrVxsnan : 0u;
}

// The NaN result of an operation whose operands, in precedence order, include a NaN.
inline bool FirstNan(double& out, double first, double second, double third) {
    if (IsNan(first)) out = Quiet(first);
    else if (IsNan(second)) out = Quiet(second);
    else if (IsNan(third)) out = Quiet(third);
    else return false;
    return true;
}

// The invalid-operation cases of a*c + b (subtract: a*c - b) on non-NaN operands.
inline uint32_t MultiplyAddInvalid(double a, double c, double b, bool subtract) {
    const bool productInvalid = (IsInf(a) && IsZero(c)) || (IsZero(a) && IsInf(c));
    if (productInvalid) return kPpcFpscrVximz;
    if (IsNan(a) || IsNan(c) || IsNan(b)) return 0;
    if ((IsInf(a) || IsInf(c)) && IsInf(b)) {
        const bool productNegative = std::signbit(a) != std::signbit(c);
        const bool addendNegative = std::signbit(b) != subtract;
        if (productNegative != addendNegative) return kPpcFpscrVxisi;
    }
    return 0;
}

// frC as a single-precision multiply reads it: the significand rounded to 24 bits, to
// nearest with ties away from zero, the exponent and the sign kept (a carry out of the
// significand moves into the exponent, as it should). A denormal double is normalised
// first: its 24 bits are counted from its leading one, not from the format's.
inline double MultiplierOperand(double c) {
    const uint64_t bits = DoubleBits(c);
    if ((bits & kExponent) == kExponent) return c;
    int droppedBits = 29;
    if ((bits & kExponent) == 0) {
        const uint64_t fraction = bits & kFraction;
        if (fraction == 0) return c;
        const int leading = 63 - __builtin_clzll(fraction);  // the leading one's bit, below 52
        droppedBits = leading - 23;
        if (droppedBits <= 0) return c;
    }
    const uint64_t dropped = (uint64_t{1} << droppedBits) - 1;
    return DoubleFromBits((bits + (uint64_t{1} << (droppedBits - 1))) & ~dropped);
}

// A finite double's significand rounded to 24 bits, to nearest with ties to even, its
// exponent kept: a single's precision over the double's range.
inline double SignificandTo24Bits(double v) {
    const uint64_t bits = DoubleBits(v);
    if ((bits & kExponent) == kExponent) return v;
    constexpr uint64_t dropped = (uint64_t{1} << 29) - 1;
    const uint64_t half = (uint64_t{1} << 28) - 1 + ((bits >> 29) & 1u);
    return DoubleFromBits((bits + half) & ~dropped);
}

// A double that carries the exact value's sticky information in its last bit (rounded to
// odd), from the host-rounded value and its exact error: rounding it once more, to single,
// rounds the exact value once.
inline double RoundedToOdd(double rounded, double error) {
    if (error == 0.0 || !std::isfinite(rounded) || rounded == 0.0) return rounded;
    uint64_t bits = DoubleBits(rounded);
    if ((bits & 1u) == 0) {
        if (std::signbit(error) == std::signbit(rounded)) ++bits;
        else --bits;
    }
    return DoubleFromBits(bits);
}

// The guest's single-precision rounding, its non-IEEE flush only where honoured.
inline ZrqPairedDetail::Rounding SingleRounding(bool honourNonIeee) {
    const ZrqPairedDetail::Rounding guest = ZrqPairedDetail::GuestRounding();
    return ZrqPairedDetail::Rounding{guest.Mode, honourNonIeee && guest.FlushDenormals};
}

// A value that is a single already, or a NaN to narrow, as the double the register holds.
inline double ToSingle(double value) {
    return ZrqPairedDetail::Widen(ZrqPairedDetail::RoundToSingle(value, ZrqPairedDetail::kNearest));
}

// The exact result of `op` rounded once to single precision under the guest's RN, and its
// status. `op` must give the exact result rounded by the host's mode.
template <typename Op>
inline double RoundSingle(Op op, bool honourNonIeee, Status& status) {
    const uint32_t fpscr = GuestFpscr();
    const HostResult truncated = Evaluate(FE_TOWARDZERO, op);
    double odd = truncated.value;
    bool inexact = (truncated.flags & FE_INEXACT) != 0;
    if (inexact && std::isfinite(odd)) odd = DoubleFromBits(DoubleBits(odd) | 1u);
    // An exact zero takes its sign from the rounding mode (x + -x is -0 rounding down).
    if (!inexact && odd == 0.0) odd = Evaluate(HostRounding(fpscr), op).value;
    const HostResult single = Evaluate(HostRounding(fpscr), [odd]() mutable {
        Pin(odd);
        float narrowed = static_cast<float>(odd);
        Pin(narrowed);
        return static_cast<double>(narrowed);
    });
    inexact = inexact || (single.flags & FE_INEXACT) != 0;
    double result = single.value;
    if ((truncated.flags & FE_DIVBYZERO) != 0) status.exceptions |= kPpcFpscrZx;
    if ((single.flags & FE_OVERFLOW) != 0) status.exceptions |= kPpcFpscrOx;
    // Tininess before rounding, as the processor detects it.
    status.tiny = odd != 0.0 && std::fabs(odd) < kSingleMin;
    if (inexact && status.tiny) status.exceptions |= kPpcFpscrUx;
    status.fi = inexact;
    status.fr = inexact && std::fabs(result) > std::fabs(odd);
    if (honourNonIeee && (fpscr & kPpcFpscrNi) != 0 && result != 0.0 && std::fabs(result) < kSingleMin)
        result = std::copysign(0.0, result);
    return result;
}

// The exact result of `op` rounded to double precision under the guest's RN, and its
// status; `op` is evaluated once in that mode and once toward zero to learn FR.
template <typename Op>
inline double RoundDouble(Op op, Status& status) {
    const HostResult rounded = Evaluate(HostRounding(GuestFpscr()), op);
    const HostResult truncated = Evaluate(FE_TOWARDZERO, op);
    const bool inexact = (rounded.flags & FE_INEXACT) != 0;
    if ((rounded.flags & FE_DIVBYZERO) != 0) status.exceptions |= kPpcFpscrZx;
    if ((rounded.flags & FE_OVERFLOW) != 0) status.exceptions |= kPpcFpscrOx;
    // Tiny before rounding: a nonzero exact result below the normal range, one that
    // truncates to zero (an inexact zero) too.
    status.tiny = (truncated.value != 0.0 || inexact) && std::fabs(truncated.value) < kDoubleMin;
    if (inexact && status.tiny) status.exceptions |= kPpcFpscrUx;
    status.fi = inexact;
    status.fr = inexact && std::fabs(rounded.value) > std::fabs(truncated.value);
    return rounded.value;
}

// An arithmetic instruction's result and status: NaN operands and invalid operations
// first, then the rounded host result (negated for the negating multiply-adds, a NaN
// excepted). One invalid-operation bit is raised: VXIMZ for an infinite times zero product
// whatever the addend, else VXSNAN for a signalling NaN operand, else the operation's own.
template <typename Op>
inline double Compute(double first, double second, double third, uint32_t invalid, bool single, bool honourNonIeee,
                      bool negate, Op op, Status& status) {
    const uint32_t signalling = SignallingBits(first, second, third);
    status.exceptions = (signalling != 0 && invalid != kPpcFpscrVximz) ? signalling : invalid;
    double result = 0.0;
    if (FirstNan(result, first, second, third)) {
        if (single) result = ToSingle(result);
    } else if (invalid != 0) {
        result = DefaultNan();
    } else {
        result = single ? RoundSingle(op, honourNonIeee, status) : RoundDouble(op, status);
        if (negate) result = -result;
    }
    return result;
}

// The same, recorded into FPSCR, or suppressed (see Finish).
template <typename Op>
inline double Arithmetic(double first, double second, double third, uint32_t invalid, bool single,
                         bool honourNonIeee, bool negate, Op op, const double* previous = nullptr) {
    Status status;
    const double result = Compute(first, second, third, invalid, single, honourNonIeee, negate, op, status);
    return Finish(status, result, previous);
}

inline uint32_t AddInvalid(double a, double b, bool subtract) {
    return IsInf(a) && IsInf(b) && ((std::signbit(a) != std::signbit(b)) != subtract) ? kPpcFpscrVxisi : 0u;
}
inline uint32_t MultiplyInvalid(double a, double c) {
    return (IsInf(a) && IsZero(c)) || (IsZero(a) && IsInf(c)) ? kPpcFpscrVximz : 0u;
}
inline uint32_t DivideInvalid(double a, double b) {
    if (IsInf(a) && IsInf(b)) return kPpcFpscrVxidi;
    if (IsZero(a) && IsZero(b)) return kPpcFpscrVxzdz;
    return 0;
}

// a*c + b (or - b) with status, rounded once and then negated when `negate` is set;
// `single` also narrows frC first.
inline double MultiplyAdd(double a, double c, double b, bool subtract, bool negate, bool single, bool honourNonIeee,
                          const double* previous = nullptr) {
    const double multiplier = single ? MultiplierOperand(c) : c;
    const double addend = subtract ? -b : b;
    return Arithmetic(a, b, c, MultiplyAddInvalid(a, c, b, subtract), single, honourNonIeee, negate, [a, multiplier, addend] {
        return PinnedFusedMultiplyAdd(a, multiplier, addend);
    }, previous);
}

// The inline forms' NaN and invalid cases, which the host would answer with its own NaN
// rules; false when the host's answer stands.
inline bool InlineNan(double& out, double first, double second, double third, uint32_t invalid) {
    if (FirstNan(out, first, second, third)) return true;
    if (invalid == 0) return false;
    out = DefaultNan();
    return true;
}

inline double Fctiw(double x, bool truncate) {
    CpuContext* ctx = CurrentCpuContext();
    const uint64_t high = DoubleBits(x) == kSign ? 0xFFF80001ull : 0xFFF80000ull;
    Status status;
    uint32_t word = 0;
    if (IsNan(x)) {
        status.exceptions = kPpcFpscrVxcvi | SignallingBits(x, 0.0, 0.0);
        word = 0x80000000u;
    } else {
        const int mode = truncate ? FE_TOWARDZERO : HostRounding(ctx->fpscr);
        const HostResult rounded = Evaluate(mode, [x]() mutable {
            Pin(x);
            return std::nearbyint(x);
        });
        if (rounded.value > 2147483647.0) {
            status.exceptions = kPpcFpscrVxcvi;
            word = 0x7FFFFFFFu;
        } else if (rounded.value < -2147483648.0) {
            status.exceptions = kPpcFpscrVxcvi;
            word = 0x80000000u;
        } else {
            word = static_cast<uint32_t>(static_cast<int32_t>(rounded.value));
            status.fi = rounded.value != x;
            status.fr = std::fabs(rounded.value) > std::fabs(x);
        }
    }
    uint32_t fpscr = ctx->fpscr & ~(kPpcFpscrFr | kPpcFpscrFi);
    // An invalid conversion classes its result as a quiet NaN; a valid one leaves FPRF.
    if (status.exceptions != 0) fpscr = (fpscr & ~kPpcFpscrFprf) | (0x11u << 12);
    if (status.fr) fpscr |= kPpcFpscrFr;
    if (status.fi) fpscr |= kPpcFpscrFi;
    ctx->fpscr = Raise(fpscr, status.exceptions | (status.fi ? kPpcFpscrXx : 0u));
    return DoubleFromBits((high << 32) | word);
}

inline uint32_t FieldMask(uint32_t field) { return 0xF0000000u >> (4u * (field & 7u)); }

// After a move into FPSCR: the summaries, and the host's rounding mode for the guest's.
inline void StoreFpscr(CpuContext* ctx, uint32_t fpscr);

}  // namespace ZrqFloatDetail

// Puts the host's rounding mode into the one FPSCR[RN] selects, so that the arithmetic the
// generator writes as C++ operators rounds as the guest's does. The FPSCR moves call it;
// whatever switches the calling thread to another guest context calls it too.
inline void PpcSyncHostFloatMode(uint32_t fpscr) {
    ZrqFloatDetail::ModeFence();
    std::fesetround(ZrqFloatDetail::HostRounding(fpscr));
    ZrqFloatDetail::ModeFence();
}

inline void ZrqFloatDetail::StoreFpscr(CpuContext* ctx, uint32_t fpscr) {
    ctx->fpscr = WithSummaries(fpscr & ~kPpcFpscrReserved);
    PpcSyncHostFloatMode(ctx->fpscr);
}

// ---- Inline forms ----------------------------------------------------------------------

// frsp, and the rounding of the single-precision operators: a double rounded to single in
// the host's (that is the guest's) rounding mode, a NaN quieted with the top of its
// payload, a denormal result flushed in non-IEEE mode.
inline float PpcForceSingleValueInline(double value) {
    return ZrqFloatDetail::SingleFromBits(ZrqPairedDetail::RoundToSingle(value, ZrqFloatDetail::SingleRounding(true)));
}

namespace ZrqFloatDetail {
// frsp where an enable is set: the rounding's status decides whether the result is
// suppressed, leaving the destination as it was (`previous`), as the arithmetic's does.
ZRQ_FLOAT_COLD inline double FrspEnabled(double b, double previous, uint32_t fpscr) {
    Status status;
    const double result = Compute(b, 0.0, 0.0, 0u, true, true, false, [b]() mutable {
        Pin(b);
        return b;
    }, status);
    return NoteSuppressed(EnabledRaised(status, fpscr) != 0) ? previous : result;
}
}  // namespace ZrqFloatDetail
// frsp into a register that may have to be left whole: a signalling NaN (VE), an overflow
// (OE), a result tiny in single (UE) or an inexact rounding (XE), where enabled, keeps the
// destination as it was (`d`). With every enable clear, the common path, it is frsp's
// rounding alone; the statement writing ps1 after it reads the same test.
ZRQ_FLOAT_INLINE double PpcFrspInline(const CpuContext* ctx, double b, double d) {
    using namespace ZrqFloatDetail;
    const uint32_t fpscr = FpscrOf(ctx);
    if ((fpscr & kEnables) != 0) [[unlikely]]
        return FrspEnabled(b, d, fpscr);
    return static_cast<double>(PpcForceSingleValueInline(b));
}

// `rounding`: the guest's, its non-IEEE flush only where honoured.
inline float PpcFmulsRounded(double a, double c, ZrqPairedDetail::Rounding rounding) {
    using namespace ZrqFloatDetail;
    double nan = 0.0;
    if (InlineNan(nan, a, c, 0.0, MultiplyInvalid(a, c)))
        return SingleFromBits(ZrqPairedDetail::RoundToSingle(nan, ZrqPairedDetail::kNearest));
    const double m = MultiplierOperand(c);
    const double product = a * m;
    // frA is nearly always a single already: two 24-bit significands make at most 48 bits,
    // so the host's product is exact unless it falls below the double's normal range, and
    // its error is known to be zero without the fused multiply-add (a library call on a
    // host built without FMA).
    const bool exact = IsSingle(a) && !(std::fabs(product) < kDoubleMin);
    const double error = exact ? 0.0 : FusedMultiplyAdd(a, m, -product);
    return SingleFromBits(ZrqPairedDetail::RoundToSingle(RoundedToOdd(product, error), rounding));
}
inline double PPC_FmulsRounded(double a, double c, bool honourNonIeee, const double* previous);
namespace ZrqFloatDetail {
// The ordinary helper's result, its status unrecorded.
ZRQ_FLOAT_COLD inline double FmulsEnabled(double a, double c, double d) {
    const uint32_t fpscr = CurrentCpuContext()->fpscr;
    const double result = PPC_FmulsRounded(a, c, true, &d);
    CurrentCpuContext()->fpscr = fpscr;
    return result;
}
ZRQ_FLOAT_COLD inline float FmulsRoundedOffCommonPath(double a, double c, uint32_t guest) {
    return PpcFmulsRounded(a, c, {guest & 3u, (guest & kPpcFpscrNi) != 0});
}
}  // namespace ZrqFloatDetail
// Always inlined, as InPlaceSingle is: the common path is a product of two singles that the
// host rounds exactly once (24 x 24 bits fit a double), under round-to-nearest without the
// flush; frC's 24-bit rounding leaves a single unchanged.
ZRQ_FLOAT_INLINE double PpcFmulsInline(const CpuContext* ctx, double a, double c, double d) {
    using namespace ZrqFloatDetail;
    // The rounding comes from the same FPSCR word as the enables, read through `ctx`.
    const uint32_t guest = FpscrOf(ctx);
    if ((guest & kEnables) != 0) [[unlikely]]
        return FmulsEnabled(a, c, d);
    if ((guest & (kPpcFpscrRn | kPpcFpscrNi)) == 0 && IsSingle(a) && IsSingle(c)) [[likely]] {
        double product = a * c;
        Pin(product);
        float narrowed = static_cast<float>(product);
        Pin(narrowed);
        if (!IsNan(narrowed)) [[likely]]
            return static_cast<double>(narrowed);
    }
    return static_cast<double>(FmulsRoundedOffCommonPath(a, c, guest));
}
inline double PpcFmulsNoNiInline(double a, double c) {
    return static_cast<double>(PpcFmulsRounded(a, c, ZrqFloatDetail::SingleRounding(false)));
}

// The fused multiply-adds in place take frD as it was last: with an exception enabled the
// ordinary helper's result (without its status) decides, which may keep it.
namespace ZrqFloatDetail {
ZRQ_FLOAT_COLD inline double FmaddEnabled(double a, double c, double b, bool subtract, bool negate, double previous,
                                          uint32_t fpscr) {
    Status status;
    const double multiplier = c, addend = subtract ? -b : b;
    const double result = Compute(a, b, c, MultiplyAddInvalid(a, c, b, subtract), false, false, negate,
                                  [a, multiplier, addend] {
                                      return PinnedFusedMultiplyAdd(a, multiplier, addend);
                                  }, status);
    return EnabledRaised(status, fpscr) != 0 ? previous : result;
}
}  // namespace ZrqFloatDetail

// `hostNan`: a NaN result is left as the host made it (see the HostNan forms below).
// Always inlined, as the double operations' common path is (InPlaceDouble).
ZRQ_FLOAT_INLINE double PpcFmaddRounded(double a, double c, double b, bool subtract, bool negate, double previous,
                              uint32_t fpscr, bool hostNan = false) {
    using namespace ZrqFloatDetail;
    if ((fpscr & kEnables) != 0) [[unlikely]]
        return FmaddEnabled(a, c, b, subtract, negate, previous, fpscr);
    // The host's result is a NaN exactly when an operand is one or the operation is
    // invalid, so the processor's NaN rules are only asked for then.
    double sum = FusedMultiplyAdd(a, c, subtract ? -b : b);
    Pin(sum);
    if (!hostNan && IsNan(sum)) [[unlikely]] {
        InlineNan(sum, a, b, c, MultiplyAddInvalid(a, c, b, subtract));
        return sum;
    }
    return negate ? -sum : sum;
}
inline double PpcFmaddInline(const CpuContext* ctx, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, false, false, d, ZrqFloatDetail::FpscrOf(ctx));
}
inline double PpcFmsubInline(const CpuContext* ctx, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, true, false, d, ZrqFloatDetail::FpscrOf(ctx));
}
inline double PpcFnmaddInline(const CpuContext* ctx, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, false, true, d, ZrqFloatDetail::FpscrOf(ctx));
}
inline double PpcFnmsubInline(const CpuContext* ctx, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, true, true, d, ZrqFloatDetail::FpscrOf(ctx));
}

// The HostNan forms are the in-place forms without the processor's NaN in place of the
// host's: with no exception enabled, a NaN result is whichever NaN the host gives (a
// negated one too), any other result the same. The generator writes them for an operation
// whose result only later operations of the same kind read before one of them is tested:
// a NaN operand makes each of these operations' results a NaN, so a test of the last ones
// finds any NaN of the sequence, and the sequence is computed again with the ordinary
// in-place forms from the operands it had, which gives the processor's results. Nothing
// between the operations of such a sequence may change FPSCR or read an FPR, so the forms
// take FPSCR as the sequence read it once, before its first operation.
// The forms without an enabled exception to test, for the second computation.
inline double PpcFmaddInline(double a, double c, double b) { return PpcFmaddRounded(a, c, b, false, false, 0.0, 0u); }
inline double PpcFmsubInline(double a, double c, double b) { return PpcFmaddRounded(a, c, b, true, false, 0.0, 0u); }
inline double PpcFnmaddInline(double a, double c, double b) { return PpcFmaddRounded(a, c, b, false, true, 0.0, 0u); }
inline double PpcFnmsubInline(double a, double c, double b) { return PpcFmaddRounded(a, c, b, true, true, 0.0, 0u); }
// FPSCR as a sequence of HostNan forms reads it, once: nothing in the sequence changes it,
// and a local keeps the compiler from loading it again after every out-of-line path.
inline uint32_t PpcFloatFpscrInline(const CpuContext* ctx) { return ZrqFloatDetail::FpscrOf(ctx); }
// No exception is enabled in this FPSCR: the forms then take no enabled path, with this
// value or with 0.
inline bool PpcFloatEnablesClearInline(uint32_t fpscr) { return (fpscr & ZrqFloatDetail::kEnables) == 0; }
// Whether a sequence of HostNan forms is to be computed again: one of its tested results is
// a NaN, and no exception is enabled (the forms then took the ordinary path themselves).
template <typename... Results>
inline bool PpcFloatHostNanSeenInline(uint32_t fpscr, Results... results) {
    if ((std::isnan(results) || ...)) [[unlikely]]
        return (fpscr & ZrqFloatDetail::kEnables) == 0;
    return false;
}
inline double PpcFmaddHostNanInline(uint32_t fpscr, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, false, false, d, fpscr, true);
}
inline double PpcFmsubHostNanInline(uint32_t fpscr, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, true, false, d, fpscr, true);
}
inline double PpcFnmaddHostNanInline(uint32_t fpscr, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, false, true, d, fpscr, true);
}
inline double PpcFnmsubHostNanInline(uint32_t fpscr, double a, double c, double b, double d) {
    return PpcFmaddRounded(a, c, b, true, true, d, fpscr, true);
}

// Double-precision add, subtract, multiply and divide into an FPR: the host's result in its
// (the guest's) rounding mode, with the processor's NaN in place of the host's: the first
// NaN operand quieted (frA, then frB or frC), the default NaN for an invalid operation.
// The forms that take frD as it was (`d`, as the lifter passes it) keep it when an exception
// FPSCR enables is raised: the enables are tested once, ahead of the operation, and any
// enable set leads to the ordinary helper's computation (its status unrecorded), out of
// line. Nothing but an inexact result needs the test on the common path, and an inexact
// result is the common one, so the test stays the single predicted branch it is.
namespace ZrqFloatDetail {
inline uint32_t AddInvalidOf(double a, double b) { return AddInvalid(a, b, false); }
inline uint32_t SubtractInvalidOf(double a, double b) { return AddInvalid(a, b, true); }
inline uint32_t MultiplyInvalidOf(double a, double b) { return MultiplyInvalid(a, b); }
inline uint32_t DivideInvalidOf(double a, double b) { return DivideInvalid(a, b); }

template <typename Op>
ZRQ_FLOAT_COLD double InPlaceDoubleEnabled(double a, double b, uint32_t (*invalid)(double, double), Op op,
                                           double previous, uint32_t fpscr) {
    Status status;
    const double result = Compute(a, b, 0.0, invalid(a, b), false, false, false, [a, b, op]() mutable {
        Pin(a, b);
        return op(a, b);
    }, status);
    return EnabledRaised(status, fpscr) != 0 ? previous : result;
}

// Pinning one operand is enough to keep the operation after a change of mode: it cannot
// start before its operand leaves the pin. Pinning both would cost a register copy for
// every operand still live afterwards (x * x pins the same value twice).
// Always inlined: a translated function is often beyond the compiler's inlining limits, and
// a call per operation spills every live double around it.
template <typename Op>
ZRQ_FLOAT_INLINE double InPlaceDouble(double a, double b, uint32_t (*invalid)(double, double), Op op,
                            const double* previous = nullptr, uint32_t fpscr = 0, bool hostNan = false) {
    if (previous != nullptr && (fpscr & kEnables) != 0) [[unlikely]]
        return InPlaceDoubleEnabled(a, b, invalid, op, *previous, fpscr);
    double pinned = a;
    Pin(pinned);
    double result = op(pinned, b);
    Pin(result);
    if (!hostNan && IsNan(result)) [[unlikely]]
        InlineNan(result, a, b, 0.0, invalid(a, b));
    return result;
}

// The two-operand forms' operation, which the compiler may keep out of line: besides the
// IR's binaries they are the second computation of a sequence that met a NaN, a rare path.
template <typename Op>
inline double InPlaceDoubleBinary(double a, double b, uint32_t (*invalid)(double, double), Op op) {
    return InPlaceDouble(a, b, invalid, op);
}
}  // namespace ZrqFloatDetail

// The two-operand forms are the IR's floating-point binaries, which carry no destination as
// it was; the lifter writes the instructions as calls of the three-operand forms.
#define ZRQ_FLOAT_DOUBLE_IN_PLACE(Name, HostNanName, Invalid, Operator)                                     \
    inline double Name(double a, double b) {                                                                \
        return ZrqFloatDetail::InPlaceDoubleBinary(a, b, ZrqFloatDetail::Invalid,                           \
                                                   [](double x, double y) { return x Operator y; });        \
    }                                                                                                       \
    inline double Name(const CpuContext* ctx, double a, double b, double d) {                              \
        return ZrqFloatDetail::InPlaceDouble(a, b, ZrqFloatDetail::Invalid,                                 \
                                             [](double x, double y) { return x Operator y; }, &d,           \
                                             ZrqFloatDetail::FpscrOf(ctx));                                 \
    }                                                                                                       \
    inline double HostNanName(uint32_t fpscr, double a, double b, double d) {                              \
        return ZrqFloatDetail::InPlaceDouble(a, b, ZrqFloatDetail::Invalid,                                 \
                                             [](double x, double y) { return x Operator y; }, &d, fpscr,    \
                                             true);                                                         \
    }
ZRQ_FLOAT_DOUBLE_IN_PLACE(PpcFaddInline, PpcFaddHostNanInline, AddInvalidOf, +)
ZRQ_FLOAT_DOUBLE_IN_PLACE(PpcFsubInline, PpcFsubHostNanInline, SubtractInvalidOf, -)
ZRQ_FLOAT_DOUBLE_IN_PLACE(PpcFmulInline, PpcFmulHostNanInline, MultiplyInvalidOf, *)
ZRQ_FLOAT_DOUBLE_IN_PLACE(PpcFdivInline, PpcFdivHostNanInline, DivideInvalidOf, /)
#undef ZRQ_FLOAT_DOUBLE_IN_PLACE

// The low word of an FPR's bits: the integer that fctiw/fctiwz left there.
inline uint32_t PPC_FprLowWordInline(double value) {
    return static_cast<uint32_t>(ZrqFloatDetail::DoubleBits(value));
}

// ---- Single-precision arithmetic -------------------------------------------------------

#define ZRQ_FLOAT_SINGLE_BINARY(Name, NoNiName, Invalid, Operation)                                           \
    inline double Name##Rounded(double a, double b, bool honourNonIeee, const double* previous) {             \
        using namespace ZrqFloatDetail;                                                                       \
        return Arithmetic(a, b, 0.0, Invalid, true, honourNonIeee, false, [a, b]() mutable {                         \
            Pin(a);                                                                                           \
            Pin(b);                                                                                           \
            return Operation;                                                                                 \
        }, previous);                                                                                         \
    }                                                                                                         \
    inline double Name(double a, double b, double d) { return Name##Rounded(a, b, true, &d); }                \
    inline double NoNiName(double a, double b) { return Name##Rounded(a, b, false, nullptr); }
ZRQ_FLOAT_SINGLE_BINARY(PPC_Fadds, PPC_FaddsNoNi, AddInvalid(a, b, false), a + b)
ZRQ_FLOAT_SINGLE_BINARY(PPC_Fsubs, PPC_FsubsNoNi, AddInvalid(a, b, true), a - b)
ZRQ_FLOAT_SINGLE_BINARY(PPC_Fdivs, PPC_FdivsNoNi, DivideInvalid(a, b), a / b)
#undef ZRQ_FLOAT_SINGLE_BINARY

namespace ZrqFloatDetail {

// Single-precision add, subtract and divide in place: rounded once to single in the guest's
// mode, with the processor's NaNs, and without status. Two singles need no more than the
// host: their double result rounded to single in the same mode is the exact result rounded
// once (a double has more than twice a single's precision, and a directed mode rounds the
// same way twice). Any other operand takes the exact rounding of the ordinary helper. With
// an exception enabled, the ordinary helper's computation (its status unrecorded) decides
// whether the destination as it was (`previous`, given unless the form is a no-NI one) is
// kept.
template <typename Op>
ZRQ_FLOAT_COLD double InPlaceSingleEnabled(double a, double b, uint32_t (*invalid)(double, double), bool honourNonIeee,
                                           Op op, double previous, uint32_t fpscr) {
    Status status;
    const double result = Compute(a, b, 0.0, invalid(a, b), true, honourNonIeee, false, [a, b, op]() mutable {
        Pin(a, b);
        return op(a, b);
    }, status);
    return NoteSuppressed(EnabledRaised(status, fpscr) != 0) ? previous : result;
}
template <typename Op>
ZRQ_FLOAT_COLD double InPlaceSingleExact(double a, double b, uint32_t (*invalid)(double, double), bool honourNonIeee,
                                         Op op) {
    double nan = 0.0;
    if (InlineNan(nan, a, b, 0.0, invalid(a, b))) return ToSingle(nan);
    Status unrecorded;
    return RoundSingle([a, b, op]() mutable {
        Pin(a, b);
        return op(a, b);
    }, honourNonIeee, unrecorded);
}
// Always inlined, as the double operations' common path is: the compiler then also sees the
// enables test that the statement writing ps1 after a single-precision result repeats
// (PpcFloatSetSingleHalvesInline), and drops it on the common path.
template <typename Op>
ZRQ_FLOAT_INLINE double InPlaceSingle(double a, double b, uint32_t (*invalid)(double, double), bool honourNonIeee, Op op,
                                      const double* previous = nullptr, uint32_t fpscr = 0) {
    Pin(a, b);
    if (previous != nullptr && (fpscr & kEnables) != 0) [[unlikely]]
        return InPlaceSingleEnabled(a, b, invalid, honourNonIeee, op, *previous, fpscr);
    if (IsSingle(a) && IsSingle(b)) [[likely]] {
        double wide = op(a, b);
        Pin(wide);
        float narrowed = static_cast<float>(wide);
        Pin(narrowed);
        if (IsNan(narrowed)) [[unlikely]]
            return DefaultNan();
        if (honourNonIeee && narrowed != 0.0f && std::fabs(narrowed) < static_cast<float>(kSingleMin) &&
            (GuestFpscr() & kPpcFpscrNi) != 0)
            narrowed = std::copysign(0.0f, narrowed);
        return static_cast<double>(narrowed);
    }
    return InPlaceSingleExact(a, b, invalid, honourNonIeee, op);
}
}  // namespace ZrqFloatDetail

#define ZRQ_FLOAT_SINGLE_IN_PLACE(Name, NoNiName, Invalid, Operator)                                   \
    inline double Name(const CpuContext* ctx, double a, double b, double d) {                           \
        return ZrqFloatDetail::InPlaceSingle(a, b, ZrqFloatDetail::Invalid, true,                         \
                                             [](double x, double y) { return x Operator y; }, &d,        \
                                             ZrqFloatDetail::FpscrOf(ctx));                              \
    }                                                                                                    \
    inline double NoNiName(double a, double b) {                                                         \
        return ZrqFloatDetail::InPlaceSingle(a, b, ZrqFloatDetail::Invalid, false,                        \
                                             [](double x, double y) { return x Operator y; });           \
    }
ZRQ_FLOAT_SINGLE_IN_PLACE(PpcFaddsInline, PpcFaddsNoNiInline, AddInvalidOf, +)
ZRQ_FLOAT_SINGLE_IN_PLACE(PpcFsubsInline, PpcFsubsNoNiInline, SubtractInvalidOf, -)
ZRQ_FLOAT_SINGLE_IN_PLACE(PpcFdivsInline, PpcFdivsNoNiInline, DivideInvalidOf, /)
#undef ZRQ_FLOAT_SINGLE_IN_PLACE

inline double PPC_FmulsRounded(double a, double c, bool honourNonIeee, const double* previous) {
    using namespace ZrqFloatDetail;
    const double m = MultiplierOperand(c);
    return Arithmetic(a, c, 0.0, MultiplyInvalid(a, c), true, honourNonIeee, false, [a, m]() mutable {
        double multiplier = m;
        Pin(a);
        Pin(multiplier);
        return a * multiplier;
    }, previous);
}
inline double PPC_Fmuls(double a, double c, double d) { return PPC_FmulsRounded(a, c, true, &d); }
inline double PPC_FmulsNoNi(double a, double c) { return PPC_FmulsRounded(a, c, false, nullptr); }

// Arguments frA, frC, frB, as the lifter passes them. The negating forms negate the
// rounded result, as the processor defines them (fmadd, then a sign change), so under a
// directed rounding mode they round before negating.
inline double PPC_Fmadds(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, false, false, true, true, &d);
}
inline double PPC_Fmsubs(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, true, false, true, true, &d);
}
inline double PPC_Fnmadds(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, false, true, true, true, &d);
}
inline double PPC_Fnmsubs(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, true, true, true, true, &d);
}

// After a single-precision instruction that takes its destination as it was (fadds .. fnmsubs,
// fres) wrote ps0: ps1 the same single, as PpcSetPs1FromPs0Inline writes it, unless an enabled
// exception suppressed the result, which leaves the whole register, ps1 as well. Only with an
// enable set in FPSCR (the same word the instruction tested, through the same context) can it
// have been, so the common path is that one test, which the compiler merges with the
// instruction's own where it sees both.
namespace ZrqFloatDetail {
// The halves' word where an enable is set: kept where the instruction was suppressed.
ZRQ_FLOAT_COLD_RESULT inline double SingleHalvesEnabled(double ps0, double pair) {
    if (lastResultSuppressed) return pair;
    PPC_FPR fpr;
    fpr.d = ps0;
    PpcSetPs1FromPs0Inline(fpr);
    return fpr.pair;
}
}  // namespace ZrqFloatDetail
inline void PpcFloatSetSingleHalvesInline(const CpuContext* ctx, PPC_FPR& fpr) {
    using namespace ZrqFloatDetail;
    if ((FpscrOf(ctx) & kEnables) != 0) [[unlikely]] {
        fpr.pair = SingleHalvesEnabled(fpr.d, fpr.pair);
        return;
    }
    PpcSetPs1FromPs0Inline(fpr);
}

// ---- Double-precision helpers ----------------------------------------------------------

#define ZRQ_FLOAT_DOUBLE_BINARY(Name, Invalid, Operation)                                                   \
    inline double Name(double a, double b, double d) {                                                      \
        using namespace ZrqFloatDetail;                                                                     \
        return Arithmetic(a, b, 0.0, Invalid, false, false, false, [a, b]() mutable {                       \
            Pin(a);                                                                                         \
            Pin(b);                                                                                         \
            return Operation;                                                                               \
        }, &d);                                                                                             \
    }
ZRQ_FLOAT_DOUBLE_BINARY(PPC_Fadd, AddInvalid(a, b, false), a + b)
ZRQ_FLOAT_DOUBLE_BINARY(PPC_Fsub, AddInvalid(a, b, true), a - b)
ZRQ_FLOAT_DOUBLE_BINARY(PPC_Fmul, MultiplyInvalid(a, b), a * b)
ZRQ_FLOAT_DOUBLE_BINARY(PPC_Fdiv, DivideInvalid(a, b), a / b)
#undef ZRQ_FLOAT_DOUBLE_BINARY

inline double PPC_Fmadd(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, false, false, false, false, &d);
}
inline double PPC_Fmsub(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, true, false, false, false, &d);
}
inline double PPC_Fnmadd(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, false, true, false, false, &d);
}
inline double PPC_Fnmsub(double a, double c, double b, double d) {
    return ZrqFloatDetail::MultiplyAdd(a, c, b, true, true, false, false, &d);
}

inline double PPC_Fsqrt(double b) {
    using namespace ZrqFloatDetail;
    const uint32_t invalid = (!IsNan(b) && b < 0.0) ? kPpcFpscrVxsqrt : 0u;
    return Arithmetic(b, 0.0, 0.0, invalid, false, false, false, [b]() mutable {
        Pin(b);
        return std::sqrt(b);
    });
}

// fsel frD, frA, frC, frB with the lifter's argument order (frA, frB, frC): frC when
// frA >= 0 (-0 included), else frB; a NaN frA selects frB. No status.
inline double PPC_Fsel(double a, double b, double c) { return a >= 0.0 ? c : b; }

// ---- Estimates -------------------------------------------------------------------------

namespace ZrqFloatDetail {
// Whether an estimate's result is suppressed: an exception it raised is enabled. Only its
// exception bits are then recorded. An estimate is no rounded result, so its inexactness is
// nothing XE suppresses.
inline bool EstimateSuppressed(CpuContext* ctx, const Status& status) {
    if (ctx == nullptr || (ctx->fpscr & kEnables) == 0) [[likely]]
        return false;
    Status raised = status;
    raised.fi = false;
    if (!NoteSuppressed(EnabledRaised(raised, ctx->fpscr) != 0)) return false;
    ctx->fpscr = Raise(ctx->fpscr & ~(kPpcFpscrFr | kPpcFpscrFi), status.exceptions | (status.fi ? kPpcFpscrXx : 0u));
    return true;
}
}  // namespace ZrqFloatDetail

// fres: frB is read as the double it is (ps0). The estimate is a single, which the generated
// code copies into ps1 too, as the processor writes both halves; a suppressed result keeps
// frD (`d`) as the double it was. A reciprocal outside the single's range overflows or underflows as a
// single result does.
inline double PPC_Fres(double b, double d) {
    using namespace ZrqFloatDetail;
    const uint32_t divideByZero = IsZero(b) ? kPpcFpscrZx : 0u;
    Status status;
    status.exceptions = SignallingBits(b, 0.0, 0.0) | divideByZero;
    double result = 0.0;
    if (FirstNan(result, b, 0.0, 0.0)) result = ToSingle(result);
    else if (divideByZero != 0) result = std::copysign(INFINITY, b);
    else result = RoundSingle([b]() mutable {
        double one = 1.0;
        Pin(one);
        Pin(b);
        return one / b;
    }, true, status);
    if (EstimateSuppressed(CurrentCpuContext(), status)) return d;
    Record(status, result);
    return result;
}

namespace ZrqFloatDetail {
// frsqrte of a positive operand: 1/sqrt rounded to the double, its significand then to 24
// bits. For a finite operand always a positive normal number (1/sqrt of a double lies in
// 2^-512 .. 2^537); +0 for +infinity, exactly.
inline double ReciprocalSqrtEstimate(double b, Status& status) {
    const double wide = 1.0 / std::sqrt(b);
    const double result = SignificandTo24Bits(wide);
    status.fi = result != wide;
    status.fr = result > wide;
    return result;
}
constexpr uint32_t kPositiveNormalClass = 0x04u;

// frsqrte into `ctx`'s FPSCR (the thread's context when none is given).
inline double Frsqrte(CpuContext* ctx, double b, double d) {
    Status status;
    status.exceptions = SignallingBits(b, 0.0, 0.0);
    double result = 0.0;
    if (FirstNan(result, b, 0.0, 0.0)) {
    } else if (IsZero(b)) {
        status.exceptions |= kPpcFpscrZx;
        result = std::copysign(INFINITY, b);
    } else if (b < 0.0) {
        status.exceptions |= kPpcFpscrVxsqrt;
        result = DefaultNan();
    } else {
        result = ReciprocalSqrtEstimate(b, status);
    }
    if (ctx == nullptr) ctx = CurrentCpuContext();
    if (EstimateSuppressed(ctx, status)) return d;
    RecordClass(ctx, status, ResultClass(result));
    return result;
}
ZRQ_FLOAT_COLD inline double FrsqrteOffCommonPath(CpuContext* ctx, double b, double d) { return Frsqrte(ctx, b, d); }
}  // namespace ZrqFloatDetail

inline double PPC_Frsqrte(double b, double d) { return ZrqFloatDetail::Frsqrte(CurrentCpuContext(), b, d); }

// frsqrte as a translated function writes it, through its own context (which the compiler sees
// it store FPSCR into and read back; the thread's context is a thread-local load whose store
// it must assume reaches anything): a positive finite operand with no exception enabled, the
// common case, raises nothing but XX and is a positive normal number, so its status is known
// but for FR and FI. A state-free leaf passes no context, and the thread's takes its place.
inline double PpcFrsqrteInline(CpuContext* ctx, double b, double d) {
    using namespace ZrqFloatDetail;
    CpuContext* target = ctx != nullptr ? ctx : CurrentCpuContext();
    // Positive, finite and nonzero: the bits of +2^-1074 up to those of the largest double.
    const bool positiveFinite = DoubleBits(b) - 1u < kExponent - 1u;
    if ((target->fpscr & kEnables) != 0 || !positiveFinite) [[unlikely]]
        return FrsqrteOffCommonPath(target, b, d);
    Status status;
    const double result = ReciprocalSqrtEstimate(b, status);
    RecordClass(target, status, kPositiveNormalClass);
    return result;
}

// ---- Conversion to integer -------------------------------------------------------------

inline double PPC_Fctiw(double x) { return ZrqFloatDetail::Fctiw(x, false); }
inline double PPC_Fctiwz(double x) { return ZrqFloatDetail::Fctiw(x, true); }

// ---- FPSCR moves -----------------------------------------------------------------------

// mffs: FPSCR in the low word of frD.
inline double PPC_Mffs() { return ZrqFloatDetail::DoubleFromBits(CurrentCpuContext()->fpscr); }

// mtfsf: the fields FM selects (0x80 is field 0) from frB's low word.
inline void PPC_Mtfsf(uint32_t fieldMask, double b) {
    CpuContext* ctx = CurrentCpuContext();
    uint32_t mask = 0;
    for (uint32_t field = 0; field < 8; ++field)
        if ((fieldMask & (0x80u >> field)) != 0) mask |= ZrqFloatDetail::FieldMask(field);
    const uint32_t source = static_cast<uint32_t>(ZrqFloatDetail::DoubleBits(b));
    ZrqFloatDetail::StoreFpscr(ctx, (ctx->fpscr & ~mask) | (source & mask));
}

inline void PPC_Mtfsfi(uint32_t field, uint32_t value) {
    CpuContext* ctx = CurrentCpuContext();
    const uint32_t mask = ZrqFloatDetail::FieldMask(field);
    const uint32_t shifted = ((value & 0xFu) << 28) >> (4u * (field & 7u));
    ZrqFloatDetail::StoreFpscr(ctx, (ctx->fpscr & ~mask) | shifted);
}

inline void PPC_Mtfsb0(uint32_t bit) {
    CpuContext* ctx = CurrentCpuContext();
    ZrqFloatDetail::StoreFpscr(ctx, ctx->fpscr & ~(0x80000000u >> (bit & 31u)));
}

// mtfsb1 of a clear exception bit also sets FX.
inline void PPC_Mtfsb1(uint32_t bit) {
    CpuContext* ctx = CurrentCpuContext();
    const uint32_t mask = 0x80000000u >> (bit & 31u);
    uint32_t fpscr = ctx->fpscr | mask;
    if ((ctx->fpscr & mask) == 0 && (mask & kPpcFpscrExceptions & ~kPpcFpscrFx) != 0) fpscr |= kPpcFpscrFx;
    ZrqFloatDetail::StoreFpscr(ctx, fpscr);
}

// mcrfs: CR field d receives FPSCR field s, whose exception bits are then cleared.
inline uint32_t PPC_Mcrfs(uint32_t d, uint32_t s) {
    CpuContext* ctx = CurrentCpuContext();
    const uint32_t mask = ZrqFloatDetail::FieldMask(s);
    const uint32_t nibble = (ctx->fpscr & mask) >> (28u - 4u * (s & 7u));
    ctx->cr = PpcSetCrFieldInline(ctx->cr, d, nibble);
    ZrqFloatDetail::StoreFpscr(ctx, ctx->fpscr & ~(mask & kPpcFpscrExceptions));
    return ctx->cr;
}

// ---- Compare ---------------------------------------------------------------------------

// fcmpu: the CR field and FPSCR[FPCC] receive LT, GT, EQ or UN; a signalling NaN raises
// VXSNAN. The IR does not tell the ordered compare apart, so VXVC is not raised.
inline uint32_t PpcFloatCompareCode(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return 0x1u;
    return a < b ? 0x8u : (a > b ? 0x4u : 0x2u);
}

// Ordered operands are no NaN, so nothing is raised and only FPCC changes: the summaries
// stay what every FPSCR write left them. Compares sit in the inner loop of most
// floating-point code.
inline void PpcRecordFloatCompare(CpuContext* ctx, uint32_t code, double a, double b) {
    if (ctx == nullptr) return;
    const uint32_t fpscr = (ctx->fpscr & ~kPpcFpscrFpcc) | (code << 12);
    if (code != 0x1u) [[likely]] {
        ctx->fpscr = fpscr;
        return;
    }
    ctx->fpscr = ZrqFloatDetail::Raise(fpscr, ZrqFloatDetail::SignallingBits(a, b, 0.0));
}

inline uint32_t PpcCompareFloatsInto(CpuContext* ctx, uint32_t cr, uint32_t field, double a, double b) {
    const uint32_t code = PpcFloatCompareCode(a, b);
    PpcRecordFloatCompare(ctx, code, a, b);
    return PpcSetCrFieldInline(cr, field, code);
}

// The resident form keeps CR in a local; FPSCR stays in the context, the translated
// function's own parameter where it passes one, so that the compiler sees the store the
// next operation's enables test reads (the thread's context is one it cannot tell apart
// from the parameter); where it passes none, the calling thread's.
inline void SetCRFloatResident(uint32_t& cr, CpuContext* ctx, int field, double a, double b) {
    cr = PpcCompareFloatsInto(ctx != nullptr ? ctx : CurrentCpuContext(), cr, static_cast<uint32_t>(field), a, b);
}

inline void SetCRFloatResident(uint32_t& cr, int field, double a, double b) {
    SetCRFloatResident(cr, nullptr, field, a, b);
}

inline void SetCRFloat(CpuContext* ctx, int field, double a, double b) {
    ctx->cr = PpcCompareFloatsInto(ctx, ctx->cr, static_cast<uint32_t>(field), a, b);
}

inline uint32_t PPC_Fcmp(uint32_t field, double a, double b) {
    CpuContext* ctx = CurrentCpuContext();
    return ctx->cr = PpcCompareFloatsInto(ctx, ctx->cr, field, a, b);
}
