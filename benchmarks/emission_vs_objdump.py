#!/usr/bin/env python3
"""Runs the per-function translator from disassembly to C++ text over every function of the
large guest program (lift_benchmarks, one thread) and binutils' objdump over the same
program in one go, and prints both figures with their ratio.

Usage: benchmarks/emission_vs_objdump.py [BUILD_DIR]   (default: build)
"""
import json
import os
import subprocess
import sys

from compare_with_objdump import OBJDUMP, best_of, large_program_tool


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    benchmarks, elf = large_program_tool(build, "benchmarks", "lift_benchmarks")

    def run_objdump():
        subprocess.run(OBJDUMP + [elf], check=True, stdout=subprocess.DEVNULL)

    before = best_of(3, run_objdump)
    report = subprocess.run([benchmarks, "--benchmark_format=json", "--benchmark_filter=BM_TranslateLargeProgramToCxx"],
                            check=True, capture_output=True, text=True)
    after = best_of(3, run_objdump)
    objdump_seconds = min(before, after)
    entry = json.loads(report.stdout)["benchmarks"][0]
    seconds = entry["real_time"] / 1000.0  # reported in milliseconds

    print(f"large program: {int(entry['functions'])} functions, {int(entry['instructions'])} instructions, "
          f"{entry['cxx_bytes_per_pass'] / 1e6:.1f} MB of C++")
    print(f"disassembly to C++ text, one thread: {seconds:.2f} s = {entry['items_per_second'] / 1e3:.1f} k instructions/s")
    print(f"objdump -d -M gekko,any,raw (best of 6, before and after): {objdump_seconds * 1000:.1f} ms")
    print(f"translation takes {seconds / objdump_seconds:.1f}x objdump's time")


if __name__ == "__main__":
    main()
