// The announced-routes table on the real 2015 RouteViews tables of both
// families: building it from records, its lookups, its per-AS index and the
// coalescing of it, with its memory per prefix.
//
//   AnnouncedRoutesBench [benchmark flags]
//
// The tables come from $OSTREL_DATA_DIR, else ../shared/data beside the
// source tree: rib-20151101-pfx2as.gz and rib6-20151101-pfx2as.gz. Records
// are read once (with a small local reader) before anything is timed.
// Lookups go to addresses from the routed space (an entry chosen uniformly,
// then an address uniformly inside it) and to uniformly random addresses.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekCoalesce.hh>
#include <libRavek/RavekOriginIndex.hh>

#include "Pfx2asTestFile.hh"
#include "PrefixTableTestUtil.hh"

namespace {

using Ravek::AnnouncedRoutes;
using Ravek::AnnouncedRoutesBuilder;
using Ravek::Ipv4Family;
using Ravek::Ipv6Family;

// Everything the benchmarks of one family share. Load fills it once, before Register, and the
// benchmarks then take it by const reference. The records stay after the table is built because
// BM_Build builds from them again.
template <typename F>
struct Data {
  std::vector<PrefixTest::Pfx2AsRecord<F>> records;
  AnnouncedRoutes<F> table;
  std::vector<typename F::Key> routed, uniform;
};

// The static is local to a template, so Ipv4Family and Ipv6Family each get their own Data. It
// starts out empty, and Load must have run for a family before a benchmark of that family uses it.
template <typename F>
Data<F>& TheData()
{
  static Data<F> data;
  return data;
}

// Load and BM_Build both come through here, so the timed build takes the same steps as the one
// that made the table for the lookups. The builder is created anew on each call and its setup is
// part of the measured time.
template <typename F>
AnnouncedRoutes<F> BuildFrom(const std::vector<PrefixTest::Pfx2AsRecord<F>>& records)
{
  AnnouncedRoutesBuilder<F> builder(AnnouncedRoutesBuilder<F>::Repeats::KeepLast);
  for (const auto& r : records)
    builder.Add(r.network, r.length, r.origins);
  return builder.Build();
}

// On false nothing has been built and main registers no benchmark for the family. A file without
// records is refused like an unreadable one, since the draws below take a remainder by t.Size().
template <typename F>
bool Load(const std::string& file)
{
  Data<F>& data = TheData<F>();
  const std::string path = OstrelTest::RealDataDir() + "/" + file;
  if (!PrefixTest::ReadPfx2As<F>(path, data.records) || data.records.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  data.table = BuildFrom(data.records);
  const AnnouncedRoutes<F>& t = data.table;

  // The fixed seed gives the same addresses in each run. Both lists draw from this one generator
  // in turn, so adding or reordering a draw changes all later addresses in both.
  std::mt19937_64 rng(1);
  for (int i = 0; i < (1 << 20); ++i) {
    // The remainder picks an entry, not an address, so a /24 is drawn as often as a /8. The
    // address found inside it may still have a longer match when a more specific prefix is nested
    // there.
    const uint32_t e = static_cast<uint32_t>(rng() % t.Size());
    // Asking for length F::Bits yields a full address, and only the key of the resulting pair is
    // kept.
    data.routed.push_back(PrefixTest::Inside<F>({t.Network(e), t.Length(e)}, F::Bits, rng).first);
    data.uniform.push_back(PrefixTest::RandomKey<F>(rng));
  }

  unsigned depth = 0;
  for (uint32_t i : t.Entries()) {
    unsigned d = 0;
    for (uint32_t p = t.Parent(i); p != t.NoEntry; p = t.Parent(p))
      ++d;
    depth = std::max(depth, d);
  }
  // The per-AS index and the coalesced list are made here just for the figures in the report.
  // BM_OriginIndex and BM_Coalesce build their own.
  const Ravek::OriginIndex index(t);
  const size_t coalesced = Ravek::Coalesce<F>(t.PrefixValues()).size();
  // The entry arrays' share is the total less what the origin sets hold. The casts to double keep
  // the per-prefix figures from being cut to whole bytes by integer division.
  std::fprintf(stderr,
               "%s %s: %zu records, %u prefixes, %u distinct origin sets (%zu numbers), deepest nesting %u; "
               "table %zu bytes, %.2f bytes per prefix (entry arrays %.0f, origin sets %.2f); per-AS index "
               "%u ASes, %zu bytes, %.2f per prefix; %zu prefixes after coalescing\n",
               F::Name, file.c_str(), data.records.size(), t.Size(), t.Sets().Count(), t.Sets().AllNumbers().size(),
               depth, t.MemoryBytes(), static_cast<double>(t.MemoryBytes()) / t.Size(),
               static_cast<double>(t.MemoryBytes() - t.Sets().MemoryBytes()) / t.Size(),
               static_cast<double>(t.Sets().MemoryBytes()) / t.Size(), index.Count(), index.MemoryBytes(),
               static_cast<double>(index.MemoryBytes()) / t.Size(), coalesced);
  return true;
}

template <typename F>
void BM_Build(benchmark::State& state)
{
  const Data<F>& data = TheData<F>();
  for (auto _ : state) {
    // The table goes out of scope in each pass, so its destruction is timed with the build.
    AnnouncedRoutes<F> table = BuildFrom(data.records);
    benchmark::DoNotOptimize(table.Size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * data.records.size()));
}

// The address list is a template argument, so the choice is settled at compile time and adds no
// branch to the loop. One iteration runs through the whole list of 1 << 20 addresses, and the item
// rate gives lookups per second.
template <typename F, bool routed>
void BM_LongestMatch(benchmark::State& state)
{
  const Data<F>& data = TheData<F>();
  const auto& addrs = routed ? data.routed : data.uniform;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const auto& addr : addrs)
      sum += data.table.LongestMatch(addr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs.size()));
}

