// Longest-prefix lookups through LpmIndex on real RouteViews tables, one
// thread, and the time and memory of building the index:
//  - IPv6: the 2015 table as announced (every prefix with its origin set);
//  - IPv4: the 2014 table coalesced as the database loader leaves it (the
//    index "ostrel lookup" answers from).
// Addresses are drawn two ways: "routed", a prefix of the table chosen
// uniformly and then an address uniformly inside it; "random", uniformly over
// the whole address space. "Code" is the bare route code, "Lookup" the match
// with its prefix and value.
//
//   LpmIndexBench [benchmark flags]
//
// The tables default to ../shared/data/rib6-20151101-pfx2as.gz and
// ../shared/data/rib-20140513-pfx2as.gz (relative to the working directory);
// $OSTREL_PFX2AS6 and $OSTREL_PFX2AS name others. The build benchmarks carry
// the index's size as counters: prefixes, distinct values, nodes, leaves,
// KiB, and bytes per stored prefix (trie and value vector; the memory the
// sets themselves hold is not counted).
#include <libRavek/RavekLpmIndex.hh>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Pfx2AsTestReader.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

using Ravek::Ipv4Family;
using Ravek::Ipv6Address;
using Ravek::Ipv6Family;
using Ravek::LpmIndex;

namespace {

using ASSet = std::set<uint32_t>;

// An address uniformly inside network/len, its other bits from r.
uint32_t Inside(uint32_t network, unsigned len, uint64_t r)
{
  return network | (static_cast<uint32_t>(r) & ~Ravek::Ipv4Prefix::Mask(static_cast<uint8_t>(len)));
}
Ipv6Address Inside(const Ipv6Address& network, unsigned len, uint64_t r1, uint64_t r2)
{
  const Ipv6Address host = Ravek::Ipv6Prefix(network, len).Last();
  return {network.High() | (r1 & (host.High() ^ network.High())), network.Low() | (r2 & (host.Low() ^ network.Low()))};
}

template <typename F>
struct Table {
  using Index = LpmIndex<F, ASSet>;
  std::string name;
  std::vector<typename Index::ValueRoute> routes;  // pointing into values
  std::vector<ASSet> values;
  Index index;
  std::vector<typename F::Key> routed, random;
};

Table<Ipv6Family> g_v6;
Table<Ipv4Family> g_v4;
Ravek::Ostrel::Ipv4Net2ASDb g_v4db;

constexpr size_t AddressCount = size_t{1} << 21;

bool LoadIpv6(const std::string& path)
{
  std::vector<OstrelTest::Pfx2AsRecord<Ipv6Family>> records;
  size_t skipped = 0;
  if (!OstrelTest::ReadPfx2As<Ipv6Family>(path, records, skipped) || records.empty())
    return false;
  g_v6.name = path + " (announced)";
  g_v6.values.reserve(records.size());
  for (auto& r : records) {
    g_v6.values.push_back(std::move(r.origins));
    g_v6.routes.push_back({r.network, r.length, &g_v6.values.back()});
  }
  g_v6.index.Build(g_v6.routes);
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < AddressCount; ++i) {
    const auto& r = g_v6.routes[rng() % g_v6.routes.size()];
    g_v6.routed.push_back(Inside(r.network, r.maskLen, rng(), rng()));
    g_v6.random.push_back(Ipv6Address(rng(), rng()));
  }
  return true;
}

bool LoadIpv4(const std::string& path)
{
  if (!g_v4db.LoadCAIDARouteViews(path) || g_v4db.Entries().Empty())
    return false;
  g_v4.name = path + " (coalesced)";
  const auto& maps = g_v4db.Entries().HashMaps();
  for (size_t len = 0; len < maps.size(); ++len)
    for (const auto& kv : maps[len])
      g_v4.routes.push_back({kv.first.Raw(), static_cast<uint8_t>(len), &kv.second});
  g_v4.index.Build(g_v4db.Entries());
  std::mt19937_64 rng(1);
  for (size_t i = 0; i < AddressCount; ++i) {
    const auto& r = g_v4.routes[rng() % g_v4.routes.size()];
    g_v4.routed.push_back(Inside(r.network, r.maskLen, rng()));
    g_v4.random.push_back(static_cast<uint32_t>(rng()));
  }
  return true;
}

template <typename F>
void Build(benchmark::State& state, Table<F>* table)
{
  for (auto _ : state) {
    typename Table<F>::Index index;
    index.Build(table->routes);
    benchmark::DoNotOptimize(index.Values().data());
  }
  const auto& index = table->index;
  const double prefixes = static_cast<double>(table->routes.size());
  state.counters["prefixes"] = prefixes;
  state.counters["values"] = static_cast<double>(index.Values().size());
  state.counters["nodes"] = static_cast<double>(index.Trie().NodeCount());
  state.counters["leaves"] = static_cast<double>(index.Trie().LeafCount());
  state.counters["KiB"] = static_cast<double>(index.MemoryBytes()) / 1024;
  state.counters["bytesPerPrefix"] = static_cast<double>(index.MemoryBytes()) / prefixes;
}

template <typename F>
void Code(benchmark::State& state, const Table<F>* table, const std::vector<typename F::Key>* addrs)
{
  const auto& index = table->index;
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const auto& addr : *addrs)
      sum += index.Code(addr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs->size()));
}

template <typename F>
void Lookup(benchmark::State& state, const Table<F>* table, const std::vector<typename F::Key>* addrs)
{
  const auto& index = table->index;
  uint64_t routed = 0, sum = 0;
  for (auto _ : state) {
    typename Table<F>::Index::Match match;
    for (const auto& addr : *addrs) {
      if (index.Lookup(addr, match)) {
        ++routed;
        sum += match.prefix.MaskLength() + match.valueId;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs->size()));
  state.counters["routedShare"] = static_cast<double>(routed) / static_cast<double>(state.iterations() * addrs->size());
}

template <typename F>
void Register(const char* family, Table<F>* table)
{
  benchmark::RegisterBenchmark((std::string(family) + "/Build").c_str(), Build<F>, table)
    ->Unit(benchmark::kMillisecond);
  for (const auto& [name, addrs] : {std::pair{"routed", &table->routed}, std::pair{"random", &table->random}}) {
    benchmark::RegisterBenchmark((std::string(family) + "/Code/" + name).c_str(), Code<F>, table, addrs)
      ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(family) + "/Lookup/" + name).c_str(), Lookup<F>, table, addrs)
      ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  std::string v6 = "../shared/data/rib6-20151101-pfx2as.gz";
  std::string v4 = "../shared/data/rib-20140513-pfx2as.gz";
  if (const char* env = std::getenv("OSTREL_PFX2AS6"))
    v6 = env;
  if (const char* env = std::getenv("OSTREL_PFX2AS"))
    v4 = env;
  if (!LoadIpv6(v6)) {
    std::fprintf(stderr, "cannot load an IPv6 prefix table from %s\n", v6.c_str());
    return 1;
  }
  if (!LoadIpv4(v4)) {
    std::fprintf(stderr, "cannot load an IPv4 prefix table from %s\n", v4.c_str());
    return 1;
  }
  std::fprintf(stderr, "IPv6: %s, %zu prefixes; IPv4: %s, %zu prefixes\n", g_v6.name.c_str(), g_v6.routes.size(),
               g_v4.name.c_str(), g_v4.routes.size());
  Register("IPv6", &g_v6);
  Register("IPv4", &g_v4);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
