#!/usr/bin/env bash
# Sets everything up and runs every test twice: an optimised build, then a
# build with AddressSanitizer and UndefinedBehaviorSanitizer that fails on
# any report; both g++ builds treat warnings as errors. Then a short run of
# every fuzz target (OSTREL_FUZZ_SECONDS each; 0 skips it).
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
bash scripts/setup.sh

ctest_args=(--output-on-failure -j "$(nproc)")
if [ $quick = 1 ]; then
  ctest_args+=(-LE 'slow|system')
  fuzz_default=1
else
  export OSTREL_SYSTEM_TESTS=1
  fuzz_default=5
fi

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DOSTREL_WERROR=ON
ctest --test-dir build "${ctest_args[@]}"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DOSTREL_SANITIZE=ON -DOSTREL_WERROR=ON -DOSTREL_BUILD_BENCH=OFF
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan "${ctest_args[@]}"

fuzz_seconds=${OSTREL_FUZZ_SECONDS:-$fuzz_default}
if [ "$fuzz_seconds" != 0 ]; then
  FUZZ_JOBS=$(nproc) bash scripts/fuzz.sh "$fuzz_seconds"
fi
if [ $quick = 1 ]; then
  echo "quick tests passed (slow and system tests left out; optimised and sanitized builds, fuzz smoke run)"
else
  echo "all tests passed (optimised and sanitized builds, fuzz smoke run)"
fi
