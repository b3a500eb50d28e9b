# The guest program of the entry's end-to-end test; translated/func_80003100.cpp and
# translated/func_80003200.cpp are its translation, written by hand as the generator
# writes it. Everything lives in one section at fixed offsets, so the addresses the
# translation names (the callee, the greeting) are those of this program.
        .section .init, "ax"
        .globl  _start
        .type   _start, @function
_start:                                 # 0x80003100
        stwu    1, -16(1)
        mflr    0
        stw     0, 20(1)
        li      3, 6
        bl      times_seven             # returns to 0x80003114
        mr      31, 3
        li      0, 4                    # write(1, greeting, 14)
        li      3, 1
        lis     4, greeting@h
        ori     4, 4, greeting@l
        li      5, 14
        sc
        cmpwi   3, 14
        bne     short_write
        li      0, 1                    # exit(6 * 7)
        mr      3, 31
        sc
        trap

        .org    0x50
short_write:                            # 0x80003150
        .long   0

        .org    0x100
times_seven:                            # 0x80003200
        mulli   3, 3, 7
        blr

        .org    0xF00
greeting:                               # 0x80004000
        .ascii  "Hello, guest!\n"
        .byte   0, 0
        .size   _start, . - _start

        .section .note.GNU-stack, "", @progbits
