/* Runs every instruction of IntegerReferenceCases.h on every case and prints, one line
 * per case, the instruction's name, the case number, and rD, XER and CR afterwards. */
#include <stdio.h>

#include "IntegerReferenceCases.h"

#define REFERENCE_OP(name, text)                                                                     \
    static void run_##name(const struct IntegerCase* c) {                                            \
        unsigned d = 0, xer, cr;                                                                     \
        __asm__ volatile("mtxer %[xi]\n\tmtcrf 255,%[ci]\n\t" text "\n\tmfxer %[x]\n\tmfcr %[c]"     \
                         : [d] "+&b"(d), [x] "=&r"(xer), [c] "=&r"(cr)                               \
                         : [a] "b"(c->a), [b] "b"(c->b), [xi] "r"(c->xer), [ci] "r"(c->cr)           \
                         : "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "xer");           \
        printf(#name " %08x %08x %08x\n", d, xer, cr);                                               \
    }
INTEGER_REFERENCE_OPS(REFERENCE_OP)
#undef REFERENCE_OP

int main(void) {
    for (unsigned k = 0; k < INTEGER_CASE_COUNT; ++k) {
        const struct IntegerCase c = IntegerCaseAt(k);
#define REFERENCE_OP(name, text) run_##name(&c);
        INTEGER_REFERENCE_OPS(REFERENCE_OP)
#undef REFERENCE_OP
    }
    return 0;
}
