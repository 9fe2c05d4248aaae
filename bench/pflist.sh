#!/usr/bin/env bash
# Prefix list builder benchmark on the real 2014 table: builds as2ipv4.db with
# mkostreldb, a catalogue of every AS from the AS names file, and the table's
# prefixes as text for iprange, then runs PfListBench (MakePfList without
# and with 10,000 exceptions, and iprange, in one run; medians of 9).
#   bash bench/pflist.sh
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh
[ -x build/bench/PfListBench ] || [ -x build/bin/PfListBench ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
data=$(cd ../shared/data && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rib=$data/rib-20140513-pfx2as.gz
build/bin/mkostreldb -i "$work/ipv42as.db" -a "$work/as2ipv4.db" "$rib"
python3 bench/asnames-to-catalogue.py "$data/asnames-20140524.json.gz" "$rib" > "$work/catalogue.json"
zcat "$rib" | awk '{print $1 "/" $2}' > "$work/prefixes.txt"
OSTREL_CATALOGUE=$work/catalogue.json OSTREL_ASDB=$work/as2ipv4.db OSTREL_PREFIXES=$work/prefixes.txt \
  build/bin/PfListBench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true "$@"
