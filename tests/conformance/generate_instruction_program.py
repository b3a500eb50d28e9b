#!/usr/bin/env python3
"""Writes one guest test program of the instruction-level differential suite.

The program (freestanding C with inline assembly, for the PowerPC cross compiler) runs
every instruction of one family over tables of operands and prints one line per case:

    <name> <inputs...> : <outputs...>

all in hexadecimal, so that the same program run under qemu-ppc and translated gives
two texts that must be equal line for line (the harness, differential.py, applies the
few rules where the emulator departs from the 750). The operand tables hold edge values
and values drawn from a fixed seed; --random sets how many of the latter, so a sampled
size runs in CI and a larger one as a long test. Beside the program the generator writes
a manifest (JSON): the mnemonics the program executes and the number of lines it prints.
"""

import argparse
import json
import random
import struct
import sys

# ---------------------------------------------------------------------------------------
# Operands.

INT_EDGES = [
    0x00000000, 0x00000001, 0x00000002, 0x0000001F, 0x00000020, 0x00000021, 0x0000003F, 0x7FFFFFFF,
    0x80000000, 0x80000001, 0xFFFFFFFF, 0xFFFFFFFE, 0x12345678, 0xFFFF8000, 0x0000FFFF, 0xC0000000,
]
# XER before an instruction: clear, CA, SO, and SO|OV|CA with a byte count, so the
# overflow forms show they clear OV and keep SO, and the carry-in forms see both CAs.
XER_PRESETS = [0x00000000, 0x20000000, 0x80000000, 0xE0000015]

# Doubles: signed zeros and ones, non-singles, single ties, the limits of both formats with
# their denormals, infinities, quiet and signalling NaNs, and the 32-bit integer edges.
FLOAT_EDGES = [
    0x0000000000000000, 0x8000000000000000, 0x3FF0000000000000, 0xBFF0000000000000,
    0x3FF8000000000000, 0x4008000000000000, 0xC004000000000000, 0x3FE0000000000000,
    0x3FB999999999999A, 0x3FD5555555555555, 0x3FF0000010000000, 0x3FF0000010000001,
    0x3FF0000030000000, 0x47EFFFFFE0000000, 0x47EFFFFFF0000000, 0x7FEFFFFFFFFFFFFF,
    0x3810000000000000, 0x36A0000000000000, 0x3800000000000000, 0x0010000000000000,
    0x0000000000000001, 0x7FF0000000000000, 0xFFF0000000000000, 0x7FF8000000000001,
    0xFFFC000000000000, 0x7FF4000000000000, 0x41DFFFFFFFE00000, 0x41DFFFFFFFC00000,
    0xC1E0000000100000, 0x4202A05F20000000, 0x4330000000000001, 0xC330000000000000,
]
# FPSCR before an arithmetic instruction: each rounding mode, and round-to-nearest with
# sticky exception bits already set. No exception is ever enabled: with its exception bit
# set the emulator would take the program interrupt.
FPSCR_PRESETS = [0x00000000, 0x00000001, 0x00000002, 0x00000003, 0x9E000000]
# FPSCR before a move to or from it: clear; every bit but the enables; XX alone; non-IEEE
# mode toward minus infinity; the summary bits alone.
FPSCR_MOVE_PRESETS = [0x00000000, 0x9FFFFF07, 0x02000000, 0x00000007, 0x60000000]


def random_ints(rng, count):
    values = []
    for k in range(count):
        kind = k % 4
        if kind == 0:
            values.append(rng.getrandbits(32))
        elif kind == 1:  # small magnitudes, either sign
            values.append(rng.randrange(-64, 64) & 0xFFFFFFFF)
        elif kind == 2:  # one bit set or clear
            bit = 1 << rng.randrange(32)
            values.append(bit if rng.getrandbits(1) else bit ^ 0xFFFFFFFF)
        else:
            values.append(rng.getrandbits(16) | (rng.getrandbits(1) * 0xFFFF0000))
    return values


def random_doubles(rng, count):
    values = []
    for k in range(count):
        kind = k % 3
        if kind == 0:  # a single, widened
            exponent = rng.randrange(1, 255)
            single = (rng.getrandbits(1) << 31) | (exponent << 23) | rng.getrandbits(23)
            values.append(struct.unpack("<Q", struct.pack("<d", struct.unpack("<f", struct.pack("<I", single))[0]))[0])
        elif kind == 1:  # a double of moderate exponent, not a single
            exponent = rng.randrange(0x3C0, 0x440)
            values.append((rng.getrandbits(1) << 63) | (exponent << 52) | rng.getrandbits(52) | 1)
        else:  # any bits that are a number
            while True:
                bits = rng.getrandbits(64)
                if (bits >> 52) & 0x7FF != 0x7FF:
                    values.append(bits)
                    break
    return values


