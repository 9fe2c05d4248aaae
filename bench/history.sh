#!/usr/bin/env bash
# A database of several dates against one of one date: a daily series of
# DAYS tables (default 30) made by scripts/gen-history.py from the 2015 IPv4
# and IPv6 tables with CHANGE of the prefixes changed a day (default 0.003),
# then, side by side: the size of the history database and of the database
# of the last day alone; "ostrel build" of the series against zcat of all its
# files and the build of the last day alone (alternated, medians) and the
# builds' peak memory (/usr/bin/time -v); the first answer of "lookup --at"
# of one address at the last and the first date (the whole process: open,
# one lookup, exit) against a lookup in the one-date database.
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

# alternate RUNS NAME COMMAND [NAME COMMAND ...]: runs the commands in turn,
# RUNS rounds (each round every command once, in order), and prints the
# median wall time of each.
alternate() {
  python3 - "$@" <<'EOT'
import statistics, subprocess, sys, time
runs, pairs = int(sys.argv[1]), sys.argv[2:]
names, commands = pairs[0::2], pairs[1::2]
times = {n: [] for n in names}
for _ in range(runs):
    for name, command in zip(names, commands):
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)
for name in names:
    print("  %-28s median %9.4f s  (%d runs, alternated)" % (name, statistics.median(times[name]), runs))
EOT
}

echo "== build of the series vs. zcat of its files"
alternate "$runs" \
  "ostrel build ($days days)" "$pin $ostrel build -o $work/h2.db ${files[*]}" \
  "zcat of the $days files" "$pin sh -c 'zcat ${files[*]} >/dev/null'" \
  "ostrel build (last day)" "$pin $ostrel build -o $work/o2.db $last"
echo "peak memory:"
for what in history one; do
  if [ $what = history ]; then set -- "${files[@]}"; else set -- "$last"; fi
  printf '  build of %-8s %s kB\n' $what \
    "$(/usr/bin/time -v $pin "$ostrel" build -o "$work/x.db" "$@" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): //p')"
done

first=$(basename "${files[0]}" | sed 's/rib-\([0-9]*\).*/\1/')
first=${first:0:4}-${first:4:2}-${first:6:2}
echo "== first answer (open, one lookup of 8.8.8.8, exit)"
alternate $((runs * 10)) \
  "history, --at $day" "$pin $ostrel -d $work/history.db lookup --at $day 8.8.8.8" \
  "history, --at $first" "$pin $ostrel -d $work/history.db lookup --at $first 8.8.8.8" \
  "one date" "$pin $ostrel -d $work/one.db lookup 8.8.8.8"
printf '  peak memory: history --at %s kB, one date %s kB\n' \
  "$(/usr/bin/time -v $pin "$ostrel" -d "$work/history.db" lookup --at "$first" 8.8.8.8 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')" \
  "$(/usr/bin/time -v $pin "$ostrel" -d "$work/one.db" lookup 8.8.8.8 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')"
