#!/usr/bin/env bash
# Times "ostrel build" of RouteViews files (the whole process: reading,
# the indexes, writing, reading back and fsync) against decompressing the
# same files to nowhere, side by side in one hyperfine run, each with and
# without glibc's malloc backed by transparent huge pages; then the
# database's size and the build's peak memory (/usr/bin/time -v).
#
#   bench/build.sh [BUILD_DIR [FILE...]]
#
# BUILD_DIR is an optimised build (default: build); the files default to the
# 2015 IPv4 and IPv6 tables in ../shared/data (or $OSTREL_DATA_DIR). The
# database goes to a temporary directory (TMPDIR); RUNS sets the number of
# runs (default 20). NAMES=FILE adds an AS names file to the build. The
# target is a build within 4 times zcat of the same files (medians).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
data=${OSTREL_DATA_DIR:-$src/../shared/data}
shift || true
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz")
ostrel=$build/bin/ostrel
runs=${RUNS:-20}
thp="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
names=()
[ -z "${NAMES:-}" ] || names=(--names "$NAMES")

[ -x "$ostrel" ] || { echo "no $ostrel: build first (cmake --build $build --target ostrel)" >&2; exit 1; }
for file in "${files[@]}"; do
  [ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
json=$work/hyperfine.json
db=$work/ostrel.db
build_cmd="$ostrel build -o $db ${names[*]} ${files[*]}"

echo "== ostrel build vs. zcat of $(for f in "${files[@]}"; do basename "$f"; done | paste -sd ' '), $runs runs each"
$build_cmd
hyperfine -N --warmup 3 --runs "$runs" --export-json "$json" \
  -n zcat "zcat ${files[*]}" \
  -n build "$build_cmd" \
  -n zcat-thp "$thp zcat ${files[*]}" \
  -n build-thp "$thp $build_cmd" >/dev/null
python3 - "$json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
ms = lambda name: results[name]["median"] * 1000
print(f"median: zcat {ms('zcat'):.1f} ms, ostrel build {ms('build'):.1f} ms "
      f"(ratio {ms('build') / ms('zcat'):.2f}; target 4 or less)")
print(f"median, huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1): zcat {ms('zcat-thp'):.1f} ms, "
      f"ostrel build {ms('build-thp'):.1f} ms (ratio {ms('build-thp') / ms('zcat-thp'):.2f})")
cpu = lambda name: (results[name]["user"] + results[name]["system"]) * 1000
print(f"CPU time (user + system, means): zcat {cpu('zcat'):.1f} ms, ostrel build {cpu('build'):.1f} ms "
      f"(ratio {cpu('build') / cpu('zcat'):.2f})")
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for env in "" "$thp"; do
  peak=$( { /usr/bin/time -v $env $build_cmd 2>&1 >/dev/null; } | sed -n 's/.*Maximum resident set size (kbytes): //p')
  echo "peak memory${env:+ (huge pages)}: $((peak / 1024)) MiB"
done
echo "database: $(stat -c %s "$db") bytes"
