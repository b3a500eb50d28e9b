#pragma once

// The paired-single instructions on an operand in scalar form (`PpcScalarAsPaired`, what
// PPC_PsFromScalarInline gives): a half that reads the operand's ps0 computes from the
// register's double, as the processor does. Its arithmetic is that of the single-precision
// scalar instructions (the exact result rounded once to single in the guest's mode, frC of
// a multiply rounded to 24 bits first, the same NaNs and exceptions) without their status,
// since no paired instruction records any. The other half, and every operation whose
// operands are all in paired form, is the plain form's (paired_helpers.h).
//
// A move, a merge or a select of such an operand takes its paired encoding: a register in
// paired form holds two singles, so the double cannot travel through one.

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "guest_abi/float_helpers.h"
#include "guest_abi/paired_helpers.h"

namespace ZrqPairedScalarDetail {

using ZrqPairedDetail::Rounding;

template <typename T>
inline constexpr bool kScalar = std::is_same<std::decay_t<T>, PpcScalarAsPaired>::value;

// The argument lists these overloads take: paired values and scalar ones (the target an
// enabled exception keeps included), at least one of them scalar; the plain forms take the
// rest.
template <typename... T>
inline constexpr bool kWithAScalar =
    ((std::is_same<std::decay_t<T>, double>::value || kScalar<T>) && ...) && (kScalar<T> || ...);
template <typename... T>
using WithAScalar = std::enable_if_t<kWithAScalar<T...>, int>;

template <typename T>
inline double Encoding(const T& x) {
    if constexpr (kScalar<T>) return static_cast<double>(x);
    else return x;
}
// A pair handed over (`Paired`) has no double half.
template <typename T>
inline bool IsDouble(const T& x, int half) {
    if constexpr (kScalar<T>) return half == 0 && !x.Paired;
    else return false;
}
// The exact value of one half of an operand.
template <typename T>
inline double Value(const T& x, int half) {
    if constexpr (kScalar<T>) {
        if (half == 0 && !x.Paired) return x.Scalar;
    }
    return ZrqPairedDetail::Widen(ZrqPairedDetail::Half(Encoding(x), half));
}
template <typename T>
inline uint32_t Bits(const T& x, int half) {
    return ZrqPairedDetail::Half(Encoding(x), half);
}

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

}  // namespace ZrqPairedScalarDetail

// ---- The inline forms -------------------------------------------------------------------
// `Wide(values..., honour non-IEEE, raised)` computes a half one of whose operands is a
// double; `Plain(bits..., rounding, raised)` the others, as the plain form does.

#define ZRQ_SCALAR_OPERAND_BINARY(Name, Wide, Plain, AllPaired)                                               \
    template <typename A, typename B, typename P, ZrqPairedScalarDetail::WithAScalar<A, B, P> = 0>            \
    inline double Name(const CpuContext* ctx, A a, B b, P previous) {                                         \
        using namespace ZrqPairedScalarDetail;                                                                \
        if constexpr (!kScalar<A> && !kScalar<B>) return ZrqPairedDetail::AllPaired(ctx, a, b, previous);     \
        else return ZrqPairedDetail::GuestPairedResult(ctx, previous, [a, b](int half, Rounding r, uint32_t* raised) { \
            if (IsDouble(a, half) || IsDouble(b, half)) return Wide(Value(a, half), Value(b, half), true, raised); \
            return Plain(Bits(a, half), Bits(b, half), r, raised);                                            \
        });                                                                                                   \
    }
// The forms for code whose floating-point mode cannot matter: rounding to nearest, no
// non-IEEE flush, no exception enabled.
#define ZRQ_SCALAR_OPERAND_BINARY_NONI(Name, Wide, Plain)                                                     \
    template <typename A, typename B, ZrqPairedScalarDetail::WithAScalar<A, B> = 0>                           \
    inline double Name(A a, B b) {                                                                            \
        using namespace ZrqPairedScalarDetail;                                                                \
        const auto half = [a, b](int h) {                                                                     \
            if (IsDouble(a, h) || IsDouble(b, h)) return Wide(Value(a, h), Value(b, h), false, nullptr);      \
            return Plain(Bits(a, h), Bits(b, h), ZrqPairedDetail::kNearest, nullptr);                         \
        };                                                                                                    \
        return ZrqPairedDetail::Pack(half(0), half(1));                                                       \
    }

