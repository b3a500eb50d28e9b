# Functions whose exception tables name landing pads, reached the way the C++ unwinder
# reaches them: lp_thrower stores the pad into its LR save slot (the caller's frame),
# pops its frame and returns there with blr, so the pad runs on its function's frame.
# main returns 42 only when every pad ran and no normal return was taken after a
# transfer (51 with an argument, which adds a transfer that no pad takes in). Pads are labelled <function>_pad<N> and tables <function>_lsda; tests
# compare them with what the tables give.
# The call-site tables cover a uleb128 and an udata4 encoding, LPStart omitted and given
# (with a pad before it), a type table, call sites without a pad, and a function whose
# table has no pad at all.

# The frame of a pad owner: 32 bytes, LR and r31 saved; r31 carries the owner's result
# across transfers, as callee-saved state the unwinder restores.
        .macro  owner_enter
        stwu    1, -32(1)
        .cfi_def_cfa_offset 32
        mflr    0
        stw     0, 36(1)
        stw     31, 28(1)
        .cfi_offset lr, 4
        .cfi_offset 31, -4
        li      31, 0
        .endm
        .macro  owner_leave
        mr      3, 31
        lwz     31, 28(1)
        lwz     0, 36(1)
        mtlr    0
        addi    1, 1, 32
        .cfi_def_cfa_offset 0
        blr
        .endm
# A call of lp_thrower at `site` that transfers to `pad`; a normal return sets 100.
        .macro  transfer_to site, pad, out
        lis     3, \pad@ha
        addi    3, 3, \pad@l
        li      4, 1
\site\():
        bl      lp_thrower
        li      31, 100
        b       \out
        .endm

        .text
# r3 = where to return, r4 = nonzero for a transfer there, zero for a normal return.
        .globl  lp_thrower
        .type   lp_thrower, @function
lp_thrower:
        .cfi_startproc
        stwu    1, -16(1)
        .cfi_def_cfa_offset 16
        mflr    0
        stw     0, 20(1)
        .cfi_offset lr, 4
        cmpwi   4, 0
        beq     1f
        stw     3, 20(1)
1:      lwz     0, 20(1)
        mtlr    0
        addi    1, 1, 16
        .cfi_def_cfa_offset 0
        blr
        .cfi_endproc
        .size   lp_thrower, . - lp_thrower

        .globl  lp_personality
        .type   lp_personality, @function
lp_personality:
        blr
        .size   lp_personality, . - lp_personality

# Pads as uleb128 offsets from the function start (LPStart omitted); returns 7.
        .globl  lp_uleb
        .type   lp_uleb, @function
lp_uleb:
        .cfi_startproc
        .cfi_personality 0x0, lp_personality
        .cfi_lsda 0x0, lp_uleb_lsda
        owner_enter
        transfer_to .Luleb_cs1, lp_uleb_pad1, .Luleb_out
lp_uleb_pad1:
        addi    31, 31, 1
        li      4, 0
.Luleb_cs2:
        bl      lp_thrower
        addi    31, 31, 2
        transfer_to .Luleb_cs3, lp_uleb_pad2, .Luleb_out
        # Never run: puts the second pad beyond 127 bytes, so its offset takes two bytes.
        .rept   40
        nop
        .endr
lp_uleb_pad2:
        addi    31, 31, 4
.Luleb_out:
        owner_leave
        .cfi_endproc
        .size   lp_uleb, . - lp_uleb

# Pads as udata4 offsets from an LPStart inside the function, one of them before it,
# with the personality and LSDA pointers in the compiler's own encodings; returns 35.
        .globl  lp_udata4
        .type   lp_udata4, @function
lp_udata4:
        .cfi_startproc
        .cfi_personality 0x9b, lp_personality_ref
        .cfi_lsda 0x1b, lp_udata4_lsda
        owner_enter
        transfer_to .Ludata4_cs1, lp_udata4_pad1, .Ludata4_out
lp_udata4_pad1:
        addi    31, 31, 5
.Ludata4_base:
        transfer_to .Ludata4_cs2, lp_udata4_pad2, .Ludata4_out
