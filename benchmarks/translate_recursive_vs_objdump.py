#!/usr/bin/env python3
"""Times `translator translate-recursive` on the large guest program next to binutils'
disassembly of the same program, in one run, at 1, 4 and N threads and in bounded canonical
IR mode at N threads, and reports peak memory, each phase's share of the N-thread run, and the
serial stretches of that run (fewer than 1.5 cores busy, from the process's CPU time sampled
every 50 ms) by the phase they fall in.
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


TICKS = os.sysconf("SC_CLK_TCK")
SAMPLE_SECONDS = 0.05
SERIAL_CORES = 1.5


def cpu_seconds(pid):
    """User plus system CPU seconds of every thread of pid so far, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


def watched_child(timer):
    """The pid of the command /usr/bin/time runs, once it has started."""
    try:
        with open(f"/proc/{timer}/task/{timer}/children", encoding="ascii") as children:
            pids = children.read().split()
        return int(pids[0]) if pids else None
    except (OSError, ValueError):
        return None


def run_child(command):
    """Wall seconds, peak resident kilobytes of the child, exit status, standard output, and
    the child's CPU use as (seconds since start, CPU seconds so far) samples."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    start = time.perf_counter()
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        timer = subprocess.Popen(["/usr/bin/time", "-f", "%M"] + command, stdout=out, stderr=err, text=True)
        child, samples = None, []
        while timer.poll() is None:
            child = child or watched_child(timer.pid)
            used = cpu_seconds(child) if child else None
            if used is not None:
                samples.append((time.perf_counter() - start, used))
            time.sleep(SAMPLE_SECONDS)
        elapsed = time.perf_counter() - start
        out.seek(0)
        err.seek(0)
        stdout, stderr = out.read(), err.read()
    peak = int(stderr.strip().splitlines()[-1]) if stderr.strip() else before
    return elapsed, peak, timer.returncode, stdout, samples


def serial_stretches(samples, phases):
    """Seconds in which the process kept fewer than SERIAL_CORES cores busy, overall and by the
    phase they fall in (phases as (name, end seconds), in order)."""
    total, by_phase = 0.0, {}
    for (t0, c0), (t1, c1) in zip(samples, samples[1:]):
        if t1 <= t0 or (c1 - c0) / (t1 - t0) >= SERIAL_CORES:
            continue
        total += t1 - t0
        phase = next((name for name, end in phases if t0 < end), "teardown and exit")
        by_phase[phase] = by_phase.get(phase, 0.0) + t1 - t0
    return total, by_phase


def snapshot(root):
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                files[os.path.relpath(path, root)] = data.read()
    return files


PHASE = re.compile(r"\[translator\] phase '(.+)': ([0-9.]+)s \(t=([0-9.]+)s\)")


def translate(translator, project, out, extra):
    command = [translator, "translate-recursive", START, "--project", project, "--outdir",
               os.path.join(out, "functions"), "--output-metadata", os.path.join(out, "meta.json")] + extra
    return run_child(command)


def report(name, runs, objdump, instructions, threads):
    for label, (elapsed, peak, status, out, stdout, _) in runs.items():
        note = "" if status == 0 else f"  (exit {status}: {stdout.strip().splitlines()[-1] if stdout.strip() else ''})"
        print(f"{name}translate-recursive, {label}: {elapsed:.2f} s = {elapsed / objdump:.1f}x objdump, "
              f"peak {peak / 1024:.0f} MiB{note}")
    buffered = runs[f"{threads} threads"]
    bounded = runs[f"{threads} threads, bounded"]
    print(f"{name}bounded / buffered peak memory: {bounded[1] / buffered[1]:.2f}")
    single = runs["1 thread"]
    print(f"{name}1 thread: {instructions / single[0] / 1e6:.2f} M guest instructions/s end to end")
    phases = [(match.group(1), float(match.group(2)), float(match.group(3))) for match in PHASE.finditer(buffered[4])]
    if phases:
        shares = ", ".join(f"{phase} {seconds / buffered[0]:.0%}" for phase, seconds, _ in phases)
        print(f"{name}phase shares of the {threads}-thread run: {shares}")
    serial, by_phase = serial_stretches(buffered[5], [(phase, end) for phase, _, end in phases])
    where = ", ".join(f"{phase} {seconds:.2f} s" for phase, seconds in sorted(by_phase.items(), key=lambda x: -x[1]))
    print(f"{name}serial stretches (under {SERIAL_CORES} cores busy) of the {threads}-thread run: {serial:.2f} s = "
          f"{serial / buffered[0]:.0%}{': ' + where if where else ''}")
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
                elapsed, peak, status, stdout, samples = translate(tool, project, out, extra)
                runs[name][label] = (elapsed, peak, status, out, stdout, samples)

        print(f"objdump -d of large.elf: {objdump:.2f} s ({instructions:,} instructions)")
        outputs = [report(name, runs[name], objdump, instructions, threads) for name, _ in translators]
        if baseline and all(output is not None for output in outputs):
            print(f"output {'equals' if outputs[0] == outputs[1] else 'DIFFERS FROM'} the baseline's")
            for label in runs[""]:
                print(f"{label}: {runs[''][label][0] / runs['baseline: '][label][0]:.2f}x the baseline's time, "
                      f"{runs[''][label][1] / runs['baseline: '][label][1]:.2f}x its peak memory")


if __name__ == "__main__":
    main()
