// Prefix table serialization on the five channels: writing (to /dev/null, so
// the figures are the library's and the compressors' work, not the disk's)
// and reading back from a file, for the origin-AS table of a real RouteViews
// table.
//
// The table comes from the RouteViews prefix-to-AS file named by
// OSTREL_PFX2AS (default ../shared/data/rib-20140513-pfx2as.gz, relative to
// the working directory), coalesced; without it, a random table of 200000
// entries stands in.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include <libRavek/RavekIpv4Routes.hh>

namespace {

using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Table = Ravek::Ipv4Routes<std::set<uint32_t>>;

// Falls back to random entries both when the file does not open and when it opens but yields none.
// The callers therefore get a table with entries in either case.
Table LoadTable()
{
  Table table;
  const char* env = std::getenv("OSTREL_PFX2AS");
  const std::string path = env ? env : "../shared/data/rib-20140513-pfx2as.gz";
  if (gzFile gz = gzopen(path.c_str(), "rb")) {
    char line[256];
    while (gzgets(gz, line, sizeof line)) {
      char* save = nullptr;
      // strtok_r cuts the line in place, writing terminators over the tabs, and gives null for a
      // missing field. The test below needs all three fields before it uses any of them.
      const char* net = strtok_r(line, "\t", &save);
      const char* len = strtok_r(nullptr, "\t", &save);
      const char* as = strtok_r(nullptr, "\t\n", &save);
      Ravek::ipv4addr_t addr;
      // Origins are inserted, so repeated lines for a prefix add to its set. strtoul stops at the
      // first character that is not a digit, so a field such as 10_20 contributes only 10.
      if (net && len && as && Ipv4Address::Parse(net, addr) && atoi(len) <= 32)
        table[Ipv4Prefix(Ipv4Address(addr), static_cast<uint8_t>(atoi(len)))].insert(
          static_cast<uint32_t>(strtoul(as, nullptr, 10)));
    }
    gzclose(gz);
    table.Coalesce();
  }
  if (table.Empty()) {
    std::mt19937 rng(1);
    while (table.Size() < 200000) {
      const uint8_t len = static_cast<uint8_t>(8 + rng() % 25);
      table[Ipv4Prefix(Ipv4Address(static_cast<uint32_t>(rng())), len)] = {static_cast<uint32_t>(rng() % 60000)};
    }
  }
  return table;
}

// Loaded once and then shared. The write benchmarks, SavedFile and the comparisons after reading
// all refer to this one table.
const Table& TheTable()
{
  static const Table table = LoadTable();
  return table;
}

// The table's bytes in a file on each channel, made once.
const std::string& SavedFile(const std::string& channel)
{
  // Remembers the channels already written, since the library may call a benchmark function
  // several times while it settles the iteration count. References into a std::map survive later
  // insertions, so the returned path stays valid.
  static std::map<std::string, std::string> files;
  auto it = files.find(channel);
  if (it != files.end())
    return it->second;
  // The name depends only on the channel, so a later run overwrites the file of an earlier one.
  const std::string path = (std::filesystem::temp_directory_path() / ("ostrel-bench." + channel)).string();
  const Table& table = TheTable();
  if (channel == "gzip") {
    gzFile gz = gzopen(path.c_str(), "wb");
    table.Write(gz);
    // Closing writes out what the compressor still holds, so it has to happen before anything
    // reads the file. The bzip2 branch needs the same, and the raw branch gets it from the
    // stream's destructor at the end of its block.
    gzclose(gz);
  } else if (channel == "bzip2") {
    BZFILE* bz = BZ2_bzopen(path.c_str(), "wb");
    table.BZWrite(bz);
    BZ2_bzclose(bz);
  } else {
    std::ofstream os(path, std::ios::binary);
    table.Write(os);
  }
  return files.emplace(channel, path).first->second;
}

// Common end of the read and write benchmarks. The byte rate uses the uncompressed StreamedLength
// on each channel, so gzip and bzip2 can be compared directly with the raw ones.
void Finish(benchmark::State& state, bool ok)
{
  if (!ok)
    state.SkipWithError("I/O failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TheTable().StreamedLength()));
  state.counters["entries"] = TheTable().Size();
}

void BM_StreamedLength(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(TheTable().StreamedLength());
  state.counters["bytes"] = static_cast<double>(TheTable().StreamedLength());
}
BENCHMARK(BM_StreamedLength)->Unit(benchmark::kMillisecond);

void BM_WriteStream(benchmark::State& state)
{
  bool ok = true;
  for (auto _ : state) {
    std::ofstream os("/dev/null", std::ios::binary);
    // After a failure the && skips all further writes, but the loop still runs to its end and
    // Finish reports the error. Opening and closing the stream are part of the timed work.
    ok = ok && TheTable().Write(os);
  }
  Finish(state, ok);
}
void BM_WriteFile(benchmark::State& state)
{
  bool ok = true;
  for (auto _ : state) {
    FILE* fp = fopen("/dev/null", "wb");
    // The FILE* overload signals success with 1, as fwrite does for one item, while the
    // descriptor, gzip and bzip2 forms below are tested for a positive result.
    ok = ok && TheTable().Write(fp) == 1;
    fclose(fp);
  }
  Finish(state, ok);
}
void BM_WriteDescriptor(benchmark::State& state)
{
  bool ok = true;
  for (auto _ : state) {
    const int fd = open("/dev/null", O_WRONLY);
    ok = ok && TheTable().Write(fd) > 0;
    close(fd);
  }
  Finish(state, ok);
}
void BM_WriteGzip(benchmark::State& state)
{
  bool ok = true;
  for (auto _ : state) {
    gzFile gz = gzopen("/dev/null", "wb");
    ok = ok && TheTable().Write(gz) > 0;
    // Closing stays inside the loop because the last compressed data is written only then. Without
    // it, part of the compression would go unmeasured.
    gzclose(gz);
  }
  Finish(state, ok);
}
void BM_WriteBzip2(benchmark::State& state)
{
  bool ok = true;
  for (auto _ : state) {
    BZFILE* bz = BZ2_bzopen("/dev/null", "wb");
    ok = ok && TheTable().BZWrite(bz) > 0;
    BZ2_bzclose(bz);
  }
  Finish(state, ok);
}

void BM_ReadStream(benchmark::State& state)
{
  // Creates the file if needed, before the timing starts, so writing it is not part of the
  // figures.
  const std::string& path = SavedFile("raw");
  // One table serves all iterations, so from the second on Read works on a table that is already
  // filled. The comparison after the loop checks what the last read left, once and outside the
  // timing.
  Table table;
  bool ok = true;
  for (auto _ : state) {
    std::ifstream is(path, std::ios::binary);
    ok = ok && table.Read(is);
  }
  Finish(state, ok && table == TheTable());
}
void BM_ReadFile(benchmark::State& state)
{
  // Reads the file that the ostream overload wrote, as BM_ReadDescriptor does. The final
  // comparison thus also checks that the three uncompressed channels share one format.
  const std::string& path = SavedFile("raw");
  Table table;
  bool ok = true;
  for (auto _ : state) {
    FILE* fp = fopen(path.c_str(), "rb");
    ok = ok && table.Read(fp) == 1;
    fclose(fp);
  }
  Finish(state, ok && table == TheTable());
}
void BM_ReadDescriptor(benchmark::State& state)
{
  const std::string& path = SavedFile("raw");
  Table table;
  bool ok = true;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    ok = ok && table.Read(fd) > 0;
    close(fd);
  }
  Finish(state, ok && table == TheTable());
}
void BM_ReadGzip(benchmark::State& state)
{
  const std::string& path = SavedFile("gzip");
  Table table;
  bool ok = true;
  for (auto _ : state) {
    // Opening and closing belong to each iteration, so each read starts at the beginning of the
    // file with fresh decompressor state.
    gzFile gz = gzopen(path.c_str(), "rb");
    ok = ok && table.Read(gz) > 0;
    gzclose(gz);
  }
  Finish(state, ok && table == TheTable());
}
void BM_ReadBzip2(benchmark::State& state)
{
  const std::string& path = SavedFile("bzip2");
  Table table;
  bool ok = true;
  for (auto _ : state) {
    BZFILE* bz = BZ2_bzopen(path.c_str(), "rb");
    ok = ok && table.BZRead(bz) > 0;
    BZ2_bzclose(bz);
  }
  Finish(state, ok && table == TheTable());
}

// An iteration handles the whole table, hence milliseconds as the unit.
BENCHMARK(BM_WriteStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDescriptor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBzip2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDescriptor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGzip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBzip2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
