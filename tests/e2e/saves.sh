#!/usr/bin/env bash
# What the writers (ostrel build, ostrel export, mkostreldb) do with their
# outputs, as any user:
#  - a save over the file-size limit (ulimit -f) is an ordinary failure, not a
#    death by SIGXFSZ: one line (mkostreldb: its save message), status 2
#    (mkostreldb 1), the old file byte for byte, no temporary file left;
#  - an output that is one of the run's inputs (by its name, a symbolic link,
#    a hard link or a descriptor link) is refused before anything is read,
#    and the input stays as it was; a copy of an input is no input.
#   saves.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
ostrel=$bin/ostrel
mk=$bin/mkostreldb
export SOURCE_DATE_EPOCH=1446365643  # the same database from the same input

python3 "$src/scripts/gen-pfx2as.py" --records 20000 --seed 3 big.gz || fail "gen-pfx2as.py big.gz"
python3 "$src/scripts/gen-pfx2as.py" --records 200 --seed 4 small.gz || fail "gen-pfx2as.py small.gz"
"$ostrel" build -o a.db big.gz 2>/dev/null || fail "build a.db"

# ---- the file-size limit ----
mkdir lim
"$ostrel" build -o lim/a.db small.gz 2>/dev/null || fail "build lim/a.db"
"$ostrel" -d lim/a.db export --format mmdb -o lim/x.mmdb || fail "export lim/x.mmdb"
"$mk" -i lim/i.db -a lim/as.db small.gz || fail "mkostreldb lim/"
cp -a lim old

# limited BLOCKS CMD...: CMD under ulimit -f BLOCKS (1024-byte blocks), with
# SIGXFSZ at its default action, as a shell leaves it; rc, lim.err.
limited() {
  local blocks=$1
  shift
  (trap - XFSZ; ulimit -f "$blocks"; exec "$@") 2>lim.err
  rc=$?
}
# expect_limited WHAT STATUS MESSAGE_REGEX: one line matching, the status
# (never 153, a death by SIGXFSZ), lim/ as it was.
expect_limited() {
  local what=$1 status=$2 message=$3
  [ "$rc" -eq "$status" ] || fail "$what: status $rc, expected $status: $(cat lim.err)"
  [ "$(wc -l <lim.err)" -eq 1 ] && grep -qE "^$message\$" lim.err || fail "$what: [$(cat lim.err)], expected /$message/"
  diff -r old lim >/dev/null || fail "$what: lim/ changed: $(ls -A lim)"
}
tmp="\\.tmp\\.[A-Za-z0-9]{6}"
limited 1000 "$ostrel" build -o lim/a.db big.gz
expect_limited "build over the limit" 2 "ostrel: cannot write 'lim/a\\.db$tmp': File too large; 'lim/a\\.db' is unchanged"
limited 1000 "$ostrel" build -o lim/new.db big.gz
expect_limited "build of a new file over the limit" 2 "ostrel: cannot write 'lim/new\\.db$tmp': File too large"
limited 10 "$ostrel" -d a.db export --format mmdb -o lim/x.mmdb
expect_limited "export over the limit" 2 "ostrel: cannot write 'lim/x\\.mmdb$tmp': File too large; 'lim/x\\.mmdb' is unchanged"
limited 50 "$mk" -i lim/i.db -a lim/as.db big.gz
expect_limited "mkostreldb -i over the limit" 1 "Failed to save ipv4 net to AS database to 'lim/i\\.db'"
limited 50 "$mk" -i /dev/null -a lim/as.db big.gz
expect_limited "mkostreldb -a over the limit" 1 "Failed to save AS to ipv4 net database to 'lim/as\\.db'"
# Under a limit that the file fits, the same commands succeed.
limited 100000 "$ostrel" build -o lim/a.db big.gz
[ "$rc" -eq 0 ] && cmp -s lim/a.db a.db || fail "build under a limit it fits: status $rc, $(cat lim.err)"

