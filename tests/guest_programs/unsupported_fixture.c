/* C libraries keep code for processors newer than the 750 behind run-time checks of the
 * processor's features: glibc's lock elision begins a transaction (tbegin.) and its
 * setjmp saves AltiVec registers (stvx). The translator keeps such instructions as
 * run-time traps; a program that never reaches them runs as it does on the processor. */

#define NOINLINE __attribute__((noinline))

volatile int g_has_transactions; /* what the processor's feature bits would say: no */

NOINLINE int lock_with_elision(volatile int* lock) {
    if (g_has_transactions) {
        /* tbegin. 0, then stvx v0,0,r3: neither exists on the 750. */
        __asm__ volatile(".long 0x7C00051D\n\t.long 0x7C0019CE" ::: "memory", "cr0");
        return 1;
    }
    *lock = 1;
    return 0;
}

int main(void) {
    volatile int lock = 0;
    int elided = lock_with_elision(&lock);
    return 40 + elided * 7 + lock * 2;
}
