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

/* Adds the carry its caller left: no C compiler writes such a read, a hand-written routine may. */
int plus_carry(int x);
__asm__(".text\n.globl plus_carry\n.type plus_carry, @function\nplus_carry:\n\taddze 3, 3\n\tblr\n"
        ".size plus_carry, .-plus_carry\n");

/* Adds the condition fields its caller's compares left (cr0 low, cr7 above it): a compare
 * whose field only this rare call reads must still be in the field at the call. */
int plus_cr(int x);
__asm__(".text\n.globl plus_cr\n.type plus_cr, @function\nplus_cr:\n\tmfcr 4\n\tsrwi 5,4,28\n"
        "\tclrlwi 4,4,28\n\tslwi 4,4,4\n\tor 4,4,5\n\tadd 3,3,4\n\tblr\n.size plus_cr, .-plus_cr\n");

/* Decodes code words as an interpreter does, the signed operand by an arithmetic shift
 * (srawi, which sets the carry); only one opcode's words call out, which sees that carry,
 * while every other word's path shifts again before anything reads it. */
#define CODE(op, arg) ((op) | (int)((unsigned)(arg) << 8))
static const int kWords[] = {CODE(3, -5), CODE(1, -9), CODE(3, 7), CODE(2, -1), CODE(3, -1),
                             CODE(3, 12), CODE(1, 4), CODE(3, -300), CODE(0, -2), CODE(3, 0)};

NOINLINE int decode_words(const int* words, int count) {
    int total = 0;
    for (int i = 0; i < count; ++i) {
        const int operand = words[i] >> 8;
        if ((words[i] & 0xFF) == 3) total = plus_carry(total * 2 + operand);
        else if ((words[i] & 0xFF) == 1) total = plus_cr(total * 3) + operand;
        else total += operand;
    }
    return total;
}

/* Counts a chain's words up to a zero word or the third one, then hands the count to plus_cr:
 * each way out of the loop leaves its own compare in cr0 (equal from the zero test, greater
 * from the count's), and only that call reads it. */
int count_then_read_cr(const int* words);
__asm__(".text\n.globl count_then_read_cr\n.type count_then_read_cr, @function\ncount_then_read_cr:\n"
        "\tstwu 1,-16(1)\n\tmflr 0\n\tstw 0,20(1)\n\tli 5,0\n"
        "1:\tlwz 4,0(3)\n\taddi 3,3,4\n\tcmpwi 4,0\n\tbeq 2f\n"
        "\taddi 5,5,1\n\tcmplwi 5,2\n\tble 1b\n"
        "2:\tmr 3,5\n\tbl plus_cr\n\tlwz 0,20(1)\n\tmtlr 0\n\taddi 1,1,16\n\tblr\n"
        ".size count_then_read_cr, .-count_then_read_cr\n");
static const int kChain[] = {4, 9, 0, 7, 1, 6, 2, 8};

/* Counts a chain's words up to a zero word, twice each when the flag is set: the flag's compare
 * into cr7 stands before the loop, which tests it on every pass and leaves it alone, and only
 * plus_cr, past the loop, reads the field. */
int count_by_flag_then_read_cr(const int* words, int flag);
__asm__(".text\n.globl count_by_flag_then_read_cr\n.type count_by_flag_then_read_cr, @function\n"
        "count_by_flag_then_read_cr:\n\tstwu 1,-16(1)\n\tmflr 0\n\tstw 0,20(1)\n\tcmpwi 7,4,0\n\tli 5,0\n"
        "1:\tlwz 6,0(3)\n\taddi 3,3,4\n\tcmpwi 6,0\n\tbeq 2f\n\tbeq 7,3f\n\taddi 5,5,1\n3:\taddi 5,5,1\n\tb 1b\n"
        "2:\tmr 3,5\n\tbl plus_cr\n\tlwz 0,20(1)\n\tmtlr 0\n\taddi 1,1,16\n\tblr\n"
        ".size count_by_flag_then_read_cr, .-count_by_flag_then_read_cr\n");

int main(void) {
    int total = decode_words(kWords, sizeof kWords / sizeof kWords[0]);
    total += count_then_read_cr(kChain) * 5 + count_then_read_cr(kChain + 3);
    total += count_by_flag_then_read_cr(kChain, 0) * 3 + count_by_flag_then_read_cr(kChain + 3, -4);
    for (int selector = -1; selector < 10; ++selector) total += dispatch(selector, 1000 + selector);
    for (int i = 0; i < 24; ++i) total = total * 3 + kThroughTable[(i * 5 + (total >> 3)) & 3](total + i);
    return (total ^ (total >> 7) ^ (total >> 14) ^ (total >> 21)) & 0x7F;
}
