/* Calls the functions of fall_through.s that run on into their neighbours. The exit status
 * is a digest of their results: the same under qemu-ppc and translated, also with
 * neighbour() replaced natively. */
#include "fall_through.h"

unsigned lead_in(unsigned x);
unsigned neighbour(unsigned x);
unsigned checked(unsigned x);
unsigned after_stop(unsigned x);

volatile unsigned g_sink;

int main(void) {
    unsigned h = 7;
    for (unsigned i = 0; i < FALL_THROUGH_ROUNDS; ++i) h = lead_in(h ^ i) + neighbour(i) + checked(i) + after_stop(h);
    g_sink = h;
    return (int)((h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24)) & 0x7Fu);
}
