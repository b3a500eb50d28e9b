/* Paired-single and quantized load/store cases, which qemu cannot run: each case loads
 * its operands, runs one instruction and prints the two words of the result (for the
 * quantized stores, the first two words of the stored bytes); and the scalar cases where
 * qemu does not follow the 750, printed as the double's two words. The expected lines, each
 * derived by hand from the processor's documented rules, are in paired_expected.txt. */
#include "guest_output.h"

static u32 words_a[2], words_b[2], words_c[2], stored[2];

static void set_gqr(u32 gqr2) {
    /* GQR0 stays the plain float type for the operand loads and result stores. */
    __asm__ volatile("li 0,0\n\tmtspr 912,0\n\tmtspr 914,%0" : : "r"(gqr2) : "r0");
}

static void print_result(const char* name) {
    put_text(name);
    put_separator();
    put_word(stored[0]);
    put_word(stored[1]);
    put_end();
}

/* frD = op(frA, frB, frC) with the operands loaded as pairs of singles (GQR0). */
#define PAIRED(name, text, a0, a1, b0, b1, c0, c1)                                                   \
    static void case_##name(void) {                                                                  \
        words_a[0] = a0; words_a[1] = a1; words_b[0] = b0; words_b[1] = b1;                          \
        words_c[0] = c0; words_c[1] = c1;                                                            \
        __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tpsq_l 3,0(%[c]),0,0\n\t"     \
                         text "\n\tpsq_st 4,0(%[out]),0,0"                                           \
                         : : [a] "b"(words_a), [b] "b"(words_b), [c] "b"(words_c), [out] "b"(stored)  \
                         : "fr1", "fr2", "fr3", "fr4", "cr1", "memory");                             \
        print_result(#name);                                                                         \
    }

/* As PAIRED, with exceptions enabled for the one instruction: FPSCR field 6 (VE OE UE ZE,
 * mtfsfi 6) and field 7 (XE NI RN, mtfsfi 7) as given, and the target f4 first loaded with
 * the pair {0x11111111, 0x22222222}, which a half whose result is suppressed keeps. */
static u32 words_t[2] = {0x11111111u, 0x22222222u};
#define PAIRED_ENABLED(name, text, field6, field7, a0, a1, b0, b1, c0, c1)                           \
    static void case_##name(void) {                                                                  \
        words_a[0] = a0; words_a[1] = a1; words_b[0] = b0; words_b[1] = b1;                          \
        words_c[0] = c0; words_c[1] = c1;                                                            \
        __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tpsq_l 3,0(%[c]),0,0\n\t"     \
                         "psq_l 4,0(%[t]),0,0\n\tmtfsfi 6," #field6 "\n\tmtfsfi 7," #field7 "\n\t"      \
                         text "\n\tmtfsfi 6,0\n\tmtfsfi 7,0\n\tpsq_st 4,0(%[out]),0,0"                 \
                         : : [a] "b"(words_a), [b] "b"(words_b), [c] "b"(words_c), [t] "b"(words_t),  \
                           [out] "b"(stored)                                                         \
                         : "fr1", "fr2", "fr3", "fr4", "cr1", "memory");                             \
        print_result(#name);                                                                         \
    }

/* As PAIRED_ENABLED with field 6 alone, the instruction in a loop of two passes entered with
 * the enables as given: nothing in the loop changes FPSCR, so the code may test them once on
 * entering it. A half an enabled exception suppresses keeps f4's in every pass. */
#define PAIRED_LOOP_ENABLED(name, text, field6, a0, a1, b0, b1, c0, c1)                              \
    static void case_##name(void) {                                                                  \
        words_a[0] = a0; words_a[1] = a1; words_b[0] = b0; words_b[1] = b1;                          \
        words_c[0] = c0; words_c[1] = c1;                                                            \
        __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tpsq_l 3,0(%[c]),0,0\n\t"     \
                         "psq_l 4,0(%[t]),0,0\n\tmtfsfi 6," #field6 "\n\tli 0,2\n\tmtctr 0\n1:\t" text  \
                         "\n\tbdnz 1b\n\tmtfsfi 6,0\n\tpsq_st 4,0(%[out]),0,0"                          \
                         : : [a] "b"(words_a), [b] "b"(words_b), [c] "b"(words_c), [t] "b"(words_t),  \
                           [out] "b"(stored)                                                         \
                         : "r0", "ctr", "fr1", "fr2", "fr3", "fr4", "cr1", "memory");               \
        print_result(#name);                                                                         \
    }

/* Quantized load through GQR2 (type and scale in its load half) of the bytes a0 a1, W as
 * given, stored back as two singles. */
#define QLOAD(name, gqr, w, a0, a1)                                                                  \
    static void case_##name(void) {                                                                  \
        set_gqr(gqr);                                                                                \
        words_a[0] = a0; words_a[1] = a1;                                                            \
        __asm__ volatile("psq_l 1,0(%[a])," #w ",2\n\tpsq_st 1,0(%[out]),0,0"                       \
                         : : [a] "b"(words_a), [out] "b"(stored) : "fr1", "memory");                 \
        print_result(#name);                                                                         \
    }

/* Quantized store through GQR2 (its store half) of the singles a0 a1, into zeroed words. */
#define QSTORE(name, gqr, a0, a1)                                                                    \
    static void case_##name(void) {                                                                  \
        set_gqr(gqr);                                                                                \
        words_a[0] = a0; words_a[1] = a1; stored[0] = stored[1] = 0;                                 \
        __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_st 1,0(%[out]),0,2"                            \
                         : : [a] "b"(words_a), [out] "b"(stored) : "fr1", "memory");                 \
        print_result(#name);                                                                         \
    }

/* A scalar instruction whose 750 result qemu does not give: frD = op(frA, frC, frB) on
 * doubles, stored with stfd (high word first). */
static u64 double_a, double_b, double_c;
#define SCALAR(name, text, va, vc, vb)                                                                \
    static void case_##name(void) {                                                                  \
        double_a = va; double_b = vb; double_c = vc;                                                 \
        __asm__ volatile("lfd 1,0(%[a])\n\tlfd 2,0(%[b])\n\tlfd 3,0(%[c])\n\t" text                  \
                         "\n\tstfd 4,0(%[out])"                                                       \
                         : : [a] "b"(&double_a), [b] "b"(&double_b), [c] "b"(&double_c), [out] "b"(stored) \
                         : "fr1", "fr2", "fr3", "fr4", "memory");                                    \
        print_result(#name);                                                                         \
    }

/* As SCALAR, with exceptions enabled for the one instruction (FPSCR fields 6 and 7 as in
 * PAIRED_ENABLED) and f4 first loaded with 0x1111111122222222, which a suppressed result
 * leaves in place. */
static u64 double_t = 0x1111111122222222ull;
#define SCALAR_ENABLED(name, text, field6, field7, va, vc, vb)                                        \
    static void case_##name(void) {                                                                  \
        double_a = va; double_b = vb; double_c = vc;                                                 \
        __asm__ volatile("lfd 1,0(%[a])\n\tlfd 2,0(%[b])\n\tlfd 3,0(%[c])\n\tlfd 4,0(%[t])\n\t"        \
                         "mtfsfi 6," #field6 "\n\tmtfsfi 7," #field7 "\n\t" text                         \
                         "\n\tmtfsfi 6,0\n\tmtfsfi 7,0\n\tstfd 4,0(%[out])"                               \
                         : : [a] "b"(&double_a), [b] "b"(&double_b), [c] "b"(&double_c), [t] "b"(&double_t), \
                           [out] "b"(stored)                                                         \
                         : "fr1", "fr2", "fr3", "fr4", "memory");                                    \
        print_result(#name);                                                                         \
    }

/* frsp 4,2 with exceptions enabled as in PAIRED_ENABLED: frB is the double lfd loaded (one no
 * single may hold), f4 the pair {11111111, 22222222} psq_l loaded, which a suppressed result
 * leaves whole, ps1 too. */
