#!/usr/bin/env bash
# ostrel serve reloading its database: while HTTP clients (keep-alive) and a
# bulk whois client ask in a loop, the file is replaced ten times by
# renames, each table answering 10.1.2.3 with another AS: no request fails
# and every answer is one of the tables'; the reloads are counted in
# /metrics. A damaged replacement is refused with one line on standard
# error, the old table still served and /metrics saying so; SIGHUP reloads
# at once.
#   serve_reload.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/serve.sh"
command -v curl > /dev/null || { echo "curl is not installed: skipped"; exit 77; }
ostrel=$bin/ostrel

# Table i answers 10.1.2.3 with AS 64500 + i.
table() {
  printf '10.0.0.0\t8\t%s\n192.0.2.0\t24\t64496\n2001:db8::\t32\t64497\n' "$((64500 + $1))" > "t$1.txt"
  "$ostrel" build -o "$2" "t$1.txt" 2> /dev/null || fail "build table $1"
}
table 0 t.db
start_server s -d t.db -- --http @HTTP@ --whois @WHOIS@ --threads 2 || exit 1
url=http://127.0.0.1:$http_port
metric() { curl -sS --max-time 10 "$url/metrics" | awk -v m="$1" '$1 == m { print $2 }'; }

# The clients: two HTTP loops on keep-alive connections and one bulk whois
# connection, until the file "stop" appears or 60 seconds pass; each
# writes the answers it saw and the failures.
cat > clients.py <<'PY'
import http.client, os, socket, sys, threading, time
http_port, whois_port = int(sys.argv[1]), int(sys.argv[2])
deadline = time.time() + 60
seen, failures, lock = {}, [], threading.Lock()
def note(answer):
    with lock:
        seen[answer] = seen.get(answer, 0) + 1
def http_loop():
    c = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
    while not os.path.exists("stop") and time.time() < deadline:
        try:
            c.request("GET", "/v1/lookup/10.1.2.3")
            r = c.getresponse()
            body = r.read().decode()
            if r.status != 200:
                failures.append(f"HTTP {r.status} {body}")
            note(body.split('"origins":[')[1].split("]")[0])
        except Exception as e:
            failures.append(f"HTTP {e!r}")
            c = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
def whois_loop():
    s = socket.create_connection(("127.0.0.1", whois_port), timeout=10)
    f = s.makefile("rw", newline="")
    f.write("begin\r\n"); f.flush()
    f.readline()
    while not os.path.exists("stop") and time.time() < deadline:
        f.write("10.1.2.3\r\n"); f.flush()
        row = f.readline()
        if not row.endswith("\r\n"):
            failures.append(f"whois {row!r}")
            break
        note(row.split("|")[0].strip())
    f.write("end\r\n"); f.flush()
threads = [threading.Thread(target=t) for t in (http_loop, http_loop, whois_loop)]
for t in threads: t.start()
for t in threads: t.join()
with open("seen.txt", "w") as out:
    for k, v in sorted(seen.items()):
        out.write(f"{k} {v}\n")
with open("failures.txt", "w") as out:
    out.write("".join(f + "\n" for f in failures))
PY
"$py" clients.py "$http_port" "$whois_port" &
clients=$!
servers+=("$clients")
answer() { curl -sS --max-time 10 "$url/v1/lookup/10.1.2.3" | sed 's/.*"origins":\[\([0-9]*\)\].*/\1/'; }
for i in $(seq 1 10); do
  table "$i" next.db
  mv next.db t.db
  # The poll looks once a second: wait for the new table, at most 10 s.
  for try in $(seq 100); do
    [ "$(answer)" = "$((64500 + i))" ] && break
    sleep 0.1
  done
  [ "$(answer)" = "$((64500 + i))" ] || fail "replacement $i not served: $(answer)"
done
touch stop
wait "$clients"
[ -s failures.txt ] && fail "failed requests: $(head -5 failures.txt)"
while read -r as n; do
  [ "$as" -ge 64500 ] && [ "$as" -le 64510 ] || fail "an answer from no table: $as ($n times)"
done < seen.txt
[ "$(wc -l < seen.txt)" -ge 2 ] || fail "the clients saw one table only: $(cat seen.txt)"
[ "$(metric ostrel_reloads_total)" = 10 ] || fail "ostrel_reloads_total $(metric ostrel_reloads_total)"

# A damaged replacement: refused, said once, the old table served.
head -c 1000 t.db > bad.db
mv bad.db t.db
for try in $(seq 100); do
  [ "$(metric ostrel_reload_failures_total)" = 1 ] && break
  sleep 0.1
done
[ "$(metric ostrel_reload_failures_total)" = 1 ] || fail "refusal not counted"
[ "$(metric ostrel_last_reload_refused)" = 1 ] || fail "ostrel_last_reload_refused"
[ "$(answer)" = 64510 ] || fail "after a refused file: $(answer)"
[ "$(curl -sS -o /dev/null -w '%{http_code}' "$url/readyz")" = 200 ] || fail "readyz after a refused file"
[ "$(grep -c 'still serving' s.err)" -eq 1 ] && grep -q '^ostrel: serve: t.db: cut' s.err || fail "the refusal is not one line: $(cat s.err)"
# SIGHUP: the file renamed in is read at once.
table 20 next.db
mv next.db t.db
kill -HUP "$s_pid"
for try in $(seq 50); do
  [ "$(answer)" = 64520 ] && break
  sleep 0.1
done
[ "$(answer)" = 64520 ] || fail "SIGHUP: $(answer)"
[ "$(metric ostrel_last_reload_refused)" = 0 ] || fail "ostrel_last_reload_refused after a reload"
stop_server "$s_pid"; status=$?
[ $status -eq 0 ] || fail "SIGTERM: status $status"
exit $((failures > 0))
