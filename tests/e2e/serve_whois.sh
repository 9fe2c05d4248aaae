#!/usr/bin/env bash
# ostrel serve --whois: python3-cymruwhois's Client.lookupmany on 10,000
# addresses (routed, unrouted, several origins, IPv6) gets the answers
# ostrel lookup gives; single queries over a plain socket, with CRLF or LF,
# flags and errors; the start refused with status 2 and one line (no
# listener, a bad database, the port in use).
#   serve_whois.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/serve.sh"
"$py" -c 'import cymruwhois' 2>/dev/null || { echo "python3-cymruwhois is not installed: skipped"; exit 77; }
ostrel=$bin/ostrel

"$py" "$src/scripts/gen-pfx2as.py" --records 20000 --seed 7 routes.gz
"$py" "$src/scripts/gen-pfx2as.py" --records 2000 --seed 7 --family 6 routes6.gz
"$ostrel" build -o t.db routes.gz routes6.gz 2> build.err || fail "build: $(cat build.err)"
# Addresses inside the table's prefixes, outside them, and IPv6 ones.
"$py" - <<'PY'
import gzip, ipaddress, random
rng = random.Random(11)
nets = [l.split("\t") for l in gzip.open("routes.gz", "rt")]
nets6 = [l.split("\t") for l in gzip.open("routes6.gz", "rt")]
out = set()
while len(out) < 10000:
    r = rng.random()
    if r < 0.6:
        n, l, _ = rng.choice(nets)
        net = ipaddress.ip_network(f"{n}/{l}")
        out.add(str(net[rng.randrange(net.num_addresses)]))
    elif r < 0.9:
        out.add(str(ipaddress.IPv4Address(rng.getrandbits(32))))
    else:
        n, l, _ = rng.choice(nets6)
        net = ipaddress.ip_network(f"{n}/{l}")
        out.add(str(net[rng.getrandbits(min(64, 128 - int(l)))]))
open("addrs.txt", "w").write("".join(a + "\n" for a in sorted(out)))
PY
"$ostrel" -d t.db lookup < addrs.txt > lookup.txt || fail "lookup"

start_server s -d t.db -- --whois @WHOIS@ --threads 2 || exit 1
timeout 120 "$py" - "$whois_port" <<'PY' || fail "cymruwhois answers differ from ostrel lookup"
import sys
from cymruwhois import Client
port = int(sys.argv[1])
want = {}
for line in open("lookup.txt"):
    f = line.rstrip("\n").split("\t")
    want[f[0]] = ("NA", "NA") if f[1] == "unrouted" else (f[2].split("_")[0], f[1])
addrs = [l.strip() for l in open("addrs.txt")]
got = {}
for r in Client("127.0.0.1", port, memcache_host=None).lookupmany(addrs):
    got[r.ip] = (r.asn, r.prefix)
bad = [a for a in addrs if got.get(a) != want[a]]
if len(got) != len(addrs) or bad:
    print(f"{len(got)} answers for {len(addrs)} addresses; {len(bad)} differ, such as", bad[:3],
          [(got.get(a), want[a]) for a in bad[:3]], file=sys.stderr)
    sys.exit(1)
PY

# Single queries over a plain socket: the rows, then the connection closed.
ask() { timeout 20 "$py" "$src/tests/e2e/lib/send.py" "$whois_port" "$1"; }
addr=$(sed -n 5p addrs.txt)
row=$(grep -m1 "^$addr	" lookup.txt)
as=$(echo "$row" | cut -f3 | cut -d_ -f1)
[ "$(ask "$addr"$'\r\n' | tr -d '\r' | cut -d'|' -f1 | tr -d ' ')" = "${as:-NA}" ] || fail "single query $addr: $(ask "$addr"$'\r\n')"
[ "$(ask " -v $addr"$'\n' | head -1 | tr -d '\r')" = "AS       | IP               | BGP Prefix          | CC | Registry | Allocated  | AS Name" ] ||
  fail "verbose header: $(ask " -v $addr"$'\n')"
