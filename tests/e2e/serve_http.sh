#!/usr/bin/env bash
# ostrel serve --http, with curl: GET /v1/lookup answers what ostrel --json
# lookup prints, POST /v1/lookup a body (one larger than a piece, with a
# line too long) what ostrel --json lookup prints for it; prefixes, pflist
# and stats what their commands print; health, readiness and the metrics;
# keep-alive; and malformed requests (bad methods, a huge header, bad
# chunking, invalid UTF-8, NUL bytes) answered with an error, the server
# still answering after them.
#   serve_http.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
. "$(dirname "$0")/lib/serve.sh"
command -v curl > /dev/null || { echo "curl is not installed: skipped"; exit 77; }
ostrel=$bin/ostrel

"$py" "$src/scripts/gen-pfx2as.py" --records 5000 --seed 3 routes.gz
"$py" "$src/scripts/gen-pfx2as.py" --records 500 --seed 3 --family 6 routes6.gz
"$ostrel" build -o t.db routes.gz routes6.gz 2> build.err || fail "build: $(cat build.err)"
start_server s -d t.db -- --http @HTTP@ --threads 2 --access-log access.log || exit 1
url=http://127.0.0.1:$http_port
c() { curl -sS --max-time 20 "$@"; }

# Lookups, one by one and as a body.
zcat routes.gz | awk 'NR % 50 == 1 { split($1, o, "."); print $1; print o[1] "." o[2] "." o[3] "." (o[4] + 1); print $1 "/" $2 }' > queries.txt
zcat routes6.gz | awk 'NR % 50 == 1 { print $1 "1"; print $1 "/" $2 }' >> queries.txt
printf '11.0.0.1\nbogus\n\n# comment\n 192.0.2.1 \r\n' >> queries.txt
"$py" -c 'print("1" * 5000)' >> queries.txt
"$ostrel" -d t.db --json lookup < queries.txt > want.txt 2> /dev/null
c -X POST --data-binary @queries.txt -H 'Content-Type: text/plain' "$url/v1/lookup" > got.txt || fail "POST"
cmp -s got.txt want.txt || fail "POST /v1/lookup: $(diff want.txt got.txt | head -5)"
# Invalid UTF-8 and NUL bytes in a body: one JSON object a line all the
# same, the bytes as U+FFFD or \u0000.
printf 'bad\xff\xfe\n8.8.8.8\x00\n\xc3\n' > odd.txt
c -X POST --data-binary @odd.txt "$url/v1/lookup" > odd.json || fail "POST of odd bytes"
"$py" -c 'import json, sys; lines = open("odd.json", encoding="utf-8").read().splitlines(); sys.exit(len(lines) != 3 or any(json.loads(l)["match"] != "error" for l in lines))' ||
  fail "POST of odd bytes: $(cat odd.json)"
