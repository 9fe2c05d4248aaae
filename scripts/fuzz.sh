#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) and runs each for the given number of seconds, starting from the
# committed seed corpora in fuzz/corpus. Prints, per target, the executions,
# the coverage reached and the crashes found; fails when any target crashed,
# hung (an input running over 10 s) or ran out of memory (2 GB).
#
#   scripts/fuzz.sh [SECONDS [TARGET ...]]     (default: 60 s, every target)
#
#   FUZZ_BUILD=DIR   build folder (default build-fuzz). A folder already
#                    configured with -DOSTREL_BUILD_FUZZ=ON, like the sanitized
#                    tree of scripts/test.sh (build-sanitize), is used as it
#                    is; any other is configured for the fuzz targets alone.
#   FUZZ_WORK=DIR    keep the grown corpora, logs and crash inputs there
#                    (default: a temporary folder, removed afterwards)
#   FUZZ_JOBS=N      targets run side by side (default 1)
# A crash input is kept as FUZZ_WORK/artifacts/TARGET-crash-...; replay it with
# "FUZZ_BUILD/bin/TARGET FILE".
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
build=${FUZZ_BUILD:-$src/build-fuzz}
jobs=${FUZZ_JOBS:-1}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$src"/fuzz/*Fuzz.cc; do
    targets+=("$(basename "$f" .cc)")
  done
fi

if ! grep -qx 'OSTREL_BUILD_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  CC=clang CXX=clang++ cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DOSTREL_BUILD_FUZZ=ON \
    -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

if [ -n "${FUZZ_WORK:-}" ]; then
  work=$FUZZ_WORK
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/logs" "$work/artifacts"

run() {
  local t=$1 rc=0
  local corpora=("$work/corpus/$t")
  mkdir -p "$work/corpus/$t"
  [ -d "$src/fuzz/corpus/$t" ] && corpora+=("$src/fuzz/corpus/$t")
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/bin/$t" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$t-" \
    "${corpora[@]}" >"$work/logs/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/logs/$t.rc"
}

running=0
for t in "${targets[@]}"; do
  [ -x "$build/bin/$t" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-22s %8s %12s %9s %6s %7s %8s %8s  %s\n' target seconds executions exec/s cov ft corpus rss_mb result
for t in "${targets[@]}"; do
  log=$work/logs/$t.log
  rc=$(cat "$work/logs/$t.rc")
  stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  result=ok
  if [ "$rc" != 0 ]; then
    result="FAILED (status $rc): $(grep -m1 -E 'ERROR|invariant broken|==[0-9]+==' "$log" || tail -1 "$log")"
    failed=1
  fi
  printf '%-22s %8s %12s %9s %6s %7s %8s %8s  %s\n' "$t" "$seconds" "$(stat number_of_executed_units)" \
    "$(stat average_exec_per_sec)" "${cov:--}" "${ft:--}" "${corp:--}" "$(stat peak_rss_mb)" "$result"
done
if [ "$failed" != 0 ]; then
  echo "fuzz.sh: a target failed; its log and crash input are in $work" >&2
  [ -n "${FUZZ_WORK:-}" ] || { cp -r "$work" "$build/fuzz-failure" && echo "copied to $build/fuzz-failure" >&2; }
  exit 1
fi
