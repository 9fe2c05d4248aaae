#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job on the bundled samples:
# "ostrel build" turns data/sample-pfx2as.gz (5,000 synthetic IPv4
# RouteViews records) and data/sample6-pfx2as.gz (2,000 IPv6 ones) into one
# Ostrel database, demo/ostrel.db, and ostrel answers from it (lookups, an
# AS's prefixes, its router prefix list, the Python package); then
# mkostreldb builds the two coalesced IPv4 files from the IPv4 sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF
mkdir -p demo
v4=data/sample-pfx2as.gz
v6=data/sample6-pfx2as.gz
ostrel() { build/bin/ostrel -d demo/ostrel.db "$@"; }
show() { echo; echo "\$ $*"; }

show ostrel build -o demo/ostrel.db $v4 $v6
build/bin/ostrel build -o demo/ostrel.db "$v4" "$v6"
show ostrel check demo/ostrel.db
build/bin/ostrel check demo/ostrel.db
show "ostrel stats | head -12"
ostrel stats | head -12
a4=$(zcat "$v4" | awk 'NR == 100 {print $1}')
p6=$(zcat "$v6" | awk 'NR == 100 {print $1 "/" $2}')
show ostrel lookup "$a4" "$p6" 192.0.2.1
ostrel lookup "$a4" "$p6" 192.0.2.1 || true
as=$(ostrel lookup "$a4" | cut -f3 | cut -d_ -f1)
show "ostrel prefixes --with-as $as | head -5"
ostrel prefixes --with-as "$as" | head -5
show "printf '$a4\\n$p6\\n' | ostrel lookup --json"
printf '%s\n%s\n' "$a4" "$p6" | ostrel lookup --json
show "ostrel pflist -A -R 24,48 --format cisco --name CUSTOMER $as | head -12"
ostrel pflist -A -R 24,48 --format cisco --name CUSTOMER "$as" | head -12
if [ -d build/python/ostrel ]; then
  show "python3: ostrel.Database('demo/ostrel.db').lookup('$a4')"
  PYTHONPATH=build/python /usr/bin/python3 -c "import ostrel; print(ostrel.Database('demo/ostrel.db').lookup('$a4'))"
fi

show mkostreldb -i demo/ipv42as.db -a demo/as2ipv4.db $v4
build/bin/mkostreldb -i demo/ipv42as.db -a demo/as2ipv4.db "$v4"
show ostrel -i demo/ipv42as.db lookup "$a4"
build/bin/ostrel -i demo/ipv42as.db lookup "$a4" || true
