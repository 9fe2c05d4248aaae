#!/usr/bin/env bash
# The comparison of e2e/rpki_bird.sh on the real 2015 RouteViews tables of
# both families (../shared/data beside the source tree, or $OSTREL_DATA_DIR), with VRPs that
# scripts/gen-vrps.py draws over them. Skips (77) without bird or the tables.
#   rpki_bird_real.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
. "$src/tests/e2e/lib/rpki_bird.sh"
data=${OSTREL_DATA_DIR:-$src/../shared/data}
v4=$data/rib-20151101-pfx2as.gz
v6=$data/rib6-20151101-pfx2as.gz
if ! command -v bird >/dev/null || ! command -v birdc >/dev/null || [ ! -r "$v4" ] || [ ! -r "$v6" ]; then
  echo "rpki_bird_real: skipped: needs bird, birdc and $v4, $v6"
  exit 77
fi
python3 "$src/scripts/gen-vrps.py" --seed 2015 vrps.json "$v4" "$v6" 2>/dev/null || fail "gen-vrps.py failed"
rpki_bird_compare vrps.json "$v4" "$v6"
exit $((failures > 0))
