#!/usr/bin/env bash
# Whole-command benchmark of mkostreldb, side by side in one hyperfine run
# with decompressing the same file to nowhere, and (as a peer) pyasn loading
# the same table and building its AS-to-prefixes map.
#
#   bash bench/mkostreldb.sh [ROUTEVIEWS.gz ...]
#
# Default inputs: the real 2014 table from ../shared/data and a generated
# table of 1,000,000 records. Needs a Release build in build/ (made when
# missing) and hyperfine, GNU time, python3-pyasn (installed when missing).
# RUNS sets the number of timed runs of each command (default 7).
#
# zcat and mkostreldb run twice: as they are, and with glibc's malloc backing
# its heap with transparent huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1,
# set here, "thp" below); each is compared with zcat under the same setting.
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh
[ -x build/bin/mkostreldb ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
mk=$PWD/build/bin/mkostreldb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
thp="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"

inputs=("$@")
if [ ${#inputs[@]} -eq 0 ]; then
  [ -f ../shared/data/rib-20140513-pfx2as.gz ] && inputs+=("$(cd ../shared/data && pwd)/rib-20140513-pfx2as.gz")
  python3 scripts/gen-pfx2as.py --records 1000000 --seed 1 "$work/generated-1M.gz"
  inputs+=("$work/generated-1M.gz")
fi

for in in "${inputs[@]}"; do
  echo "== $(basename "$in") ($(zcat "$in" | wc -l) records)"
  # pyasn reads its own text form: "prefix/len<TAB>AS" (first origin only).
  zcat "$in" | awk '{split($3, a, /[_,]/); print $1 "/" $2 "\t" a[1]}' > "$work/pyasn.dat"
  pyasn_cmd="/usr/bin/python3 -c \"import pyasn; db = pyasn.pyasn('$work/pyasn.dat'); db.get_as_prefixes(1)\""
  hyperfine --warmup 1 --runs "${RUNS:-7}" --export-json "$work/result.json" \
    -n zcat "zcat '$in' > /dev/null" \
    -n mkostreldb "'$mk' -i '$work/ipv42as.db' -a '$work/as2ipv4.db' '$in'" \
    -n zcat-thp "$thp zcat '$in' > /dev/null" \
    -n mkostreldb-thp "$thp '$mk' -i '$work/ipv42as.db' -a '$work/as2ipv4.db' '$in'" \
    -n pyasn "$pyasn_cmd" >/dev/null
  python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for suffix, what in (("", "4 KB pages"), ("-thp", "huge pages")):
    z = r["zcat" + suffix]["median"]
    for name in ("zcat", "mkostreldb"):
        m = r[name + suffix]["median"]
        print(f"  {name + suffix:<15} median {m * 1000:8.1f} ms   {m / z:5.2f} x zcat ({what})")
p = r["pyasn"]["median"]
print(f"  pyasn           median {p * 1000:8.1f} ms   {p / r['zcat']['median']:5.2f} x zcat")
print(f"  mkostreldb / pyasn: {r['mkostreldb']['median'] / p:.2f} (4 KB pages), "
      f"{r['mkostreldb-thp']['median'] / p:.2f} (huge pages)")
PY
  for setting in "" "$thp"; do
    report=$($setting /usr/bin/time -v "$mk" -i "$work/ipv42as.db" -a "$work/as2ipv4.db" "$in" 2>&1 >/dev/null)
    peak=$(sed -n 's/.*Maximum resident set size (kbytes): //p' <<<"$report")
    faults=$(sed -n 's/.*Minor (reclaiming a frame) page faults: //p' <<<"$report")
    echo "  mkostreldb${setting:+-thp} peak memory: $((peak / 1024)) MiB, $faults page faults"
  done
  echo "  files: ipv42as.db $(stat -c %s "$work/ipv42as.db") bytes, as2ipv4.db $(stat -c %s "$work/as2ipv4.db") bytes"
done
