#!/usr/bin/env bash
# Route origin validation compared with BIRD 2's roa_check(), route by route
# (lib/rpki_bird.sh), on generated tables of both families and VRPs that
# scripts/gen-vrps.py draws over them. Skips (77) when bird or birdc is
# absent (scripts/setup.sh installs bird2).
#   rpki_bird.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
. "$src/tests/e2e/lib/rpki_bird.sh"
if ! command -v bird >/dev/null || ! command -v birdc >/dev/null; then
  echo "rpki_bird: skipped: bird and birdc (Debian package bird2) are not installed"
  exit 77
fi
python3 "$src/scripts/gen-pfx2as.py" --records 4000 --seed 41 v4.gz
python3 "$src/scripts/gen-pfx2as.py" --records 1500 --seed 42 --family 6 v6.gz
python3 "$src/scripts/gen-vrps.py" --seed 43 vrps.json v4.gz v6.gz 2>/dev/null || fail "gen-vrps.py failed"
rpki_bird_compare vrps.json v4.gz v6.gz
exit $((failures > 0))