# A body of many pieces, sent chunked.
for i in $(seq 30); do cat queries.txt; done > big.txt
for i in $(seq 30); do cat want.txt; done > bigwant.txt
c -X POST -H 'Transfer-Encoding: chunked' --data-binary @big.txt "$url/v1/lookup" > biggot.txt || fail "chunked POST"
cmp -s biggot.txt bigwant.txt || fail "chunked POST /v1/lookup: $(wc -l < biggot.txt) lines for $(wc -l < bigwant.txt)"
n=0
while read -r q; do
  n=$((n + 1))
  [ $n -gt 40 ] && break
  enc=$("$py" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/"))' "$q")
  want=$("$ostrel" -d t.db --json lookup "$q" 2> /dev/null)
  got=$(c "$url/v1/lookup/$enc")
  [ "$got" = "$want" ] || fail "GET /v1/lookup/$enc: '$got' for '$want'"
done < queries.txt
[ "$(c -o /dev/null -w '%{http_code}' "$url/v1/lookup/11.0.0.1")" = 200 ] || fail "unrouted is not 200"
[ "$(c -I -o /dev/null -w "%{http_code} %{size_download}" "$url/v1/lookup/11.0.0.1")" = "200 0" ] || fail "HEAD"
[ "$(c -o /dev/null -w '%{http_code}' "$url/v1/lookup/bogus")" = 400 ] || fail "malformed is not 400"
as=$(zcat routes.gz | head -1 | cut -f3 | cut -d_ -f1)
[ "$(c "$url/v1/prefixes/AS$as")" = "$("$ostrel" -d t.db --json prefixes "$as")" ] || fail "prefixes"
[ "$(c "$url/v1/pflist?as=AS$as&format=cisco&name=X&aggregate=1")" = "$("$ostrel" -d t.db pflist --format cisco --name X -A "AS$as" 2> /dev/null)" ] ||
  fail "pflist: $(c "$url/v1/pflist?as=AS$as&format=cisco&name=X&aggregate=1" | head -3)"
[ "$(c "$url/v1/stats")" = "$("$ostrel" -d t.db --json stats)" ] || fail "stats"
[ "$(c -o /dev/null -w '%{http_code}' "$url/healthz")" = 200 ] || fail "healthz"
[ "$(c -o /dev/null -w '%{http_code}' "$url/readyz")" = 200 ] || fail "readyz"
# Keep-alive: two requests on one connection.
[ "$(c -w '%{num_connects}\n' -o /dev/null -o /dev/null "$url/healthz" "$url/readyz" | paste -sd' ')" = "1 0" ] || fail "keep-alive"

# Statuses.
status() { c -o /dev/null -w '%{http_code}' "$@"; }
[ "$(status -X DELETE "$url/v1/lookup/8.8.8.8")" = 405 ] || fail "DELETE"
[ "$(status -X BREW "$url/healthz")" = 405 ] || fail "BREW"
[ "$(status "$url/nowhere")" = 404 ] || fail "404"
[ "$(status "$url/v1/lookup/$("$py" -c 'print("1" * 5000)')")" = 414 ] || fail "414"
[ "$(status -H "X-Big: $("$py" -c 'print("a" * 20000)')" "$url/healthz")" = 431 ] || fail "huge header"
[ "$(status -X POST --data-binary @queries.txt "$url/v1/lookup?names=1")" = 400 ] || fail "names without names"

# Raw requests that do not parse, or hold odd bytes: an answer with an
# error (or a refusal to go on), never a crash.
# The first line of the answer to a raw request.
raw() { timeout 20 "$py" "$src/tests/e2e/lib/send.py" "$http_port" "$1" | head -1 | tr -d '\r'; }
while IFS='|' read -r request want; do
  got=$(raw "$request")
  case "$got" in "HTTP/1.1 $want"*) ;; *) fail "raw request '$request': '$got', not $want" ;; esac
done <<'EOF2'
GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n|404
G@T /healthz HTTP/1.1\r\nHost: x\r\n\r\n|400
GET /healthz HTTP/9.9\r\nHost: x\r\n\r\n|400
GET /v1/lookup/\x00 HTTP/1.1\r\nHost: x\r\n\r\n|400
GET /v1/lookup/%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n|400
GET /v1/lookup/%ff%fe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n|400
POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n8.8.8.8\r\n0\r\n\r\n|200
POST /v1/lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n|413
GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n|400
EOF2
# Bad chunking mid-body ends the stream with an error line.
printf 'POST /v1/lookup HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n8.8.8.8\n\r\nzz\r\n' > badchunk.bin
timeout 20 "$py" "$src/tests/e2e/lib/send.py" "$http_port" @badchunk.bin > badchunk.txt
grep -q '"error"' badchunk.txt && grep -q 8.8.8.8 badchunk.txt || fail "bad chunking mid-body"
[ "$(status "$url/healthz")" = 200 ] || fail "the server stopped answering after malformed requests"

metrics=$(c "$url/metrics")
for name in 'ostrel_http_requests_total{endpoint="lookup",status="200"}' ostrel_request_duration_seconds_bucket \
            ostrel_queries_total ostrel_open_connections ostrel_database_build_time_seconds ostrel_database_age_seconds \
            ostrel_reloads_total ostrel_reload_failures_total; do
  echo "$metrics" | grep -qF "$name" || fail "metrics lack $name"
done
grep -q '"GET /v1/stats" 200' access.log || fail "access log: $(head -3 access.log)"
# No VRPs in the database: ?rpki=1 refused with the reason.
[ "$(c -o /dev/null -w '%{http_code}' "$url/v1/lookup/8.8.8.8?rpki=1")" = 400 ] || fail "?rpki=1 without VRPs"
c "$url/v1/lookup/8.8.8.8?rpki=1" | grep -q 'ostrel build --vrps' || fail "?rpki=1 without VRPs: no hint"
# The server served an undated database: ?at= is refused with the reason.
[ "$(c -o /dev/null -w '%{http_code}' "$url/v1/lookup/8.8.8.8?at=2015-01-01")" = 400 ] || fail "?at= on an undated database"
stop_server "$s_pid"; status=$?
[ $status -eq 0 ] || fail "SIGTERM: status $status"
[ "$(wc -l < s.err)" -le 1 ] || fail "stderr: $(cat s.err)"

