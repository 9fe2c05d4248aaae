#!/usr/bin/env bash
# Failures that reach the top of mkostreldb and ostrel end them in order,
# never with an abort: running out of memory under a limit on the address
# space, and a directory given where a file is expected. Each is one line on
# standard error, status 1 for mkostreldb and 2 for ostrel, and every output
# file stays as it was.
#   no_abort.sh BIN_DIR SOURCE_DIR
# The limits on the address space are not tried in sanitized builds (CTest
# sets OSTREL_SANITIZE=ON there), whose run-time reserves terabytes of it.
# The real 2014 table is tried too when OSTREL_DATA_DIR (default: the folder
# shared/data beside the source folder) holds it.
. "$(dirname "$0")/lib/common.sh"
data=${OSTREL_DATA_DIR:-$src/../shared/data}
mk=$bin/mkostreldb

# run LIMIT PROGRAM ARGS...: runs the program under a limit on its address
# space in KiB ("unlimited" for none); sets rc, out (standard output) and err
# (standard error).
run() {
  local limit=$1
  shift
  (ulimit -v "$limit" && exec timeout 120 "$@") >run.out 2>run.err
  rc=$?
  out=$(cat run.out)
  err=$(cat run.err)
}

# expect NAME STATUS STDERR: the last run ended with STATUS, printed nothing
# on standard output and exactly STDERR on standard error.
expect() {
  [ "$rc" -eq "$2" ] || fail "$1: status $rc, expected $2"
  [ -z "$out" ] || fail "$1: printed on standard output: $(head -c 200 run.out)"
  [ "$err" == "$3" ] || fail "$1: standard error was [$err], expected [$3]"
}

# Earlier databases that every failed run must leave byte for byte.
python3 "$src/scripts/gen-pfx2as.py" --records 2000 --seed 21 small.gz
"$mk" -i old-i.db -a old-a.db small.gz || { echo "FAIL: mkostreldb on a small table" >&2; exit 1; }
cp old-i.db keep-i.db
cp old-a.db keep-a.db
unchanged() { cmp -s keep-i.db old-i.db && cmp -s keep-a.db old-a.db || fail "$1: earlier databases changed"; }

# ---- directories where files are expected ----
mkdir dir
run unlimited "$mk" -i keep-i.db -a keep-a.db dir
expect "mkostreldb DIR" 1 "Failed to load ipv4 net to AS database from routeviews file 'dir'"
unchanged "mkostreldb DIR"
echo '{"ASes": [{"number": 1}]}' > catalogue.json
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086
  # The databases that the line does not name itself (each is named once).
  base=()
  [[ " $args " == *" -i "* ]] || base+=(-i keep-i.db)
  [[ " $args " == *" -a "* ]] || base+=(-a keep-a.db)
  run unlimited "$bin/ostrel" "${base[@]}" $args
  expect "ostrel $args" 2 "ostrel: $message"
done <<'EOT'
-i dir stats|cannot open prefix-to-origin database 'dir': Is a directory
-i dir dump|cannot open prefix-to-origin database 'dir': Is a directory
-i dir lookup 192.0.2.1|cannot open prefix-to-origin database 'dir': Is a directory
-a dir prefixes 64500|cannot open AS-to-prefix database 'dir': Is a directory
pflist --catalogue dir|cannot open catalogue 'dir': Is a directory
pflist --catalogue catalogue.json -a dir|cannot open AS-to-prefix database 'dir': Is a directory
pflist --catalogue catalogue.json --except-file dir|cannot open exception file 'dir': Is a directory
EOT
(exec "$bin/ostrel" -i keep-i.db lookup <dir) >run.out 2>run.err
rc=$?
out=$(cat run.out)
err=$(cat run.err)
expect "ostrel lookup < DIR" 2 "ostrel: reading standard input: Is a directory"
unchanged "ostrel on directories"

