#!/usr/bin/env python3
"""The instruction-level differential suite's harness.

  differential.py reference  --qemu Q --elf E --manifest M
      Runs the program under qemu-ppc as a 750 and checks that it printed one well-formed
      line per case of its manifest.
  differential.py coverage   --decoder-table T --listing L... [--exempt FILE]
      Checks that every mnemonic the decoder names in the integer, branch, condition-
      register, special-register and scalar floating-point families is executed by one
      of the programs, as binutils disassembles them.
  differential.py translated --qemu Q --elf E --dol D --map M --manifest M --translator T
                             --source-dir S --work W [--expected FILE]
      Translates the program through the whole road (translate-recursive, data
      initialiser, build shards, native build: launcher/local-build.sh), runs it, and
      compares its output with qemu's after the 750 rules below; or, with --expected,
      with hand-computed lines (for what qemu cannot run at all).
  differential.py program    --elf E --dol D --map M --translator T --source-dir S --work W
                             [--qemu Q] --pass-switch P --without PASS... [--threads N]
                             [--allow-unsupported] [--build-type TYPE] [--expected FILE]
      A whole program translated with every pass on and with each PASS off: the same
      output and exit status under every configuration, and under qemu-ppc when given,
      or the hand-computed lines of FILE.

Where qemu does not model the 750 the processor's documented rule decides, and the
affected lines are either corrected to that rule or checked against it directly; the
rules are the functions named adjust_*/check_* below, each with its derivation.
"""

import argparse
import hashlib
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from fractions import Fraction

FPSCR_FX = 0x80000000
FPSCR_ZX = 0x04000000
FPSCR_FR = 0x00040000
FPSCR_FI = 0x00020000
FPSCR_FPRF = 0x0001F000


