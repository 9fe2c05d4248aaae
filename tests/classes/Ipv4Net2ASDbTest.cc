// Ipv4Net2ASDb: the RouteViews loader on small gzip files written here with
// zlib, and against the reference loaders built the plain way (reading tokens
// or lines by formatted extraction, std::regex, operator[] for every record,
// then Coalesce()).
// GCC 12 warns about std::function inside <regex> as maybe uninitialized
// when optimising with the sanitizers; a known false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GzipWrite.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"
#include "PlainRouteViewsLoader.hh"
#include "RealData.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;
using OstrelTest::LineCounts;
using OstrelTest::LineReferenceLoad;
using OstrelTest::ReferenceLoad;

namespace {

using ASSet = std::set<uint32_t>;
using Listing = std::vector<std::pair<std::string, ASSet>>;

using OstrelTest::Gzip;

// Every entry as ("a.b.c.d/len", set), ascending.
Listing List(const Ipv4Net2ASDb::NetASes& table)
{
  std::vector<std::pair<Ipv4Prefix, ASSet>> entries;
  table.SortByKey(entries, true);
  Listing listing;
  for (const auto& [prefix, set] : entries)
    listing.emplace_back(prefix.ToString(), set);
  return listing;
}

// The real 2014 table: in ../shared/data beside the source tree, or in the
// folder that OSTREL_DATA_DIR names.
std::string RealTable()
{
  return OstrelTest::RealDataDir() + "/rib-20140513-pfx2as.gz";
}

LineCounts Counts(const RouteViewsLoadReport& report)
{
  return LineCounts{report.records, report.skippedLines, report.firstSkippedLine};
}

class Ipv4Net2ASDbTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "net2asdb-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    _dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(_dir); }

  std::string Path(const std::string& name) const { return (_dir / name).string(); }

