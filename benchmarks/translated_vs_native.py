#!/usr/bin/env python3
"""CPU time of one compute-bound program three ways, in one run: built natively for the
host at -O2 from the same C source (the reference), translated by this system and built
natively (the build script's Release build), and the guest build under qemu-ppc. Prints
the native build's user+system CPU time (best of --repeat runs), the translation's ratio
to it and qemu's ratio to the translation, and checks that all three print the same lines.
With --without, the program is also translated once with each named optional pass off
(through the conformance tests' pass-switch translator); those columns give their ratio to
the translation with every pass. --baseline-translator (with --baseline-source) adds a
column for an earlier state of the system, for before-and-after figures from one run. Every run takes turns with the others,
so a change in the machine's load falls on all rows alike. With --each-kernel, every
kernel of the mask is also timed in a run of its own (the program reads the kernel mask
from its standard input), one table row each, after the row of the whole program.

  benchmarks/translated_vs_native.py --build-dir build [--scale N] [--kernels MASK] [--repeat N] [--each-kernel]
                                     [--without PASS...] [--baseline-translator T --baseline-source DIR]

The guest build is freestanding, like the test programs (their start-up code and linker
script, no C library), and compiled with -ffp-contract=off so that its floating-point
results are the host's (PowerPC compilers would otherwise fuse multiply-adds). The scale
is compiled into both builds. Without a translated build (--no-translated) the table gives
qemu's ratio to the native build."""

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


# The program's kernels, one mask bit each in this order.
KERNELS = ("integer", "float", "calls", "memory", "boxes", "paired", "interpreter", "nbody", "spectral", "list",
           "strings")
PAIRED = 0x20


