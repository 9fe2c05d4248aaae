#!/usr/bin/env bash
# A database of several dates from the command line: a generated daily
# series (scripts/gen-history.py) built as one database; at every date
# "ostrel lookup --at" answers as the independent reader of the format
# document (dbfile_reader.py lookup) does and as a database built from that
# date's file alone; without --at a lookup answers as of the latest date;
# so does "dump --at"; "ostrel dates" counts the prefixes of each date as
# the dump of that date's database; the file verifies and says it is format
# 1.1; errors of --at and of dates.
#   history.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
ostrel=$bin/ostrel
py=python3
$py -c 'import xxhash' 2>/dev/null || py=/usr/bin/python3
reader="$py $src/tests/e2e/dbfile_reader.py"
python3 "$src/scripts/gen-history.py" --seed 7 --days 6 --step 2 --prefixes 400 --ipv6 80 --change 0.08 series ||
  fail "gen-history.py"
"$ostrel" build -o h.db series/rib-*.pfx2as 2> build.err || fail "build: $(cat build.err)"
grep -Eq '^h\.db: [0-9]+ records, 6 dates \(2014-01-01 to 2014-01-11; the latest: ' build.err || fail "summary: $(cat build.err)"
[ "$("$ostrel" check h.db 2>&1)" == ok ] || fail "check: $("$ostrel" check h.db 2>&1)"
"$ostrel" -d h.db stats | grep -q '^format version  *1\.1$' || fail "stats: not format 1.1"
"$ostrel" -d h.db stats | grep -q '^dates  *6 (2014-01-01 to 2014-01-11)$' || fail "stats: no dates line"
"$ostrel" -d h.db --json stats | python3 -c 'import json, sys; d = json.load(sys.stdin); sys.exit(d["dates"] != {"count": 6, "first": "2014-01-01", "last": "2014-01-11"} or d["date"] != "2014-01-11")' ||
  fail "stats --json: dates"

# Queries: every prefix of the first and last files, addresses inside them,
# and a few outside.
cut -f1,2 series/rib-20140101.pfx2as series/rib-20140111.pfx2as | tr '\t' / | sort -u | awk 'NR % 3 == 0' > queries
cut -f1 series/rib-20140105.pfx2as | awk 'NR % 4 == 0' >> queries
printf '0.0.0.1\n255.255.255.255\n2001:db8::1\n::/0\n' >> queries
for date in 2014-01-01 2014-01-02 2014-01-05 2014-01-11 2014-02-01; do
  "$ostrel" -d h.db lookup --at $date < queries > ostrel.out
  [ $? -le 1 ] || fail "lookup --at $date"
  $reader lookup h.db $date $(cat queries) > reader.out || fail "dbfile_reader.py lookup $date"
  cmp -s ostrel.out reader.out || fail "lookup --at $date: not the reader's answers: $(diff reader.out ostrel.out | head -5)"
done
# Standard input of many blocks answers through the bulk engine: the same
# lines on one worker and on three.
for i in $(seq 400); do cat queries; done > many
"$ostrel" -d h.db lookup --at 2014-01-05 --threads 1 < many > one-thread.out
"$ostrel" -d h.db lookup --at 2014-01-05 --threads 3 < many > three-threads.out
[ "$(wc -c < many)" -gt 1000000 ] || fail "the many-block input is too small"
cmp -s one-thread.out three-threads.out || fail "lookup --at: three threads answer otherwise than one"
# Each date as a database of its own: the same answers, the date aside.
for file in series/rib-2014010[59].pfx2as; do
  date=$(basename "$file" | sed 's/rib-\([0-9]*\).*/\1/')
  "$ostrel" build -o one.db "$file" 2>/dev/null || fail "build $file"
  "$ostrel" -d one.db lookup < queries | sed "s/\$/\t${date:0:4}-${date:4:2}-${date:6:2}/" > one.out
  "$ostrel" -d h.db lookup --at "$date" --exact-date < queries > h.out
  cmp -s one.out h.out || fail "$file: the history answers otherwise: $(diff one.out h.out | head -5)"
  "$ostrel" -d one.db dump > one.dump
  "$ostrel" -d h.db dump --at "$date" > h.dump
  cmp -s one.dump h.dump || fail "$file: dump --at: $(diff one.dump h.dump | head -5)"
done
"$ostrel" -d h.db dump > latest.dump
"$ostrel" -d h.db dump --at 2014-01-11 > at.dump
cmp -s latest.dump at.dump || fail "dump without --at is not the latest tables"
# "ostrel dates": every date of the series with, per family, the number of
# lines of the dump of a database built from that date's file alone; a last
# date of IPv4 only shows "-" (text) and null (JSON) for IPv6.
mkdir -p v4only
grep -v : series/rib-20140111.pfx2as > v4only/rib-20140113.pfx2as
"$ostrel" build -o h2.db series/rib-*.pfx2as v4only/rib-20140113.pfx2as 2>/dev/null || fail "build h2.db"
: > dates.want
for file in series/rib-*.pfx2as; do
  date=$(basename "$file" | sed 's/rib-\([0-9]*\).*/\1/')
  "$ostrel" build -o one.db "$file" 2>/dev/null || fail "build $file"
  "$ostrel" -d one.db dump > one.dump
  printf '%s\t%s\t%s\n' "${date:0:4}-${date:4:2}-${date:6:2}" "$(grep -vc : one.dump)" "$(grep -c : one.dump)" >> dates.want
