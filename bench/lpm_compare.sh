#!/usr/bin/env bash
# The IPv4 longest-prefix-match index of an earlier revision beside this
# tree's, in one benchmark process on one table, so that machine load falls on
# both alike:
#
#   bench/lpm_compare.sh [REV [PFX2AS_GZ [benchmark flags...]]]
#
# REV defaults to the last revision whose classes library held the trie itself
# (classes/src/RavekOstrelIpv4LpmIndex.cc); its header and source are compiled
# under the namespace Ravek::Base, against this tree's headers and the libraries of
# the optimised build $OSTREL_BUILD (default: build, which needs
# libRavek.a and libRavekOstrel.a built). The table (default: the 2014 table in
# ../shared/data) is loaded and coalesced by Ipv4Net2ASDb, as "ostrel lookup"
# does. The flags default to 9 repetitions in random order, medians reported.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${OSTREL_BUILD:-$src/build}
rev=${1:-$(git -C "$src" log -1 --format=%H --diff-filter=D -- classes/src/RavekOstrelIpv4LpmIndex.cc)^}
table=${2:-$src/../shared/data/rib-20140513-pfx2as.gz}
shift $(($# < 2 ? $# : 2))
flags=("$@")
[ ${#flags[@]} -gt 0 ] || flags=(--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
                                 --benchmark_report_aggregates_only=true)

for lib in libRavek.a libRavekOstrel.a; do
  [ -r "$build/lib/$lib" ] || { echo "no $build/lib/$lib: build first (scripts/build.sh $build)" >&2; exit 1; }
done
[ -r "$table" ] || { echo "cannot read $table" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rename='s/namespace Ravek::Ostrel/namespace Ravek::Base/; s/RAVEK_OSTREL_IPV4LPMINDEX_HH/BASE_IPV4LPMINDEX_HH/g; s/"RavekOstrelIpv4LpmIndex.hh"/"BaseIpv4LpmIndex.hh"/'
git -C "$src" show "$rev:classes/include/RavekOstrelIpv4LpmIndex.hh" | sed "$rename" > "$work/BaseIpv4LpmIndex.hh"
git -C "$src" show "$rev:classes/src/RavekOstrelIpv4LpmIndex.cc" | sed "$rename" > "$work/BaseIpv4LpmIndex.cc"

cat > "$work/compare.cc" <<'CC'
#include "BaseIpv4LpmIndex.hh"
#include "RavekOstrelIpv4LpmIndex.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <set>
#include <vector>

namespace {
using ASSet = std::set<uint32_t>;
Ravek::Ostrel::Ipv4Net2ASDb g_db;
std::vector<uint32_t> g_random, g_routed;

template <typename Index>
void Build(benchmark::State& state)
{
  for (auto _ : state) {
    Index index(g_db.Entries());
    benchmark::DoNotOptimize(index.Values().data());
  }
  state.counters["KiB"] = static_cast<double>(Index(g_db.Entries()).MemoryBytes()) / 1024;
}

template <typename Index>
void Code(benchmark::State& state, const std::vector<uint32_t>* addrs)
{
  const Index index(g_db.Entries());
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t addr : *addrs)
      sum += index.Code(addr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs->size()));
}

template <typename Index>
void Lookup(benchmark::State& state, const std::vector<uint32_t>* addrs)
{
  const Index index(g_db.Entries());
  uint64_t sum = 0;
  for (auto _ : state) {
    typename Index::Match match;
    for (uint32_t addr : *addrs)
      if (index.Lookup(addr, match))
        sum += match.prefix.MaskLength() + match.valueId;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs->size()));
}

template <typename Index>
void Register(const char* name)
{
  benchmark::RegisterBenchmark((std::string(name) + "/Build").c_str(), Build<Index>)->Unit(benchmark::kMillisecond);
  for (auto [what, addrs] : {std::pair{"random", &g_random}, std::pair{"routed", &g_routed}}) {
    benchmark::RegisterBenchmark((std::string(name) + "/Code/" + what).c_str(), Code<Index>, addrs)
      ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(name) + "/Lookup/" + what).c_str(), Lookup<Index>, addrs)
      ->Unit(benchmark::kMillisecond);
  }
}
}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (argc != 2 || !g_db.LoadCAIDARouteViews(argv[1])) {
    std::fprintf(stderr, "cannot load %s\n", argc == 2 ? argv[1] : "a table");
    return 1;
  }
  std::vector<Ravek::Ipv4Prefix> keys;
  g_db.Entries().GetAllKeys(keys);
  std::mt19937_64 rng(1);
  for (int i = 0; i < (1 << 22); ++i) {
    g_random.push_back(static_cast<uint32_t>(rng()));
    const Ravek::Ipv4Prefix& p = keys[rng() % keys.size()];
    g_routed.push_back(p.First() | (static_cast<uint32_t>(rng()) & ~Ravek::Ipv4Prefix::Mask(p.MaskLength())));
  }
  Register<Ravek::Base::Ipv4LpmIndex<ASSet>>("Base");
  Register<Ravek::Ostrel::Ipv4LpmIndex<ASSet>>("New");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
CC

echo "base: $(git -C "$src" log -1 --format='%h %s' "$rev")" >&2
c++ -std=c++20 -O3 -DNDEBUG -I"$work" -I"$src/include" -I"$src/include/libRavek" -I"$src/classes/include" \
  "$work/compare.cc" "$work/BaseIpv4LpmIndex.cc" -o "$work/compare" \
  "$build/lib/libRavekOstrel.a" "$build/lib/libRavek.a" -lbenchmark -lboost_iostreams -lbz2 -lz -lpthread
"$work/compare" "$table" "${flags[@]}"
