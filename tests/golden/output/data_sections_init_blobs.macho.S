// AUTO-GENERATED - DO NOT EDIT
// Binary DOL/REL section payloads for data_sections_init.cpp.
.section __TEXT,__const

// DOL: _init @ 0x80003100 (8 bytes); sha256=4617ad447ede2e085d65dcaea333c02b10a2e1ab21b536e521c11f6178b4a992
.p2align 4
.globl _kData__init
_kData__init:
.incbin "/blobs/_init.bin"

// DOL: _text @ 0x80003120 (12 bytes); sha256=e0dedae16e2e2fd999bb869141985a49e1c27ddd9b85283b9c8bf2ebab20e722
.p2align 4
.globl _kData__text
_kData__text:
.incbin "/blobs/_text.bin"

// DOL: _rodata @ 0x80004000 (5 bytes); sha256=2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824
.p2align 4
.globl _kData__rodata
_kData__rodata:
.incbin "/blobs/_rodata.bin"

// DOL: _data @ 0x80004010 (6 bytes); sha256=e775723953ead4a90411a02908fd1a629db584bc600664c609061f221ef6bf7c
.p2align 4
.globl _kData__data
_kData__data:
.incbin "/blobs/_data.bin"

// DOL: data8 @ 0x90000000 (4 bytes); sha256=9f64a747e1b97f131fabb6b447296c9b6f0201e79fb3c5356e6c77e89b6a806a
.p2align 4
.globl _kData_data8
_kData_data8:
.incbin "/blobs/data8.bin"

