/* Inputs and instructions of the integer reference program. Shared by the guest program,
 * which runs each instruction under qemu-ppc, and the host test, which runs the runtime's
 * helpers on the same inputs; so this header is C as well as C++. */
#ifndef RUNTIME_GUEST_INTEGER_REFERENCE_CASES_H
#define RUNTIME_GUEST_INTEGER_REFERENCE_CASES_H

/* Carries, signed and unsigned limits, shift amounts around 32 and 64, and a few ordinary
 * values. */
static const unsigned kIntegerValues[] = {
    0x00000000u, 0x00000001u, 0x00000002u, 0x0000001Fu, 0x00000020u, 0x00000021u, 0x0000003Fu, 0x7FFFFFFFu,
    0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x12345678u, 0xFFFF8000u, 0x0000FFFFu, 0xC0000000u,
};
/* XER before the instruction: clear, CA alone, SO alone, and SO, OV and CA with a byte
 * count, so every overflow form shows that it clears OV and keeps SO. */
static const unsigned kXerPresets[] = {0x00000000u, 0x20000000u, 0x80000000u, 0xE0000015u};

#define INTEGER_VALUE_COUNT (sizeof(kIntegerValues) / sizeof(kIntegerValues[0]))
#define XER_PRESET_COUNT (sizeof(kXerPresets) / sizeof(kXerPresets[0]))
#define INTEGER_CASE_COUNT (INTEGER_VALUE_COUNT * INTEGER_VALUE_COUNT * XER_PRESET_COUNT)

struct IntegerCase {
    unsigned a, b, xer, cr;
};

/* Case k: rA, rB and XER from the tables; CR mixed from all three so that every field
 * holds a varied pattern for the condition-register instructions. */
static inline struct IntegerCase IntegerCaseAt(unsigned k) {
    struct IntegerCase c;
    unsigned i = k / (INTEGER_VALUE_COUNT * XER_PRESET_COUNT);
    unsigned j = (k / XER_PRESET_COUNT) % INTEGER_VALUE_COUNT;
    c.a = kIntegerValues[i];
    c.b = kIntegerValues[j];
    c.xer = kXerPresets[k % XER_PRESET_COUNT];
    c.cr = c.a ^ ((c.b << 13) | (c.b >> 19)) ^ (k * 0x9E3779B9u);
    return c;
}

/* REFERENCE_OP(name, assembly): one instruction with %[d], %[a] and %[b] as rD, rA and rB.
 * A trailing underscore names the record form. */
