/* Inputs and instructions of the scalar floating-point reference program, shared by the
 * guest program (run under qemu-ppc) and the host test, so C as well as C++. */
#ifndef RUNTIME_GUEST_FLOAT_REFERENCE_CASES_H
#define RUNTIME_GUEST_FLOAT_REFERENCE_CASES_H

/* Bit patterns of doubles: signed zeros and ones, values that are exact singles and values
 * that are not (so that single rounding, its ties and frC's narrowing show), the limits of
 * both formats with their denormals, infinities, quiet and signalling NaNs with payloads,
 * and the edges of the 32-bit integer range for the conversions. */
static const unsigned long long kFloatValues[] = {
    0x0000000000000000ull, /* +0 */
    0x8000000000000000ull, /* -0 */
    0x3FF0000000000000ull, /* 1 */
    0xBFF0000000000000ull, /* -1 */
    0x3FF8000000000000ull, /* 1.5 */
    0x4008000000000000ull, /* 3 */
    0xC004000000000000ull, /* -2.5 */
    0x3FE0000000000000ull, /* 0.5 */
    0xBFE0000000000000ull, /* -0.5 */
    0x3FB999999999999Aull, /* 0.1, not a single */
    0x3FD5555555555555ull, /* 1/3, not a single */
    0x3FF0000010000000ull, /* 1 + 2^-24: halfway between two singles */
    0x3FF0000010000001ull, /* just above that tie */
    0x3FF0000030000000ull, /* 1 + 3 * 2^-24: a tie that rounds up to even */
    0x47EFFFFFE0000000ull, /* the largest single */
    0x47EFFFFFF0000000ull, /* halfway from it to the single overflow threshold */
    0x7FEFFFFFFFFFFFFFull, /* the largest double */
    0x3810000000000000ull, /* the smallest normal single, 2^-126 */
    0x36A0000000000000ull, /* the smallest single denormal, 2^-149 */
    0x3800000000000000ull, /* 2^-127, a single denormal */
    0x0010000000000000ull, /* the smallest normal double */
    0x0000000000000001ull, /* the smallest double denormal */
    0x7FF0000000000000ull, /* +inf */
    0xFFF0000000000000ull, /* -inf */
    0x7FF8000000000001ull, /* a quiet NaN with a payload in the low bits */
    0xFFFC000000000000ull, /* a negative quiet NaN with a payload in the high bits */
    0x7FF4000000000000ull, /* a signalling NaN with a payload in the high bits */
    0x41DFFFFFFFE00000ull, /* 2^31 - 0.5, rounds to nearest out of the 32-bit range */
    0x41DFFFFFFFC00000ull, /* 2^31 - 1 */
    0xC1E0000000100000ull, /* -2^31 - 0.5 */
    0x4202A05F20000000ull, /* 1e10 */
    0x4330000000000001ull, /* 2^52 + 1 */
};
/* The operands of the three-operand instructions: a smaller set whose cube stays cheap. */
static const unsigned kFmaValueIndices[] = {0, 1, 2, 3, 5, 9, 11, 14, 17, 18, 22, 23, 24, 26};
/* FPSCR before an arithmetic instruction: each rounding mode with no status, and
 * round-to-nearest with sticky exception bits already set (so FX stays as it was). */
static const unsigned kArithmeticFpscr[] = {0x00000000u, 0x00000001u, 0x00000002u, 0x00000003u, 0x9E000000u};
/* FPSCR before a move to or from it, and the low words mtfsf moves in: clear; every bit but
 * the enables; XX alone; non-IEEE mode with round toward minus infinity; the two summary
 * bits alone, which no move sets directly. No case sets an exception enable: with an
 * exception bit beside it the emulator would take the program interrupt. */
static const unsigned kMoveFpscr[] = {0x00000000u, 0x9FFFFF07u, 0x02000000u, 0x00000007u, 0x60000000u};

#define FLOAT_VALUE_COUNT (sizeof(kFloatValues) / sizeof(kFloatValues[0]))
#define FMA_VALUE_COUNT (sizeof(kFmaValueIndices) / sizeof(kFmaValueIndices[0]))
#define ARITHMETIC_FPSCR_COUNT (sizeof(kArithmeticFpscr) / sizeof(kArithmeticFpscr[0]))
#define MOVE_FPSCR_COUNT (sizeof(kMoveFpscr) / sizeof(kMoveFpscr[0]))
#define UNARY_CASE_COUNT (FLOAT_VALUE_COUNT * ARITHMETIC_FPSCR_COUNT)
#define BINARY_CASE_COUNT (FLOAT_VALUE_COUNT * FLOAT_VALUE_COUNT * ARITHMETIC_FPSCR_COUNT)
#define TERNARY_CASE_COUNT (FMA_VALUE_COUNT * FMA_VALUE_COUNT * FMA_VALUE_COUNT * ARITHMETIC_FPSCR_COUNT)
#define MOVE_CASE_COUNT (MOVE_FPSCR_COUNT * MOVE_FPSCR_COUNT)