def cpu_time(command, stdin):
    """User+system CPU seconds of one run of command, and its output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    run = subprocess.run(command, input=stdin, stdout=subprocess.PIPE, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), run.stdout


def best_of_interleaved(commands, repeat):
    """Best CPU time and output of each (command, standard input) over `repeat` rounds. Each
    round runs every command once, so a change in the machine's load falls on all of them
    alike."""
    times = [[] for _ in commands]
    outputs = [set() for _ in commands]
    for _ in range(repeat):
        for index, (command, stdin) in enumerate(commands):
            seconds, output = cpu_time(command, stdin)
            times[index].append(seconds)
            outputs[index].add(output)
    for (command, _), printed in zip(commands, outputs):
        if len(printed) != 1:
            raise SystemExit(f"{command[0]} printed different output on different runs")
    return [(min(t), printed.pop()) for t, printed in zip(times, outputs)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True, help="the build folder holding translator and elf2dol")
    parser.add_argument("--scale", type=int, default=256, help="the program's work scale, compiled in")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--kernels", type=lambda text: int(text, 0), default=0x7DF,
                        help="the kernels to run, one bit each in the order the program prints them (default: all but "
                             "the paired-single kernel, 0x20, which qemu-ppc cannot run)")
    parser.add_argument("--each-kernel", action="store_true", help="also time each kernel in a run of its own")
    parser.add_argument("--qemu", default="qemu-ppc")
    parser.add_argument("--cross-gcc", default="powerpc-linux-gnu-gcc")
    parser.add_argument("--host-cc", default="gcc")
    parser.add_argument("--no-translated", action="store_true")
    parser.add_argument("--baseline-translator", help="also time the translation by this translator")
    parser.add_argument("--baseline-source", help="the source tree (runtime/, launcher/) of the baseline row")
    parser.add_argument("--work", help="folder for the builds (default: a temporary one)")
    parser.add_argument("--without", nargs="*", default=[], help="optional passes to switch off, one translation each")
    parser.add_argument("--pass-switch", help="the pass-switch translator (default: the build's conformance_translator)")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    work = os.path.abspath(args.work) if args.work else tempfile.mkdtemp(prefix="translated-vs-native-")
    os.makedirs(work, exist_ok=True)

    scale = f"-DCOMPUTE_SCALE={args.scale}"
    kernels = f"-DCOMPUTE_KERNELS={args.kernels}"
    native = os.path.join(work, "compute_native")
    subprocess.run([args.host_cc, "-O2", scale, kernels, "-o", native, SOURCE, "-lm"], check=True)
    elf = os.path.join(work, "compute.elf")
    guest = os.path.join(HERE, "..", "tools", "guest")
    subprocess.run([args.cross_gcc, "-mcpu=750", "-meabi", "-msdata=eabi", "-fno-pic", "-no-pie", "-ffreestanding",
                    "-nostdlib", "-O2", "-fno-tree-loop-distribute-patterns", "-fno-asynchronous-unwind-tables",
                    "-fno-stack-protector", "-ffp-contract=off", scale, kernels, "-static", "-Wl,--build-id=none",
                    "-Wl,--no-warn-rwx-segments", "-T", os.path.join(guest, "freestanding.ld"), "-o", elf,
                    os.path.join(HERE, "..", "tests", "guest_programs", "crt0.s"), os.path.join(guest, "eabi_init.s"),
                    SOURCE, "-lgcc"], check=True)
    dol, function_map = os.path.join(work, "compute.dol"), os.path.join(work, "compute.map")
    subprocess.run([os.path.join(build_dir, "tools", "elf2dol", "elf2dol"), elf, dol, "--map", function_map], check=True)

    builds = [("native -O2", [native])]
    translator = os.path.join(build_dir, "translator", "cli", "translator")
    if not args.no_translated:
        options = argparse.Namespace(elf=elf, dol=dol, map=function_map, nm="powerpc-linux-gnu-nm",
                                     source_dir=os.path.abspath(os.path.join(HERE, "..")),
                                     allow_unsupported=False, build_type=None)
        # The build script's own optimised build, whatever the caller's environment asks for.
        os.environ.pop("CMAKE_BUILD_TYPE", None)
        translations = [("translated", translator)]
        pass_switch = args.pass_switch or os.path.join(build_dir, "tests", "conformance", "conformance_translator")
        translations += [(f"without {name}", differential.translator_without(pass_switch, name, work))
                         for name in args.without]
        for label, command in translations:
            builds.append((label, differential.build_translated(options, "compute", command,
                                                                os.path.join(work, label.replace(" ", "-")))))
        if args.baseline_translator:
            # An earlier state of the system (its translator and its runtime sources), timed in
            # the same rounds, for before-and-after figures.
            options.source_dir = os.path.abspath(args.baseline_source or options.source_dir)
            builds.append(("baseline", differential.build_translated(options, "compute", args.baseline_translator,
                                                                     os.path.join(work, "baseline"))))
    builds.append(("qemu-ppc", [args.qemu, "-cpu", "750", elf]))
    # Empty input runs the compiled-in kernels; a hex mask on the input runs those.
    workloads = [("whole", b"", args.kernels)]
    if args.each_kernel:
        workloads += [(name, f"{1 << bit:x}".encode(), 1 << bit) for bit, name in enumerate(KERNELS)
                      if args.kernels & (1 << bit)]
    # qemu-ppc does not run the paired-single extension: a run with the paired kernel has no
    # qemu time.
    runs = [(workload, label, command, stdin) for workload, stdin, mask in workloads for label, command in builds
            if not (label == "qemu-ppc" and mask & PAIRED)]
    measured = best_of_interleaved([(command, stdin) for _, _, command, stdin in runs], args.repeat)
    results = {(workload, label): result for (workload, label, _, _), result in zip(runs, measured)}

    # One row a workload: the native CPU time, the translation's ratio to it, qemu's ratio to
    # the translation, and every other build's ratio to the translation.
    labels = [label for label, _ in builds]
    others = [label for label in labels if label not in ("native -O2", "translated", "qemu-ppc")]
    header = f"{'workload':<12} {'native s':>9}"
    if "translated" in labels:
        header += f" {'translated/native':>18} {'qemu/translated':>16}"
    else:
        header += f" {'qemu/native':>12}"
    header += "".join(f" {label + '/translated':>{max(len(label) + 11, 12)}}" for label in others)
    print(header)
    status = 0
    for workload, _, _ in workloads:
        native_seconds, native_output = results[(workload, "native -O2")]
        translated = results.get((workload, "translated"))
        qemu = results.get((workload, "qemu-ppc"))
        line = f"{workload:<12} {native_seconds:9.3f}"
        if translated:
            line += f" {translated[0] / native_seconds:18.2f}"
            line += f" {qemu[0] / translated[0]:16.2f}" if qemu else f" {'-':>16}"
        else:
            line += f" {qemu[0] / native_seconds:12.2f}"
        line += "".join(f" {results[(workload, label)][0] / translated[0]:>{max(len(label) + 11, 12)}.3f}"
                        for label in others)
        print(line)
        for label in labels:
            result = results.get((workload, label))
            if result and result[1] != native_output:
                print(f"  {label} printed other lines than the native build ({workload}):\n{result[1].decode()}")
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
