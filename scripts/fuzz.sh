#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds,
# default 60) over the small corpus kept in fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DRECOMP_FUZZ=ON -DBUILD_TESTING=OFF -DRECOMP_GUEST_PROGRAMS=OFF -DRECOMP_BENCHMARKS=OFF >/dev/null
targets=(manifest dol landing_pads function_map setup_manifest save_banner config_editor install_state)
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"

# Each fuzzer runs on one core, so the targets run side by side: the bounded time is then
# spent once, not once per target.
declare -A pids works
for target in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  works[$target]=$work
  echo "fuzz_$target: ${seconds}s"
  # The hard timeout only guards against a hang in the fuzzer's own reporting.
  ASAN_OPTIONS=detect_leaks=1 timeout -s KILL $((seconds + 120)) ./build-fuzz/fuzz/fuzz_$target \
    -max_total_time="$seconds" -max_len=65536 -malloc_limit_mb=512 -rss_limit_mb=2048 \
    -print_final_stats=0 "$work" > "$work.log" 2>&1 &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  work=${works[$target]}
  if wait "${pids[$target]}"; then
    echo "fuzz_$target: $(tail -n 1 "$work.log")"
  else
    echo "fuzz_$target failed:"
    grep -v '^#' "$work.log" | tail -n 60
    failed=1
  fi
  rm -f "$work.log"
  rm -rf "$work"
done
exit "$failed"
