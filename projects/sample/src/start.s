# Entry of the sample program. The host calls it like a function: it installs the
# small-data bases (__init_registers), runs main, keeps main's result in sample_result
# and returns it.
        .section .init, "ax"
        .globl  _start
        .type   _start, @function
_start:
        stwu    1, -16(1)
        mflr    0
        stw     0, 20(1)
        bl      __init_registers
        bl      main
        lis     4, sample_result@ha
        stw     3, sample_result@l(4)
        lwz     0, 20(1)
        mtlr    0
        addi    1, 1, 16
        blr
        .size   _start, . - _start

        .section .note.GNU-stack, "", @progbits
