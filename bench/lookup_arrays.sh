#!/usr/bin/env bash
# Database.lookup_arrays() beside lookup_many() on the same arrays
# (bench/lookup_arrays_bench.py: uint32 random and inside announced
# prefixes, (n, 2) uint64 random and IPv4-mapped, S16), on the database of
# the 2015 tables of both families, pinned to CORES; with
# OSTREL_BASELINE_PYTHON (the python/ folder of a build tree of another
# commit) the two builds run by turns, PROCS processes each, and each
# prints its medians; then the peak memory of one lookup_arrays call per
# case and build (/usr/bin/time -v, the making of the arrays included).
#   [OSTREL_BASELINE_PYTHON=DIR] bash bench/lookup_arrays.sh [CORES] [N] [ROUNDS] [PROCS]
#   (default: cores 12-14, 1,000,000 addresses, 15 rounds, 2 processes)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j3 --target ostrel ostrel_python >/dev/null
cores=${1:-12-14}
n=${2:-1000000}
rounds=${3:-15}
procs=${4:-2}
data=$(cd ../shared/data && pwd)
rib4=$data/rib-20151101-pfx2as.gz
rib6=$data/rib6-20151101-pfx2as.gz
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/ostrel build -o "$work/t.db" "$rib4" "$rib6" 2>/dev/null
declare -A paths=([this]=$(pwd)/build/python)
[ -n "${OSTREL_BASELINE_PYTHON:-}" ] && paths[baseline]=$OSTREL_BASELINE_PYTHON
echo "== lookup_arrays beside lookup_many, tables rib-20151101 + rib6-20151101, cores $cores"
for ((p = 0; p < procs; p++)); do
  for build in this baseline; do
    [ -n "${paths[$build]:-}" ] || continue
    echo "-- $build, process $((p + 1))"
    PYTHONPATH=${paths[$build]} taskset -c "$cores" $python bench/lookup_arrays_bench.py \
      "$work/t.db" "$rib4" "$rib6" "$n" "$rounds"
  done
done
for build in this baseline; do
  [ -n "${paths[$build]:-}" ] || continue
  for case in "v4 random" "v6 random" "S16"; do
    peak=$( { PYTHONPATH=${paths[$build]} /usr/bin/time -v taskset -c "$cores" $python bench/lookup_arrays_bench.py \
              "$work/t.db" "$rib4" "$rib6" "$n" 0 "$case"; } 2>&1 | awk '/Maximum resident/ {print $6}')
    echo "  peak memory, $case, $build: $peak kB"
  done
done
