#!/usr/bin/env bash
# ostrel answering from the Ostrel database, as whole processes, in hyperfine
# runs: (a) one lookup beside "ostrel --version", "ostrel -i/-a" (mkostreldb's
# coalesced files) and pyasn; (b) N random IPv4 addresses on standard input,
# output to /dev/null, text, --json and from the coalesced file (-i), beside
# "wc -l" of the same file and pyasn; peak memory of each.
#   bash bench/ostrel-db.sh [N]      (default 10,000,000; the 2015 tables of ../shared/data,
#                                     or of $OSTREL_DATA_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
data=$(cd "${OSTREL_DATA_DIR:-../shared/data}" && pwd)
v4=$data/rib-20151101-pfx2as.gz
v6=$data/rib6-20151101-pfx2as.gz
n=${1:-10000000}
ostrel=$(pwd)/build/bin/ostrel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$ostrel" build -o ostrel.db "$v4" "$v6"
"$(dirname "$ostrel")/mkostreldb" -i ipv42as.db -a as2ipv4.db "$v4"
zcat "$v4" | awk '{split($3, a, /[_,]/); print $1 "/" $2 "\t" a[1]}' > pyasn.dat
python3 - "$n" > addresses.txt <<'PY'
import random, sys
rng = random.Random(42)
n = int(sys.argv[1])
while n > 0:
    k = min(100000, n)
    n -= k
    sys.stdout.write("".join("%d.%d.%d.%d\n" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(k)))
PY
cat > pyasn_lookup.py <<'PY'
import sys, pyasn
db = pyasn.pyasn(sys.argv[1])
out = sys.stdout
lookup = db.lookup
for line in (open(sys.argv[2]) if len(sys.argv) > 2 else sys.argv[3:]):
    ip = line.strip()
    asn, prefix = lookup(ip)
    out.write("%s\t%s\t%s\n" % (ip, prefix, asn) if asn is not None else "%s\tunrouted\n" % ip)
PY
echo 8.8.8.8 > one.txt
median() {
  python3 - "$1" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print(f"  {r['command']:<22} median {r['median'] * 1000:9.2f} ms")
PY
}
echo "== one lookup, whole process"
hyperfine -N -i --warmup 5 --runs 100 --export-json one.json \
  -n version "$ostrel --version" \
  -n "ostrel -d" "$ostrel lookup 8.8.8.8" \
  -n "ostrel -d (IPv6)" "$ostrel lookup 2001:4860:4860::8888" \
  -n "ostrel -i/-a" "$ostrel -i ipv42as.db lookup 8.8.8.8" >/dev/null
hyperfine -i --warmup 1 --runs 10 --export-json one-pyasn.json \
  -n pyasn "/usr/bin/python3 pyasn_lookup.py pyasn.dat one.txt > /dev/null" >/dev/null
median one.json
median one-pyasn.json
echo "== $(wc -l < addresses.txt) random IPv4 addresses on standard input, output to /dev/null"
hyperfine -i --warmup 1 --runs 5 --export-json bulk.json \
  -n "wc -l" "wc -l < addresses.txt" \
  -n "ostrel lookup" "$ostrel lookup < addresses.txt > /dev/null" \
  -n "ostrel --json lookup" "$ostrel --json lookup < addresses.txt > /dev/null" \
  -n "ostrel -i lookup" "$ostrel -i ipv42as.db lookup < addresses.txt > /dev/null" \
  -n pyasn "/usr/bin/python3 pyasn_lookup.py pyasn.dat addresses.txt > /dev/null" >/dev/null
median bulk.json
python3 - bulk.json <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
wc = r["wc -l"]
print(f"  ratios to wc -l: text {r['ostrel lookup'] / wc:.1f}, json {r['ostrel --json lookup'] / wc:.1f}, "
      f"-i {r['ostrel -i lookup'] / wc:.1f}, pyasn {r['pyasn'] / wc:.1f}; "
      f"json / text {r['ostrel --json lookup'] / r['ostrel lookup']:.2f}")
PY
for cmd in "$ostrel lookup" "$ostrel --json lookup" "$ostrel -i ipv42as.db lookup"; do
  peak=$({ /usr/bin/time -f %M $cmd < addresses.txt 2>&1 >/dev/null || true; } | tail -n 1)
  echo "  $cmd: peak memory $((peak / 1024)) MiB"
done
