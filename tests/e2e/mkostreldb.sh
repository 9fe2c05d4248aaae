#!/usr/bin/env bash
# End-to-end tests of mkostreldb: usage errors, failure messages, exit status,
# untouched outputs on failure (damaged and cut gzip inputs among them, and a
# save that fails part-way), damaged lines, outputs that cannot be written (a
# directory, a full device, read-only places, a pipe closed midway), outputs
# behind links and in read-only directories, the content of both database
# files (checked by an independent reader of their byte layouts), and, when
# the shared data is there, the real 2014 table whole and cut.
#   mkostreldb.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
mk=$bin/mkostreldb

# run NAME EXPECTED_STATUS EXPECTED_STDERR_FILE_OR_TEXT -- ARGS...
# Runs mkostreldb (or $prog when set), compares status and standard error.
expect() {
  local name=$1 status=$2 stderr=$3
  shift 3
  local out err rc
  out=$("${runner[@]}" "${prog:-$mk}" "$@" 2>"$work/stderr")
  rc=$?
  err=$(cat "$work/stderr")
  [ "$rc" -eq "$status" ] || fail "$name: status $rc, expected $status"
  [ -z "$out" ] || fail "$name: printed on standard output: $out"
  [ "$err" == "$stderr" ] || fail "$name: standard error was [$err], expected [$stderr]"
}

usage() { echo "Usage: $1 [-i ipv4ToASdb] [-a asToIpv4db] routeViewsFile"; }
runner=()  # what runs the program: nothing, or setpriv to run it as nobody

python3 "$src/scripts/gen-pfx2as.py" --records 3000 --seed 7 in.gz
printf '' | gzip > empty.gz
printf 'not gzip\n' > plain.txt
head -c 18 in.gz > cut-early.gz
zcat in.gz | head -n 100 | gzip > part.gz
# Without its 8-byte trailer: every record decodes, then the reader fails.
head -c $(( $(stat -c %s part.gz) - 8 )) part.gz > cut-late.gz

# Usage errors: nothing read, nothing written.
expect "no arguments" 1 "$(usage "$mk")"
expect "-i without path" 1 "$mk: option requires an argument -- 'i'
$(usage "$mk")" -i
expect "unknown option" 1 "$mk: invalid option -- 'x'
$(usage "$mk")" -x in.gz
expect "only options" 1 "$(usage "$mk")" -i a.db -a b.db
cp "$mk" ./mkostreldb-copy
prog=./mkostreldb-copy expect "program named as invoked" 1 "$(usage ./mkostreldb-copy)"
[ ! -e ipv42as.db ] && [ ! -e as2ipv4.db ] || fail "usage errors created files"

# Inputs that load nothing: message, status 1, existing outputs untouched.
echo old-i > keep-i.db
echo old-a > keep-a.db
for f in missing.gz empty.gz plain.txt cut-early.gz; do
  expect "input $f" 1 "Failed to load ipv4 net to AS database from routeviews file '$f'" -i keep-i.db -a keep-a.db "$f"
done
[ "$(cat keep-i.db)" == old-i ] && [ "$(cat keep-a.db)" == old-a ] || fail "failed loads changed existing outputs"

# Success: nothing printed, both files hold what the input says.
expect "success" 0 "" -i keep-i.db -a keep-a.db in.gz
python3 "$src/scripts/check-db.py" in.gz keep-i.db keep-a.db >check.out || fail "check of the databases: $(cat check.out)"

# Runs that fail before their save steps leave existing databases byte for
# byte as they were: a damaged gzip header, and a table whose every AS set is
# empty, so that there is no AS to derive.
cp keep-i.db before-i.db
cp keep-a.db before-a.db
{ printf '\037\213\010\377'; tail -c +5 in.gz; } > bad-flags.gz
printf '10.0.0.0\t24\tAS_SET\n10.1.0.0\t16\t{}\n' | gzip > no-origins.gz
expect "damaged header" 1 "Failed to load ipv4 net to AS database from routeviews file 'bad-flags.gz'" \
  -i keep-i.db -a keep-a.db bad-flags.gz
