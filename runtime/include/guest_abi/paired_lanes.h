#pragma once

// The paired arithmetic's common path: both halves at once, as the two low float lanes of
// an SSE2 register (lane 0 holds ps1, the encoding's low word, lane 1 ps0, lanes 2 and 3
// unused), so a pair never travels through integer registers to be split and packed again.
//
// Each operation is the host's IEEE operation per lane, and says whether its result stands
// for the processor's. Callers take it only under round-to-nearest, without the non-IEEE
// flush and with no exception enabled (paired_helpers.h), where the processor's result is
// the exact result rounded once to single:
// - add, subtract, multiply and divide of two singles are that on the host too, as long as
//   no lane the result keeps is a NaN (the host makes NaNs by its own rules);
// - the multiply-adds compute the exact product in doubles, and the sum rounded to double
//   and then to single is the exact sum rounded once unless the double sum is a NaN, lies
//   in the single's denormal range (nonzero and below 2^-126), or sits exactly halfway
//   between two singles (its low 29 fraction bits 1 followed by zeros): with no single's
//   halfway point between the exact sum and the nearest double (such a point is a double
//   itself), both round to the same single.
// What does not stand is computed again half by half by the exact helpers. A host without
// SSE2 has no such path: every operation says its result does not stand.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "guest_abi/host_float_mode.h"

#define ZRQ_PAIRED_LANES 1
#endif

namespace ZrqPairedLanes {

#if defined(ZRQ_PAIRED_LANES)

inline __m128 Lanes(double paired) { return _mm_castpd_ps(_mm_set_sd(paired)); }
// An operand of the lanes' arithmetic: the same two low lanes, lanes 2 and 3 whatever the
// register held. No lane operation lets those reach a result (every encoding is taken from
// the low 64 bits, every NaN test masks them out), and the status they may raise is never
// read (the exact paths clear the host's flags before they look). Lanes() zeroes them, one
// register copy for every operand of every operation, since the compiler does not know a
// double's register holds zeros there; the empty asm names the same register in and out.
// Lanes() stays the form of the widening that tells whether a register's word describes
// ps0 (paired_helpers.h, HostWidenedPs0): the compiler sees through it to drop that test,
// and not through an asm.
inline __m128 OperandLanes(double paired) {
#if defined(__GNUC__) && !defined(__clang__)
    __m128d lanes;
    __asm__("" : "=x"(lanes) : "0"(paired));
    return _mm_castpd_ps(lanes);
#else
    return Lanes(paired);
#endif
}
inline double Encoding(__m128 lanes) { return _mm_cvtsd_f64(_mm_castps_pd(lanes)); }

// Lane masks as _mm_movemask_ps numbers them.
constexpr int kPs1 = 1;
constexpr int kPs0 = 2;
constexpr int kBoth = kPs0 | kPs1;
inline bool NoNanIn(__m128 lanes, int which) { return (_mm_movemask_ps(_mm_cmpunord_ps(lanes, lanes)) & which) == 0; }

// Every lane the half of `lanes` that the slot names.
inline __m128 EveryLanePs0(__m128 lanes) { return _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(1, 1, 1, 1)); }
inline __m128 EveryLanePs1(__m128 lanes) { return _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(0, 0, 0, 0)); }

// Each operation on lanes, and on encodings (their operands' lanes as OperandLanes gives
// them). One operand is pinned, the one the host's two-operand instruction overwrites or a
// value made for the operation alone: the operation cannot start before its operand leaves
// the pin, and a pin of an operand still live afterwards would cost a register copy.
template <typename Op>
inline bool Elementwise(__m128 x, __m128 y, Op op, double& result) {
    ZrqFloatDetail::Pin(x);
    __m128 lanes = op(x, y);
    ZrqFloatDetail::Pin(lanes);
    result = Encoding(lanes);
    return NoNanIn(lanes, kBoth);
}
inline __m128 AddLanes(__m128 x, __m128 y) { return _mm_add_ps(x, y); }
inline __m128 SubLanes(__m128 x, __m128 y) { return _mm_sub_ps(x, y); }
inline __m128 MulLanes(__m128 x, __m128 y) { return _mm_mul_ps(x, y); }
inline __m128 DivLanes(__m128 x, __m128 y) { return _mm_div_ps(x, y); }