  std::string WriteFile(const std::string& name, const std::string& bytes) const
  {
    std::string path = Path(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
  }

  std::string WriteGzip(const std::string& name, const std::string& text) const
  {
    return WriteFile(name, Gzip(text));
  }

  std::filesystem::path _dir;
};

// Records that coalescing leaves alone: /24s two apart, each with its own AS.
std::string SeparateRecords(int count)
{
  std::string text;
  for (int i = 0; i < count; ++i)
    text += Ipv4Address(0x0a000000u + static_cast<uint32_t>(i) * 512).ToString() + "\t24\t" + std::to_string(i + 1) + "\n";
  return text;
}

Listing SeparateListing(int count)
{
  Listing listing;
  for (int i = 0; i < count; ++i)
    listing.emplace_back(Ipv4Address(0x0a000000u + static_cast<uint32_t>(i) * 512).ToString() + "/24",
                         ASSet{static_cast<uint32_t>(i + 1)});
  return listing;
}

// The database file read byte by byte, without the library: 33 sections,
// each a big-endian uint64_t count and that many entries of a uint32_t
// address, a uint64_t set size and that many uint32_t AS numbers.
struct FileLayout {
  Listing entries;                    // ascending, as List() gives them
  Listing sections[33];               // each section's entries in file order
  std::vector<size_t> entryEnds[33];  // offset just after each entry
  size_t size = 0;                    // bytes of the 33 sections
};

bool ReadLayout(const std::string& bytes, FileLayout& layout)
{
  size_t pos = 0;
  auto get = [&bytes, &pos](size_t width, uint64_t& value) {
    if (bytes.size() - pos < width)
      return false;
    value = 0;
    for (size_t i = 0; i < width; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[pos++]);
    return true;
  };
  for (unsigned len = 0; len <= 32; ++len) {
    uint64_t count;
    if (!get(8, count))
      return false;
    for (uint64_t e = 0; e < count; ++e) {
      uint64_t addr, setSize, number;
      if (!get(4, addr) || !get(8, setSize))
        return false;
      ASSet set;
      for (uint64_t i = 0; i < setSize; ++i) {
        if (!get(4, number))
          return false;
        set.insert(static_cast<uint32_t>(number));
      }
      std::string prefix = Ipv4Prefix(Ipv4Address(static_cast<uint32_t>(addr)), static_cast<uint8_t>(len)).ToString();
      layout.entries.emplace_back(prefix, set);
      layout.sections[len].emplace_back(prefix, set);
      layout.entryEnds[len].push_back(pos);
    }
  }
  layout.size = pos;
  std::sort(layout.entries.begin(), layout.entries.end(), [](const auto& e1, const auto& e2) {
    Ipv4Prefix p1, p2;
    Ipv4Prefix::Parse(e1.first, p1);
    Ipv4Prefix::Parse(e2.first, p2);
    return p1 < p2;
  });
  return true;
}

std::string ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(Ipv4Net2ASDbTest, LoadsRecordsAsTheFormatGivesThem)
{
  struct Case {
    const char* what;
    std::string text;
    bool result;
    Listing entries;
  };
  const std::vector<Case> cases = {
      {"mask lengths 0 and 32 are stored, 33 is skipped and reading goes on",
       "0.0.0.0\t0\t3356\n10.1.2.3\t32\t65000\n10.2.0.0\t33\t1\n10.3.0.0\t16\t2\n",
       true,
       {{"0.0.0.0/0", {3356}}, {"10.1.2.3/32", {65000}}, {"10.3.0.0/16", {2}}}},
      {"the last record of a prefix wins", "10.0.0.0\t24\t1\n10.0.0.0\t24\t2_3\n", true, {{"10.0.0.0/24", {2, 3}}}},
      {"host bits are cleared, so this is the same prefix", "10.0.0.0\t24\t1\n10.0.0.9\t24\t4\n", true,
       {{"10.0.0.0/24", {4}}}},
      {"coalescing sees only the last set of a prefix", "10.0.0.0\t24\t1\n10.0.1.0\t24\t2\n10.0.1.0\t24\t1\n", true,
       {{"10.0.0.0/23", {1}}}},
      {"a repeated origin gives a one-element set", "10.0.0.0\t24\t7018_7018\n", true, {{"10.0.0.0/24", {7018}}}},
      {"an AS field without digits gives an empty set", "10.0.0.0\t24\tAS_SET\n", true, {{"10.0.0.0/24", {}}}},
      {"AS sets with commas and multi-origin fields are both sets",
       "10.0.0.0\t24\t{701,702}\n10.0.1.0\t24\t702_701\n", true, {{"10.0.0.0/23", {701, 702}}}},
      {"empty text", "", false, {}},
      {"any white space but the newline separates fields", "10.0.0.0\t24\t1\r\n10.1.0.0 16\v2\f\n\f11.0.0.0 \t8\r3",
       true, {{"10.0.0.0/24", {1}}, {"10.1.0.0/16", {2}}, {"11.0.0.0/8", {3}}}},
      {"coalescing runs once: siblings merge, merges cascade, covered prefixes go",
       "10.0.0.0\t16\t1\n10.0.0.0\t24\t1\n10.0.1.0\t24\t1\n10.0.2.0\t24\t1\n10.0.3.0\t24\t1\n10.0.5.0\t24\t2\n",
       true, {{"10.0.0.0/16", {1}}, {"10.0.5.0/24", {2}}}},
      // An AS number above 32 bits is not truncated into an unrelated AS
      // (4294967297 is not AS 1): it is left out of the set.
      {"AS numbers above 4294967295 are left out",
       "10.0.0.0\t24\t4294967297\n10.0.1.0\t24\t1\n10.1.0.0\t16\t4294967295_18446744073709551616_"
       "99999999999999999999999_7\n",
       true, {{"10.0.0.0/24", {}}, {"10.0.1.0/24", {1}}, {"10.1.0.0/16", {7, 4294967295u}}}},
      // A network that is not a strict dotted quad is not stored under a
      // made-up address: the record is skipped.
      {"records whose network is not a strict dotted quad are skipped",
       "10.0.0.256\t24\t1\n010.0.0.0\t24\t1\n10.0.0\t24\t1\n1.2.3.4.5\t24\t1\nexample\t24\t1\n10.0.1.0\t24\t2\n", true,
       {{"10.0.1.0/24", {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = WriteGzip("case.gz", c.text);
    Ipv4Net2ASDb db;
    RouteViewsLoadReport report;
    EXPECT_EQ(db.LoadCAIDARouteViews(path, report), c.result);
    EXPECT_EQ(List(db.Entries()), c.entries);
    Ipv4Net2ASDb::NetASes reference;
    EXPECT_EQ(ReferenceLoad(path, reference), c.result);
    EXPECT_EQ(List(reference), c.entries);
    LineCounts counts;
    EXPECT_EQ(LineReferenceLoad(path, reference, counts), c.result);
    EXPECT_EQ(List(reference), c.entries);
    EXPECT_EQ(Counts(report), counts);
    EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Whole);
  }
}

// Damaged lines: each is skipped and counted, and never takes anything from
// the lines around it.
TEST_F(Ipv4Net2ASDbTest, EachLineIsOneRecordOrSkipped)
{
  struct Case {
    const char* what;
    std::string text;
    bool result;
    Listing entries;
    LineCounts counts;  // records, skipped lines, first skipped line
  };
  const std::vector<Case> cases = {
      {"a line without its AS field", "5.5.5.0\t24\n1.2.3.0\t24\t2\n10.0.0.0\t8\t3\n", true,
       {{"1.2.3.0/24", {2}}, {"10.0.0.0/8", {3}}}, {2, 1, 1}},
      {"a line of four fields", "10.0.0.0\t24\t1\textra\n10.1.0.0\t16\t2\n10.2.0.0\t16\t3\n", true,
       {{"10.1.0.0/16", {2}}, {"10.2.0.0/16", {3}}}, {2, 1, 1}},
      {"one field, two fields", "10.0.0.0\n10.1.0.0\t16\n10.2.0.0\t16\t3\n", true, {{"10.2.0.0/16", {3}}},
       {1, 2, 1}},
      {"a mask length that is not a number", "10.0.0.0\t24\t1\n10.1.0.0\tx\t2\n10.2.0.0\t16\t3\n", true,
       {{"10.0.0.0/24", {1}}, {"10.2.0.0/16", {3}}}, {2, 1, 2}},
      {"mask lengths 33 and 65536", "10.0.0.0\t33\t1\n10.0.0.0\t65536\t1\n10.2.0.0\t16\t3\n", true,
       {{"10.2.0.0/16", {3}}}, {1, 2, 1}},
      {"signed mask lengths: +24, -0, -5", "10.0.0.0\t+24\t1\n10.0.0.0\t-0\t2\n10.0.0.0\t-5\t2\n", false, {},
       {0, 3, 1}},
      {"mask lengths with more than digits", "10.0.0.0\t24abc\t1\n10.0.0.0\t0x18\t1\n10.0.0.0\t8.5\t1\n", false,
       {}, {0, 3, 1}},
      {"leading zeros are digits", "10.0.0.0\t024\t1\n10.1.0.0\t0016\t2\n", true,
       {{"10.0.0.0/24", {1}}, {"10.1.0.0/16", {2}}}, {2, 0, 0}},
      {"networks that are not strict dotted quads", "1.2.3\t24\t1\n010.0.0.0\t24\t1\n10.0.1.0\t24\t2\n", true,
       {{"10.0.1.0/24", {2}}}, {1, 2, 1}},
      {"an IPv6 record is not one of this database", "2001:200::\t32\t2500\n10.0.1.0\t24\t2\n", true,
       {{"10.0.1.0/24", {2}}}, {1, 1, 1}},
      {"CRLF line ends", "10.0.0.0\t24\t1\r\n10.1.0.0\t16\t2\r\n", true,
       {{"10.0.0.0/24", {1}}, {"10.1.0.0/16", {2}}}, {2, 0, 0}},
      {"a last line without a newline", "10.0.0.0\t24\t1\n10.1.0.0\t16\t2", true,
       {{"10.0.0.0/24", {1}}, {"10.1.0.0/16", {2}}}, {2, 0, 0}},
      {"a damaged last line without a newline", "10.0.0.0\t24\t1\n10.1.0.0\t16", true, {{"10.0.0.0/24", {1}}},
       {1, 1, 2}},
      {"blank lines are ignored but numbered", "\n \t\r\n10.0.0.0\t24\t1\n\n10.1.0.0\tx\t2\n\n", true,
       {{"10.0.0.0/24", {1}}}, {1, 1, 5}},
      {"nothing but skipped lines", "10.0.0.0\t24\n10.1.0.0\t-16\t2\n", false, {}, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = WriteGzip("case.gz", c.text);
    Ipv4Net2ASDb db;
    RouteViewsLoadReport report;
    EXPECT_EQ(db.LoadCAIDARouteViews(path, report), c.result);
    EXPECT_EQ(List(db.Entries()), c.entries);
    EXPECT_EQ(Counts(report), c.counts);
    EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Whole);
    EXPECT_EQ(report.problem, "");
    Ipv4Net2ASDb::NetASes reference;
    LineCounts counts;
    EXPECT_EQ(LineReferenceLoad(path, reference, counts), c.result);
    EXPECT_EQ(List(reference), c.entries);
    EXPECT_EQ(counts, c.counts);
  }
}

// One bad mask length in the middle of a large table costs that line alone.
TEST_F(Ipv4Net2ASDbTest, ABadLineInTheMiddleOfALargeTableCostsThatLineAlone)
{
  const int count = 30000;
  std::string text = SeparateRecords(count);
  Listing expected = SeparateListing(count);
  const int bad = count / 2;  // line number, from 1
  size_t lineStart = 0;
  for (int i = 1; i < bad; ++i)
    lineStart = text.find('\n', lineStart) + 1;
  const size_t maskStart = text.find('\t', lineStart) + 1;
  text.replace(maskStart, 2, "x");
  expected.erase(expected.begin() + (bad - 1));

  std::string path = WriteGzip("bad-line.gz", text);
  Ipv4Net2ASDb db;
  RouteViewsLoadReport report;
  ASSERT_TRUE(db.LoadCAIDARouteViews(path, report));
  EXPECT_EQ(List(db.Entries()), expected);
  EXPECT_EQ(Counts(report), (LineCounts{count - 1, 1, bad}));
}

TEST_F(Ipv4Net2ASDbTest, AHugeDigitRunIsLeftOutWithoutHarm)
{
  // A regular expression matcher recurses once per digit of such a run and
  // runs out of stack; the digit scan does not care how long it is.
  std::string path = WriteGzip("huge.gz", "10.0.0.0\t24\t" + std::string(1000000, '9') + "_7\n10.1.0.0\t16\t" +
                                              std::string(100, '0') + "8\n");
  Ipv4Net2ASDb db;
  EXPECT_TRUE(db.LoadCAIDARouteViews(path));
  EXPECT_EQ(List(db.Entries()), (Listing{{"10.0.0.0/24", {7}}, {"10.1.0.0/16", {8}}}));
}

TEST_F(Ipv4Net2ASDbTest, ConcatenatedMembersReadAsOneText)
{
  // The member boundaries fall inside a field and between \r and \n.
  // An empty member reads as no text.
  std::string path = WriteFile("two.gz", Gzip("10.0.0.0\t24\t1\n10.1.0.0\t1") + Gzip("") +
                                             Gzip("6\t2\n10.2.0.0\t16\t3\r") + Gzip("\n"));
  Ipv4Net2ASDb db;
  RouteViewsLoadReport report;
  EXPECT_TRUE(db.LoadCAIDARouteViews(path, report));
  EXPECT_EQ(List(db.Entries()), (Listing{{"10.0.0.0/24", {1}}, {"10.1.0.0/16", {2}}, {"10.2.0.0/16", {3}}}));
  EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Whole);
  EXPECT_EQ(Counts(report), (LineCounts{3, 0, 0}));
}

// Every cut of a file fails the load, wherever it falls: in the header, the
// compressed data or the trailer; whatever was read before it is dropped.
TEST_F(Ipv4Net2ASDbTest, AFileCutAnywhereLoadsNothing)
{
  const std::string gz = Gzip(SeparateRecords(300));
  for (size_t cut = 0; cut < gz.size(); ++cut) {
    Ipv4Net2ASDb db;
    ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("good.gz", "10.9.0.0\t16\t9\n")));
    RouteViewsLoadReport report;
    ASSERT_FALSE(db.LoadCAIDARouteViews(WriteFile("cut.gz", gz.substr(0, cut)), report)) << "cut at " << cut;
    ASSERT_TRUE(db.Entries().Empty()) << "cut at " << cut;
    ASSERT_EQ(report.input, RouteViewsLoadReport::Input::Damaged) << "cut at " << cut;
    ASSERT_EQ(report.offset, cut == 0 ? 0 : cut) << "cut at " << cut;
  }
  // A large file cut halfway, after thousands of whole records.
  const std::string large = Gzip(SeparateRecords(20000));
  Ipv4Net2ASDb db;
  RouteViewsLoadReport report;
  EXPECT_FALSE(db.LoadCAIDARouteViews(WriteFile("cut.gz", large.substr(0, large.size() / 2)), report));
  EXPECT_TRUE(db.Entries().Empty());
  EXPECT_GT(report.records, 1000u);
  EXPECT_EQ(report.problem, "the file ends inside gzip member 1 (from offset 0): it is truncated");
}

// Damage of every kind fails the load, however much was read before it.
TEST_F(Ipv4Net2ASDbTest, DamagedGzipLoadsNothing)
{
  const std::string gz = Gzip(SeparateRecords(100));
  const std::string second = Gzip("10.200.0.0\t16\t5\n");
  auto flipped = [&gz](size_t fromEnd) {
    std::string bytes = gz;
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x55);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"a flipped CRC", flipped(8), "gzip member 1 is damaged (incorrect data check)"},
      {"a flipped length", flipped(2), "gzip member 1 is damaged (incorrect length check)"},
      {"damaged compressed data", flipped(gz.size() / 2), ""},
      {"garbage after the member", gz + "garbage after the member",
       "the bytes after gzip member 1 are not a gzip member (incorrect header check)"},
      {"zero padding after the member", gz + std::string(512, '\0'),
       "the bytes after gzip member 1 are not a gzip member (incorrect header check)"},
      {"a member followed by the first byte of another", gz + "\x1f",
       "the file ends inside gzip member 2 (from offset " + std::to_string(gz.size()) + "): it is truncated"},
      {"a member followed by a partial header", gz + second.substr(0, 6), ""},
      {"a member followed by a cut member", gz + second.substr(0, second.size() - 1), ""},
      {"a damaged second member", gz + second.substr(0, second.size() - 8) + "12345678",
       "gzip member 2 is damaged (incorrect data check)"},
      {"a member, then plain text", gz + "10.0.0.0\t24\t1\n",
       "the bytes after gzip member 1 are not a gzip member (incorrect header check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ipv4Net2ASDb db;
    ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("good.gz", "10.9.0.0\t16\t9\n")));
    RouteViewsLoadReport report;
    EXPECT_FALSE(db.LoadCAIDARouteViews(WriteFile("bad.gz", c.bytes), report));
    EXPECT_TRUE(db.Entries().Empty());
    EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Damaged);
    if (!c.problem.empty()) {
      EXPECT_EQ(report.problem, c.problem);
    }
    EXPECT_FALSE(report.problem.empty());
    EXPECT_FALSE(OstrelTest::DecodeGzip(c.bytes).whole);  // the independent reading agrees
  }
}