#define FRSP_ENABLED(name, field6, field7, vb)                                                        \
    static void case_##name(void) {                                                                  \
        double_b = vb;                                                                               \
        __asm__ volatile("lfd 2,0(%[b])\n\tpsq_l 4,0(%[t]),0,0\n\tmtfsfi 6," #field6 "\n\tmtfsfi 7," #field7 \
                         "\n\tfrsp 4,2\n\tmtfsfi 6,0\n\tmtfsfi 7,0\n\tpsq_st 4,0(%[out]),0,0"              \
                         : : [b] "b"(&double_b), [t] "b"(words_t), [out] "b"(stored)                 \
                         : "fr2", "fr4", "memory");                                                  \
        print_result(#name);                                                                         \
    }

/* frD = op(frA, frB, frC) on registers that lfd loaded: ps0 is the double as loaded, so the
 * operation computes with it and rounds only its result to single. Each register is first
 * loaded by lfs with the double rounded to single (the *1 arguments), so its ps1 is that
 * single whether lfd leaves ps1 alone or not. */
static u32 singles[3];
#define PAIRED_FROM_DOUBLES(name, text, va, a1, vb, b1, vc, c1)                                          \
    static void case_##name(void) {                                                                  \
        double_a = va; double_b = vb; double_c = vc;                                                 \
        singles[0] = a1; singles[1] = b1; singles[2] = c1;                                           \
        __asm__ volatile("lfs 1,0(%[s])\n\tlfs 2,4(%[s])\n\tlfs 3,8(%[s])\n\t"                       \
                         "lfd 1,0(%[a])\n\tlfd 2,0(%[b])\n\tlfd 3,0(%[c])\n\t" text                     \
                         "\n\tpsq_st 4,0(%[out]),0,0"                                                 \
                         : : [s] "b"(singles), [a] "b"(&double_a), [b] "b"(&double_b), [c] "b"(&double_c), \
                           [out] "b"(stored)                                                         \
                         : "fr1", "fr2", "fr3", "fr4", "memory");                                    \
        print_result(#name);                                                                         \
    }

#define D_1 0x3FF0000000000000ull
#define D_1_PLUS_ULP 0x3FF0000000000001ull /* 1 + 2^-52 */
#define D_MINUS_1 0xBFF0000000000000ull
PAIRED_FROM_DOUBLES(ps_add_double_ps0, "ps_add 4,1,2", D_1_PLUS_ULP, 0x3F800000u, D_MINUS_1, 0xBF800000u, 0, 0)
PAIRED_FROM_DOUBLES(ps_add_double_range, "ps_add 4,1,2", 0x47F0000000000000ull, 0x7F800000u,
                    0xC7EFFFFFE0000000ull, 0xFF7FFFFFu, 0, 0)
PAIRED_FROM_DOUBLES(ps_mul_double_frc, "ps_mul 4,1,3", 0x4008000000000000ull, 0x40400000u, 0, 0,
                    0x3FF0000010000000ull, 0x3F800000u)
PAIRED_FROM_DOUBLES(ps_muls0_double_frc, "ps_muls0 4,1,3", 0x4008000000000000ull, 0x40400000u, 0, 0,
                    0x3FF0000010000000ull, 0x3F800000u)
PAIRED_FROM_DOUBLES(ps_madd_double_frb, "ps_madd 4,1,3,2", D_1, 0x3F800000u, 0x3E70000004000000ull, 0x33800000u,
                    D_1, 0x3F800000u)
PAIRED_FROM_DOUBLES(ps_sum0_double_ps0, "ps_sum0 4,1,3,2", D_1_PLUS_ULP, 0x3F800000u, D_MINUS_1, 0xBF800000u,
                    0x4000000000000000ull, 0x40000000u)
PAIRED_FROM_DOUBLES(ps_div_double_range, "ps_div 4,1,2", 0x47F0000000000000ull, 0x7F800000u,
                    0x4010000000000000ull, 0x40800000u, 0, 0)
PAIRED_FROM_DOUBLES(ps_res_double_range, "ps_res 4,2", 0, 0, 0x47F0000000000000ull, 0x7F800000u, 0, 0)
PAIRED_FROM_DOUBLES(ps_sel_double_test, "ps_sel 4,1,3,2", 0xB370000000000000ull, 0x80000000u, 0x4000000000000000ull,
                    0x40000000u, D_1, 0x3F800000u)
PAIRED_FROM_DOUBLES(ps_halves_of_fres, "fres 4,2", 0, 0, 0x4008000000000000ull, 0x40400000u, 0, 0)

/* The double ps0 reaches a paired instruction in another function: the callee computes
 * f4 = f1 + f2 as pairs and stores it at r3 itself. */
__asm__(".globl paired_add_callee\n\t.type paired_add_callee,@function\npaired_add_callee:\n\t"
        "ps_add 4,1,2\n\tpsq_st 4,0(3),0,0\n\tblr\n");
static void case_ps_add_double_in_callee(void) {
    double_a = D_1_PLUS_ULP; double_b = D_MINUS_1;
    singles[0] = 0x3F800000u; singles[1] = 0xBF800000u;
    __asm__ volatile("lfs 1,0(%[s])\n\tlfs 2,4(%[s])\n\tlfd 1,0(%[a])\n\tlfd 2,0(%[b])\n\tmr 3,%[out]\n\t"
                     "bl paired_add_callee"
                     : : [s] "b"(singles), [a] "b"(&double_a), [b] "b"(&double_b), [out] "b"(stored)
                     : "fr1", "fr2", "fr4", "r3", "lr", "memory");
    print_result("ps_add_double_in_callee");
}

/* Moves of a register whose ps0 is a double: f1 is the pair {1, 2} (psq_l) with lfd then
 * loading ps0 = 1 + 2^-52 (lfd leaves ps1), f2 and f3 the pairs {3, 4} and {-1, -1}, f4 the
 * pair {5, 6}; `text` makes f4, printed as its ps0 (stfd: the double's two words) and its ps1
 * (the second single psq_st writes). */
static u32 moved[4];
static u32 pair_one_two[2] = {0x3F800000u, 0x40000000u}, pair_three_four[2] = {0x40400000u, 0x40800000u};
static u32 pair_minus_ones[2] = {0xBF800000u, 0xBF800000u}, pair_five_six[2] = {0x40A00000u, 0x40C00000u};
static void print_moved(const char* name) {
    put_text(name);
    put_separator();
    put_word(moved[0]);
    put_word(moved[1]);
    put_word(moved[3]);
    put_end();
}
#define REGISTER_MOVE(name, text)                                                                     \
    static void case_##name(void) {                                                                  \
        double_a = D_1_PLUS_ULP;                                                                     \
        __asm__ volatile("psq_l 1,0(%[p12]),0,0\n\tlfd 1,0(%[d])\n\tpsq_l 2,0(%[p34]),0,0\n\t"        \
                         "psq_l 3,0(%[m]),0,0\n\tpsq_l 4,0(%[p56]),0,0\n\t" text "\n\t"                \
                         "stfd 4,0(%[out])\n\tpsq_st 4,8(%[out]),0,0"                                 \
                         : : [p12] "b"(pair_one_two), [d] "b"(&double_a), [p34] "b"(pair_three_four), \
                           [m] "b"(pair_minus_ones), [p56] "b"(pair_five_six), [out] "b"(moved)       \
                         : "fr1", "fr2", "fr3", "fr4", "fr5", "fr6", "r0", "lr", "memory");           \
        print_moved(#name);                                                                          \
    }