struct FloatCase {
    unsigned long long a, b, c;
    unsigned fpscr;
};

static inline struct FloatCase UnaryCaseAt(unsigned k) {
    struct FloatCase f;
    f.a = f.c = 0;
    f.b = kFloatValues[k / ARITHMETIC_FPSCR_COUNT];
    f.fpscr = kArithmeticFpscr[k % ARITHMETIC_FPSCR_COUNT];
    return f;
}
static inline struct FloatCase BinaryCaseAt(unsigned k) {
    struct FloatCase f;
    f.a = kFloatValues[k / (FLOAT_VALUE_COUNT * ARITHMETIC_FPSCR_COUNT)];
    f.b = kFloatValues[(k / ARITHMETIC_FPSCR_COUNT) % FLOAT_VALUE_COUNT];
    f.c = f.b;
    f.fpscr = kArithmeticFpscr[k % ARITHMETIC_FPSCR_COUNT];
    return f;
}
static inline struct FloatCase TernaryCaseAt(unsigned k) {
    struct FloatCase f;
    unsigned i = k / ARITHMETIC_FPSCR_COUNT;
    f.a = kFloatValues[kFmaValueIndices[i / (FMA_VALUE_COUNT * FMA_VALUE_COUNT)]];
    f.c = kFloatValues[kFmaValueIndices[(i / FMA_VALUE_COUNT) % FMA_VALUE_COUNT]];
    f.b = kFloatValues[kFmaValueIndices[i % FMA_VALUE_COUNT]];
    f.fpscr = kArithmeticFpscr[k % ARITHMETIC_FPSCR_COUNT];
    return f;
}
/* A move starts from one FPSCR preset and, for mtfsf, takes frB's low word from another. */
static inline struct FloatCase MoveCaseAt(unsigned k) {
    struct FloatCase f;
    f.a = f.c = 0;
    f.fpscr = kMoveFpscr[k / MOVE_FPSCR_COUNT];
    f.b = 0xFFF8000000000000ull | kMoveFpscr[k % MOVE_FPSCR_COUNT];
    return f;
}

/* FLOAT_OP(name, cases, assembly): %[d] is frD; %[a], %[b] and %[c] are frA, frB and frC.
 * The compare writes CR field 3. */
#define FLOAT_REFERENCE_OPS(FLOAT_OP)                                        \
    FLOAT_OP(fadds, Binary, "fadds %[d],%[a],%[b]")                          \
    FLOAT_OP(fsubs, Binary, "fsubs %[d],%[a],%[b]")                          \
    FLOAT_OP(fmuls, Binary, "fmuls %[d],%[a],%[c]")                          \
    FLOAT_OP(fdivs, Binary, "fdivs %[d],%[a],%[b]")                          \
    FLOAT_OP(fadd, Binary, "fadd %[d],%[a],%[b]")                            \
    FLOAT_OP(fsub, Binary, "fsub %[d],%[a],%[b]")                            \
    FLOAT_OP(fmul, Binary, "fmul %[d],%[a],%[c]")                            \
    FLOAT_OP(fdiv, Binary, "fdiv %[d],%[a],%[b]")                            \
    FLOAT_OP(fcmpu, Binary, "fcmpu 3,%[a],%[b]")                             \
    FLOAT_OP(fmadds, Ternary, "fmadds %[d],%[a],%[c],%[b]")                  \
    FLOAT_OP(fmsubs, Ternary, "fmsubs %[d],%[a],%[c],%[b]")                  \
    FLOAT_OP(fnmadds, Ternary, "fnmadds %[d],%[a],%[c],%[b]")                \
    FLOAT_OP(fnmsubs, Ternary, "fnmsubs %[d],%[a],%[c],%[b]")                \
    FLOAT_OP(fmadd, Ternary, "fmadd %[d],%[a],%[c],%[b]")                    \
    FLOAT_OP(fmsub, Ternary, "fmsub %[d],%[a],%[c],%[b]")                    \
    FLOAT_OP(fnmadd, Ternary, "fnmadd %[d],%[a],%[c],%[b]")                  \
    FLOAT_OP(fnmsub, Ternary, "fnmsub %[d],%[a],%[c],%[b]")                  \
    FLOAT_OP(fsel, Ternary, "fsel %[d],%[a],%[c],%[b]")                      \
    FLOAT_OP(frsp, Unary, "frsp %[d],%[b]")                                  \
    FLOAT_OP(fctiw, Unary, "fctiw %[d],%[b]")                                \
    FLOAT_OP(fctiwz, Unary, "fctiwz %[d],%[b]")                              \
    FLOAT_OP(fres, Unary, "fres %[d],%[b]")                                  \
    FLOAT_OP(frsqrte, Unary, "frsqrte %[d],%[b]")

