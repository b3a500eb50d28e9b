# Start-up of the freestanding test programs: install the small-data bases
# (__init_registers), run main, then leave through the Linux exit system call with
# main's result, so a program free of paired-single code also runs under qemu-ppc.
        .section .init, "ax"
        .globl  _start
        .type   _start, @function
_start:
        bl      __init_registers
        bl      main
        li      0, 1
        sc
        b       _start
        .size   _start, . - _start

        .section .note.GNU-stack, "", @progbits
