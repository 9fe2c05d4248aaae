#!/usr/bin/env bash
# The real IPv4 tables of 2008, 2014 and 2015 (../shared/data, read in
# place) as one database of three dates: at each date, lookups of random
# addresses and of the table's own prefixes answer as the database of that
# table alone does, with the date last; the file verifies. Skipped when the
# data is not there.
#   history_real.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
ostrel=$bin/ostrel
data=${OSTREL_DATA_DIR:-$src/../shared/data}
tables=("$data/rib-20080501-pfx2as.gz" "$data/rib-20140513-pfx2as.gz" "$data/rib-20151101-pfx2as.gz")
for t in "${tables[@]}"; do
  [ -r "$t" ] || { echo "no $t: skipped"; exit 77; }
done
"$ostrel" build -o h.db "${tables[2]}" "${tables[0]}" "${tables[1]}" 2> build.err || fail "build: $(cat build.err)"
grep -q ' 3 dates (2008-05-01 to 2015-11-01; the latest: ' build.err || fail "summary: $(cat build.err)"
[ "$("$ostrel" check h.db 2>&1)" == ok ] || fail "check: $("$ostrel" check h.db 2>&1)"
python3 - > random.txt <<'EOT'
import random
rnd = random.Random(2015)
for _ in range(50000):
    print("%d.%d.%d.%d" % (rnd.randrange(1, 224), rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)))
EOT
for t in "${tables[@]}"; do
  date=$(basename "$t" | sed 's/rib-\([0-9]*\).*/\1/')
  shown=${date:0:4}-${date:4:2}-${date:6:2}
  zcat "$t" | awk 'NR % 7 == 0 { print $1 "/" $2 }' > queries
  cat random.txt >> queries
  "$ostrel" build -o one.db "$t" 2>/dev/null || fail "build $t"
  "$ostrel" -d one.db lookup < queries | sed "s/\$/\t$shown/" > one.out
  "$ostrel" -d h.db lookup --at "$shown" < queries > h.out
  cmp -s one.out h.out || fail "$shown: the history answers otherwise: $(diff one.out h.out | head -5)"
done
exit $((failures > 0))
