// Resource bounds of the readers: a count that claims more than the data
// holds fails at the end of the data without memory reserved for the claim,
// a RouteViews text of one enormous token streams through in small, fixed
// memory, and so does an AS names file that inflates to far more than it
// holds, or is refused.
//
// This program replaces the global operator new and delete to count the bytes
// that C++ code holds (every standard container allocates through them), so
// a test can take the peak of what one operation held.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "OstrelTestUtil.hh"
#include "ostrel/inputs/AsNames.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"
#include "Sanitized.hh"
#include "SerializationSupport.hh"

namespace {

// Bytes held through operator new, and the most held since the last reset;
// atomic, since a reader may decode its file on a thread of its own.
std::atomic<size_t> g_held = 0;
std::atomic<size_t> g_peak = 0;

// Every block carries its size in front of it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size)
{
  void* block = std::malloc(size + kHeader);
  if (block == nullptr)
    throw std::bad_alloc();
  *static_cast<size_t*>(block) = size;
  const size_t held = g_held += size;
  for (size_t peak = g_peak; held > peak && !g_peak.compare_exchange_weak(peak, held);) {
  }
  return static_cast<char*>(block) + kHeader;
}

void Release(void* p) noexcept
{
  if (p == nullptr)
    return;
  void* block = static_cast<char*>(p) - kHeader;
  g_held -= *static_cast<size_t*>(block);
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }

namespace {

using namespace OstrelTest;
using Ravek::Ostrel::AS2Ipv4NetDb;
using Ravek::Ostrel::Ipv4Net2ASDb;
using SerializationSupport::Bytes;
using SerializationSupport::PutU32;
using SerializationSupport::PutU64;
using SerializationSupport::PutU8;

// The most that op held through operator new above what was held before it.
template <typename Op>
size_t PeakHeldBy(Op&& op)
{
  const size_t before = g_held;
  g_peak = g_held.load();
  op();
  return g_peak - before;
}

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A prefix-to-origin database file whose counts claim more than it holds.
TEST(ResourceBounds, ClaimedCountsInTheDatabaseFileAreNotReservedFor)
{
  TempDir dir;
  Bytes entries;
  for (uint32_t i = 0; i < 3; ++i) {
    PutU32(entries, 0x0a000000u + (i << 24));
    PutU64(entries, 1);
    PutU32(entries, 64500 + i);
  }
  Bytes manyEntries;  // section 8 claims 2^60 entries and holds three
  for (int len = 0; len < 8; ++len)
    PutU64(manyEntries, 0);
  PutU64(manyEntries, uint64_t{1} << 60);
  manyEntries.insert(manyEntries.end(), entries.begin(), entries.end());

  Bytes bigSet = manyEntries;  // an entry whose AS set claims 2^60 numbers
  bigSet.resize(bigSet.size() - entries.size());
  PutU32(bigSet, 0x0a000000u);
  PutU64(bigSet, uint64_t{1} << 60);
  for (uint32_t as = 1; as <= 100; ++as)
    PutU32(bigSet, as);

  for (const Bytes& bytes : {manyEntries, bigSet}) {
    WriteFile(dir / "claim.db", AsString(bytes));
    Ipv4Net2ASDb db;
    bool loaded = true;
    const size_t held = PeakHeldBy([&] { loaded = db.Load(dir / "claim.db"); });
    EXPECT_FALSE(loaded);
    EXPECT_LT(held, size_t{64} << 10);
  }
  // The complete data loads, for contrast.
  Bytes complete = manyEntries;
  complete[8 * 8 + 7] = 3;
  complete[8 * 8] = 0;
  for (int len = 9; len <= 32; ++len)
    PutU64(complete, 0);
  WriteFile(dir / "complete.db", AsString(complete));
  Ipv4Net2ASDb db;
  EXPECT_TRUE(db.Load(dir / "complete.db"));
  EXPECT_EQ(db.Entries().Size(), 3u);
}

// The same claims on the other four channels of the table.
template <class Channel>
class ClaimedCounts : public ::testing::Test {};
using Channels = ::testing::Types<SerializationSupport::FileChannel, SerializationSupport::DescriptorChannel,
                                  SerializationSupport::GZChannel, SerializationSupport::BZ2Channel>;
TYPED_TEST_SUITE(ClaimedCounts, Channels);

TYPED_TEST(ClaimedCounts, AreNotReservedFor)
{
  SerializationSupport::TempDir dir;
  Bytes bytes;
  PutU64(bytes, uint64_t{1} << 60);  // section 0 claims 2^60 entries
  PutU32(bytes, 0);
  PutU64(bytes, uint64_t{1} << 60);  // and its entry 2^60 AS numbers
  for (uint32_t as = 1; as <= 100; ++as)
    PutU32(bytes, as);
  TypeParam::Store(dir / "claim", bytes);
  Ravek::Ipv4Routes<std::set<uint32_t>> table;
  SerializationSupport::Result result{};
  const size_t held = PeakHeldBy([&] { result = TypeParam::Read(dir / "claim", table); });
  EXPECT_FALSE(result.ok);
  EXPECT_LT(held, size_t{64} << 10);
}

TEST(ResourceBounds, ClaimedCountsInTheASFileAreNotReservedFor)
{
  TempDir dir;
  Bytes bytes;
  PutU32(bytes, 0xffffffffu);  // ASes
  PutU32(bytes, 64500);
  PutU8(bytes, 33);            // groups
  PutU8(bytes, 24);
  PutU32(bytes, 0xffffffffu);  // prefixes, the most the field can claim
  for (uint32_t i = 0; i < 100; ++i)
    PutU32(bytes, 0xc0000000u + (i << 8));
  WriteFile(dir / "claim.db", AsString(bytes));
  AS2Ipv4NetDb db;
  bool loaded = true;
  const size_t held = PeakHeldBy([&] { loaded = db.Load(dir / "claim.db"); });
  EXPECT_FALSE(loaded);
  EXPECT_LT(held, size_t{64} << 10);
  ASSERT_EQ(db.Nets().size(), 1u);
  EXPECT_EQ(db.Nets().at(64500).Size(), 100u);  // what was there is kept
}

// ---------------------------------------------------------------------------
// One enormous token in a RouteViews text.

// Writes a gzip file of the pieces, each repeated its number of times,
// without holding the text.
void WriteGzipText(const std::string& path, const std::vector<std::pair<std::string, size_t>>& pieces)
{
  gzFile gz = gzopen(path.c_str(), "wb1");
  ASSERT_NE(gz, nullptr);
  for (const auto& [piece, times] : pieces) {
    std::string chunk;
    const size_t perChunk = std::max<size_t>(1, (64 << 10) / piece.size());
    for (size_t i = 0; i < perChunk; ++i)
      chunk += piece;
    for (size_t done = 0; done < times; done += perChunk) {
      const size_t n = std::min(perChunk, times - done) * piece.size();
      ASSERT_EQ(gzwrite(gz, chunk.data(), static_cast<unsigned>(n)), static_cast<int>(n));
    }
  }
  ASSERT_EQ(gzclose(gz), Z_OK);
}

std::string Listing(const Ipv4Net2ASDb& db)
{
  std::vector<std::pair<Ravek::Ipv4Prefix, std::set<uint32_t>>> entries;
  db.Entries().SortByKey(entries, true);
  std::string out;
  for (const auto& [prefix, set] : entries) {
    out += prefix.ToString() + ":";
    for (uint32_t as : set) {
      out += ' ';
      out += std::to_string(as);
    }
    out += "\n";
  }
  return out;
}

// What a load did in a child process of its own, so that its peak resident
// size is its own.
struct LoadReport {
  bool loaded = false;
  size_t peakHeld = 0;     // bytes, through operator new
  long residentGrowth = 0; // kB of peak resident size above the child's start
  std::string listing;
};

LoadReport LoadInChild(const std::string& path)
{
  int fds[2];
  if (pipe(fds) != 0)
    throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage start{}, end{};
    getrusage(RUSAGE_SELF, &start);
    Ipv4Net2ASDb db;
    bool loaded = false;
    const size_t held = PeakHeldBy([&] { loaded = db.LoadCAIDARouteViews(path); });
    getrusage(RUSAGE_SELF, &end);
    const std::string report = std::to_string(loaded) + " " + std::to_string(held) + " " +
                               std::to_string(end.ru_maxrss - start.ru_maxrss) + "\n" + Listing(db);
    ssize_t put = write(fds[1], report.data(), report.size());
    _exit(put == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  LoadReport report;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "the loading child ended with status " << status;
    return report;
  }
  const size_t eol = text.find('\n');
  int loaded = 0;
  std::sscanf(text.c_str(), "%d %zu %ld", &loaded, &report.peakHeld, &report.residentGrowth);
  report.loaded = loaded != 0;
  report.listing = text.substr(eol + 1);
  return report;
}

TEST(ResourceBounds, OneHugeTokenStreamsThroughInSmallMemory)
{
  const size_t n = size_t{100} << 20;  // 100 MB
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> pieces;
    bool loaded;
    std::string listing;
  };
  const std::vector<Case> cases = {
      {"network token", {{"1", n}, {"\t24\t1\n10.1.0.0\t16\t2\n", 1}}, true, "10.1.0.0/16: 2\n"},
      {"mask-length field of nines, a skipped line",
       {{"10.0.0.0\t24\t1\n10.1.0.0\t", 1}, {"9", n}, {"\t2\n10.2.0.0\t16\t3\n", 1}}, true,
       "10.0.0.0/24: 1\n10.2.0.0/16: 3\n"},
      {"mask-length field of leading zeros", {{"10.1.0.0\t", 1}, {"0", n}, {"16\t2\n", 1}}, true, "10.1.0.0/16: 2\n"},
      {"AS field of one digit run", {{"10.0.0.0\t24\t", 1}, {"9", n}, {"_7\n", 1}}, true, "10.0.0.0/24: 7\n"},
      {"AS field repeating two numbers", {{"10.0.0.0\t24\t", 1}, {"7018_3356_", n / 10}, {"\n", 1}}, true,
       "10.0.0.0/24: 3356 7018\n"},
      {"line without white space", {{"a", n}}, false, ""},
      {"skipped line of a fourth field", {{"10.0.0.0\t24\t1\t", 1}, {"x", n}, {"\n10.1.0.0\t16\t2\n", 1}}, true,
       "10.1.0.0/16: 2\n"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteGzipText(dir / "huge.gz", c.pieces);
    const LoadReport report = LoadInChild(dir / "huge.gz");
    EXPECT_EQ(report.loaded, c.loaded);
    EXPECT_EQ(report.listing, c.listing);
    EXPECT_LT(report.peakHeld, size_t{4} << 20);
    if (!OstrelTest::kSanitized) {  // the sanitizer's shadow memory and quarantine count as resident
      EXPECT_LT(report.residentGrowth, 64L << 10);
    }
    std::printf("[ info     ] %s: peak held %zu kB, resident growth %ld kB\n", c.what, report.peakHeld >> 10,
                report.residentGrowth);
  }
}

// AS names files of a few hundred kilobytes that inflate to tens of
// megabytes: blanks, one long string or number, punctuation without a token,
// deep nesting (refused), and a catalogue that repeats one record (read).
// Either way no more than a few megabytes are held (a token of up to 1 MiB,
// which the parser holds twice, in growing buffers).
TEST(ResourceBounds, AsNamesFilesThatInflateAreReadInSmallMemoryOrRefused)
{
  const size_t n = size_t{32} << 20;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, size_t>> pieces;
    const char* error;  // the reason after the file's name; empty: read
  };
  const std::vector<Case> cases = {
      {"blanks", {{" ", n}, {R"({"1": "A"})", 1}},
       "a string, number or run of blanks and punctuation longer than 1048576 bytes from byte offset 0"},
      {"one long string", {{R"({"1": ")", 1}, {"a", n}, {R"("})", 1}},
       "a string, number or run of blanks and punctuation longer than 1048576 bytes from byte offset 6"},
      {"one long number passed over", {{R"({"ASes": [], "x": )", 1}, {"7", n}, {"}", 1}},
       "a string, number or run of blanks and punctuation longer than 1048576 bytes from byte offset 18"},
      {"punctuation passed over", {{R"({"ASes": [], "x": [)", 1}, {"[], ", n / 4}, {"[]]}", 1}},
       "a string, number or run of blanks and punctuation longer than 1048576 bytes from byte offset 13"},
      {"deep nesting", {{R"({"ASes": [], "x": )", 1}, {"[", n}}, "arrays and objects nested deeper than 64"},
      {"one record repeated", {{R"({"ASes": [)", 1}, {R"({"number": 64500, "name": "X", "x": {"a": [1]}}, )", n / 48},
                               {R"({"number": 64500, "name": "LAST"}]})", 1}},
       ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteGzipText(dir / "names.json.gz", c.pieces);
    Ravek::Ostrel::AsNames names;
    Ravek::Ostrel::Failure failure;
    bool read = false;
    const size_t held = PeakHeldBy([&] { read = Ravek::Ostrel::ReadAsNames(dir / "names.json.gz", names, failure); });
    EXPECT_EQ(read, *c.error == '\0') << Describe(failure);
    if (read) {
      EXPECT_EQ(names, (Ravek::Ostrel::AsNames{{64500, "LAST", "", ""}}));
    } else {
      EXPECT_EQ(Describe(failure), dir / "names.json.gz" + ": " + c.error);
      EXPECT_EQ(failure.status, Ravek::Ostrel::FailureStatus::Malformed);
      EXPECT_EQ(failure.path, dir / "names.json.gz");
    }
    EXPECT_LT(held, size_t{16} << 20);
    std::printf("[ info     ] %s: peak held %zu kB\n", c.what, held >> 10);
  }
}

}  // namespace