namespace ZrqPairedScalarDetail {
inline uint32_t WideAdd(double a, double b, bool honour, uint32_t* raised) { return Sum(a, b, false, honour, raised); }
inline uint32_t WideSub(double a, double b, bool honour, uint32_t* raised) { return Sum(a, b, true, honour, raised); }
}  // namespace ZrqPairedScalarDetail

ZRQ_SCALAR_OPERAND_BINARY(PPC_PsAddInline, WideAdd, ZrqPairedDetail::Add, PairedAdd)
ZRQ_SCALAR_OPERAND_BINARY(PPC_PsSubInline, WideSub, ZrqPairedDetail::Sub, PairedSub)
ZRQ_SCALAR_OPERAND_BINARY(PPC_PsMulInline, Product, ZrqPairedDetail::Mul, PairedMul)
ZRQ_SCALAR_OPERAND_BINARY(PPC_PsDivInline, Quotient, ZrqPairedDetail::Div, PairedDiv)
ZRQ_SCALAR_OPERAND_BINARY_NONI(PPC_PsAddNoNiInline, WideAdd, ZrqPairedDetail::Add)
ZRQ_SCALAR_OPERAND_BINARY_NONI(PPC_PsSubNoNiInline, WideSub, ZrqPairedDetail::Sub)
ZRQ_SCALAR_OPERAND_BINARY_NONI(PPC_PsMulNoNiInline, Product, ZrqPairedDetail::Mul)
#undef ZRQ_SCALAR_OPERAND_BINARY
#undef ZRQ_SCALAR_OPERAND_BINARY_NONI

// frD = frA * frC + frB and the other multiply-adds, each half with its own halves of frA and
// frB and half `CHalf` of frC.
#define ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(Name, Subtract, Negate, CHalf, ...)                                       \
    template <typename A, typename C, typename B, typename P, ZrqPairedScalarDetail::WithAScalar<A, C, B, P> = 0> \
    inline double Name(const CpuContext* ctx, A a, C c, B b, P previous) {                                        \
        using namespace ZrqPairedScalarDetail;                                                                    \
        if constexpr (!kScalar<A> && !kScalar<C> && !kScalar<B>)                                                  \
            return ZrqPairedDetail::__VA_ARGS__(ctx, a, c, b, previous);                                          \
        else return ZrqPairedDetail::GuestPairedResult(ctx, previous, [a, c, b](int h, Rounding r, uint32_t* raised) { \
            if (IsDouble(a, h) || IsDouble(c, CHalf) || IsDouble(b, h))                                           \
                return MultiplyAdd(Value(a, h), Value(c, CHalf), Value(b, h), Subtract, Negate, true, raised);    \
            return ZrqPairedDetail::MultiplyAdd(Bits(a, h), Bits(c, CHalf), Bits(b, h), Subtract, Negate, r, raised); \
        });                                                                                                       \
    }
#define ZRQ_SCALAR_OPERAND_MULTIPLY_ADD_NONI(Name, Subtract, Negate)                                          \
    template <typename A, typename C, typename B, ZrqPairedScalarDetail::WithAScalar<A, C, B> = 0>            \
    inline double Name(A a, C c, B b) {                                                                       \
        using namespace ZrqPairedScalarDetail;                                                                \
        const auto half = [a, c, b](int h) {                                                                  \
            if (IsDouble(a, h) || IsDouble(c, h) || IsDouble(b, h))                                           \
                return MultiplyAdd(Value(a, h), Value(c, h), Value(b, h), Subtract, Negate, false, nullptr);  \
            return ZrqPairedDetail::MultiplyAdd(Bits(a, h), Bits(c, h), Bits(b, h), Subtract, Negate,         \
                                                ZrqPairedDetail::kNearest, nullptr);                          \
        };                                                                                                    \
        return ZrqPairedDetail::Pack(half(0), half(1));                                                       \
    }
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(PPC_PsMaddInline, false, false, h, PairedMultiplyAdd<false, false>)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(PPC_PsMsubInline, true, false, h, PairedMultiplyAdd<true, false>)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(PPC_PsNmaddInline, false, true, h, PairedMultiplyAdd<false, true>)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(PPC_PsNmsubInline, true, true, h, PairedMultiplyAdd<true, true>)
// ps_madds0/1: both halves take frC's half 0 or 1, so a double frC.ps0 reaches both.
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(PPC_PsMadds0Inline, false, false, 0, PairedMultiplyAddScaled<0>)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD(PPC_PsMadds1Inline, false, false, 1, PairedMultiplyAddScaled<1>)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD_NONI(PPC_PsMaddNoNiInline, false, false)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD_NONI(PPC_PsMsubNoNiInline, true, false)
ZRQ_SCALAR_OPERAND_MULTIPLY_ADD_NONI(PPC_PsNmsubNoNiInline, true, true)
#undef ZRQ_SCALAR_OPERAND_MULTIPLY_ADD
#undef ZRQ_SCALAR_OPERAND_MULTIPLY_ADD_NONI

