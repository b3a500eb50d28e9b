/* Callees with few register inputs and outputs, called directly: a leaf too long to be
 * spliced into its caller, and a non-leaf that calls it twice without keeping anything in
 * another register. The planning gives both a state-free interface, so main()
 * calls twice()'s, whose own calls of mix() then go without a condition. */
#include "state_free_mix.h"

#define NOINLINE __attribute__((noinline))

volatile unsigned g_sink;

NOINLINE unsigned mix(unsigned a) { return state_free_mix_rounds(a); }

/* Not a tail call: the second call's result is changed after it. */
NOINLINE unsigned twice(unsigned a) { return mix(mix(a) ^ 0x33u) + 7u; }

int main(void) {
    unsigned h = 0x12345678u;
    for (unsigned i = 0; i < STATE_FREE_CHAIN_ROUNDS; ++i) h = twice(h + i);
    g_sink = h;
    return (int)((h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 0x7Fu);
}
