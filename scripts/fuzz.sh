#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer, in
# build/fuzz) and runs each for a bounded time, starting from its seed corpus in fuzz/corpus/.
#   scripts/fuzz.sh [seconds] [target...]   seconds per target (default 10); all targets unless named
# New inputs found on the way stay in build/fuzz/corpus/<target>/ (the repository's seeds are
# never written). A crash, leak, sanitizer report or timeout makes the run end with a non-zero
# status (after the other targets); the input is saved in build/fuzz/crashes/<target>/<time>/
# and printed in hex.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
case "$seconds" in '' | *[!0-9]*) echo "fuzz: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${OB_FUZZ_JOBS:-$(nproc)}"

build=build/fuzz
mapfile -t targets < <(if [ $# -gt 0 ]; then printf '%s\n' "$@"; else cat "$build/fuzz-targets.txt"; fi)
failed=()
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  program=$build/fuzzers/fuzz_$target
  [ -x "$program" ] || { echo "fuzz: no target named $target" >&2; exit 2; }
  work=$build/corpus/$target
  crashes=$build/crashes/$target/$(date -u +%Y%m%dT%H%M%SZ)
  mkdir -p "$work" "$crashes"
  log=$build/logs/$target.log
  mkdir -p "$(dirname "$log")"
  echo "fuzz: $target for ${seconds}s"
  # The first folder receives new inputs; the seeds are only read. -timeout: one input may
  # take at most 20 s; -rss_limit_mb bounds memory.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$program" "$work" "fuzz/corpus/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
      -artifact_prefix="$crashes/" -print_final_stats=1 >"$log" 2>&1; then
    echo "fuzz: $target FAILED (log: $log)" >&2
    grep -E "ERROR|SUMMARY|check failed|runtime error|Test unit written" "$log" | head -20 >&2 || true
    for input in "$crashes"/*; do
      [ -f "$input" ] || continue
      echo "fuzz: input saved as $input; reproduce with: $program $input" >&2
      echo "fuzz: input (hex, first 4 KiB): $(head -c 4096 "$input" | od -An -v -tx1 | tr -d ' \n')" >&2
    done
    failed+=("$target")
  else
    grep -E "stat::number_of_executed_units" "$log" | sed "s/^/fuzz: $target /" || true
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
