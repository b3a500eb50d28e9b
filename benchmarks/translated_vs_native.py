#!/usr/bin/env python3
"""CPU time of one compute-bound program three ways, in one run: built natively for the
host at -O2 from the same C source (the reference), translated by this system and built
natively, and the guest build under qemu-ppc. Prints each one's user+system CPU time
(best of --repeat runs), the ratios against the native build, and checks that all three
print the same lines.

  benchmarks/translated_vs_native.py --build-dir build [--scale N] [--repeat N]

The guest build is a static glibc program placed in the guest RAM window; it is compiled
with -ffp-contract=off so that its floating-point results are the host's (PowerPC
compilers would otherwise fuse multiply-adds). Without a translated build (the road not
in place, or --no-translated) the table has two rows."""

import argparse
import os
import resource
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "guest", "compute.c")
sys.path.insert(0, os.path.join(HERE, "..", "tests", "conformance"))
import differential  # noqa: E402  (the translated build of the differential suite)


def cpu_time(command):
    """User+system CPU seconds of one run of command, and its output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run(command, stdout=subprocess.PIPE, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), run.stdout


def best_of(command, repeat):
    times, outputs = [], set()
    for _ in range(repeat):
        seconds, output = cpu_time(command)
        times.append(seconds)
        outputs.add(output)
    if len(outputs) != 1:
        raise SystemExit(f"{command[0]} printed different output on different runs")
    return min(times), outputs.pop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="the build folder holding translator and elf2dol")
    parser.add_argument("--scale", type=int, default=256, help="the program's work scale")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--qemu", default="qemu-ppc")
    parser.add_argument("--cross-gcc", default="powerpc-linux-gnu-gcc")
    parser.add_argument("--host-cc", default="gcc")
    parser.add_argument("--no-translated", action="store_true")
    parser.add_argument("--work", help="folder for the builds (default: a temporary one)")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="translated-vs-native-")
    os.makedirs(work, exist_ok=True)

    native = os.path.join(work, "compute_native")
    subprocess.run([args.host_cc, "-O2", "-o", native, SOURCE], check=True)
    elf = os.path.join(work, "compute.elf")
    subprocess.run([args.cross_gcc, "-mcpu=750", "-O2", "-ffp-contract=off", "-static", "-Wl,-z,max-page-size=0x1000",
                    "-Wl,-Ttext-segment=0x80003000", "-Wl,--build-id=none", "-o", elf, SOURCE], check=True)
    dol, function_map = os.path.join(work, "compute.dol"), os.path.join(work, "compute.map")
    subprocess.run([os.path.join(build_dir, "tools", "elf2dol", "elf2dol"), elf, dol, "--map", function_map], check=True)

    scale = [str(args.scale)]
    rows = [("native -O2", best_of([native] + scale, args.repeat))]
    translator = os.path.join(build_dir, "translator", "cli", "translator")
    if not args.no_translated:
        options = argparse.Namespace(elf=elf, dol=dol, map=function_map, nm="powerpc-linux-gnu-nm",
                                     source_dir=os.path.abspath(os.path.join(HERE, "..")))
        program = differential.build_translated(options, "compute", translator, os.path.join(work, "translated"))
        rows.append(("translated", best_of(program + scale, args.repeat)))
    rows.append(("qemu-ppc", best_of([args.qemu, "-cpu", "750", elf] + scale, args.repeat)))

    reference_seconds, reference_output = rows[0][1]
    print(f"{'build':<12} {'CPU s':>8} {'x native':>9}")
    for label, (seconds, output) in rows:
        print(f"{label:<12} {seconds:8.3f} {seconds / reference_seconds:9.2f}")
        if output != reference_output:
            print(f"  {label} printed other lines than the native build:\n{output.decode()}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
