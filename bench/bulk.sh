#!/usr/bin/env bash
# The bulk engine as a whole process: "ostrel lookup" answering 10,000,000
# random IPv4 addresses from a file on standard input (text and --json, one
# thread and two), and 10,000,000 IPv6 addresses, half of them drawn inside
# prefixes announced in the IPv6 table, each beside "wc -l" of the same file,
# in one hyperfine run of alternated commands, all pinned to two cores; then
# the peak memory for 10M and 100M lines.
# Also --json lookup --more-specifics of 3,000 prefixes (announced prefixes
# cut to /16, each holding many), beside the same with $OSTREL_BASELINE (an
# ostrel built from another commit) when it is set.
#   bash bench/bulk.sh [CORES] [N]     (default: cores 2,3 and 10,000,000)
# CORES is a taskset list of two cores ("2,3"). The table is the 2015 IPv4
# and IPv6 pair of ../shared/data; the inputs go to a temporary folder and
# are deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
cores=${1:-2,3}
n=${2:-10000000}
data=$(cd ../shared/data && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ostrel=build/bin/ostrel
$ostrel build -o "$work/t.db" "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" 2>/dev/null
python3 bench/gen-lookup-inputs.py "$n" "$data/rib6-20151101-pfx2as.gz" "$work"
echo "== $n lines, table rib-20151101 + rib6-20151101, cores $cores"
pin="taskset -c $cores"
hyperfine -N -i --warmup 1 --runs 7 --export-json "$work/result.json" \
  -n wc-v4 "$pin wc -l $work/v4.txt" \
  -n text "$pin sh -c '$ostrel -d $work/t.db lookup < $work/v4.txt > /dev/null'" \
  -n text-1 "$pin sh -c '$ostrel -d $work/t.db lookup --threads 1 < $work/v4.txt > /dev/null'" \
  -n json "$pin sh -c '$ostrel -d $work/t.db --json lookup < $work/v4.txt > /dev/null'" \
  -n wc-v6 "$pin wc -l $work/v6.txt" \
  -n v6 "$pin sh -c '$ostrel -d $work/t.db lookup < $work/v6.txt > /dev/null'" >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for name, value in r.items():
    print(f"  {name:8} median {value * 1000:8.1f} ms")
print(f"  text / wc -l        {r['text'] / r['wc-v4']:.1f} x")
print(f"  text-1 / wc -l      {r['text-1'] / r['wc-v4']:.1f} x")
print(f"  json / text         {r['json'] / r['text']:.2f} x")
print(f"  v6 / text           {r['v6'] / r['text']:.2f} x  (wc -l of v6: {r['v6'] / r['wc-v6']:.1f} x)")
print(f"  two threads / one   {r['text-1'] / r['text']:.2f} x as fast")
PY
zcat "$data/rib-20151101-pfx2as.gz" | awk 'NR % 200 == 1 && NR <= 600000 {split($1, a, "."); print a[1] "." a[2] ".0.0/16"}' > "$work/prefixes.txt"
if [ -n "${OSTREL_BASELINE:-}" ]; then
  hyperfine -N -i --warmup 2 --runs 15 --export-json "$work/more.json" \
    -n json-more "$pin sh -c '$ostrel -d $work/t.db --json lookup --more-specifics < $work/prefixes.txt > /dev/null'" \
    -n json-more-baseline "$pin sh -c '$OSTREL_BASELINE -d $work/t.db --json lookup --more-specifics < $work/prefixes.txt > /dev/null'" >/dev/null
else
  hyperfine -N -i --warmup 2 --runs 15 --export-json "$work/more.json" \
    -n json-more "$pin sh -c '$ostrel -d $work/t.db --json lookup --more-specifics < $work/prefixes.txt > /dev/null'" >/dev/null
fi
python3 - "$work/more.json" "$(wc -l < "$work/prefixes.txt")" <<'PY'
import json, sys
for x in json.load(open(sys.argv[1]))["results"]:
    print(f"  {x['command']:18} median {x['median'] * 1000:7.1f} ms ({sys.argv[2]} prefixes, --json --more-specifics)")
PY
# The output is the same for every number of threads.
for t in 1 2 5; do $ostrel -d "$work/t.db" lookup --threads $t < "$work/v6.txt" | md5sum; done | uniq | wc -l | grep -qx 1 \
  || { echo "bulk.sh: outputs differ between thread counts" >&2; exit 1; }
peak() { { $pin /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
echo "  peak memory, $n lines: $(( $(peak $ostrel -d "$work/t.db" lookup < "$work/v4.txt") / 1024 )) MiB"
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$work/v4.txt"; done > "$work/v4x10.txt"
rm "$work/v6.txt"
echo "  peak memory, $((10 * n)) lines: $(( $(peak $ostrel -d "$work/t.db" lookup < "$work/v4x10.txt") / 1024 )) MiB"
echo "  peak memory, $((10 * n)) lines, --threads 1: $(( $(peak $ostrel -d "$work/t.db" lookup --threads 1 < "$work/v4x10.txt") / 1024 )) MiB"
