/* Layout of the freestanding guest programs: code first, then the loaded data, then
   every zero-initialised section, so the DOL's one BSS range holds no loaded bytes.
   The small-data bases point 0x8000 into their areas, as the 16-bit signed
   displacements of r13- and r2-relative accesses expect. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)

SECTIONS
{
  . = 0x80003100;
  .init   : { KEEP(*(.init)) }
  .text   : { *(.text.startup .text.startup.*) *(.text.hot .text.hot.*) *(.text .text.*) }

  . = ALIGN(32);
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(32);
  .data   : { *(.data .data.*) }
  . = ALIGN(8);
  .sdata  : { *(.sdata .sdata.*) }
  . = ALIGN(8);
  .sdata2 : { *(.sdata2 .sdata2.*) }

  . = ALIGN(32);
  .sbss   : { *(.sbss .sbss.*) *(.scommon) }
  .sbss2  : { *(.sbss2 .sbss2.*) }
  .bss    : { *(.bss .bss.*) *(COMMON) }
  . = ALIGN(32);
  _end = .;

  _SDA_BASE_  = ADDR(.sdata) + 0x8000;
  _SDA2_BASE_ = ADDR(.sdata2) + 0x8000;

  /DISCARD/ : { *(.eh_frame) *(.comment) *(.note .note.*) *(.gnu.attributes) }
}