// ps_muls0/1: both halves take frC's half `Slot`, so a double frC.ps0 reaches both halves of
// the result.
#define ZRQ_SCALAR_OPERAND_SCALED(Name, Slot)                                                                 \
    template <typename A, typename C, typename P, ZrqPairedScalarDetail::WithAScalar<A, C, P> = 0>            \
    inline double Name(const CpuContext* ctx, A a, C c, P previous) {                                         \
        using namespace ZrqPairedScalarDetail;                                                                \
        if constexpr (!kScalar<A> && !kScalar<C>) return ZrqPairedDetail::PairedMulScaled<Slot>(ctx, a, c, previous); \
        else return ZrqPairedDetail::GuestPairedResult(ctx, previous, [a, c](int h, Rounding r, uint32_t* raised) { \
            if (IsDouble(a, h) || IsDouble(c, Slot)) return Product(Value(a, h), Value(c, Slot), true, raised); \
            return ZrqPairedDetail::Mul(Bits(a, h), Bits(c, Slot), r, raised);                                \
        });                                                                                                   \
    }
ZRQ_SCALAR_OPERAND_SCALED(PPC_PsMuls0Inline, 0)
ZRQ_SCALAR_OPERAND_SCALED(PPC_PsMuls1Inline, 1)
#undef ZRQ_SCALAR_OPERAND_SCALED

// ps_sum0 and ps_sum1: the sum frA.ps0 + frB.ps1 goes to half `SumHalf`; the other half is
// frC's, moved (its encoding).
#define ZRQ_SCALAR_OPERAND_SUM(Name, SumHalf)                                                                     \
    template <typename A, typename B, typename C, typename P, ZrqPairedScalarDetail::WithAScalar<A, B, C, P> = 0> \
    inline double Name(const CpuContext* ctx, A a, B b, C c, P previous) {                                        \
        using namespace ZrqPairedScalarDetail;                                                                    \
        if constexpr (!kScalar<A> && !kScalar<B> && !kScalar<C>)                                                  \
            return ZrqPairedDetail::PairedSum<SumHalf>(ctx, a, b, c, previous);                                   \
        else return ZrqPairedDetail::GuestPairedResult(ctx, previous, [a, b, c](int h, Rounding r, uint32_t* raised) { \
            if (h != SumHalf) return Bits(c, h);                                                                  \
            if (IsDouble(a, 0)) return Sum(Value(a, 0), Value(b, 1), false, true, raised);                        \
            return ZrqPairedDetail::Add(Bits(a, 0), Bits(b, 1), r, raised);                                       \
        });                                                                                                       \
    }
ZRQ_SCALAR_OPERAND_SUM(PPC_PsSum0Inline, 0)
ZRQ_SCALAR_OPERAND_SUM(PPC_PsSum1Inline, 1)
#undef ZRQ_SCALAR_OPERAND_SUM

// ---- The helpers an ordinary call names ---------------------------------------------------

#define ZRQ_SCALAR_OPERAND_FORWARD2(Name, Inline)                                                             \
    template <typename A, typename B, typename P, ZrqPairedScalarDetail::WithAScalar<A, B, P> = 0>            \
    inline double Name(A a, B b, P d) {                                                                       \
        return Inline(nullptr, a, b, d);                                                                      \
    }
#define ZRQ_SCALAR_OPERAND_FORWARD3(Name, Inline)                                                                 \
    template <typename A, typename B, typename C, typename P, ZrqPairedScalarDetail::WithAScalar<A, B, C, P> = 0> \
    inline double Name(A a, B b, C c, P d) {                                                                      \
        return Inline(nullptr, a, b, c, d);                                                                       \
    }
