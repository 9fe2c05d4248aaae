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

# The medians of a hyperfine JSON export, one line per command.
medians() {
  python3 -c 'import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("  %-28s median %8.4f s  (%d runs)" % (r["command"], statistics.median(r["times"]), len(r["times"])))' "$1"
}

echo "== build of the series vs. zcat of its files, $runs runs each, alternated"
hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/build.json" \
  -n "ostrel build ($days days)" "$pin $ostrel build -o $work/h2.db ${files[*]}" \
  -n "zcat of the $days files" "$pin sh -c 'zcat ${files[*]} >/dev/null'" >/dev/null
medians "$work/build.json"
echo "peak memory:"
for what in history one; do
  if [ $what = history ]; then set -- "${files[@]}"; else set -- "$last"; fi
  printf '  build of %-8s %s kB\n' $what \
    "$(/usr/bin/time -v $pin "$ostrel" build -o "$work/x.db" "$@" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): //p')"
done

first=$(basename "${files[0]}" | sed 's/rib-\([0-9]*\).*/\1/')
first=${first:0:4}-${first:4:2}-${first:6:2}
echo "== first answer (open, one lookup of 8.8.8.8, exit), $((runs * 10)) runs each, alternated"
hyperfine -N --warmup 5 --runs $((runs * 10)) --export-json "$work/lookup.json" \
  -n "history, --at $day" "$pin $ostrel -d $work/history.db lookup --at $day 8.8.8.8" \
  -n "history, --at $first" "$pin $ostrel -d $work/history.db lookup --at $first 8.8.8.8" \
  -n "one date" "$pin $ostrel -d $work/one.db lookup 8.8.8.8" >/dev/null
medians "$work/lookup.json"
