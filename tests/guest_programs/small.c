/* A small freestanding program exercising the code shapes the translator meets:
 * integer and 64-bit arithmetic, memory and structs, float and double, loops, calls,
 * a function-pointer callback, a switch dense enough for a jump table, a leaf function,
 * recursion, paired singles and the register save/restore thunks (small_ps.s). */

typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

/* Keeps each function a separate body reached by a real call, so its frame, arguments and return
   stay in the binary instead of merging into main(). */
#define NOINLINE __attribute__((noinline))

/* Provided by small_ps.s. */
float ps_dot2(const float* a, const float* b);
void ps_scale_pairs(float* values, int pairs, float factor);
float ps_bytes_sum(const unsigned char* bytes);
int sum_with_thunks(int a, int b);

/* gcc may emit calls to memset and memcpy even in freestanding code, for example for a struct
   assignment, so both must exist here under their standard names. */
void* memset(void* dst, int value, unsigned long count) {
    unsigned char* p = dst;
    while (count--) *p++ = (unsigned char)value;
    return dst;
}

/* Copies forward one byte at a time, so the two ranges must not overlap; a count of 0 writes
   nothing. */
void* memcpy(void* dst, const void* src, unsigned long count) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (count--) *d++ = *s++;
    return dst;
}

/* Mixed field widths make the accesses differ: with the usual alignment flags sits at offset 12,
   one padding byte follows, and charge at 14 ends a 16-byte struct. */
struct Particle {
    float x, y;
    s32 mass;
    unsigned char flags;
    short charge;
};

/* Small data (r13) and small constant data (r2), larger tables in .data/.rodata/.bss. */
s32 g_counter = 7;
static const float kScale = 0.75f;
static const u32 kPrimes[16] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
/* main() fills all eight entries before particle_energy() and memory_mix() read them. */
struct Particle g_particles[8];
static u32 g_buffer[64];
volatile u32 g_result;

/* Leaf: no calls, no stack frame. */
NOINLINE u32 rotate_mix(u32 value, u32 amount) {
    amount &= 31;
    /* The second mask matters when amount is 0: a shift by 32 would be undefined, but 32 & 31 is
       0, so both halves are value itself. */
    u32 rotated = (value << amount) | (value >> ((32 - amount) & 31));
    return (rotated ^ (value >> 3)) + 0x9E3779B9u;
}

/* Signed division truncates toward zero, while uq divides the same bits as unsigned. For -1000 and
   7, q is -142, r is -6 and uq >> 28 is 2, giving -426 - 6 - 2 = -434. */
NOINLINE s32 divide_mix(s32 a, s32 b) {
    if (b == 0) return -1;
    s32 q = a / b;
    s32 r = a % b;
    u32 uq = (u32)a / (u32)b;
    return q * 3 + r - (s32)(uq >> 28);
}

/* main() keeps only the low 32 bits of the result: a << 33 never reaches them, but bits of the
   product's high word do, through the shift by 7. */
NOINLINE u64 wide_mix(u64 a, u64 b) {
    u64 product = a * b;
    s64 shifted = (s64)product >> 7;
    return product + (u64)shifted + (a << 33) + (b >> 17);
}

NOINLINE s32 fibonacci(s32 n) { return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2); }

/* Ends when the remainder reaches 0: 1071, 462 becomes 462, 147, then 147, 21, then 21, 0, and
   returns 21. */
NOINLINE u32 gcd(u32 a, u32 b) { return b == 0 ? a : gcd(b, a % b); }

typedef s32 (*Visitor)(s32 value, s32 index);

NOINLINE s32 visit_all(const s32* values, s32 count, Visitor visitor) {
    s32 total = 0;
    for (s32 i = 0; i < count; ++i) total += visitor(values[i], i);
    return total;
}

NOINLINE s32 weigh(s32 value, s32 index) { return value * (index + 1); }
NOINLINE s32 clamp_visit(s32 value, s32 index) { return value > 50 ? 50 - index : value; }

/* Dense cases with distinct bodies: gcc -O2 emits a jump table. */
NOINLINE s32 opcode_step(s32 op, s32 acc, s32 arg) {
    switch (op) {
    case 0: return acc + arg;
    case 1: return acc - arg;
    case 2: return acc * arg;
    case 3: return acc ^ (arg << 3);
    case 4: return acc | (arg * 5);
    /* The cast makes the shift logical, so a negative acc is filled with zeros from the left.
       main() passes 16 here, which the mask turns into a shift by 0. */
    case 5: return (s32)((u32)acc >> (arg & 15));
    case 6: return acc & ~arg;
    /* The mask keeps the recursion short: the largest argument is 7. */
    case 7: return acc + fibonacci(arg & 7);
    case 8: return acc - (s32)rotate_mix((u32)arg, 9);
    case 9: return -acc + 11;
    default: return acc;
    }
}

