#!/usr/bin/env bash
# ostrel serve under load, on 127.0.0.1 only:
#  1. HTTP: wrk -t2 -c64 -d10s --latency with keep-alive on GET
#     /v1/lookup/ADDRESS, each request a random address of a list of 100,000
#     (bench/serve-lookup.lua), beside nginx-light serving a static 100-byte
#     file under the same load (a private configuration in a temporary
#     folder, on a free port, as the current user, two workers); five
#     alternated runs of each, medians of requests/s and of the p99 latency.
#  2. Whois bulk: 1,000,000 addresses through one connection (a client that
#     sends and reads at once), beside "ostrel lookup" of the same file on
#     the same cores with two threads and with one (a connection is
#     answered on one thread); five alternated runs, medians of the wall
#     time.
#  3. Memory: the server's RSS after the first second of a 60-second wrk
#     load and at its end, and its peak (VmHWM).
# The servers run on SERVER_CORES (two: --threads 2, nginx's two workers),
# the load generators on CLIENT_CORE.
#   bash bench/serve.sh [SERVER_CORES] [CLIENT_CORE]   (default 12,13 and 14)
# The table is the 2015 IPv4 and IPv6 pair of ../shared/data. Every server
# started is killed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
server_cores=${1:-12,13}
client_core=${2:-14}
runs=5
data=$(cd ../shared/data && pwd)
work=$(mktemp -d)
pids=()
# SIGTERM first: nginx's master stops its workers on it (killed outright,
# it would leave them running).
stop_all() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  # The server and nginx's master are this shell's children: waited for;
  # then whatever is left of the ids started is killed.
  wait 2>/dev/null || true
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap stop_all EXIT
ostrel=$PWD/build/bin/ostrel
py=/usr/bin/python3
$ostrel build -o "$work/t.db" "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" 2>/dev/null
$py - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rng = random.Random(42)
with open(work + "/addrs.txt", "w") as out:
    out.write("".join("%d.%d.%d.%d\n" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(100000)))
with open(work + "/bulk.txt", "w") as out:
    out.write("".join("%d.%d.%d.%d\n" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(1000000)))