def random_cr(rng, count):
    return [0x00000000, 0xFFFFFFFF] + [rng.getrandbits(32) for _ in range(count)]


# ---------------------------------------------------------------------------------------
# Instruction tables. Each entry: (name printed, assembly, operand kind). In the assembly
# %[d] is the destination, %[a], %[b], %[c] the operands.

def integer_ops():
    ops = []
    # adde and subfze (every form) are words the decoder leaves unnamed on purpose; the
    # lifter knows their placeholders.
    for base in ["add", "addc", "adde", "subf", "subfc", "subfe", "mullw", "divw", "divwu"]:
        for suffix in ["", "o", ".", "o."]:
            ops.append((base + suffix, f"{base}{suffix} %[d],%[a],%[b]", "rr"))
    for base in ["addze", "addme", "subfme", "subfze", "neg"]:
        for suffix in ["", "o", ".", "o."]:
            ops.append((base + suffix, f"{base}{suffix} %[d],%[a]", "r"))
    for base in ["mulhw", "mulhwu", "and", "andc", "nor", "eqv", "xor", "orc", "or", "nand", "slw", "srw", "sraw"]:
        for suffix in ["", "."]:
            ops.append((base + suffix, f"{base}{suffix} %[d],%[a],%[b]", "rr"))
    for base in ["cntlzw", "extsh", "extsb"]:
        for suffix in ["", "."]:
            ops.append((base + suffix, f"{base}{suffix} %[d],%[a]", "r"))
    for suffix in ["", "."]:
        for sh in [0, 1, 5, 31]:
            ops.append((f"srawi{suffix}_{sh}", f"srawi{suffix} %[d],%[a],{sh}", "r"))
        for sh, mb, me in [(0, 0, 31), (1, 0, 30), (31, 1, 31), (8, 24, 31), (3, 28, 3), (16, 16, 15)]:
            ops.append((f"rlwinm{suffix}_{sh}_{mb}_{me}", f"rlwinm{suffix} %[d],%[a],{sh},{mb},{me}", "r"))
        for sh, mb, me in [(0, 0, 31), (8, 0, 7), (4, 28, 3), (31, 5, 20)]:
            ops.append((f"rlwimi{suffix}_{sh}_{mb}_{me}", f"rlwimi{suffix} %[d],%[a],{sh},{mb},{me}", "insert"))
        for mb, me in [(0, 31), (16, 15), (4, 27)]:
            ops.append((f"rlwnm{suffix}_{mb}_{me}", f"rlwnm{suffix} %[d],%[a],%[b],{mb},{me}", "rr"))
    immediates = {
        "addi": [0, 1, -1, 32767, -32768], "addis": [1, -1, 0x7FFF, -0x8000], "addic": [-1, 1, 32767, -32768],
        "addic.": [-1, 1, 32767, -32768], "subfic": [0, -1, 1, -32768, 32767], "mulli": [0, -1, 3, 32767, -32768],
        "ori": [0, 0xFFFF, 0x8000], "oris": [0, 0xFFFF, 0x8000], "xori": [0xFFFF, 0x8001], "xoris": [0xFFFF, 0x8001],
        "andi.": [0, 0xFFFF, 0x8001], "andis.": [0, 0xFFFF, 0x8001],
    }
    for base, values in immediates.items():
        for value in values:
            ops.append((f"{base}_{value & 0xFFFF:x}", f"{base} %[d],%[a],{value}", "r"))
    for field in [0, 3, 7]:
        ops.append((f"cmpw_{field}", f"cmpw {field},%[a],%[b]", "rr"))
        ops.append((f"cmplw_{field}", f"cmplw {field},%[a],%[b]", "rr"))
    for value in [0, -1, 32767, -32768]:
        ops.append((f"cmpwi_{value & 0xFFFF:x}", f"cmpwi 5,%[a],{value}", "r"))
    for value in [0, 1, 0xFFFF, 0x8000]:
        ops.append((f"cmplwi_{value:x}", f"cmplwi 2,%[a],{value}", "r"))
    return ops