TEST_F(Ipv4Net2ASDbTest, FilesThatAreNotGzipLoadNothing)
{
  struct Case {
    std::string bytes;
    std::string problem;
  };
  for (const Case& c : {Case{"", "the file is empty, not gzip"},
                        Case{"10.0.0.0\t24\t1\n", "not a gzip file (incorrect header check)"},
                        Case{"\x1f\x8b\x09", "the file ends inside gzip member 1 (from offset 0): it is truncated"},
                        Case{std::string("\x1f\x8b\x09\0\0\0\0\0\0\3", 10) + "data", "not a gzip file (unknown compression method)"}}) {
    Ipv4Net2ASDb db;
    ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("good.gz", "10.9.0.0\t16\t9\n")));
    RouteViewsLoadReport report;
    EXPECT_FALSE(db.LoadCAIDARouteViews(WriteFile("plain.txt", c.bytes), report));
    EXPECT_TRUE(db.Entries().Empty());
    EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Damaged);
    EXPECT_EQ(report.problem, c.problem);
    EXPECT_EQ(report.offset, c.bytes.size() == 3 ? 3u : 0u);
  }
}

// A file of another encoding is told as reading it as gzip tells it, byte
// for byte: the messages, offsets and the cut of a single first byte of the
// gzip magic; the report's encoding is gzip, the one it was read as.
TEST_F(Ipv4Net2ASDbTest, FilesOfAnotherEncodingAreToldAsAGzipReadingTellsThem)
{
  struct Case {
    std::string bytes;
    std::string problem;
    uint64_t offset;
    bool cut;
  };
  const std::string notMember = "the bytes after gzip member 0 are not a gzip member (one byte, not a gzip header)";
  for (const Case& c : {Case{"\x1f", "the file ends inside gzip member 1 (from offset 0): it is truncated", 1, true},
                        Case{"x", notMember, 0, false},
                        Case{"\x8b", notMember, 0, false},
                        Case{std::string(1, '\0'), notMember, 0, false},
                        Case{std::string("\x1f\0", 2), "not a gzip file (incorrect header check)", 0, false},
                        Case{"ab", "not a gzip file (incorrect header check)", 0, false},
                        Case{OstrelTest::Bzip2("10.0.0.0\t24\t1\n"), "not a gzip file (incorrect header check)", 0, false},
                        Case{OstrelTest::Bzip2("10.0.0.0\t24\t1\n").substr(0, 20), "not a gzip file (incorrect header check)", 0,
                             false}}) {
    SCOPED_TRACE(c.problem);
    Ipv4Net2ASDb db;
    RouteViewsLoadReport report;
    EXPECT_FALSE(db.LoadCAIDARouteViews(WriteFile("other", c.bytes), report));
    EXPECT_TRUE(db.Entries().Empty());
    EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Damaged);
    EXPECT_EQ(report.problem, c.problem);
    EXPECT_EQ(report.offset, c.offset);
    EXPECT_EQ(report.cut, c.cut);
    EXPECT_EQ(report.encoding, TextEncoding::Gzip);
    EXPECT_EQ(report.records + report.skippedLines, 0u);
  }
  RouteViewsLoadReport report;
  EXPECT_FALSE(Ipv4Net2ASDb().LoadCAIDARouteViews(Path("missing.gz"), report));
  EXPECT_EQ(report.encoding, TextEncoding::Gzip);
  EXPECT_FALSE(Ipv4Net2ASDb().LoadCAIDARouteViews(_dir.string(), report));
  EXPECT_EQ(report.encoding, TextEncoding::Gzip);
  EXPECT_EQ(report.offset, 0u);
}