expect "no origins" 1 "Failed to load AS to ipv4 net database from ipv4 to AS database" -i keep-i.db -a keep-a.db no-origins.gz
cmp -s keep-i.db before-i.db && cmp -s keep-a.db before-a.db || fail "a failure before saving changed existing outputs"

# A damaged input fails, however many records came before the damage, and
# leaves existing outputs byte for byte: a file cut inside its trailer (every
# record decodes first) or halfway, a flipped CRC, bytes after the member, and
# a second member cut short.
head -c $(( $(stat -c %s in.gz) / 2 )) in.gz > cut-half.gz
python3 -c 'import sys; d = bytearray(open("in.gz", "rb").read()); d[-8] ^= 0x55; sys.stdout.buffer.write(d)' > bad-crc.gz
{ cat in.gz; printf 'garbage'; } > trailing.gz
{ cat in.gz; head -c 40 part.gz; } > cut-second.gz
for f in cut-late.gz cut-half.gz bad-crc.gz trailing.gz cut-second.gz; do
  expect "damaged input $f" 1 "Failed to load ipv4 net to AS database from routeviews file '$f'" \
    -i keep-i.db -a keep-a.db "$f"
done
[ ! -e ipv42as.db ] && [ ! -e as2ipv4.db ] || fail "a damaged input created default outputs"
cmp -s keep-i.db before-i.db && cmp -s keep-a.db before-a.db || fail "a damaged input changed existing outputs"

# Two whole members read as one file.
{ zcat in.gz | head -n 1000 | gzip; zcat in.gz | tail -n +1001 | gzip; } > two-members.gz
expect "two members" 0 "" -i two-i.db -a two-a.db two-members.gz
cmp -s two-i.db keep-i.db && cmp -s two-a.db keep-a.db || fail "two members: databases differ from the one-member file's"

# A damaged line costs that line alone, silently: the databases are those of
# the file without it.
zcat in.gz | sed '1500s/\t[0-9]*\t/\tx\t/' | gzip > bad-line.gz
zcat in.gz | sed '1500d' | gzip > without-line.gz
zcat bad-line.gz | sed -n '1500p' | grep -q "	x	" || fail "bad-line.gz: line 1500 not damaged"
expect "damaged line" 0 "" -i line-i.db -a line-a.db bad-line.gz
expect "without the line" 0 "" -i without-i.db -a without-a.db without-line.gz
cmp -s line-i.db without-i.db && cmp -s line-a.db without-a.db || fail "damaged line: databases differ"

# The file name first: the -i after it is an ignored argument.
expect "file before option" 0 "" in.gz -i elsewhere.db
[ -s ipv42as.db ] && [ -s as2ipv4.db ] && [ ! -e elsewhere.db ] || fail "file before option: wrong output paths"
cmp -s ipv42as.db keep-i.db || python3 "$src/scripts/check-db.py" in.gz ipv42as.db as2ipv4.db >/dev/null || fail "default outputs differ"

# Both options naming one path: the AS-to-prefix database is written last.
expect "same path" 0 "" -i same.db -a same.db in.gz
cmp -s same.db as2ipv4.db || fail "same path: file does not hold the AS-to-prefix database"

# A save that fails part-way (a file-size limit below the database's size:
# mkostreldb ignores SIGXFSZ, so that the write fails with EFBIG instead of
# the signal killing it) leaves the file it was to replace byte for byte, and
# no temporary file. First the -i save fails; then, with -i on /dev/null (a
# device, written in place), the -a save. SIGXFSZ is left at its default
# here: the command's own handling is what is tested.
zcat in.gz | head -n 50 | gzip > small.gz
mkdir limited
expect "small tables" 0 "" -i limited/i.db -a limited/a.db small.gz
cp limited/i.db small-i.db
cp limited/a.db small-a.db
blocks() { echo $(( $(stat -c %s "$1") / 2048 )); }  # half the file, in 1024-byte blocks
(trap - XFSZ; ulimit -f "$(blocks keep-i.db)"; exec "$mk" -i limited/i.db -a limited/a.db in.gz) 2>limited.err
rc=$?
[ "$rc" -eq 1 ] && [ "$(cat limited.err)" == "Failed to save ipv4 net to AS database to 'limited/i.db'" ] ||
  fail "-i save over the size limit: status $rc, [$(cat limited.err)]"
