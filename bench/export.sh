#!/usr/bin/env bash
# The MaxMind DB export of a real database: "ostrel export --format mmdb" of
# the database of both 2015 tables with AS names (time, peak memory, file
# size, tree figures), then N random lookups through libmaxminddb on the file
# (bench/mmdb_lookup, a C program as a reader of ASN databases would be)
# beside the same lookups through "ostrel lookup" on standard input, both as
# whole processes, best of three; the two must give the same AS for every
# address. Ends with the acceptance check: mmdblookup finds 8.8.8.8 at AS
# 15169.
#   bash bench/export.sh [BUILD_DIR] [N]     (default: build, 1,000,000)
# Addresses: 70% random IPv4, 30% IPv6 inside random announced IPv6 prefixes
# outside 2002::/16 (whose addresses the file answers as 6to4 IPv4).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${1:-build}
n=${2:-1000000}
data=${OSTREL_DATA_DIR:-$(cd ../shared/data 2>/dev/null && pwd || echo /work/shared/data)}
v4=$data/rib-20151101-pfx2as.gz
v6=$data/rib6-20151101-pfx2as.gz
names=$data/asnames-20140524.json.gz
for f in "$v4" "$v6" "$names"; do
  [ -f "$f" ] || { echo "bench/export.sh: $f is missing (set OSTREL_DATA_DIR)" >&2; exit 1; }
done
if [ ! -x "$build/bin/ostrel" ] || [ ! -x "$build/bin/mmdb_lookup" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target ostrel mmdb_lookup >/dev/null
fi
ostrel=$build/bin/ostrel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TIMEFORMAT=%R

"$ostrel" build -o "$work/ostrel.db" --names "$names" "$v4" "$v6" 2>&1 | sed 's/^/  /'
best=
for run in 1 2 3; do
  t=$( { time "$ostrel" -d "$work/ostrel.db" export --format mmdb -o "$work/ostrel.mmdb" ; } 2>&1 )
  [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ] && best=$t
done
peak=$( { /usr/bin/time -f %M "$ostrel" -d "$work/ostrel.db" export --format mmdb -o "$work/ostrel.mmdb"; } 2>&1 | tail -n 1)
size=$(stat -c %s "$work/ostrel.mmdb")
meta=$(/usr/bin/python3 -c '
import maxminddb, sys
m = maxminddb.open_database(sys.argv[1]).metadata()
print(f"node_count {m.node_count}, record_size {m.record_size}, database_type {m.database_type}")' "$work/ostrel.mmdb")
echo "== export: best of 3 ${best} s, peak memory $((peak / 1024)) MiB, file $size bytes ($((size / 1048576)) MiB); $meta"

"$ostrel" -d "$work/ostrel.db" dump | /usr/bin/python3 -c '
import ipaddress, random, sys
n = int(sys.argv[1])
rng = random.Random(19)
v6 = []
for line in sys.stdin:
    network, length, _ = line.split("\t")
    if ":" in network and not network.startswith("2002:") and int(length) >= 16:
        v6.append(ipaddress.IPv6Network(f"{network}/{length}"))
out = []
for i in range(n):
    if i % 10 < 7:
        out.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))
    else:
        net = v6[rng.randrange(len(v6))]
        host = rng.getrandbits(128 - net.prefixlen)
        out.append(str(ipaddress.IPv6Address(int(net.network_address) | host)))
sys.stdout.write("\n".join(out) + "\n")' "$n" >"$work/addresses.txt"

best_m= best_o=
for run in 1 2 3; do
  t=$( { time "$build/bin/mmdb_lookup" "$work/ostrel.mmdb" <"$work/addresses.txt" >"$work/mmdb.out" 2>"$work/mmdb.err"; } 2>&1 )
  [ -z "$best_m" ] || [ "$(echo "$t < $best_m" | bc)" = 1 ] && best_m=$t
  # ostrel lookup exits 1 when some address is unrouted.
  t=$( { time "$ostrel" -d "$work/ostrel.db" lookup <"$work/addresses.txt" >"$work/ostrel.out" || true; } 2>&1 )
  [ -z "$best_o" ] || [ "$(echo "$t < $best_o" | bc)" = 1 ] && best_o=$t
done
echo "== $n lookups ($(grep -c : "$work/addresses.txt") IPv6), whole processes, best of 3:"
echo "  libmaxminddb (mmdb_lookup) ${best_m} s (last run: $(sed 's/^mmdb_lookup: //' "$work/mmdb.err"))"
echo "  ostrel lookup              ${best_o} s"
echo "  ratio libmaxminddb / ostrel: $(echo "scale=2; $best_m / $best_o" | bc)"

# The same AS for every address: the smallest origin, or nothing.
paste "$work/mmdb.out" "$work/ostrel.out" | awk -F'\t' '
  { want = ($4 == "unrouted" || $5 == "-") ? "unrouted" : $5; sub(/_.*/, "", want)
    if ($1 != $3 || $2 != want) { if (bad++ < 5) print "  differs: " $0 } }
  END { if (bad) { print "  " bad " addresses differ"; exit 1 } print "  every answer agrees with ostrel lookup" }'

got=$(mmdblookup --file "$work/ostrel.mmdb" --ip 8.8.8.8 autonomous_system_number | tr -s ' \n' ' ')
echo "== mmdblookup --file FILE --ip 8.8.8.8 autonomous_system_number:$got"
[ "$got" = " 15169 <uint32> " ] || { echo "  expected 15169 <uint32>" >&2; exit 1; }
