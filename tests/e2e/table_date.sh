#!/usr/bin/env bash
# The date of a table from the command line: a RouteViews file's name dates
# the database, and stats (text and JSON), the prefix list's comments and
# the MaxMind DB export's description show it; --date in either spelling
# dates every input, MRT dump included; a database of undated inputs shows
# no date anywhere and is the file it always was.
#   table_date.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
ostrel=$bin/ostrel
export SOURCE_DATE_EPOCH=1446452043
printf '8.0.0.0\t9\t3356\n2600::\t12\t3356\n' > routeviews-rv2-20140513-1200.pfx2as
cp routeviews-rv2-20140513-1200.pfx2as undated.pfx2as

"$ostrel" build -o dated.db routeviews-rv2-20140513-1200.pfx2as 2> build.err || fail "build: $(cat build.err)"
"$ostrel" -d dated.db stats > stats.txt || fail "stats"
grep -q '^date  *2014-05-13$' stats.txt || fail "stats: no date line: $(head -8 stats.txt)"
grep -q '^input  *routeviews-rv2-20140513-1200.pfx2as .* date 2014-05-13 (name)$' stats.txt ||
  fail "stats: the input's date: $(grep '^input' stats.txt)"
"$ostrel" -d dated.db --json stats | python3 -c '
import json, sys
doc = json.load(sys.stdin)
assert doc["date"] == "2014-05-13" and doc["provenance"]["date"] == "2014-05-13", doc
assert doc["provenance"]["inputs"][0]["date"] == "2014-05-13" and doc["provenance"]["inputs"][0]["dateFrom"] == "name"
' || fail "stats --json"
"$ostrel" -d dated.db pflist AS3356 > list.txt || fail "pflist"
grep -q '^# table of 2014-05-13$' list.txt || fail "pflist: no date comment: $(grep '^#' list.txt)"
"$ostrel" -d dated.db export --format mmdb -o dated.mmdb 2>/dev/null || fail "export"
grep -aq 'IPv4 and IPv6, the table of 2014-05-13 (ostrel' dated.mmdb || fail "export: no date in the description"

# --date dates every input, in either spelling, whatever its name or dump says.
for date in 2015-11-01 20151101; do
  "$ostrel" build -o option.db --date "$date" routeviews-rv2-20140513-1200.pfx2as undated.pfx2as 2> build.err ||
    fail "build --date $date: $(cat build.err)"
  [ "$("$ostrel" -d option.db stats | grep -c ' date 2015-11-01 (option)$')" -eq 2 ] || fail "--date $date: $("$ostrel" -d option.db stats)"
done
"$ostrel" build -o option.db --date 2015-02-29 undated.pfx2as 2> build.err
[ $? -eq 2 ] && grep -q "^ostrel: build: --date '2015-02-29' is not a date YYYY-MM-DD or YYYYMMDD" build.err ||
  fail "--date 2015-02-29: $(cat build.err)"

# Undated: no date in the stats, the list, the export or the file.
"$ostrel" build -o undated.db undated.pfx2as 2> build.err || fail "build undated: $(cat build.err)"
"$ostrel" -d undated.db stats | grep -Eq '^date | date [0-9]' && fail "stats of an undated database speaks of a date"
"$ostrel" -d undated.db --json stats | grep -q '"date' && fail "stats --json of an undated database has a date"
"$ostrel" -d undated.db pflist AS3356 | grep -q 'table of' && fail "pflist of an undated database has a date"
"$ostrel" -d undated.db export --format mmdb -o undated.mmdb 2>/dev/null || fail "export undated"
grep -aq 'the table of' undated.mmdb && fail "export of an undated database has a date"
python3 - undated.db <<'EOT' || fail "the provenance of an undated database has a date"
import json, sys
data = open(sys.argv[1], "rb").read()
start = data.index(b'{"built"')
assert b'"date"' not in data[start:data.index(b"}]", start) + 100], data[start:start + 400]
EOT

# Dated and undated together: refused, naming the undated one; the old file stays.
cp undated.db before.db
"$ostrel" build -o undated.db routeviews-rv2-20140513-1200.pfx2as undated.pfx2as 2> build.err
[ $? -eq 2 ] && [ "$(cat build.err)" == "ostrel: undated.pfx2as: the table has no date (neither its name nor its content gives one), but routeviews-rv2-20140513-1200.pfx2as is of 2014-05-13; give --date DATE for the date of every input" ] ||
  fail "dated and undated: $(cat build.err)"
cmp -s undated.db before.db || fail "a refused build changed the file"
exit $((failures > 0))
