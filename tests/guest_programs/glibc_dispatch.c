// A static C program of the kind a user brings: switches that gcc compiles to relative
// jump tables (two in one function), qsort (which asks sysconf, a switch behind the
// GOT pointer of position-independent C library code), and printf of doubles whose
// conversion shifts multi-word numbers through hand-written dispatch code.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Two switches over values read at run time, so gcc keeps both tables.
__attribute__((noinline)) static int Classify(unsigned op, unsigned mode, int value) {
    int result;
    switch (op) {
        case 0: result = value + 1; break;
        case 1: result = value * 3; break;
        case 2: result = value - 7; break;
        case 3: result = value ^ 0x55; break;
        case 4: result = value << 2; break;
        case 5: result = -value; break;
        case 6: result = value / 3; break;
        default: result = 0; break;
    }
    switch (mode) {
        case 0: return result;
        case 1: return result + 100;
        case 2: return result * result;
        case 3: return result - 1000;
        case 4: return result & 0xFF;
        case 5: return result | 0x1000;
        case 6: return result % 17;
        case 7: return ~result;
        default: return -1;
    }
}

static int CompareInts(const void* a, const void* b) {
    int x = *(const int*)a, y = *(const int*)b;
    return (x > y) - (x < y);
}

// One table of function pointers whose targets differ in what they touch: leaves that
// use only argument registers, one that keeps values in nonvolatile registers across a
// call of its own, and one that computes in floating point.
__attribute__((noinline)) static unsigned AddLeaf(unsigned a, unsigned b) { return a + b; }
__attribute__((noinline)) static unsigned XorLeaf(unsigned a, unsigned b) { return a ^ (b << 3); }
__attribute__((noinline)) static unsigned Digits(unsigned a, unsigned b) {
    char text[16];
    const int length = snprintf(text, sizeof text, "%u", a ^ b);
    return a * 7u + (unsigned)length + (unsigned)text[0];
}
__attribute__((noinline)) static unsigned Scaled(unsigned a, unsigned b) {
    return (unsigned)((double)(a & 0xFFFF) * 0.375 + (double)b) ^ a;
}
static unsigned (*const kMixedCalls[4])(unsigned, unsigned) = {AddLeaf, Digits, XorLeaf, Scaled};

int main(int argc, char** argv) {
    (void)argv;
    printf("hello, world\n");

    int checksum = 0;
    for (unsigned op = 0; op < 8; ++op)
        for (unsigned mode = 0; mode < 9; ++mode) {
            int value = Classify(op, mode, (int)(op * 11 + mode + (unsigned)argc));
            checksum = checksum * 31 + value;
            printf("%u/%u: %d\n", op, mode, value);
        }
    printf("checksum %d\n", checksum);

    // The site's target changes from call to call; the caller's counters and its double
    // stay live across every call.
    unsigned mixed = (unsigned)argc;
    double weight = 1.0;
    for (unsigned i = 0; i < 40; ++i) {
        mixed = kMixedCalls[(i * 7u + (mixed >> 3)) & 3u](mixed, i);
        weight = weight * 1.0625 + (double)(mixed & 15u);
    }
    printf("mixed calls %u %.17g\n", mixed, weight);

    int numbers[24];
    unsigned seed = 12345;
    for (int i = 0; i < 24; ++i) {
        seed = seed * 1103515245u + 12345u;
        numbers[i] = (int)(seed >> 16) % 1000 - 500;
    }
    qsort(numbers, 24, sizeof numbers[0], CompareInts);
    for (int i = 0; i < 24; ++i) printf("%d%c", numbers[i], i == 23 ? '\n' : ' ');

    const double values[] = {5e-324, 1e-300, 1e300, 0.1, -2.5, 123456789.125};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) printf("%g %.17g %e\n", values[i], values[i], values[i]);

    char* text = (char*)malloc(64);
    snprintf(text, 64, "%s-%d", "done", checksum & 0xFFFF);
    printf("%s (%zu)\n", text, strlen(text));
    free(text);
    return checksum & 0x7F;
}
