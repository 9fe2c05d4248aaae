#!/usr/bin/env bash
# A regular file is only ever replaced by rename, for every writer (ostrel
# build, ostrel export, mkostreldb): a writable database in a directory the
# user may not write, or another user's writable file in a sticky directory,
# is never written into. The save fails with one line that says why and that
# the file is unchanged, and the file stays byte for byte, also under a
# file-size limit that would cut a file written in place (ulimit -f 1000,
# smaller than the new files).
#
# Permissions do not hold back root: the writers run as nobody (setpriv),
# so the script needs root and setpriv, and is skipped (77) without them.
#   saves_as_nobody.sh BIN_DIR SOURCE_DIR
set -u
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "saves_as_nobody: skipped: needs root, to run the writers as nobody"
  exit 77
fi
if ! command -v setpriv >/dev/null; then
  echo "saves_as_nobody: skipped: needs setpriv (util-linux) to run the writers as nobody"
  exit 77
fi
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ostrel=$bin/ostrel
mk=$bin/mkostreldb
export SOURCE_DATE_EPOCH=1446365643  # the same database from the same input

python3 "$src/scripts/gen-pfx2as.py" --records 30000 --seed 5 big.gz || fail "gen-pfx2as.py big.gz"
python3 "$src/scripts/gen-pfx2as.py" --records 200 --seed 6 small.gz || fail "gen-pfx2as.py small.gz"
"$ostrel" build -o old.db small.gz 2>/dev/null || fail "build old.db"
"$ostrel" -d old.db export --format mmdb -o old.mmdb || fail "export old.mmdb"
"$mk" -i old-i.db -a old-a.db small.gz || fail "mkostreldb old-*.db"
"$ostrel" build -o big.db big.gz 2>/dev/null || fail "build big.db"
[ "$(stat -c %s big.db)" -gt 1024000 ] || fail "big.db is not above the file-size limit: $(stat -c %s big.db) bytes"
chmod 644 ./*

# ro/: root's directory, the files in it writable by all. st/: a sticky
# directory writable by all, the files in it root's and writable by all.
# rw/: a directory nobody may write.
mkdir ro st rw
for d in ro st; do
  cp old.db "$d/a.db"
  cp old.mmdb "$d/x.mmdb"
  cp old-i.db "$d/i.db"
  cp old-a.db "$d/as.db"
  chmod 666 "$d"/*
done
chmod 555 ro
chmod 1777 st
chmod 777 rw
cp -a ro ro.before
cp -a st st.before

# nobody_run BLOCKS CMD...: CMD as nobody under ulimit -f BLOCKS (1024-byte
# blocks, or unlimited); rc, run.err.
nobody_run() {
  as_nobody bash -c 'trap - XFSZ; ulimit -f "$1"; shift; exec "$@"' run "$@" >run.out 2>run.err
  rc=$?
}
# expect WHAT STATUS MESSAGE: status, exactly one line, ro/ and st/ as they were.
expect() {
  local what=$1 status=$2 message=$3
  [ "$rc" -eq "$status" ] && [ "$(cat run.err)" == "$message" ] ||
    fail "$what: status $rc, [$(cat run.err)], expected $status [$message]"
  diff -r ro.before ro >/dev/null && diff -r st.before st >/dev/null ||
    fail "$what: a file changed or was left: ro: $(ls -A ro), st: $(ls -A st)"
}
why="(a file is only ever replaced by renaming a new one over it): Permission denied"
sticky="(the directory is sticky: only the file's owner may replace it): Operation not permitted"

nobody_run 1000 "$ostrel" build -o ro/a.db big.gz
expect "build into a directory nobody may write" 2 \
  "ostrel: cannot create a temporary file in 'ro/' to replace 'ro/a.db' $why; 'ro/a.db' is unchanged"
nobody_run 1000 "$ostrel" -d big.db export --format mmdb -o ro/x.mmdb
expect "export into a directory nobody may write" 2 \
  "ostrel: cannot create a temporary file in 'ro/' to replace 'ro/x.mmdb' $why; 'ro/x.mmdb' is unchanged"
nobody_run 1000 "$mk" -i ro/i.db -a rw/as.db big.gz
expect "mkostreldb -i into a directory nobody may write" 1 "Failed to save ipv4 net to AS database to 'ro/i.db'"
[ ! -e rw/as.db ] || fail "mkostreldb saved -a after the -i save failed"
nobody_run 1000 "$mk" -i rw/i.db -a ro/as.db big.gz
expect "mkostreldb -a into a directory nobody may write" 1 "Failed to save AS to ipv4 net database to 'ro/as.db'"

# The rename is refused after the whole file is written: no limit then.
nobody_run unlimited "$ostrel" build -o st/a.db big.gz
[ "$rc" -eq 2 ] && grep -qE "^ostrel: cannot rename 'st/a\.db\.tmp\.[A-Za-z0-9]{6}' over 'st/a\.db' \
$(printf '%s' "$sticky" | sed 's/[().]/\\&/g'); 'st/a\.db' is unchanged$" run.err ||
  fail "build over root's file in a sticky directory: status $rc, [$(cat run.err)]"
expect "build over root's file in a sticky directory" 2 "$(cat run.err)"
nobody_run unlimited "$ostrel" -d big.db export --format mmdb -o st/x.mmdb
[ "$rc" -eq 2 ] && grep -q "$sticky; 'st/x.mmdb' is unchanged$" run.err ||
  fail "export over root's file in a sticky directory: status $rc, [$(cat run.err)]"
expect "export over root's file in a sticky directory" 2 "$(cat run.err)"
nobody_run unlimited "$mk" -i st/i.db -a rw/as2.db big.gz
expect "mkostreldb over root's file in a sticky directory" 1 "Failed to save ipv4 net to AS database to 'st/i.db'"

# For contrast: nobody's own directory takes the same saves.
nobody_run unlimited "$ostrel" build -o rw/a.db small.gz
[ "$rc" -eq 0 ] && cmp -s rw/a.db old.db || fail "build into a directory nobody may write to: $rc $(cat run.err)"
nobody_run unlimited "$mk" -i rw/i.db -a rw/as.db small.gz
[ "$rc" -eq 0 ] && cmp -s rw/i.db old-i.db && cmp -s rw/as.db old-a.db || fail "mkostreldb into rw/: $rc $(cat run.err)"

[ "$failures" -eq 0 ] && echo "saves_as_nobody: all end-to-end checks passed"
exit $((failures > 0))
