# Functions that run on into the next one without a branch, as hand-written assembly and
# shared tails do: lead_in doubles its argument and continues into neighbour, and checked
# ends in a call that never returns, right before after_stop. Each is a function of its
# own in the symbol table.
        .text
        .globl  lead_in
        .type   lead_in, @function
lead_in:
        add     3, 3, 3
        .size   lead_in, . - lead_in

# 3 * x + 1 (fall_through.h), in a loop, so that no caller splices it in: a replacement of
# it must run for every call, also for the one lead_in makes by running into it.
        .globl  neighbour
        .type   neighbour, @function
neighbour:
        li      4, 3
        mtctr   4
        li      5, 0
1:      add     5, 5, 3
        bdnz    1b
        addi    3, 5, 1
        blr
        .size   neighbour, . - neighbour

# x, or, above 1000, the end of the program with status 3.
        .globl  checked
        .type   checked, @function
checked:
        cmplwi  3, 1000
        blelr
        bl      stop
        .size   checked, . - checked

        .globl  after_stop
        .type   after_stop, @function
after_stop:
        addi    3, 3, 5
        blr
        .size   after_stop, . - after_stop

        .globl  stop
        .type   stop, @function
stop:
        li      0, 1
        li      3, 3
        sc
        b       stop
        .size   stop, . - stop

        .section .note.GNU-stack, "", @progbits
