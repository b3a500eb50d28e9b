# Register set-up shared by the freestanding guest programs' entry code: the small-data
# bases installed the way the console's boot code does it, with lis/ori pairs in
# __init_registers (r2 for .sdata2/.sbss2, r13 for .sdata/.sbss).
        .section .init, "ax"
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