TEST_F(Ipv4Net2ASDbTest, AFileThatCannotBeReadLoadsNothing)
{
  Ipv4Net2ASDb db;
  RouteViewsLoadReport report;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("good.gz", "10.9.0.0\t16\t9\n")));
  EXPECT_FALSE(db.LoadCAIDARouteViews(_dir.string(), report));
  EXPECT_TRUE(db.Entries().Empty());
  EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Unreadable);
  EXPECT_EQ(report.problem, "Is a directory");
}

TEST_F(Ipv4Net2ASDbTest, AMissingFileLoadsNothingAndEmptiesTheDatabase)
{
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("good.gz", "10.9.0.0\t16\t9\n")));
  EXPECT_FALSE(db.LoadCAIDARouteViews(Path("missing.gz")));
  EXPECT_TRUE(db.Entries().Empty());
  RouteViewsLoadReport report;
  EXPECT_FALSE(db.LoadCAIDARouteViews(Path("missing.gz"), report));
  EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Unopened);
  EXPECT_EQ(report.problem, "No such file or directory");
}

TEST_F(Ipv4Net2ASDbTest, ASecondLoadReplacesTheFirst)
{
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("a.gz", "10.0.0.0\t24\t1\n10.1.0.0\t16\t2\n")));
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("b.gz", "10.1.0.0\t16\t3\n192.0.2.0\t24\t4\n")));
  EXPECT_EQ(List(db.Entries()), (Listing{{"10.1.0.0/16", {3}}, {"192.0.2.0/24", {4}}}));
}

