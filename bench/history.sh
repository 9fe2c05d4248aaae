#!/usr/bin/env bash
# A database of several dates against one of one date: a daily series of
# DAYS tables (default 30) made by scripts/gen-history.py from the 2015 IPv4
# and IPv6 tables with CHANGE of the prefixes changed a day (default 0.003),
# then, side by side: the size of the history database and of the database
# of the last day alone; "ostrel build" of the series against zcat of all its
# files (hyperfine, alternated, medians) and the build's peak memory
# (/usr/bin/time -v); the first answer of "lookup --at" of one address
# (the whole process: open, one lookup, exit) against a lookup in the
# one-date database.
#
#   bench/history.sh [BUILD_DIR]
#
# Pinned to cores 12-14 (taskset); RUNS sets the runs (default 10). The
# series goes to a temporary directory (TMPDIR).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
data=${OSTREL_DATA_DIR:-$src/../shared/data}
ostrel=$build/bin/ostrel
days=${DAYS:-30}
change=${CHANGE:-0.003}
runs=${RUNS:-10}
pin="taskset -c 12-14"
[ -x "$ostrel" ] || { echo "no $ostrel: build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== a series of $days days, $change of the prefixes changed a day, from the 2015 tables"
python3 "$src/scripts/gen-history.py" --seed 1 --days "$days" --start 2015-11-01 --change "$change" --gzip \
  --from "$data/rib-20151101-pfx2as.gz" --from "$data/rib6-20151101-pfx2as.gz" "$work/series"
files=("$work"/series/rib-*.pfx2as.gz)
last=${files[-1]}
day=$(basename "$last" | sed 's/rib-\([0-9]*\).*/\1/')
day=${day:0:4}-${day:4:2}-${day:6:2}
$pin "$ostrel" build -o "$work/history.db" "${files[@]}"
$pin "$ostrel" build -o "$work/one.db" "$last"
echo "file size: history $(stat -c %s "$work/history.db") bytes, the last day alone $(stat -c %s "$work/one.db") bytes," \
     "inputs $(cat "${files[@]}" | wc -c) bytes gzip"

echo "== build of the series vs. zcat of its files, $runs runs each, alternated"
hyperfine -N --warmup 1 --runs "$runs" \
  "$pin $ostrel build -o $work/h2.db ${files[*]}" \
  "$pin sh -c 'zcat ${files[*]} >/dev/null'" | grep -E 'Time|±|Benchmark' || true
/usr/bin/time -v $pin "$ostrel" build -o "$work/h2.db" "${files[@]}" 2>&1 | grep -E 'Maximum resident|Elapsed' || true
/usr/bin/time -v $pin "$ostrel" build -o "$work/o2.db" "$last" 2>&1 | grep -E 'Maximum resident|Elapsed' || true

echo "== first answer: lookup --at $day in the history vs. lookup in the one-date database, $((runs * 10)) runs"
hyperfine -N --warmup 5 --runs $((runs * 10)) \
  "$pin $ostrel -d $work/history.db lookup --at $day 8.8.8.8" \
  "$pin $ostrel -d $work/one.db lookup 8.8.8.8" | grep -E 'Time|±|Benchmark' || true
