/* A compute-bound program for the speed comparison: the same source is built natively for
 * the host and for the guest (then translated, or run under qemu-ppc). Integer mixing,
 * floating-point iteration, direct, recursive and indirect calls, and memory traffic, each
 * printing a checksum, so every build must print the same lines.
 *
 * The guest build is freestanding (the test programs' start-up code, no C library), so
 * what is timed is the program's own code and not a C library's start-up; the work scale
 * is therefore fixed when the program is compiled (COMPUTE_SCALE). Results print as hex,
 * doubles by their bits, so the builds must agree to the last bit. */

#ifndef COMPUTE_SCALE
#define COMPUTE_SCALE 64
#endif
/* Which kernels run, one bit each in the order main prints them: a single kernel's time
 * is what tells where a translation loses against the native build. */
#ifndef COMPUTE_KERNELS
#define COMPUTE_KERNELS 0x1F /* the paired kernel, 0x20, only when asked for */
#endif

#define NOINLINE __attribute__((noinline))

#if defined(__powerpc__)
static void write_out(const char* text, unsigned length) {
    register unsigned r0 __asm__("r0") = 4;
    register unsigned r3 __asm__("r3") = 1;
    register const char* r4 __asm__("r4") = text;
    register unsigned r5 __asm__("r5") = length;
    __asm__ volatile("sc" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                     : : "memory", "cr0", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer");
}
#else
#include <unistd.h>
static void write_out(const char* text, unsigned length) {
    if (write(1, text, length) != (long)length) _exit(1);
}
#endif

static char out_line[64];
static unsigned out_length;

static void put_text(const char* text) {
    while (*text) out_line[out_length++] = *text++;
}
static void put_hex(unsigned value) {
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) out_line[out_length++] = kDigits[(value >> shift) & 15];
}
static void put_line(const char* name, unsigned high, unsigned low, int wide) {
    out_length = 0;
    put_text(name);
    put_text(" ");
    if (wide) put_hex(high);
    put_hex(low);
    put_text("\n");
    write_out(out_line, out_length);
}