def condition_ops():
    ops = []
    triples = [(1, 4, 7), (5, 10, 31), (31, 0, 15), (12, 12, 13), (2, 19, 26), (30, 1, 2), (8, 22, 23), (17, 17, 17)]
    for base in ["crand", "crandc", "creqv", "crnand", "crnor", "cror", "crorc", "crxor"]:
        for d, a, b in triples:
            ops.append((f"{base}_{d}_{a}_{b}", f"{base} {d},{a},{b}", "cr"))
    for d, s in [(3, 6), (0, 7), (7, 0), (4, 4)]:
        ops.append((f"mcrf_{d}_{s}", f"mcrf {d},{s}", "cr"))
    for field in [0, 2, 7]:
        ops.append((f"mcrxr_{field}", f"mcrxr {field}", "cr"))
    for mask in [0xFF, 0x80, 0x01, 0x5A, 0x00]:
        ops.append((f"mtcrf_{mask:x}", f"mtcrf {mask},%[a]", "cr"))
    ops.append(("mfcr", "mfcr %[d]", "cr"))
    return ops


def special_ops():
    # The user-mode special registers; the supervisor ones trap under the emulator.
    return [
        # XER: software writes zeros to its reserved bits 3-24, as the architecture asks.
        ("mtxer_mfxer", "mtxer %[a]\n\tmfxer %[d]", "xer"),
        ("mtlr_mflr", "mtlr %[a]\n\tmflr %[d]", "spr"),
        ("mtctr_mfctr", "mtctr %[a]\n\tmfctr %[d]", "spr"),
        ("mtspr_mfspr_1", "mtspr 1,%[a]\n\tmfspr %[d],1", "xer"),
        ("mtspr_mfspr_8", "mtspr 8,%[a]\n\tmfspr %[d],8", "spr"),
        ("mtspr_mfspr_9", "mtspr 9,%[a]\n\tmfspr %[d],9", "spr"),
        # The time base runs at its own rate on each side: only its order is compared.
        ("mftb_order", "mftb 12\n\tmftb %[d]\n\tsubf %[d],12,%[d]\n\tsrwi %[d],%[d],31", "spr"),
        ("mftbu_order", "mftbu 12\n\tmftbu %[d]\n\tsubf %[d],12,%[d]\n\tsrwi %[d],%[d],31", "spr"),
    ]


FLOAT_ARITH = [
    ("fadds", "fadds %[d],%[a],%[b]", "ab"), ("fsubs", "fsubs %[d],%[a],%[b]", "ab"),
    ("fmuls", "fmuls %[d],%[a],%[c]", "ac"), ("fdivs", "fdivs %[d],%[a],%[b]", "ab"),
    ("fadd", "fadd %[d],%[a],%[b]", "ab"), ("fsub", "fsub %[d],%[a],%[b]", "ab"),
    ("fmul", "fmul %[d],%[a],%[c]", "ac"), ("fdiv", "fdiv %[d],%[a],%[b]", "ab"),
    ("fmadds", "fmadds %[d],%[a],%[c],%[b]", "acb"), ("fmsubs", "fmsubs %[d],%[a],%[c],%[b]", "acb"),
    ("fnmadds", "fnmadds %[d],%[a],%[c],%[b]", "acb"), ("fnmsubs", "fnmsubs %[d],%[a],%[c],%[b]", "acb"),
    ("fmadd", "fmadd %[d],%[a],%[c],%[b]", "acb"), ("fmsub", "fmsub %[d],%[a],%[c],%[b]", "acb"),
    ("fnmadd", "fnmadd %[d],%[a],%[c],%[b]", "acb"), ("fnmsub", "fnmsub %[d],%[a],%[c],%[b]", "acb"),
    ("fsel", "fsel %[d],%[a],%[c],%[b]", "acb"),
    ("frsp", "frsp %[d],%[b]", "b"), ("fctiw", "fctiw %[d],%[b]", "b"), ("fctiwz", "fctiwz %[d],%[b]", "b"),
    ("fres", "fres %[d],%[b]", "b"), ("frsqrte", "frsqrte %[d],%[b]", "b"),
    ("fmr", "fmr %[d],%[b]", "b"), ("fneg", "fneg %[d],%[b]", "b"), ("fabs", "fabs %[d],%[b]", "b"),
    ("fnabs", "fnabs %[d],%[b]", "b"),
]


# Dependent double-precision operations in a row, whose results only the next one reads
# (the translation tests such a sequence once, at its end): an invalid operation's NaN or
# a NaN operand carried through the next operation as frA and as frB, and a result that
# stays in its register (and is printed) while the next operation reads it into fr0.
FLOAT_SEQUENCES = [
    ("fmul_fadd", "fmul %[d],%[a],%[b]\n\tfadd %[d],%[d],%[b]", "ab"),
    ("fsub_fdiv", "fsub %[d],%[a],%[b]\n\tfdiv %[d],%[b],%[d]", "ab"),
    ("fmadd_fsub", "fmadd %[d],%[a],%[b],%[a]\n\tfsub 0,%[d],%[b]", "ab"),
]


