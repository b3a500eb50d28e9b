// The error handling of a small interpreter, as C interpreters do it: every raised error
// is a longjmp to a protected call, which may sit several frames up, in another instance
// of the same function further up the stack, or in the frame that is already handling an
// error. The output and the exit status say which handlers ran with which values.

#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

struct Handler {
    jmp_buf Buffer;
    struct Handler* Previous;
};

static struct Handler* innermost;
static int raised;

__attribute__((noinline, noreturn)) static void Raise(int code) {
    ++raised;
    longjmp(innermost->Buffer, code);
}

// A fatal error leaves every protected call at once, through the frames of the inner ones.
__attribute__((noinline, noreturn)) static void RaiseFatal(void) {
    struct Handler* outermost = innermost;
    while (outermost->Previous != NULL) outermost = outermost->Previous;
    ++raised;
    longjmp(outermost->Buffer, 9);
}

// A recursive-descent evaluator of "digits + - * / ( )", where "[e]" evaluates e under a
// protected call of its own (an error there gives minus its code) and "!" is a fatal
// error: errors leave from three or more frames below the protected call.
static const char* cursor;

static int Expression(void);
static int Protected(int (*body)(void), int* result);

__attribute__((noinline)) static int Factor(void) {
    if (*cursor == '(') {
        ++cursor;
        int value = Expression();
        if (*cursor != ')') Raise(3);
        ++cursor;
        return value;
    }
    if (*cursor == '[') {
        ++cursor;
        int value = 0;
        int code = Protected(Expression, &value);
        while (*cursor != '\0' && *cursor != ']') ++cursor;
        if (*cursor++ != ']') Raise(3);
        return code != 0 ? -code : value;
    }
    if (*cursor == '!') RaiseFatal();
    if (*cursor < '0' || *cursor > '9') Raise(2);
    int value = 0;
    while (*cursor >= '0' && *cursor <= '9') value = value * 10 + (*cursor++ - '0');
    return value;
}

__attribute__((noinline)) static int Term(void) {
    int value = Factor();
    while (*cursor == '*' || *cursor == '/') {
        char op = *cursor++;
        int right = Factor();
        if (op == '/' && right == 0) Raise(4);
        value = op == '*' ? value * right : value / right;
    }
    return value;
}

__attribute__((noinline)) static int Expression(void) {
    int value = Term();
    while (*cursor == '+' || *cursor == '-') {
        char op = *cursor++;
        int right = Term();
        value = op == '+' ? value + right : value - right;
    }
    return value;
}

__attribute__((noinline)) static int Statement(void) {
    int value = Expression();
    if (*cursor != '\0') Raise(5);
    return value;
}

// Runs body under a handler of its own; returns the error code, 0 on success. Called
// recursively, so the frame a longjmp lands in is one of several of this function.
__attribute__((noinline)) static int Protected(int (*body)(void), int* result) {
    struct Handler handler;
    handler.Previous = innermost;
    innermost = &handler;
    int code = setjmp(handler.Buffer);
    if (code == 0) *result = body();
    innermost = handler.Previous;
    return code;
}

__attribute__((noinline)) static int Evaluate(const char* source, int* result) {
    cursor = source;
    return Protected(Statement, result);
}

// An error raised while the outer handler is already handling one: the inner evaluation
// runs inside the outer's handler code, and its own errors land in its own frame.
__attribute__((noinline)) static int Nested(const char* outer, const char* inner) {
    int result = 0;
    int code = Evaluate(outer, &result);
    if (code != 0) {
        int recovered = 0;
        int innerCode = Evaluate(inner, &recovered);
        printf("nested: outer error %d, inner %s gives %d (error %d)\n", code, inner, recovered, innerCode);
        return recovered;
    }
    return result;
}

// Handled again and again in one frame: each longjmp to the same buffer resumes the same
// setjmp without calling it anew.
__attribute__((noinline)) static int Retries(void) {
    struct Handler handler;
    handler.Previous = innermost;
    innermost = &handler;
    volatile int attempts = 0;
    int code = setjmp(handler.Buffer);
    attempts = attempts + 1;
    if (code < 3) Raise(code + 1);
    innermost = handler.Previous;
    return attempts * 100 + code;
}

// longjmp with 0 makes setjmp return 1.
__attribute__((noinline)) static int ZeroValue(void) {
    static jmp_buf buffer;
    volatile int passes = 0;
    int code = setjmp(buffer);
    if (++passes == 1) longjmp(buffer, 0);
    return code * 10 + passes;
}

// The signal-mask saving variant.
static sigjmp_buf signalBuffer;

__attribute__((noinline)) static void LeaveBySignalJump(int value) { siglongjmp(signalBuffer, value); }

__attribute__((noinline)) static int SignalJump(void) {
    int code = sigsetjmp(signalBuffer, 1);
    if (code == 0) LeaveBySignalJump(7);
    return code;
}

int main(void) {
    static const char* const programs[] = {"1+2*3", "(4+5)*(6-1)", "7/0", "2*(3+", "12x", "((8))/2-1", "+1",
                                          "1+[2/0]*2", "[3*[4/0]]-[5", "2*[3+!]", "[(1+2]+[7]"};
    int failures = 0;
    for (size_t i = 0; i < sizeof programs / sizeof programs[0]; ++i) {
        int result = 0;
        int code = Evaluate(programs[i], &result);
        if (code != 0) {
            ++failures;
            printf("%-12s error %d\n", programs[i], code);
        } else {
            printf("%-12s = %d\n", programs[i], result);
        }
    }
    int nested = Nested("9/(3-3)", "(2+3)*7");
    int retries = Retries();
    int zero = ZeroValue();
    int signal = SignalJump();
    printf("nested %d, retries %d, zero %d, signal %d, raised %d\n", nested, retries, zero, signal, raised);
    return failures * 10 + (retries == 403 && zero == 12 && signal == 7 ? 0 : 1);
}