def run_qemu(qemu, elf):
    result = subprocess.run([qemu, "-cpu", "750", elf], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if result.returncode != 0:
        raise SystemExit(f"{elf} under qemu-ppc ended with status {result.returncode}: {result.stderr.decode()[:500]}")
    return result.stdout.decode().splitlines()


def parse(line):
    """(name, inputs, outputs) of a case line, as integers."""
    head, sep, tail = line.partition(" : ")
    if not sep:
        raise ValueError(f"not a case line: {line!r}")
    fields = head.split(" ")
    return fields[0], [int(v, 16) for v in fields[1:]], [int(v, 16) for v in tail.split(" ")]


def check_reference(lines, manifest):
    problems = []
    if len(lines) != manifest["lines"]:
        problems.append(f"{len(lines)} lines, the manifest expects {manifest['lines']}")
    seen = []
    for number, line in enumerate(lines, 1):
        try:
            name, _, _ = parse(line)
        except ValueError as error:
            problems.append(f"line {number}: {error}")
            continue
        if not seen or seen[-1] != name:
            seen.append(name)
    if seen != manifest["cases"]:
        missing = [n for n in manifest["cases"] if n not in seen]
        problems.append(f"cases out of order or missing: {missing[:10]}")
    return problems


# --------------------------------------------------------------------------------------
# The 750's rules where qemu departs.

def d_of(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def is_single(bits):
    value = d_of(bits)
    if math.isnan(value) or math.isinf(value):
        return True
    try:
        narrowed = struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        return False
    return narrowed == value


def cr0_of(value, so):
    """The CR0 a record form writes for a 32-bit result."""
    signed = value - (1 << 32) if value & 0x80000000 else value
    field = 8 if signed < 0 else 4 if signed > 0 else 2
    return field | (1 if so else 0)


def adjust_divide(name, inputs, outputs):
    """divw by 0, or 0x80000000 by -1, gives 0xFFFFFFFF for a negative dividend and 0 for
    any other on the 750, and divwu by 0 gives 0 (qemu leaves other values); a record form
    compares that result."""
    base = name.rstrip(".").rstrip("o")
    if base not in ("divw", "divwu"):
        return outputs
    a, b = inputs[0], inputs[1]
    if base == "divw" and not (b == 0 or (a == 0x80000000 and b == 0xFFFFFFFF)):
        return outputs
    if base == "divwu" and b != 0:
        return outputs
    d = 0xFFFFFFFF if base == "divw" and a & 0x80000000 else 0
    xer, cr = outputs[1], outputs[2]
    if name.endswith("."):
        cr = (cr & 0x0FFFFFFF) | (cr0_of(d, xer & 0x80000000) << 28)
    return [d, xer, cr]


def adjust_float(name, inputs, outputs):
    """FPSCR[FR]: qemu never sets it; it is masked on both sides. fctiw/fctiwz: the 750
    writes 0xFFF80000 above the integer (0xFFF80001 for -0), qemu 0. fres of a zero:
    the 750 divides, giving an infinity of the zero's sign with ZX (qemu gives +-0.5).
    mtfsb1 of an exception bit that was clear also sets FX (only mtfsf/mtfsfi set
    exception bits without it); qemu does not."""
    result, fpscr, cr = outputs
    base = name.rstrip(".")
    if base in ("fctiw", "fctiwz"):
        b = inputs[0]
        result = (result & 0xFFFFFFFF) | ((0xFFF80001 if b == 0x8000000000000000 else 0xFFF80000) << 32)
    if base == "fres" and inputs[0] & 0x7FFFFFFFFFFFFFFF == 0:
        negative = inputs[0] >> 63
        result = 0xFFF0000000000000 if negative else 0x7FF0000000000000
        fpscr = (fpscr & ~(FPSCR_FPRF | FPSCR_FI | FPSCR_FR)) | FPSCR_ZX | FPSCR_FX | (0x9000 if negative else 0x5000)
        if inputs[1] & FPSCR_ZX:
            fpscr = (fpscr & ~FPSCR_FX) | (inputs[1] & FPSCR_FX)
    match = re.fullmatch(r"mtfsb1\.?_(\d+)", name)
    if match:
        bit = 0x80000000 >> int(match.group(1))
        before = inputs[0]
        exception_bits = 0x1FF80700
        if bit & exception_bits and not before & bit:
            fpscr |= FPSCR_FX
    if name.split("_")[0].endswith("."):  # a record form: CR1 is FPSCR[FX, FEX, VX, OX]
        cr = (cr & 0xF0FFFFFF) | (((fpscr >> 28) & 0xF) << 24)
    return [result, fpscr & ~FPSCR_FR, cr]


def round_fraction_to_single(value, mode):
    """value rounded to a single under RN = mode (0 nearest even, 1 zero, 2 +inf, 3 -inf),
    as a double's bits; None for overflow or a zero result (left to the emulator)."""
    if value == 0:
        return None
    sign = -1 if value < 0 else 1
    magnitude = abs(value)
    exponent = magnitude.numerator.bit_length() - magnitude.denominator.bit_length()
    while Fraction(2) ** exponent > magnitude:
        exponent -= 1
    while Fraction(2) ** (exponent + 1) <= magnitude:
        exponent += 1
    quantum_exponent = max(exponent, -126) - 23
    scaled = magnitude / Fraction(2) ** quantum_exponent
    low = scaled.numerator // scaled.denominator
    remainder = scaled - low
    up = False
    if remainder:
        if mode == 0:
            up = remainder > Fraction(1, 2) or (remainder == Fraction(1, 2) and low & 1)
        elif mode == 2:
            up = sign > 0
        elif mode == 3:
            up = sign < 0
    rounded = Fraction(low + (1 if up else 0)) * Fraction(2) ** quantum_exponent
    if rounded >= Fraction(2) ** 128:
        return None
    bits = struct.unpack("<Q", struct.pack("<d", float(rounded)))[0]
    return bits | (1 << 63) if sign < 0 else bits


SINGLE_FUSED = {"fmadds": (1, 1), "fmsubs": (1, -1), "fnmadds": (-1, 1), "fnmsubs": (-1, -1)}


def check_single_fused(name, inputs, translated_result):
    """fmadds and its kin round a*c+b once, from the exact value, to single (qemu rounds
    the fused double result again). Returns the 750's result bits for a finite inexact case
    with frC a single (frC narrowing is the hand-computed set's), else None."""
    base = name.rstrip(".")
    if base not in SINGLE_FUSED:
        return None
    a, c, b, fpscr = inputs
    values = [d_of(a), d_of(c), d_of(b)]
    if any(math.isnan(v) or math.isinf(v) for v in values) or not is_single(c):
        return None
    negate, subtract = SINGLE_FUSED[base]
    exact = Fraction(values[0]) * Fraction(values[1]) + subtract * Fraction(values[2])
    mode = fpscr & 3
    if negate < 0:  # the 750 rounds, then negates
        rounded = round_fraction_to_single(exact, mode)
        return None if rounded is None else rounded ^ (1 << 63)
    return round_fraction_to_single(exact, mode)


def qemu_departs(name, inputs, outputs):
    """Cases whose value qemu cannot give for the 750 and that this harness does not
    correct: the estimates of finite non-zero operands (checked against their documented
    precision instead), frC narrowing in the single multiplies, and the negating
    multiply-adds rounded in a directed mode (qemu negates first). A reciprocal outside the
    single's normal range is no estimate: fres overflows or underflows as any single result,
    and qemu gives that."""
    base = name.rstrip(".")
    if base in ("fres", "frsqrte"):
        value = d_of(inputs[0])
        if math.isnan(value) or math.isinf(value) or value == 0 or (base == "frsqrte" and value < 0):
            return False
        return base == "frsqrte" or 2.0 ** -126 <= abs(1.0 / value) < 2.0 ** 128
    if base in ("fmuls", "fmadds", "fmsubs", "fnmadds", "fnmsubs"):
        c = inputs[1]
        if not is_single(c):
            return True
    if base in ("fnmadd", "fnmsub", "fnmadds", "fnmsubs"):
        return bool(inputs[-1] & 2) and bool(outputs[1] & FPSCR_FI)
    return False


def check_estimate(name, inputs, outputs):
    """fres and frsqrte are estimates within 1/4096 of the exact value (the 750's
    documented precision); fres's is a single."""
    value = d_of(inputs[0])
    result = d_of(outputs[0])
    exact = 1.0 / value if name.startswith("fres") else 1.0 / math.sqrt(value)
    if math.isinf(exact) or exact == 0:
        return True
    if name.startswith("fres") and not is_single(outputs[0]):
        return False
    return abs(result - exact) <= abs(exact) / 4096


# What the translation leaves out by design, masked on both sides of a comparison.
# - A record form of a floating-point instruction or FPSCR move is translated as its plain
#   form: CR1 is not updated.
# - The arithmetic that translated code evaluates in place (the double-precision operators,
#   the single-precision add, subtract, multiply and divide, the double multiply-adds and
#   frsp) has no guest state to record status in: FX, FEX, VX and the exception bits, FR, FI
#   and FPRF stay as they were.
# - fcmpo is translated exactly as fcmpu, so its invalid-compare status for a NaN operand
#   (VXVC, the FX and VX it sets, and the class bit the emulator writes with it) is not raised.
RECORD_CR1 = 0x0F000000
UNRECORDED_STATUS = 0xFFFFF000
IN_PLACE_ARITHMETIC = {"fadd", "fsub", "fmul", "fdiv", "fadds", "fsubs", "fmuls", "fdivs",
                       "fmadd", "fmsub", "fnmadd", "fnmsub", "frsp"}
ORDERED_COMPARE_STATUS = FPSCR_FX | 0x20000000 | 0x00080000 | 0x00010000


def unmodelled(name):
    """(FPSCR mask, CR mask) of what the translation of this case does not produce."""
    mnemonic = name.split("_")[0]
    base = mnemonic.rstrip(".")
    fpscr = UNRECORDED_STATUS if base in IN_PLACE_ARITHMETIC else ORDERED_COMPARE_STATUS if base == "fcmpo" else 0
    return fpscr, RECORD_CR1 if mnemonic.endswith(".") else 0


def compare(reference, translated):
    """Mismatch descriptions, reference lines already adjusted to the 750 rules."""
    problems = []
    if len(reference) != len(translated):
        problems.append(f"{len(translated)} translated lines, qemu printed {len(reference)}")
    for number, (qline, tline) in enumerate(zip(reference, translated), 1):
        name, inputs, outputs = parse(qline)
        tname, tinputs, toutputs = parse(tline)
        if (name, inputs) != (tname, tinputs):
            problems.append(f"line {number}: translated case {tline!r}, qemu's {qline!r}")
            continue
        float_case = len(outputs) == 3 and outputs[0] > 0xFFFFFFFF or name.startswith(("f", "mtfs", "mffs", "mcrfs"))
        if float_case:
            expected = adjust_float(name, inputs, outputs)
            got = [toutputs[0], toutputs[1] & ~FPSCR_FR, toutputs[2]]
            fpscr_mask, cr_mask = unmodelled(name)
            expected = [expected[0], expected[1] & ~fpscr_mask, expected[2] & ~cr_mask]
            got = [got[0], got[1] & ~fpscr_mask, got[2] & ~cr_mask]
            if qemu_departs(name, inputs, outputs):
                if name.rstrip(".") in ("fres", "frsqrte") and not check_estimate(name, inputs, toutputs):
                    problems.append(f"line {number}: {tline!r} is not within the estimate's precision")
                continue
            fused = check_single_fused(name, inputs, toutputs[0])
            if fused is not None and fused != expected[0]:
                # qemu rounded twice; the result is the once-rounded one, its status is not compared.
                if toutputs[0] != fused:
                    problems.append(f"line {number}: {tline!r}, rounded once it is {fused:016x}")
                continue
        else:
            expected = adjust_divide(name, inputs, outputs)
            got = toutputs
        if expected != got:
            problems.append(f"line {number}: translated {tline!r}, the 750 gives "
                            + " ".join(f"{v:x}" for v in expected) + f" (qemu: {qline!r})")
    return problems


# --------------------------------------------------------------------------------------
# The translated side.

def symbol_address(nm, elf, symbol):
    output = subprocess.run([nm, elf], stdout=subprocess.PIPE, check=True).stdout.decode()
    for line in output.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == symbol:
            return int(parts[0], 16)
    return None


def elf_entry(elf):
    with open(elf, "rb") as handle:
        header = handle.read(0x1C)
    return struct.unpack(">I", header[0x18:0x1C])[0]


def translate_and_run(args, name):
    """The output lines of the translated program, which must end with status 0."""
    status, output = run_program(build_translated(args, name, args.translator, args.work))
    if status != 0:
        raise SystemExit(f"the translated {name} ended with status {status}")
    return output.decode().splitlines()


def run_program(command):
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=1200)
    if run.returncode != 0 and run.stderr:
        sys.stderr.write(run.stderr.decode()[-2000:])
    return run.returncode, run.stdout


def build_translated(args, name, translator, work, native=None):
    """Builds the translated program in a workspace of its own (linking the source tree's
    runtime/ and launcher/) and returns the program's path. With native = (address,
    sources), the workspace's runtime is a copy, and once the program is built the sources
    are added to it (the first a C++ file naming the address as NATIVE_CALLEE_ADDRESS, the
    rest what it includes) and the program is built again: the translation is reused, as
    when a native replacement comes after it, and only the later steps see the new one."""
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    project_dir = os.path.join(work, "projects", name)
    os.makedirs(os.path.join(project_dir, "build"))
    for part in ("runtime", "launcher"):
        if part == "runtime" and native:
            shutil.copytree(os.path.join(args.source_dir, part), os.path.join(work, part))
        else:
            os.symlink(os.path.join(args.source_dir, part), os.path.join(work, part))
    dol = os.path.join(project_dir, "build", name + ".dol")
    shutil.copy(args.dol, dol)
    shutil.copy(args.map, os.path.join(project_dir, "build", name + ".map"))
    with open(dol, "rb") as handle:
        digest = hashlib.sha256(handle.read()).hexdigest()
    sda = symbol_address(args.nm, args.elf, "_SDA_BASE_") or 0
    sda2 = symbol_address(args.nm, args.elf, "_SDA2_BASE_") or 0
    manifest = os.path.join(project_dir, "recomp.yml")
    # A C library keeps instructions the 750 lacks behind feature checks that fail on it:
    # such a program is translated with them kept as run-time traps.
    allow_unsupported = "\n  allow_unsupported_instructions: true" if args.allow_unsupported else ""
    with open(manifest, "w", encoding="utf-8") as out:
        out.write(f"""schema_version: 1
workspace_root: "../.."
project:
  id: "{name}"
  display_name: "{name}"
memory:
  base: "0x80000000"
  size: "0x1800000"
  sda_base: "0x{sda:08X}"
  sda2_base: "0x{sda2:08X}"
inputs:
  dol:
    path: "projects/{name}/build/{name}.dol"
    sha256: "{digest}"
translation:
  entry_points:
    - "0x{elf_entry(args.elf):08X}"
  function_map:
    path: "projects/{name}/build/{name}.map"{allow_unsupported}
output:
  root: "projects/{name}/build/generated"
""")
    output_dir = os.path.join(work, "out")
    for step in ("build", "native") if native else ("build",):
        if step == "native":
            add_native_sources(os.path.join(work, "runtime"), *native)
        build = subprocess.run(["bash", os.path.join(args.source_dir, "launcher", "local-build.sh"), "--workspace",
                                work, "--output-dir", output_dir, "--project", manifest, "--translator-bin",
                                os.path.abspath(translator)],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False,
                               env=native_build_environment(work, args.build_type))
        if build.returncode != 0:
            raise SystemExit(f"the translated build of {name} failed:\n{build.stdout.decode()[-4000:]}")
        if step == "native" and b"STEP:reuse-translation" not in build.stdout:
            raise SystemExit(f"the build of {name} with a native callee translated again")
    # The program is installed in output_dir; its native build tree is not needed again, and
    # with the precompiled header alone at about 75 MB, the matrix's dozens of trees would
    # fill a small disk. The generated sources stay for the checks that read them.
    shutil.rmtree(os.path.join(work, "build", "native"), ignore_errors=True)
    return [os.path.join(output_dir, "bin", "kvse1-recomp")]


def native_build_environment(work, build_type=None):
    """The native build's environment: ccache when present and no launcher is named, with
    paths taken relative to the folder that holds the workspaces, so the runtime and the
    shards that one configuration shares with another compile once; and at most four
    compile jobs unless the caller says otherwise, since the tests run side by side. A
    build type replaces the build script's optimised default."""
    env = dict(os.environ)
    if build_type:
        env["CMAKE_BUILD_TYPE"] = build_type
    if "CMAKE_CXX_COMPILER_LAUNCHER" not in env and shutil.which("ccache"):
        env["CMAKE_CXX_COMPILER_LAUNCHER"] = "ccache"
    env.setdefault("CCACHE_BASEDIR", os.path.dirname(work))
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    return env


def translator_command(translator, work, switched=None, threads=None):
    """The translator the build runs, as one program: the translator itself, or a script in
    work that runs the pass-switch translator with one pass off and gives translate-recursive
    at most the threads asked for (the tests run side by side on a shared machine)."""
    if switched is None and threads is None:
        return translator
    label = f"without-{switched}" if switched else "every-pass"
    wrapper = os.path.join(os.path.abspath(work), f"translator-{label}")
    os.makedirs(os.path.dirname(wrapper), exist_ok=True)
    command = f'"{os.path.abspath(translator)}"' + (f" --without {switched}" if switched else "")
    with open(wrapper, "w", encoding="utf-8") as out:
        out.write("#!/bin/sh\n")
        if threads:
            out.write(f'if [ "$1" = translate-recursive ]; then exec {command} "$@" --threads {threads}; fi\n')
        out.write(f'exec {command} "$@"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


def add_native_sources(runtime, address, sources):
    """Adds the native sources to a runtime's program. The first one's
    NATIVE_CALLEE_ADDRESS becomes the address itself, as the translator's scan of the
    runtime's registrations reads it."""
    for index, source in enumerate(sources):
        with open(source, encoding="utf-8") as handle:
            text = handle.read()
        if index == 0:
            text = text.replace("NATIVE_CALLEE_ADDRESS", f"0x{address:08X}")
        with open(os.path.join(runtime, "src", os.path.basename(source)), "w", encoding="utf-8") as out:
            out.write(text)
    with open(os.path.join(runtime, "CMakeLists.txt"), "a", encoding="utf-8") as out:
        out.write(f"\nif(KVSE1_NATIVE_BUILD)\n  target_sources(kvse1-recomp PRIVATE src/{os.path.basename(sources[0])})\n"
                  "endif()\n")


def check_program(args, name):
    """The whole-program check: the program translated with every pass on and with each
    optional pass off prints the same bytes and ends with the same status, and so does
    the program under qemu-ppc when the emulator can run it."""
    results = {}
    if args.qemu:
        results["qemu-ppc"] = run_program([args.qemu, "-cpu", "750", args.elf])
    configurations = [("every pass", translator_command(args.translator, args.work, threads=args.threads))]
    for switched in args.without:
        configurations.append((f"without {switched}",
                               translator_command(args.pass_switch, args.work, switched, args.threads)))
    sources = {}
    for label, translator in configurations:
        work = os.path.join(args.work, label.replace(" ", "-"))
        started = time.monotonic()
        results[label] = run_program(build_translated(args, name, translator, work))
        sources[label] = generated_functions(work, name)
        # A long matrix says where it is, and what each configuration cost.
        print(f"{label}: status {results[label][0]}, {len(results[label][1])} bytes, "
              f"{time.monotonic() - started:.0f} s", flush=True)
    if args.native_callee:
        # One callee replaced by a native function: every call must still reach it.
        address = symbol_address(args.nm, args.elf, args.native_callee)
        if not address:
            raise SystemExit(f"{args.elf} has no symbol {args.native_callee}")
        label = f"with a native {args.native_callee}"
        work = os.path.join(args.work, label.replace(" ", "-"))
        results[label] = run_program(build_translated(args, name, args.translator, work,
                                                      (address, args.native_source)))
    problems = []
    # A switch that changes no generated function checks nothing: say how much each one
    # changed, and fail where the program is known to exercise the pass.
    every = sources["every pass"]
    for switched in args.without:
        changed = sum(1 for path, text in sources[f"without {switched}"].items() if every.get(path) != text)
        print(f"without {switched}: {changed} of {len(every)} generated functions differ")
        if changed == 0 and switched in args.must_change:
            problems.append(f"without {switched}: no generated function changed, so the switch has no effect")
    first_label, first = next(iter(results.items()))
    if args.expected:
        # A program qemu cannot run is held to its hand-computed lines once; every
        # configuration must then print the same.
        problems += expected_disagreements(args.expected, results["every pass"][1].decode().splitlines())
    for label, result in results.items():
        if result != first:
            problems.append(f"{label}: status {result[0]}, {len(result[1])} bytes; {first_label}: status {first[0]}, "
                            f"{len(first[1])} bytes; first differing line: {first_difference(first[1], result[1])}")
    return problems


def generated_functions(work, name):
    """The generated function files of one configuration's build: file name -> text."""
    folder = os.path.join(work, "projects", name, "build", "generated", "functions")
    files = {}
    for file_name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, file_name), encoding="utf-8") as handle:
            files[file_name] = handle.read()
    return files


