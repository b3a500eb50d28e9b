/* What fall_through.s computes, shared with the native replacement of its neighbour()
 * (tests/conformance/native_neighbour.cpp) so that both give the same values. */
#ifndef FALL_THROUGH_H
#define FALL_THROUGH_H

#define FALL_THROUGH_ROUNDS 50
/* Each round calls neighbour() twice: once directly and once by lead_in() running into it. */
#define FALL_THROUGH_NEIGHBOUR_CALLS (2 * FALL_THROUGH_ROUNDS)

static inline unsigned fall_through_neighbour(unsigned x) { return 3u * x + 1u; }

#endif
