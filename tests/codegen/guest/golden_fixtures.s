# Small guest functions whose whole emitted C++ files are the code generator's golden
# outputs, and the trampoline through which the driver runs each of them on a prepared
# register state. Every fixture keeps to the volatile registers.
        .section .text

# Straight-line integer code: no branch, no memory.
        .globl  golden_straight
        .type   golden_straight, @function
golden_straight:
        add     6, 3, 4
        slwi    6, 6, 3
        subf    7, 5, 6
        rlwinm  8, 7, 4, 24, 31
        xor     3, 7, 8
        srawi   4, 3, 2
        mullw   9, 3, 4
        andc    10, 9, 5
        neg     11, 10
        or      12, 11, 6
        blr
        .size   golden_straight, . - golden_straight

# Compare and branch fusion: cr0 of the first two compares is overwritten on every path
# before the return, so their branches test the operands directly; the last compare stays,
# its field being live at the return. The float compare of cr1 stays as well: a float
# compare fuses only inside the branch's own block, and fcmpu ends a block.
        .globl  golden_fusion
        .type   golden_fusion, @function
golden_fusion:
        cmpwi   3, 0
        beq     1f
        cmplw   3, 4
        bgt     2f
        li      5, 1
        b       3f
1:      li      5, 2
        b       3f
2:      subf    5, 4, 3
3:      fcmpu   1, 1, 2
        blt     1, 4f
        addi    5, 5, 16
4:      cmpw    1, 5, 4
        cmpwi   5, 5
        mr      3, 5
        blr
        .size   golden_fusion, . - golden_fusion

# A counted loop summing r4 words from r3 into the first word.
        .globl  golden_loop
        .type   golden_loop, @function
golden_loop:
        mtctr   4
        li      5, 0
        addi    6, 3, -4
1:      lwzu    7, 4(6)
        add     5, 5, 7
        bdnz    1b
        stw     5, 0(3)
        mr      3, 5
        blr
        .size   golden_loop, . - golden_loop

# Five stores to the graphics FIFO's write-gather port in one block: one burst.
        .globl  golden_fifo
        .type   golden_fifo, @function
golden_fifo:
        lis     9, 0xCC01
        li      0, 0x61
        stb     0, -0x8000(9)
        sth     3, -0x8000(9)
        stw     4, -0x8000(9)
        stfs    1, -0x8000(9)
        stw     3, -0x8000(9)
        blr
        .size   golden_fifo, . - golden_fifo

# A double converted to an integer through the stack: fctiwz, the 8-byte store, the load
# of its low word.
        .globl  golden_fctiw
        .type   golden_fctiw, @function
golden_fctiw:
        stwu    1, -16(1)
        fctiwz  0, 1
        stfd    0, 8(1)
        lwz     3, 12(1)
        addi    1, 1, 16
        fmr     0, 1
        blr
        .size   golden_fctiw, . - golden_fctiw

# A function emitted under a name of its own, reached through its address alias.
        .globl  golden_named
        .type   golden_named, @function
golden_named:
        add     3, 3, 4
        addi    3, 3, 7
        blr
        .size   golden_named, . - golden_named

# Three quantized loads through GQR 2: with its value known at entry and a run-time guard,
# the function is versioned on that value. Paired singles: the emulator cannot run it.
        .globl  golden_gqr
        .type   golden_gqr, @function
golden_gqr:
        psq_l   1, 0(3), 0, 2
        psq_l   2, 8(3), 0, 2
        psq_l   3, 16(3), 0, 2
        blr
        .size   golden_gqr, . - golden_gqr

# golden_call(function, state): loads r0, r3 to r12, f0 to f13, CR and XER from the state
# (32 GPR words, 32 FPR doublewords, then CR, XER, CTR), calls the function, and stores
# the same registers and CTR back.
        .globl  golden_call
        .type   golden_call, @function
golden_call:
        stwu    1, -32(1)
        mflr    0
        stw     0, 36(1)
        stw     4, 8(1)
        mtctr   3
        lwz     0, 384(4)
        mtcr    0
        lwz     0, 388(4)
        mtxer   0
        lfd     0, 128(4)
        lfd     1, 136(4)
        lfd     2, 144(4)
        lfd     3, 152(4)
        lfd     4, 160(4)
        lfd     5, 168(4)
        lfd     6, 176(4)
        lfd     7, 184(4)
        lfd     8, 192(4)
        lfd     9, 200(4)
        lfd     10, 208(4)
        lfd     11, 216(4)
        lfd     12, 224(4)
        lfd     13, 232(4)
        lwz     0, 0(4)
        lwz     3, 12(4)
        lwz     5, 20(4)
        lwz     6, 24(4)
        lwz     7, 28(4)
        lwz     8, 32(4)
        lwz     9, 36(4)
        lwz     10, 40(4)
        lwz     11, 44(4)
        lwz     12, 48(4)
        lwz     4, 16(4)
        bctrl
        stw     12, 12(1)
        lwz     12, 8(1)
        stw     0, 0(12)
        stw     3, 12(12)
        stw     4, 16(12)
        stw     5, 20(12)
        stw     6, 24(12)
        stw     7, 28(12)
        stw     8, 32(12)
        stw     9, 36(12)
        stw     10, 40(12)
        stw     11, 44(12)
        lwz     0, 12(1)
        stw     0, 48(12)
        stfd    0, 128(12)
        stfd    1, 136(12)
        stfd    2, 144(12)
        stfd    3, 152(12)
        stfd    4, 160(12)
        stfd    5, 168(12)
        stfd    6, 176(12)
        stfd    7, 184(12)
        stfd    8, 192(12)
        stfd    9, 200(12)
        stfd    10, 208(12)
        stfd    11, 216(12)
        stfd    12, 224(12)
        stfd    13, 232(12)
        mfcr    0
        stw     0, 384(12)
        mfxer   0
        stw     0, 388(12)
        mfctr   0
        stw     0, 392(12)
        lwz     0, 36(1)
        mtlr    0
        addi    1, 1, 32
        blr
        .size   golden_call, . - golden_call

        .section .note.GNU-stack, "", @progbits
