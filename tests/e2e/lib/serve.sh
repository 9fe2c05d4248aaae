# The helpers of the end-to-end scripts of "ostrel serve", sourced after
# common.sh: start_server starts ostrel serve on free loopback ports and
# waits (at most 10 seconds) until it answers; every server started is
# killed when the script exits, whatever way it exits.
#   start_server NAME OSTREL_ARGS... -- SERVE_ARGS...
#     with SERVE_ARGS holding @WHOIS@ and/or @HTTP@ where the ports go;
#     sets ${NAME}_pid, whois_port and http_port; its standard error goes
#     to NAME.err, standard output to NAME.out.
# Debian's interpreter, which has python3-cymruwhois.
py=/usr/bin/python3
servers=()
trap 'for p in "${servers[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

free_port() {
  "$py" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until 127.0.0.1:PORT takes a connection, at most 10 seconds.
wait_port() {
  "$py" - "$1" <<'PY'
import socket, sys, time
deadline = time.time() + 10
while time.time() < deadline:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

start_server() {
  local name=$1
  shift
  local before=() after=() seen=0 a
  for a in "$@"; do
    if [ "$a" = "--" ]; then seen=1; continue; fi
    if [ $seen = 0 ]; then before+=("$a"); else after+=("$a"); fi
  done
  local try
  for try in 1 2 3 4 5; do
    whois_port=$(free_port)
    http_port=$(free_port)
    local args=()
    for a in "${after[@]}"; do
      a=${a//@WHOIS@/$whois_port}
      args+=("${a//@HTTP@/$http_port}")
    done
    "$bin/ostrel" "${before[@]}" serve "${args[@]}" > "$name.out" 2> "$name.err" &
    local pid=$!
    servers+=("$pid")
    eval "${name}_pid=$pid"
    local port=$http_port
    case " ${after[*]} " in *@HTTP@*) ;; *) port=$whois_port ;; esac
    if wait_port "$port"; then return 0; fi
    kill -KILL "$pid" 2>/dev/null
    grep -q "Address already in use" "$name.err" || break
  done
  fail "$name: the server did not start: $(cat "$name.err")"
  return 1
}

# Stops a server with SIGTERM and waits at most 20 seconds for it: its exit
# status, or 124 when it did not stop.
stop_server() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  return 124
}
