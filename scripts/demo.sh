#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job on the bundled sample:
# mkostreldb turns data/sample-pfx2as.gz (5,000 synthetic RouteViews records)
# into ipv42as.db and as2ipv4.db in demo/, then ostrel shows what they hold.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
mkdir -p demo
sample=data/sample-pfx2as.gz
ostrel() { build/bin/ostrel -i demo/ipv42as.db -a demo/as2ipv4.db "$@"; }

echo "\$ mkostreldb -i demo/ipv42as.db -a demo/as2ipv4.db $sample"
build/bin/mkostreldb -i demo/ipv42as.db -a demo/as2ipv4.db "$sample"
echo "input records: $(zcat "$sample" | wc -l), input origin ASes: $(zcat "$sample" | awk '{print $3}' | tr '_,' '\n\n' | sort -u | wc -l)"
echo "files: ipv42as.db $(stat -c %s demo/ipv42as.db) bytes, as2ipv4.db $(stat -c %s demo/as2ipv4.db) bytes"
echo
echo "\$ ostrel stats"
ostrel stats
first=$(zcat "$sample" | awk 'NR == 100 {print $1}')
echo
echo "\$ ostrel lookup $first"
ostrel lookup "$first" || true
as=$(ostrel lookup "$first" | cut -f3 | cut -d_ -f1)
echo
echo "\$ ostrel prefixes $as"
ostrel prefixes "$as" | awk 'NR <= 6'
