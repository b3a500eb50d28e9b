/* Runs each golden fixture on a prepared register state through golden_call and prints,
 * per case, the function, the buffer, the state it started from and the state it left:
 * "case F B in <r0 r3..r12> <f0..f13> <cr xer> <buffer> : <r0 r3..r12> <f0..f13> <cr xer ctr>
 * <buffer> <FIFO port word>". The test reads the inputs back to run the emitted C++ on the
 * same state and compares what follows " : ". */
#include "guest_output.h"

struct State {
    u32 gpr[32];
    u64 fpr[32];
    u32 cr, xer, ctr;
};

extern void golden_call(u32 function, struct State* state);
extern void golden_straight(void), golden_fusion(void), golden_loop(void), golden_fifo(void), golden_fctiw(void),
    golden_named(void);

#define BUFFER 0xB0FFu /* stands for the buffer's address */
#define NAN_BITS 0x7FF8000000000000ull
#define FIFO_PORT 0xCC008000u

struct Case {
    void (*function)(void);
    u32 r3, r4, r5;
    u64 f1, f2;
    u32 xer;
    u32 seed;
};

static u32 buffer[16] __attribute__((aligned(32)));

static const struct Case cases[] = {
    {golden_straight, 3, 5, 7, 0, 0, 0, 1},
    {golden_straight, 0x80000000u, 0x7FFFFFFFu, 0x12345678u, 0, 0, 0x20000000u, 1},
    {golden_straight, 0xFFFFFFFFu, 1, 0, 0, 0, 0, 1},
    {golden_fusion, 0, 5, 0, 0x3FF0000000000000ull, 0x4000000000000000ull, 0, 1},
    {golden_fusion, 10, 3, 0, 0x4000000000000000ull, 0x3FF0000000000000ull, 0, 1},
    {golden_fusion, 2, 9, 0, NAN_BITS, 0x3FF0000000000000ull, 0x80000000u, 1},
    {golden_fusion, 0xFFFFFFFBu, 3, 0, 0x8000000000000000ull, 0, 0, 1},
    {golden_loop, BUFFER, 4, 0, 0, 0, 0, 3},
    {golden_loop, BUFFER, 1, 0, 0, 0, 0, 0x10000001u},
    {golden_loop, BUFFER, 16, 0, 0, 0, 0, 0x7FFFFFFFu},
    {golden_fifo, 0x1234ABCDu, 0xDEADBEEFu, 0, 0x3FF8000000000000ull, 0, 0, 1},
    {golden_fctiw, 0, 0, 0, 0x400E000000000000ull, 0, 0, 1},  /* 3.75 */
    {golden_fctiw, 0, 0, 0, 0xC004000000000000ull, 0, 0, 1},  /* -2.5 */
    {golden_fctiw, 0, 0, 0, 0x4202A05F20000000ull, 0, 0, 1},  /* 1e10: saturates */
    {golden_named, 1, 2, 0, 0, 0, 0, 1},
    {golden_named, 0xFFFFFFFFu, 0xFFFFFFF9u, 0, 0, 0, 0, 1},
};

static u32 map_fifo_port(void) {
    register u32 r0 __asm__("r0") = 90; /* mmap */
    register u32 r3 __asm__("r3") = FIFO_PORT;
    register u32 r4 __asm__("r4") = 4096;
    register u32 r5 __asm__("r5") = 3;    /* read, write */
    register u32 r6 __asm__("r6") = 0x32; /* private, anonymous, fixed */
    register u32 r7 __asm__("r7") = 0xFFFFFFFFu;
    register u32 r8 __asm__("r8") = 0;
    __asm__ volatile("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)
                     : : "memory", "cr0", "r9", "r10", "r11", "r12", "ctr", "xer");
    return r3;
}

static void put_registers(const struct State* s, int out) {
    put_word(s->gpr[0]);
    for (int n = 3; n <= 12; ++n) put_word(s->gpr[n]);
    for (int n = 0; n <= 13; ++n) put_double(s->fpr[n]);
    put_word(s->cr);
    put_word(s->xer);
    if (out) put_word(s->ctr);
    for (int i = 0; i < 16; ++i) put_word(buffer[i]);
}

int main(void) {
    if (map_fifo_port() != FIFO_PORT) return 2;
    volatile u32* port = (volatile u32*)FIFO_PORT;
    for (unsigned c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
        const struct Case* k = &cases[c];
        struct State s;
        for (int n = 0; n < 32; ++n) {
            s.gpr[n] = 0xA5000000u | (u32)n;
            s.fpr[n] = 0x3FE0000000000000ull + ((u64)n << 40);
        }
        s.gpr[3] = k->r3 == BUFFER ? (u32)buffer : k->r3;
        s.gpr[4] = k->r4;
        s.gpr[5] = k->r5;
        s.fpr[1] = k->f1;
        s.fpr[2] = k->f2;
        s.cr = 0x0F0F0F0Fu;
        s.xer = k->xer;
        s.ctr = 0;
        for (int i = 0; i < 16; ++i) buffer[i] = k->seed * (u32)(i + 1);
        *port = 0;
        put_text("case");
        put_word((u32)k->function);
        put_word((u32)buffer);
        put_text(" in");
        put_registers(&s, 0);
        golden_call((u32)k->function, &s);
        put_separator();
        put_registers(&s, 1);
        put_word(*port);
        put_end();
    }
    flush_output();
    return 0;
}
