#!/usr/bin/env python3
"""Runs ppc_benchmarks and binutils' objdump on the same bytes (the text of the large
guest fixture) in one go and prints both figures with their ratio.

Usage: benchmarks/compare_with_objdump.py [BUILD_DIR]   (default: build)
"""
import json
import os
import subprocess
import sys
import time

OBJDUMP = ["powerpc-linux-gnu-objdump", "-d", "-M", "gekko,any,raw"]


def large_program_tool(build, *tool):
    """The path of a built tool and of the large guest program, or the exit that asks for
    the build that makes them."""
    path = os.path.join(build, *tool)
    elf = os.path.join(build, "guest_programs", "large.elf")
    if not os.path.exists(path) or not os.path.exists(elf):
        sys.exit(f"build {build} first: need {path} and {elf}")
    return path, elf


def best_of(runs, action):
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        action()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    benchmarks, elf = large_program_tool(build, "benchmarks", "ppc_benchmarks")

    report = subprocess.run([benchmarks, "--benchmark_format=json", "--benchmark_repetitions=5",
                             "--benchmark_report_aggregates_only=true"],
                            check=True, capture_output=True, text=True)
    results = {}
    for entry in json.loads(report.stdout)["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            results[entry["run_name"]] = entry

    def run_objdump():
        subprocess.run(OBJDUMP + [elf], check=True, stdout=subprocess.DEVNULL)

    objdump_seconds = best_of(5, run_objdump)
    decode = results["BM_DecodeFixtureWords"]
    words = decode["words"]
    decode_rate = decode["items_per_second"]
    objdump_rate = words / objdump_seconds
    disassembly = results["BM_DisassembleLargeFixture"]
    disassembly_seconds = disassembly["real_time"] / 1000.0  # reported in milliseconds

    print(f"large fixture: {int(words)} text words, {int(disassembly['functions'])} functions, "
          f"{int(disassembly['instructions'])} reachable instructions")
    print(f"objdump -d -M gekko,any,raw (best of 5): {objdump_seconds * 1000:.1f} ms "
          f"= {objdump_rate / 1e6:.2f} M words/s")
    print(f"decode, one thread (median of 5):         {decode_rate / 1e6:.1f} M words/s "
          f"(random words: {results['BM_DecodeRandomWords']['items_per_second'] / 1e6:.1f} M/s); "
          f"ratio to objdump {decode_rate / objdump_rate:.1f}x")
    print(f"disassemble every function, one thread:   {disassembly_seconds * 1000:.1f} ms "
          f"= {disassembly['items_per_second'] / 1e6:.2f} M instructions/s; "
          f"objdump takes {objdump_seconds / disassembly_seconds:.1f}x as long")


if __name__ == "__main__":
    main()
