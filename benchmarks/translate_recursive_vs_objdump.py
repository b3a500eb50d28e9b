#!/usr/bin/env python3
"""Times `translator translate-recursive` on the large guest program next to binutils'
disassembly of the same program, in one run, and reports peak memory of the buffered and
the bounded canonical IR modes. Figures are printed with their ratios to objdump; the
outputs of one thread, of N threads and of bounded mode are compared byte for byte.

Usage: benchmarks/translate_recursive_vs_objdump.py [BUILD_DIR] [THREADS]
       (defaults: build, 8)
"""
import os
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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    threads = sys.argv[2] if len(sys.argv) > 2 else "8"
    translator, elf = large_program_tool(build, "translator", "cli", "translator")
    programs = os.path.abspath(os.path.join(build, "guest_programs"))
    elf = os.path.abspath(elf)

    with tempfile.TemporaryDirectory() as work:
        project = manifest(work, programs)
        objdump = min(run_child(OBJDUMP + [elf])[0] for _ in range(3))
        instructions = 0
        for line in subprocess.run(OBJDUMP + [elf], capture_output=True, text=True, check=True).stdout.splitlines():
            instructions += 1 if line.startswith("8") and ":\t" in line else 0

        runs = {}
        for label, extra in (("1 thread", ["--threads", "1"]), (f"{threads} threads", ["--threads", threads]),
                             (f"{threads} threads, bounded", ["--threads", threads, "--bounded-ir"])):
            out = os.path.join(work, label.replace(" ", "_").replace(",", ""))
            command = [translator, "translate-recursive", START, "--project", project, "--outdir",
                       os.path.join(out, "functions"), "--output-metadata", os.path.join(out, "meta.json")] + extra
            elapsed, peak, status, stdout = run_child(command)
            runs[label] = (elapsed, peak, status, out, stdout)

        print(f"objdump -d of large.elf: {objdump:.2f} s ({instructions:,} instructions)")
        for label, (elapsed, peak, status, out, stdout) in runs.items():
            note = "" if status == 0 else f"  (exit {status}: {stdout.strip().splitlines()[-1] if stdout.strip() else ''})"
            print(f"translate-recursive, {label}: {elapsed:.2f} s = {elapsed / objdump:.1f}x objdump, "
                  f"peak {peak / 1024:.0f} MiB{note}")
        buffered = runs[f"{threads} threads"]
        bounded = runs[f"{threads} threads, bounded"]
        print(f"bounded / buffered peak memory: {bounded[1] / buffered[1]:.2f}")
        single = runs["1 thread"]
        print(f"1 thread: {instructions / single[0] / 1e6:.2f} M guest instructions/s end to end")
        if all(run[2] == 0 for run in runs.values()):
            reference = snapshot(single[3])
            for label, run in runs.items():
                same = snapshot(run[3]) == reference
                print(f"output of {label} {'equals' if same else 'DIFFERS FROM'} the 1-thread output")


if __name__ == "__main__":
    main()
