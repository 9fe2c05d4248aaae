#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora into fuzz/corpus/TARGET/, from the
# project's own generators: scripts/gen-pfx2as.py for RouteViews files,
# mkostreldb for the two databases, tests/e2e/routes_layout.py for tables,
# dbfile-tool and tests/e2e/dbfile_reader.py for Ostrel database files,
# mrt-fixture-tool for MRT dumps, and a few hand-written texts. The seeds are
# small on purpose: the fuzzer grows its own corpus from them.
#   fuzz-corpus.sh BIN_DIR        (BIN_DIR holds mkostreldb, dbfile-tool and mrt-fixture-tool)
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
corpus=$src/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$corpus"
for t in RouteViewsTextFuzz RouteViewsGzipFuzz RoutesUint8ReadFuzz RoutesASSetReadFuzz Net2ASDbLoadFuzz \
         AS2NetDbReadFuzz ASInfoFromJsonFuzz ASesLoadFuzz Ipv4AddressParseFuzz Ipv4PrefixParseFuzz \
         Ipv6AddressParseFuzz Ipv6PrefixParseFuzz LookupLinesFuzz DbFileOpenFuzz MrtTableDumpV2Fuzz \
         MrtTableDumpFuzz; do
  mkdir -p "$corpus/$t"
done

# RouteViews text and files, and the databases built from them.
for n in 12 40; do
  python3 "$src/scripts/gen-pfx2as.py" --records "$n" --seed "$n" "$work/gen$n.gz"
  zcat "$work/gen$n.gz" > "$corpus/RouteViewsTextFuzz/gen$n.txt"
  cp "$work/gen$n.gz" "$corpus/RouteViewsGzipFuzz/gen$n.gz"
  (cd "$work" && "$bin/mkostreldb" -i "net$n.db" -a "as$n.db" "gen$n.gz")
  cp "$work/net$n.db" "$corpus/Net2ASDbLoadFuzz/gen$n.bin"
  cp "$work/net$n.db" "$corpus/RoutesASSetReadFuzz/gen$n.bin"
  cp "$work/as$n.db" "$corpus/AS2NetDbReadFuzz/gen$n.bin"
done
printf '1.0.0.0\t24\t13335\n1.0.4.0 22 56203\n10.0.0.0 8 701_702\n10.1.0.0 16 701,702\n10.1.1.0 24 701\n' \
  > "$corpus/RouteViewsTextFuzz/forms.txt"
printf '192.0.2.0 +24 64500\n192.0.2.0 33 64500\n198.51.100.0 -5 64501\n01.2.3.0 24 1\n203.0.113.0 24abc 7\n' \
  > "$corpus/RouteViewsTextFuzz/odd.txt"
# Two gzip members read as one text.
{ printf '10.0.0.0 8 701\n' | gzip -c; printf '10.1.0.0 16 702\n' | gzip -c; } > "$corpus/RouteViewsGzipFuzz/members.gz"

for kind in u8:RoutesUint8ReadFuzz set:RoutesASSetReadFuzz; do
  python3 "$src/tests/e2e/routes_layout.py" gen "${kind%%:*}" 10 1 \
    | python3 "$src/tests/e2e/routes_layout.py" encode "${kind%%:*}" "$corpus/${kind#*:}/random10.bin"
done

# The catalogue: records of the ASes that the fuzz targets' small database holds.
cat > "$corpus/ASesLoadFuzz/catalogue.json" <<'JSON'
{"ASes": [{"number": 64500, "name": "EXAMPLE-A", "org": "Example A", "countryCode": "NL"},
          {"number": 64502, "name": "EXAMPLE-C", "nets": ["192.0.2.0/24"]},
          {"number": 64503}, {"number": 65551, "name": "UNKNOWN"}]}
JSON
printf '{"number": 15169, "name": "GOOGLE", "org": "Google Inc.", "countryCode": "US", "nets": ["8.8.8.0/24", "8.8.4.0/24"]}' \
  > "$corpus/ASInfoFromJsonFuzz/full.json"
