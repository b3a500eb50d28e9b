/* A compute-bound program for the speed comparison: the same source is built natively for
 * the host and for the guest (then translated, or run under qemu-ppc). Integer mixing,
 * floating-point iteration, direct, recursive and indirect calls, memory traffic, and
 * kernels shaped like real programs (a bytecode interpreter, n-body, spectral norm, a
 * linked list's merge sort, byte-wise text processing), each printing a checksum, so every
 * build must print the same lines.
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
#define COMPUTE_KERNELS 0x7DF /* the paired kernel, 0x20, only when asked for */
#endif
/* The standard input may name other kernels (a hex mask), so that one build times each
 * kernel on its own; empty input runs the compiled-in set. */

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
static unsigned read_in(char* buffer, unsigned length) {
    register unsigned r0 __asm__("r0") = 3;
    register unsigned r3 __asm__("r3") = 0;
    register char* r4 __asm__("r4") = buffer;
    register unsigned r5 __asm__("r5") = length;
    /* A failed call sets summary overflow in CR0 and returns the error number. */
    __asm__ volatile("sc\n\tbns+ 1f\n\tli 3,0\n1:" : "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5)
                     : : "memory", "cr0", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "xer");
    return r3;
}
#else
#include <math.h>
#include <unistd.h>
static void write_out(const char* text, unsigned length) {
    if (write(1, text, length) != (long)length) _exit(1);
}
static unsigned read_in(char* buffer, unsigned length) {
    const long got = read(0, buffer, length);
    return got > 0 ? (unsigned)got : 0;
}
#endif

static unsigned kernel_mask(void) {
    char text[16];
    const unsigned length = read_in(text, sizeof text);
    unsigned mask = 0, digits = 0;
    for (unsigned i = 0; i < length && i < sizeof text; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) break;
        mask = mask * 16 + (unsigned)digit;
        ++digits;
    }
    return digits ? mask : COMPUTE_KERNELS;
}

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

/* A bytecode interpreter, as a script engine runs one: a stack machine whose loop is a
 * switch over opcodes (the compiler's jump table), with calls out through tables of C
 * functions. Each code word holds the opcode in its low byte and a signed operand above. */
enum {
    OP_PUSH, OP_LOAD, OP_STORE, OP_ADD, OP_SUB, OP_AND, OP_SHR, OP_XOR, OP_LT, OP_JZ, OP_JMP, OP_DUP, OP_POP,
    OP_CALL, OP_CALLI, OP_HALT
};
#define CODE(op, arg) ((unsigned)(op) | (unsigned)(arg) << 8)

NOINLINE static unsigned native_mix(unsigned a, unsigned b) { return mix(a + b); }
NOINLINE static unsigned native_min(unsigned a, unsigned b) { return a < b ? a : b; }
NOINLINE static unsigned native_bits(unsigned a, unsigned b) {
    unsigned count = 0;
    for (unsigned x = a & (b | 0xF0F0u); x; x &= x - 1) ++count;
    return a + count;
}
static unsigned (*const kNatives[3])(unsigned, unsigned) = {native_mix, native_min, native_bits};

/* locals: 0 the counter, 1 the accumulator, 2 the limit. */
static const unsigned kScript[] = {
    CODE(OP_PUSH, 0), CODE(OP_STORE, 0), CODE(OP_PUSH, 1), CODE(OP_STORE, 1),
    /* 4: */ CODE(OP_LOAD, 0), CODE(OP_LOAD, 2), CODE(OP_LT, 0), CODE(OP_JZ, 40),
    CODE(OP_LOAD, 1), CODE(OP_LOAD, 0), CODE(OP_CALL, 0), CODE(OP_STORE, 1),
    CODE(OP_LOAD, 1), CODE(OP_LOAD, 0), CODE(OP_DUP, 0), CODE(OP_PUSH, 3), CODE(OP_AND, 0), CODE(OP_CALLI, 0),
    CODE(OP_STORE, 1),
    CODE(OP_LOAD, 1), CODE(OP_DUP, 0), CODE(OP_PUSH, 5), CODE(OP_SHR, 0), CODE(OP_XOR, 0), CODE(OP_PUSH, -7),
    CODE(OP_SUB, 0), CODE(OP_STORE, 1),
    CODE(OP_LOAD, 1), CODE(OP_LOAD, 0), CODE(OP_CALL, 2), CODE(OP_LOAD, 0), CODE(OP_CALL, 1), CODE(OP_POP, 0),
    CODE(OP_LOAD, 0), CODE(OP_PUSH, 1), CODE(OP_ADD, 0), CODE(OP_STORE, 0), CODE(OP_JMP, 4),
    CODE(OP_HALT, 0), CODE(OP_HALT, 0),
    /* 40: */ CODE(OP_LOAD, 1), CODE(OP_HALT, 0),
};

