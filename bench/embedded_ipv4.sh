#!/usr/bin/env bash
# "ostrel lookup" of IPv6 streams beside another build ($OSTREL_BASELINE, an
# ostrel built from another commit), to see what answering the IPv6
# addresses that carry IPv4 ones (::ffff:a.b.c.d, ::a.b.c.d) as IPv4 costs
# plain IPv6: N IPv6 addresses, half inside prefixes of the 2015 IPv6 table,
# N random IPv4 addresses as dotted quads and as ::ffff:a.b.c.d (the inputs
# of bench/bulk.sh: bench/gen-lookup-inputs.py). The runs of the two builds alternate
# (RUNS rounds, each build once per round and input, pinned to CORES) and
# the medians are quoted side by side, then the peak memory of one run of
# each (/usr/bin/time -v).
#   OSTREL_BASELINE=PATH bash bench/embedded_ipv4.sh [CORES] [N] [RUNS]
#   (default: cores 12-14, 3,000,000 lines, 11 rounds)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
: "${OSTREL_BASELINE:?set OSTREL_BASELINE to an ostrel built from the commit to compare with}"
cores=${1:-12-14}
n=${2:-3000000}
runs=${3:-11}
data=$(cd ../shared/data && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ostrel=build/bin/ostrel
$ostrel build -o "$work/t.db" "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" 2>/dev/null
python3 bench/gen-lookup-inputs.py "$n" "$data/rib6-20151101-pfx2as.gz" "$work"
echo "== $n lines, table rib-20151101 + rib6-20151101, cores $cores, $runs alternated rounds"
python3 - "$work" "$cores" "$runs" "$ostrel" "$OSTREL_BASELINE" <<'PY'
import statistics, subprocess, sys, time
work, cores, runs, new, base = sys.argv[1:6]
inputs = ["v6", "v4", "mapped"]
builds = {"this": new, "baseline": base}
times = {(b, i): [] for b in builds for i in inputs}
for _ in range(int(runs)):
    for i in inputs:
        for b, exe in builds.items():
            with open(f"{work}/{i}.txt") as stdin:
                t = time.perf_counter()
                subprocess.run(["taskset", "-c", cores, exe, "-d", f"{work}/t.db", "lookup"], stdin=stdin,
                               stdout=subprocess.DEVNULL, check=True)
                times[(b, i)].append(time.perf_counter() - t)
for i in inputs:
    m = {b: statistics.median(times[(b, i)]) for b in builds}
    print(f"  {i:7} this {m['this'] * 1000:8.1f} ms   baseline {m['baseline'] * 1000:8.1f} ms   "
          f"this / baseline {m['this'] / m['baseline']:.3f}")
PY
for build in this baseline; do
  exe=$ostrel
  [ $build = baseline ] && exe=$OSTREL_BASELINE
  for i in v6 mapped; do
    peak=$( { /usr/bin/time -v taskset -c "$cores" "$exe" -d "$work/t.db" lookup <"$work/$i.txt" >/dev/null; } 2>&1 |
            awk '/Maximum resident/ {print $6}')
    echo "  peak memory, $i, $build: $peak kB"
  done
done