def float_ops():
    ops = []
    for name, text, kind in FLOAT_ARITH:
        ops.append((name, text, kind))
        mnemonic = text.split(" ")[0]
        ops.append((name + ".", text.replace(mnemonic, mnemonic + ".", 1), kind))
    ops.extend(FLOAT_SEQUENCES)
    ops.append(("fcmpu", "fcmpu 3,%[a],%[b]", "ab"))
    ops.append(("fcmpo", "fcmpo 6,%[a],%[b]", "ab"))
    return ops


def fpscr_moves():
    moves = []
    for suffix in ["", "."]:
        for bit in [0, 1, 2, 3, 5, 7, 8, 12, 13, 19, 21, 22, 23, 30, 31]:
            moves.append((f"mtfsb0{suffix}_{bit}", f"mtfsb0{suffix} {bit}"))
        # Enables (24-28) stay clear; NI (29) is refused by the emulator.
        for bit in [0, 1, 2, 3, 5, 7, 8, 12, 13, 19, 21, 22, 23, 30, 31]:
            moves.append((f"mtfsb1{suffix}_{bit}", f"mtfsb1{suffix} {bit}"))
        for field, value in [(0, 0), (0, 9), (1, 15), (2, 9), (3, 0), (4, 15), (5, 9), (6, 0), (7, 5), (7, 3)]:
            moves.append((f"mtfsfi{suffix}_{field}_{value}", f"mtfsfi{suffix} {field},{value}"))
        for mask in [255, 128, 1, 90, 0]:
            moves.append((f"mtfsf{suffix}_{mask}", f"mtfsf{suffix} {mask},%[b]"))
        moves.append((f"mffs{suffix}", f"mffs{suffix} %[d]"))
    for d, s in [(3, 0), (4, 1), (5, 2), (6, 3), (7, 4), (0, 5), (1, 6), (2, 7)]:
        moves.append((f"mcrfs_{d}_{s}", f"mcrfs {d},{s}"))
    return moves


# Branch BO values: every decrement/condition combination, with and without the hint bit.
BRANCH_BO = [0, 1, 2, 4, 5, 8, 10, 12, 13, 16, 17, 18, 20]
BRANCH_BI = [0, 2, 5, 14, 31]
CTR_VALUES = [0, 1, 2, 0xFFFFFFFF, 0x80000000]
COUNT_FREE_BO = [4, 5, 12, 13, 20]  # bcctr must not decrement CTR


# ---------------------------------------------------------------------------------------
# C text.

PRELUDE = """/* Generated by tests/conformance/generate_instruction_program.py; do not edit. */
#include "guest_output.h"
"""


def c_array(ctype, name, values, width):
    body = ", ".join(f"0x{v:0{width}X}u" + ("ll" if ctype == "u64" else "") for v in values)
    return f"UNUSED static const {ctype} {name}[{len(values)}] = {{{body}}};\n"


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t").replace('"', '\\"') + '"'


CR_CLOBBERS = '"cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7"'


def integer_function(index, name, text, kind):
    loops_b = kind in ("rr", "insert")
    lines = [f"static void op_{index}(void) {{"]
    lines.append("    for (u32 i = 0; i < INT_COUNT; ++i)")
    lines.append("    for (u32 j = 0; j < " + ("INT_COUNT" if loops_b else "1") + "; ++j)")
    lines.append("    for (u32 x = 0; x < XER_COUNT; ++x) {")
    lines.append("        const u32 a = kInts[i], b = kInts[j], xi = kXer[x], ci = kCr[(i + j + x) % CR_COUNT];")
    lines.append("        u32 d = " + ("b" if kind == "insert" else "0x5A5A5A5Au") + ", xer, cr;")
    lines.append(f"        __asm__ volatile(\"mtxer %[xi]\\n\\tmtcrf 255,%[ci]\\n\\t\" {c_string(text)} "
                 "\"\\n\\tmfxer %[x]\\n\\tmfcr %[c]\"")
    lines.append('                         : [d] "+&b"(d), [x] "=&r"(xer), [c] "=&r"(cr)')
    lines.append('                         : [a] "b"(a), [b] "b"(b), [xi] "r"(xi), [ci] "r"(ci)')
    lines.append(f"                         : {CR_CLOBBERS}, \"xer\");")
    lines.append(f"        put_text({c_string(name)}); put_word(a);" + (" put_word(b);" if loops_b else "")
                 + " put_word(xi); put_word(ci); put_separator(); put_word(d); put_word(xer); put_word(cr); put_end();")
    lines.append("    }")
    lines.append("}")
    count_b = True if loops_b else False
    return "\n".join(lines) + "\n", ("INT_COUNT * INT_COUNT * XER_COUNT" if count_b else "INT_COUNT * XER_COUNT")