lp_udata4_pad2:
        addi    31, 31, 30
.Ludata4_out:
        owner_leave
        .cfi_endproc
        .size   lp_udata4, . - lp_udata4

# A table whose only call site has no pad: not a pad owner. Returns 0.
        .globl  lp_no_pads
        .type   lp_no_pads, @function
lp_no_pads:
        .cfi_startproc
        .cfi_personality 0x0, lp_personality
        .cfi_lsda 0x0, lp_no_pads_lsda
        stwu    1, -16(1)
        .cfi_def_cfa_offset 16
        mflr    0
        stw     0, 20(1)
        .cfi_offset lr, 4
        li      4, 0
.Lno_pads_cs1:
        bl      lp_thrower
        li      3, 0
        lwz     0, 20(1)
        mtlr    0
        addi    1, 1, 16
        .cfi_def_cfa_offset 0
        blr
        .cfi_endproc
        .size   lp_no_pads, . - lp_no_pads

        .globl  main
        .type   main, @function
main:
        .cfi_startproc
        owner_enter
        bl      lp_uleb
        add     31, 31, 3
        bl      lp_udata4
        add     31, 31, 3
        bl      lp_no_pads
        add     31, 31, 3
        # With an argument (argc, the word the start-up stack begins with, above main's
        # frame), also a transfer that no landing pad takes in.
        lwz     5, 32(1)
        cmpwi   5, 1
        ble     1f
        bl      lp_no_guard
        add     31, 31, 3
1:      owner_leave
        .cfi_endproc
        .size   main, . - main

# A transfer into a function that owns no landing pad, as a longjmp makes one: the
# processor goes on at lp_no_guard_resume on lp_no_guard's frame and returns 9.
        .globl  lp_no_guard
        .type   lp_no_guard, @function
lp_no_guard:
        .cfi_startproc
        owner_enter
        lis     3, lp_no_guard_resume@ha
        addi    3, 3, lp_no_guard_resume@l
        li      4, 1
        bl      lp_thrower
        li      31, 100
lp_no_guard_resume:
        addi    31, 31, 9
        owner_leave
        .cfi_endproc
        .size   lp_no_guard, . - lp_no_guard

        .data
        .p2align 2
lp_personality_ref:
        .long   lp_personality

        .section .gcc_except_table, "a"
        .p2align 2
lp_uleb_lsda:
        .byte   0xff                    # LPStart: the function start
        .byte   0xff                    # no type table
        .byte   0x01                    # call sites: uleb128
        .uleb128 .Luleb_cs_end - .Luleb_cs_begin
.Luleb_cs_begin:
        .uleb128 .Luleb_cs1 - lp_uleb, 4, lp_uleb_pad1 - lp_uleb, 0
        .uleb128 .Luleb_cs2 - lp_uleb, 4, 0, 0
        .uleb128 .Luleb_cs3 - lp_uleb, 4, lp_uleb_pad2 - lp_uleb, 0
.Luleb_cs_end:

        .p2align 2
lp_udata4_lsda:
        .byte   0x00                    # LPStart: absolute
        .long   .Ludata4_base
        .byte   0x00                    # type table entries: absolute
        .uleb128 .Ludata4_types_end - .Ludata4_types_offset
.Ludata4_types_offset:
        .byte   0x03                    # call sites: udata4
        .uleb128 .Ludata4_cs_end - .Ludata4_cs_begin
.Ludata4_cs_begin:
        .long   .Ludata4_cs1 - lp_udata4, 4, lp_udata4_pad1 - .Ludata4_base
        .uleb128 1
        .long   .Ludata4_cs2 - lp_udata4, 4, lp_udata4_pad2 - .Ludata4_base
        .uleb128 1
.Ludata4_cs_end:
        .byte   1, 0                    # action 1: type filter 1, no next action
        .p2align 2
        .long   0                       # type 1: catch everything
.Ludata4_types_end:

lp_no_pads_lsda:
        .byte   0xff, 0xff, 0x01
        .uleb128 4
        .uleb128 .Lno_pads_cs1 - lp_no_pads, 4, 0, 0

        .section .note.GNU-stack, "", @progbits
