/* Runs every instruction of FloatReferenceCases.h on every case of its kind and prints,
 * one line per case, the name, frD's bits, FPSCR and CR afterwards. Each case starts from
 * its FPSCR preset and a clear CR. */
#include <stdio.h>
#include <string.h>

#include "FloatReferenceCases.h"

/* memcpy keeps the bit pattern exactly, so an FPSCR image can travel in a double; a numeric
   conversion would change it. */
static double AsDouble(unsigned long long bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
static unsigned long long Bits(double d) {
    unsigned long long bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}

/* One asm statement holds the whole sequence, so no compiled floating-point code runs between
   loading FPSCR and reading it back. The last mtfsf zeroes FPSCR again, so the preset's rounding
   mode and exception enables do not reach printf. That operand is read after the outputs are
   written, hence the early clobbers, which keep outputs out of the input registers. An instruction
   that leaves frD alone prints the zero bits d starts with. */
#define RUN_INSTRUCTION(name, text)                                                                  \
    static void run_##name(const struct FloatCase* f) {                                              \
        double d = 0.0, status;                                                                      \
        unsigned cr;                                                                                 \
        const double preset = AsDouble(f->fpscr), a = AsDouble(f->a), b = AsDouble(f->b),            \
                     c = AsDouble(f->c), clear = 0.0;                                                \
        __asm__ volatile("mtcrf 255,%[zero]\n\tmtfsf 255,%[fi]\n\t" text                             \
                         "\n\tmffs %[fo]\n\tmfcr %[cr]\n\tmtfsf 255,%[clear]"                        \
                         : [d] "+&f"(d), [fo] "=&f"(status), [cr] "=&r"(cr)                          \
                         : [a] "f"(a), [b] "f"(b), [c] "f"(c), [fi] "f"(preset), [clear] "f"(clear), \
                           [zero] "r"(0)                                                             \
                         : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7");                  \
        printf(#name " %016llx %08x %08x\n", Bits(d), (unsigned)Bits(status), cr);                   \
    }
/* The functions are the same for each kind of case, so this expansion ignores the kind; only the
   loops in main use it. */
#define FLOAT_OP(name, cases, text) RUN_INSTRUCTION(name, text)
#define FPSCR_MOVE(name, text) RUN_INSTRUCTION(name, text)
FLOAT_REFERENCE_OPS(FLOAT_OP)
FPSCR_REFERENCE_MOVES(FPSCR_MOVE)
#undef FLOAT_OP
#undef FPSCR_MOVE

int main(void) {
    unsigned k;
#define FLOAT_OP(name, cases, text) \
    for (k = 0; k < cases##_CASE_COUNT_OF; ++k) {         \
        const struct FloatCase f = cases##CaseAt(k);      \
        run_##name(&f);                                   \
    }
/* Pasting cannot change the case of a name, so these macros lead from one spelling to the other:
   Unary becomes Unary_CASE_COUNT_OF, then UNARY_CASE_COUNT. */
#define Unary_CASE_COUNT_OF UNARY_CASE_COUNT
#define Binary_CASE_COUNT_OF BINARY_CASE_COUNT
#define Ternary_CASE_COUNT_OF TERNARY_CASE_COUNT
    FLOAT_REFERENCE_OPS(FLOAT_OP)
#undef FLOAT_OP
#define FPSCR_MOVE(name, text)                            \
    for (k = 0; k < MOVE_CASE_COUNT; ++k) {               \
        const struct FloatCase f = MoveCaseAt(k);         \
        run_##name(&f);                                   \
    }
    FPSCR_REFERENCE_MOVES(FPSCR_MOVE)
#undef FPSCR_MOVE
    return 0;
}
