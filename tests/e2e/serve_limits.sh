#!/usr/bin/env bash
# ostrel serve and hostile clients: past the connection limit (503) and the
# per-client limit (429, and a whois error line) a connection is refused
# while the ones held stay served; a slow sender is cut off by the header
# timeout while another client is answered; a whois client that sends
# nothing is cut off; SIGTERM lets a request in flight finish, takes no new
# connection, and the server exits 0.
#   serve_limits.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/serve.sh"
command -v curl > /dev/null || { echo "curl is not installed: skipped"; exit 77; }
ostrel=$bin/ostrel
printf '10.0.0.0\t8\t64500\n' > t.txt
"$ostrel" build -o t.db t.txt 2> /dev/null || fail "build"
start_server s -d t.db -- --http @HTTP@ --whois @WHOIS@ --max-connections 4 --max-per-client 3 \
  --header-timeout 1 --idle-timeout 20 --drain-timeout 10 || exit 1

# Holds three connections from 127.0.0.1 and one from 127.0.0.2, served
# (a request answered on each), then asks from 127.0.0.1 (429) and from
# 127.0.0.3 (503) over HTTP and whois, then again on the held ones.
timeout 60 "$py" - "$http_port" "$whois_port" <<'PY' || fail "connection limits"
import socket, sys
http_port, whois_port = int(sys.argv[1]), int(sys.argv[2])
def connect(source, port):
    s = socket.socket()
    s.settimeout(10)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s
def ask(s):
    s.sendall(b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")
    data = b""
    while b"\r\n\r\n" not in data or not data.endswith(b"}\n"):
        b = s.recv(4096)
        if not b:
            break
        data += b
    return data.split(b"\r\n", 1)[0].decode()
def first_line(s, send):
    s.sendall(send)
    data = b""
    while True:
        b = s.recv(4096)
        if not b:
            return data.decode()
        data += b
held = [connect("127.0.0.1", http_port) for _ in range(3)] + [connect("127.0.0.2", http_port)]
for s in held:
    assert ask(s) == "HTTP/1.1 200 OK", "a held connection is not served"
got = first_line(connect("127.0.0.1", http_port), b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").split("\r\n")[0]
assert got == "HTTP/1.1 429 Too Many Requests", got
got = first_line(connect("127.0.0.3", http_port), b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").split("\r\n")[0]
assert got == "HTTP/1.1 503 Service Unavailable", got
got = first_line(connect("127.0.0.3", whois_port), b"8.8.8.8\r\n")
assert got.startswith("Error: too many connections"), got
for s in held:
    assert ask(s) == "HTTP/1.1 200 OK", "a held connection is not served after the refusals"
for s in held:
    s.close()
PY

# A slow sender: a header byte every 0.2 seconds is cut off after about a
# second (the header timeout), while a request on another connection is
# answered meanwhile.
timeout 60 "$py" - "$http_port" <<'PY' || fail "slow sender"
import socket, subprocess, sys, time
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=10)
request = b"GET /healthz HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100 + b"\r\n\r\n"
start, cut, answered = time.time(), False, False
for i, byte in enumerate(request):
    try:
        s.sendall(bytes([byte]))
    except OSError:
        cut = True
        break
    if i == 1:
        got = subprocess.run(["curl", "-sS", "--max-time", "10", f"http://127.0.0.1:{port}/healthz"],
                             capture_output=True)
        answered = got.stdout == b'{"status": "ok"}\n'
    time.sleep(0.2)
    s.setblocking(False)
    try:
        if s.recv(1) == b"":
            cut = True
            break
    except BlockingIOError:
        pass
    except OSError:
        cut = True
        break
    s.setblocking(True)
    s.settimeout(10)
assert answered, "another client was not answered while the slow one sent"
assert cut and time.time() - start < 10, "the slow sender was not cut off"
PY
# A whois client that sends nothing is cut off by the header timeout.
timeout 20 "$py" -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
sys.exit(0 if s.recv(100) == b"" else 1)' "$whois_port" || fail "silent whois client not cut off"

# SIGTERM while a body is being sent: its answers all come, the server
# takes no new connection, and exits 0.
timeout 60 "$py" - "$http_port" "$s_pid" <<'PY' || fail "drain"
import os, signal, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port), timeout=10)
s.sendall(b"POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
for i in range(20):
    line = b"10.0.0.%d\n" % i
    s.sendall(b"%x\r\n%s\r\n" % (len(line), line))
    if i == 5:
        os.kill(pid, signal.SIGTERM)
        time.sleep(0.3)
        try:
            socket.create_connection(("127.0.0.1", port), timeout=2).close()
            sys.exit("a new connection was taken while draining")
        except OSError:
            pass
    time.sleep(0.05)
s.sendall(b"0\r\n\r\n")
data = b""
while True:
    b = s.recv(65536)
    if not b:
        break
    data += b
assert data.startswith(b"HTTP/1.1 200 OK"), data[:100]
assert data.count(b'"origins":[64500]') == 20, data
assert data.endswith(b"0\r\n\r\n"), data[-50:]
PY
for i in $(seq 100); do kill -0 "$s_pid" 2>/dev/null || break; sleep 0.1; done
wait "$s_pid"; status=$?
[ $status -eq 0 ] || fail "after SIGTERM: status $status ($(cat s.err))"
exit $((failures > 0))
