#!/usr/bin/env bash
# The Ostrel database file against an independent reader and writer written
# from docs/ostrel-db-format.md (dbfile_reader.py): both read the files the
# other writes alike (header, directory, provenance, checksums); both find
# the same damage in changed files and refuse cut ones; "ostrel check" says
# "ok" or names the damage, with its exit status, on real databases (the
# files of pseudo-random sections hold no tables: check refuses them), and
# finds a table damaged with its checksums made again, as --verify does.
#   dbfile.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"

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
# OUTPUT "ostrel: FILE: *" takes any reason.
check() {
  local rc
  "$bin/ostrel" check "$1" >check.out 2>&1; rc=$?
  [ "$rc" -eq "$2" ] || fail "ostrel check $1: status $rc, expected $2: $(cat check.out)"
  # shellcheck disable=SC2053
  [[ "$(head -1 check.out)" == $3 ]] || fail "ostrel check $1: [$(head -1 check.out)], expected [$3]"
}

for seed in $(seq 1 25); do
  $tool write cc$seed.db $seed || fail "dbfile-tool write $seed"
  compare cc$seed.db 0
  check cc$seed.db 2 "ostrel: cc$seed.db: *"
  $reader write py$seed.db $seed || fail "dbfile_reader.py write $seed"
  compare py$seed.db 0
  check py$seed.db 2 "ostrel: py$seed.db: *"
done

# Changed bytes: a damaged file is refused by both at open, or both name the
# same damaged parts.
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
  "$bin/ostrel" check bad.db >/dev/null 2>&1 && fail "ostrel check accepts $f with byte $at changed"
done

# Real databases, both families and AS names: ostrel check says ok; with a
# byte changed it names first the damage the independent reader names first.
$py "$src/scripts/gen-pfx2as.py" --records 3000 --seed 9 v4.gz || fail "gen-pfx2as.py v4"
$py "$src/scripts/gen-pfx2as.py" --family 6 --records 800 --seed 9 v6.gz || fail "gen-pfx2as.py v6"
printf '{"64500": "EXAMPLE - Example Org, NL"}\n' >names.json
"$bin/ostrel" build -o real.db --names names.json v4.gz v6.gz 2>/dev/null || fail "ostrel build real.db"
compare real.db 0
check real.db 0 ok
for seed in $(seq 1 20); do
  size=$(stat -c %s real.db)
  at=$(( (seed * 7919 + seed * seed * 104729) % size ))
  $py -c 'import sys; d = bytearray(open(sys.argv[1], "rb").read()); d[int(sys.argv[3])] ^= int(sys.argv[4])
open(sys.argv[2], "wb").write(d)' real.db bad.db "$at" $((seed % 255 + 1))
  $reader dump bad.db >py.out 2>/dev/null; rc=$?
  [ "$rc" -ne 0 ] || fail "real.db with byte $at changed: dbfile_reader.py finds nothing"
  compare bad.db "$rc"
  if [ "$rc" -eq 1 ]; then
    check bad.db 2 "ostrel: $(grep -m1 '^bad.db: ' py.out)"
  else
    check bad.db 2 "ostrel: bad.db: *"
  fi
done

# A table damaged with its checksums made again: every checksum holds (the
# independent reader finds nothing), yet ostrel check refuses the file with
# the same first line as --verify.
$py - "$src/tests/e2e" real.db tables.db <<'EOT'
import struct, sys
sys.path.insert(0, sys.argv[1])
import dbfile_reader as r
data = bytearray(open(sys.argv[2], "rb").read())
info = r.read(bytes(data))
hsize = struct.unpack_from("<I", data, 12)[0]
esize = struct.unpack_from("<I", data, 28)[0]
s = next(s for s in info["sections"] if s["type"] == 4 << 16 | 0x0005)  # ipv4 entry origin sets
struct.pack_into("<I", data, s["offset"] + 4 * 3, 0xFFFFFFF0)              # a set that is not there
struct.pack_into("<Q", data, hsize + s["index"] * esize + 40, r.xxh3(data[s["offset"]:s["offset"] + s["length"]]))
struct.pack_into("<Q", data, 32, r.xxh3(data[:32] + bytes(8) + data[40:info["dend"]]))
open(sys.argv[3], "wb").write(data)
EOT
$reader dump tables.db >py.out 2>&1 || fail "tables.db: the checksums were not made again: $(tail -1 py.out)"
"$bin/ostrel" -d tables.db --verify lookup 192.0.2.1 >verify.out 2>verify.err; rc=$?
[ "$rc" -eq 2 ] && grep -q "^ostrel: tables.db: ipv4 announced table: " verify.err || fail "--verify of tables.db: $rc $(cat verify.err)"
check tables.db 2 "$(head -1 verify.err)"
[ "$(wc -l <check.out)" -eq 1 ] || fail "check of tables.db: $(cat check.out)"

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
# It shows the container with one section: no tables to answer from.
check example.db 2 "ostrel: example.db: *"
grep -q '"tool":"ostrel 0.2.0"' py.out || fail "the example's provenance: $(cat py.out)"

# ostrel check: the default file, its messages and statuses.
check missing.db 2 "ostrel: missing.db: cannot open: No such file or directory"
(cd "$work" && "$bin/ostrel" check >default.out 2>&1); rc=$?
[ "$rc" -eq 2 ] && grep -q "^ostrel: ostrel.db: cannot open" default.out || fail "check without a file: $(cat default.out)"
cp real.db ostrel.db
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