NOINLINE static unsigned interpret(const unsigned* code, unsigned* locals) {
    unsigned stack[16];
    unsigned sp = 0, pc = 0;
    for (;;) {
        const unsigned word = code[pc++];
        const int arg = (int)word >> 8;
        switch (word & 0xFF) {
        case OP_PUSH: stack[sp++] = (unsigned)arg; break;
        case OP_LOAD: stack[sp++] = locals[arg]; break;
        case OP_STORE: locals[arg] = stack[--sp]; break;
        case OP_ADD: --sp; stack[sp - 1] += stack[sp]; break;
        case OP_SUB: --sp; stack[sp - 1] -= stack[sp]; break;
        case OP_AND: --sp; stack[sp - 1] &= stack[sp]; break;
        case OP_SHR: --sp; stack[sp - 1] >>= stack[sp] & 31; break;
        case OP_XOR: --sp; stack[sp - 1] ^= stack[sp]; break;
        case OP_LT: --sp; stack[sp - 1] = stack[sp - 1] < stack[sp]; break;
        case OP_JZ: if (!stack[--sp]) pc = (unsigned)arg; break;
        case OP_JMP: pc = (unsigned)arg; break;
        case OP_DUP: stack[sp] = stack[sp - 1]; ++sp; break;
        case OP_POP: --sp; break;
        case OP_CALL: --sp; stack[sp - 1] = kNatives[arg](stack[sp - 1], stack[sp]); break;
        case OP_CALLI: sp -= 2; stack[sp - 1] = kOps[stack[sp + 1] & 3](stack[sp - 1], stack[sp]); break;
        case OP_HALT: return stack[sp - 1];
        default: return 0;
        }
    }
}

static unsigned interpreter_work(unsigned rounds) {
    unsigned locals[4] = {0, 0, rounds, 0};
    return interpret(kScript, locals) ^ locals[0];
}

/* N-body in double precision, the classic five bodies. The 750 has no square-root
 * instruction, so the guest computes it as its C library does: the reciprocal-root
 * estimate refined by Newton steps, then a last correction with the exact remainder that
 * a fused multiply-add gives, which rounds correctly; the host takes its own square root. */
#if defined(__powerpc__)
static double square_root(double x) {
    double y;
    __asm__("frsqrte %0,%1" : "=f"(y) : "f"(x));
    const double half_x = 0.5 * x;
    for (int i = 0; i < 4; ++i) y = y * __builtin_fma(-half_x * y, y, 1.5);
    double g = x * y, h = 0.5 * y;
    const double r = __builtin_fma(-g, h, 0.5);
    g = __builtin_fma(g, r, g);
    h = __builtin_fma(h, r, h);
    return __builtin_fma(__builtin_fma(-g, g, x), h, g);
}
#else
static double square_root(double x) { return sqrt(x); }
#endif

