#!/usr/bin/env bash
# Sets everything up and runs every test twice: an optimised build, then a
# build with AddressSanitizer and UndefinedBehaviorSanitizer that fails on
# any report. Then a short run of every fuzz target (OSTREL_FUZZ_SECONDS
# each, default 5; 0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build --output-on-failure -j "$(nproc)"

bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DOSTREL_SANITIZE=ON -DOSTREL_BUILD_BENCH=OFF
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"

fuzz_seconds=${OSTREL_FUZZ_SECONDS:-5}
if [ "$fuzz_seconds" != 0 ]; then
  FUZZ_JOBS=$(nproc) bash scripts/fuzz.sh "$fuzz_seconds"
fi
echo "all tests passed (optimised and sanitized builds, fuzz smoke run)"