REGISTER_MOVE(fmr_keeps_ps1, "fmr 4,1")
REGISTER_MOVE(lfd_keeps_ps1, "lfd 4,0(%[d])")
REGISTER_MOVE(ps_mr_double, "ps_mr 4,1")
REGISTER_MOVE(ps_neg_double, "ps_neg 4,1")
REGISTER_MOVE(ps_merge00_double, "ps_merge00 4,1,1")
REGISTER_MOVE(ps_merge01_double, "ps_merge01 4,1,2")
REGISTER_MOVE(ps_merge10_double, "ps_merge10 4,1,1")
REGISTER_MOVE(ps_merge11_double, "ps_merge11 4,2,1")
REGISTER_MOVE(ps_sel_double, "ps_sel 4,3,2,1")
REGISTER_MOVE(fadds_writes_ps1, "fadds 4,2,3")
/* The double survives moves and a call before paired arithmetic reads it: fmr into f5 (whose
 * ps1 psq_l made 4) and ps_mr into f6, a call of a non-leaf function that touches no FPR,
 * then ps_add 4,6,3. */
__asm__(".globl paired_idle_nonleaf\n\t.type paired_idle_nonleaf,@function\npaired_idle_nonleaf:\n\t"
        "mflr 0\n\tstwu 1,-16(1)\n\tstw 0,20(1)\n\tbl paired_empty_leaf\n\tlwz 0,20(1)\n\tmtlr 0\n\t"
        "addi 1,1,16\n\tblr\n");
void paired_idle_nonleaf(void);
REGISTER_MOVE(ps_add_double_after_moves_and_call,
              "psq_l 5,0(%[p34]),0,0\n\tfmr 5,1\n\tps_mr 6,5\n\tbl paired_idle_nonleaf\n\tps_add 4,6,3")

/* Pairs across calls that stay calls: a leaf is inlined with every pass on, so each case
 * also has a callee that makes a call of its own (to paired_empty_leaf), which no pass
 * inlines. The callee reads the caller's pairs in f1 and f2, or leaves its own pair in f4
 * where the caller's lfs left a scalar. */
__asm__(".globl paired_empty_leaf\n\t.type paired_empty_leaf,@function\npaired_empty_leaf:\n\tblr\n");
__asm__(".globl paired_add_nonleaf\n\t.type paired_add_nonleaf,@function\npaired_add_nonleaf:\n\t"
        "mflr 0\n\tstwu 1,-16(1)\n\tstw 0,20(1)\n\tps_add 4,1,2\n\tpsq_st 4,0(3),0,0\n\t"
        "bl paired_empty_leaf\n\tlwz 0,20(1)\n\tmtlr 0\n\taddi 1,1,16\n\tblr\n");
__asm__(".globl paired_load_leaf\n\t.type paired_load_leaf,@function\npaired_load_leaf:\n\t"
        "psq_l 4,0(3),0,0\n\tblr\n");
__asm__(".globl paired_load_nonleaf\n\t.type paired_load_nonleaf,@function\npaired_load_nonleaf:\n\t"
        "mflr 0\n\tstwu 1,-16(1)\n\tstw 0,20(1)\n\tpsq_l 4,0(3),0,0\n\t"
        "bl paired_empty_leaf\n\tlwz 0,20(1)\n\tmtlr 0\n\taddi 1,1,16\n\tblr\n");
#define PAIR_INTO_CALLEE(name, callee)                                                                \
    static void case_##name(void) {                                                                  \
        words_a[0] = 0x3F800000u; words_a[1] = 0x40000000u;                                          \
        words_b[0] = 0x40400000u; words_b[1] = 0x40800000u;                                          \
        __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tmr 3,%[out]\n\tbl " #callee   \
                         : : [a] "b"(words_a), [b] "b"(words_b), [out] "b"(stored)                    \
                         : "fr1", "fr2", "fr4", "r0", "r3", "lr", "memory");                           \
        print_result(#name);                                                                         \
    }
#define PAIR_FROM_CALLEE(name, callee)                                                                \
    static void case_##name(void) {                                                                  \
        words_a[0] = 0x3F800000u; words_a[1] = 0x40000000u;                                          \
        __asm__ volatile("lfs 4,0(%[a])\n\tmr 3,%[a]\n\tbl " #callee "\n\tpsq_st 4,0(%[out]),0,0"      \
                         : : [a] "b"(words_a), [out] "b"(stored)                                     \
                         : "fr4", "r0", "r3", "lr", "memory");                                        \
        print_result(#name);                                                                         \
    }
PAIR_INTO_CALLEE(ps_pair_into_callee, paired_add_callee)
PAIR_INTO_CALLEE(ps_pair_into_nonleaf_callee, paired_add_nonleaf)
PAIR_FROM_CALLEE(ps_pair_from_callee, paired_load_leaf)
PAIR_FROM_CALLEE(ps_pair_from_nonleaf_callee, paired_load_nonleaf)

/* ... and through a function pointer (bctrl), which the dispatcher resolves: the pair
 * reaches a callee that reads it as one, and a callee that reads no pair on entry passes
 * nothing on to the one it calls itself, which adds the doubles it was given
 * ((1 + 2^-52) + -1 = 2^-52 in ps0, 1 + -1 = 0 in ps1, as ps_add_double_in_callee). */
__asm__(".globl paired_double_forwarder\n\t.type paired_double_forwarder,@function\npaired_double_forwarder:\n\t"
        "mflr 0\n\tstwu 1,-16(1)\n\tstw 0,20(1)\n\tlfs 1,0(4)\n\tlfs 2,4(4)\n\tlfd 1,0(5)\n\tlfd 2,0(6)\n\t"
        "bl paired_add_callee\n\tlwz 0,20(1)\n\tmtlr 0\n\taddi 1,1,16\n\tblr\n");
void paired_add_callee(void);
void paired_add_nonleaf(void);
void paired_double_forwarder(void);
static void (*volatile pair_pointer)(void);
#define PAIR_THROUGH_POINTER(name, callee)                                                            \
    static void case_##name(void) {                                                                  \
        words_a[0] = 0x3F800000u; words_a[1] = 0x40000000u;                                          \
        words_b[0] = 0x40400000u; words_b[1] = 0x40800000u;                                          \
        double_a = D_1_PLUS_ULP; double_b = D_MINUS_1;                                               \
        singles[0] = 0x3F800000u; singles[1] = 0xBF800000u;                                          \
        pair_pointer = callee;                                                                       \
        __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tmr 3,%[out]\n\tmr 4,%[s]\n\t"      \
                         "mr 5,%[da]\n\tmr 6,%[db]\n\tlwz 12,0(%[p])\n\tmtctr 12\n\tbctrl"               \
                         : : [a] "b"(words_a), [b] "b"(words_b), [out] "b"(stored), [s] "b"(singles),      \
                           [da] "b"(&double_a), [db] "b"(&double_b), [p] "b"(&pair_pointer)                \
                         : "fr1", "fr2", "fr4", "r0", "r3", "r4", "r5", "r6", "r12", "ctr", "lr", "memory"); \
        print_result(#name);                                                                         \
    }
PAIR_THROUGH_POINTER(ps_pair_through_pointer, paired_add_callee)
PAIR_THROUGH_POINTER(ps_pair_through_pointer_nonleaf, paired_add_nonleaf)
PAIR_THROUGH_POINTER(ps_pair_through_pointer_not_taken, paired_double_forwarder)

/* ... and across a branch: f1 arrives as the double on both edges of the merge. */
static void case_ps_add_double_after_branch(void) {
    double_a = D_1_PLUS_ULP; double_b = D_MINUS_1;
    singles[0] = 0x3F800000u; singles[1] = 0xBF800000u;
    __asm__ volatile("lfs 1,0(%[s])\n\tlfs 2,4(%[s])\n\tlfd 1,0(%[a])\n\tlfd 2,0(%[b])\n\t"
                     "cmpw %[s],%[a]\n\tbeq 1f\n\tnop\n1:\tps_add 4,1,2\n\tpsq_st 4,0(%[out]),0,0"
                     : : [s] "b"(singles), [a] "b"(&double_a), [b] "b"(&double_b), [out] "b"(stored)
                     : "fr1", "fr2", "fr4", "cc", "memory");
    print_result("ps_add_double_after_branch");
}