def condition_function(index, name, text, kind):
    lines = [f"static void op_{index}(void) {{"]
    lines.append("    for (u32 i = 0; i < CR_COUNT; ++i)")
    lines.append("    for (u32 x = 0; x < XER_COUNT; ++x) {")
    lines.append("        const u32 ci = kCr[i], xi = kXer[x], a = kCr[(i + 1) % CR_COUNT] ^ kXer[x];")
    lines.append("        u32 d = 0, xer, cr;")
    lines.append(f"        __asm__ volatile(\"mtxer %[xi]\\n\\tmtcrf 255,%[ci]\\n\\t\" {c_string(text)} "
                 "\"\\n\\tmfxer %[x]\\n\\tmfcr %[c]\"")
    lines.append('                         : [d] "+&r"(d), [x] "=&r"(xer), [c] "=&r"(cr)')
    lines.append('                         : [a] "r"(a), [xi] "r"(xi), [ci] "r"(ci)')
    lines.append(f"                         : {CR_CLOBBERS}, \"xer\");")
    lines.append(f"        put_text({c_string(name)}); put_word(ci); put_word(xi); put_word(a); put_separator();"
                 " put_word(d); put_word(xer); put_word(cr); put_end();")
    lines.append("    }")
    lines.append("}")
    return "\n".join(lines) + "\n", "CR_COUNT * XER_COUNT"


def special_function(index, name, text, kind):
    lines = [f"static void op_{index}(void) {{"]
    lines.append("    for (u32 i = 0; i < INT_COUNT; ++i) {")
    lines.append("        const u32 a = kInts[i]" + (" & 0xE000007Fu;" if kind == "xer" else ";"))
    lines.append("        u32 d = 0;")
    lines.append(f"        __asm__ volatile({c_string(text)} : [d] \"=&r\"(d) : [a] \"r\"(a) : \"xer\", \"lr\", \"ctr\", \"r12\");")
    lines.append(f"        put_text({c_string(name)}); put_word(a); put_separator(); put_word(d); put_end();")
    lines.append("    }")
    lines.append("}")
    return "\n".join(lines) + "\n", "INT_COUNT"


def float_function(index, name, text, kind):
    loop_a = "a" in kind
    loop_b = "b" in kind
    loop_c = "c" in kind
    three = kind == "acb"
    table = "kFma" if three else "kDoubles"
    count = "FMA_COUNT" if three else "DOUBLE_COUNT"
    lines = [f"static void op_{index}(void) {{"]
    lines.append(f"    for (u32 i = 0; i < {count if loop_a else '1'}; ++i)")
    lines.append(f"    for (u32 j = 0; j < {count if (loop_b or (kind == 'ac')) else '1'}; ++j)")
    lines.append(f"    for (u32 k = 0; k < {count if three else '1'}; ++k)")
    lines.append("    for (u32 p = 0; p < FPSCR_COUNT; ++p) {")
    ab = "j" if (kind == "ac") else "j"
    lines.append(f"        const u64 ab = {table}[i], bb = {table}[{ab}], cb = {table}[{'k' if three else 'j'}];")
    lines.append("        const double a = double_of(ab), b = double_of(bb), c = double_of(cb);")
    lines.append("        const double preset = double_of(kFpscr[p]), clear = 0.0;")
    lines.append("        double d = 0.0, status;")
    lines.append("        u32 cr;")
    lines.append(f"        __asm__ volatile(\"mtcrf 255,%[zero]\\n\\tmtfsf 255,%[fi]\\n\\t\" {c_string(text)} "
                 "\"\\n\\tmffs %[fo]\\n\\tmfcr %[cr]\\n\\tmtfsf 255,%[clear]\"")
    lines.append('                         : [d] "+&f"(d), [fo] "=&f"(status), [cr] "=&r"(cr)')
    lines.append('                         : [a] "f"(a), [b] "f"(b), [c] "f"(c), [fi] "f"(preset), [clear] "f"(clear),')
    lines.append('                           [zero] "r"(0)')
    scratch = ', "fr0"' if " 0," in text else ""
    lines.append(f"                         : {CR_CLOBBERS}{scratch});")
    prints = [f"put_text({c_string(name)});"]
    if loop_a:
        prints.append("put_double(ab);")
    if loop_c or kind == "ac":
        prints.append("put_double(cb);" if three else "put_double(bb);")
    if loop_b:
        prints.append("put_double(bb);")
    prints.append("put_word((u32)kFpscr[p]); put_separator(); put_double(bits_of(d)); put_word((u32)bits_of(status));"
                  " put_word(cr); put_end();")
    lines.append("        " + " ".join(prints))
    lines.append("    }")
    lines.append("}")
    factor = {"b": f"{count}", "ab": f"{count} * {count}", "ac": f"{count} * {count}", "acb": f"{count} * {count} * {count}"}[kind]
    return "\n".join(lines) + "\n", f"{factor} * FPSCR_COUNT"


