# Functions that keep f31 in their stack frame the way the console compiler's prologues
# and epilogues do: a leaf that saves it with an 8-byte store and reloads it before it
# returns, the same leaf that also saves both paired halves 8 bytes higher, and a function
# with a call whose epilogue reloads the paired halves and then the whole register. The
# wrappers hold a value of their own in f31 across the call, so a caller sees whether f31
# came back.
        .text

# double keep_f31(double a, double b): (a * b + a) - b, computed in f31
        .globl  keep_f31
        .type   keep_f31, @function
keep_f31:
        stwu    1, -32(1)
        stfd    31, 24(1)
        fmul    31, 1, 2
        fadd    1, 31, 1
        fsub    1, 1, 2
        lfd     31, 24(1)
        addi    1, 1, 32
        blr
        .size   keep_f31, . - keep_f31

# double keep_f31_paired(double a, double b): the same with the paired save as well
        .globl  keep_f31_paired
        .type   keep_f31_paired, @function
keep_f31_paired:
        stwu    1, -48(1)
        stfd    31, 32(1)
        psq_st  31, 40(1), 0, 0
        fmul    31, 1, 2
        fsub    1, 31, 2
        fadd    1, 1, 31
        psq_l   31, 40(1), 0, 0
        lfd     31, 32(1)
        addi    1, 1, 48
        blr
        .size   keep_f31_paired, . - keep_f31_paired

# double scale_after_call(double a, double b): keep_f31(a, b) * b, b held in f31 across
# the call; the epilogue's quantized reload of f31 is overwritten by the 8-byte one
        .globl  scale_after_call
        .type   scale_after_call, @function
scale_after_call:
        mflr    0
        stwu    1, -48(1)
        stw     0, 52(1)
        stfd    31, 32(1)
        psq_st  31, 40(1), 0, 0
        fmr     31, 2
        bl      keep_f31
        fmul    1, 1, 31
        psq_l   31, 40(1), 0, 0
        lfd     31, 32(1)
        lwz     0, 52(1)
        mtlr    0
        addi    1, 1, 48
        blr
        .size   scale_after_call, . - scale_after_call

# double call_with_f31(double (*f)(double, double), double a, double b, double kept):
# f(a, b) + kept, where kept waits in f31 across the call
        .globl  call_with_f31
        .type   call_with_f31, @function
call_with_f31:
        mflr    0
        stwu    1, -32(1)
        stw     0, 36(1)
        stfd    31, 24(1)
        fmr     31, 3
        mtctr   3
        bctrl
        fadd    1, 1, 31
        lfd     31, 24(1)
        lwz     0, 36(1)
        mtlr    0
        addi    1, 1, 32
        blr
        .size   call_with_f31, . - call_with_f31

        .section .note.GNU-stack, "", @progbits