inline bool Add(__m128 a, __m128 b, double& result) { return Elementwise(a, b, AddLanes, result); }
inline bool Sub(__m128 a, __m128 b, double& result) { return Elementwise(a, b, SubLanes, result); }
inline bool Mul(__m128 a, __m128 c, double& result) { return Elementwise(a, c, MulLanes, result); }
inline bool Div(__m128 a, __m128 b, double& result) { return Elementwise(a, b, DivLanes, result); }
inline bool Muls0(__m128 a, __m128 c, double& result) { return Elementwise(a, EveryLanePs0(c), MulLanes, result); }
inline bool Muls1(__m128 a, __m128 c, double& result) { return Elementwise(a, EveryLanePs1(c), MulLanes, result); }

// ps_sum0: ps0 = a.ps0 + b.ps1, ps1 = c.ps1 moved as it is (a NaN there included).
inline bool Sum0(__m128 a, __m128 b, __m128 c, double& result) {
    __m128 y = _mm_unpacklo_ps(b, b);  // lane 1: b.ps1
    ZrqFloatDetail::Pin(y);
    __m128 sum = _mm_add_ps(a, y);
    ZrqFloatDetail::Pin(sum);
    result = Encoding(_mm_move_ss(sum, c));
    return NoNanIn(sum, kPs0);
}
// ps_sum1: ps0 = c.ps0 moved as it is, ps1 = a.ps0 + b.ps1.
inline bool Sum1(__m128 a, __m128 b, __m128 c, double& result) {
    __m128 x = EveryLanePs0(a);  // lane 0: a.ps0
    ZrqFloatDetail::Pin(x);
    __m128 sum = _mm_add_ps(x, b);
    ZrqFloatDetail::Pin(sum);
    result = Encoding(_mm_move_ss(c, sum));
    return NoNanIn(sum, kPs1);
}

// a * c + b or a * c - b per lane, rounded once; `Negate` negates the rounded result. The
// product of two singles and the widening of b are exact in any rounding mode, so the pin
// is on the product: the sum, the first rounded operation, cannot start before it.
template <bool Subtract, bool Negate>
inline bool MultiplyAddLanes(__m128 a, __m128 c, __m128 b, double& result) {
    __m128d product = _mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(c));  // 24 x 24 bits: exact
    ZrqFloatDetail::Pin(product);
    const __m128d addend = _mm_cvtps_pd(b);
    __m128d sum = Subtract ? _mm_sub_pd(product, addend) : _mm_add_pd(product, addend);
    ZrqFloatDetail::Pin(sum);
    __m128 lanes = _mm_cvtpd_ps(sum);
    ZrqFloatDetail::Pin(lanes);
    if (Negate) lanes = _mm_xor_ps(lanes, _mm_set1_ps(-0.0f));
    result = Encoding(lanes);
    // Zero, or at least 2^-126 (infinity included); a NaN is neither.
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), sum);
    const __m128d inRange =
        _mm_or_pd(_mm_cmpge_pd(magnitude, _mm_set1_pd(0x1p-126)), _mm_cmpeq_pd(magnitude, _mm_setzero_pd()));
    // The low 29 fraction bits of a halfway double, compared in the low word of each lane
    // and spread over the lane.
    const __m128i low = _mm_and_si128(_mm_castpd_si128(sum), _mm_set1_epi64x(0x1FFFFFFF));
    const __m128i halfway = _mm_shuffle_epi32(_mm_cmpeq_epi32(low, _mm_set1_epi64x(0x10000000)), _MM_SHUFFLE(2, 2, 0, 0));
    return _mm_movemask_pd(_mm_andnot_pd(_mm_castsi128_pd(halfway), inRange)) == 3;
}
template <bool Subtract, bool Negate>
inline bool MultiplyAdd(__m128 a, __m128 c, __m128 b, double& result) {
    return MultiplyAddLanes<Subtract, Negate>(a, c, b, result);
}
// ps_madds0/ps_madds1: frC's half 0 (ps0) or 1 (ps1) in both lanes.
template <int CHalf>
inline bool MultiplyAddScaled(__m128 a, __m128 c, __m128 b, double& result) {
    return MultiplyAddLanes<false, false>(a, CHalf == 0 ? EveryLanePs0(c) : EveryLanePs1(c), b, result);
}