static unsigned mix(unsigned x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

static unsigned integer_work(unsigned rounds) {
    unsigned sum = 0;
    for (unsigned i = 0; i < rounds; ++i) {
        unsigned x = mix(i);
        unsigned steps = 0;
        for (unsigned n = (x & 0xFFFF) | 1; n != 1 && steps < 64; ++steps) n = (n & 1) ? 3 * n + 1 : n >> 1;
        sum += x / ((i & 7) + 1) + steps + (x >> (i & 15)) % 97u;
    }
    return sum;
}

static double float_work(unsigned size) {
    /* Mandelbrot escape counts over a size x size grid, plus a damped oscillator in single
     * precision. */
    double total = 0.0;
    for (unsigned py = 0; py < size; ++py) {
        for (unsigned px = 0; px < size; ++px) {
            const double cx = -2.0 + 2.5 * px / size, cy = -1.25 + 2.5 * py / size;
            double x = 0.0, y = 0.0;
            unsigned k = 0;
            while (k < 64 && x * x + y * y <= 4.0) {
                const double t = x * x - y * y + cx;
                y = 2.0 * x * y + cy;
                x = t;
                ++k;
            }
            total += k;
        }
    }
    float position = 1.0f, velocity = 0.0f;
    for (unsigned i = 0; i < size * 200; ++i) {
        velocity = velocity * 0.999f - position * 0.01f;
        position += velocity * 0.1f;
    }
    return total + position;
}

NOINLINE static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

/* Calls through a table of function pointers, as an interpreter or a virtual call makes. */
NOINLINE static unsigned op_add(unsigned a, unsigned b) { return a + b; }
NOINLINE static unsigned op_xor(unsigned a, unsigned b) { return a ^ (b << 3); }
NOINLINE static unsigned op_mul(unsigned a, unsigned b) { return a * (b | 1); }
NOINLINE static unsigned op_rot(unsigned a, unsigned b) { return (a << (b & 31)) | (a >> ((32 - (b & 31)) & 31)); }
static unsigned (*const kOps[4])(unsigned, unsigned) = {op_add, op_xor, op_mul, op_rot};

static unsigned call_work(unsigned rounds) {
    unsigned value = fib(20 + COMPUTE_SCALE / 32);
    for (unsigned i = 0; i < rounds; ++i) value = kOps[mix(i) & 3](value, i);
    return value;
}

#define SIEVE_SIZE (COMPUTE_SCALE * 16 * 64)
#define MATRIX_N 48
static unsigned char sieve[SIEVE_SIZE];
static int matrix_a[MATRIX_N * MATRIX_N], matrix_b[MATRIX_N * MATRIX_N], matrix_c[MATRIX_N * MATRIX_N];

static unsigned memory_work(unsigned size) {
    /* A sieve and a matrix product over static memory. */
    unsigned primes = 0;
    for (unsigned i = 0; i < SIEVE_SIZE; ++i) sieve[i] = 1;
    for (unsigned i = 2; i < SIEVE_SIZE; ++i) {
        if (!sieve[i]) continue;
        ++primes;
        for (unsigned j = i * 2; j < SIEVE_SIZE; j += i) sieve[j] = 0;
    }
    const unsigned n = MATRIX_N;
    for (unsigned i = 0; i < n * n; ++i) {
        matrix_a[i] = (int)(mix(i) & 0xFF) - 128;
        matrix_b[i] = (int)(mix(i + 7) & 0xFF) - 128;
        matrix_c[i] = 0;
    }
    for (unsigned r = 0; r < size / 16 + 1; ++r)
        for (unsigned i = 0; i < n; ++i)
            for (unsigned k = 0; k < n; ++k)
                for (unsigned j = 0; j < n; ++j) matrix_c[i * n + j] += matrix_a[i * n + k] * matrix_b[k * n + j];
    unsigned sum = primes;
    for (unsigned i = 0; i < n * n; ++i) sum = sum * 31u + (unsigned)matrix_c[i];
    return sum;
}

/* Axis-aligned boxes tested against their neighbours, as a broad phase of collision
 * detection does: every field of two records read through their pointers, nothing written
 * through them. */
struct Box {
    int min_x, max_x, min_y, max_y, min_z, max_z;
    unsigned layers, id;
};
#define BOX_COUNT 1024
static struct Box boxes[BOX_COUNT];

NOINLINE static unsigned boxes_touch(const struct Box* a, const struct Box* b) {
    const unsigned touch = (unsigned)(a->min_x <= b->max_x) & (unsigned)(b->min_x <= a->max_x) &
                           (unsigned)(a->min_y <= b->max_y) & (unsigned)(b->min_y <= a->max_y) &
                           (unsigned)(a->min_z <= b->max_z) & (unsigned)(b->min_z <= a->max_z) &
                           (unsigned)((a->layers & b->layers) != 0);
    return touch * (a->id ^ b->id);
}

static unsigned box_work(unsigned rounds) {
    for (unsigned i = 0; i < BOX_COUNT; ++i) {
        const unsigned m = mix(i);
        boxes[i].min_x = (int)(m & 0x3FF);
        boxes[i].max_x = boxes[i].min_x + (int)(m >> 26) + 8;
        boxes[i].min_y = (int)((m >> 10) & 0x3FF);
        boxes[i].max_y = boxes[i].min_y + (int)((m >> 20) & 63) + 8;
        boxes[i].min_z = (int)(mix(m) & 0x3FF);
        boxes[i].max_z = boxes[i].min_z + 40;
        boxes[i].layers = 1u << (m & 7) | 1u << ((m >> 3) & 7);
        boxes[i].id = i;
    }
    unsigned sum = 0;
    for (unsigned r = 0; r < rounds; ++r)
        for (unsigned i = 0; i + 16 < BOX_COUNT; ++i)
            for (unsigned j = i + 1; j <= i + 16; ++j) sum = sum * 3u + boxes_touch(&boxes[i], &boxes[j]);
    return sum;
}

/* Paired singles, as a game transforms vectors: a 4x4 matrix (two plane rotations) applied
 * to each vector again and again, each row a pair of products, their pairwise sum and the
 * sum of its halves. The host computes the same single-precision operations in the same
 * order, each rounded once, so both builds print the same bits. qemu-ppc does not run the
 * paired-single extension, so this kernel is off by default (bit 32). */
#define PAIRED_VECTORS 64
static float paired_vectors[PAIRED_VECTORS][4];
static const float kRotation[16] = {0.8f, -0.6f, 0.0f, 0.0f, 0.6f, 0.8f, 0.0f, 0.0f,
                                    0.0f, 0.0f, 0.28f, -0.96f, 0.0f, 0.0f, 0.96f, 0.28f};

NOINLINE static void transform(const float* m, float* v) {
    float out[4];
    for (int i = 0; i < 4; ++i) {
#if defined(__powerpc__)
        __asm__ volatile("psq_l 1,0(%[row]),0,0\n\tpsq_l 2,8(%[row]),0,0\n\tpsq_l 3,0(%[v]),0,0\n\t"
                         "psq_l 4,8(%[v]),0,0\n\tps_mul 5,1,3\n\tps_mul 6,2,4\n\tps_add 5,5,6\n\t"
                         "ps_sum0 6,5,5,5\n\tstfs 6,0(%[out])"
                         : : [row] "b"(m + 4 * i), [v] "b"(v), [out] "b"(out + i)
                         : "fr1", "fr2", "fr3", "fr4", "fr5", "fr6", "memory");
#else
        const float* row = m + 4 * i;
        const float p0 = row[0] * v[0], p1 = row[1] * v[1];
        const float q0 = row[2] * v[2], q1 = row[3] * v[3];
        out[i] = (p0 + q0) + (p1 + q1);
#endif
    }
    for (int i = 0; i < 4; ++i) v[i] = out[i];
}

static unsigned paired_work(unsigned rounds) {
    for (unsigned n = 0; n < PAIRED_VECTORS; ++n)
        for (unsigned i = 0; i < 4; ++i) paired_vectors[n][i] = (float)((n * 4 + i) % 7) - 3.0f;
    for (unsigned r = 0; r < rounds; ++r)
        for (unsigned n = 0; n < PAIRED_VECTORS; ++n) transform(kRotation, paired_vectors[n]);
    union {
        float f;
        unsigned u;
    } bits;
    unsigned sum = 0;
    for (unsigned n = 0; n < PAIRED_VECTORS; ++n)
        for (unsigned i = 0; i < 4; ++i) {
            bits.f = paired_vectors[n][i];
            sum = sum * 31u + bits.u;
        }
    return sum;
}

int main(void) {
    const unsigned scale = COMPUTE_SCALE;
    if (COMPUTE_KERNELS & 1) put_line("integer", 0, integer_work(scale * 4000), 0);
    if (COMPUTE_KERNELS & 2) {
        union {
            double d;
            unsigned long long u;
        } bits;
        bits.d = float_work(scale * 4);
        put_line("float", (unsigned)(bits.u >> 32), (unsigned)bits.u, 1);
    }
    if (COMPUTE_KERNELS & 4) put_line("calls", 0, call_work(scale * 20000), 0);
    if (COMPUTE_KERNELS & 8) put_line("memory", 0, memory_work(scale * 16), 0);
    if (COMPUTE_KERNELS & 16) put_line("boxes", 0, box_work(scale), 0);
    if (COMPUTE_KERNELS & 32) put_line("paired", 0, paired_work(scale * 100), 0);
    return 0;
}
