/* Leaf functions that read and write runs of fields through pointer arguments, the code
 * shape whose accesses the translator resolves once per run of memory. The tests call
 * each leaf with its pointers at the edges of guest RAM; main calls them on ordinary
 * buffers and prints what they return and leave behind, so the whole program also runs
 * under qemu-ppc. Every leaf takes only pointers and small counts, reads no globals and
 * calls nothing. */
#include "guest_output.h"

typedef unsigned short u16;
typedef unsigned char u8;
typedef int s32;

#define NOINLINE __attribute__((noinline))

struct Words {
    u32 w[12];
};

struct Object {
    u32 id;
    u16 kind;
    u8 flags;
    u8 layer;
    u32 position[3];
    u16 health;
    u16 armor;
    u32 next;
};

/* Twelve loads through one pointer, twelve stores through another. */
NOINLINE void copy_words(const struct Words* src, struct Words* dst) {
#pragma GCC unroll 16
    for (int i = 0; i < 12; ++i) dst->w[i] = src->w[i];
}

/* Ten loads folded into one value: one range, read only. */
NOINLINE u32 mix_words(const u32* p) {
    u32 h = p[0];
#pragma GCC unroll 16
    for (int i = 1; i < 10; ++i) h = (h ^ p[i]) * 0x01000193u;
    return h;
}

/* The same run through a pointer to its end: negative displacements. */
NOINLINE u32 mix_words_before(const u32* end) {
    u32 h = end[-1];
    h = h * 31u + end[-2];
    h = h * 31u + end[-3];
    h = h * 31u + end[-4];
    h = h * 31u + end[-5];
    h = h * 31u + end[-6];
    h = h * 31u + end[-7];
    h = h * 31u + end[-8];
    return h;
}

/* Halfwords and bytes. */
NOINLINE u32 sum_halves(const u16* p) {
    u32 s = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 12; ++i) s += (u32)p[i] << (i & 3);
    return s;
}

NOINLINE u32 sum_bytes(const u8* p) {
    u32 s = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) s = s * 3u + p[i];
    return s;
}

/* Stores of mixed sizes into one structure. */
NOINLINE void init_object(struct Object* o, u32 id) {
    o->id = id;
    o->kind = (u16)(id >> 3);
    o->flags = (u8)id;
    o->layer = 7;
    o->position[0] = id * 3u;
    o->position[1] = id ^ 0x55u;
    o->position[2] = ~id;
    o->health = 100;
    o->armor = (u16)(id & 0xFFu);
    o->next = 0;
}

/* Two records interleaved into a third: loads through two bases, stores through another,
 * which the tests also run overlapping. */
NOINLINE void interleave(const u32* a, const u32* b, u32* out) {
    u32 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4], a5 = a[5], a6 = a[6], a7 = a[7];
    u32 b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4], b5 = b[5], b6 = b[6], b7 = b[7];
    out[0] = a0; out[1] = b0; out[2] = a1; out[3] = b1; out[4] = a2; out[5] = b2; out[6] = a3; out[7] = b3;
    out[8] = a4; out[9] = b4; out[10] = a5; out[11] = b5; out[12] = a6; out[13] = b6; out[14] = a7; out[15] = b7;
}

/* Doubles through a pointer: eight-byte accesses. */
NOINLINE double dot8(const double* a, const double* b) {
    double s = a[0] * b[0];
#pragma GCC unroll 8
    for (int i = 1; i < 8; ++i) s += a[i] * b[i];
    return s;
}

/* A matrix times a vector, single precision. */
NOINLINE void transform(const float* m, const float* v, float* out) {
    out[0] = m[0] * v[0] + m[1] * v[1] + m[2] * v[2] + m[3];
    out[1] = m[4] * v[0] + m[5] * v[1] + m[6] * v[2] + m[7];
    out[2] = m[8] * v[0] + m[9] * v[1] + m[10] * v[2] + m[11];
}

/* A loop that reads a header through a pointer it never moves and leaves a trail through
 * another, which may alias the header, so the header is read again in every round. */
NOINLINE u32 walk_header(const u32* header, u32* trail, s32 rounds) {
    u32 h = 0;
    for (s32 i = 0; i < rounds; ++i) {
        h += header[0] ^ header[1];
        h = h * 7u + header[2];
        h ^= header[3] + header[4];
        h += header[5] - header[6];
        h = (h << 1) | header[7] >> 31;
        trail[i] = h;
    }
    return h;
}