printf '{"number": 4294967295}' > "$corpus/ASInfoFromJsonFuzz/bare.json"
printf '{"number": 1, "nets": ["10.0.0.1/8"]}' > "$corpus/ASInfoFromJsonFuzz/host-bits.json"

for a in 0.0.0.0 255.255.255.255 192.0.2.1 010.1.1.1 1.2.3; do
  printf '%s' "$a" > "$corpus/Ipv4AddressParseFuzz/$a"
done
for p in 0.0.0.0/0 10.0.0.0/8 192.0.2.128/25 255.255.255.255/32 10.0.0.1/8 10.0.0.0/33 10.0.0.0/08; do
  printf '%s' "$p" > "$corpus/Ipv4PrefixParseFuzz/${p//\//_}"
done
# IPv6 texts, one per file named after what it shows: the forms of RFC 4291
# and RFC 5952, embedded dotted quads, and near misses.
while read -r name text; do
  printf '%s' "$text" > "$corpus/Ipv6AddressParseFuzz/$name"
done <<'TEXTS'
all-zero ::
loopback ::1
preferred ABCD:EF01:2345:6789:ABCD:EF01:2345:6789
compressed 2001:db8::8:800:200c:417a
leading-zeros 2001:0db8:0000:0000:0001:0000:0000:0001
mapped ::ffff:192.0.2.1
compatible ::13.1.68.3
dotted-after-groups 1::2:3.4.5.6
single-zero-group 1:2:3:4:5:6:7::
zone fe80::1%eth0
dotted-leading-zero ::01.2.3.4
group-too-long 00001::
two-double-colons 1::2::3
TEXTS
while read -r name text; do
  printf '%s' "$text" > "$corpus/Ipv6PrefixParseFuzz/$name"
done <<'TEXTS'
default ::/0
documentation 2001:db8::/32
host ::1/128
mapped ::ffff:192.0.2.0/120
host-bits 2001:db8::1/64
length-leading-zero 2001:db8::/032
length-too-large ::/129
zone fe80::%eth0/64
TEXTS

# Queries: a first byte 0 for text answers, 1 for JSON.
printf '\00010.1.2.3\n10.1.2.0/24\n192.0.2.0/24\n  198.51.100.7 \r\n8.8.8\n\n203.0.113.5' > "$corpus/LookupLinesFuzz/text"
printf '\00110.1.2.3\n10.2.0.0/16\n203.0.113.0/25\nnot-an-address\n' > "$corpus/LookupLinesFuzz/json"

# Ostrel database files of a few sections, below the 4096 bytes the fuzzer
# takes, written by the library and by the independent writer (longer header
# and entries, reserved fields set), after a mode byte: 0 as they are, 1 with
# the header checksum made right after any change, 3 also opened through mmap.
py=python3
$py -c 'import xxhash' 2>/dev/null || py=/usr/bin/python3
for seed in 1 16 21 25; do
  "$bin/dbfile-tool" write "$work/cc$seed.db" "$seed"
  $py "$src/tests/e2e/dbfile_reader.py" write "$work/py$seed.db" "$seed"
done
for f in "$work"/cc*.db "$work"/py*.db; do
  [ "$(stat -c %s "$f")" -lt 4000 ] || continue
  name=$(basename "$f" .db)
  for mode in 0 1 3; do
    { printf "\\00$mode"; cat "$f"; } > "$corpus/DbFileOpenFuzz/$name-mode$mode"
  done
done
printf '\001\211OST\r\n\032\n' > "$corpus/DbFileOpenFuzz/magic-only"

# MRT dumps: the TABLE_DUMP_V2 target puts a peer table of its own before its
# input, so its seeds are RIB records alone; the other target takes whole
# dumps of either format.
mkdir -p "$work/mrt"
"$bin/mrt-fixture-tool" "$work/mrt"
cp "$work/mrt/v2-ribs.mrt" "$corpus/MrtTableDumpV2Fuzz/ribs.mrt"
for f in v1 v2 other-kinds; do
  cp "$work/mrt/$f.mrt" "$corpus/MrtTableDumpFuzz/$f.mrt"
done
echo "seed corpora written to $corpus"
