#!/usr/bin/env bash
# Times the RouteViews loader against decompressing the same file to nowhere,
# side by side in one hyperfine run, and measures the peak memory of a process
# that only loads the file.
#
#   bench/loader.sh [BUILD_DIR [ROUTEVIEWS_FILE]]
#
# BUILD_DIR is an optimised build (default: build); the file defaults to the
# 2014 table in ../shared/data. Needs hyperfine, python3 and /usr/bin/time
# (OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh installs them).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
file=${2:-$src/../shared/data/rib-20140513-pfx2as.gz}
loader=$build/bin/load_routeviews
runs=${RUNS:-30}

[ -x "$loader" ] || { echo "no $loader: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
[ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }

json=$(mktemp)
trap 'rm -f "$json"' EXIT

echo "== $(basename "$file"): load vs. zcat, $runs runs each (hyperfine, output to /dev/null)"
# -N: no shell in between; hyperfine sends standard output to /dev/null.
hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
  -n zcat "zcat $file" \
  -n load "$loader $file"

python3 - "$json" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
zcat, load = results["zcat"], results["load"]
print(f"median: zcat {zcat['median'] * 1000:.1f} ms, load {load['median'] * 1000:.1f} ms, "
      f"ratio load/zcat {load['median'] / zcat['median']:.2f}")
EOF

echo "== time inside the process (LoadCAIDARouteViews alone), median of 11"
for _ in $(seq 11); do "$loader" "$file"; done | sed -n 's/.*, \([0-9.]*\) ms$/\1/p' | sort -n | sed -n 6p | sed 's/$/ ms/'

echo "== peak memory (maximum resident set size)"
for cmd in "zcat $file" "$loader $file"; do
  peak=$(/usr/bin/time -v $cmd 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "${cmd%% *}: $((peak / 1024)) MB"
done