/* Fields read on both arms of branches through an argument that is never redefined. */
NOINLINE u32 select_fields(const u32* p, s32 mode) {
    u32 h = p[0] + p[1];
    if (mode & 1)
        h ^= p[2] * p[3] + p[4];
    else
        h += (p[5] - p[6]) ^ p[7];
    if (mode & 2) h = h * 3u + p[8] + p[9];
    return h + p[10];
}

/* Fields of two records compared as a broad phase of collision detection compares boxes:
 * the compiler builds each signed comparison's truth from the carry, and every one shows
 * in the result. */
NOINLINE u32 compare_fields(const s32* a, const s32* b) {
    return (u32)(a[0] <= b[0]) | (u32)(b[0] <= a[0]) << 1 | (u32)(a[0] < b[1]) << 2 | (u32)(a[1] > b[0]) << 3 |
           (u32)(a[1] >= b[1]) << 4;
}

/* Boxes tested against one fixed box, as a broad phase of collision detection tests a
 * box against its neighbours, in a loop whose step through the count depends on the boxes
 * (so it is no counted loop). The fixed box's fields are read again in every pass, as they
 * are where the test is a call the compiler cannot see into; the loop writes no memory. */
struct Box {
    s32 min_x, max_x, min_y, max_y, min_z, max_z;
    u32 layers, id;
};

NOINLINE u32 scan_against(const struct Box* a, const struct Box* b, s32 n) {
    u32 h = 0;
    while (n > 0) {
        __asm__ volatile("" ::: "memory");
        const u32 touch = (u32)(a->min_x <= b->max_x) & (u32)(b->min_x <= a->max_x) & (u32)(a->min_y <= b->max_y) &
                          (u32)(b->min_y <= a->max_y) & (u32)(a->min_z <= b->max_z) & (u32)(b->min_z <= a->max_z) &
                          (u32)((a->layers & b->layers) != 0);
        h = h * 3u + touch * (a->id ^ b->id);
        n -= (s32)(b->layers & 3u) | 1;
        ++b;
    }
    return h;
}

/* Each box tested against the next six, the test a leaf call: the calls keep the count out
 * of ctr, so the compiler counts the inner loop down in a general register (unrolled by two:
 * two decrements a pass, the second compared with zero). The test is short enough to be
 * spliced into the loop. */
NOINLINE static u32 boxes_meet(const struct Box* a, const struct Box* b) {
    return (u32)(a->min_x <= b->max_x) * (a->id ^ b->id);
}

NOINLINE u32 meet_neighbours(const struct Box* boxes, u32 n) {
    u32 h = 0;
    for (u32 i = 0; i < n; ++i)
        for (u32 j = 0; j < 6; ++j) h = h * 3u + boxes_meet(&boxes[i], &boxes[i + 1 + j]);
    return h;
}

/* A loop that moves its pointer: no run may outlive one step. */
NOINLINE u32 walk_records(const u32* p, s32 count) {
    u32 h = 0;
    for (s32 i = 0; i < count; ++i, p += 4) h = (h * 5u) ^ (p[0] + p[1] + p[2] + p[3]);
    return h;
}

/* Counted loops whose pointers move by a constant each pass, forwards and backwards, of
 * words, halfwords and bytes. */
NOINLINE void fill_words(u32* p, s32 count, u32 value) {
    for (s32 i = 0; i < count; ++i) p[i] = value ^ (u32)i * 0x01000193u;
}

NOINLINE u32 reverse_halves(const u16* end, u8* out, s32 count) {
    u32 h = 0;
    for (s32 i = 0; i < count; ++i) {
        const u16 v = end[-1 - i];
        h = h * 33u + v;
        out[i] = (u8)(v >> 3);
    }
    return h;
}

/* The spectral-norm kernel's product of an implicit matrix and a vector: conversions of
 * integers to doubles and divisions, with constants the compiler loads again in every
 * pass of the inner loop, which writes no memory. */
static double matrix_entry(u32 i, u32 j) { return 1.0 / ((i + j) * (i + j + 1) / 2 + i + 1); }

