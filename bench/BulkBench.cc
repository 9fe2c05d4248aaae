// The stages of a bulk lookup line, one thread, on the 2015 IPv4 and IPv6
// tables (built into a database in a temporary folder): where the
// nanoseconds of "ostrel lookup" go. Per line (items/s is lines per second):
//   LineSplit     finding the line ends of a block, one line at a time
//                 (LineScan::LineLength)
//   LineMasks     the same from 64-byte newline masks (LineScan::ForEachLine,
//                 what the answerers use)
//   Trim          the trimming of each line (LineScan::Trim)
//   ParseV4       the strict IPv4 parse, Ipv4Address::Parse
//   ParseV6       the IPv6 parse (Ipv6Address::Parse)
//   Walk          the batched longest-match walk (QueryEngine::Longest over
//                 64 addresses at a time), random IPv4 addresses
//   Answer        LookupWriter::AnswerAddresses: the walk and the text of
//                 the answers from the per-set cache (Answer - Walk is the
//                 formatting)
//   Block         a whole block through LookupAnswerer (split, trim, parse,
//                 walk, format), text and JSON, IPv4 and IPv6 lines
//   Write         the answers' bytes written to /dev/null
//   Read          BlockReader reading a file of 1,000,000 lines (from the page
//                 cache) in blocks
//   Engine/N      BulkEngine over the same file with N workers whose
//                 answerer only splits the lines and writes nothing: the
//                 reading, the handoffs of the blocks and the writer's
//                 turn, without the answers (Engine/1 - Read is the split)
//
//   BulkBench [benchmark flags]
// The tables default to ../shared/data/rib-20151101-pfx2as.gz and
// ../shared/data/rib6-20151101-pfx2as.gz (relative to the working
// directory); $OSTREL_PFX2AS and $OSTREL_PFX2AS6 name others.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <libRavek/RavekIpv4Address.hh>
#include <libRavek/RavekIpv6Address.hh>

#include "ostrel/bulk/BlockReader.hh"
#include "ostrel/bulk/BulkEngine.hh"
#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/bulk/LineScan.hh"
#include "ostrel/database/Build.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/QueryEngine.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

constexpr size_t kLines = 1 << 16;

