#!/usr/bin/env bash
# ostrel export --format mmdb: a database of generated tables of both
# families with AS names, exported and read back by the independent readers
# (mmdb_readers.py: libmaxminddb through mmdb-walk, Python's maxminddb in its
# C and pure-Python modes, geoip2's asn(), mmdblookup), every answer compared
# with ostrel lookup's; the command's errors, which leave the file as it was;
# mmdblookup on the export of the real 2015 tables, when they are present.
# Skips (77) when no reader is installed (scripts/setup.sh installs them).
#   export_mmdb.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
ostrel=$bin/ostrel

# The Python with the readers' modules (Debian's serve the system's
# interpreter, which another python3 on the PATH may hide).
py=python3
$py -c 'import maxminddb' 2>/dev/null || py=/usr/bin/python3

python3 "$src/scripts/gen-pfx2as.py" --records 3000 --seed 19 v4.gz
python3 "$src/scripts/gen-pfx2as.py" --records 2000 --seed 20 --family 6 v6.gz
# A catalogue naming most origin ASes: some with an organisation, some with
# a name only, some with neither.
zcat v4.gz v6.gz | cut -f3 | tr '_,' '\n\n' | sort -un | python3 -c '
import json, sys
ases = []
for i, line in enumerate(sys.stdin):
    n = int(line)
    if i % 4 == 0:
        ases.append({"number": n, "name": f"AS-{n}", "org": f"Org {n} \u00e9tude", "countryCode": "NL"})
    elif i % 4 == 1:
        ases.append({"number": n, "name": f"NAME-{n}", "org": "", "countryCode": ""})
    elif i % 4 == 2:
        ases.append({"number": n, "name": "", "org": "", "countryCode": "DE"})
json.dump({"ASes": ases}, sys.stdout)' >catalogue.json
"$ostrel" build -o t.db --names catalogue.json v4.gz v6.gz >/dev/null 2>&1 || fail "ostrel build"

"$ostrel" -d t.db export --format mmdb -o t.mmdb || fail "export"
walk=-
if [ -x "$bin/mmdb-walk" ]; then
  "$bin/mmdb-walk" t.mmdb >walk.txt || fail "mmdb-walk: libmaxminddb cannot read the whole tree"
  walk=walk.txt
else
  echo "SKIP: libmaxminddb's tree walk (mmdb-walk is built when libmaxminddb-dev is installed)"
fi
$py "$src/tests/e2e/mmdb_readers.py" "$ostrel" t.db t.mmdb catalogue.json "$walk"
status=$?
if [ $status -eq 77 ]; then
  echo "SKIP: no MaxMind DB reader installed (libmaxminddb-dev, mmdb-bin, python3-maxminddb, python3-geoip2)"
  exit 77
fi
[ $status -eq 0 ] || fail "the readers' answers differ from ostrel lookup's"

# The same database exports the same bytes.
"$ostrel" -d t.db export --format mmdb -o again.mmdb && cmp -s t.mmdb again.mmdb || fail "a second export differs"

# Errors: status 2, a message, and the file as it was.
cp t.mmdb before.mmdb
expect_error() {
  local want=$1
  shift
  "$ostrel" "$@" >out 2>err
  local s=$?
  [ $s -eq 2 ] || fail "ostrel $*: status $s, not 2"
  grep -q -- "$want" err || fail "ostrel $*: no '$want' in: $(cat err)"
  cmp -s t.mmdb before.mmdb || fail "ostrel $*: t.mmdb changed"
}
expect_error "--format mmdb is required" -d t.db export -o t.mmdb
expect_error "unknown format 'csv'" -d t.db export --format csv -o t.mmdb
expect_error "-o FILE is required" -d t.db export --format mmdb
expect_error "unexpected argument 'x'" -d t.db export --format mmdb -o t.mmdb x
expect_error "not from mkostreldb" -i ipv42as.db export --format mmdb -o t.mmdb
expect_error "missing.db" -d missing.db export --format mmdb -o t.mmdb
expect_error "-o belongs to export" -d t.db lookup -o t.mmdb 1.2.3.4
expect_error "nodir" -d t.db export --format mmdb -o nodir/t.mmdb
head -c 1000 t.db >cut.db
expect_error "cut.db" -d cut.db export --format mmdb -o t.mmdb
"$ostrel" export --help | grep -q "Ostrel-GeoLite2-ASN" || fail "export --help does not name the database_type"

# The real 2015 tables, when ../shared/data (or $OSTREL_DATA_DIR) has them:
# mmdblookup finds 8.8.8.8 at AS 15169, asked in all three forms, and the
# 6to4 address of 8.8.8.8 where ostrel lookup does.
data=${OSTREL_DATA_DIR:-$src/../shared/data}
if [ -f "$data/rib-20151101-pfx2as.gz" ] && [ -f "$data/rib6-20151101-pfx2as.gz" ] && command -v mmdblookup >/dev/null; then
  "$ostrel" build -o real.db "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" >/dev/null 2>&1 &&
    "$ostrel" -d real.db export --format mmdb -o real.mmdb || fail "export of the 2015 tables"
  for ip in 8.8.8.8 ::ffff:8.8.8.8 ::8.8.8.8; do
    got=$(mmdblookup --file real.mmdb --ip $ip autonomous_system_number | tr -s ' \n' ' ')
    [ "$got" = " 15169 <uint32> " ] || fail "mmdblookup $ip on the 2015 export: [$got]"
  done
  # 6to4 answers from the IPv6 table (2002::/16), as ostrel lookup does.
  want=$("$ostrel" -d real.db lookup 2002:808:808::1 | cut -f3)
  got=$(mmdblookup --file real.mmdb --ip 2002:808:808::1 autonomous_system_number | tr -s ' \n' ' ')
  [ "$want" != 15169 ] && [ "$got" = " $want <uint32> " ] || fail "mmdblookup 2002:808:808::1 on the 2015 export: [$got], lookup $want"
else
  echo "SKIP: the 2015 tables (set OSTREL_DATA_DIR) or mmdblookup are absent"
fi

[ $failures -eq 0 ] || exit 1
echo "ok"