NOINLINE void times_matrix(const double* v, double* out, u32 n, int transposed) {
    for (u32 i = 0; i < n; ++i) {
        double sum = 0.0;
        for (u32 j = 0; j < n; ++j) sum += (transposed ? matrix_entry(j, i) : matrix_entry(i, j)) * v[j];
        out[i] = sum;
    }
}

/* A leaf with a counted loop: the square root by the reciprocal estimate and Newton
 * steps, fused corrections last. */
NOINLINE double newton_root(double x) {
    double y;
    __asm__("frsqrte %0,%1" : "=f"(y) : "f"(x));
    const double half = 0.5 * x;
    for (int i = 0; i < 4; ++i) y = y * __builtin_fma(-half * y, y, 1.5);
    const double g = x * y;
    return __builtin_fma(__builtin_fma(-g, g, x), 0.5 * y, g);
}

/* Doubles live across the calls, and what the calls leave in the count register read
 * after them. */
NOINLINE u32 root_sums(const double* v, u32 n, double* out) {
    double sum = 0.0, weighted = 0.0;
    for (u32 i = 0; i < n; ++i) {
        const double r = newton_root(v[i]);
        sum += r;
        weighted = __builtin_fma(r, v[i], weighted);
    }
    out[0] = sum;
    out[1] = weighted;
    u32 ctr;
    __asm__ volatile("mfctr %0" : "=r"(ctr));
    return ctr;
}

/* The same loop with a register set before it and read after it, which is no input, and
 * an argument written on one path only before the loop and read after it, which stays one:
 * the caller computes it just before each call. */
NOINLINE double scaled_root(double x, double scale, u32 flip) {
    if (flip & 1) scale = -scale;
    double y;
    __asm__("frsqrte %0,%1" : "=f"(y) : "f"(x));
    const double half = 0.5 * x;
    for (int i = 0; i < 4; ++i) y = y * __builtin_fma(-half * y, y, 1.5);
    const double g = x * y;
    return __builtin_fma(__builtin_fma(-g, g, x), 0.5 * y, g) * scale;
}

NOINLINE double scaled_root_sum(const double* v, u32 n) {
    double sum = 0.0;
    for (u32 i = 0; i < n; ++i) sum += scaled_root(v[i], v[i] * 0.25 + 1.0, i);
    return sum;
}

/* Escape counts of the Mandelbrot walk from each point, whose loop test x*x + y*y <= 4.0 is
 * an fcmpu and a cror; the points hold a NaN and an infinity, so that the NaN tests of the
 * loop's products fire. Each count and the walk's last x go into the digest. */
NOINLINE u32 escape_steps(const double* points, u32 n) {
    u32 h = 0;
    for (u32 i = 0; i < n; ++i) {
        const double cx = points[2 * i], cy = points[2 * i + 1];
        double x = 0.0, y = 0.0;
        u32 k = 0;
        while (k < 40 && x * x + y * y <= 4.0) {
            const double t = x * x - y * y + cx;
            y = 2.0 * x * y + cy;
            x = t;
            ++k;
        }
        h = (h * 67u + k) ^ (u32)bits_of(x) ^ (u32)(bits_of(x) >> 32);
    }
    return h;
}

/* The values at most `limit` in a run of doubles, a walk through memory whose test is an
 * fcmpu and a cror: with a NaN among the values and as the limit. */
NOINLINE u32 count_at_most(const double* v, u32 n, double limit) {
    u32 count = 0;
    for (u32 i = 0; i < n; ++i)
        if (v[i] <= limit) count += i + 1;
    return count;
}

/* A leaf whose loop runs as many passes as its argument asks, down the 3n+1 walk to one: it
 * leaves the steps in r3 and r4, the last value in r6, and r5 and cr0 as the last pass or the
 * exit test set them; a walk from zero or one never writes r5. */
u32 walk_down(u32 n);
__asm__(".text\n.globl walk_down\n.type walk_down, @function\nwalk_down:\n\tli 4,0\n"
        "1:\tcmplwi 3,1\n\tble 3f\n\taddi 4,4,1\n\tandi. 5,3,1\n\tbeq 2f\n"
        "\tmulli 3,3,3\n\taddi 3,3,1\n\tb 1b\n"
        "2:\tsrwi 3,3,1\n\tb 1b\n"
        "3:\tmr 6,3\n\tmr 3,4\n\tblr\n"
        ".size walk_down, .-walk_down\n");

