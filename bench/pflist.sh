#!/usr/bin/env bash
# Prefix list benchmarks on the real 2014 table (rib-20140513-pfx2as.gz).
#
# 1. ostrel pflist, whole process, in one hyperfine run:
#    - "ostrel pflist -A --catalogue all-ases.json" on an Ostrel database of
#      the table, the catalogue naming every origin AS of the table, with
#      --keep-bogons and without (the special-purpose filter), against
#      "iprange" merging the same 512,621 prefixes from a text file (target:
#      at most 2 times iprange);
#    - the 20-AS Cisco list, with and without -A, against "ostrel --version"
#      (target: at most 5 ms above it).
#    Medians, ratios, and peak memory (/usr/bin/time -v).
# 2. PfListBench, when built (-DOSTREL_BUILD_BENCH=ON): the catalogue's
#    MakePfList on mkostreldb's as2ipv4.db without and with 10,000
#    exceptions, and iprange, in process (medians of 9).
#
#   bash bench/pflist.sh [BUILD_DIR] [RUNS]      (defaults: build, 30)
# Needs hyperfine, iprange and /usr/bin/time (OSTREL_BENCH_PACKAGES=1 bash
# scripts/setup.sh installs them). The table comes from $OSTREL_DATA_DIR
# (default /work/shared/data).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-30}
ostrel=$build/bin/ostrel
data=$(cd "${OSTREL_DATA_DIR:-/work/shared/data}" && pwd)
rib=$data/rib-20140513-pfx2as.gz
[ -x "$ostrel" ] || { echo "no $ostrel: build first (cmake --build $build --target ostrel)" >&2; exit 1; }
[ -r "$rib" ] || { echo "cannot read $rib" >&2; exit 1; }
for tool in hyperfine iprange /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "no $tool: OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$ostrel" build -o "$work/ostrel.db" "$rib" 2>/dev/null
zcat "$rib" | cut -f3 | tr '_,' '\n\n' | sort -un |
  python3 -c 'import json, sys; print(json.dumps({"ASes": [{"number": int(l)} for l in sys.stdin if l.strip()]}))' \
  > "$work/all-ases.json"
zcat "$rib" | awk '{print $1 "/" $2}' > "$work/prefixes.txt"
ases="7018 3333 15169 13335 2906 32934 16509 8075 20940 6939 714 36040 19956 26165 4134 13000 22822 46489 54113 64496"
# --keep-bogons: the lists hold every announced prefix, as iprange's input
# does (and AS64496 is allowed); "all-default" is the same list with the
# special-purpose filter and catalogue skipping of the default.
all="$ostrel -d $work/ostrel.db pflist --keep-bogons -A --catalogue $work/all-ases.json"
default="$ostrel -d $work/ostrel.db pflist -A --catalogue $work/all-ases.json"
twenty="$ostrel -d $work/ostrel.db pflist --keep-bogons --format cisco $ases"
json=$work/hyperfine.json

echo "== ostrel pflist vs. iprange and ostrel --version, $runs runs each"
echo "every origin AS: $(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["ASes"]))' "$work/all-ases.json") ASes, \
$($all | grep -vc '^#') lines aggregated; iprange: $(wc -l < "$work/prefixes.txt") prefixes in, $(iprange "$work/prefixes.txt" | wc -l) out"
hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
  -n all-aggregated "$all" \
  -n all-default "$default" \
  -n iprange "iprange $work/prefixes.txt" \
  -n version "$ostrel --version" \
  -n twenty "$twenty" \
  -n twenty-aggregated "$twenty -A" >/dev/null
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ms = lambda name: results[name]["median"] * 1000
print(f"median: pflist -A of every AS {ms('all-aggregated'):.1f} ms, iprange {ms('iprange'):.1f} ms "
      f"(ratio {ms('all-aggregated') / ms('iprange'):.2f}; target 2 or less)")
print(f"median: the same with the special-purpose filter (no --keep-bogons) {ms('all-default'):.1f} ms")
for name in ("twenty", "twenty-aggregated"):
    print(f"median: 20-AS cisco list{' -A' if 'aggregated' in name else ''} {ms(name):.1f} ms, ostrel --version "
          f"{ms('version'):.1f} ms ({ms(name) - ms('version'):+.1f} ms; target +5 or less)")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for cmd in "$all" "iprange $work/prefixes.txt" "$twenty"; do
  peak=$( { /usr/bin/time -v $cmd 2>&1 >/dev/null; } | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "peak memory: $((peak / 1024)) MiB  ${cmd//$work\//}"
done

if [ -x "$build/bin/PfListBench" ]; then
  echo "== PfListBench (MakePfList of the catalogue on as2ipv4.db, in process)"
  "$build/bin/mkostreldb" -i "$work/ipv42as.db" -a "$work/as2ipv4.db" "$rib"
  python3 bench/asnames-to-catalogue.py "$data/asnames-20140524.json.gz" "$rib" > "$work/catalogue.json"
  OSTREL_CATALOGUE=$work/catalogue.json OSTREL_ASDB=$work/as2ipv4.db OSTREL_PREFIXES=$work/prefixes.txt \
    "$build/bin/PfListBench" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
else
  echo "(PfListBench not built: configure with -DOSTREL_BUILD_BENCH=ON for MakePfList in process)"
fi
