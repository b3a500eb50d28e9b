#!/usr/bin/env python3
"""Times `translator translate-recursive` on the large guest program next to binutils'
disassembly of the same program, in one run, at 1, 4 and N threads and in bounded canonical
IR mode at N threads, and reports peak memory and each phase's share of the N-thread run.
Figures are printed with their ratios to objdump; the outputs of every run are compared byte
for byte with the 1-thread output. With --baseline, a second translator (another build, say
the one before a change) runs each configuration right after this build's, so both are
measured under the same load.

Usage: benchmarks/translate_recursive_vs_objdump.py [BUILD_DIR] [THREADS] [--baseline TRANSLATOR]
       (defaults: build, 8)
"""
import os
import re
import resource
import subprocess
import sys
import tempfile
import time

from compare_with_objdump import OBJDUMP, large_program_tool

START = "0x80005450"


def manifest(directory, programs):
    path = os.path.join(directory, "recomp.yml")
    with open(path, "w", encoding="utf-8") as out:
        out.write(f"""schema_version: 1
workspace_root: "{directory}"
project:
  id: "large"
  display_name: "Large guest program"
memory:
  base: "0x80000000"
  size: "0x1800000"
  sda_base: "0x80000000"
  sda2_base: "0x80000000"
inputs:
  dol:
    path: "{programs}/large.dol"
translation:
  allow_unsupported_instructions: true
  entry_points: ["{START}"]
  function_map:
    path: "{programs}/large.map"
output:
  root: "{directory}/generated"
""")
    return path


def run_child(command):
    """Wall seconds, peak resident kilobytes of the child, exit status, standard output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True)
    elapsed = time.perf_counter() - start
    peak = int(done.stderr.strip().splitlines()[-1]) if done.stderr.strip() else before
    return elapsed, peak, done.returncode, done.stdout


def snapshot(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                files[os.path.relpath(path, root)] = data.read()
    return files


PHASE = re.compile(r"\[translator\] phase '(.+)': ([0-9.]+)s")


def translate(translator, project, out, extra):
    command = [translator, "translate-recursive", START, "--project", project, "--outdir",
               os.path.join(out, "functions"), "--output-metadata", os.path.join(out, "meta.json")] + extra
    return run_child(command)


def report(name, runs, objdump, instructions, threads):
    for label, (elapsed, peak, status, out, stdout) in runs.items():
        note = "" if status == 0 else f"  (exit {status}: {stdout.strip().splitlines()[-1] if stdout.strip() else ''})"
        print(f"{name}translate-recursive, {label}: {elapsed:.2f} s = {elapsed / objdump:.1f}x objdump, "
              f"peak {peak / 1024:.0f} MiB{note}")
    buffered = runs[f"{threads} threads"]
    bounded = runs[f"{threads} threads, bounded"]
    print(f"{name}bounded / buffered peak memory: {bounded[1] / buffered[1]:.2f}")
    single = runs["1 thread"]
    print(f"{name}1 thread: {instructions / single[0] / 1e6:.2f} M guest instructions/s end to end")
    phases = [(match.group(1), float(match.group(2))) for match in PHASE.finditer(buffered[4])]
    if phases:
        shares = ", ".join(f"{phase} {seconds / buffered[0]:.0%}" for phase, seconds in phases)
        print(f"{name}phase shares of the {threads}-thread run: {shares}")
    if all(run[2] == 0 for run in runs.values()):
        reference = snapshot(single[3])
        for label, run in runs.items():
            same = snapshot(run[3]) == reference
            print(f"{name}output of {label} {'equals' if same else 'DIFFERS FROM'} the 1-thread output")
        return reference
    return None


def main():
    arguments = sys.argv[1:]
    baseline = None
    if "--baseline" in arguments:
        at = arguments.index("--baseline")
        if at + 1 >= len(arguments):
            sys.exit("--baseline needs the path of a translator")
        baseline = os.path.abspath(arguments[at + 1])
        del arguments[at:at + 2]
    build = arguments[0] if len(arguments) > 0 else "build"
    threads = arguments[1] if len(arguments) > 1 else "8"
    translator, elf = large_program_tool(build, "translator", "cli", "translator")
    programs = os.path.abspath(os.path.join(build, "guest_programs"))
    elf = os.path.abspath(elf)
    translators = [("", translator)] + ([("baseline: ", baseline)] if baseline else [])

    with tempfile.TemporaryDirectory() as work:
        project = manifest(work, programs)
        objdump = min(run_child(OBJDUMP + [elf])[0] for _ in range(3))
        instructions = 0
        for line in subprocess.run(OBJDUMP + [elf], capture_output=True, text=True, check=True).stdout.splitlines():
            instructions += 1 if line.startswith("8") and ":\t" in line else 0

        configurations = [("1 thread", ["--threads", "1"])]
        if threads != "4":
            configurations.append(("4 threads", ["--threads", "4"]))
        configurations += [(f"{threads} threads", ["--threads", threads]),
                           (f"{threads} threads, bounded", ["--threads", threads, "--bounded-ir"])]
        runs = {name: {} for name, _ in translators}
        for label, extra in configurations:
            for name, tool in translators:
                out = os.path.join(work, (name or "current") + label.replace(" ", "_").replace(",", ""))
                elapsed, peak, status, stdout = translate(tool, project, out, extra)
                runs[name][label] = (elapsed, peak, status, out, stdout)

        print(f"objdump -d of large.elf: {objdump:.2f} s ({instructions:,} instructions)")
        outputs = [report(name, runs[name], objdump, instructions, threads) for name, _ in translators]
        if baseline and all(output is not None for output in outputs):
            print(f"output {'equals' if outputs[0] == outputs[1] else 'DIFFERS FROM'} the baseline's")
            for label in runs[""]:
                print(f"{label}: {runs[''][label][0] / runs['baseline: '][label][0]:.2f}x the baseline's time, "
                      f"{runs[''][label][1] / runs['baseline: '][label][1]:.2f}x its peak memory")


if __name__ == "__main__":
    main()