/* Calls walk_down with r5 set, then reads what the walk left in r5, r6 and cr0 only when
 * `pick` is nonzero; the other path writes r5 before reading it. */
u32 walk_then_pick(u32 n, u32 pick);
__asm__(".text\n.globl walk_then_pick\n.type walk_then_pick, @function\nwalk_then_pick:\n"
        "\tstwu 1,-16(1)\n\tmflr 0\n\tstw 0,20(1)\n\tmr 7,4\n\tli 5,0x55\n\tbl walk_down\n"
        "\tcmpwi 6,7,0\n\tbeq 6,1f\n"
        "\tslwi 5,5,8\n\tadd 3,3,5\n\tslwi 6,6,16\n\tadd 3,3,6\n"
        "\tmfcr 8\n\trlwinm 8,8,4,28,31\n\tslwi 8,8,24\n\tadd 3,3,8\n\tb 2f\n"
        "1:\tli 5,9\n\tadd 3,3,5\n"
        "2:\tlwz 0,20(1)\n\tmtlr 0\n\taddi 1,1,16\n\tblr\n"
        ".size walk_then_pick, .-walk_then_pick\n");

/* Which of the first n bytes (at most 32) are at most 25, one bit each: the loop's compare
 * has its register overwritten (mr) before the branch on it, which must see the byte, and
 * every path compares into cr0 again before anything else reads it. */
u32 small_byte_bits(const u8* p, u32 n);
__asm__(".text\n.globl small_byte_bits\n.type small_byte_bits, @function\nsmall_byte_bits:\n"
        "\tli 5,0\n\tli 6,1\n\tcmpwi 4,0\n\tbeq 3f\n\tmtctr 4\n"
        "1:\tlbz 7,0(3)\n\taddi 3,3,1\n\tcmplwi 7,25\n\tmr 7,6\n\tble 2f\n\tli 7,0\n"
        "2:\tadd 5,5,7\n\tslwi 6,6,1\n\tbdnz 1b\n"
        "3:\tcmpwi 5,0\n\tmr 3,5\n\tblr\n"
        ".size small_byte_bits, .-small_byte_bits\n");

static u32 g_words[96];
/* Around both signs' ends and zero, so the comparisons meet every mix of signs. */
static const s32 kCompared[13] = {0, 1, -1, 0x7FFFFFFF, (s32)0x80000000, (s32)0x80000001, 2, -2, 0x12345678,
                                  (s32)0xFFFF8000, 0x7FFFFFFE, (s32)0xEDCBA988, 0};
static double g_doubles[16];
static float g_floats[16];

