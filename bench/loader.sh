#!/usr/bin/env bash
# Times the RouteViews loader against decompressing the same file to nowhere,
# side by side in one hyperfine run, and measures the peak memory of a process
# that only loads the file.
#
#   bench/loader.sh [BUILD_DIR [ROUTEVIEWS_FILE]]
#
# BUILD_DIR is an optimised build (default: build); the file defaults to the
# 2014 table in ../shared/data. RUNS sets the number of runs (default 30);
# PLAIN=1 adds the straightforward loader (load_routeviews --plain).
# Needs hyperfine, python3 and /usr/bin/time (OSTREL_BENCH_PACKAGES=1 bash
# scripts/setup.sh installs them).
#
# The second pair of commands runs both programs with glibc's malloc backed by
# transparent huge pages. Most of what the load costs beyond parsing is first
# touching the memory of the table it builds (tens of MB); on machines where a
# page fault is expensive, such as virtual machines with shadow paging, that
# alone can outweigh everything else, and huge pages show the load without it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
file=${2:-$src/../shared/data/rib-20140513-pfx2as.gz}
loader=$build/bin/load_routeviews
runs=${RUNS:-30}
thp="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"

[ -x "$loader" ] || { echo "no $loader: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
[ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }

plain=()
[ "${PLAIN:-0}" = 1 ] && plain=(-n plain "$loader --plain $file")

json=$(mktemp)
trap 'rm -f "$json"' EXIT

echo "== $(basename "$file"): load vs. zcat, $runs runs each (hyperfine, output to /dev/null)"
# -N: no shell in between; hyperfine sends standard output to /dev/null.
hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
  -n zcat "zcat $file" \
  -n load "$loader $file" \
  -n zcat-thp "$thp zcat $file" \
  -n load-thp "$thp $loader $file" \
  "${plain[@]}"

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
for suffix, what in (("", "plain"), ("-thp", "huge pages")):
    zcat, load = results["zcat" + suffix], results["load" + suffix]
    print(f"median ({what}): zcat {zcat['median'] * 1000:.1f} ms, load {load['median'] * 1000:.1f} ms, "
          f"ratio load/zcat {load['median'] / zcat['median']:.2f}")
if "plain" in results:
    plain = results["plain"]
    print(f"median (plain loader): {plain['median'] * 1000:.1f} ms, "
          f"ratio plain/zcat {plain['median'] / results['zcat']['median']:.2f}")
PY

echo "== time inside the process (LoadCAIDARouteViews alone), median of 11"
for _ in $(seq 11); do "$loader" "$file"; done | sed -n 's/.*, \([0-9.]*\) ms$/\1/p' | sort -n | sed -n 6p | sed 's/$/ ms/'

echo "== peak memory (maximum resident set size) and page faults"
for cmd in "zcat $file" "$loader $file"; do
  report=$(/usr/bin/time -v $cmd 2>&1 >/dev/null)
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
  faults=$(sed -n 's/.*Minor (reclaiming a frame) page faults: //p' <<<"$report")
  echo "$(basename "${cmd%% *}"): $((peak / 1024)) MB, $faults page faults"
done