NOINLINE float particle_energy(const struct Particle* particles, s32 count) {
    float energy = 0.0f;
    for (s32 i = 0; i < count; ++i) {
        const struct Particle* p = &particles[i];
        float speed2 = p->x * p->x + p->y * p->y;
        energy += 0.5f * (float)p->mass * speed2 * kScale;
        /* Charge is negative for particles 0 to 3, so the subtraction can raise the energy:
           particle 1 adds 0.9375 and then 3. */
        if (p->flags & 1) energy -= (float)p->charge;
    }
    return energy;
}

NOINLINE double polynomial(double x) {
    double result = 0.0;
    /* Horner's scheme from the highest power down, with coefficients 5/3, 4/3, 1, 2/3 and 1/3; for
       1.25 the result is about 9.402. */
    for (s32 i = 4; i >= 0; --i) result = result * x + (double)(i + 1) / 3.0;
    return result < 0.0 ? -result : result;
}

/* Both conversions drop the fraction: 3.75 and 2.5 give 3 + 5, plus 1 because f is greater, so 9. */
NOINLINE s32 float_to_int_mix(float f, double d) {
    s32 a = (s32)f;
    u32 b = (u32)(d * 2.0);
    return a + (s32)b + (f > (float)d ? 1 : 0);
}

NOINLINE u32 memory_mix(void) {
    for (u32 i = 0; i < 64; ++i) g_buffer[i] = kPrimes[i & 15] * i;
    struct Particle copy = g_particles[1];
    copy.mass += 3;
    /* Overwrites particle 7, so main() must take particle_energy() first. Particle 1 itself keeps
       mass 2; the copy holds 5. */
    g_particles[7] = copy;
    unsigned char* bytes = (unsigned char*)g_buffer;
    u32 sum = 0;
    /* A step of 7 visits every byte position within a word, so the sum depends on the byte order
       of the stored words. */
    for (u32 i = 0; i < sizeof g_buffer; i += 7) sum += bytes[i];
    short* halves = (short*)g_buffer;
    for (u32 i = 0; i < 8; ++i) sum += (u32)(s32)halves[i * 3];
    return sum + (u32)g_particles[7].mass;
}

int main(void) {
    for (s32 i = 0; i < 8; ++i) {
        g_particles[i].x = (float)i * 0.5f;
        g_particles[i].y = 2.0f - (float)i;
        g_particles[i].mass = i + 1;
        g_particles[i].flags = (unsigned char)(i & 3);
        g_particles[i].charge = (short)(i - 4);
    }
    s32 values[10];
    for (s32 i = 0; i < 10; ++i) values[i] = (s32)kPrimes[i] * (i & 1 ? 7 : -3);

    u32 acc = 0;
    acc += rotate_mix(0x12345678u, (u32)g_counter);
    acc += (u32)divide_mix(-1000, g_counter);
    acc += (u32)wide_mix(0x123456789ull, 0xFEDCBAull);
    acc += (u32)fibonacci(12);
    acc += gcd(1071, 462);
    acc += (u32)visit_all(values, 10, weigh);
    acc += (u32)visit_all(values, 10, clamp_visit);
    s32 machine = 1;
    /* Ops 10 and 11 have no case and leave machine unchanged through the default. */
    for (s32 op = 0; op < 12; ++op) machine = opcode_step(op, machine, op * 3 + 1);
    acc += (u32)machine;
    acc += (u32)particle_energy(g_particles, 8);
    acc += (u32)(polynomial(1.25) * 1000.0);
    acc += (u32)float_to_int_mix(3.75f, 2.5);
    acc += memory_mix();

    float a[2] = {1.5f, -2.0f};
    float b[2] = {4.0f, 0.25f};
    acc += (u32)(ps_dot2(a, b) * 16.0f);
    float pairs[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    ps_scale_pairs(pairs, 2, 1.5f);
    acc += (u32)(pairs[0] + pairs[1] + pairs[2] + pairs[3]);
    static const unsigned char bytes[2] = {36, 200};
    acc += (u32)ps_bytes_sum(bytes);
    acc += (u32)sum_with_thunks(5, 9);

    g_result = acc;
    /* Seven bits fit an exit status; the full sum stays in g_result. */
    return (s32)(acc & 0x7F);
}