def move_function(index, name, text):
    lines = [f"static void op_{index}(void) {{"]
    lines.append("    for (u32 p = 0; p < MOVE_COUNT; ++p)")
    lines.append("    for (u32 q = 0; q < MOVE_COUNT; ++q) {")
    lines.append("        const double preset = double_of(kMoves[p]), clear = 0.0;")
    lines.append("        const double b = double_of(0xFFF8000000000000ull | kMoves[q]);")
    lines.append("        double d = 0.0, status;")
    lines.append("        u32 cr;")
    lines.append(f"        __asm__ volatile(\"mtcrf 255,%[zero]\\n\\tmtfsf 255,%[fi]\\n\\t\" {c_string(text)} "
                 "\"\\n\\tmffs %[fo]\\n\\tmfcr %[cr]\\n\\tmtfsf 255,%[clear]\"")
    lines.append('                         : [d] "+&f"(d), [fo] "=&f"(status), [cr] "=&r"(cr)')
    lines.append('                         : [b] "f"(b), [fi] "f"(preset), [clear] "f"(clear), [zero] "r"(0)')
    lines.append(f"                         : {CR_CLOBBERS});")
    lines.append(f"        put_text({c_string(name)}); put_word((u32)kMoves[p]); put_word((u32)kMoves[q]); put_separator();"
                 " put_double(bits_of(d)); put_word((u32)bits_of(status)); put_word(cr); put_end();")
    lines.append("    }")
    lines.append("}")
    return "\n".join(lines) + "\n", "MOVE_COUNT * MOVE_COUNT"