std::string Env(const char* name, const char* fallback)
{
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

const QueryEngine& Engine()
{
  static const QueryEngine* engine = [] {
    char folder[] = "/tmp/bulkbench.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
      std::abort();
    BuildOptions options;
    options.inputs = {Env("OSTREL_PFX2AS", "../shared/data/rib-20151101-pfx2as.gz"),
                      Env("OSTREL_PFX2AS6", "../shared/data/rib6-20151101-pfx2as.gz")};
    options.output = std::string(folder) + "/t.db";
    BuildReport report;
    Failure failure;
    if (!BuildDatabase(options, report, failure)) {
      std::fprintf(stderr, "BulkBench: %s\n", Describe(failure).c_str());
      std::exit(1);
    }
    auto* e = new QueryEngine;
    if (!e->OpenDatabase(options.output, false)) {
      std::fprintf(stderr, "BulkBench: %s\n", Describe(e->LastFailure()).c_str());
      std::exit(1);
    }
    // The mapping stays; the name goes.
    ::unlink(options.output.c_str());
    ::rmdir(folder);
    return e;
  }();
  return *engine;
}

std::vector<uint32_t> RandomV4(size_t n)
{
  std::mt19937_64 rng(42);
  std::vector<uint32_t> addrs(n);
  for (uint32_t& a : addrs)
    a = static_cast<uint32_t>(rng());
  return addrs;
}

std::string Dotted(uint32_t a)
{
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
         std::to_string(a & 255);
}

// The lines of a block: random IPv4 addresses, or IPv6 ones (half inside a
// routed /32-ish space, half anywhere), newline-terminated, with the bytes
// a block keeps readable after its text.
std::string Block(bool v6)
{
  std::mt19937_64 rng(7);
  std::string text;
  for (size_t i = 0; i < kLines; ++i) {
    if (!v6) {
      text += Dotted(static_cast<uint32_t>(rng()));
    } else {
      const uint64_t high = i % 2 ? rng() : (0x2001'0db8'0000'0000ull | (rng() >> 32)) ^ 0x0c00'0000'0000'0000ull;
      text += Ipv6Address(high, rng()).ToString();
    }
    text += '\n';
  }
  return text;
}

std::vector<std::string_view> Lines(const std::string& text)
{
  std::vector<std::string_view> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    lines.emplace_back(text.data() + at, nl - at);
    at = nl + 1;
  }
  return lines;
}

void LineSplit(benchmark::State& state)
{
  std::string text = Block(false);
  const size_t size = text.size();
  text.append(LineScan::kReadPast, '\n');
  for (auto _ : state) {
    const char* p = text.data();
    const char* const end = p + size;
    size_t lines = 0;
    while (p != end) {
      const size_t length = LineScan::LineLength(p, end);
      p = length == static_cast<size_t>(end - p) ? end : p + length + 1;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}
BENCHMARK(LineSplit);

void LineMasks(benchmark::State& state)
{
  std::string text = Block(false);
  const size_t size = text.size();
  text.append(LineScan::kReadPast, '\n');
  for (auto _ : state) {
    size_t lines = 0;
    LineScan::ForEachLine(std::string_view(text.data(), size), [&](std::string_view line) {
      benchmark::DoNotOptimize(line.data());
      ++lines;
    });
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}
BENCHMARK(LineMasks);

void Trim(benchmark::State& state)
{
  const std::string text = Block(false);
  const std::vector<std::string_view> lines = Lines(text);
  for (auto _ : state) {
    size_t sum = 0;
    for (std::string_view line : lines)
      sum += LineScan::Trim(line).size();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(Trim);

void ParseV4(benchmark::State& state)
{
  const std::string text = Block(false);
  const std::vector<std::string_view> lines = Lines(text);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (std::string_view line : lines) {
      uint32_t addr = 0;
      Ipv4Address::Parse(line, addr);
      sum += addr;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(ParseV4);

void ParseV6(benchmark::State& state)
{
  const std::string text = Block(true);
  const std::vector<std::string_view> lines = Lines(text);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (std::string_view line : lines) {
      Ipv6Address addr;
      Ipv6Address::Parse(line, addr);
      sum += addr.Low();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(ParseV6);

void Walk(benchmark::State& state)
{
  const QueryEngine& engine = Engine();
  const std::vector<uint32_t> addrs = RandomV4(kLines);
  uint32_t entries[64];
  unsigned lengths[64];
  for (auto _ : state) {
    for (size_t at = 0; at < addrs.size(); at += 64)
      engine.Longest<Ipv4Family>(std::span(addrs).subspan(at, 64), entries, lengths);
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs.size()));
}
BENCHMARK(Walk);

void Answer(benchmark::State& state)
{
  const QueryEngine& engine = Engine();
  const std::vector<uint32_t> addrs = RandomV4(kLines);
  std::vector<std::string> texts;
  for (uint32_t a : addrs)
    texts.push_back(Dotted(a));
  const std::vector<std::string_view> queries(texts.begin(), texts.end());
  OutputBuffer out(OutputBuffer::InMemory{}, size_t{1} << 22);
  LookupWriter writer(engine, out, {});
  for (auto _ : state) {
    out.Clear();
    writer.AnswerAddresses(queries, addrs);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * addrs.size()));
}
BENCHMARK(Answer);

template <bool V6, bool Json>
void WholeBlock(benchmark::State& state)
{
  const QueryEngine& engine = Engine();
  std::string text = Block(V6);
  const size_t size = text.size();
  text.append(LineScan::kReadPast, '\n');
  LookupAnswerer answerer(engine, {Json, false, false});
  BulkBlockOutput out;
  for (auto _ : state) {
    out.Text().Clear();
    answerer.AnswerBlock(std::string_view(text.data(), size), out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}
BENCHMARK(WholeBlock<false, false>)->Name("Block/v4/text");
BENCHMARK(WholeBlock<false, true>)->Name("Block/v4/json");
BENCHMARK(WholeBlock<true, false>)->Name("Block/v6/text");

void Write(benchmark::State& state)
{
  const QueryEngine& engine = Engine();
  std::string text = Block(false);
  const size_t size = text.size();
  text.append(LineScan::kReadPast, '\n');
  LookupAnswerer answerer(engine, {});
  BulkBlockOutput block;
  answerer.AnswerBlock(std::string_view(text.data(), size), block);
  const int fd = ::open("/dev/null", O_WRONLY);
  OutputBuffer out(fd);
  for (auto _ : state)
    out.PutBlock(block.Text().Held());
  out.Flush();
  ::close(fd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLines));
}
BENCHMARK(Write);

// A file of kFileLines random IPv4 lines, open for reading (deleted: the
// descriptor stays).
constexpr size_t kFileLines = 1000000;
int LinesFile()
{
  static const int fd = [] {
    char path[] = "/tmp/bulkbench-lines.XXXXXX";
    const int made = ::mkstemp(path);
    if (made < 0)
      std::abort();
    ::unlink(path);
    std::mt19937_64 rng(3);
    std::string text;
    for (size_t i = 0; i < kFileLines; ++i)
      text += Dotted(static_cast<uint32_t>(rng())) + '\n';
    if (::write(made, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::abort();
    return made;
  }();
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

void Read(benchmark::State& state)
{
  InputBlock block;
  for (auto _ : state) {
    BlockReader reader(LinesFile());
    size_t bytes = 0;
    while (reader.Next(block) == BlockReader::Status::Block)
      bytes += block.Text().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFileLines));
}
BENCHMARK(Read);

// Splits the lines of each block and answers nothing.
class SplitOnly final : public BulkAnswerer {
public:
  void AnswerBlock(std::string_view text, BulkBlockOutput& out) override
  {
    uint64_t lines = 0;
    LineScan::ForEachLine(text, [&](std::string_view) { ++lines; });
    out.SetLines(lines);
  }
};

void Engine(benchmark::State& state)
{
  std::vector<SplitOnly> answerers(static_cast<size_t>(state.range(0)));
  std::vector<BulkAnswerer*> workers;
  for (SplitOnly& a : answerers)
    workers.push_back(&a);
  BulkEngine engine(workers);
  const int fd = ::open("/dev/null", O_WRONLY);
  OutputBuffer out(fd);
  for (auto _ : state) {
    const BulkResult result = engine.Run(LinesFile(), out);
    benchmark::DoNotOptimize(result.lines);
  }
  out.Flush();
  ::close(fd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kFileLines));
}
BENCHMARK(Engine)->Arg(1)->Arg(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