SCALAR(fmuls_narrow_frc, "fmuls 4,1,3", 0x3FF0000000000000ull, 0x3FF0000010000000ull, 0)
SCALAR(fmuls_narrow_frc_tie, "fmuls 4,1,3", 0x4008000000000000ull, 0x3FF0000010000000ull, 0)
SCALAR(fmadds_narrow_frc, "fmadds 4,1,3,2", 0x3FF0000000000000ull, 0x3FF0000010000000ull, 0)
SCALAR(fmadds_once, "fmadds 4,1,3,2", 0x3FF0000000400000ull, 0x3FF0000020000000ull, 0xBE70400000000000ull)
SCALAR(fmuls_denormal_frc, "fmuls 4,1,3", 0x7FE0000000000000ull, 0x0000000001800001ull, 0)
SCALAR(fres_precision, "fres 4,2", 0, 0, 0x4008000000000000ull)
SCALAR(frsqrte_precision, "frsqrte 4,2", 0, 0, 0x4000000000000000ull)
SCALAR_ENABLED(fadds_xe, "fadds 4,1,2", 0, 8, 0x3FF0000000000000ull, 0, 0x3E10000000000000ull)
SCALAR_ENABLED(fadds_ve_only, "fadds 4,1,2", 8, 0, 0x3FF0000000000000ull, 0, 0x3E10000000000000ull)
SCALAR_ENABLED(fdivs_ze, "fdivs 4,1,2", 1, 0, 0x3FF0000000000000ull, 0, 0)
SCALAR_ENABLED(fmuls_oe, "fmuls 4,1,3", 4, 0, 0x47E0000000000000ull, 0x4010000000000000ull, 0)
SCALAR_ENABLED(fsubs_ue, "fsubs 4,1,2", 2, 0, 0x3810000000000000ull, 0, 0x3800000000000000ull)
SCALAR_ENABLED(fmadds_ve, "fmadds 4,1,3,2", 8, 0, 0, 0x7FF0000000000000ull, 0x3FF0000000000000ull)
SCALAR_ENABLED(fmadd_xe, "fmadd 4,1,3,2", 0, 8, 0x3FB999999999999Aull, 0x4008000000000000ull, 0)
SCALAR_ENABLED(fmadd_exact_xe, "fmadd 4,1,3,2", 0, 8, 0x4000000000000000ull, 0x4008000000000000ull,
               0x3FF0000000000000ull)
SCALAR_ENABLED(frsqrte_ze, "frsqrte 4,2", 1, 0, 0, 0, 0)
SCALAR_ENABLED(fadd_ve, "fadd 4,1,2", 8, 0, 0x7FF0000000000000ull, 0, 0xFFF0000000000000ull)
SCALAR_ENABLED(fadd_snan_ve, "fadd 4,1,2", 8, 0, 0x7FF0000000000001ull, 0, 0x3FF0000000000000ull)
SCALAR_ENABLED(fadd_qnan_ve, "fadd 4,1,2", 8, 0, 0x7FF8000000000001ull, 0, 0x3FF0000000000000ull)
SCALAR_ENABLED(fsub_xe, "fsub 4,1,2", 0, 8, 0x3FF0000000000000ull, 0, 0x3C30000000000000ull)
SCALAR_ENABLED(fsub_exact_xe, "fsub. 4,1,2", 0, 8, 0x4008000000000000ull, 0, 0x3FF0000000000000ull)
SCALAR_ENABLED(fmul_oe, "fmul 4,1,3", 4, 0, 0x7E70000000000000ull, 0x4630000000000000ull, 0)
SCALAR_ENABLED(fmul_oe_toward_zero, "fmul 4,1,3", 4, 1, 0x7E70000000000000ull, 0x4630000000000000ull, 0)
SCALAR_ENABLED(fmul_ue_to_zero, "fmul 4,1,3", 2, 0, 0x0170000000000000ull, 0x39B0000000000000ull, 0)
SCALAR_ENABLED(fmul_ue_exact, "fmul 4,1,3", 2, 0, 0x0170000000000000ull, 0x3E10000000000000ull, 0)
SCALAR_ENABLED(fdiv_ze, "fdiv. 4,1,2", 1, 0, 0x3FF0000000000000ull, 0, 0)
SCALAR_ENABLED(fdiv_zero_by_zero_ze, "fdiv 4,1,2", 1, 0, 0, 0, 0)
SCALAR_ENABLED(fdiv_zero_by_zero_ve, "fdiv 4,1,2", 8, 0, 0, 0, 0)
SCALAR_ENABLED(fres_ze, "fres 4,2", 1, 0, 0, 0, 0)
SCALAR_ENABLED(fres_ve, "fres 4,2", 8, 0, 0, 0, 0x7FF0000000000001ull)
SCALAR_ENABLED(fres_oe, "fres 4,2", 4, 0, 0, 0, 0x3370000000000000ull)
SCALAR_ENABLED(fres_ue, "fres 4,2", 2, 0, 0, 0, 0x4C70000000000000ull)
SCALAR_ENABLED(fres_xe, "fres 4,2", 0, 8, 0, 0, 0x4008000000000000ull)
SCALAR_ENABLED(frsqrte_xe, "frsqrte 4,2", 0, 8, 0, 0, 0x4000000000000000ull)

#define F_1 0x3F800000u
#define F_2 0x40000000u
#define F_3 0x40400000u
#define F_4 0x40800000u
#define F_5 0x40A00000u
#define F_HALF 0x3F000000u

PAIRED(ps_add, "ps_add 4,1,2", F_1, F_2, F_HALF, 0xC0000000u, 0, 0)
PAIRED(ps_sub, "ps_sub 4,1,2", F_1, F_2, F_HALF, 0xC0000000u, 0, 0)
PAIRED(ps_mul, "ps_mul 4,1,3", F_3, 0x3FC00000u, 0, 0, F_HALF, F_2)
PAIRED(ps_div, "ps_div 4,1,2", F_1, 0xBF800000u, F_3, 0, 0, 0)
PAIRED(ps_madd, "ps_madd 4,1,3,2", F_2, F_3, F_1, 0xC1700000u, F_4, F_5)
PAIRED(ps_msub, "ps_msub 4,1,3,2", F_2, F_3, F_1, 0xC1700000u, F_4, F_5)
PAIRED(ps_nmadd, "ps_nmadd 4,1,3,2", F_2, F_3, F_1, 0xC1700000u, F_4, F_5)
PAIRED(ps_nmsub, "ps_nmsub 4,1,3,2", F_2, F_3, F_1, 0xC1700000u, F_4, F_5)
PAIRED(ps_sum0, "ps_sum0 4,1,3,2", F_1, F_2, 0x41200000u, 0x41A00000u, 0x42C80000u, 0x43480000u)
PAIRED(ps_sum1, "ps_sum1 4,1,3,2", F_1, F_2, 0x41200000u, 0x41A00000u, 0x42C80000u, 0x43480000u)
PAIRED(ps_muls0, "ps_muls0 4,1,3", F_2, F_3, 0, 0, F_4, F_5)
PAIRED(ps_muls1, "ps_muls1 4,1,3", F_2, F_3, 0, 0, F_4, F_5)
PAIRED(ps_madds0, "ps_madds0 4,1,3,2", F_2, F_3, F_1, F_1, F_4, F_5)
PAIRED(ps_madds1, "ps_madds1 4,1,3,2", F_2, F_3, F_1, F_1, F_4, F_5)
PAIRED(ps_merge00, "ps_merge00 4,1,2", F_1, F_2, F_3, F_4, 0, 0)
PAIRED(ps_merge01, "ps_merge01 4,1,2", F_1, F_2, F_3, F_4, 0, 0)
PAIRED(ps_merge10, "ps_merge10 4,1,2", F_1, F_2, F_3, F_4, 0, 0)
PAIRED(ps_merge11, "ps_merge11 4,1,2", F_1, F_2, F_3, F_4, 0, 0)
PAIRED(ps_neg, "ps_neg 4,1", F_1, 0x80000000u, 0, 0, 0, 0)
PAIRED(ps_abs, "ps_abs 4,1", 0xC0400000u, 0x80000000u, 0, 0, 0, 0)
PAIRED(ps_nabs, "ps_nabs 4,1", F_3, 0, 0, 0, 0, 0)
PAIRED(ps_mr, "ps_mr 4,1", 0x7F800001u, 0x00000001u, 0, 0, 0, 0)
PAIRED(ps_sel, "ps_sel 4,1,3,2", 0, 0xBF800000u, F_3, F_4, F_1, F_2)
PAIRED(ps_add_nan, "ps_add 4,1,2", 0x7FC00001u, F_1, F_1, 0x7F800001u, 0, 0)
PAIRED(ps_sub_invalid, "ps_sub 4,1,2", 0x7F800000u, 0, 0x7F800000u, 0, 0, 0)
PAIRED(ps_mul_invalid, "ps_mul 4,1,3", 0x7F800000u, 0, 0, 0, 0, F_1)
PAIRED(ps_mul_denormal, "ps_mul 4,1,3", 0x00800000u, F_1, 0, 0, F_HALF, F_1)
PAIRED(ps_add_ties, "ps_add 4,1,2", F_1, F_1, 0x33800000u, 0x34400000u, 0, 0)
PAIRED(ps_madd_once, "ps_madd 4,1,3,2", 0x3F800001u, F_1, 0x28000400u, 0, 0x3F7FFFFFu, F_1)
PAIRED(ps_res_special, "ps_res 4,2", 0, 0, 0x80000000u, 0x7F800000u, 0, 0)
PAIRED(ps_rsqrte_special, "ps_rsqrte 4,2", 0, 0, 0xBF800000u, 0x7F800000u, 0, 0)
PAIRED(ps_rsqrte_zeros, "ps_rsqrte 4,2", 0, 0, 0x00000000u, 0x80000000u, 0, 0)
PAIRED(ps_res_zero_infinity, "ps_res 4,2", 0, 0, 0x00000000u, 0xFF800000u, 0, 0)
PAIRED(ps_res_nans, "ps_res 4,2", 0, 0, 0x7FC12345u, 0xFF800001u, 0, 0)
PAIRED(ps_res_denormals, "ps_res 4,2", 0, 0, 0x00000001u, 0x80400000u, 0, 0)
PAIRED(ps_rsqrte_infinity_nan, "ps_rsqrte 4,2", 0, 0, 0xFF800000u, 0xFF812345u, 0, 0)
PAIRED(ps_rsqrte_denormals, "ps_rsqrte 4,2", 0, 0, 0x00000001u, 0x80000001u, 0, 0)
PAIRED(ps_res_precision, "ps_res 4,2", 0, 0, F_2, F_HALF, 0, 0)