def branch_program(rng, random_count):
    """Conditional branches, calls and returns through every BO/BI form the tables list,
    over CR patterns and CTR values. Each case prints whether the branch was taken, CTR
    afterwards, and whether LR holds the return address the link forms must leave."""
    crs = random_cr(rng, 2 + random_count // 4)
    text = [PRELUDE, c_array("u32", "kCr", crs, 8), c_array("u32", "kCtr", CTR_VALUES, 8)]
    text.append(f"#define CR_COUNT {len(crs)}u\n#define CTR_COUNT {len(CTR_VALUES)}u\n")
    # Leaf functions the link forms reach: they leave 2 in r3 (the caller put 1 there).
    text.append(
        "__asm__(\".text\\n\\t.globl branch_leaf\\n\\t.type branch_leaf,@function\\n"
        "branch_leaf:\\n\\tli 3,2\\n\\tblr\\n\\t.size branch_leaf,.-branch_leaf\");\n")
    functions = []
    names = []
    counts = []
    leaves = []

    def case_loop(body_asm, name, bo, bi, outputs_lr, clobbers):
        index = len(names)
        lines = [f"static void op_{index}(void) {{",
                 "    for (u32 i = 0; i < CR_COUNT; ++i)",
                 "    for (u32 n = 0; n < CTR_COUNT; ++n) {",
                 "        const u32 ci = kCr[i], ctr = kCtr[n];",
                 "        u32 taken, ctr_after, lr_ok = 1;",
                 f"        __asm__ volatile({c_string(body_asm)}",
                 '                         : [t] "=&r"(taken), [co] "=&r"(ctr_after), [lok] "+&r"(lr_ok)',
                 '                         : [ci] "r"(ci), [ctr] "r"(ctr)',
                 f"                         : {CR_CLOBBERS}, \"ctr\", \"lr\", \"r3\", \"r12\"{clobbers});",
                 f"        put_text({c_string(name)}); put_word(ci); put_word(ctr); put_separator();"
                 " put_word(taken); put_word(ctr_after); put_word(lr_ok); put_end();",
                 "    }",
                 "}"]
        functions.append("\n".join(lines) + "\n")
        names.append(name)
        counts.append("CR_COUNT * CTR_COUNT")

    set_up = "mtcrf 255,%[ci]\n\tmtctr %[ctr]\n\t"
    # lr_ok: LR after a link form must be the address following it.
    lr_check = "\n\tmflr 12\n\tlis %[t],1b@ha\n\taddi %[t],%[t],1b@l\n\tcmpw 12,%[t]\n\tbeq 2f\n\tli %[lok],0\n2:\n\t"
    for bo in BRANCH_BO:
        for bi in BRANCH_BI:
            # A bc that tests no condition with a BI other than 0 reads as "bdnz crN, target",
            # which the translator refuses as unimplemented; compilers never write one.
            if bo & 0x10 and bi != 0 and bo & 0x04 == 0:
                continue
            case_loop(set_up + f"li %[t],1\n\tbc {bo},{bi},1f\n\tli %[t],0\n1:\n\tmfctr %[co]",
                      f"bc_{bo}_{bi}", bo, bi, False, "")
            # bcl reaches 32 KiB: each gets a leaf placed just before its function (the
            # program is compiled with -fno-toplevel-reorder).
            near = f"bcl_leaf_{bo}_{bi}"
            functions.append(f"__asm__(\".text\\n\\t.globl {near}\\n\\t.type {near},@function\\n{near}:\\n\\t"
                             f"li 3,2\\n\\tblr\\n\\t.size {near},.-{near}\");\n")
            case_loop(set_up + f"li 3,1\n\tbcl {bo},{bi},{near}\n1:" + lr_check + "mr %[t],3\n\tmfctr %[co]",
                      f"bcl_{bo}_{bi}", bo, bi, True, "")
            # A conditional return from a leaf of our own: it decrements CTR as bclr does.
            leaf = f"bclr_leaf_{bo}_{bi}"
            leaves.append(f"__asm__(\".text\\n\\t.globl {leaf}\\n\\t.type {leaf},@function\\n{leaf}:\\n\\tli 3,2\\n\\t"
                          f"bclr {bo},{bi}\\n\\tli 3,1\\n\\tblr\\n\\t.size {leaf},.-{leaf}\");\n")
            case_loop(set_up + f"bl {leaf}\n\tmr %[t],3\n\tmfctr %[co]", f"bclr_{bo}_{bi}", bo, bi, False, "")
            case_loop(set_up + f"lis 12,branch_leaf@ha\n\taddi 12,12,branch_leaf@l\n\tmtlr 12\n\tli 3,1\n\t"
                      f"bclrl {bo},{bi}\n1:" + lr_check + "mr %[t],3\n\tmfctr %[co]",
                      f"bclrl_{bo}_{bi}", bo, bi, True, "")
    for bo in COUNT_FREE_BO:
        for bi in BRANCH_BI:
            case_loop(f"mtcrf 255,%[ci]\n\tlis 12,branch_leaf@ha\n\taddi 12,12,branch_leaf@l\n\tmtctr 12\n\tli 3,1\n\t"
                      f"bcctrl {bo},{bi}\n1:" + lr_check + "mr %[t],3\n\tmfctr %[co]\n\tsubf %[co],12,%[co]",
                      f"bcctrl_{bo}_{bi}", bo, bi, True, "")
        for bi in BRANCH_BI:
            # A conditional tail call through CTR from a function of our own: taken, the
            # leaf returns 2 straight to the caller; not taken, the function returns 1.
            tail = f"bcctr_tail_{bo}_{bi}"
            leaves.append(f"__asm__(\".text\\n\\t.globl {tail}\\n\\t.type {tail},@function\\n{tail}:\\n\\tli 3,1\\n\\t"
                          f"bcctr {bo},{bi}\\n\\tblr\\n\\t.size {tail},.-{tail}\");\n")
            case_loop(f"mtcrf 255,%[ci]\n\tlis 12,branch_leaf@ha\n\taddi 12,12,branch_leaf@l\n\tmtctr 12\n\t"
                      f"bl {tail}\n\tmr %[t],3\n\tmfctr %[co]\n\tsubf %[co],12,%[co]",
                      f"bcctr_{bo}_{bi}", bo, bi, False, "")
    case_loop(set_up + "li %[t],1\n\tb 1f\n\tli %[t],0\n1:\n\tmfctr %[co]", "b", 0, 0, False, "")
    case_loop(set_up + "li 3,1\n\tbl branch_leaf\n1:" + lr_check + "mr %[t],3\n\tmfctr %[co]", "bl", 0, 0, True, "")
    text.extend(leaves)
    mnemonics = ["b", "bl", "bc", "bcl", "bclr", "bclrl", "bcctrl", "mtctr", "mfctr", "mtlr", "mflr"]
    return text, functions, names, counts, mnemonics


def generate(family, random_count, seed):
    rng = random.Random(f"{family}:{seed}")
    if family == "branch":
        text, functions, names, counts, mnemonics = branch_program(rng, random_count)
    else:
        text = [PRELUDE]
        functions, names, counts = [], [], []
        if family in ("integer", "condition", "special"):
            ints = INT_EDGES + random_ints(rng, random_count)
            crs = random_cr(rng, 3 + random_count // 2)
            text += [c_array("u32", "kInts", ints, 8), c_array("u32", "kXer", XER_PRESETS, 8),
                     c_array("u32", "kCr", crs, 8)]
            text.append(f"#define INT_COUNT {len(ints)}u\n#define XER_COUNT {len(XER_PRESETS)}u\n"
                        f"#define CR_COUNT {len(crs)}u\n")
            table, make = {"integer": (integer_ops(), integer_function), "condition": (condition_ops(), condition_function),
                           "special": (special_ops(), special_function)}[family]
            for name, asm, kind in table:
                body, count = make(len(functions), name, asm, kind)
                functions.append(body)
                names.append(name)
                counts.append(count)
            mnemonics = sorted({asm.split(" ")[0].split("\n")[0] for _, asm, _ in table}
                               | ({"mtxer", "mfxer", "mtcrf", "mfcr"} if family != "special" else set()))
            if family == "special":
                mnemonics = sorted({part.strip().split(" ")[0] for _, asm, _ in table for part in asm.split("\n")})
        elif family == "float":
            doubles = FLOAT_EDGES + random_doubles(rng, random_count)
            fma_indices = [0, 1, 2, 3, 5, 9, 11, 14, 17, 18, 22, 23, 24, 26]
            fma = [FLOAT_EDGES[i] for i in fma_indices] + random_doubles(rng, max(2, random_count // 4))
            text += [c_array("u64", "kDoubles", doubles, 16), c_array("u64", "kFma", fma, 16),
                     c_array("u32", "kFpscr", FPSCR_PRESETS, 8), c_array("u32", "kMoves", FPSCR_MOVE_PRESETS, 8)]
            text.append(f"#define DOUBLE_COUNT {len(doubles)}u\n#define FMA_COUNT {len(fma)}u\n"
                        f"#define FPSCR_COUNT {len(FPSCR_PRESETS)}u\n#define MOVE_COUNT {len(FPSCR_MOVE_PRESETS)}u\n")
            for name, asm, kind in float_ops():
                body, count = float_function(len(functions), name, asm, kind)
                functions.append(body)
                names.append(name)
                counts.append(count)
            for name, asm in fpscr_moves():
                body, count = move_function(len(functions), name, asm)
                functions.append(body)
                names.append(name)
                counts.append(count)
            mnemonics = sorted({asm.split(" ")[0] for _, asm, _ in float_ops()}
                               | {asm.split(" ")[0] for _, asm in fpscr_moves()} | {"mffs", "mtfsf"})
        else:
            raise SystemExit(f"unknown family {family}")
    text.extend(functions)
    text.append("int main(void) {\n" + "".join(f"    op_{i}();\n" for i in range(len(names)))
                + "    flush_output();\n    return 0;\n}\n")
    # The line count, evaluated from the same macros the program uses.
    return "".join(text), names, counts, mnemonics


def evaluate_counts(source, counts):
    macros = {}
    for line in source.splitlines():
        if line.startswith("#define ") and line.endswith("u"):
            _, key, value = line.split(" ", 2)
            macros[key] = int(value[:-1])
    total = 0
    for expression in counts:
        value = 1
        for factor in expression.split("*"):
            value *= macros[factor.strip()]
        total += value
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--family", required=True, choices=["integer", "branch", "condition", "special", "float"])
    parser.add_argument("--random", type=int, default=8, help="operands drawn from the seed, beside the edge values")
    parser.add_argument("--seed", type=int, default=0x750)
    parser.add_argument("--out", required=True, help="the C file to write")
    parser.add_argument("--manifest", required=True, help="the JSON manifest to write")
    args = parser.parse_args()
    source, names, counts, mnemonics = generate(args.family, args.random, args.seed)
    with open(args.out, "w", encoding="utf-8") as out:
        out.write(source)
    manifest = {"family": args.family, "cases": names, "lines": evaluate_counts(source, counts),
                "mnemonics": [m.rstrip(".") if False else m for m in mnemonics]}
    with open(args.manifest, "w", encoding="utf-8") as out:
        json.dump(manifest, out, indent=1)
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