#define INTEGER_REFERENCE_OPS(REFERENCE_OP)                      \
    REFERENCE_OP(addc, "addc %[d],%[a],%[b]")                    \
    REFERENCE_OP(addc_, "addc. %[d],%[a],%[b]")                  \
    REFERENCE_OP(adde, "adde %[d],%[a],%[b]")                    \
    REFERENCE_OP(adde_, "adde. %[d],%[a],%[b]")                  \
    REFERENCE_OP(addic_m1, "addic %[d],%[a],-1")                 \
    REFERENCE_OP(addic__max, "addic. %[d],%[a],32767")           \
    REFERENCE_OP(addme, "addme %[d],%[a]")                       \
    REFERENCE_OP(addme_, "addme. %[d],%[a]")                     \
    REFERENCE_OP(addze, "addze %[d],%[a]")                       \
    REFERENCE_OP(addze_, "addze. %[d],%[a]")                     \
    REFERENCE_OP(subfc, "subfc %[d],%[a],%[b]")                  \
    REFERENCE_OP(subfc_, "subfc. %[d],%[a],%[b]")                \
    REFERENCE_OP(subfe, "subfe %[d],%[a],%[b]")                  \
    REFERENCE_OP(subfe_, "subfe. %[d],%[a],%[b]")                \
    REFERENCE_OP(subfic_0, "subfic %[d],%[a],0")                 \
    REFERENCE_OP(subfic_min, "subfic %[d],%[a],-32768")          \
    REFERENCE_OP(subfme, "subfme %[d],%[a]")                     \
    REFERENCE_OP(subfme_, "subfme. %[d],%[a]")                   \
    REFERENCE_OP(subfze, "subfze %[d],%[a]")                     \
    REFERENCE_OP(subfze_, "subfze. %[d],%[a]")                   \
    REFERENCE_OP(addo, "addo %[d],%[a],%[b]")                    \
    REFERENCE_OP(addo_, "addo. %[d],%[a],%[b]")                  \
    REFERENCE_OP(addco, "addco %[d],%[a],%[b]")                  \
    REFERENCE_OP(addeo, "addeo %[d],%[a],%[b]")                  \
    REFERENCE_OP(addeo_, "addeo. %[d],%[a],%[b]")                \
    REFERENCE_OP(addmeo, "addmeo %[d],%[a]")                     \
    REFERENCE_OP(addzeo, "addzeo %[d],%[a]")                     \
    REFERENCE_OP(subfo, "subfo %[d],%[a],%[b]")                  \
    REFERENCE_OP(subfco, "subfco %[d],%[a],%[b]")                \
    REFERENCE_OP(subfco_, "subfco. %[d],%[a],%[b]")              \
    REFERENCE_OP(subfeo, "subfeo %[d],%[a],%[b]")                \
    REFERENCE_OP(subfmeo, "subfmeo %[d],%[a]")                   \
    REFERENCE_OP(subfzeo, "subfzeo %[d],%[a]")                   \
    REFERENCE_OP(nego, "nego %[d],%[a]")                         \
    REFERENCE_OP(nego_, "nego. %[d],%[a]")                       \
    REFERENCE_OP(mullwo, "mullwo %[d],%[a],%[b]")                \
    REFERENCE_OP(mullwo_, "mullwo. %[d],%[a],%[b]")              \
    REFERENCE_OP(divw, "divw %[d],%[a],%[b]")                    \
    REFERENCE_OP(divw_, "divw. %[d],%[a],%[b]")                  \
    REFERENCE_OP(divwu, "divwu %[d],%[a],%[b]")                  \
    REFERENCE_OP(divwo, "divwo %[d],%[a],%[b]")                  \
    REFERENCE_OP(divwo_, "divwo. %[d],%[a],%[b]")                \
    REFERENCE_OP(divwuo, "divwuo %[d],%[a],%[b]")                \
    REFERENCE_OP(divwuo_, "divwuo. %[d],%[a],%[b]")              \
    REFERENCE_OP(slw, "slw %[d],%[a],%[b]")                      \
    REFERENCE_OP(srw_, "srw. %[d],%[a],%[b]")                    \
    REFERENCE_OP(sraw, "sraw %[d],%[a],%[b]")                    \
    REFERENCE_OP(sraw_, "sraw. %[d],%[a],%[b]")                  \
    REFERENCE_OP(srawi_0, "srawi %[d],%[a],0")                   \
    REFERENCE_OP(srawi_5, "srawi %[d],%[a],5")                   \
    REFERENCE_OP(srawi__31, "srawi. %[d],%[a],31")               \
    REFERENCE_OP(rlwnm, "rlwnm %[d],%[a],%[b],0,31")             \
    REFERENCE_OP(cntlzw, "cntlzw %[d],%[a]")                     \
    REFERENCE_OP(cntlzw_, "cntlzw. %[d],%[a]")                   \
    REFERENCE_OP(cmpw, "cmpw 3,%[a],%[b]")                       \
    REFERENCE_OP(cmplw, "cmplw 5,%[a],%[b]")                     \
    REFERENCE_OP(crnor, "crnor 1,4,7")                           \
    REFERENCE_OP(crandc, "crandc 5,10,31")                       \
    REFERENCE_OP(crxor, "crxor 31,0,15")                         \
    REFERENCE_OP(crnand, "crnand 12,12,13")                      \
    REFERENCE_OP(crand, "crand 5,10,31")                         \
    REFERENCE_OP(creqv, "creqv 2,19,26")                         \
    REFERENCE_OP(crorc, "crorc 30,1,2")                          \
    REFERENCE_OP(cror, "cror 8,22,23")                           \
    REFERENCE_OP(crset_17, "creqv 17,17,17")                     \
    REFERENCE_OP(crclr_9, "crxor 9,9,9")                         \
    REFERENCE_OP(mcrf_3_6, "mcrf 3,6")                           \
    REFERENCE_OP(mcrf_0_7, "mcrf 0,7")                           \
    REFERENCE_OP(mcrxr_2, "mcrxr 2")

#endif