# ---- out of memory ----
if [ "${OSTREL_SANITIZE:-OFF}" = ON ]; then
  echo "no abort: limits on the address space left out (sanitized build)"
else
  # The least limit under which both programs start and print their own
  # first words; below it the dynamic loader fails before any of their code
  # runs.
  start=4000
  until [ "$start" -gt 100000 ] ||
    { [ "$( (ulimit -v "$start" && exec "$bin/ostrel" --version) 2>/dev/null)" == "$("$bin/ostrel" --version)" ] &&
      [ "$( (ulimit -v "$start" && exec "$mk") 2>&1)" == "$("$mk" 2>&1)" ]; }; do
    start=$((start + 500))
  done

  echo "no abort: the programs start under $start KiB of address space"

  # The build of a generated table needs well over 100 MB of address space
  # (about 200 MB today), as does that of the real table when present.
  python3 "$src/scripts/gen-pfx2as.py" --records 600000 --seed 22 big.gz
  big=(big.gz)
  [ -r "$data/rib-20140513-pfx2as.gz" ] && big+=("$data/rib-20140513-pfx2as.gz")
  for in in "${big[@]}"; do
    run 100000 "$mk" -i keep-i.db -a keep-a.db "$in"
    expect "mkostreldb $in under 100 MB" 1 "mkostreldb: out of memory"
    unchanged "mkostreldb $in under 100 MB"
  done
  # Each command of ostrel on that table, with 8 MB more than it takes to
  # start: far too little for a table of this size.
  "$mk" -i big-i.db -a big-a.db big.gz || fail "mkostreldb on the generated table without a limit"
  for cmd in stats dump "lookup 192.0.2.1" "prefixes 64500"; do
    # shellcheck disable=SC2086
    run $((start + 8000)) "$bin/ostrel" -i big-i.db -a big-a.db $cmd
    expect "ostrel $cmd with little memory" 2 "ostrel: out of memory"
  done

  # Under every limit from the least the programs start with to plenty, in
  # steps of 500 KiB: a complete run with the same results as without a
  # limit, or one line on standard error, the failure status and the
  # earlier databases unchanged.
  python3 "$src/scripts/gen-pfx2as.py" --records 20000 --seed 23 mid.gz
  "$mk" -i ref-i.db -a ref-a.db mid.gz
  "$bin/ostrel" -i ref-i.db stats >ref-stats.out
  for limit in $(seq "$start" 500 $((start + 16000))); do
    cp old-i.db keep-i.db
    cp old-a.db keep-a.db
    run "$limit" "$mk" -i keep-i.db -a keep-a.db mid.gz
    mk_rc=$rc
    if [ "$rc" -eq 0 ]; then
      [ -z "$err" ] && cmp -s keep-i.db ref-i.db && cmp -s keep-a.db ref-a.db ||
        fail "mkostreldb under $limit KiB: success with [$err] or other databases"
    else
      [ "$rc" -eq 1 ] && [ "$(wc -l <run.err)" -eq 1 ] || fail "mkostreldb under $limit KiB: status $rc, [$err]"
      unchanged "mkostreldb under $limit KiB"
    fi
    run "$limit" "$bin/ostrel" -i ref-i.db stats
    if [ "$rc" -eq 0 ]; then
      cmp -s run.out ref-stats.out || fail "ostrel stats under $limit KiB: output differs"
    else
      [ "$rc" -eq 2 ] && [ "$err" == "ostrel: out of memory" ] || fail "ostrel stats under $limit KiB: status $rc, [$err]"
    fi
    [ "$limit" -ne "$start" ] || [ "$mk_rc" -ne 0 ] || fail "mkostreldb built the table with the least memory it starts with"
  done
  [ "$mk_rc" -eq 0 ] && [ "$rc" -eq 0 ] || fail "no success under $limit KiB: mkostreldb status $mk_rc, ostrel $rc"
fi

[ "$failures" -eq 0 ] && echo "no abort: all end-to-end checks passed"
exit $((failures > 0))
