/* The mixing rounds of state_free_chain.c, shared with the native replacement of its mix()
 * (tests/conformance/native_mix.cpp) so that both compute the same values. Each step works
 * on its one value in place (multiply, add, rotate, xor by constants), so the function
 * touches no register but its argument. */
#ifndef STATE_FREE_MIX_H
#define STATE_FREE_MIX_H

/* main() calls twice() this many times, and twice() calls mix() twice. */
#define STATE_FREE_CHAIN_ROUNDS 100
#define STATE_FREE_MIX_CALLS (2 * STATE_FREE_CHAIN_ROUNDS)

#define STATE_FREE_MIX_ROUND(a, k) \
    a = a * 31u + (k);             \
    a = (a << 7) | (a >> 25);      \
    a ^= 0x5A5Au + (k);

static inline unsigned state_free_mix_rounds(unsigned a) {
    STATE_FREE_MIX_ROUND(a, 0x01u) STATE_FREE_MIX_ROUND(a, 0x02u) STATE_FREE_MIX_ROUND(a, 0x03u)
    STATE_FREE_MIX_ROUND(a, 0x04u) STATE_FREE_MIX_ROUND(a, 0x05u) STATE_FREE_MIX_ROUND(a, 0x06u)
    STATE_FREE_MIX_ROUND(a, 0x07u) STATE_FREE_MIX_ROUND(a, 0x08u) STATE_FREE_MIX_ROUND(a, 0x09u)
    STATE_FREE_MIX_ROUND(a, 0x0Au) STATE_FREE_MIX_ROUND(a, 0x0Bu) STATE_FREE_MIX_ROUND(a, 0x0Cu)
    STATE_FREE_MIX_ROUND(a, 0x0Du) STATE_FREE_MIX_ROUND(a, 0x0Eu) STATE_FREE_MIX_ROUND(a, 0x0Fu)
    STATE_FREE_MIX_ROUND(a, 0x10u) STATE_FREE_MIX_ROUND(a, 0x11u) STATE_FREE_MIX_ROUND(a, 0x12u)
    STATE_FREE_MIX_ROUND(a, 0x13u) STATE_FREE_MIX_ROUND(a, 0x14u)
    return a;
}

#endif
