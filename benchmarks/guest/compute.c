/* A compute-bound program for the speed comparison: the same source is built natively for
 * the host and for the guest (then translated, or run under qemu-ppc). Integer mixing,
 * floating-point iteration, calls and memory traffic, each printing a checksum, so every
 * build must print the same lines. The argument scales the work. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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
    /* Mandelbrot escape counts over a size x size grid, plus a damped oscillator. */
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

__attribute__((noinline)) static unsigned fib(unsigned n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static unsigned memory_work(unsigned size) {
    /* A sieve and a blocked matrix product over heap memory. */
    unsigned char* sieve = malloc(size * 64);
    unsigned primes = 0;
    memset(sieve, 1, size * 64);
    for (unsigned i = 2; i < size * 64; ++i) {
        if (!sieve[i]) continue;
        ++primes;
        for (unsigned j = i * 2; j < size * 64; j += i) sieve[j] = 0;
    }
    free(sieve);
    const unsigned n = 48;
    int* a = malloc(n * n * sizeof(int));
    int* b = malloc(n * n * sizeof(int));
    int* c = calloc(n * n, sizeof(int));
    for (unsigned i = 0; i < n * n; ++i) {
        a[i] = (int)(mix(i) & 0xFF) - 128;
        b[i] = (int)(mix(i + 7) & 0xFF) - 128;
    }
    for (unsigned r = 0; r < size / 16 + 1; ++r)
        for (unsigned i = 0; i < n; ++i)
            for (unsigned k = 0; k < n; ++k)
                for (unsigned j = 0; j < n; ++j) c[i * n + j] += a[i * n + k] * b[k * n + j];
    unsigned sum = primes;
    for (unsigned i = 0; i < n * n; ++i) sum = sum * 31u + (unsigned)c[i];
    free(a);
    free(b);
    free(c);
    return sum;
}

int main(int argc, char** argv) {
    const unsigned scale = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 64;
    printf("integer %08x\n", integer_work(scale * 4000));
    printf("float %.6f\n", float_work(scale * 4));
    printf("calls %u\n", fib(20 + scale / 32));
    printf("memory %08x\n", memory_work(scale * 16));
    return 0;
}
