/* Exception tables in the pointer encodings a compiler rarely writes, checked against the
   symbols the assembler placed: pads are labelled <function>_pad<N>. Assembled with
   version 3 CIEs (uleb128 return column). The functions never run; main returns 0.
   Each table states its encodings beside the bytes:
   enc_pcrel:    LSDA pointer pcrel sdata2, LPStart pcrel sdata4, call sites udata2
   enc_funcrel:  personality sdata4, LSDA pointer udata4, LPStart funcrel udata4,
                 a type table, call sites sleb128 with a pad before LPStart
   enc_aligned:  personality indirect, LSDA pointer sdata4, LPStart aligned, call sites udata8
   enc_indirect: personality pcrel sdata4, LSDA pointer absolute, LPStart indirect,
                 call sites sdata8 with a pad before LPStart
   enc_sdata2:   LPStart omitted, a type table, call sites sdata2 */

        .macro  owner name
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
        .endm

/* The two call sites of an owner in 8-byte fields: the call (with the first pad) and an
   empty range (with the second), pads as offsets from `base`. */
        .macro  sites8 function, site, base
        .uleb128 50
        .8byte  \site - \function, 4, \function\()_pad1 - \base
        .uleb128 0
        .8byte  \site - \function, 0, \function\()_pad2 - \base
        .uleb128 0
        .endm

        .text
        .globl  main
        .type   main, @function
main:
        li      3, 0
        blr
        .size   main, . - main

        .type   enc_personality, @function
enc_personality:
        blr
        .size   enc_personality, . - enc_personality

        owner   enc_pcrel
        .cfi_personality 0x00, enc_personality
        .cfi_lsda 0x1a, enc_pcrel_lsda
        nop
.Lpcrel_cs1:
        bl      enc_personality
.Lpcrel_base:
        nop
enc_pcrel_pad1:
        nop
        nop
enc_pcrel_pad2:
        blr
        .cfi_endproc
        .size   enc_pcrel, . - enc_pcrel

        owner   enc_funcrel
        .cfi_personality 0x0b, enc_personality
        .cfi_lsda 0x03, enc_funcrel_lsda
        nop
.Lfuncrel_cs1:
        bl      enc_personality
enc_funcrel_pad1:
        nop
.Lfuncrel_base:
        nop
enc_funcrel_pad2:
        blr
        .cfi_endproc
        .size   enc_funcrel, . - enc_funcrel

        owner   enc_aligned
        .cfi_personality 0x80, enc_personality_ref
        .cfi_lsda 0x0b, enc_aligned_lsda
.Laligned_cs1:
        bl      enc_personality
.Laligned_base:
        nop
enc_aligned_pad1:
        nop
enc_aligned_pad2:
        blr
        .cfi_endproc
        .size   enc_aligned, . - enc_aligned

        owner   enc_indirect
        .cfi_personality 0x1b, enc_personality
        .cfi_lsda 0x00, enc_indirect_lsda
.Lindirect_cs1:
        bl      enc_personality
enc_indirect_pad1:
        nop
        nop
.Lindirect_base:
        nop
enc_indirect_pad2:
        blr
        .cfi_endproc
        .size   enc_indirect, . - enc_indirect

        owner   enc_sdata2
        .cfi_personality 0x00, enc_personality
        .cfi_lsda 0x1a, enc_sdata2_lsda
.Lsdata2_cs1:
        bl      enc_personality
        nop
enc_sdata2_pad1:
        blr
        .cfi_endproc
        .size   enc_sdata2, . - enc_sdata2

        .data
        .p2align 2
enc_personality_ref:
        .long   enc_personality
.Lindirect_base_ref:
        .long   .Lindirect_base

        .section .gcc_except_table, "a"
        .p2align 2
enc_pcrel_lsda:
        .byte   0x1b
        .long   .Lpcrel_base - .
        .byte   0xff
        .byte   0x02
        .uleb128 14
        .2byte  .Lpcrel_cs1 - enc_pcrel, 4, enc_pcrel_pad1 - .Lpcrel_base
        .uleb128 0
        .2byte  .Lpcrel_cs1 - enc_pcrel, 0, enc_pcrel_pad2 - .Lpcrel_base
        .uleb128 0

        .p2align 2
enc_funcrel_lsda:
        .byte   0x43
        .long   .Lfuncrel_base - enc_funcrel
        .byte   0x9b
        .uleb128 .Lfuncrel_types_end - .Lfuncrel_types_offset
.Lfuncrel_types_offset:
        .byte   0x09
        .uleb128 .Lfuncrel_cs_end - .Lfuncrel_cs_begin
.Lfuncrel_cs_begin:
        .sleb128 .Lfuncrel_cs1 - enc_funcrel, 4, enc_funcrel_pad1 - .Lfuncrel_base, 1
        .sleb128 .Lfuncrel_cs1 - enc_funcrel, 0, enc_funcrel_pad2 - .Lfuncrel_base, 1
.Lfuncrel_cs_end:
        .byte   1, 0
        .p2align 2
        .long   0
.Lfuncrel_types_end:

        .p2align 2
enc_aligned_lsda:
        .byte   0x50
        .p2align 2
        .long   .Laligned_base
        .byte   0xff
        .byte   0x04
        sites8  enc_aligned, .Laligned_cs1, .Laligned_base

        .p2align 2
enc_indirect_lsda:
        .byte   0x80
        .long   .Lindirect_base_ref
        .byte   0xff
        .byte   0x0c
        sites8  enc_indirect, .Lindirect_cs1, .Lindirect_base

        .p2align 2
enc_sdata2_lsda:
        .byte   0xff
        .byte   0x00
        .uleb128 .Lsdata2_types_end - .Lsdata2_types_offset
.Lsdata2_types_offset:
        .byte   0x0a
        .uleb128 7
        .2byte  .Lsdata2_cs1 - enc_sdata2, 4, enc_sdata2_pad1 - enc_sdata2
        .uleb128 1
        .byte   1, 0
        .p2align 2
        .long   0
.Lsdata2_types_end:

        .section .note.GNU-stack, "", @progbits