/* Field 6 values: 8 VE, 4 OE, 2 UE, 1 ZE; field 7 value 8 is XE. */
#define F_MAX 0x7F7FFFFFu
#define F_INF 0x7F800000u
PAIRED_ENABLED(ps_add_snan_ve, "ps_add 4,1,2", 8, 0, 0x7F800001u, F_1, F_1, F_2, 0, 0)
PAIRED_ENABLED(ps_add_qnan_ve, "ps_add 4,1,2", 8, 0, 0x7FC00001u, F_1, F_1, F_2, 0, 0)
PAIRED_ENABLED(ps_sub_invalid_ve, "ps_sub 4,1,2", 8, 0, F_3, F_INF, F_1, F_INF, 0, 0)
PAIRED_ENABLED(ps_madd_invalid_ve, "ps_madd 4,1,3,2", 8, 0, F_2, 0, F_1, F_1, F_3, F_INF)
PAIRED_ENABLED(ps_div_ze, "ps_div 4,1,2", 1, 0, F_1, 0x40C00000u, 0, F_3, 0, 0)
PAIRED_ENABLED(ps_mul_oe, "ps_mul 4,1,3", 4, 0, F_MAX, F_1, 0, 0, F_2, F_1)
PAIRED_LOOP_ENABLED(ps_madd_oe_loop, "ps_madd 4,1,3,4", 4, F_MAX, F_1, 0, 0, F_2, F_1)
PAIRED_LOOP_ENABLED(ps_madd_clear_loop, "ps_madd 4,1,3,4", 0, F_MAX, F_1, 0, 0, F_2, F_1)
PAIRED_ENABLED(ps_add_oe_tie, "ps_add 4,1,2", 4, 0, F_MAX, F_MAX, 0x73000000u, 0x72800000u, 0, 0)
PAIRED_ENABLED(ps_mul_ue, "ps_mul 4,1,3", 2, 0, 0x00800000u, F_1, 0, 0, F_HALF, F_HALF)
PAIRED_ENABLED(ps_div_xe, "ps_div 4,1,2", 0, 8, F_1, F_1, F_3, F_2, 0, 0)
PAIRED_ENABLED(ps_div_all_but_xe, "ps_div 4,1,2", 15, 0, F_1, F_1, F_3, F_2, 0, 0)
PAIRED_ENABLED(ps_div_both_xe, "ps_div 4,1,2", 0, 8, F_1, F_2, F_3, F_3, 0, 0)
PAIRED_ENABLED(ps_muls1_oe, "ps_muls1 4,1,3", 4, 0, F_2, F_HALF, 0, 0, F_1, F_MAX)
PAIRED_ENABLED(ps_sum0_oe, "ps_sum0 4,1,3,2", 4, 0, F_MAX, 0, 0, F_MAX, 0, F_5)
PAIRED_ENABLED(ps_res_ze, "ps_res 4,2", 1, 0, 0, 0, 0, F_2, 0, 0)
PAIRED_ENABLED(ps_res_xe, "ps_res 4,2", 0, 8, 0, 0, F_HALF, F_2, 0, 0)
PAIRED_ENABLED(ps_rsqrte_ve, "ps_rsqrte 4,2", 8, 0, 0, 0, 0xBF800000u, F_4, 0, 0)

/* Scalar single-precision instructions with an enabled exception, through PAIRED_ENABLED: the
 * target's halves differ ({11111111, 22222222}), and a suppressed result leaves both. */
PAIRED_ENABLED(fdivs_ze_keeps_ps1, "fdivs 4,1,2", 1, 0, F_1, 0, 0, 0, 0, 0)
PAIRED_ENABLED(fadds_ve_keeps_ps1, "fadds 4,1,2", 8, 0, F_INF, 0, 0xFF800000u, 0, 0, 0)
PAIRED_ENABLED(fmuls_oe_keeps_ps1, "fmuls 4,1,3", 4, 0, F_MAX, 0, 0, 0, F_2, 0)
PAIRED_ENABLED(fsubs_ue_keeps_ps1, "fsubs 4,1,2", 2, 0, 0x00C00000u, 0, 0x00800000u, 0, 0, 0)
PAIRED_ENABLED(fadds_xe_keeps_ps1, "fadds 4,1,2", 0, 8, F_1, 0, 0x33000000u, 0, 0, 0)
PAIRED_ENABLED(fmadds_ve_keeps_ps1, "fmadds 4,1,3,2", 8, 0, 0, 0, F_1, 0, F_INF, 0)
PAIRED_ENABLED(fres_ze_keeps_ps1, "fres 4,2", 1, 0, 0, 0, 0, 0, 0, 0)
PAIRED_LOOP_ENABLED(fadds_ve_loop_keeps_ps1, "fadds 4,1,4", 8, 0x7F800001u, 0, 0, 0, 0, 0)
PAIRED_ENABLED(ps_div_ze_ps1_only, "ps_div 4,1,2", 1, 0, F_1, F_1, F_2, 0, 0, 0)
FRSP_ENABLED(frsp_ve_keeps_ps1, 8, 0, 0x7FF0000000000001ull)
FRSP_ENABLED(frsp_oe_keeps_ps1, 4, 0, 0x47F0000000000000ull)
FRSP_ENABLED(frsp_ue_keeps_ps1, 2, 0, 0x37D0000000000000ull)
FRSP_ENABLED(frsp_xe_keeps_ps1, 0, 8, 0x3FF0000000400000ull)
FRSP_ENABLED(frsp_enabled_exact_writes_both, 15, 8, 0x3FF8000000000000ull)
PAIRED_LOOP_ENABLED(frsp_ve_loop_keeps_ps1, "frsp 4,2", 8, 0, 0, 0x7F800001u, 0, 0, 0)