/* FPSCR_MOVE(name, assembly): the name spells the instruction and its fields. mtfsb1 and
 * mtfsfi leave the enable bits alone, for the reason above. */
#define FPSCR_REFERENCE_MOVES(FPSCR_MOVE) \
    FPSCR_MOVE(mtfsb0_0, "mtfsb0 0") \
    FPSCR_MOVE(mtfsb0_1, "mtfsb0 1") \
    FPSCR_MOVE(mtfsb0_2, "mtfsb0 2") \
    FPSCR_MOVE(mtfsb0_3, "mtfsb0 3") \
    FPSCR_MOVE(mtfsb0_4, "mtfsb0 4") \
    FPSCR_MOVE(mtfsb0_5, "mtfsb0 5") \
    FPSCR_MOVE(mtfsb0_6, "mtfsb0 6") \
    FPSCR_MOVE(mtfsb0_7, "mtfsb0 7") \
    FPSCR_MOVE(mtfsb0_8, "mtfsb0 8") \
    FPSCR_MOVE(mtfsb0_9, "mtfsb0 9") \
    FPSCR_MOVE(mtfsb0_10, "mtfsb0 10") \
    FPSCR_MOVE(mtfsb0_11, "mtfsb0 11") \
    FPSCR_MOVE(mtfsb0_12, "mtfsb0 12") \
    FPSCR_MOVE(mtfsb0_13, "mtfsb0 13") \
    FPSCR_MOVE(mtfsb0_14, "mtfsb0 14") \
    FPSCR_MOVE(mtfsb0_15, "mtfsb0 15") \
    FPSCR_MOVE(mtfsb0_16, "mtfsb0 16") \
    FPSCR_MOVE(mtfsb0_17, "mtfsb0 17") \
    FPSCR_MOVE(mtfsb0_18, "mtfsb0 18") \
    FPSCR_MOVE(mtfsb0_19, "mtfsb0 19") \
    FPSCR_MOVE(mtfsb0_20, "mtfsb0 20") \
    FPSCR_MOVE(mtfsb0_21, "mtfsb0 21") \
    FPSCR_MOVE(mtfsb0_22, "mtfsb0 22") \
    FPSCR_MOVE(mtfsb0_23, "mtfsb0 23") \
    FPSCR_MOVE(mtfsb0_24, "mtfsb0 24") \
    FPSCR_MOVE(mtfsb0_25, "mtfsb0 25") \
    FPSCR_MOVE(mtfsb0_26, "mtfsb0 26") \
    FPSCR_MOVE(mtfsb0_27, "mtfsb0 27") \
    FPSCR_MOVE(mtfsb0_28, "mtfsb0 28") \
    FPSCR_MOVE(mtfsb0_29, "mtfsb0 29") \
    FPSCR_MOVE(mtfsb0_30, "mtfsb0 30") \
    FPSCR_MOVE(mtfsb0_31, "mtfsb0 31") \
    FPSCR_MOVE(mtfsb1_0, "mtfsb1 0") \
    FPSCR_MOVE(mtfsb1_1, "mtfsb1 1") \
    FPSCR_MOVE(mtfsb1_2, "mtfsb1 2") \
    FPSCR_MOVE(mtfsb1_3, "mtfsb1 3") \
    FPSCR_MOVE(mtfsb1_4, "mtfsb1 4") \
    FPSCR_MOVE(mtfsb1_5, "mtfsb1 5") \
    FPSCR_MOVE(mtfsb1_6, "mtfsb1 6") \
    FPSCR_MOVE(mtfsb1_7, "mtfsb1 7") \
    FPSCR_MOVE(mtfsb1_8, "mtfsb1 8") \
    FPSCR_MOVE(mtfsb1_9, "mtfsb1 9") \
    FPSCR_MOVE(mtfsb1_10, "mtfsb1 10") \
    FPSCR_MOVE(mtfsb1_11, "mtfsb1 11") \
    FPSCR_MOVE(mtfsb1_12, "mtfsb1 12") \
    FPSCR_MOVE(mtfsb1_13, "mtfsb1 13") \
    FPSCR_MOVE(mtfsb1_14, "mtfsb1 14") \
    FPSCR_MOVE(mtfsb1_15, "mtfsb1 15") \
    FPSCR_MOVE(mtfsb1_16, "mtfsb1 16") \
    FPSCR_MOVE(mtfsb1_17, "mtfsb1 17") \
    FPSCR_MOVE(mtfsb1_18, "mtfsb1 18") \
    FPSCR_MOVE(mtfsb1_19, "mtfsb1 19") \
    FPSCR_MOVE(mtfsb1_20, "mtfsb1 20") \
    FPSCR_MOVE(mtfsb1_21, "mtfsb1 21") \
    FPSCR_MOVE(mtfsb1_22, "mtfsb1 22") \
    FPSCR_MOVE(mtfsb1_23, "mtfsb1 23") \
    FPSCR_MOVE(mtfsb1_29, "mtfsb1 29") \
    FPSCR_MOVE(mtfsb1_30, "mtfsb1 30") \
    FPSCR_MOVE(mtfsb1_31, "mtfsb1 31") \
    FPSCR_MOVE(mtfsfi_0_0, "mtfsfi 0,0") \
    FPSCR_MOVE(mtfsfi_0_9, "mtfsfi 0,9") \
    FPSCR_MOVE(mtfsfi_0_15, "mtfsfi 0,15") \
    FPSCR_MOVE(mtfsfi_1_0, "mtfsfi 1,0") \
    FPSCR_MOVE(mtfsfi_1_9, "mtfsfi 1,9") \
    FPSCR_MOVE(mtfsfi_1_15, "mtfsfi 1,15") \
    FPSCR_MOVE(mtfsfi_2_0, "mtfsfi 2,0") \
    FPSCR_MOVE(mtfsfi_2_9, "mtfsfi 2,9") \
    FPSCR_MOVE(mtfsfi_2_15, "mtfsfi 2,15") \
    FPSCR_MOVE(mtfsfi_3_0, "mtfsfi 3,0") \
    FPSCR_MOVE(mtfsfi_3_9, "mtfsfi 3,9") \
    FPSCR_MOVE(mtfsfi_3_15, "mtfsfi 3,15") \
    FPSCR_MOVE(mtfsfi_4_0, "mtfsfi 4,0") \
    FPSCR_MOVE(mtfsfi_4_9, "mtfsfi 4,9") \
    FPSCR_MOVE(mtfsfi_4_15, "mtfsfi 4,15") \
    FPSCR_MOVE(mtfsfi_5_0, "mtfsfi 5,0") \
    FPSCR_MOVE(mtfsfi_5_9, "mtfsfi 5,9") \
    FPSCR_MOVE(mtfsfi_5_15, "mtfsfi 5,15") \
    FPSCR_MOVE(mtfsfi_6_0, "mtfsfi 6,0") \
    FPSCR_MOVE(mtfsfi_7_0, "mtfsfi 7,0") \
    FPSCR_MOVE(mtfsfi_7_5, "mtfsfi 7,5") \
    FPSCR_MOVE(mtfsfi_7_7, "mtfsfi 7,7") \
    FPSCR_MOVE(mtfsf_255, "mtfsf 255,%[b]") \
    FPSCR_MOVE(mtfsf_128, "mtfsf 128,%[b]") \
    FPSCR_MOVE(mtfsf_1, "mtfsf 1,%[b]") \
    FPSCR_MOVE(mtfsf_90, "mtfsf 90,%[b]") \
    FPSCR_MOVE(mtfsf_0, "mtfsf 0,%[b]") \
    FPSCR_MOVE(mcrfs_3_0, "mcrfs 3,0") \
    FPSCR_MOVE(mcrfs_4_1, "mcrfs 4,1") \
    FPSCR_MOVE(mcrfs_5_2, "mcrfs 5,2") \
    FPSCR_MOVE(mcrfs_6_3, "mcrfs 6,3") \
    FPSCR_MOVE(mcrfs_7_4, "mcrfs 7,4") \
    FPSCR_MOVE(mcrfs_0_5, "mcrfs 0,5") \
    FPSCR_MOVE(mcrfs_1_6, "mcrfs 1,6") \
    FPSCR_MOVE(mcrfs_2_7, "mcrfs 2,7")

#endif
