# Start-up of the freestanding test programs: install the small-data bases the way the
# console's boot code does (lis/ori pairs in __init_registers), run main, then leave
# through the Linux exit system call with main's result, so a program free of
# paired-single code also runs under qemu-ppc.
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

        .globl  __init_registers
        .type   __init_registers, @function
__init_registers:
        lis     2, _SDA2_BASE_@h
        ori     2, 2, _SDA2_BASE_@l
        lis     13, _SDA_BASE_@h
        ori     13, 13, _SDA_BASE_@l
        blr
        .size   __init_registers, . - __init_registers

# The embedded ABI has main call __eabi first; the registers are already set.
        .text
        .globl  __eabi
        .type   __eabi, @function
__eabi:
        blr
        .size   __eabi, . - __eabi

        .section .note.GNU-stack, "", @progbits