// Searches for entries drawn from the table itself, so each one looks for a prefix that is present
// and misses are not measured. Reading Network(i) and Length(i) falls inside the timed loop, while
// the random order is drawn before it.
template <typename F>
void BM_Find(benchmark::State& state)
{
  const Data<F>& data = TheData<F>();
  const auto& t = data.table;
  std::vector<uint32_t> order(1 << 20);
  std::mt19937_64 rng(2);
  for (uint32_t& i : order)
    i = static_cast<uint32_t>(rng() % t.Size());
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i : order)
      sum += t.Find(t.Network(i), t.Length(i));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * order.size()));
}

template <typename F>
void BM_OriginIndex(benchmark::State& state)
{
  const Data<F>& data = TheData<F>();
  for (auto _ : state) {
    const Ravek::OriginIndex index(data.table);
    benchmark::DoNotOptimize(index.Count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * data.table.Size()));
}

template <typename F>
void BM_Coalesce(benchmark::State& state)
{
  const Data<F>& data = TheData<F>();
  // Extracted once, outside the timing. The list is const, so each iteration coalesces the same
  // input, and the item rate counts input prefixes, not the fewer that may remain.
  const auto values = data.table.PrefixValues();
  for (auto _ : state) {
    const auto coalesced = Ravek::Coalesce<F>(values);
    benchmark::DoNotOptimize(coalesced.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}

// Registration happens at run time, not through the BENCHMARK macro, because main knows only after
// Load whether the family has a table.
template <typename F>
void Register(const std::string& name)
{
  benchmark::RegisterBenchmark((name + "/Build").c_str(), BM_Build<F>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/LongestMatch/routed").c_str(), BM_LongestMatch<F, true>)
    ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/LongestMatch/uniform").c_str(), BM_LongestMatch<F, false>)
    ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/Find").c_str(), BM_Find<F>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/OriginIndex").c_str(), BM_OriginIndex<F>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark((name + "/Coalesce").c_str(), BM_Coalesce<F>)->Unit(benchmark::kMillisecond);
}

}  // namespace

// Initialize comes first so the benchmark flags are handled before the slow loading. A family that
// fails to load is left out, and the other still runs.
int main(int argc, char** argv)
{
  benchmark::Initialize(&argc, argv);
  if (Load<Ipv4Family>("rib-20151101-pfx2as.gz"))
    Register<Ipv4Family>("IPv4");
  if (Load<Ipv6Family>("rib6-20151101-pfx2as.gz"))
    Register<Ipv6Family>("IPv6");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