/* A pass of a counted loop whose paired operations are written as one run: three passes over
 * a table of three pairs each (f1, f2, f3), `text` computing f5 and f6, both stored every
 * pass. Printed: f6 of the first pass, then f5 and f6 of the last. */
static u32 run_table[3][6], run_out[3][4];
static void print_run(const char* name) {
    put_text(name);
    put_separator();
    put_word(run_out[0][2]);
    put_word(run_out[0][3]);
    for (int k = 0; k < 4; ++k) put_word(run_out[2][k]);
    put_end();
}
#define PAIRED_RUN_LOOP(name, text, a0, a1, b0, b1, c0, c1)                                          \
    static void case_##name(void) {                                                                  \
        static const u32 first[6] = {F_1, F_2, F_3, F_4, F_5, 0x40C00000u};                          \
        static const u32 second[6] = {F_2, F_1, F_1, F_1, F_1, F_1};                                 \
        const u32 last[6] = {a0, a1, b0, b1, c0, c1};                                                \
        for (int k = 0; k < 6; ++k) {                                                                \
            run_table[0][k] = first[k]; run_table[1][k] = second[k]; run_table[2][k] = last[k];      \
        }                                                                                            \
        __asm__ volatile("mr 9,%[t]\n\tmr 10,%[out]\n\tli 0,3\n\tmtctr 0\n1:\tpsq_l 1,0(9),0,0\n\t"  \
                         "psq_l 2,8(9),0,0\n\tpsq_l 3,16(9),0,0\n\t" text "\n\tpsq_st 5,0(10),0,0\n\t"    \
                         "psq_st 6,8(10),0,0\n\taddi 9,9,24\n\taddi 10,10,16\n\tbdnz 1b"              \
                         : : [t] "b"(run_table), [out] "b"(run_out)                                  \
                         : "r0", "r9", "r10", "ctr", "fr1", "fr2", "fr3", "fr5", "fr6", "memory");   \
        print_run(#name);                                                                            \
    }
#define RUN_MUL_ADD_SUB "ps_mul 5,1,2\n\tps_add 5,5,3\n\tps_sub 6,5,1"
PAIRED_RUN_LOOP(ps_run_nan_second_op_last_pass, RUN_MUL_ADD_SUB, F_MAX, F_1, F_2, F_1, 0xFF800000u, F_1)
PAIRED_RUN_LOOP(ps_run_nan_third_op_last_pass, RUN_MUL_ADD_SUB, F_INF, F_1, F_1, F_1, 0, F_1)
PAIRED_RUN_LOOP(ps_run_denormal_second_op_last_pass, RUN_MUL_ADD_SUB, 0x01000000u, F_1, F_1, F_1, 0x80E00000u, F_1)
PAIRED_RUN_LOOP(ps_run_nan_left_unread, "ps_mul 5,1,2\n\tps_add 5,5,3\n\tps_sum0 6,5,1,1", F_1, F_MAX, F_1, F_2,
                F_1, 0xFF800000u)
/* An accumulator is no run's: f4 = {0, 0}, then three passes of f5 = f1 * f2, f4 = f4 + f5
 * over {FLT_MAX, 1} {2, 1}, then {1, 1} {1, 1}, then {FLT_MAX, 1} {-2, 1}; f4 stored after. */
static const u32 accumulated[3][4] = {{F_MAX, F_1, F_2, F_1}, {F_1, F_1, F_1, F_1}, {F_MAX, F_1, 0xC0000000u, F_1}};
static const u32 zero_pair[2] = {0, 0};
static void case_ps_run_accumulator_last_pass(void) {
    __asm__ volatile("psq_l 4,0(%[z]),0,0\n\tmr 9,%[t]\n\tli 0,3\n\tmtctr 0\n1:\tpsq_l 1,0(9),0,0\n\t"
                     "psq_l 2,8(9),0,0\n\tps_mul 5,1,2\n\tps_add 4,4,5\n\taddi 9,9,16\n\tbdnz 1b\n\t"
                     "psq_st 4,0(%[out]),0,0"
                     : : [z] "b"(zero_pair), [t] "b"(accumulated), [out] "b"(stored)
                     : "r0", "r9", "ctr", "fr1", "fr2", "fr4", "fr5", "memory");
    print_result("ps_run_accumulator_last_pass");
}
PAIRED_RUN_LOOP(ps_run_rewrites_its_operand, "ps_mul 5,1,2\n\tps_add 1,5,3\n\tps_sub 6,1,2", F_MAX, F_1, F_2, F_2,
                0xFF800000u, F_3)

QLOAD(psq_l_u8, 0x00040000u, 0, 0xFF010000u, 0)
QLOAD(psq_l_s8_scale2, 0x02060000u, 0, 0x807F0000u, 0)
QLOAD(psq_l_u16_scale8, 0x08050000u, 0, 0x0100FFFFu, 0)
QLOAD(psq_l_s16_scale_minus1, 0x3F070000u, 0, 0x80000003u, 0)
QLOAD(psq_l_float_w1, 0x00000000u, 1, F_2, F_3)
QLOAD(psq_l_u8_scale_minus32, 0x20040000u, 0, 0x01020000u, 0)
QSTORE(psq_st_u8_saturate, 0x00000004u, 0x43960000u, 0xC0A00000u)
QSTORE(psq_st_s8_scale1, 0x00000106u, 0xC2C80000u, 0x42C80000u)
QSTORE(psq_st_s16_scale4, 0x00000407u, 0x3FC00000u, 0xC71C4000u)
QSTORE(psq_st_u16_nan, 0x00000005u, 0x477FFF80u, 0x7FC00000u)
QSTORE(psq_st_s16_truncate, 0x00000007u, 0xC02CCCCDu, 0x402CCCCDu)
QSTORE(psq_st_float, 0x00000000u, 0x00400000u, 0xFF800000u)

/* A double beyond the single's range (lfd) stored by psq_st as one float (W = 1, GQR0). */
static void case_psq_st_double_out_of_range(void) {
    double_a = 0x4800000000000000ull; /* 2^129 */
    double_b = 0xC808000000000000ull; /* -1.5 * 2^129 */
    stored[0] = stored[1] = 0;
    __asm__ volatile("lfd 1,0(%[a])\n\tlfd 2,0(%[b])\n\tpsq_st 1,0(%[out]),1,0\n\tpsq_st 2,4(%[out]),1,0"
                     : : [a] "b"(&double_a), [b] "b"(&double_b), [out] "b"(stored) : "fr1", "fr2", "memory");
    print_result("psq_st_double_out_of_range");
}

/* A paired sum carried around a loop whose register was first written by lfs, which sets
 * both halves: each pass adds {1, 2}. */
static const u32 zero_single = 0;
static void case_ps_loop_after_lfs(void) {
    words_a[0] = F_1; words_a[1] = F_2;
    __asm__ volatile("lfs 4,0(%[zero])\n\tpsq_l 1,0(%[a]),0,0\n\tli 0,3\n\tmtctr 0\n"
                     "1:\tps_add 4,4,1\n\tbdnz 1b\n\tpsq_st 4,0(%[out]),0,0"
                     : : [zero] "b"(&zero_single), [a] "b"(words_a), [out] "b"(stored)
                     : "r0", "ctr", "fr1", "fr4", "memory");
    print_result("ps_loop_after_lfs");
}

/* A single loaded from one fixed address on every pass of a loop that writes no memory, so
 * read once as the loop is entered: each pass's lfs still sets both halves, and the paired
 * sum reads both. */
