#!/usr/bin/env bash
# Sets everything up and runs every test in two trees:
#   build            g++, optimised (Release), warnings are errors: every test,
#                    the Python package, the check that each public header
#                    compiles on its own; no benchmarks;
#   build-sanitize   clang, AddressSanitizer and UndefinedBehaviorSanitizer
#                    (any report fails), asserts on, everything instrumented
#                    for libFuzzer: every test again, and the fuzz targets,
#                    which then run briefly from their seed corpora
#                    (scripts/fuzz.sh, OSTREL_FUZZ_SECONDS each; 0 skips it).
# Both trees replay the fuzz targets' seed corpora as tests (fuzz.TARGET).
# At the end it prints the wall and CPU time of each stage.
#
#   scripts/test.sh           full: every test, including the slow ones and
#                             the ones labelled "system", which change this
#                             machine (the Debian package is installed with
#                             apt-get and removed again); fuzz 5 s per target
#   scripts/test.sh --quick   leaves out the tests labelled "slow" and
#                             "system"; fuzz 1 s per target
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

# stage NAME COMMAND...: runs the command and notes its wall time and the CPU
# time (user and system) of the processes it waited for.
stages=()
times_file=$(mktemp)
# Sets cpu to the CPU seconds of this shell's finished children so far. The
# builtin times runs in this shell (in a command substitution it would
# report the subshell's children only).
cpu_now() {
  times >"$times_file"
  # The second line: the children's user and system time, as 1m2.345s.
  cpu=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } printf "%.0f", s }' "$times_file")
}
stage() {
  local name=$1
  shift
  local start=$SECONDS cpu0
  cpu_now
  cpu0=$cpu
  echo "== $name" >&2
  "$@"
  cpu_now
  stages+=("$(printf '%-18s %6d s wall %7d s CPU' "$name" $((SECONDS - start)) $((cpu - cpu0)))")
}
report() {
  echo "time per stage:"
  printf '  %s\n' "${stages[@]}"
  echo "  total              $((SECONDS - total_start)) s wall"
}
total_start=$SECONDS
trap 'status=$?; [ ${#stages[@]} -eq 0 ] || report >&2; rm -f "$times_file"; exit $status' EXIT

stage setup bash scripts/setup.sh

ctest_args=(--output-on-failure -j "$(nproc)")
if [ $quick = 1 ]; then
  ctest_args+=(-LE 'slow|system')
  fuzz_default=1
else
  export OSTREL_SYSTEM_TESTS=1
  fuzz_default=5
fi
jobs=$(nproc)

stage configure cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON -DOSTREL_BUILD_BENCH=OFF
stage compile cmake --build build -j "$jobs"
stage tests ctest --test-dir build "${ctest_args[@]}"

# One clang tree for the sanitizers and the fuzz targets. Debug keeps the
# asserts; -O1 keeps it quick. lld links the large instrumented programs.
stage sanitized-build bash scripts/build.sh build-sanitize \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DOSTREL_BUILD_FUZZ=ON -DOSTREL_WERROR=ON \
  -DOSTREL_BUILD_BENCH=OFF -DOSTREL_HEADER_CHECK=OFF
stage sanitized-tests env ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir build-sanitize "${ctest_args[@]}"

fuzz_seconds=${OSTREL_FUZZ_SECONDS:-$fuzz_default}
if [ "$fuzz_seconds" != 0 ]; then
  stage fuzz env FUZZ_BUILD="$PWD/build-sanitize" FUZZ_JOBS="$jobs" bash scripts/fuzz.sh "$fuzz_seconds"
fi
if [ $quick = 1 ]; then
  echo "quick tests passed (slow and system tests left out; optimised and sanitized builds, fuzz smoke run)"
else
  echo "all tests passed (optimised and sanitized builds, fuzz smoke run)"
fi
