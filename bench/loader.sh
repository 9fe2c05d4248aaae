#!/usr/bin/env bash
# Times the RouteViews loader against decompressing the same file to nowhere,
# side by side in one hyperfine run, each with and without glibc's malloc
# backed by transparent huge pages, and measures the peak memory of a process
# that only loads the file.
#
#   bench/loader.sh [BUILD_DIR [ROUTEVIEWS_FILE]]
#
# BUILD_DIR is an optimised build (default: build); the file defaults to the
# 2014 table in ../shared/data. RUNS sets the number of runs (default 30);
# PLAIN=1 adds the straightforward loader (load_routeviews --plain);
# BASELINE=DIR adds the loader of another optimised build (say, of the main
# branch), so that two versions are compared in the same run.
# Needs hyperfine, python3 and /usr/bin/time (OSTREL_BENCH_PACKAGES=1 bash
# scripts/setup.sh installs them).
#
# The target is a load within 5 times zcat with huge pages, that is with
# GLIBC_TUNABLES=glibc.malloc.hugetlb=1 set here for both commands; the ratio
# with ordinary pages is reported beside it. Most of what the load costs
# beyond parsing is first touching the memory of the table it builds (tens of
# MB); on machines where a page fault is expensive, such as virtual machines
# with shadow paging, that alone can outweigh everything else, and huge pages
# show the load without it.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
file=${2:-$src/../shared/data/rib-20140513-pfx2as.gz}
loader=$build/bin/load_routeviews
runs=${RUNS:-30}
thp="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"

[ -x "$loader" ] || { echo "no $loader: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
[ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }

extra=()
[ "${PLAIN:-0}" = 1 ] && extra+=(-n plain "$loader --plain $file")
if [ -n "${BASELINE:-}" ]; then
  base=$BASELINE/bin/load_routeviews
  [ -x "$base" ] || { echo "no $base" >&2; exit 1; }
  extra+=(-n baseline "$base $file" -n baseline-thp "$thp $base $file")
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT

echo "== $(basename "$file"): load vs. zcat, $runs runs each (hyperfine, output to /dev/null)"
# -N: no shell in between; hyperfine sends standard output to /dev/null.
hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
  -n zcat "zcat $file" \
  -n load "$loader $file" \
  -n zcat-thp "$thp zcat $file" \
  -n load-thp "$thp $loader $file" \
  "${extra[@]}"

python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def ms(name):
    return results[name]["median"] * 1000
for suffix, what in (("-thp", "huge pages, GLIBC_TUNABLES=glibc.malloc.hugetlb=1"), ("", "ordinary pages")):
    line = (f"median ({what}): zcat {ms('zcat' + suffix):.1f} ms, load {ms('load' + suffix):.1f} ms, "
            f"ratio load/zcat {ms('load' + suffix) / ms('zcat' + suffix):.2f}")
    if "baseline" + suffix in results:
        line += (f"; baseline {ms('baseline' + suffix):.1f} ms, "
                 f"ratio {ms('baseline' + suffix) / ms('zcat' + suffix):.2f}")
    if suffix == "-thp":
        line += " (target: 5 or less)"
    print(line)
# CPU time (user + system, means) is what waiting for a busy machine's cores
# does not inflate; on a shared machine it is the steadier figure.
def cpu(name):
    return (results[name]["user"] + results[name]["system"]) * 1000
for suffix, what in (("-thp", "huge pages"), ("", "ordinary pages")):
    line = (f"CPU time ({what}): zcat {cpu('zcat' + suffix):.1f} ms, load {cpu('load' + suffix):.1f} ms, "
            f"ratio {cpu('load' + suffix) / cpu('zcat' + suffix):.2f}")
    if "baseline" + suffix in results:
        line += f"; baseline {cpu('baseline' + suffix):.1f} ms, ratio {cpu('baseline' + suffix) / cpu('zcat' + suffix):.2f}"
    print(line)
if "plain" in results:
    print(f"median (plain loader, ordinary pages): {ms('plain'):.1f} ms, ratio plain/zcat {ms('plain') / ms('zcat'):.2f}")
PY

echo "== time inside the process (LoadCAIDARouteViews alone), median of 11"
for setting in "huge pages:$thp" "ordinary pages:"; do
  for _ in $(seq 11); do ${setting#*:} "$loader" "$file"; done | sed -n 's/.* \([0-9.]*\) ms$/\1/p' | sort -n |
    sed -n 6p | sed "s/\$/ ms (${setting%%:*})/"
done
"$loader" "$file"

echo "== peak memory (maximum resident set size) and page faults, ordinary pages"
for cmd in "zcat $file" "$loader $file"; do
  report=$(/usr/bin/time -v $cmd 2>&1 >/dev/null)
  peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
  faults=$(sed -n 's/.*Minor (reclaiming a frame) page faults: //p' <<<"$report")
  echo "$(basename "${cmd%% *}"): $((peak / 1024)) MB, $faults page faults"
done