static const u32 one_and_a_half_single = 0x3FC00000u;
static void case_ps_loop_invariant_lfs(void) {
    __asm__ volatile("lfs 4,0(%[zero])\n\tli 0,3\n\tmtctr 0\n"
                     "1:\tlfs 5,0(%[half])\n\tps_add 4,4,5\n\tbdnz 1b\n\tpsq_st 4,0(%[out]),0,0"
                     : : [zero] "b"(&zero_single), [half] "b"(&one_and_a_half_single), [out] "b"(stored)
                     : "r0", "ctr", "fr4", "fr5", "memory");
    print_result("ps_loop_invariant_lfs");
}

/* The same through a loop that counts up to a limit, from a table too large for small data
 * (so its address is built with lis/addi): the lfs is read once as the loop is entered, and
 * each pass still sets both halves from it. */
static const u32 one_and_a_half_table[4] = {0x3FC00000u, 0, 0, 0};
static void case_ps_limit_loop_invariant_lfs(void) {
    __asm__ volatile("lfs 4,0(%[zero])\n\tli 11,0\n"
                     "1:\tlfs 5,0(%[half])\n\tps_add 4,4,5\n\taddi 11,11,1\n\tcmpwi 11,3\n\tblt 1b\n"
                     "\tpsq_st 4,0(%[out]),0,0"
                     : : [zero] "b"(&zero_single), [half] "b"(one_and_a_half_table), [out] "b"(stored)
                     : "r11", "cr0", "fr4", "fr5", "memory");
    print_result("ps_limit_loop_invariant_lfs");
}

/* lfs of a signalling NaN and of the smallest denormal: ps1 of each is the word loaded, bit
 * for bit, and so is ps0 stored as a single; ps_merge11 and ps_merge00 read the halves. */
static const u32 edge_singles[2] = {0x7F800001u, 0x00000001u};
static void case_ps_halves_of_lfs_edges(void) {
    __asm__ volatile("lfs 4,0(%[s])\n\tlfs 5,4(%[s])\n\tps_merge11 6,4,5\n\tps_merge00 7,4,5\n\t"
                     "psq_st 6,0(%[out]),0,0\n\tpsq_st 7,0(%[ps0]),0,0"
                     : : [s] "b"(edge_singles), [out] "b"(stored), [ps0] "b"(words_c)
                     : "fr4", "fr5", "fr6", "fr7", "memory");
    print_result("ps_halves_of_lfs_edges");
    stored[0] = words_c[0]; stored[1] = words_c[1];
    print_result("ps_halves_of_lfs_edges_ps0");
}

/* lfs walking a table in a counted loop, each pass merging the loaded register's ps1 into
 * f4's: the last pass's word (the denormal) is what f4.ps1 holds after it. */
static const u32 walked_singles[3] = {0x3F800000u, 0x7F800001u, 0x00000001u};
static void case_ps_walked_lfs_halves(void) {
    __asm__ volatile("lfs 4,0(%[zero])\n\taddi 9,%[s],-4\n\tli 0,3\n\tmtctr 0\n"
                     "1:\tlfsu 5,4(9)\n\tps_merge01 4,4,5\n\tbdnz 1b\n\tpsq_st 4,0(%[out]),0,0"
                     : : [zero] "b"(&zero_single), [s] "b"(walked_singles), [out] "b"(stored)
                     : "r0", "r9", "ctr", "fr4", "fr5", "memory");
    print_result("ps_walked_lfs_halves");
}

/* A double entering a loop that carries the register as a pair: lfd leaves 1 + 2^-52 in
 * ps0 over the lfs single 1.0 in ps1, and two passes of the loop add f2 to it, f2 being
 * {-1, -1} in the first pass and {0, 0} in the second. */
static void case_ps_add_double_into_loop(void) {
    double_a = D_1_PLUS_ULP;
    singles[0] = 0x3F800000u; singles[1] = 0xBF800000u;
    words_b[0] = 0xBF800000u; words_b[1] = 0xBF800000u;
    __asm__ volatile("lfs 1,0(%[s])\n\tlfd 1,0(%[a])\n\tpsq_l 2,0(%[b]),0,0\n\tli 0,2\n\tmtctr 0\n"
                     "1:\tps_add 1,1,2\n\tps_sub 2,2,2\n\tbdnz 1b\n\tpsq_st 1,0(%[out]),0,0"
                     : : [s] "b"(singles), [a] "b"(&double_a), [b] "b"(words_b), [out] "b"(stored)
                     : "r0", "ctr", "fr1", "fr2", "memory");
    print_result("ps_add_double_into_loop");
}

/* The same sums in a loop of two passes entered after RN is set: FPSCR as the loop reads
 * it on entry holds the mode. */
static void case_ps_add_toward_zero_loop(void) {
    words_a[0] = F_1; words_a[1] = 0xBF800000u; words_b[0] = 0x34400000u; words_b[1] = 0xB4400000u;
    __asm__ volatile("mtfsfi 7,1\n\tpsq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tli 0,2\n\tmtctr 0\n"
                     "1:\tps_add 5,1,2\n\tbdnz 1b\n\tmtfsfi 7,0\n\tpsq_st 5,0(%[out]),0,0"
                     : : [a] "b"(words_a), [b] "b"(words_b), [out] "b"(stored)
                     : "r0", "ctr", "fr1", "fr2", "fr5", "memory");
    print_result("ps_add_toward_zero_loop");
}

/* Rounding toward zero (FPSCR[RN] = 1) for one sum, then back to nearest. */
static void case_ps_add_toward_zero(void) {
    __asm__ volatile("mtfsfi 7,1");
    words_a[0] = F_1; words_a[1] = 0xBF800000u; words_b[0] = 0x34400000u; words_b[1] = 0xB4400000u;
    __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tps_add 4,1,2\n\tpsq_st 4,0(%[out]),0,0\n\tmtfsfi 7,0"
                     : : [a] "b"(words_a), [b] "b"(words_b), [out] "b"(stored) : "fr1", "fr2", "fr4", "memory");
    print_result("ps_add_toward_zero");
}

/* Round to nearest between two changes to rounding toward zero: the sums and the multiply-add
 * must round in the mode they are written in, neither before the first change back nor after
 * the second, whichever order the host compiler gives the code. */
static void case_ps_add_nearest_between_toward_zero(void) {
    words_a[0] = F_1; words_a[1] = 0xBF800000u; words_b[0] = 0x34400000u; words_b[1] = 0xB4400000u;
    __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tmtfsfi 7,1\n\tmtfsfi 7,0\n\t"
                     "ps_add 4,1,2\n\tmtfsfi 7,1\n\tpsq_st 4,0(%[out]),0,0\n\tmtfsfi 7,0"
                     : : [a] "b"(words_a), [b] "b"(words_b), [out] "b"(stored) : "fr1", "fr2", "fr4", "memory");
    print_result("ps_add_nearest_between_toward_zero");
}
static void case_ps_madd_nearest_between_toward_zero(void) {
    words_a[0] = F_1; words_a[1] = 0xBF800000u; words_b[0] = 0x34500000u; words_b[1] = 0xB4500000u;
    words_c[0] = F_1; words_c[1] = F_1;
    __asm__ volatile("psq_l 1,0(%[a]),0,0\n\tpsq_l 2,0(%[b]),0,0\n\tpsq_l 3,0(%[c]),0,0\n\tmtfsfi 7,1\n\t"
                     "mtfsfi 7,0\n\tps_madd 4,1,3,2\n\tmtfsfi 7,1\n\tpsq_st 4,0(%[out]),0,0\n\tmtfsfi 7,0"
                     : : [a] "b"(words_a), [b] "b"(words_b), [c] "b"(words_c), [out] "b"(stored)
                     : "fr1", "fr2", "fr3", "fr4", "memory");
    print_result("ps_madd_nearest_between_toward_zero");
}

/* stfs of a register lfs loaded writes the word lfs read, whatever it is: lfs widens a
 * single exactly (a signalling NaN stays signalling, a denormal becomes the normal double of
 * the same value) and stfs of a double in single range, or of a NaN, keeps its leading bits
 * (a denormal single's value is denormalised again). Both halves of `stored` are words of
 * words_a moved through f1 and f2. */
