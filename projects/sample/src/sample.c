/* The sample guest program: a few classic computations folded into one 32-bit result,
 * which the entry returns and leaves in sample_result. */

typedef unsigned int u32;
typedef int s32;

#define NOINLINE __attribute__((noinline))

volatile u32 sample_result;

static const char kMessage[] = "The quick brown fox jumps over the lazy dog";
static unsigned char g_sieve[1000];
u32 g_seed = 12345;
static const float kWeights[4] = {0.5f, 1.25f, -0.75f, 2.0f};

/* Bitwise CRC-32 (IEEE polynomial, reflected). */
NOINLINE u32 crc32(const char* text) {
    u32 crc = 0xFFFFFFFFu;
    for (; *text; ++text) {
        crc ^= (unsigned char)*text;
        /* Negating the low bit gives a mask of all ones or zero, so the polynomial is folded in
           only when the bit shifted out is 1. */
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

NOINLINE s32 count_primes(s32 limit) {
    s32 count = 0;
    /* limit must not exceed 1000, the size of g_sieve; setting the flags again lets a later call
       start fresh. */
    for (s32 i = 2; i < limit; ++i) g_sieve[i] = 1;
    for (s32 i = 2; i < limit; ++i) {
        if (!g_sieve[i]) continue;
        ++count;
        /* Smaller multiples of i were already cleared by smaller primes; for 7, clearing starts at
           49. */
        for (s32 j = i * i; j < limit; j += i) g_sieve[j] = 0;
    }
    return count;
}

NOINLINE s32 next_random(void) {
    g_seed = g_seed * 1103515245u + 12345u;
    return (s32)((g_seed >> 16) & 0x7FFF);
}

NOINLINE float weighted_sum(s32 rounds) {
    float sum = 0.0f;
    for (s32 i = 0; i < rounds; ++i) sum += kWeights[i & 3] * (float)(next_random() % 100);
    return sum;
}

NOINLINE s32 collatz_steps(u32 n) { return n <= 1 ? 0 : 1 + collatz_steps(n & 1 ? 3 * n + 1 : n / 2); }

typedef s32 (*Step)(s32);
NOINLINE s32 twice(s32 x) { return x * 2; }
NOINLINE s32 square(s32 x) { return x * x; }
NOINLINE s32 apply(Step step, s32 x) { return step(x) + 1; }

NOINLINE s32 interpret(const unsigned char* program, s32 length) {
    s32 acc = 0;
    for (s32 pc = 0; pc < length; ++pc) {
        switch (program[pc]) {
        case 0: acc += 1; break;
        case 1: acc -= 3; break;
        case 2: acc *= 5; break;
        case 3: acc ^= 0x55; break;
        case 4: acc = apply(twice, acc); break;
        /* The mask keeps the operand within 0 to 255, so the square is at most 65025 and cannot
           overflow. */
        case 5: acc = apply(square, acc & 0xFF); break;
        case 6: acc += collatz_steps((u32)pc + 27); break;
        case 7: acc = -acc; break;
        default: acc += program[pc]; break;
        }
    }
    return acc;
}

int main(void) {
    /* Traced from 0, acc runs 1, 5, 11, 94, 200, 197, 38810, -38810, -38801, -194005, -194004,
       -388007. */
    static const unsigned char program[] = {0, 2, 4, 3, 6, 1, 5, 7, 9, 2, 0, 4};
    u32 result = crc32(kMessage);
    result += (u32)count_primes(1000) << 8;
    /* The sum can be negative, and converting a float of -1 or below straight to unsigned is
       undefined, so it goes through s32 first. */
    result ^= (u32)(s32)(weighted_sum(64) * 8.0f);
    result += (u32)interpret(program, (s32)sizeof program);
    return (s32)result;
}
