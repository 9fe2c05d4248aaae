#!/usr/bin/env bash
# Bulk lookups as a whole process: "ostrel lookup" answering N random
# addresses from a file, side by side in one hyperfine run with pyasn loading
# the same table and answering the same addresses; then checks that both
# give the same origin AS for every address.
#   bash bench/ostrel-lookup.sh [ROUTEVIEWS.gz] [N]     (default: the 2014 table, 10,000,000)
# ostrel runs twice: as it is, and with glibc's malloc backing its heap with
# transparent huge pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1, set here).
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
rib=${1:-$(cd ../shared/data && pwd)/rib-20140513-pfx2as.gz}
n=${2:-10000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/bin/mkostreldb -i "$work/ipv42as.db" -a "$work/as2ipv4.db" "$rib"
zcat "$rib" | awk '{split($3, a, /[_,]/); print $1 "/" $2 "\t" a[1]}' > "$work/pyasn.dat"
python3 - "$n" > "$work/addresses.txt" <<'PY'
import random, sys
rng = random.Random(42)
n = int(sys.argv[1])
out = sys.stdout
for _ in range(n // 100000 + 1):
    k = min(100000, n)
    n -= k
    out.write("".join("%d.%d.%d.%d\n" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(k)))
    if n == 0:
        break
PY
cat > "$work/pyasn_lookup.py" <<'PY'
import sys, pyasn
db = pyasn.pyasn(sys.argv[1])
out = sys.stdout
lookup = db.lookup
for line in open(sys.argv[2]):
    ip = line.strip()
    asn, prefix = lookup(ip)
    out.write("%s\t%s\t%s\n" % (ip, prefix, asn) if asn is not None else "%s\tunrouted\n" % ip)
PY
echo "== $(wc -l < "$work/addresses.txt") random addresses, table $(basename "$rib")"
thp="env GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
hyperfine -i --warmup 1 --runs 5 --export-json "$work/result.json" \
  -n ostrel "build/bin/ostrel -i '$work/ipv42as.db' lookup < '$work/addresses.txt' > /dev/null" \
  -n ostrel-thp "$thp build/bin/ostrel -i '$work/ipv42as.db' lookup < '$work/addresses.txt' > /dev/null" \
  -n pyasn "/usr/bin/python3 '$work/pyasn_lookup.py' '$work/pyasn.dat' '$work/addresses.txt' > /dev/null" >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
p = r["pyasn"]["median"]
for name, what in (("ostrel", "4 KB pages"), ("ostrel-thp", "huge pages")):
    o = r[name]["median"]
    print(f"  ostrel lookup ({what}) median {o:.2f} s, pyasn median {p:.2f} s: ostrel {p / o:.1f} x faster")
PY
# ostrel exits 1 when some address is unrouted.
for setting in "" "$thp"; do
  peak=$({ $setting /usr/bin/time -f %M build/bin/ostrel -i "$work/ipv42as.db" lookup < "$work/addresses.txt" 2>&1 >/dev/null || true; } | tail -n 1)
  echo "  ostrel lookup${setting:+ (huge pages)} peak memory: $((peak / 1024)) MiB"
done
build/bin/ostrel -i "$work/ipv42as.db" lookup < "$work/addresses.txt" > "$work/ostrel.out" || true
/usr/bin/python3 "$work/pyasn_lookup.py" "$work/pyasn.dat" "$work/addresses.txt" > "$work/pyasn.out"
# The prefixes may differ: the database is coalesced (a more-specific with
# the origin of its cover is answered by the cover), pyasn's table is not.
# The origin AS of every address must be the same.
if cmp -s <(cut -f1,3 "$work/ostrel.out") <(cut -f1,3 "$work/pyasn.out"); then
  echo "  same origin AS for all $(wc -l < "$work/ostrel.out") addresses ($(grep -c unrouted "$work/ostrel.out") unrouted);" \
       "$(paste <(cut -f1-3 "$work/ostrel.out") "$work/pyasn.out" | awk -F'\t' '$2 != $5' | wc -l) answered by a coalesced cover"
else
  echo "  origin ASes differ:"; diff <(cut -f1,3 "$work/ostrel.out") <(cut -f1,3 "$work/pyasn.out") | head
  exit 1
fi