PY
head -c 100 /dev/urandom | base64 -w0 | head -c 99 > "$work/static.txt"
echo >> "$work/static.txt"
free_port() { $py -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'; }
wait_port() {
  for i in $(seq 100); do
    $py -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()' "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no server on port $1" >&2
  return 1
}
http_port=$(free_port)
whois_port=$(free_port)
nginx_port=$(free_port)
taskset -c "$server_cores" $ostrel -d "$work/t.db" serve --http "127.0.0.1:$http_port" --whois "127.0.0.1:$whois_port" \
  --threads 2 2> "$work/serve.err" &
server=$!
pids+=("$server")
mkdir -p "$work/nginx/logs"
# nginx started by root would run its workers as nobody: as the current
# user instead (for another user the directive is ignored).
user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
cat > "$work/nginx/nginx.conf" <<EOF2
$user_line
worker_processes 2;
worker_cpu_affinity auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { root $work; }
  }
}
EOF2
taskset -c "$server_cores" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_master=$!
pids+=("$nginx_master")
wait_port "$http_port"
wait_port "$whois_port"
wait_port "$nginx_port"
# nginx's workers, by their ids, so that none outlives the script.
for w in $(ps -o pid= --ppid "$nginx_master"); do pids+=("$w"); done
[ "$(curl -s "http://127.0.0.1:$nginx_port/static.txt" | wc -c)" = 100 ] || { echo "nginx does not serve the file" >&2; exit 1; }

# wrk's figures of one run: requests/s and the p99 latency in ms.
figures() {
  awk '/^Requests\/sec:/ { rps = $2 }
       $1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } p99 = v }
       END { printf "%s %s\n", rps, p99 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
cp "$work/addrs.txt" "$work/wrk-addrs.txt"
: > "$work/ostrel.txt"
: > "$work/nginx.txt"
for run in $(seq $runs); do
  (cd "$work" && taskset -c "$client_core" wrk -t2 -c64 -d10s --latency -s "$OLDPWD/bench/serve-lookup.lua" \
    "http://127.0.0.1:$http_port") | figures >> "$work/ostrel.txt"
  taskset -c "$client_core" wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$nginx_port/static.txt" | figures >> "$work/nginx.txt"
done
echo "HTTP, wrk -t2 -c64 -d10s --latency, $runs alternated runs (requests/s, p99 ms):"
paste "$work/ostrel.txt" "$work/nginx.txt" | awk '{ printf "  run %d: ostrel %s %s   nginx %s %s\n", NR, $1, $2, $3, $4 }'
o_rps=$(cut -d' ' -f1 "$work/ostrel.txt" | median); n_rps=$(cut -d' ' -f1 "$work/nginx.txt" | median)
o_p99=$(cut -d' ' -f2 "$work/ostrel.txt" | median); n_p99=$(cut -d' ' -f2 "$work/nginx.txt" | median)
echo "  medians: ostrel $o_rps req/s, p99 $o_p99 ms; nginx $n_rps req/s, p99 $n_p99 ms"
awk -v a="$o_rps" -v b="$n_rps" -v c="$o_p99" -v d="$n_p99" 'BEGIN { printf "  ostrel/nginx: %.2f of the requests/s, %.2f of the p99\n", a / b, c / d }'

# Whois bulk beside ostrel lookup.
cat > "$work/bulk.py" <<'PY'
import socket, sys, threading, time
port, path = int(sys.argv[1]), sys.argv[2]
data = b"begin\n" + open(path, "rb").read() + b"end\n"
s = socket.create_connection(("127.0.0.1", port))
start = time.time()
got = [0]
def read():
    while True:
        b = s.recv(1 << 20)
        if not b:
            break
        got[0] += b.count(b"\n")
reader = threading.Thread(target=read)
reader.start()
s.sendall(data)
reader.join()
print(f"{time.time() - start:.3f} {got[0]}")
PY
: > "$work/whois.txt"
: > "$work/lookup2.txt"
: > "$work/lookup1.txt"
for run in $(seq $runs); do
  taskset -c "$client_core" $py "$work/bulk.py" "$whois_port" "$work/bulk.txt" >> "$work/whois.txt"
  for threads in 2 1; do
    start=$(date +%s%N)
    taskset -c "$server_cores" $ostrel -d "$work/t.db" lookup --threads $threads < "$work/bulk.txt" > /dev/null
    echo "$start $(date +%s%N)" | awk '{ printf "%.3f\n", ($2 - $1) / 1e9 }' >> "$work/lookup$threads.txt"
  done
done
paste -d' ' "$work/lookup2.txt" "$work/lookup1.txt" > "$work/lookup.txt"
echo "Whois bulk, 1,000,000 addresses through one connection, $runs alternated runs (s):"
paste -d' ' "$work/whois.txt" "$work/lookup.txt" |
  awk '{ printf "  run %d: whois %s (%d lines)   ostrel lookup --threads 2 %s, --threads 1 %s\n", NR, $1, $2, $3, $4 }'
w=$(cut -d' ' -f1 "$work/whois.txt" | median); l=$(median < "$work/lookup2.txt"); l1=$(median < "$work/lookup1.txt")
awk -v a="$w" -v b="$l" -v c="$l1" 'BEGIN { printf "  medians: whois %s s; ostrel lookup %s s with 2 threads (%.2f times), %s s with 1 (%.2f times)\n", a, b, a / b, c, a / c }'

# Memory over a 60-second load.
rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$server/status"; }
(cd "$work" && taskset -c "$client_core" wrk -t2 -c64 -d60s -s "$OLDPWD/bench/serve-lookup.lua" "http://127.0.0.1:$http_port" > /dev/null) &
load=$!
sleep 1
first=$(rss)
wait "$load"
last=$(rss)
peak=$(awk '$1 == "VmHWM:" { print $2 }' "/proc/$server/status")
awk -v a="$first" -v b="$last" -v p="$peak" 'BEGIN { printf "Memory, 60 s of wrk load: RSS %d KiB after 1 s, %d KiB at the end (%+.1f%%), peak %d KiB\n", a, b, (b - a) * 100 / a, p }'
kill -TERM "$server"
wait "$server" || true
