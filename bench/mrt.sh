#!/usr/bin/env bash
# Times reading MRT dumps through the library (bench/read_mrt.cc) and
# building an Ostrel database of each ("ostrel build", the database written
# to a temporary folder) against decompressing the same file to nowhere
# (bzcat) and against Debian's bgpdump printing it (bgpdump -m), side by
# side in one hyperfine run per file, and gives the MRT records per second.
#
#   bench/mrt.sh [BUILD_DIR [FILE...]]
#
# BUILD_DIR is an optimised build with the benchmarks (default: build); the
# files default to the three real dumps in ../shared/data (or
# $OSTREL_DATA_DIR). RUNS sets the number of runs (default 10). Targets
# (medians): the read and the build within 1.5 times bzcat, and faster than
# bgpdump.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build}
data=${OSTREL_DATA_DIR:-$src/../shared/data}
shift || true
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$data/rib.20140523.0600.head.bz2" "$data/rib6.20151101.0600.head.bz2"
                                  "$data/rib.20080501.0644.head.bz2")
reader=$build/bin/read_mrt
ostrel=$build/bin/ostrel
runs=${RUNS:-10}

for program in "$reader" "$ostrel"; do
  [ -x "$program" ] || { echo "no $program: build first (scripts/build.sh $build -DCMAKE_BUILD_TYPE=Release)" >&2; exit 1; }
done
command -v hyperfine >/dev/null || { echo "no hyperfine (OSTREL_BENCH_PACKAGES=1 scripts/setup.sh)" >&2; exit 1; }
command -v bgpdump >/dev/null || { echo "no bgpdump (scripts/setup.sh)" >&2; exit 1; }
json=$(mktemp)
out=$(mktemp -d)
trap 'rm -rf "$json" "$out"' EXIT

for file in "${files[@]}"; do
  [ -r "$file" ] || { echo "cannot read $file" >&2; exit 1; }
  echo "== $(basename "$file"): read and build vs. bzcat and bgpdump -m, $runs runs each (hyperfine, output to /dev/null)"
  summary=$("$reader" "$file")
  echo "$summary"
  records=$(sed -n 's/^read ([a-z0-9 ]*): \([0-9]*\) MRT records.*/\1/p' <<<"$summary")
  entries=$(sed -n 's/^read ([a-z0-9 ]*): [0-9]* MRT records, \([0-9]*\) RIB entries.*/\1/p' <<<"$summary")
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$json" \
    -n bzcat "bzcat $file" \
    -n read "$reader $file" \
    -n build "$ostrel build -o $out/mrt.db $file" \
    -n bgpdump "bgpdump -m $file" >/dev/null
  python3 - "$json" "$records" "$entries" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
records, entries = int(sys.argv[2]), int(sys.argv[3])
ms = lambda name: results[name]["median"] * 1000
cpu = lambda name: (results[name]["user"] + results[name]["system"]) * 1000
print(f"median: bzcat {ms('bzcat'):.1f} ms, read {ms('read'):.1f} ms, bgpdump {ms('bgpdump'):.1f} ms; "
      f"read / bzcat {ms('read') / ms('bzcat'):.2f} (target 1.5 or less), "
      f"read / bgpdump {ms('read') / ms('bgpdump'):.2f} (target below 1)")
print(f"CPU time (user + system, means): bzcat {cpu('bzcat'):.1f} ms, read {cpu('read'):.1f} ms, "
      f"bgpdump {cpu('bgpdump'):.1f} ms; read / bzcat {cpu('read') / cpu('bzcat'):.2f}")
print(f"median: build {ms('build'):.1f} ms; build / bzcat {ms('build') / ms('bzcat'):.2f} (target 1.5 or less), "
      f"build / bgpdump {ms('build') / ms('bgpdump'):.2f} (target below 1); CPU time build {cpu('build'):.1f} ms, "
      f"build / bzcat {cpu('build') / cpu('bzcat'):.2f}")
for name in ("read", "build"):
    print(f"{name}: {records / (ms(name) / 1000):,.0f} MRT records/s, {entries / (ms(name) / 1000):,.0f} RIB entries/s")
PY
done