# ---- an output that is an input ----
cp small.gz in.gz
ln -s in.gz link.gz
ln in.gz hard.gz
cp in.gz copy.gz
printf '{"64500": "EXAMPLE - Example Org, NL"}\n' >names.json
ln -s names.json names-link.json
cp a.db a-copy.db
ln -s a.db a-link.db
ln a.db a-hard.db
mkfifo never-read.fifo
mkdir before
cp -a in.gz copy.gz names.json a.db before/
refused="writing it would replace what the build reads; nothing was read or written"
exported="writing it would replace what the export reads; nothing was written"
# refuse STATUS MESSAGE CMD...: status, one line, the inputs as they were.
# A FIFO among the inputs would hang a command that read it: the timeout is
# a guard against that, not a measure.
refuse() {
  local status=$1 message=$2
  shift 2
  timeout 60 "$@" >refuse.out 2>refuse.err
  local rc=$?
  [ "$rc" -eq "$status" ] && [ "$(cat refuse.err)" == "$message" ] && [ ! -s refuse.out ] ||
    fail "$*: status $rc, [$(cat refuse.err)], expected $status [$message]"
  for f in in.gz names.json a.db; do
    cmp -s "$f" "before/$f" || fail "$*: $f changed"
  done
  [ -L link.gz ] && [ -L names-link.json ] && [ -L a-link.db ] || fail "$*: a link was replaced"
}
refuse 2 "ostrel: the output 'in.gz' is the input 'in.gz': $refused" "$ostrel" build -o in.gz in.gz
refuse 2 "ostrel: the output 'link.gz' is the input 'in.gz' (the same file): $refused" "$ostrel" build -o link.gz in.gz
refuse 2 "ostrel: the output 'in.gz' is the input 'link.gz' (the same file): $refused" "$ostrel" build -o in.gz link.gz
refuse 2 "ostrel: the output 'hard.gz' is the input 'in.gz' (the same file): $refused" "$ostrel" build -o hard.gz big.gz in.gz
refuse 2 "ostrel: the output 'in.gz' is the input 'in.gz': $refused" "$ostrel" build -o in.gz never-read.fifo in.gz
refuse 2 "ostrel: the output 'names.json' is the names file 'names.json': $refused" \
  "$ostrel" build --names names.json -o names.json in.gz
refuse 2 "ostrel: the output 'names.json' is the names file 'names-link.json' (the same file): $refused" \
  "$ostrel" build -o names.json --names names-link.json in.gz
# /dev/stdout leads to the file standard output was opened on.
timeout 60 "$ostrel" build -o /dev/stdout in.gz 2>refuse.err >>in.gz
rc=$?
[ "$rc" -eq 2 ] && [ "$(cat refuse.err)" == "ostrel: the output '/dev/stdout' is the input 'in.gz' (the same file): $refused" ] &&
  cmp -s in.gz before/in.gz || fail "build -o /dev/stdout appending to its input: status $rc, [$(cat refuse.err)]"
refuse 1 "Refusing to save ipv4 net to AS database to 'in.gz': it is the routeviews file 'in.gz'" "$mk" -i in.gz in.gz
refuse 1 "Refusing to save AS to ipv4 net database to 'link.gz': it is the routeviews file 'in.gz'" \
  "$mk" -i x.db -a link.gz in.gz
refuse 1 "Refusing to save ipv4 net to AS database to 'hard.gz': it is the routeviews file 'in.gz'" \
  "$mk" -i hard.gz -a y.db in.gz
refuse 2 "ostrel: the output 'a.db' is the database 'a.db' being exported: $exported" \
  "$ostrel" -d a.db export --format mmdb -o a.db
refuse 2 "ostrel: the output 'a-link.db' is the database 'a.db' (the same file) being exported: $exported" \
  "$ostrel" -d a.db --verify export --format mmdb -o a-link.db
refuse 2 "ostrel: the output 'a-hard.db' is the database 'a-link.db' (the same file) being exported: $exported" \
  "$ostrel" export -d a-link.db --format mmdb -o a-hard.db
[ ! -e x.db ] && [ ! -e y.db ] || fail "mkostreldb wrote an output after refusing"
# A copy is another file: replaced as any output.
"$ostrel" build -o copy.gz in.gz 2>/dev/null && "$ostrel" check copy.gz >/dev/null || fail "build over a copy of the input"
"$mk" -i copy-i.db -a copy.gz in.gz || fail "mkostreldb -a over a copy of the input"
"$ostrel" -d a.db export --format mmdb -o a-copy.db || fail "export over a copy of the database"
[ -z "$(ls -A | grep -E "$tmp\$")" ] || fail "temporary files left: $(ls -A)"

[ "$failures" -eq 0 ] && echo "saves: all end-to-end checks passed"
exit $((failures > 0))