done
"$ostrel" -d h.db dates > dates.out || fail "dates: status $?"
cmp -s dates.want dates.out || fail "dates: $(diff dates.want dates.out | head -5)"
[ "$(wc -l < dates.out)" -eq 6 ] || fail "dates: not 6 lines"
printf '2014-01-13\t%s\t-\n' "$(grep -vc : v4only/rib-20140113.pfx2as)" >> dates.want
"$ostrel" -d h2.db dates > dates.out || fail "dates h2.db: status $?"
cmp -s dates.want dates.out || fail "dates h2.db: $(diff dates.want dates.out | head -5)"
"$ostrel" -d h2.db --json dates > dates.json || fail "dates --json: status $?"
python3 - dates.want dates.json <<'PY' || fail "dates --json: $(head -3 dates.json)"
import json, sys
want = [line.rstrip("\n").split("\t") for line in open(sys.argv[1])]
got = open(sys.argv[2]).read().splitlines()
assert len(got) == len(want), (len(got), len(want))
for (date, v4, v6), line in zip(want, got):
    count = lambda n: None if n == "-" else int(n)
    value = {"date": date, "ipv4": count(v4), "ipv6": count(v6)}
    assert json.loads(line) == value, (line, value)
    assert line == json.dumps(value), line
PY
# A database of one date: that date; of none, or the coalesced files: errors.
"$ostrel" -d one.db dates > dates.out && [ "$(cat dates.out)" == "$(sed -n 6p dates.want)" ] ||
  fail "dates of one date: $(cat dates.out)"
cp series/rib-20140105.pfx2as undated.pfx2as
"$ostrel" build -o undated.db undated.pfx2as 2>/dev/null || fail "build undated.db"
"$ostrel" -d undated.db dates > dates.out 2> err.txt
[ $? -eq 2 ] && [ ! -s dates.out ] && [ "$(cat err.txt)" == "ostrel: dates: undated.db holds no date: it was built from undated inputs (give one: ostrel build --date YYYY-MM-DD ...)" ] ||
  fail "dates of an undated database: $(cat err.txt)"
gzip -c undated.pfx2as > undated.gz
"$bin/mkostreldb" -i i.db -a a.db undated.gz > /dev/null 2>&1 || fail "mkostreldb"
"$ostrel" -i i.db -a a.db dates > dates.out 2> err.txt
[ $? -eq 2 ] && [ ! -s dates.out ] && [ "$(cat err.txt)" == "ostrel: dates: i.db holds mkostreldb's coalesced prefixes, of no date: give an Ostrel database (-d)" ] ||
  fail "dates of the coalesced files: $(cat err.txt)"

# Without --at: as of the latest date, the date last.
"$ostrel" -d h.db lookup < queries > latest.out
"$ostrel" -d h.db lookup --at 2014-01-11 < queries > at.out
cmp -s latest.out at.out || fail "lookup without --at is not as of the latest date"
"$ostrel" -d h.db --json lookup 0.0.0.1 > json.out
[ "$(cat json.out)" == '{"query":"0.0.0.1","prefix":null,"origins":[],"match":"unrouted","date":"2014-01-11"}' ] ||
  fail "lookup --json: $(cat json.out)"

# A line too long: "error" with its first 32 bytes, as without --at.
printf '%05000d\n0.0.0.1\n' 0 | "$ostrel" -d h.db lookup --at 2014-01-05 > long.out 2> long.err
[ $? -eq 2 ] && [ "$(cat long.out)" == "$(printf '00000000000000000000000000000000...\terror\t2014-01-05\n0.0.0.1\tunrouted\t2014-01-05')" ] &&
  [ "$(cat long.err)" == "ostrel: line 1: '00000000000000000000000000000000...': line longer than 4096 bytes" ] ||
  fail "a long line: $(cat long.out long.err)"

# Errors: before the first date, an exact date the database lacks, a bad
# date, --exact-date alone, with --names.
check_error() {
  local want=$1
  shift
  "$ostrel" -d h.db lookup "$@" 8.8.8.8 > /dev/null 2> err.txt
  [ $? -eq 2 ] && [ "$(cat err.txt)" == "$want" ] || fail "lookup $*: $(cat err.txt)"
}
check_error "ostrel: --at: 2013-12-31 is before the first date of h.db, 2014-01-01" --at 2013-12-31
check_error "ostrel: --at: h.db holds no table of 2014-01-02 (its 6 dates run from 2014-01-01 to 2014-01-11)" --at 2014-01-02 --exact-date
check_error "ostrel: --at '2014-02-30' is not a date YYYY-MM-DD or YYYYMMDD" --at 2014-02-30
check_error "ostrel: --exact-date needs --at DATE" --exact-date
check_error "ostrel: --at answers without --more-specifics, --names and --rpki" --at 2014-01-05 --more-specifics
exit $((failures > 0))
