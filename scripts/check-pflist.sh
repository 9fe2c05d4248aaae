#!/usr/bin/env bash
# Acceptance of ostrel pflist on the real 2014 table: the Cisco lists of 20
# ASes, with and without aggregation, accept every one of their IPv4
# announcements and nothing else, read by scripts/check-pflist.py from the
# table itself; FRR's vtysh reads both lists when it is installed.
#   bash scripts/check-pflist.sh [BIN_DIR]
# The table is $OSTREL_DATA_DIR/rib-20140513-pfx2as.gz (default
# /work/shared/data); skips (77) when it is absent.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/bin}" && pwd)
data=${OSTREL_DATA_DIR:-/work/shared/data}
rib=$data/rib-20140513-pfx2as.gz
if [ ! -r "$rib" ]; then
  echo "check-pflist: skipped: $rib is absent"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ases=(7018 3333 15169 13335 2906 32934 16509 8075 20940 6939 714 36040 19956 26165 4134 13000 22822 46489 54113 64496)
"$bin/ostrel" build -o "$work/ostrel.db" "$rib" 2>&1
"$bin/ostrel" -d "$work/ostrel.db" pflist -4 --keep-bogons --format cisco --name CUSTOMERS "${ases[@]}" > "$work/exact.conf"
"$bin/ostrel" -d "$work/ostrel.db" pflist -4 -A --keep-bogons --format cisco --name CUSTOMERS "${ases[@]}" > "$work/aggregated.conf"
status=0
(IFS=,; /usr/bin/python3 scripts/check-pflist.py "$rib" "${ases[*]}" "$work/exact.conf" "$work/aggregated.conf") || status=1
if command -v vtysh >/dev/null; then
  for list in exact aggregated; do
    if vtysh -C -f "$work/$list.conf" >"$work/$list.frr" 2>&1; then
      echo "$list.conf: FRR reads it"
    else
      echo "$list.conf: FRR refuses it: $(head -c 300 "$work/$list.frr")"
      status=1
    fi
  done
fi
exit $status