// Random tables in a small address space with few distinct sets, so that
// siblings merge, merges cascade, parents get replaced and covered prefixes
// go; the text is split into several gzip members at random places. In every
// other round some lines are damaged. The loader gives what the line reader
// gives, and, when no line is damaged, what the token reader gives.
TEST_F(Ipv4Net2ASDbTest, MatchesThePlainLoadersOnRandomTables)
{
  std::mt19937 rng(20080501);
  const std::vector<std::string> fields = {"1", "2", "1_2", "{2,1}", "2_1_2", "AS", "3", "7018_7018", "0"};
  const std::vector<std::string> damage = {"-0", "+16", "x", "24abc", "", "\t1 extra", "\n", "\t"};
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 300; ++round) {
    const bool damaged = round % 2 == 1;
    std::string text;
    size_t records = std::uniform_int_distribution<size_t>(1, 200)(rng);
    for (size_t i = 0; i < records; ++i) {
      unsigned len = std::uniform_int_distribution<unsigned>(16, 26)(rng);
      uint32_t addr = 0x0a000000u | (static_cast<uint32_t>(rng()) & 0x3ffu) << 8;  // 10.0.0.0/14 in /24 steps
      if (pick(50) == 0)
        len = static_cast<unsigned>(pick(3));  // /0, /1, /2
      if (pick(50) == 0)
        addr = static_cast<uint32_t>(rng());  // anywhere
      std::string mask = std::to_string(len);
      if (pick(100) == 0)
        mask = "00";
      if (pick(100) == 0)
        mask = "40";
      std::string network = Ipv4Address(pick(3) == 0 ? addr : addr & Ipv4Prefix::Mask(static_cast<uint8_t>(len))).ToString();
      if (pick(100) == 0)
        network = "10.0.0.300";
      std::string field = fields[pick(fields.size())];
      if (damaged && pick(20) == 0)
        (pick(2) == 0 ? mask : field) += damage[pick(damage.size())];
      text += network + "\t" + mask + "\t" + field + (pick(10) == 0 ? "\r\n" : "\n");
    }
    std::string gz;
    for (size_t pos = 0; pos < text.size();) {
      size_t n = std::min(text.size() - pos, std::uniform_int_distribution<size_t>(1, 4000)(rng));
      gz += Gzip(text.substr(pos, n));
      pos += n;
    }
    std::string path = WriteFile("random.gz", gz);
    Ipv4Net2ASDb db;
    RouteViewsLoadReport report;
    bool loaded = db.LoadCAIDARouteViews(path, report);
    Ipv4Net2ASDb::NetASes reference;
    LineCounts counts;
    ASSERT_EQ(loaded, LineReferenceLoad(path, reference, counts)) << text;
    ASSERT_EQ(List(db.Entries()), List(reference)) << text;
    ASSERT_EQ(Counts(report), counts) << text;
    if (report.skippedLines == 0 || !damaged) {
      ASSERT_EQ(loaded, ReferenceLoad(path, reference)) << text;
      ASSERT_EQ(List(db.Entries()), List(reference)) << text;
    }
  }
}

