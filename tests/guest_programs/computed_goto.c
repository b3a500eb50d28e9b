/* A threaded interpreter built on gcc's labels as values, the way glibc's printf steps
 * through its format: static tables of label addresses in read-only data, and one
 * "goto *" per handler, each a bctr whose targets only those tables name. */

#define NOINLINE __attribute__((noinline))

enum { OP_PUSH, OP_ADD, OP_MUL, OP_DUP, OP_SWAP, OP_JNZ, OP_DEC, OP_HALT };

/* Sum of 1..n squared, as a loop of the interpreter's own: n = 6 gives 91. */
static const unsigned char g_program[] = {
    OP_PUSH, 0, OP_PUSH, 6,                 /* acc n */
    OP_DUP, OP_DUP, OP_MUL,                 /* acc n n*n */
    OP_SWAP, OP_PUSH, 0, OP_ADD,            /* acc n*n n */
    OP_DEC, OP_SWAP, OP_PUSH, 0, OP_ADD,    /* acc n-1 n*n */
    OP_HALT,
};

NOINLINE int run(const unsigned char* code, int steps) {
    static const void* const dispatch[] = {&&push, &&add, &&mul, &&dup, &&swap, &&jnz, &&dec, &&halt};
    int stack[16];
    int depth = 0;
    const unsigned char* pc = code;
    int executed = 0;
#define NEXT                                   \
    do {                                       \
        if (++executed > steps) goto halt;     \
        goto *dispatch[*pc++];                 \
    } while (0)
    NEXT;
push:
    stack[depth++] = *pc++;
    NEXT;
add:
    --depth;
    stack[depth - 1] += stack[depth];
    NEXT;
mul:
    --depth;
    stack[depth - 1] *= stack[depth];
    NEXT;
dup:
    stack[depth] = stack[depth - 1];
    ++depth;
    NEXT;
swap: {
    int top = stack[depth - 1];
    stack[depth - 1] = stack[depth - 2];
    stack[depth - 2] = top;
    NEXT;
}
jnz:
    if (stack[depth - 1] != 0) pc = code + *pc;
    else ++pc;
    NEXT;
dec:
    stack[depth - 1] -= 1;
    NEXT;
halt:
    return depth > 0 ? stack[depth - 1] * 8 + depth : -1;
#undef NEXT
}

/* A handler table in writable data, bounded as a switch's table is, which the program
 * patches while it runs (as an interpreter swaps a handler in for tracing): each dispatch
 * goes where the table's word says at that moment, not where it said when loaded. A
 * nonzero patch first gives slot patch - 1 the handler of slot patch. */
NOINLINE int step(unsigned op, int value, unsigned patch) {
    static const void* handlers[6] = {&&inc, &&dbl, &&neg, &&sq, &&half, &&keep};
    if (patch != 0) handlers[patch - 1] = handlers[patch];
    if (op > 5) return value - 1000;
    goto *handlers[op];
inc:
    return value + 1;
dbl:
    return value * 2;
neg:
    return -value;
sq:
    return value * value;
half:
    return value / 2;
keep:
    return value;
}

NOINLINE int patched_dispatch(void) {
    int value = 3;
    for (unsigned round = 0; round < 4; ++round)
        for (unsigned op = 0; op < 7; ++op) value = step(op, value, op == 6 ? round + 1 : 0) + (int)op;
    return value;
}

int main(void) {
    /* The run stops at its step limit part way through once, then runs to its end. */
    return (run(g_program, 9) + run(g_program, 100) + patched_dispatch()) & 0xFF;
}
