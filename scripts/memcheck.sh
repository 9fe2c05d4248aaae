#!/usr/bin/env bash
# Runs mkostreldb on a RouteViews table, then the catalogue's load (ostrel
# pflist over a catalogue of every AS of the table, named from an AS names
# file), both under valgrind's memcheck: any memory error or leak of any kind
# fails the run.
#
#   scripts/memcheck.sh BIN_DIR [ROUTEVIEWS.gz ASNAMES.json.gz]
#
# BIN_DIR holds programs built without sanitizers, best with debug
# information (-DCMAKE_BUILD_TYPE=RelWithDebInfo). Without data files a small
# generated table and two names are used (a few seconds); the real 2014 table
# and names of ../shared/data take some minutes.
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 3 ]; then
  table=$(realpath "$2")
  names=$(realpath "$3")
else
  table=$work/table.gz
  names=$work/names.json.gz
  python3 "$src/scripts/gen-pfx2as.py" --records 3000 --seed 5 "$table"
  printf '{"15169": "GOOGLE - Google Inc., US", "3356": "LEVEL3 - Level 3, US"}' | gzip >"$names"
fi
python3 "$src/bench/asnames-to-catalogue.py" "$names" "$table" >"$work/catalogue.json"

status=0
# memcheck NAME COMMAND...: runs the command under memcheck, shows the summary.
memcheck() {
  local name=$1 rc=0
  shift
  valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --error-exitcode=99 --log-file="$work/$name.log" "$@" >/dev/null || rc=$?
  echo "== $name: $* (exit status $rc)"
  grep -E 'total heap usage|in use at exit|definitely lost|indirectly lost|possibly lost|still reachable|All heap blocks|ERROR SUMMARY' \
    "$work/$name.log" | sed 's/^==[0-9]*== */   /'
  if [ "$rc" -ne 0 ] || ! grep -q 'ERROR SUMMARY: 0 errors' "$work/$name.log"; then
    cat "$work/$name.log" >&2
    status=1
  fi
}

cd "$work"
memcheck mkostreldb "$bin/mkostreldb" -i ipv42as.db -a as2ipv4.db "$table"
memcheck catalogue "$bin/ostrel" -a as2ipv4.db pflist --catalogue catalogue.json
exit $status