(trap - XFSZ; ulimit -f "$(blocks keep-a.db)"; exec "$mk" -i /dev/null -a limited/a.db in.gz) 2>limited.err
rc=$?
[ "$rc" -eq 1 ] && [ "$(cat limited.err)" == "Failed to save AS to ipv4 net database to 'limited/a.db'" ] ||
  fail "-a save over the size limit: status $rc, [$(cat limited.err)]"
cmp -s limited/i.db small-i.db && cmp -s limited/a.db small-a.db || fail "a failed save changed the file it was to replace"
[ "$(ls -A limited | tr '\n' ' ')" == "a.db i.db " ] || fail "a failed save left files: $(ls -A limited)"

# An output that is a symbolic link stays one; the file behind it gets the
# database and keeps its mode. A hard link to the old file keeps the old one.
mkdir real
cp small-i.db real/i.db
chmod 640 real/i.db
ln -s real/i.db link-i.db
ln real/i.db yesterday-i.db
expect "symbolic link output" 0 "" -i link-i.db -a link-a.db in.gz
[ -L link-i.db ] && [ "$(readlink link-i.db)" == real/i.db ] || fail "the link output is no longer the link"
cmp -s real/i.db keep-i.db || fail "the file behind the link does not hold the new database"
[ "$(stat -c %a real/i.db)" == 640 ] || fail "the file behind the link lost its mode: $(stat -c %a real/i.db)"
cmp -s yesterday-i.db small-i.db || fail "a hard link to the old file changed"
[ "$(ls -A real)" == i.db ] || fail "files left beside the replaced one: $(ls -A real)"

# Output paths in a missing directory.
rm -f as2ipv4.db
expect "missing dir for -i" 1 "Failed to save ipv4 net to AS database to 'nodir/x.db'" -i nodir/x.db in.gz
[ ! -e as2ipv4.db ] || fail "-a database written after the -i save failed"
expect "missing dir for -a" 1 "Failed to save AS to ipv4 net database to 'nodir/y.db'" -i ok-i.db -a nodir/y.db in.gz
[ -s ok-i.db ] || fail "-i database not kept when the -a save failed"

# A full device.
if [ -w /dev/full ]; then
  expect "full device" 1 "Failed to save ipv4 net to AS database to '/dev/full'" -i /dev/full -a full-a.db in.gz
fi

# Outputs that cannot be written: a directory, a full device, a read-only
# directory and a read-only file. A failed -i save leaves the -a file alone.
mkdir outdir
expect "-i is a directory" 1 "Failed to save ipv4 net to AS database to 'outdir'" -i outdir -a keep-a.db in.gz
cmp -s keep-a.db before-a.db || fail "-a database written after the -i save failed"
expect "-a is a directory" 1 "Failed to save AS to ipv4 net database to 'outdir'" -i dir-i.db -a outdir in.gz
[ -s dir-i.db ] || fail "-i database not kept when the -a save failed"
if [ -w /dev/full ]; then
  expect "full device for -a" 1 "Failed to save AS to ipv4 net database to '/dev/full'" -i full-i.db -a /dev/full in.gz