# A database with VRPs: ?rpki=1 answers what ostrel --json lookup --rpki
# prints, one by one and as a body.
"$py" "$src/scripts/gen-vrps.py" --seed 5 vrps.json routes.gz routes6.gz 2> /dev/null || fail "gen-vrps.py"
"$ostrel" build -o v.db --vrps vrps.json routes.gz routes6.gz 2> build.err || fail "build with VRPs: $(cat build.err)"
start_server v -d v.db -- --http @HTTP@ --threads 2 || exit 1
vurl=http://127.0.0.1:$http_port
"$ostrel" -d v.db --json lookup --rpki < queries.txt > vwant.txt 2> /dev/null
c -X POST --data-binary @queries.txt "$vurl/v1/lookup?rpki=1" > vgot.txt || fail "POST ?rpki=1"
cmp -s vgot.txt vwant.txt || fail "POST /v1/lookup?rpki=1: $(diff vwant.txt vgot.txt | head -5)"
grep -q '"state":"valid"' vgot.txt || fail "POST ?rpki=1: no valid state among the answers"
head -20 queries.txt | while read -r q; do
  enc=$("$py" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/"))' "$q")
  [ "$(c "$vurl/v1/lookup/$enc?rpki=1")" = "$("$ostrel" -d v.db --json lookup --rpki "$q" 2> /dev/null)" ] ||
    fail "GET /v1/lookup/$enc?rpki=1: $(c "$vurl/v1/lookup/$enc?rpki=1")"
done
[ "$(c "$vurl/v1/lookup/8.8.8.8")" = "$("$ostrel" -d v.db --json lookup 8.8.8.8 2> /dev/null)" ] || fail "GET without ?rpki= on VRPs"
stop_server "$v_pid" || fail "SIGTERM of the server with VRPs"

# A database of two dates: GET /v1/lookup/Q?at=DATE answers what
# ostrel --json lookup --at DATE prints, the date answered from included.
cp routes.gz rib-20140101.pfx2as.gz
zcat routes.gz | awk 'NR % 7 != 0' | gzip > rib-20150101.pfx2as.gz
"$ostrel" build -o h.db rib-20140101.pfx2as.gz rib-20150101.pfx2as.gz 2> build.err || fail "build of two dates: $(cat build.err)"
start_server h -d h.db -- --http @HTTP@ --threads 1 || exit 1
hurl=http://127.0.0.1:$http_port
n=0
while read -r q; do
  n=$((n + 1))
  [ $n -gt 30 ] && break
  enc=$("$py" -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/"))' "$q")
  for at in 2014-01-01 2014-06-30 2015-01-01; do
    want=$("$ostrel" -d h.db --json lookup --at $at "$q" 2> /dev/null)
    got=$(c "$hurl/v1/lookup/$enc?at=$at")
    [ "$got" = "$want" ] || fail "GET /v1/lookup/$enc?at=$at: '$got' for '$want'"
  done
done < queries.txt
# Without ?at=, as of the latest date, as ostrel lookup answers there; a
# body too, the date last in each object.
[ "$(c "$hurl/v1/lookup/8.8.8.8")" = "$("$ostrel" -d h.db --json lookup 8.8.8.8 2> /dev/null)" ] ||
  fail "GET on a database of two dates: $(c "$hurl/v1/lookup/8.8.8.8")"
"$ostrel" -d h.db --json lookup < queries.txt > hwant.txt 2> /dev/null
c -X POST --data-binary @queries.txt "$hurl/v1/lookup" > hgot.txt || fail "POST to the dated server"
cmp -s hgot.txt hwant.txt || fail "POST on a database of two dates: $(diff hwant.txt hgot.txt | head -5)"
grep -q '"date":"2015-01-01"' hgot.txt || fail "POST on a database of two dates: no date in the answers"
[ "$(c -o /dev/null -w '%{http_code}' -X POST --data-binary @queries.txt "$hurl/v1/lookup?more_specifics=1")" = 400 ] ||
  fail "POST ?more_specifics=1 on a database of two dates is not refused"
for bad in 2013-12-31 20141399 yesterday; do
  [ "$(c -o /dev/null -w '%{http_code}' "$hurl/v1/lookup/8.8.8.8?at=$bad")" = 400 ] || fail "?at=$bad is not 400"
done
c "$hurl/v1/lookup/8.8.8.8?at=2013-12-31" | grep -q '"error"' || fail "?at= before the first date: no JSON error"
stop_server "$h_pid" || fail "SIGTERM of the dated server"
exit $((failures > 0))