#define STORE_OF_LOAD(name, word0, word1)                                                            \
    static void case_##name(void) {                                                                  \
        words_a[0] = word0; words_a[1] = word1;                                                      \
        __asm__ volatile("lfs 1,0(%[a])\n\tlfs 2,4(%[a])\n\tstfs 1,0(%[out])\n\tstfs 2,4(%[out])"       \
                         : : [a] "b"(words_a), [out] "b"(stored) : "fr1", "fr2", "memory");            \
        print_result(#name);                                                                         \
    }
STORE_OF_LOAD(stfs_of_lfs_snan_denormal, 0x7F800001u, 0x00000001u)
STORE_OF_LOAD(stfs_of_lfs_qnan_denormal, 0xFFC00001u, 0x807FFFFFu)

/* ... but not once something else wrote the register: lfs loads 1.0 into f1, then a
 * double-precision instruction writes f1's double alone (fadd: 1 + 1 = 2; lfd in a callee:
 * 3), and stfs stores what f1 holds then. */
__asm__(".globl lfd_f1_callee\n\t.type lfd_f1_callee,@function\nlfd_f1_callee:\n\tlfd 1,0(5)\n\tblr\n");
static u64 double_three = 0x4008000000000000ull;
static void case_stfs_of_lfs_rewritten(void) {
    words_a[0] = F_1; words_a[1] = F_1;
    __asm__ volatile("lfs 1,0(%[a])\n\tfadd 1,1,1\n\tstfs 1,0(%[out])\n\tlfs 1,4(%[a])\n\tmr 5,%[d]\n\t"
                     "bl lfd_f1_callee\n\tstfs 1,4(%[out])"
                     : : [a] "b"(words_a), [d] "b"(&double_three), [out] "b"(stored)
                     : "fr1", "r5", "lr", "memory");
    print_result("stfs_of_lfs_rewritten");
}

int main(void) {
    set_gqr(0);
    case_ps_add(); case_ps_sub(); case_ps_mul(); case_ps_div(); case_ps_madd(); case_ps_msub();
    case_ps_nmadd(); case_ps_nmsub(); case_ps_sum0(); case_ps_sum1(); case_ps_muls0(); case_ps_muls1();
    case_ps_madds0(); case_ps_madds1(); case_ps_merge00(); case_ps_merge01(); case_ps_merge10();
    case_ps_merge11(); case_ps_neg(); case_ps_abs(); case_ps_nabs(); case_ps_mr(); case_ps_sel();
    case_ps_add_nan(); case_ps_sub_invalid(); case_ps_mul_invalid(); case_ps_mul_denormal();
    case_ps_add_ties(); case_ps_madd_once(); case_ps_res_special(); case_ps_rsqrte_special();
    case_ps_rsqrte_zeros(); case_ps_res_zero_infinity(); case_ps_res_nans(); case_ps_res_denormals();
    case_ps_rsqrte_infinity_nan(); case_ps_rsqrte_denormals(); case_ps_res_precision(); case_ps_add_toward_zero(); case_ps_add_toward_zero_loop();
    case_ps_add_nearest_between_toward_zero(); case_ps_madd_nearest_between_toward_zero();
    case_stfs_of_lfs_snan_denormal(); case_stfs_of_lfs_qnan_denormal(); case_stfs_of_lfs_rewritten();
    case_ps_add_snan_ve(); case_ps_add_qnan_ve(); case_ps_sub_invalid_ve(); case_ps_madd_invalid_ve();
    case_ps_div_ze(); case_ps_mul_oe(); case_ps_madd_oe_loop(); case_ps_madd_clear_loop(); case_ps_add_oe_tie(); case_ps_mul_ue(); case_ps_div_xe();
    case_ps_div_all_but_xe(); case_ps_div_both_xe(); case_ps_muls1_oe(); case_ps_sum0_oe(); case_ps_res_ze();
    case_ps_res_xe(); case_ps_rsqrte_ve();
    case_psq_l_u8(); case_psq_l_s8_scale2(); case_psq_l_u16_scale8(); case_psq_l_s16_scale_minus1();
    case_psq_l_float_w1(); case_psq_l_u8_scale_minus32();
    case_psq_st_u8_saturate(); case_psq_st_s8_scale1(); case_psq_st_s16_scale4(); case_psq_st_u16_nan();
    case_psq_st_s16_truncate(); case_psq_st_float();
    case_psq_st_double_out_of_range();
    case_ps_add_double_ps0(); case_ps_add_double_range(); case_ps_mul_double_frc(); case_ps_muls0_double_frc();
    case_ps_madd_double_frb(); case_ps_sum0_double_ps0(); case_ps_div_double_range(); case_ps_res_double_range();
    case_ps_sel_double_test(); case_ps_loop_after_lfs(); case_ps_loop_invariant_lfs(); case_ps_limit_loop_invariant_lfs(); case_ps_halves_of_lfs_edges(); case_ps_walked_lfs_halves();
    case_ps_add_double_into_loop(); case_ps_halves_of_fres();
    case_ps_add_double_in_callee(); case_ps_add_double_after_branch();
    case_ps_pair_into_callee(); case_ps_pair_into_nonleaf_callee(); case_ps_pair_from_callee();
    case_ps_pair_from_nonleaf_callee(); case_ps_pair_through_pointer(); case_ps_pair_through_pointer_nonleaf();
    case_ps_pair_through_pointer_not_taken();
    case_fmuls_narrow_frc(); case_fmuls_narrow_frc_tie(); case_fmadds_narrow_frc(); case_fmadds_once();
    case_fmuls_denormal_frc();
    case_fres_precision(); case_frsqrte_precision();
    case_fadds_xe(); case_fadds_ve_only(); case_fdivs_ze(); case_fmuls_oe(); case_fsubs_ue(); case_fmadds_ve();
    case_fmadd_xe(); case_fmadd_exact_xe(); case_frsqrte_ze();
    case_fadd_ve(); case_fadd_snan_ve(); case_fadd_qnan_ve(); case_fsub_xe(); case_fsub_exact_xe(); case_fmul_oe();
    case_fmul_oe_toward_zero(); case_fmul_ue_to_zero(); case_fmul_ue_exact(); case_fdiv_ze(); case_fdiv_zero_by_zero_ze();
    case_fdiv_zero_by_zero_ve();
    case_fres_ze(); case_fres_ve(); case_fres_oe(); case_fres_ue(); case_fres_xe(); case_frsqrte_xe();
    case_fmr_keeps_ps1(); case_lfd_keeps_ps1(); case_ps_mr_double(); case_ps_neg_double();
    case_ps_merge00_double(); case_ps_merge01_double(); case_ps_merge10_double(); case_ps_merge11_double();
    case_ps_sel_double(); case_fadds_writes_ps1(); case_ps_add_double_after_moves_and_call();
    case_fdivs_ze_keeps_ps1(); case_fadds_ve_keeps_ps1(); case_fmuls_oe_keeps_ps1(); case_fsubs_ue_keeps_ps1();
    case_fadds_xe_keeps_ps1(); case_fmadds_ve_keeps_ps1(); case_fres_ze_keeps_ps1(); case_fadds_ve_loop_keeps_ps1();
    case_ps_div_ze_ps1_only();
    case_frsp_ve_keeps_ps1(); case_frsp_oe_keeps_ps1(); case_frsp_ue_keeps_ps1(); case_frsp_xe_keeps_ps1();
    case_frsp_enabled_exact_writes_both(); case_frsp_ve_loop_keeps_ps1();
    case_ps_run_nan_second_op_last_pass(); case_ps_run_nan_third_op_last_pass();
    case_ps_run_denormal_second_op_last_pass(); case_ps_run_nan_left_unread(); case_ps_run_rewrites_its_operand();
    case_ps_run_accumulator_last_pass();
    flush_output();
    return 0;
}