fi
# Permissions do not hold back root: run as nobody then.
[ "$(id -u)" -eq 0 ] && runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
chmod 755 "$work"
mkdir ro rw
chmod 777 rw
cp before-i.db ro/old.db
chmod 444 ro/old.db
cp small-i.db ro/writable.db
chmod 666 ro/writable.db
chmod 555 ro
expect "read-only directory for -i" 1 "Failed to save ipv4 net to AS database to 'ro/x.db'" -i ro/x.db -a rw/a.db in.gz
expect "read-only file for -i" 1 "Failed to save ipv4 net to AS database to 'ro/old.db'" -i ro/old.db -a rw/a.db in.gz
expect "read-only directory for -a" 1 "Failed to save AS to ipv4 net database to 'ro/y.db'" -i rw/i.db -a ro/y.db in.gz
# A writable file in a directory that takes no new file is never written
# into (a failure halfway would cut it): the save fails and the file stays.
expect "writable file in a read-only directory" 1 "Failed to save ipv4 net to AS database to 'ro/writable.db'" \
  -i ro/writable.db -a rw/writable-a.db in.gz
runner=()
cmp -s ro/writable.db small-i.db || fail "the writable file in a read-only directory changed"
[ ! -e rw/writable-a.db ] || fail "-a database written after the -i save to a read-only directory failed"
[ "$(ls -A ro | tr '\n' ' ')" == "old.db writable.db " ] || fail "files made in the read-only directory: $(ls -A ro)"
[ ! -e ro/x.db ] && [ ! -e ro/y.db ] && [ ! -e rw/a.db ] || fail "files created where they could not be saved"
cmp -s ro/old.db before-i.db || fail "read-only file changed"
[ -s rw/i.db ] || fail "-i database not kept when the -a save to a read-only directory failed"

# An output whose reader leaves after 1000 bytes of a database of 150 KB,
# more than a pipe holds. With SIGPIPE ignored the write fails and the save
# says so; otherwise the signal ends the run. Never success.
python3 "$src/scripts/gen-pfx2as.py" --records 20000 --seed 11 big.gz
(trap '' PIPE; exec "$mk" -i /dev/fd/3 -a pipe-a.db big.gz 3> >(head -c 1000 >/dev/null)) 2>pipe.err
rc=$?
[ "$rc" -eq 1 ] && [ "$(cat pipe.err)" == "Failed to save ipv4 net to AS database to '/dev/fd/3'" ] ||
  fail "reader gone, SIGPIPE ignored: status $rc, [$(cat pipe.err)]"
"$mk" -i /dev/fd/3 -a pipe-a.db big.gz 3> >(head -c 1000 >/dev/null) 2>/dev/null
rc=$?
[ "$rc" -ne 0 ] || fail "reader gone: status 0"
[ ! -e pipe-a.db ] || fail "-a database written after the -i save failed midway"

# The real 2014 table, when the shared data is there (OSTREL_DATA_DIR may name
# its folder): the whole file gives the same databases, byte for byte, as the
# builds before this one did (their SHA-256 below), and the file cut at 900 KB,
# as a broken download leaves it, fails and leaves them as they were.
rib=${OSTREL_DATA_DIR:-$src/../shared/data}/rib-20140513-pfx2as.gz
if [ -r "$rib" ]; then
  expect "real table" 0 "" -i real-i.db -a real-a.db "$rib"
  sha256sum --quiet -c - <<'SUMS' || fail "real table: databases differ from the known ones"
1c4b162a77a826e11cd5df76c32ebea15fd93da7947a5539c90af7bb2949e9ca  real-i.db
d189c4a9aecfa923817c694d77a49f7f8b7f169ddaae459aee365af9db2675b5  real-a.db
SUMS
  head -c 921600 "$rib" > real-cut.gz
  cp real-i.db real-before-i.db
  cp real-a.db real-before-a.db
  expect "real table cut at 900 KB" 1 "Failed to load ipv4 net to AS database from routeviews file 'real-cut.gz'" \
    -i real-i.db -a real-a.db real-cut.gz
  cmp -s real-i.db real-before-i.db && cmp -s real-a.db real-before-a.db || fail "the cut real table changed the outputs"
else
  echo "mkostreldb: no $rib; the checks on the real table are skipped"
fi

[ "$failures" -eq 0 ] && echo "mkostreldb: all end-to-end checks passed"
exit $((failures > 0))
