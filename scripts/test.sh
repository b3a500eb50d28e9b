#!/usr/bin/env bash
# Runs the test suite in the main build, then again in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzz targets for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs" -LE long

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRECOMP_SANITIZE=ON -DRECOMP_BENCHMARKS=OFF
cmake --build build-sanitize
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE long

bash scripts/fuzz.sh "${RECOMP_FUZZ_SECONDS:-60}"