TEST_F(Ipv4Net2ASDbTest, MatchesThePlainLoaderWithManyDistinctOrigins)
{
  // Thousands of distinct origins, many of them 4-byte AS numbers that differ
  // only in their high bits, in siblings that merge when their origins match.
  std::mt19937 rng(4200000000u);
  std::string text;
  for (uint32_t i = 0; i < 30000; ++i) {
    uint32_t origin = i % 3 == 0 ? static_cast<uint32_t>(rng()) : (rng() % 5000) << 16;
    std::string field = std::to_string(origin);
    if (i % 7 == 0)
      field.append("_").append(std::to_string(rng() % 3));
    text += Ipv4Address(0x0a000000u + i * 256).ToString() + "\t24\t" + field + "\n";
    if (i % 2 == 1 && rng() % 2 == 0)  // the sibling's origin again
      text += Ipv4Address(0x0a000000u + (i - 1) * 256).ToString() + "\t24\t" + field + "\n";
  }
  std::string path = WriteGzip("origins.gz", text);
  Ipv4Net2ASDb db;
  Ipv4Net2ASDb::NetASes reference;
  ASSERT_TRUE(db.LoadCAIDARouteViews(path));
  ASSERT_TRUE(ReferenceLoad(path, reference));
  EXPECT_EQ(List(db.Entries()), List(reference));
  EXPECT_LT(db.Entries().Size(), 30000u);
}

