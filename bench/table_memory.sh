#!/usr/bin/env bash
# Peak memory of prefix tables built from a real RouteViews table, for the
# source tree given (default: this one), so that two trees can be compared:
#   bench/table_memory.sh [TREE] [PFX2AS_GZ]
# Prints the size of an address and of a prefix, then the peak resident set
# size of three runs: the origin-AS table loaded and coalesced ("table"), that
# plus one byte table per origin AS ("per-AS"), and plus the table listed with
# SortByKey ("listed").
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "${1:-$here}" && pwd)
data=${2:-$here/../shared/data/rib-20140513-pfx2as.gz}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/load.cc" <<'CC'
#include <libRavek/RavekIpv4Routes.hh>
#include <zlib.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
int main(int argc, char** argv)
{
  using namespace Ravek;
  const std::string mode = argv[2];
  Ipv4Routes<std::set<uint32_t>> table;
  gzFile gz = gzopen(argv[1], "rb");
  char line[256];
  while (gz && gzgets(gz, line, sizeof line)) {
    char* save = nullptr;
    const char* net = strtok_r(line, "\t", &save);
    const char* len = strtok_r(nullptr, "\t", &save);
    const char* as = strtok_r(nullptr, "\t\n", &save);
    ipv4addr_t addr;
    if (net && len && as && Ipv4Address::Parse(net, addr) && atoi(len) <= 32)
      table[Ipv4Prefix(Ipv4Address(addr), static_cast<uint8_t>(atoi(len)))] = {static_cast<uint32_t>(strtoul(as, nullptr, 10))};
  }
  if (gz)
    gzclose(gz);
  table.Coalesce();
  std::map<uint32_t, Ipv4Routes<uint8_t>> perAs;
  std::vector<std::pair<Ipv4Prefix, std::set<uint32_t>>> listed;
  if (mode == "per-AS")
    for (size_t len = 0; len < 33; ++len)
      for (const auto& [key, ases] : table.HashMaps()[len])
        for (uint32_t as : ases)
          perAs[as][Ipv4Prefix(key, static_cast<uint8_t>(len))] = 1;
  if (mode == "listed")
    table.SortByKey(listed, true);
  printf("%zu %zu %u\n", sizeof(Ipv4Address), sizeof(Ipv4Prefix), table.Size());
}
CC
srcs=$(ls "$tree"/src/libRavek/*.cc)
g++ -O2 -std=c++20 -I"$tree/include" -I"$tree/include/libRavek" "$work/load.cc" $srcs -lz -lbz2 -o "$work/load"
for mode in table per-AS listed; do
  out=$(/usr/bin/time -v "$work/load" "$data" "$mode" 2>"$work/time")
  rss=$(awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}' "$work/time")
  read -r addr pfx entries <<< "$out"
  printf '%-7s entries %s  sizeof(Ipv4Address) %s  sizeof(Ipv4Prefix) %s  peak RSS %s kB\n' \
    "$mode" "$entries" "$addr" "$pfx" "$rss"
done