ZRQ_SCALAR_OPERAND_FORWARD2(PPC_PsAdd, PPC_PsAddInline)
ZRQ_SCALAR_OPERAND_FORWARD2(PPC_PsSub, PPC_PsSubInline)
ZRQ_SCALAR_OPERAND_FORWARD2(PPC_PsMul, PPC_PsMulInline)
ZRQ_SCALAR_OPERAND_FORWARD2(PPC_PsDiv, PPC_PsDivInline)
ZRQ_SCALAR_OPERAND_FORWARD2(PPC_PsMuls0, PPC_PsMuls0Inline)
ZRQ_SCALAR_OPERAND_FORWARD2(PPC_PsMuls1, PPC_PsMuls1Inline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsMadd, PPC_PsMaddInline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsMsub, PPC_PsMsubInline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsNmadd, PPC_PsNmaddInline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsNmsub, PPC_PsNmsubInline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsMadds0, PPC_PsMadds0Inline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsMadds1, PPC_PsMadds1Inline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsSum0, PPC_PsSum0Inline)
ZRQ_SCALAR_OPERAND_FORWARD3(PPC_PsSum1, PPC_PsSum1Inline)
#undef ZRQ_SCALAR_OPERAND_FORWARD2
#undef ZRQ_SCALAR_OPERAND_FORWARD3

template <typename B, typename P, ZrqPairedScalarDetail::WithAScalar<B, P> = 0>
inline double PPC_PsRes(B b, P previous) {
    using namespace ZrqPairedScalarDetail;
    return ZrqPairedDetail::GuestPairedResult(nullptr, previous, [b](int h, Rounding r, uint32_t* raised) {
        return IsDouble(b, h) ? ReciprocalEstimate(Value(b, h), r, raised)
                              : ZrqPairedDetail::ReciprocalEstimate(Bits(b, h), r, raised);
    });
}
template <typename B, typename P, ZrqPairedScalarDetail::WithAScalar<B, P> = 0>
inline double PPC_PsRsqrte(B b, P previous) {
    using namespace ZrqPairedScalarDetail;
    return ZrqPairedDetail::GuestPairedResult(nullptr, previous, [b](int h, Rounding r, uint32_t* raised) {
        return IsDouble(b, h) ? ReciprocalSqrtEstimate(Value(b, h), r, raised)
                              : ZrqPairedDetail::ReciprocalSqrtEstimate(Bits(b, h), r, raised);
    });
}

// ps_sel tests frA's ps0 as the double it is (a tiny negative double is below zero though it
// rounds to -0); what it selects moves as the encoding.
template <typename C, typename A, typename B, ZrqPairedScalarDetail::WithAScalar<C, A, B> = 0>
inline double PPC_PsSel(C c, A a, B b) {
    using namespace ZrqPairedScalarDetail;
    const auto pick = [&](int h) { return Value(a, h) >= 0.0 ? Bits(c, h) : Bits(b, h); };
    return ZrqPairedDetail::Pack(pick(0), pick(1));
}

// The compares of ps0 read the double; the ps1 forms take the encoding.
inline double PpcGetPs0Inline(const PpcScalarAsPaired& value) {
    return value.Paired ? ZrqPairedDetail::Widen(ZrqPairedDetail::Ps0(value.Scalar)) : value.Scalar;
}
#define ZRQ_SCALAR_OPERAND_COMPARE(Name, Ordered)                                                             \
    template <typename Field, typename A, typename B, ZrqPairedScalarDetail::WithAScalar<A, B> = 0>           \
    inline void Name(Field crfD, A a, B b) {                                                                  \
        using namespace ZrqPairedScalarDetail;                                                                \
        ZrqPairedDetail::Compare(CurrentCpuContext(), ZrqPairedDetail::FieldNumber(crfD), Value(a, 0), Value(b, 0), \
                                 Ordered);                                                                    \
    }
ZRQ_SCALAR_OPERAND_COMPARE(PPC_PsCmpu0, false)
ZRQ_SCALAR_OPERAND_COMPARE(PPC_PsCmpo0, true)
#undef ZRQ_SCALAR_OPERAND_COMPARE
