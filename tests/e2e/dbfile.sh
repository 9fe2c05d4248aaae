#!/usr/bin/env bash
# The Ostrel database file against an independent reader and writer written
# from docs/ostrel-db-format.md (dbfile_reader.py): both read the files the
# other writes alike (header, directory, provenance, checksums); both find
# the same damage in changed files and refuse cut ones; "ostrel check" says
# "ok" or names the damage, with its exit status.
#   dbfile.sh BIN_DIR SOURCE_DIR
set -u
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The Python with the xxhash module (Debian's python3-xxhash serves the
# system's interpreter, which another python3 on the PATH may hide).
py=python3
$py -c 'import xxhash' 2>/dev/null || py=/usr/bin/python3
$py -c 'import xxhash' || { echo "FAIL: no Python with the xxhash module (python3-xxhash)" >&2; exit 1; }
reader="$py $src/tests/e2e/dbfile_reader.py"
tool=$bin/dbfile-tool

# compare FILE STATUS: both dumps of FILE are equal and end with STATUS.
compare() {
  local file=$1 status=$2 rc
  $tool dump "$file" >cc.out 2>cc.err; rc=$?
  [ "$rc" -eq "$status" ] || fail "$file: dbfile-tool status $rc, expected $status: $(cat cc.err)"
  $reader dump "$file" >py.out 2>py.err; rc=$?
  [ "$rc" -eq "$status" ] || fail "$file: dbfile_reader.py status $rc, expected $status: $(cat py.err)"
  diff -u py.out cc.out >diff.out || fail "$file: the readers differ: $(cat diff.out)"
}

# check FILE STATUS OUTPUT: ostrel check's status and its first line.
check() {
  local rc
  "$bin/ostrel" check "$1" >check.out 2>&1; rc=$?
  [ "$rc" -eq "$2" ] || fail "ostrel check $1: status $rc, expected $2: $(cat check.out)"
  [ "$(head -1 check.out)" == "$3" ] || fail "ostrel check $1: [$(head -1 check.out)], expected [$3]"
}

for seed in $(seq 1 25); do
  $tool write cc$seed.db $seed || fail "dbfile-tool write $seed"
  compare cc$seed.db 0
  check cc$seed.db 0 ok
  $reader write py$seed.db $seed || fail "dbfile_reader.py write $seed"
  compare py$seed.db 0
  check py$seed.db 0 ok
done

# Changed bytes: a damaged file is refused by both at open, or both name the
# same damaged parts, which ostrel check reports first.
for seed in $(seq 1 60); do
  f=cc$((seed % 25 + 1)).db
  [ $((seed % 2)) -eq 0 ] && f=py$((seed % 25 + 1)).db
  size=$(stat -c %s "$f")
  at=$(( (seed * 7919 + seed * seed * 104729) % size ))
  $py -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[int(sys.argv[3])] ^= int(sys.argv[4])
open(sys.argv[2], "wb").write(d)' "$f" bad.db "$at" $((seed % 255 + 1))
  $reader dump bad.db >py.out 2>/dev/null; rc=$?
  [ "$rc" -ne 0 ] || fail "$f with byte $at changed: dbfile_reader.py finds nothing"
  compare bad.db "$rc"
  if [ "$rc" -eq 1 ]; then
    check bad.db 2 "ostrel: $(grep -m1 '^bad.db: ' py.out)"
  else
    "$bin/ostrel" check bad.db >/dev/null 2>&1 && fail "ostrel check accepts $f with byte $at changed"
  fi
done

# Cut files, at a few lengths, and appended bytes.
for n in 1 7 8 63 64 100 200 500; do
  head -c "$n" cc3.db >cut.db
  compare cut.db 2
  grep -q "cut" <("$tool" dump cut.db 2>&1) || fail "cut at $n: $(cat cc.err)"
done
cp cc3.db long.db && printf '\0' >>long.db
compare long.db 2

# The example file of the format document, from its hexdump: a valid file.
$py - "$src/docs/ostrel-db-format.md" example.db <<'EOT'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
block = text.split("## An example", 1)[1].split("```", 2)[1]
data = b"".join(bytes.fromhex("".join(m.group(1).split())) for m in re.finditer(r"^[0-9a-f]{8}: ((?:[0-9a-f]{2,4} ?)+)", block, re.M))
open(sys.argv[2], "wb").write(data)
EOT
compare example.db 0
check example.db 0 ok
grep -q '"tool":"ostrel 0.2.0"' py.out || fail "the example's provenance: $(cat py.out)"

# ostrel check: the default file, its messages and statuses.
check missing.db 2 "ostrel: missing.db: cannot open: No such file or directory"
(cd "$work" && "$bin/ostrel" check >default.out 2>&1); rc=$?
[ "$rc" -eq 2 ] && grep -q "^ostrel: ostrel.db: cannot open" default.out || fail "check without a file: $(cat default.out)"
cp cc5.db ostrel.db
(cd "$work" && "$bin/ostrel" check >default.out 2>&1) && [ "$(cat default.out)" == ok ] ||
  fail "check of ./ostrel.db: $(cat default.out)"
"$bin/ostrel" check a.db b.db >two.out 2>&1 && fail "check of two files succeeds"
grep -q "one database at a time" two.out || fail "check of two files: $(cat two.out)"
printf 'x' | gzip -c >x.gz
check x.gz 2 "ostrel: x.gz: not an Ostrel database: gzip-compressed data"
"$bin/ostrel" check --help | grep -q "^Usage: ostrel check" || fail "ostrel check --help"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "dbfile.sh: ok"
