#!/usr/bin/env bash
# First figures of route origin validation: "ostrel build" of the 2015
# RouteViews tables without and with a generated set of VRPs
# (scripts/gen-vrps.py --count, default 500,000, as rpki-client JSON), and
# "ostrel rpki" over every announcement against "ostrel prefixes --with-as"
# over every AS (the report of comparable size that the database already
# gives), alternated in one hyperfine run each, medians side by side; then
# the peak memory of each (/usr/bin/time -v). Then "ostrel lookup --rpki"
# of 10,000,000 random IPv4 addresses (LOOKUPS) on standard input against
# "ostrel lookup" of the same, text and --json, and the build without and
# with VRPs once more, each pair alternated run by run (bench/alternate.py)
# and pinned to three cores (CORES, default 12-14), medians side by side.
#
#   bench/rpki.sh [BUILD_DIR]
#
# BUILD_DIR is an optimised build (default: build); the tables are those of
# ../shared/data (or $OSTREL_DATA_DIR). RUNS sets the runs (default 10),
# VRPS the number of VRPs. Targets: the build with VRPs at most 0.5 s
# slower; rpki at most twice the time of prefixes --with-as; lookup --rpki at
# most 1.3 times lookup.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
data=${OSTREL_DATA_DIR:-$src/../shared/data}
files=("$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz")
ostrel=$build/bin/ostrel
runs=${RUNS:-10}
count=${VRPS:-500000}
[ -x "$ostrel" ] || { echo "no $ostrel: build first (cmake --build $build --target ostrel)" >&2; exit 1; }
for file in "${files[@]}"; do
  [ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "hyperfine is needed (OSTREL_BENCH_PACKAGES=1 scripts/setup.sh)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$src/scripts/gen-vrps.py" --seed 2015 --count "$count" "$work/vrps.json" "${files[@]}"
echo "VRP file: $(stat -c %s "$work/vrps.json") bytes"
plain="$ostrel build -o $work/plain.db ${files[*]}"
with="$ostrel build -o $work/rpki.db --vrps $work/vrps.json ${files[*]}"
$plain
$with
ases=$("$ostrel" -d "$work/rpki.db" dump | cut -f3 | tr '_,' '\n\n' | grep -v '^-$' | sort -un | paste -sd ' ')
# Every AS on one command line is longer than one argument of hyperfine may
# be: both commands run through a script of their own, alike.
printf 'exec %s -d %s prefixes --with-as %s\n' "$ostrel" "$work/rpki.db" "$ases" > "$work/prefixes.sh"
printf 'exec %s -d %s rpki\n' "$ostrel" "$work/rpki.db" > "$work/rpki.sh"
prefixes="bash $work/prefixes.sh"
rpki="bash $work/rpki.sh"
echo "lines: prefixes --with-as $($prefixes | wc -l), rpki $($rpki | wc -l)"

summary() {
  python3 - "$1" "$2" "$3" "$4" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
a, b, target = sys.argv[2], sys.argv[3], sys.argv[4]
ma, mb = results[a]["median"] * 1000, results[b]["median"] * 1000
print(f"median: {a} {ma:.1f} ms, {b} {mb:.1f} ms (difference {mb - ma:.1f} ms, ratio {mb / ma:.2f}; {target})")
PY
}
echo "== ostrel build without and with $count VRPs, $runs runs each"
hyperfine -N --warmup 2 --runs "$runs" --export-json "$work/build.json" -n build "$plain" -n build-vrps "$with" >/dev/null
summary "$work/build.json" build build-vrps "target: at most 500 ms more"
echo "== ostrel rpki vs. prefixes --with-as of every AS, $runs runs each"
hyperfine -N --warmup 2 --runs "$runs" --output=null --export-json "$work/report.json" \
  -n prefixes "$prefixes" -n rpki "$rpki" >/dev/null
summary "$work/report.json" prefixes rpki "target: ratio 2 or less"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

lookups=${LOOKUPS:-10000000}
cores=${CORES:-12-14}
python3 - "$lookups" "$work/v4.txt" <<'PY'
import random, sys
n, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(6811)
with open(path, "w") as out:
    left = n
    while left:
        k = min(100000, left)
        left -= k
        out.write("".join("%d.%d.%d.%d\n" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(k)))
PY
lookup="sh -c 'exec $ostrel -d $work/rpki.db lookup < $work/v4.txt > /dev/null'"
lookup_rpki="sh -c 'exec $ostrel -d $work/rpki.db lookup --rpki < $work/v4.txt > /dev/null'"
json="sh -c 'exec $ostrel -d $work/rpki.db --json lookup < $work/v4.txt > /dev/null'"
json_rpki="sh -c 'exec $ostrel -d $work/rpki.db --json lookup --rpki < $work/v4.txt > /dev/null'"
echo "== ostrel lookup without and with --rpki, $lookups random IPv4 addresses, taskset -c $cores, $runs alternated runs"
python3 "$src/bench/alternate.py" --runs "$runs" --pin "$cores" --target 1.3 lookup "$lookup" lookup-rpki "$lookup_rpki"
python3 "$src/bench/alternate.py" --runs "$runs" --pin "$cores" --target 1.3 json "$json" json-rpki "$json_rpki"
echo "== ostrel build without and with $count VRPs, taskset -c $cores, $runs alternated runs"
python3 "$src/bench/alternate.py" --runs "$runs" --pin "$cores" build "$plain" build-vrps "$with"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for name in plain with prefixes rpki lookup lookup_rpki; do
  peak=$( { eval /usr/bin/time -v ${!name} 2>&1 >/dev/null; } | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "peak memory $name: $((peak / 1024)) MiB"
done
