// Random longest-prefix lookups on a real RouteViews prefix-to-AS table:
// the index (Ipv4LpmIndex) beside the table's own FindLongest, plus the time
// to build the index.
//
//   Ipv4LpmIndexBench [benchmark flags] [pfx2as.gz]
//
// The table file defaults to $OSTREL_PFX2AS, else
// ../shared/data/rib-20140513-pfx2as.gz (relative to the working directory).
// It is read with a small local parser (network TAB length TAB AS[_AS...])
// and coalesced, as the database loader does.
#include <libRavek/RavekIpv4LpmIndex.hh>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using Ravek::Ipv4Address;
using Ravek::ipv4addr_t;
using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;
using Ravek::Ostrel::Ipv4LpmIndex;

namespace {

using ASSet = std::set<uint32_t>;
using Table = Ipv4Routes<ASSet>;
using Index = Ipv4LpmIndex<ASSet>;

// Filled by main before the benchmarks run and only read afterwards; TheIndex() and the build
// benchmark both take their routes from it.
Table g_table;
std::vector<ipv4addr_t> g_addrs;

// Decompresses the whole file into memory, then cuts it into lines. A line with fewer than two
// tabs, an unparsable network or a length above 32 is skipped without failing the load; false
// means the file did not open or no prefix was left.
bool LoadPfx2As(const std::string& path, Table& table)
{
  // In read mode zlib passes data without a gzip header through unchanged, so an uncompressed
  // table loads too.
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr)
    return false;
  std::string text;
  char buf[1 << 16];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  gzclose(gz);
  std::string_view rest(text);
  while (!rest.empty()) {
    // A last line without a newline gives npos: substr then takes all that is left, and rest
    // becomes empty, which ends the loop.
    size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    size_t t1 = line.find('\t');
    // A missing first tab carries npos into t2, so the one test below covers both tabs.
    size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos)
      continue;
    ipv4addr_t network;
    if (!Ipv4Address::Parse(line.substr(0, t1), network))
      continue;
    unsigned len = static_cast<unsigned>(std::strtoul(std::string(line.substr(t1 + 1, t2 - t1 - 1)).c_str(), nullptr, 10));
    // Checked before the cast to uint8_t below, which would turn 280 into 24.
    if (len > 32)
      continue;
    ASSet ases;
    std::string field(line.substr(t2 + 1));
    // For "701_1239", strtoul stops at the underscore, p steps over that one character, and the
    // next pass reads 1239. Any single character works as separator; the loop stops where no
    // number starts.
    for (char* p = field.data(); *p != '\0';) {
      char* end;
      unsigned long as = std::strtoul(p, &end, 10);
      if (end == p)
        break;
      ases.insert(static_cast<uint32_t>(as));
      p = *end == '\0' ? end : end + 1;
    }
    // A network and length listed twice keep the AS set of the later line.
    table[Ipv4Prefix(Ipv4Address(network), static_cast<uint8_t>(len))] = ases;
  }
  table.Coalesce();
  return !table.Empty();
}

// The second number in statm is the resident size in pages; the factor 4 holds for 4 KiB pages. If
// the file can't be read, the result is 0.
long ResidentKiB()
{
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * 4;
}

// The index is built on the first call, so g_table must be loaded by then; later calls return the
// same object.
const Index& TheIndex()
{
  static const Index index(g_table);
  return index;
}

void BM_BuildIndex(benchmark::State& state)
{
  for (auto _ : state) {
    // Destroyed at the end of each pass, so the measured time includes the teardown.
    Index index(g_table);
    benchmark::DoNotOptimize(index.Values().data());
  }
  // One more build outside the timed loop, just to read the counters from.
  Index index(g_table);
  state.counters["prefixes"] = g_table.Size();
  state.counters["distinctValues"] = static_cast<double>(index.Values().size());
  state.counters["nodes"] = static_cast<double>(index.Trie().NodeCount());
  state.counters["leaves"] = static_cast<double>(index.Trie().LeafCount());
  state.counters["trieKiB"] = static_cast<double>(index.Trie().MemoryBytes()) / 1024;
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);

void BM_IndexLookup(benchmark::State& state)
{
  const Index& index = TheIndex();
  // Not a count of hits: it adds up mask lengths and value ids so that the lookups have a result
  // that is used.
  uint64_t routed = 0;
  for (auto _ : state) {
    Index::Match match;
    for (ipv4addr_t addr : g_addrs) {
      if (index.Lookup(addr, match))
        routed += match.prefix.MaskLength() + match.valueId;
    }
    benchmark::DoNotOptimize(routed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_addrs.size()));
}
BENCHMARK(BM_IndexLookup)->Unit(benchmark::kMillisecond);

void BM_IndexCode(benchmark::State& state)
{
  const Index& index = TheIndex();
  uint64_t sum = 0;
  for (auto _ : state) {
    for (ipv4addr_t addr : g_addrs)
      sum += index.Code(addr);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * g_addrs.size()));
}
BENCHMARK(BM_IndexCode)->Unit(benchmark::kMillisecond);

void BM_FindLongest(benchmark::State& state)
{
  uint64_t routed = 0;
  // A slice of the addresses: FindLongest is some thirty times slower.
  size_t count = g_addrs.size() / 16;
  for (auto _ : state) {
    std::pair<Ipv4Prefix, const ASSet*> found;
    for (size_t i = 0; i < count; ++i) {
      if (g_table.FindLongest(Ipv4Address(g_addrs[i]), found))
        routed += found.first.MaskLength();
    }
    benchmark::DoNotOptimize(routed);
  }
  // Counts only the slice, so items per second compare directly with the index benchmarks, while
  // the times per iteration do not.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
}
BENCHMARK(BM_FindLongest)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
  // Removes the benchmark flags it recognises from argv, so argv[1] below can be the table path.
  // That argument wins over the environment variable, which wins over the default.
  benchmark::Initialize(&argc, argv);
  std::string path = "../shared/data/rib-20140513-pfx2as.gz";
  if (const char* env = std::getenv("OSTREL_PFX2AS"))
    path = env;
  if (argc > 1)
    path = argv[1];
  if (!LoadPfx2As(path, g_table)) {
    std::fprintf(stderr, "cannot load a prefix table from %s\n", path.c_str());
    return 1;
  }

  // One cold build, measured in time and resident memory.
  long before = ResidentKiB();
  auto start = std::chrono::steady_clock::now();
  // The first call to TheIndex(), hence the one that builds; an earlier call would leave nothing
  // to measure here.
  const Index& index = TheIndex();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  long after = ResidentKiB();
  std::fprintf(stderr,
               "table %s: %u prefixes after coalescing; index: %zu distinct values, %zu nodes, %zu leaves, "
               "trie %.2f MiB, built in %.1f ms, resident memory +%.2f MiB\n",
               path.c_str(), g_table.Size(), index.Values().size(), index.Trie().NodeCount(),
               index.Trie().LeafCount(), static_cast<double>(index.Trie().MemoryBytes()) / (1 << 20), ms,
               static_cast<double>(after - before) / 1024);

  // The fixed seed gives the same addresses on every run. They are allocated after the resident
  // memory was read, so they don't count towards the index.
  std::mt19937_64 rng(1);
  g_addrs.resize(1 << 22);
  for (ipv4addr_t& a : g_addrs)
    a = static_cast<ipv4addr_t>(rng());

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