def first_difference(a, b):
    for left, right in zip(a.decode(errors="replace").splitlines(), b.decode(errors="replace").splitlines()):
        if left != right:
            return f"{left!r} against {right!r}"
    return "one output is a prefix of the other"


def read_expected(path):
    """Hand-computed lines: '#' starts a comment (the derivation), blank lines are skipped."""
    lines = []
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            text = line.split("#", 1)[0].strip()
            if text:
                lines.append(" ".join(text.split()))
    return lines


def expected_disagreements(path, translated):
    expected = read_expected(path)
    problems = [f"line {n}: translated {t!r}, by hand {e!r}"
                for n, (e, t) in enumerate(zip(expected, translated), 1) if not matches_expected(e, t)]
    if len(expected) != len(translated):
        problems.append(f"{len(translated)} translated lines, {len(expected)} hand-computed")
    return problems


def within_estimate(value, exact):
    return not math.isnan(value) and abs(value - exact) <= abs(exact) / 4096


def matches_expected(expected, translated):
    """A hand-computed line against a translated one. "~X" fields are estimates: a single
    within 1/4096 of X, or, for two such fields on a scalar line, a double (high word
    first) within 1/4096 of that double whose value is also a single."""
    e_head, _, e_tail = expected.partition(" : ")
    t_head, _, t_tail = " ".join(translated.split()).partition(" : ")
    e_fields, t_fields = e_tail.split(" "), t_tail.split(" ")
    if e_head != t_head or len(e_fields) != len(t_fields):
        return False
    approximate = [f.startswith("~") for f in e_fields]
    if not any(approximate):
        return e_fields == t_fields
    words = [int(f.lstrip("~"), 16) for f in e_fields]
    got = [int(f, 16) for f in t_fields]
    if not e_head.startswith("ps") and all(approximate) and len(words) == 2:
        exact = d_of((words[0] << 32) | words[1])
        value = d_of((got[0] << 32) | got[1])
        single = not e_head.startswith("frsqrte")
        return within_estimate(value, exact) and (not single or is_single((got[0] << 32) | got[1]))
    for want, have, estimate in zip(words, got, approximate):
        if estimate:
            single = lambda bits: struct.unpack("<f", struct.pack("<I", bits))[0]
            if not within_estimate(single(have), single(want)):
                return False
        elif want != have:
            return False
    return True


