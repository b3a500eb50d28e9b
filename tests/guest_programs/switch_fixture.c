/* A real switch that gcc -O2 compiles into a jump table. Every case body calls its own
 * noinline function, so a test can name each table target by the callee it reaches. */

#define NOINLINE __attribute__((noinline))

volatile int g_sink;

NOINLINE int case_zero(int x) { return x + 101; }
NOINLINE int case_one(int x) { return x * 3 - 7; }
NOINLINE int case_two(int x) { return x ^ 0x5A5A; }
NOINLINE int case_three(int x) { return (x << 4) | 9; }
NOINLINE int case_four(int x) { return x / 5 + 12; }
NOINLINE int case_five(int x) { return ~x & 0x7777; }
NOINLINE int case_six(int x) { return x * x + 66; }
NOINLINE int case_seven(int x) { return (x >> 2) - 1234; }
NOINLINE int case_default(int x) { return -x; }

NOINLINE int dispatch(int selector, int x) {
    int result;
    switch (selector) {
    case 0: result = case_zero(x); break;
    case 1: result = case_one(x); break;
    case 2: result = case_two(x); break;
    case 3: result = case_three(x); break;
    case 4: result = case_four(x); break;
    case 5: result = case_five(x); break;
    case 6: result = case_six(x); break;
    case 7: result = case_seven(x); break;
    default: result = case_default(x); break;
    }
    g_sink = result;
    return result + selector;
}

/* The same functions through a table of pointers, the index masked as an interpreter's
 * handler table is: the translation may run each one in place at the call. */
static int (*const kThroughTable[4])(int) = {case_zero, case_two, case_five, case_seven};

int main(void) {
    int total = 0;
    for (int selector = -1; selector < 10; ++selector) total += dispatch(selector, 1000 + selector);
    for (int i = 0; i < 24; ++i) total = total * 3 + kThroughTable[(i * 5 + (total >> 3)) & 3](total + i);
    return (total ^ (total >> 7) ^ (total >> 14) ^ (total >> 21)) & 0x7F;
}
