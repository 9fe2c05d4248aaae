#!/usr/bin/env bash
# Times reading RouteViews files into announced-routes tables against
# decompressing the same file to nowhere, side by side in one hyperfine run
# per file, each with and without glibc's malloc backed by transparent huge
# pages.
#
#   bench/reader.sh [BUILD_DIR [FILE...]]
#
# BUILD_DIR is an optimised build (default: build); the files default to the
# 2015 IPv6 and IPv4 tables in ../shared/data (or $OSTREL_DATA_DIR). Each
# file is read as every RouteViews file is, each line into the table of its
# family (read_routeviews). RUNS sets the number of runs (default 20). The target is a read within 4 times zcat (medians).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
data=${OSTREL_DATA_DIR:-$src/../shared/data}
shift || true
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$data/rib6-20151101-pfx2as.gz" "$data/rib-20151101-pfx2as.gz")
reader=$build/bin/read_routeviews
runs=${RUNS:-20}
thp="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"

[ -x "$reader" ] || { echo "no $reader: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
json=$(mktemp)
trap 'rm -f "$json"' EXIT

for file in "${files[@]}"; do
  [ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }
  echo "== $(basename "$file"): read vs. zcat, $runs runs each (hyperfine, output to /dev/null)"
  "$reader" "$file"
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
    -n zcat "zcat $file" \
    -n read "$reader $file" \
    -n zcat-thp "$thp zcat $file" \
    -n read-thp "$thp $reader $file" >/dev/null
  python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ms = lambda name: results[name]["median"] * 1000
cpu = lambda name: (results[name]["user"] + results[name]["system"]) * 1000
print(f"median: zcat {ms('zcat'):.1f} ms, read {ms('read'):.1f} ms (ratio {ms('read') / ms('zcat'):.2f}; target 4 or less)")
print(f"median, huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1): zcat {ms('zcat-thp'):.1f} ms, "
      f"read {ms('read-thp'):.1f} ms (ratio {ms('read-thp') / ms('zcat-thp'):.2f})")
print(f"CPU time (user + system, means): zcat {cpu('zcat'):.1f} ms, read {cpu('read'):.1f} ms (ratio {cpu('read') / cpu('zcat'):.2f})")
PY
done