# --------------------------------------------------------------------------------------
# Coverage.

FAMILY_FORMS = {
    "RegRegSimm", "CompareLogicalImmediate", "CompareImmediate", "AddImmediate", "AddImmediateShifted",
    "OrImmediate", "LogicalImmediate", "RotateImmediate", "RotateRegister", "RegReg", "LogicalRegister",
    "OrRegister", "LogicalUnary", "ShiftImmediate", "Compare", "CompareLogical", "Branch",
    "BranchConditional", "BranchToLinkRegister", "BranchToCountRegister", "ConditionFieldMove", "ConditionBits",
    "ConditionField", "MoveToConditionFields", "RegD", "MoveFromSpecial", "MoveToSpecial", "MoveFromTimeBase",
    "FloatABC", "FloatDB", "FloatDAC", "FloatDACB", "FloatCompare", "StatusBit", "StatusFieldImmediate", "FloatD",
    "StatusFieldMove", "RegRegReg",
}


def decoder_mnemonics(table_path, exempt):
    rows = re.findall(r'\{\d+, X::\w+, \d+, "([^"]+)", F::(\w+)', open(table_path, encoding="utf-8").read())
    names = set()
    for mnemonic, form in rows:
        if form not in FAMILY_FORMS or mnemonic.startswith("ps_"):
            continue
        if form == "RegRegReg" and re.match(r"(l|st|ec|ic|dc)", mnemonic):
            continue  # the indexed loads and stores, a family of their own
        names.add(mnemonic.rstrip("."))
    return names - set(exempt)