// A small table whose sets include empty ones, at mask lengths 0, 8, 16, 24
// and 32.
const char* const kSmallTable =
    "0.0.0.0\t0\t3356\n10.0.0.0\t8\t1\n10.1.0.0\t16\t2_3\n10.2.0.0\t16\tAS\n10.3.4.0\t24\t4\n"
    "10.3.5.0\t24\t{5,6}\n192.0.2.1\t32\tnone\n";

TEST_F(Ipv4Net2ASDbTest, SavedDatabasesLoadBackEqual)
{
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("small.gz", kSmallTable)));
  const Listing listing = List(db.Entries());
  ASSERT_EQ(listing.size(), 7u);
  ASSERT_TRUE(db.Save(Path("small.db")));
  EXPECT_EQ(List(db.Entries()), listing);

  FileLayout layout;
  std::string bytes = ReadBytes(Path("small.db"));
  ASSERT_TRUE(ReadLayout(bytes, layout));
  EXPECT_EQ(layout.entries, listing);
  EXPECT_EQ(layout.size, bytes.size());
  EXPECT_EQ(bytes.size(), db.Entries().StreamedLength());

  Ipv4Net2ASDb copy;
  EXPECT_TRUE(copy.Load(Path("small.db")));
  EXPECT_EQ(List(copy.Entries()), listing);
  EXPECT_TRUE(copy.Entries() == db.Entries());
}

TEST_F(Ipv4Net2ASDbTest, AnEmptyDatabaseIs33EmptySections)
{
  Ipv4Net2ASDb empty;
  ASSERT_TRUE(empty.Save(Path("empty.db")));
  EXPECT_EQ(ReadBytes(Path("empty.db")), std::string(33 * 8, '\0'));
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("small.gz", kSmallTable)));
  EXPECT_TRUE(db.Load(Path("empty.db")));
  EXPECT_TRUE(db.Entries().Empty());
}

TEST_F(Ipv4Net2ASDbTest, LoadingReplacesEarlierContentAndIgnoresTrailingBytes)
{
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("small.gz", kSmallTable)));
  ASSERT_TRUE(db.Save(Path("small.db")));
  const Listing listing = List(db.Entries());
  WriteFile("trailing.db", ReadBytes(Path("small.db")) + "trailing bytes");

  Ipv4Net2ASDb other;
  ASSERT_TRUE(other.LoadCAIDARouteViews(WriteGzip("other.gz", "11.0.0.0\t8\t9\n11.1.0.0\t16\t8\n12.0.0.0\t24\t7\n")));
  EXPECT_TRUE(other.Load(Path("trailing.db")));
  EXPECT_EQ(List(other.Entries()), listing);
}

TEST_F(Ipv4Net2ASDbTest, AShortFileKeepsWhatWasReadAndTheLaterSections)
{
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("small.gz", kSmallTable)));
  ASSERT_TRUE(db.Save(Path("small.db")));
  const std::string bytes = ReadBytes(Path("small.db"));
  FileLayout layout;
  ASSERT_TRUE(ReadLayout(bytes, layout));
  ASSERT_EQ(layout.entryEnds[16].size(), 2u);

  const char* const earlier = "0.0.0.0\t0\t9\n11.0.0.0\t8\t9\n11.1.0.0\t16\t6\n11.1.1.0\t24\t8\n11.1.1.1\t32\t7\n";
  // Cut inside the second /16 entry: sections 0 to 15 are the file's, /16
  // holds the first entry only, /24 and /32 keep the earlier entries.
  {
    Ipv4Net2ASDb target;
    ASSERT_TRUE(target.LoadCAIDARouteViews(WriteGzip("earlier.gz", earlier)));
    ASSERT_EQ(target.Entries().Size(), 5u);
    EXPECT_FALSE(target.Load(WriteFile("short.db", bytes.substr(0, layout.entryEnds[16][0] + 6))));
    Listing expected = layout.sections[0];
    expected.insert(expected.end(), layout.sections[8].begin(), layout.sections[8].end());
    expected.push_back(layout.sections[16][0]);
    expected.emplace_back("11.1.1.0/24", ASSet{8});
    expected.emplace_back("11.1.1.1/32", ASSet{7});
    EXPECT_EQ(List(target.Entries()), expected);
  }
  // An empty file empties section 0 and keeps the rest.
  {
    Ipv4Net2ASDb target;
    ASSERT_TRUE(target.LoadCAIDARouteViews(WriteGzip("earlier.gz", earlier)));
    EXPECT_FALSE(target.Load(WriteFile("zero.db", "")));
    EXPECT_EQ(List(target.Entries()), (Listing{{"11.0.0.0/8", {9}}, {"11.1.0.0/16", {6}},
                                               {"11.1.1.0/24", {8}}, {"11.1.1.1/32", {7}}}));
  }
  // A missing file changes nothing.
  {
    Ipv4Net2ASDb target;
    ASSERT_TRUE(target.LoadCAIDARouteViews(WriteGzip("earlier.gz", earlier)));
    const Listing before = List(target.Entries());
    EXPECT_FALSE(target.Load(Path("missing.db")));
    EXPECT_EQ(List(target.Entries()), before);
  }
}

