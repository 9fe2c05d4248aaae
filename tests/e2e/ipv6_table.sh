#!/usr/bin/env bash
# Longest matches from the announced-routes table read by the library
# (routeviews-tool) against an independent reader (longest_match.py, Python's
# ipaddress), compared as numbers: on a generated table always, and for
# 100,000 addresses from the routed space of the real 2015 IPv6 table when
# ../shared/data (or $OSTREL_DATA_DIR) has it.
#   ipv6_table.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
py="python3 $src/tests/e2e/longest_match.py"
tool=$bin/routeviews-tool

# compare FILE N SEED
compare() {
  local file=$1 n=$2 seed=$3
  $py sample "$file" "$n" "$seed" >addresses || { echo "FAIL: sampling $file" >&2; failures=$((failures + 1)); return; }
  if ! $tool "$file" <addresses >answers; then
    echo "FAIL: routeviews-tool $file" >&2
    failures=$((failures + 1))
    return
  fi
  $py check "$file" addresses answers || { echo "FAIL: $file: longest matches differ" >&2; failures=$((failures + 1)); }
}

$py generate gen6.gz 1
compare gen6.gz 20000 1
# The same table as bzip2 and plain text gives the same answers.
zcat gen6.gz >gen6.txt
bzip2 -k gen6.txt
for f in gen6.txt gen6.txt.bz2; do
  $py sample gen6.gz 2000 2 >addresses
  $tool gen6.gz <addresses >want
  $tool "$f" <addresses >got && cmp -s want got || { echo "FAIL: $f answers differently" >&2; failures=$((failures + 1)); }
done

real=${OSTREL_DATA_DIR:-$src/../shared/data}/rib6-20151101-pfx2as.gz
if [ -r "$real" ]; then
  compare "$real" 100000 20151101
else
  echo "no $real: the real table is not compared"
fi
[ "$failures" -eq 0 ]