def listing_mnemonics(paths):
    found = set()
    for path in paths:
        for line in open(path, encoding="utf-8", errors="replace"):
            parts = line.split("\t")
            if len(parts) >= 3:
                mnemonic = parts[2].split(" ")[0].strip()
                found.add(mnemonic.rstrip(".").rstrip("+-"))
    # A record or overflow form counts for its base mnemonic; the raw compares carry the L
    # operand where the decoder prints the word forms.
    words = {"cmp": "cmpw", "cmpi": "cmpwi", "cmpl": "cmplw", "cmpli": "cmplwi"}
    return found | {m[:-1] for m in found if m.endswith("o")} | {words[m] for m in found if m in words}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("mode", choices=["reference", "coverage", "translated", "program"])
    parser.add_argument("--without", nargs="*", default=[], help="optional passes to switch off, one run each")
    parser.add_argument("--must-change", nargs="*", default=[],
                        help="passes the program exercises: switching one off must change generated code")
    parser.add_argument("--native-callee", help="a function of the program replaced natively in one more build")
    parser.add_argument("--native-source", nargs="*", default=[],
                        help="the replacement's C++ source, then the files it includes")
    parser.add_argument("--allow-unsupported", action="store_true",
                        help="keep the instructions the 750 lacks as run-time traps (a C library's feature-checked code)")
    parser.add_argument("--build-type", help="CMAKE_BUILD_TYPE of the native builds (the build script's default: Release)")
    parser.add_argument("--threads", type=int, help="threads of each translation (the translator's own default: all)")
    parser.add_argument("--pass-switch", help="the translator that can switch a pass off (conformance_translator)")
    parser.add_argument("--qemu")
    parser.add_argument("--elf")
    parser.add_argument("--dol")
    parser.add_argument("--map")
    parser.add_argument("--nm", default="powerpc-linux-gnu-nm")
    parser.add_argument("--manifest")
    parser.add_argument("--translator")
    parser.add_argument("--source-dir")
    parser.add_argument("--work")
    parser.add_argument("--expected")
    parser.add_argument("--decoder-table")
    parser.add_argument("--listing", nargs="*", default=[])
    parser.add_argument("--exempt", nargs="*", default=[])
    args = parser.parse_args()

    if args.mode == "coverage":
        missing = sorted(decoder_mnemonics(args.decoder_table, args.exempt) - listing_mnemonics(args.listing))
        if missing:
            print("instructions the decoder names that no program executes: " + " ".join(missing))
            return 1
        return 0

    name = os.path.splitext(os.path.basename(args.elf))[0]
    if args.mode == "reference":
        with open(args.manifest, encoding="utf-8") as handle:
            manifest = json.load(handle)
        problems = check_reference(run_qemu(args.qemu, args.elf), manifest)
    elif args.mode == "program":
        problems = check_program(args, name)
    elif args.expected:
        problems = expected_disagreements(args.expected, translate_and_run(args, name))
    else:
        reference = run_qemu(args.qemu, args.elf)
        problems = compare(reference, translate_and_run(args, name))
    for problem in problems[:40]:
        print(problem)
    if problems:
        print(f"{name}: {len(problems)} disagreements")
        return 1
    print(f"{name}: agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
