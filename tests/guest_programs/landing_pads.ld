/* The freestanding layout with the exception tables kept: frame descriptions after the
   read-only data, closed by the zero word a hosted program's start files supply. */
OUTPUT_FORMAT("elf32-powerpc")
OUTPUT_ARCH(powerpc:common)
ENTRY(_start)

SECTIONS
{
  . = 0x80003100;
  .init   : { KEEP(*(.init)) }
  .text   : { *(.text .text.*) }

  . = ALIGN(32);
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(4);
  .eh_frame : { KEEP(*(.eh_frame)) LONG(0) }
  . = ALIGN(4);
  .gcc_except_table : { *(.gcc_except_table .gcc_except_table.*) }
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

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.gnu.attributes) }
}