inline bool Add(double a, double b, double& result) { return Add(OperandLanes(a), OperandLanes(b), result); }
inline bool Sub(double a, double b, double& result) { return Sub(OperandLanes(a), OperandLanes(b), result); }
inline bool Mul(double a, double c, double& result) { return Mul(OperandLanes(a), OperandLanes(c), result); }
inline bool Div(double a, double b, double& result) { return Div(OperandLanes(a), OperandLanes(b), result); }
inline bool Muls0(double a, double c, double& result) { return Muls0(OperandLanes(a), OperandLanes(c), result); }
inline bool Muls1(double a, double c, double& result) { return Muls1(OperandLanes(a), OperandLanes(c), result); }
inline bool Sum0(double a, double b, double c, double& result) {
    return Sum0(OperandLanes(a), OperandLanes(b), OperandLanes(c), result);
}
inline bool Sum1(double a, double b, double c, double& result) {
    return Sum1(OperandLanes(a), OperandLanes(b), OperandLanes(c), result);
}
template <bool Subtract, bool Negate>
inline bool MultiplyAdd(double a, double c, double b, double& result) {
    return MultiplyAdd<Subtract, Negate>(OperandLanes(a), OperandLanes(c), OperandLanes(b), result);
}
template <int CHalf>
inline bool MultiplyAddScaled(double a, double c, double b, double& result) {
    return MultiplyAddScaled<CHalf>(OperandLanes(a), OperandLanes(c), OperandLanes(b), result);
}

// Sign operations and merges copy bits only.
inline __m128 SignBits() { return _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u))); }
inline double FlipSigns(double b) { return Encoding(_mm_xor_ps(Lanes(b), SignBits())); }
inline double ClearSigns(double b) { return Encoding(_mm_andnot_ps(SignBits(), Lanes(b))); }
inline double SetSigns(double b) { return Encoding(_mm_or_ps(Lanes(b), SignBits())); }
// ps_merge00..11: ps0 from frA's half, ps1 from frB's (lane 1 = ps0, lane 0 = ps1).
inline double Merge00(double a, double b) {
    const __m128 low = _mm_unpacklo_ps(Lanes(b), Lanes(a));  // lanes 2, 3: b.ps0, a.ps0
    return Encoding(_mm_movehl_ps(low, low));
}
inline double Merge01(double a, double b) { return Encoding(_mm_move_ss(Lanes(a), Lanes(b))); }
inline double Merge10(double a, double b) {
    const __m128 picked = _mm_shuffle_ps(Lanes(b), Lanes(a), _MM_SHUFFLE(0, 0, 1, 1));  // b.ps0, a.ps1
    return Encoding(_mm_shuffle_ps(picked, picked, _MM_SHUFFLE(3, 3, 2, 0)));
}
inline double Merge11(double a, double b) { return Encoding(_mm_unpacklo_ps(Lanes(b), Lanes(a))); }

#else

inline bool Add(double, double, double&) { return false; }
inline bool Sub(double, double, double&) { return false; }
inline bool Mul(double, double, double&) { return false; }
inline bool Div(double, double, double&) { return false; }
inline bool Muls0(double, double, double&) { return false; }
inline bool Muls1(double, double, double&) { return false; }
inline bool Sum0(double, double, double, double&) { return false; }
inline bool Sum1(double, double, double, double&) { return false; }
template <bool Subtract, bool Negate>
inline bool MultiplyAdd(double, double, double, double&) { return false; }
template <int CHalf>
inline bool MultiplyAddScaled(double, double, double, double&) { return false; }

#endif

}  // namespace ZrqPairedLanes
