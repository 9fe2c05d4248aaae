# The comparison of route origin validation with BIRD 2's roa_check(), shared
# by e2e/rpki_bird.sh (generated tables) and e2e/rpki_bird_real.sh (the real
# 2015 tables). Sourced after common.sh; needs bird and birdc.
#
# rpki_bird_compare VRPS.json TABLE...: every single-origin route of the
# RouteViews tables (gzip) validated by rpki-tool and by BIRD, route by
# route. BIRD gets the VRPs as a roa4/roa6 table filled by a static protocol
# ("route P max M as A;"), the routes as static routes of another table whose
# import filter prints roa_check(table, net, bgp_path.last) for each, the
# origin put in bgp_path. BIRD runs as the current user on a control socket
# of the scratch directory, and is always stopped at the end. The states of
# "ostrel rpki" on a database built from the same tables and VRPs are
# compared with rpki-tool's too, so that the command answers as BIRD does.
#
# What BIRD cannot be asked: a route with several origins or an AS set (one
# bgp_path.last each; left out here, and covered by the unit tests), and a
# route of origin AS 0 (BIRD matches it against VRPs of AS 0, RFC 7607 says
# such a route is never valid; left out). BIRD says only valid, invalid or
# unknown, so the reason of an invalid route is not compared.
bird_pid=""
stop_bird() {
  if [ -n "$bird_pid" ] && kill -0 "$bird_pid" 2>/dev/null; then
    kill "$bird_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$bird_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$bird_pid" 2>/dev/null
  fi
  bird_pid=""
}
trap 'stop_bird; rm -rf "$work"' EXIT

rpki_bird_compare() {
  local vrps=$1
  shift
  zcat -f "$@" | awk -F'\t' '$3 ~ /^[0-9]+$/ && $3 != "0" { print $1 "\t" $2 "\t" $3 }' > routes.txt
  local routes
  routes=$(wc -l < routes.txt)
  [ "$routes" -gt 0 ] || { fail "no single-origin route in $*"; return; }
  "$bin/rpki-tool" "$vrps" < routes.txt > ostrel.states || { fail "rpki-tool failed"; return; }
  "$bin/ostrel" build -o rpki.db --vrps "$vrps" "$@" 2>build.err || { fail "ostrel build: $(cat build.err)"; return; }
  "$bin/ostrel" -d rpki.db rpki > command.states || { fail "ostrel rpki failed"; return; }
  python3 - ostrel.states command.states <<'PY' || fail "ostrel rpki and rpki-tool disagree"
import ipaddress, sys
tool = {}
for line in open(sys.argv[1]):
    prefix, origin, state = line.rstrip("\n").split("\t")
    tool[(ipaddress.ip_network(prefix), int(origin))] = state
command = {}
for line in open(sys.argv[2]):
    prefix, origin, state, reason = line.rstrip("\n").split("\t")
    if (reason == "-") != (state != "invalid"):
        sys.exit("a reason that does not fit its state: " + line)
    command[(ipaddress.ip_network(prefix), int(origin))] = state
# The build leaves out the default routes; the command answers every other
# pair rpki-tool was asked about, and more (the pairs of multi-origin prefixes).
wanted = {k: v for k, v in tool.items() if k[0].prefixlen != 0}
wrong = [k for k in wanted if command.get(k) != wanted[k]]
for k in wrong[:10]:
    print("  %s AS%d: rpki-tool %s, ostrel rpki %s" % (k[0], k[1], wanted[k], command.get(k)), file=sys.stderr)
sys.exit(1 if wrong else 0)
PY
  python3 - "$vrps" routes.txt > bird.conf <<'PY'
import json, sys
roas = json.load(open(sys.argv[1]))["roas"]
print('log "bird.log" all;\nrouter id 192.0.2.1;\nroa4 table r4;\nroa6 table r6;\nipv4 table t4;\nipv6 table t6;')
for family, table in (("4", "r4"), ("6", "r6")):
    print("protocol static roas%s { roa%s { table %s; };" % (family, family, table))
    for r in roas:
        if (":" in r["prefix"]) == (family == "6"):
            print("  route %s max %d as %d;" % (r["prefix"], r["maxLength"], r["asn"]))
    print("}")
routes = [line.split("\t") for line in open(sys.argv[2]).read().splitlines()]
for family, table, roa in (("4", "t4", "r4"), ("6", "t6", "r6")):
    print("protocol static routes%s {" % family)
    print('  ipv%s { table %s; import filter { print "R ", net, " ", bgp_path.last, " ", roa_check(%s, net, bgp_path.last); accept; }; };' % (family, table, roa))
    for network, length, origin in routes:
        if (":" in network) == (family == "6"):
            print("  route %s/%s blackhole { bgp_path.prepend(%s); };" % (network, length, origin))
    print("}")
PY
  bird -p -c bird.conf || { fail "bird does not parse the generated configuration"; return; }
  bird -c bird.conf -s bird.sock -P bird.pid -f > bird.out 2>&1 &
  bird_pid=$!
  # Every route's line in the log, within a bounded wait.
  local seen=0
  for _ in $(seq 600); do
    seen=$(grep -c '<INFO> R ' bird.log 2>/dev/null || true)
    [ "$seen" -ge "$routes" ] && break
    kill -0 "$bird_pid" 2>/dev/null || break
    sleep 0.2
  done
  timeout 10 birdc -s bird.sock show route count > birdc.out 2>&1 || fail "birdc cannot reach bird: $(cat birdc.out)"
  stop_bird
  [ "$seen" -ge "$routes" ] || { fail "bird logged $seen of $routes routes: $(tail -c 400 bird.out)"; return; }
  python3 - ostrel.states bird.log <<'PY' || fail "Ostrel and BIRD disagree"
import ipaddress, re, sys, collections
names = {"0": "not-found", "1": "valid", "2": "invalid"}
ostrel = {}
for line in open(sys.argv[1]):
    prefix, origin, state = line.rstrip("\n").split("\t")
    ostrel[(ipaddress.ip_network(prefix), int(origin))] = state
bird = {}
for line in open(sys.argv[2]):
    m = re.search(r"<INFO> R (\S+) (\d+) \(enum \d+\)(\d)$", line)
    if m:
        bird[(ipaddress.ip_network(m.group(1)), int(m.group(2)))] = names[m.group(3)]
if set(bird) != set(ostrel):
    print("routes differ: %d only in Ostrel, %d only in BIRD" % (len(set(ostrel) - set(bird)), len(set(bird) - set(ostrel))), file=sys.stderr)
    sys.exit(1)
wrong = [(k, ostrel[k], bird[k]) for k in ostrel if ostrel[k] != bird[k]]
counts = collections.Counter(ostrel.values())
print("rpki_bird: %d routes, %s; %d disagree" % (len(ostrel), ", ".join("%s %d" % kv for kv in sorted(counts.items())), len(wrong)))
for (net, origin), a, b in wrong[:10]:
    print("  %s AS%d: Ostrel %s, BIRD %s" % (net, origin, a, b), file=sys.stderr)
for state in ("valid", "invalid", "not-found"):
    if counts[state] == 0:
        print("no route is %s: the comparison would prove little" % state, file=sys.stderr)
        sys.exit(1)
sys.exit(1 if wrong else 0)
PY
}