struct Body {
    double x, y, z, vx, vy, vz, mass;
};
#define SOLAR_MASS (4 * 3.141592653589793 * 3.141592653589793)
#define DAYS_PER_YEAR 365.24
static struct Body bodies[5];
static const struct Body kBodies[5] = {
    {0, 0, 0, 0, 0, 0, SOLAR_MASS},
    {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01, 1.66007664274403694e-03 * DAYS_PER_YEAR,
     7.69901118419740425e-03 * DAYS_PER_YEAR, -6.90460016972063023e-05 * DAYS_PER_YEAR,
     9.54791938424326609e-04 * SOLAR_MASS},
    {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01, -2.76742510726862411e-03 * DAYS_PER_YEAR,
     4.99852801234917238e-03 * DAYS_PER_YEAR, 2.30417297573763929e-05 * DAYS_PER_YEAR,
     2.85885980666130812e-04 * SOLAR_MASS},
    {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01, 2.96460137564761618e-03 * DAYS_PER_YEAR,
     2.37847173959480950e-03 * DAYS_PER_YEAR, -2.96589568540237556e-05 * DAYS_PER_YEAR,
     4.36624404335156298e-05 * SOLAR_MASS},
    {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01, 2.68067772490389322e-03 * DAYS_PER_YEAR,
     1.62824170038242295e-03 * DAYS_PER_YEAR, -9.51592254519715870e-05 * DAYS_PER_YEAR,
     5.15138902046611451e-05 * SOLAR_MASS},
};

NOINLINE static void advance(struct Body* b, unsigned count, double dt) {
    for (unsigned i = 0; i < count; ++i)
        for (unsigned j = i + 1; j < count; ++j) {
            const double dx = b[i].x - b[j].x, dy = b[i].y - b[j].y, dz = b[i].z - b[j].z;
            const double d2 = dx * dx + dy * dy + dz * dz;
            const double magnitude = dt / (d2 * square_root(d2));
            b[i].vx -= dx * b[j].mass * magnitude;
            b[i].vy -= dy * b[j].mass * magnitude;
            b[i].vz -= dz * b[j].mass * magnitude;
            b[j].vx += dx * b[i].mass * magnitude;
            b[j].vy += dy * b[i].mass * magnitude;
            b[j].vz += dz * b[i].mass * magnitude;
        }
    for (unsigned i = 0; i < count; ++i) {
        b[i].x += dt * b[i].vx;
        b[i].y += dt * b[i].vy;
        b[i].z += dt * b[i].vz;
    }
}

