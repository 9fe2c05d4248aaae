#!/usr/bin/env bash
# A program outside the project, built against include/, classes/include and
# the two static libraries only, loads a catalogue from JSON and a database
# that mkostreldb built, lists it back as JSON, and builds prefix lists with
# and without exceptions. Usage: outside_catalogue.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
lib=$bin/../lib
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror)
if nm "$lib/libRavek.a" 2>/dev/null | grep '__asan_' >/dev/null; then
  flags+=(-fsanitize=address,undefined -fno-sanitize-recover=all)
fi
g++ "${flags[@]}" -I"$src/include" -I"$src/classes/include" "$src/examples/catalogue_example.cc" \
  "$lib/libRavekOstrel.a" "$lib/libRavek.a" -lz -lbz2 -o "$tmp/catalogue"

gzip -c "$src/tests/golden/ostrel/input.txt" > "$tmp/input.gz"
"$bin/mkostreldb" -i "$tmp/ipv42as.db" -a "$tmp/as2ipv4.db" "$tmp/input.gz"
"$tmp/catalogue" "$src/tests/golden/ostrel/catalogue.json" "$tmp/as2ipv4.db" 8.8.0.0/16 192.0.2.128/25 > "$tmp/got"
cat > "$tmp/expected" <<'EOT'
{
 "ASes": [
  {
   "countryCode": "US",
   "name": "GOOGLE",
   "nets": [
    "1.0.0.0/24",
    "8.8.4.0/24",
    "8.8.8.0/24"
   ],
   "number": 15169,
   "org": "Google Inc."
  },
  {
   "countryCode": "",
   "name": "EXAMPLE-A",
   "nets": [
    "192.0.2.0/24"
   ],
   "number": 64500,
   "org": ""
  },
  {
   "countryCode": "",
   "name": "EXAMPLE-B",
   "nets": [
    "198.51.100.0/24"
   ],
   "number": 64501,
   "org": ""
  },
  {
   "countryCode": "",
   "name": "EXAMPLE-C",
   "nets": [
    "203.0.113.128/25"
   ],
   "number": 64505,
   "org": ""
  }
 ]
}
prefix list: 1.0.0.0/24 8.8.4.0/24 8.8.8.0/24 192.0.2.0/24 198.51.100.0/24 203.0.113.128/25
without the exceptions: 1.0.0.0/24 198.51.100.0/24 203.0.113.128/25
EOT
diff -u "$tmp/expected" "$tmp/got"
echo "outside catalogue program: output as expected"
