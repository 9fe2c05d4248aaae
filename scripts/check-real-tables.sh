#!/usr/bin/env bash
# Checks "ostrel build", "lookup" and "prefixes" on the real tables against
# an independent reading of each (scripts/check-real-tables.py), and the
# IPv4 address answers against the prefix-to-origin file of mkostreldb.
#   bash scripts/check-real-tables.sh [BIN_DIR] [DATA_DIR]
# (defaults: build/bin and ../shared/data). Takes a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/bin}" && pwd)
data=$(cd "${2:-../shared/data}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for table in rib-20080501-pfx2as.gz rib-20140513-pfx2as.gz rib-20151101-pfx2as.gz; do
  echo "== $table"
  "$bin/mkostreldb" -i "$work/ipv42as.db" -a "$work/as2ipv4.db" "$data/$table"
  python3 scripts/check-real-tables.py "$bin" "$work" "$data/$table" --old "$work/ipv42as.db" || status=1
done
echo "== rib6-20151101-pfx2as.gz"
python3 scripts/check-real-tables.py "$bin" "$work" "$data/rib6-20151101-pfx2as.gz" || status=1
echo "== rib-20151101-pfx2as.gz and rib6-20151101-pfx2as.gz in one database"
python3 scripts/check-real-tables.py "$bin" "$work" "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" || status=1
exit $status