static double energy(const struct Body* b, unsigned count) {
    double e = 0.0;
    for (unsigned i = 0; i < count; ++i) {
        e += 0.5 * b[i].mass * (b[i].vx * b[i].vx + b[i].vy * b[i].vy + b[i].vz * b[i].vz);
        for (unsigned j = i + 1; j < count; ++j) {
            const double dx = b[i].x - b[j].x, dy = b[i].y - b[j].y, dz = b[i].z - b[j].z;
            e -= b[i].mass * b[j].mass / square_root(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

static double nbody_work(unsigned steps) {
    double px = 0, py = 0, pz = 0;
    for (unsigned i = 0; i < 5; ++i) {
        /* Field by field: a structure copy would call memcpy, which the guest build lacks. */
        bodies[i].x = kBodies[i].x, bodies[i].y = kBodies[i].y, bodies[i].z = kBodies[i].z;
        bodies[i].vx = kBodies[i].vx, bodies[i].vy = kBodies[i].vy, bodies[i].vz = kBodies[i].vz;
        bodies[i].mass = kBodies[i].mass;
        px += bodies[i].vx * bodies[i].mass;
        py += bodies[i].vy * bodies[i].mass;
        pz += bodies[i].vz * bodies[i].mass;
    }
    bodies[0].vx = -px / SOLAR_MASS;
    bodies[0].vy = -py / SOLAR_MASS;
    bodies[0].vz = -pz / SOLAR_MASS;
    const double before = energy(bodies, 5);
    for (unsigned i = 0; i < steps; ++i) advance(bodies, 5, 0.01);
    return energy(bodies, 5) - before;
}

/* Spectral norm: the matrix A(i,j) = 1/((i+j)(i+j+1)/2+i+1) applied as A and as its
 * transpose, products summed into vectors, each entry an integer made a double. */
#define SPECTRAL_N (COMPUTE_SCALE * 4)
static double spectral_u[SPECTRAL_N], spectral_v[SPECTRAL_N], spectral_t[SPECTRAL_N];

static double spectral_a(unsigned i, unsigned j) { return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1); }

NOINLINE static void times_a(const double* v, double* out, unsigned n, int transposed) {
    for (unsigned i = 0; i < n; ++i) {
        double sum = 0.0;
        for (unsigned j = 0; j < n; ++j) sum += (transposed ? spectral_a(j, i) : spectral_a(i, j)) * v[j];
        out[i] = sum;
    }
}

static void times_ata(const double* v, double* out, unsigned n) {
    times_a(v, spectral_t, n, 0);
    times_a(spectral_t, out, n, 1);
}

static double spectral_work(unsigned n) {
    for (unsigned i = 0; i < n; ++i) spectral_u[i] = 1.0;
    for (unsigned i = 0; i < 10; ++i) {
        times_ata(spectral_u, spectral_v, n);
        times_ata(spectral_v, spectral_u, n);
    }
    double vbv = 0.0, vv = 0.0;
    for (unsigned i = 0; i < n; ++i) {
        vbv += spectral_u[i] * spectral_v[i];
        vv += spectral_v[i] * spectral_v[i];
    }
    return vbv / vv;
}

/* A singly linked list in scattered nodes, sorted by a top-down merge sort (split by slow
 * and fast pointers, merged through a tail pointer), then walked; rekeyed every round. */
struct Node {
    struct Node* next;
    unsigned key, payload;
};
#define LIST_COUNT (COMPUTE_SCALE * 64)
static struct Node list_nodes[LIST_COUNT];

static struct Node* merge_lists(struct Node* a, struct Node* b) {
    struct Node head;
    struct Node* tail = &head;
    while (a && b) {
        if (b->key < a->key) {
            tail->next = b;
            b = b->next;
        } else {
            tail->next = a;
            a = a->next;
        }
        tail = tail->next;
    }
    tail->next = a ? a : b;
    return head.next;
}

NOINLINE static struct Node* merge_sort(struct Node* list) {
    if (!list || !list->next) return list;
    struct Node* slow = list;
    for (struct Node* fast = list->next; fast && fast->next; fast = fast->next->next) slow = slow->next;
    struct Node* second = slow->next;
    slow->next = 0;
    return merge_lists(merge_sort(list), merge_sort(second));
}

static unsigned list_work(unsigned rounds) {
    /* Linked in an order that jumps about memory, as nodes allocated over time are. */
    struct Node* list = 0;
    for (unsigned i = 0; i < LIST_COUNT; ++i) {
        struct Node* node = &list_nodes[(i * 7919u) % LIST_COUNT];
        node->payload = i;
        node->next = list;
        list = node;
    }
    unsigned sum = 0;
    for (unsigned r = 0; r < rounds; ++r) {
        for (struct Node* node = list; node; node = node->next) node->key = mix(node->payload + r) & 0xFFFFF;
        list = merge_sort(list);
        unsigned previous = 0, position = 0;
        for (struct Node* node = list; node; node = node->next, ++position) {
            sum += (node->key < previous) + (node->payload ^ position);
            previous = node->key;
        }
    }
    return sum;
}

/* Byte-wise text processing, as a parser or a formatter does: words classified, hashed into
 * a table of counts, copied in upper case, searched for a pattern and reversed in place. */
#define TEXT_SIZE (COMPUTE_SCALE * 256)
#define WORD_TABLE 4096
static char text[TEXT_SIZE + 1], text_copy[TEXT_SIZE + 1];
static unsigned word_hashes[WORD_TABLE], word_counts[WORD_TABLE];

static void make_text(void) {
    static const char kLetters[] = "etaoinshrdlucmfwypvbgkjqxz";
    unsigned at = 0, state = 1;
    while (at < TEXT_SIZE) {
        state = mix(state + at);
        unsigned length = 1 + (state & 7) + ((state >> 3) & 3);
        for (unsigned i = 0; i < length && at < TEXT_SIZE; ++i) {
            /* Mostly the commoner letters, and a word of a few hundred kinds. */
            const unsigned pick = (mix(state % 512u + i) >> 7) % 26u;
            text[at++] = kLetters[pick < 13 ? pick / 2 : pick];
        }
        if (at < TEXT_SIZE) text[at++] = (state >> 8) % 11u == 0 ? '\n' : (state >> 8) % 7u == 0 ? ',' : ' ';
    }
    text[TEXT_SIZE] = 0;
}

static int is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

NOINLINE static unsigned count_words(const char* s) {
    unsigned distinct = 0;
    while (*s) {
        while (*s && !is_letter(*s)) ++s;
        if (!*s) break;
        unsigned hash = 2166136261u;
        const char* start = s;
        while (is_letter(*s)) hash = (hash ^ (unsigned char)*s++) * 16777619u;
        hash ^= (unsigned)(s - start);
        unsigned slot = hash & (WORD_TABLE - 1);
        while (word_counts[slot] && word_hashes[slot] != hash) slot = (slot + 1) & (WORD_TABLE - 1);
        if (!word_counts[slot]) {
            word_hashes[slot] = hash;
            ++distinct;
        }
        ++word_counts[slot];
    }
    return distinct;
}

NOINLINE static unsigned upper_and_find(const char* s, char* out, const char* pattern) {
    unsigned found = 0;
    for (unsigned i = 0; s[i]; ++i) out[i] = s[i] >= 'a' && s[i] <= 'z' ? (char)(s[i] - 'a' + 'A') : s[i];
    for (const char* p = out; *p; ++p) {
        unsigned k = 0;
        while (pattern[k] && p[k] == pattern[k]) ++k;
        found += !pattern[k];
    }
    return found;
}

NOINLINE static void reverse_words(char* s) {
    while (*s) {
        while (*s && !is_letter(*s)) ++s;
        char* end = s;
        while (is_letter(*end)) ++end;
        for (char *a = s, *b = end - 1; a < b; ++a, --b) {
            const char c = *a;
            *a = *b;
            *b = c;
        }
        s = end;
    }
}

static unsigned string_work(unsigned rounds) {
    make_text();
    unsigned sum = 0;
    for (unsigned r = 0; r < rounds; ++r) {
        for (unsigned i = 0; i < WORD_TABLE; ++i) word_counts[i] = 0;
        sum = sum * 31u + count_words(text);
        sum = sum * 31u + upper_and_find(text, text_copy, r & 1 ? "EAT" : "TO");
        reverse_words(text);
    }
    for (unsigned i = 0; i < WORD_TABLE; ++i) sum = sum * 31u + word_counts[i];
    for (unsigned i = 0; i < TEXT_SIZE; i += 97) sum = sum * 31u + (unsigned char)text_copy[i];
    return sum;
}

static void put_double(const char* name, double value) {
    union {
        double d;
        unsigned long long u;
    } bits;
    bits.d = value;
    put_line(name, (unsigned)(bits.u >> 32), (unsigned)bits.u, 1);
}

int main(void) {
    const unsigned scale = COMPUTE_SCALE;
    const unsigned kernels = kernel_mask();
    if (kernels & 1) put_line("integer", 0, integer_work(scale * 4000), 0);
    if (kernels & 2) put_double("float", float_work(scale * 4));
    if (kernels & 4) put_line("calls", 0, call_work(scale * 20000), 0);
    if (kernels & 8) put_line("memory", 0, memory_work(scale * 128), 0);
    if (kernels & 16) put_line("boxes", 0, box_work(scale * 8), 0);
    if (kernels & 32) put_line("paired", 0, paired_work(scale * 100), 0);
    if (kernels & 64) put_line("interpreter", 0, interpreter_work(scale * 2000), 0);
    if (kernels & 128) put_double("nbody", nbody_work(scale * 2000));
    if (kernels & 256) put_double("spectral", spectral_work(SPECTRAL_N));
    if (kernels & 512) put_line("list", 0, list_work(scale / 4), 0);
    if (kernels & 1024) put_line("strings", 0, string_work(scale), 0);
    return 0;
}