int main(void) {
    for (u32 i = 0; i < 64; ++i) g_words[i] = 0x9E3779B9u * (i + 1) ^ (i << 20);
    for (u32 i = 0; i < 16; ++i) g_doubles[i] = (double)(s32)(g_words[i] >> 20) / 64.0;
    for (u32 i = 0; i < 16; ++i) g_floats[i] = (float)(s32)(g_words[i + 8] >> 24) / 8.0f;

    copy_words((const struct Words*)&g_words[0], (struct Words*)&g_words[40]);
    put_text("copy_words");
    for (u32 i = 40; i < 52; ++i) put_word(g_words[i]);
    put_end();
    put_text("mix");
    put_word(mix_words(&g_words[3]));
    put_separator();
    put_word(mix_words_before(&g_words[20]));
    put_word(sum_halves((const u16*)&g_words[5]));
    put_word(sum_bytes((const u8*)&g_words[9] + 1));
    put_end();

    init_object((struct Object*)&g_words[56], 0x1234567u);
    put_text("init_object");
    for (u32 i = 56; i < 63; ++i) put_word(g_words[i]);
    put_end();

    interleave(&g_words[10], &g_words[30], &g_words[64]);
    interleave(&g_words[12], &g_words[14], &g_words[13]);
    put_text("interleave");
    for (u32 i = 10; i < 30; ++i) put_word(g_words[i]);
    for (u32 i = 64; i < 80; ++i) put_word(g_words[i]);
    put_end();

    put_text("float");
    put_double(bits_of(dot8(&g_doubles[0], &g_doubles[8])));
    transform(&g_floats[0], &g_floats[12], &g_floats[12]);
    for (u32 i = 12; i < 15; ++i) put_double(bits_of(g_floats[i]));
    times_matrix(&g_doubles[0], &g_doubles[8], 7, 0);
    times_matrix(&g_doubles[8], &g_doubles[1], 7, 1);
    for (u32 i = 1; i < 15; ++i) put_double(bits_of(g_doubles[i]));
    put_end();

    put_text("root");
    /* Squares of integers, other positives, then zero, a negative and a NaN. */
    static const double kRooted[9] = {1.0, 4.0, 2.0, 0.7, 1.0e10, 3.0e-5, 0.0, -2.0, __builtin_nan("")};
    double roots[2];
    put_word(root_sums(kRooted, 6, roots));
    put_double(bits_of(roots[0]));
    put_double(bits_of(roots[1]));
    put_word(root_sums(&kRooted[6], 3, roots));
    put_double(bits_of(roots[0]));
    put_double(bits_of(roots[1]));
    put_double(bits_of(scaled_root_sum(kRooted, 6)));
    put_end();

    put_text("at_most");
    static const double kPoints[14] = {-0.5, 0.5, 0.25, 0.0, -2.0, 0.0, 0.3, 0.6, __builtin_nan(""), 0.1,
                                       -1.0, __builtin_inf(), -0.75, 0.1};
    put_word(escape_steps(kPoints, 7));
    put_word(count_at_most(kPoints, 14, 0.25));
    put_word(count_at_most(kPoints, 14, __builtin_nan("")));
    put_word(count_at_most(&kPoints[2], 5, -2.0));
    put_end();

    put_text("walk_down");
    static const u32 kWalked[6] = {27, 0, 1, 6, 7, 2};
    for (u32 i = 0; i < 6; ++i) {
        put_word(walk_then_pick(kWalked[i], 1));
        put_word(walk_then_pick(kWalked[i], 0));
    }
    put_end();

    put_text("walk");
    put_word(walk_header(&g_words[2], &g_words[80], 9));
    put_word(walk_header(&g_words[2], &g_words[4], 5));
    for (u32 i = 80; i < 89; ++i) put_word(g_words[i]);
    put_word(select_fields(&g_words[33], 1));
    put_word(select_fields(&g_words[33], 2));
    for (u32 i = 0; i < 12; ++i) {
        u32 h = 0;
        for (u32 j = 0; j < 12; ++j) h = (h << 5 | h >> 27) ^ compare_fields(&kCompared[i], &kCompared[j]);
        put_word(h);
    }
    put_word(scan_against((const struct Box*)&kCompared[3], (const struct Box*)&kCompared[0], 1));
    put_word(scan_against((const struct Box*)&g_words[41], (const struct Box*)&g_words[20], 7));
    put_word(scan_against((const struct Box*)&g_words[41], (const struct Box*)&g_words[20], 0));
    put_word(meet_neighbours((const struct Box*)&g_words[0], 2));
    put_word(meet_neighbours((const struct Box*)&kCompared[0], 0));
    put_word(walk_records(&g_words[17], 6));
    put_word(walk_records(&g_words[17], 1));
    put_word(walk_records(&g_words[17], 0));
    put_end();

    put_text("counted");
    fill_words(&g_words[89], 5, 0xC0FFEEu);
    fill_words(&g_words[94], 1, 0xBEEFu);
    fill_words(&g_words[95], 0, 0xDEADu);
    for (u32 i = 89; i < 96; ++i) put_word(g_words[i]);
    put_word(reverse_halves((const u16*)&g_words[8], (u8*)&g_words[20], 7));
    put_word(reverse_halves((const u16*)&g_words[8], (u8*)&g_words[24], 1));
    for (u32 i = 20; i < 26; ++i) put_word(g_words[i]);
    put_end();

    put_text("small_bytes");
    static const u8 kBytes[12] = {0, 25, 26, 24, 255, 1, 200, 25, 26, 13, 0x80, 0x19};
    put_word(small_byte_bits(kBytes, 12));
    put_word(small_byte_bits(&kBytes[2], 3));
    put_word(small_byte_bits(kBytes, 0));
    put_end();
    flush_output();
    return 0;
}