TEST_F(Ipv4Net2ASDbTest, SavingOverALargerFileLeavesNoTraceOfIt)
{
  WriteFile("over.db", std::string(100000, '\xff'));
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("small.gz", kSmallTable)));
  ASSERT_TRUE(db.Save(Path("over.db")));
  EXPECT_EQ(std::filesystem::file_size(Path("over.db")), db.Entries().StreamedLength());
  Ipv4Net2ASDb copy;
  EXPECT_TRUE(copy.Load(Path("over.db")));
  EXPECT_EQ(List(copy.Entries()), List(db.Entries()));
}

TEST_F(Ipv4Net2ASDbTest, SavingWherePathCannotBeWrittenFails)
{
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("small.gz", kSmallTable)));
  EXPECT_FALSE(db.Save(Path("no-such-dir/x.db")));
  EXPECT_FALSE(std::filesystem::exists(Path("no-such-dir")));
  EXPECT_FALSE(db.Save(_dir.string()));  // a directory
}

TEST_F(Ipv4Net2ASDbTest, SavingToAFullDeviceFails)
{
  // Small enough to sit in the stream's buffer until the file is closed: the
  // failure shows only there.
  if (!std::filesystem::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full";
  Ipv4Net2ASDb empty;
  EXPECT_FALSE(empty.Save("/dev/full"));
  Ipv4Net2ASDb db;
  ASSERT_TRUE(db.LoadCAIDARouteViews(WriteGzip("separate.gz", SeparateRecords(20000))));
  EXPECT_FALSE(db.Save("/dev/full"));
}

// The real 2014 table, when the shared data is there: loaded as the plain
// loader loads it, saved in exactly the layout above, and loaded back equal.
TEST_F(Ipv4Net2ASDbTest, TheRealTableLoadsSavesAndLoadsBack)
{
  const std::string real = RealTable();
  if (!std::filesystem::exists(real))
    GTEST_SKIP() << "no " << real;
  Ipv4Net2ASDb db;
  RouteViewsLoadReport report;
  ASSERT_TRUE(db.LoadCAIDARouteViews(real, report));
  EXPECT_EQ(db.Entries().Size(), 203055u);
  EXPECT_EQ(Counts(report), (LineCounts{512621, 0, 0}));
  Ipv4Net2ASDb::NetASes reference;
  ASSERT_TRUE(ReferenceLoad(real, reference));
  EXPECT_TRUE(db.Entries() == reference);

  ASSERT_TRUE(db.Save(Path("ipv42as.db")));
  const std::string bytes = ReadBytes(Path("ipv42as.db"));
  FileLayout layout;
  ASSERT_TRUE(ReadLayout(bytes, layout));
  EXPECT_EQ(layout.size, bytes.size());
  EXPECT_EQ(layout.entries, List(db.Entries()));

  Ipv4Net2ASDb copy;
  ASSERT_TRUE(copy.Load(Path("ipv42as.db")));
  EXPECT_TRUE(copy.Entries() == db.Entries());
}

// The real 2014 table cut at 900 KB, as a broken download leaves it: the
// load fails, though 93,155 entries' worth of records came before the cut.
TEST_F(Ipv4Net2ASDbTest, TheRealTableCutShortLoadsNothing)
{
  const std::string real = RealTable();
  if (!std::filesystem::exists(real))
    GTEST_SKIP() << "no " << real;
  const std::string cut = WriteFile("cut.gz", ReadBytes(real).substr(0, 900 * 1024));
  Ipv4Net2ASDb db;
  RouteViewsLoadReport report;
  EXPECT_FALSE(db.LoadCAIDARouteViews(cut, report));
  EXPECT_TRUE(db.Entries().Empty());
  EXPECT_EQ(report.input, RouteViewsLoadReport::Input::Damaged);
  EXPECT_EQ(report.offset, 900u * 1024);
  EXPECT_GT(report.records, 200000u);
}
