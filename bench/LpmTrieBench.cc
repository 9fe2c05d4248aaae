// Longest-prefix lookups through LpmTrie on real RouteViews tables, one
// thread, and the time and memory of building the trie:
//  - IPv6: the 2015 table as announced (every prefix with its origin set);
//  - IPv4: the 2014 table coalesced as the database loader leaves it (the
//    table "ostrel lookup" answers from).
// Addresses are drawn two ways: "routed", a prefix of the table chosen
// uniformly and then an address uniformly inside it; "random", uniformly over
// the whole address space. "Code" is the route code of one address at a
// time; "Codes" the batched walk of a view over the trie's arrays
// (LpmTrieView::Codes), as the lookups of many addresses take it.
//
//   LpmTrieBench [benchmark flags]
//
// The tables default to ../shared/data/rib6-20151101-pfx2as.gz and
// ../shared/data/rib-20140513-pfx2as.gz (relative to the working directory);
// $OSTREL_PFX2AS6 and $OSTREL_PFX2AS name others. Equal origin sets share
// one value id. The build benchmarks carry the trie's size as counters:
// prefixes, distinct values, nodes, leaves, KiB, and bytes per stored prefix
// (the trie's arrays only).
#include <libRavek/RavekLpmIndex.hh>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Pfx2AsTestReader.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

using Ravek::Ipv4Family;
using Ravek::Ipv6Address;
using Ravek::Ipv6Family;
using Ravek::LpmTrie;
using Ravek::LpmTrieView;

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
  using Trie = LpmTrie<F>;
  std::string name;
  std::vector<typename Trie::Route> routes;  // ids of values
  std::vector<ASSet> values;                 // distinct
  Trie trie;
  std::vector<typename F::Key> routed, random;

  // Appends a route, its value interned.
  void Add(const typename F::Key& network, uint8_t length, const ASSet& value)
  {
    const auto [it, added] = ids.emplace(value, static_cast<uint32_t>(values.size()));
    if (added)
      values.push_back(value);
    routes.push_back({network, length, it->second});
  }
  std::map<ASSet, uint32_t> ids;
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
  for (const auto& r : records)
    g_v6.Add(r.network, r.length, r.origins);
  g_v6.trie.Build(g_v6.routes);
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
      g_v4.Add(kv.first.Raw(), static_cast<uint8_t>(len), kv.second);
  g_v4.trie.Build(g_v4.routes);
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
    typename Table<F>::Trie trie;
    trie.Build(table->routes);
    benchmark::DoNotOptimize(trie.LeafArray().data());
  }
  const auto& trie = table->trie;
  const double prefixes = static_cast<double>(table->routes.size());
  state.counters["prefixes"] = prefixes;
  state.counters["values"] = static_cast<double>(table->values.size());
  state.counters["nodes"] = static_cast<double>(trie.NodeCount());
  state.counters["leaves"] = static_cast<double>(trie.LeafCount());
  state.counters["KiB"] = static_cast<double>(trie.MemoryBytes()) / 1024;
  state.counters["bytesPerPrefix"] = static_cast<double>(trie.MemoryBytes()) / prefixes;
}

template <typename F>
void Code(benchmark::State& state, const Table<F>* table, const std::vector<typename F::Key>* addrs)
{
  const auto& trie = table->trie;
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const auto& addr : *addrs)
      sum += trie.Code(addr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs->size()));
}

template <typename F>
void Codes(benchmark::State& state, const Table<F>* table, const std::vector<typename F::Key>* addrs)
{
  const LpmTrieView<F> view(table->trie);
  std::vector<uint32_t> codes(addrs->size());
  uint64_t routed = 0;
  for (auto _ : state) {
    view.Codes(*addrs, codes.data());
    for (uint32_t code : codes)
      routed += LpmTrie<F>::Routed(code);
    benchmark::DoNotOptimize(routed);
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
    benchmark::RegisterBenchmark((std::string(family) + "/Codes/" + name).c_str(), Codes<F>, table, addrs)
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