[ "$(ask $'nonsense\n' | tr -d '\r')" = "Error: no ASN or IP match on line 1." ] || fail "error line: $(ask $'nonsense\n')"
[ "$(ask $'begin\nend\n' | tr -d '\r' | sed 's/\[.*\]/[T]/')" = "Bulk mode; one IP per line. [T]" ] || fail "begin/end"
[ "$(ask $'BEGIN\r\nnoasname\r\n192.0.2.1\r\nEND\r\n' | sed -n 2p | tr -d '\r')" = "NA       | 192.0.2.1" ] || fail "bulk noasname: $(ask $'BEGIN\r\nnoasname\r\n192.0.2.1\r\nEND\r\n')"
# "date" on a database of no date: the reason on an error line, the
# queries after it answered as before.
out=$(ask $'begin\ndate 2015-01-01\n'"$addr"$'\nend\n' | tr -d '\r')
echo "$out" | sed -n 2p | grep -q "^Error: date '2015-01-01': .* on line 2\.$" || fail "date on an undated database: $out"
[ "$(echo "$out" | sed -n 3p | cut -d'|' -f1 | tr -d ' ')" = "${as:-NA}" ] || fail "after a refused date: $out"
stop_server "$s_pid"; status=$?
[ $status -eq 0 ] || fail "SIGTERM: status $status"

# "date" on a database of two dates: the rows of ostrel lookup --at.
cp routes.gz rib-20140101.pfx2as.gz
zcat routes.gz | awk 'NR % 5 != 0' | gzip > rib-20150101.pfx2as.gz
"$ostrel" build -o h.db rib-20140101.pfx2as.gz rib-20150101.pfx2as.gz 2> build.err || fail "build of two dates: $(cat build.err)"
head -300 addrs.txt | grep -v : > some.txt
start_server h -d h.db -- --whois @WHOIS@ || exit 1
for at in 2014-06-30 2015-02-01; do
  "$ostrel" -d h.db lookup --at $at < some.txt | awk -F'\t' '{ print $1 "|" ($2 == "unrouted" ? "NA" : $2) "|" ($2 == "unrouted" ? "NA" : $3) }' > want.txt
  { printf 'begin\nprefix\nnoasname\ndate %s\n' "$at"; cat some.txt; printf 'end\n'; } > ask.txt
  timeout 20 "$py" "$src/tests/e2e/lib/send.py" "$whois_port" @ask.txt | tr -d '\r' | tail -n +2 |
    awk -F'|' '{ gsub(/ /, ""); k = $2 "|" $3; if (k in seen) as[k] = as[k] "_" $1; else { as[k] = $1; seen[k] = 1; order[++n] = k } }
               END { for (i = 1; i <= n; i++) { split(order[i], f, "|"); print f[1] "|" f[2] "|" as[order[i]] } }' > got.txt
  cmp -s want.txt got.txt || fail "whois date $at: $(diff want.txt got.txt | head -5)"
done
stop_server "$h_pid" || fail "SIGTERM of the dated server"

# Start refused: status 2 and one line.
"$ostrel" -d t.db serve > out.txt 2> err.txt; status=$?
[ $status -eq 2 ] && [ "$(wc -l < err.txt)" -eq 1 ] && grep -q -- "--whois" err.txt || fail "no listener: $status $(cat err.txt)"
echo "not a database" > bad.db
"$ostrel" -d bad.db serve --whois 1 > out.txt 2> err.txt; status=$?
[ $status -eq 2 ] && [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "bad.db" err.txt || fail "bad database: $status $(cat err.txt)"
"$py" -c 'import socket, time, sys; s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); print(s.getsockname()[1], flush=True); time.sleep(30)' > busy.txt &
holder=$!
servers+=("$holder")
for i in $(seq 100); do [ -s busy.txt ] && break; sleep 0.05; done
"$ostrel" -d t.db serve --whois "127.0.0.1:$(cat busy.txt)" > out.txt 2> err.txt; status=$?
[ $status -eq 2 ] && [ "$(wc -l < err.txt)" -eq 1 ] && grep -q "in use" err.txt || fail "port in use: $status $(cat err.txt)"
kill "$holder"
"$ostrel" -d t.db serve --http 8.8.8.8.8:80 > out.txt 2> err.txt; status=$?
[ $status -eq 2 ] && [ "$(wc -l < err.txt)" -eq 1 ] || fail "bad address: $status $(cat err.txt)"
exit $((failures > 0))
