// The one reading of RouteViews text into its sinks of both families (the
// records, the database build's tables): the three encodings of one text,
// damaged gzip and bzip2 files, the skipped lines of IPv6 text, random texts
// of both families against a plain line-by-line reading, and the real 2015
// IPv6 table (with a generated twin).
#include <gtest/gtest.h>

#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "GzipWrite.hh"
#include "Pfx2asTestFile.hh"
#include "ostrel/inputs/RouteViewsReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

using Input = RouteViewsLoadReport::Input;

// A record as plain values: (prefix text, origins, line).
using Plain = std::tuple<std::string, std::vector<uint32_t>, uint64_t>;

// Goes through the family's ToString, as the plain reading below does, so both sides of a
// comparison spell a prefix alike and can be compared as text.
template <typename F>
std::string PrefixText(const typename F::Key& network, unsigned length)
{
  return F::MakePrefix(network, length).ToString();
}

using OstrelTest::Bzip2;
using OstrelTest::Gzip;

// Each test works in its own directory, named by process id and test name, so tests run in
// parallel processes do not overwrite each other's files. The static read helpers turn both
// families' records into Plain values that compare with ==.
class RouteViewsReaderTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    _dir = std::filesystem::temp_directory_path() /
           ("ostrel-rvreader-" + std::to_string(getpid()) + "-" + info->name());
    // Clears what a killed run with the same process id and test name may have left; a directory
    // that does not exist is no error here.
    std::filesystem::remove_all(_dir);
    std::filesystem::create_directories(_dir);
  }
  void TearDown() override { std::filesystem::remove_all(_dir); }

  // Replaces a file of the same name, which the loops rely on when they write "random" or
  // "damaged" again and again. The stream is a temporary, so the file is flushed and closed before
  // the path is returned; binary mode keeps compressed bytes as they are.
  std::string Write(const std::string& name, const std::string& bytes)
  {
    const std::string path = (_dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The records of both families of one read, IPv4 records then IPv6 ones,
  // the AS fields under rule.
  static bool ReadBoth(const std::string& path, std::vector<Plain>& v4, std::vector<Plain>& v6,
                       RouteViewsLoadReport& report, ASFieldRule rule = ASFieldRule::Digits)
  {
    // Emptied first, so a caller can pass the same vectors to read after read without old records
    // adding up.
    v4.clear();
    v6.clear();
    // Makes a sink that appends to out. The generic inner lambda serves both families and tells
    // them apart by the size of the key: 4 bytes is IPv4, anything else IPv6. It holds out by
    // reference, so the vectors must outlive records, as the caller's do.
    auto into = [](std::vector<Plain>& out) {
      return [&out](const auto& r) {
        using F = std::conditional_t<sizeof(r.network) == 4, Ipv4Family, Ipv6Family>;
        out.emplace_back(PrefixText<F>(r.network, r.length), std::vector<uint32_t>(r.origins.begin(), r.origins.end()),
                         r.line);
      };
    };
    RouteViewsRecords records(into(v4), into(v6));
    // One scanner serves the lines of both families, so it is given the width of the wider one.
    RouteViewsScanner scanner(static_cast<uint8_t>(Ipv6Family::Bits), rule);
    return ReadRouteViewsText(path, scanner, records, report);
  }

  // The records of family F of a read of both.
  template <typename F>
  static bool Read(const std::string& path, std::vector<Plain>& out, RouteViewsLoadReport& report)
  {
    // Takes the records of the family not asked for and is dropped on return. The report still
    // covers both families, so report.records can exceed out.size() when the text mixes them.
    std::vector<Plain> other;
    if constexpr (std::is_same_v<F, Ipv4Family>)
      return ReadBoth(path, out, other, report);
    else
      return ReadBoth(path, other, out, report);
  }

  std::filesystem::path _dir;
};

// A plain reading of RouteViews text: std::getline, the fields by formatted
// extraction, the prefix through the family's strict prefix parser, the AS
// numbers by their digit runs.
template <typename F>
struct Oracle {
  // In file order, with 1-based line numbers, as the reader's sinks are expected to deliver them.
  std::vector<Plain> records;
  // Counts every line this one family cannot read, good lines of the other family included; only
  // SkippedByBoth gives the number to compare with a report.
  uint64_t skipped = 0;
  // Stays 0 when no line is skipped, since line numbers begin at 1.
  uint64_t firstSkipped = 0;
  std::set<uint64_t> skippedLines;
};

// The lines that a reading of both families skips: those that neither
// family reads.
template <typename A, typename B>
std::vector<uint64_t> SkippedByBoth(const A& a, const B& b)
{
  std::vector<uint64_t> both;
  std::set_intersection(a.skippedLines.begin(), a.skippedLines.end(), b.skippedLines.begin(), b.skippedLines.end(),
                        std::back_inserter(both));
  return both;
}

// Reads the text for one family only, so a mixed text takes two calls. It is kept simple and apart
// from the scanner, because its worth as a check lies in sharing no line splitting or number
// reading with it.
template <typename F>
Oracle<F> ReadPlainly(const std::string& text)
{
  Oracle<F> oracle;
  std::istringstream in(text);
  std::string line;
  uint64_t number = 0;
  while (std::getline(in, line)) {
    // Counted before any test of the line, so blank and skipped lines move the numbers on too.
    ++number;
    std::istringstream fields(line);
    std::string network, length, as, extra;
    // Extraction skips any run of whitespace, including \r and \v, so a CRLF ending makes no
    // fourth field. Fields that are missing stay empty.
    fields >> network >> length >> as;
    if (network.empty())
      continue;  // a blank line
    fields >> extra;
    // Exactly three fields, with only digits in the length: "+32" and "32x" fail here. An empty
    // length needs no test of its own, because the AS field is then empty too.
    bool ok = !as.empty() && extra.empty() && length.find_first_not_of("0123456789") == std::string::npos;
    unsigned lengthValue = 0;
    // Capped at 1000 so that a long digit run cannot overflow and wrap round to a valid length;
    // 1000 is beyond both widths and is refused by Parse. Leading zeros vanish: "032" goes 0, 3,
    // 32. For a length with other characters the value means nothing, but ok is already false.
    for (char c : length)
      lengthValue = std::min(lengthValue * 10 + static_cast<unsigned>(c - '0'), 1000u);
    typename F::Prefix prefix;
    // The strict parser settles the rest: an address of the other family, host bits set, a zone,
    // or a length beyond the width.
    ok = ok && F::Prefix::Parse(network + "/" + std::to_string(lengthValue), prefix);
    if (!ok) {
      // The count before the increment is 0 only at the first skipped line.
      if (oracle.skipped++ == 0)
        oracle.firstSkipped = number;
      oracle.skippedLines.insert(number);
      continue;
    }
    // A set, because origins are expected sorted and without duplicates: "701_702,701" gives {701,
    // 702}.
    std::set<uint32_t> origins;
    uint64_t value = 0;
    size_t digits = 0;
    // Runs one step past the end so that a digit run ending the field is closed as well. In "3_4"
    // the 3 is stored at the underscore and the 4 at i == 3.
    for (size_t i = 0; i <= as.size(); ++i) {
      if (i < as.size() && as[i] >= '0' && as[i] <= '9') {
        // Stops growing once beyond 32 bits, so 64 bits never overflow however long the run is;
        // such a run stays too large and is left out below.
        if (value <= UINT32_MAX)
          value = value * 10 + static_cast<unsigned>(as[i] - '0');
        ++digits;
      } else {
        if (digits > 0 && value <= UINT32_MAX)
          origins.insert(static_cast<uint32_t>(value));
        value = 0;
        digits = 0;
      }
    }
    // Added even when origins is empty: an AS field such as "-" still makes a record, only one
    // without origins.
    oracle.records.emplace_back(prefix.ToString(), std::vector<uint32_t>(origins.begin(), origins.end()), number);
  }
  return oracle;
}

const std::string kMixedText =
    "1.0.4.0\t24\t56203\n"
    "2001:200::\t32\t2500\n"
    "2001:db8::\t48\t701_702,701\n"
    "\n"
    "10.0.0.0 8 1,2\r\n"
    "::ffff:192.0.2.0\t120\t64496\n"
    "2001:db8::1\t32\t1\n"
    "0.0.0.0\t0\t3";

TEST_F(RouteViewsReaderTest, TheThreeEncodingsOfOneTextGiveTheSameRecords)
{
  const std::vector<Plain> want4 = {{"1.0.4.0/24", {56203}, 1}, {"10.0.0.0/8", {1, 2}, 5}, {"0.0.0.0/0", {3}, 8}};
  const std::vector<Plain> want6 = {
      {"2001:200::/32", {2500}, 2}, {"2001:db8::/48", {701, 702}, 3}, {"::ffff:192.0.2.0/120", {64496}, 6}};
  const std::vector<std::pair<std::string, TextEncoding>> files = {
      {Write("t.txt", kMixedText), TextEncoding::Plain},
      {Write("t.gz", Gzip(kMixedText)), TextEncoding::Gzip},
      {Write("t.bz2", Bzip2(kMixedText)), TextEncoding::Bzip2},
      // The name says nothing.
      {Write("t-gzip.bz2", Gzip(kMixedText)), TextEncoding::Gzip},
      {Write("t-bzip2.txt", Bzip2(kMixedText)), TextEncoding::Bzip2},
  };
  for (const auto& [path, encoding] : files) {
    SCOPED_TRACE(path);
    std::vector<Plain> got, got6;
    RouteViewsLoadReport report;
    // The AS fields of this text are well formed, so both rules must give the same records. The
    // report is used again for each read, so the fixed counts also show that a read does not add
    // to the last one's.
    for (const ASFieldRule rule : {ASFieldRule::Digits, ASFieldRule::Strict}) {
      ASSERT_TRUE(ReadBoth(path, got, got6, report, rule));
      EXPECT_EQ(got, want4);
      EXPECT_EQ(got6, want6);
      EXPECT_EQ(report.encoding, encoding);
      EXPECT_EQ(report.input, Input::Whole);
      EXPECT_EQ(report.records, 6u);
      EXPECT_EQ(report.skippedLines, 1u);  // the host bits
      EXPECT_EQ(report.firstSkippedLine, 7u);
    }

    // The database build's tables: the default route left out.
    RouteViewsTables tables(false);
    ASSERT_TRUE(ReadRouteViewsTables(path, ASFieldRule::Strict, tables, report));
    // The default route still counts as a record though the table leaves it out: three IPv4
    // records give the two table entries expected below.
    EXPECT_EQ(report.records, 6u);
    EXPECT_TRUE(tables.default4LeftOut);
    EXPECT_FALSE(tables.default6LeftOut);
    EXPECT_EQ(tables.builder4.Build().Size(), 2u);
    EXPECT_EQ(tables.builder6.Build().Size(), 3u);
  }
}

TEST_F(RouteViewsReaderTest, SkippedLinesOfIpv6Text)
{
  struct Case {
    const char* line;
    const char* prefix;  // the record's prefix, nullptr when skipped
    std::vector<uint32_t> origins;
  };
  const std::vector<Case> cases = {
      {"2001:db8::\t32\t1", "2001:db8::/32", {1}},
      {"2001:db8::1\t32\t1", nullptr, {}},  // host bits set
      {"2001:db8::\t129\t1", nullptr, {}},  // beyond the width
      {"2001:db8::\t300\t1", nullptr, {}},
      {"fe80::1%eth0\t128\t1", nullptr, {}},  // a zone is no address
      {"2001:db8::/32\t32\t1", nullptr, {}},
      {"2001:db8:::\t32\t1", nullptr, {}},
      {"2001:db8::\t32", nullptr, {}},
      {"2001:db8::\t32\t1\t2", nullptr, {}},
      {"2001:db8::\t+32\t1", nullptr, {}},
      {"2001:db8::\t32x\t1", nullptr, {}},
      {"[2001:db8::]\t32\t1", nullptr, {}},
      {"2001:DB8::\t032\t1", "2001:db8::/32", {1}},  // as inet_pton and the scanner take them
      {"::\t0\t1", "::/0", {1}},
      {"::1\t128\t7", "::1/128", {7}},
      {"::ffff:192.0.2.0\t120\t1", "::ffff:192.0.2.0/120", {1}},
      {"2001:db8::\t32\t3_1,2_1", "2001:db8::/32", {1, 2, 3}},
      {"2001:db8::\t32\t4294967296", "2001:db8::/32", {}},  // a run beyond 32 bits is left out
      {"2001:db8::\t32\t-", "2001:db8::/32", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<Plain> got;
    RouteViewsLoadReport report;
    ASSERT_TRUE(Read<Ipv6Family>(Write("line.txt", std::string("\n") + c.line + "\n"), got, report));
    if (c.prefix == nullptr) {
      EXPECT_TRUE(got.empty());
      EXPECT_EQ(report.skippedLines, 1u);
      EXPECT_EQ(report.firstSkippedLine, 2u);
    } else {
      EXPECT_EQ(got, (std::vector<Plain>{{c.prefix, c.origins, 2}}));
      EXPECT_EQ(report.skippedLines, 0u);
    }
  }
  // An IPv4 line among IPv6 ones is a record of its own family.
  std::vector<Plain> got4, got6;
  RouteViewsLoadReport report;
  ASSERT_TRUE(ReadBoth(Write("line.txt", "2001:db8::\t32\t1\n1.2.3.0\t24\t1\n"), got4, got6, report));
  EXPECT_EQ(got4, (std::vector<Plain>{{"1.2.3.0/24", {1}, 2}}));
  EXPECT_EQ(got6, (std::vector<Plain>{{"2001:db8::/32", {1}, 1}}));
  EXPECT_EQ(report.skippedLines, 0u);
}

// Texts of both families with bad lines among them, of all three encodings,
// against the plain reading.
std::string RandomText(std::mt19937_64& rng)
{
  std::ostringstream text;
  const int lines = std::uniform_int_distribution<int>(0, 300)(rng);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const char* separators[] = {"\t", " ", "  ", "\t \r", "\v"};
  // Every address and length written so far, spoilt ones too, so a repeat may be a skipped line
  // again or a later record that replaces an earlier one in the tables.
  std::vector<std::string> earlier;
  for (int i = 0; i < lines; ++i) {
    std::string network;
    unsigned length;
    if (!earlier.empty() && pick(10) == 0) {  // a repeated prefix
      text << earlier[static_cast<size_t>(pick(static_cast<int>(earlier.size())))] << "\t" << pick(70000) << "\n";
      continue;
    }
    if (pick(2) == 0) {
      // 0 to 33, so that 33 is just beyond the IPv4 width; the IPv6 branch draws 0 to 130 for the
      // same reason.
      length = static_cast<unsigned>(pick(34));
      uint32_t key = static_cast<uint32_t>(rng());
      // One key in eight keeps its host bits, which mostly makes a line to skip. The length is
      // clamped for the mask only; the text keeps the one drawn.
      if (pick(8) != 0)
        key = Ipv4Family::Masked(key, std::min(length, 32u));
      // Fits the longest dotted form, 15 characters. The length that ToChars returns bounds the
      // copy, so no terminator is needed.
      char buf[16];
      network.assign(buf, Ipv4Family::ToChars(key, buf));
    } else {
      length = static_cast<unsigned>(pick(131));
      Ipv6Address key(rng(), pick(4) == 0 ? 0 : rng());
      if (pick(4) == 0)
        key = Ipv6Address(0, 0xffff00000000 | (rng() & 0xffffffff));  // IPv4-mapped
      if (pick(8) != 0)
        key = key.Masked(std::min(length, 128u));
      network = key.ToString();
    }
    switch (pick(30)) {
    case 0: network += "%eth0"; break;
    case 1: network.insert(0, 1, 'x'); break;
    default: break;
    }
    std::string lengthText = std::to_string(length);
    // A leading zero must still be read, whereas the plus sign below must make the line skipped.
    if (pick(30) == 0)
      lengthText.insert(0, 1, '0');
    if (pick(40) == 0)
      lengthText.insert(0, 1, '+');
    std::string as = std::to_string(rng() % 400000);
    // The last number is drawn below 5000000000, so about one in seven exceeds 32 bits and has to
    // be left out of the origins while the record stays.
    if (pick(20) == 0)
      as.append(1, '_').append(std::to_string(rng() % 70000)).append(1, ',').append(std::to_string(rng() % 5000000000ull));
    const char* sep = separators[pick(5)];
    // Too few fields here, one too many in the next branch: both are lines to skip.
    if (pick(40) == 0)
      text << network << sep << lengthText << "\n";
    else if (pick(40) == 0)
      text << network << sep << lengthText << sep << as << sep << "x\n";
    else
      text << (pick(10) == 0 ? " " : "") << network << sep << lengthText << sep << as << (pick(10) == 0 ? "\r" : "")
           << "\n";
    if (pick(20) == 0)
      text << "\n";
    earlier.push_back(network + "\t" + lengthText);
  }
  std::string s = text.str();
  // Each write above ends in a newline, so the character removed is that newline and never part of
  // a field.
  if (!s.empty() && pick(3) == 0)
    s.pop_back();  // no newline after the last line
  return s;
}

// A table holds the origins of the last record of each prefix, and nothing
// else.
template <typename F>
void ExpectLastOfEachPrefix(const AnnouncedRoutes<F>& table, const std::vector<Plain>& records)
{
  // Assignment replaces what an earlier record left, so records must come in file order for the
  // last one to win.
  std::map<std::string, std::vector<uint32_t>> last;
  for (const auto& [prefix, origins, line] : records)
    last[prefix] = origins;
  std::map<std::string, std::vector<uint32_t>> got;
  for (uint32_t i = 0; i < table.Size(); ++i)
    got[table.Prefix(i).ToString()] = std::vector<uint32_t>(table.Origins(i).begin(), table.Origins(i).end());
  EXPECT_EQ(got, last);
}

TEST_F(RouteViewsReaderTest, RandomTextsOfBothFamiliesReadAsALineByLineReadingDoes)
{
  // A fixed seed makes a failing round come again on the next run; the trace prints the round and
  // its text.
  std::mt19937_64 rng(20151101);
  for (int round = 0; round < 150; ++round) {
    const std::string text = RandomText(rng);
    // Read once from the plain text and held against all three encodings, so a difference in one
    // encoding alone points to the decompression.
    const Oracle<Ipv4Family> want4 = ReadPlainly<Ipv4Family>(text);
    const Oracle<Ipv6Family> want6 = ReadPlainly<Ipv6Family>(text);
    const std::string encoded[] = {text, Gzip(text), Bzip2(text, 1)};
    for (const std::string& bytes : encoded) {
      SCOPED_TRACE("round " + std::to_string(round) + ":\n" + text);
      const std::string path = Write("random", bytes);
      std::vector<Plain> got, got6;
      RouteViewsLoadReport report;
      ASSERT_TRUE(ReadBoth(path, got, got6, report));
      EXPECT_EQ(got, want4.records);
      EXPECT_EQ(got6, want6.records);
      const std::vector<uint64_t> skipped = SkippedByBoth(want4, want6);
      EXPECT_EQ(report.skippedLines, skipped.size());
      EXPECT_EQ(report.firstSkippedLine, skipped.empty() ? 0 : skipped.front());
      // No line is a record of both families, so the two counts simply add up.
      EXPECT_EQ(report.records, want4.records.size() + want6.records.size());

      // The database build's tables: the last record of each prefix.
      RouteViewsTables tables(true);
      ASSERT_TRUE(ReadRouteViewsTables(path, ASFieldRule::Digits, tables, report));
      ExpectLastOfEachPrefix<Ipv4Family>(tables.builder4.Build(), want4.records);
      ExpectLastOfEachPrefix<Ipv6Family>(tables.builder6.Build(), want6.records);
    }
  }
}

// A text of a few thousand IPv6 lines, large enough for several bzip2
// blocks of 100k and several gzip output blocks.
std::string LargeIpv6Text(size_t records)
{
  std::mt19937_64 rng(6);
  std::string text;
  for (size_t i = 0; i < records; ++i) {
    // 16 to 64, so the prefix lies within the upper half of the address and the lower half can be
    // 0.
    const unsigned length = 16 + static_cast<unsigned>(rng() % 49);
    // The shift clears the top four bits and the OR sets them to 2, so every address begins with
    // hex digit 2. Masking removes host bits, so each line is a good record and the record count
    // equals the argument.
    const Ipv6Address network = Ipv6Address(0x2000000000000000 | (rng() >> 4), 0).Masked(length);
    text += network.ToString() + "\t" + std::to_string(length) + "\t" + std::to_string(rng() % 400000) + "\n";
  }
  return text;
}

TEST_F(RouteViewsReaderTest, DamagedCompressedFilesFailWithAReason)
{
  const std::string text = LargeIpv6Text(8000);
  struct Encoded {
    const char* name;
    std::string bytes;
    size_t magic;  // a file cut within its magic bytes is plain text
  };
  const Encoded files[] = {{"gzip", Gzip(text), 2}, {"bzip2", Bzip2(text, 1), 4}};
  for (const Encoded& file : files) {
    SCOPED_TRACE(file.name);
    std::vector<Plain> got;
    RouteViewsLoadReport report;
    // The undamaged file must read whole first; otherwise the failures below would prove nothing
    // about the damage.
    ASSERT_TRUE(Read<Ipv6Family>(Write("whole", file.bytes), got, report));
    ASSERT_EQ(report.records, 8000u);

    // cut: the file only ends early, which the report tells from the
    // other damage.
    auto expectDamaged = [&](const std::string& bytes, const std::string& what, bool cut = false) {
      // Checks one damaged file through both ways of reading, the plain records and the tables,
      // which must agree on the outcome and on whether the file was merely cut.
      SCOPED_TRACE(what);
      EXPECT_FALSE(Read<Ipv6Family>(Write("damaged", bytes), got, report));
      EXPECT_EQ(report.input, Input::Damaged);
      EXPECT_EQ(report.cut, cut) << report.problem;
      EXPECT_FALSE(report.problem.empty());
      EXPECT_LE(report.offset, bytes.size());
      RouteViewsTables tables(false);
      EXPECT_FALSE(ReadRouteViewsTables((_dir / "damaged").string(), ASFieldRule::Strict, tables, report));
      EXPECT_EQ(report.input, Input::Damaged);
      EXPECT_EQ(report.cut, cut);
    };
    const size_t size = file.bytes.size();
    // Takes about 80 positions across the file, besides each of the first 64 bytes, where the
    // headers are. The added 1 keeps the step above zero for small files.
    const size_t step = size / 80 + 1;
    for (size_t cut = file.magic; cut < size; cut += cut < 64 ? 1 : step)
      expectDamaged(file.bytes.substr(0, cut), "cut at " + std::to_string(cut), true);
    // The stepping loop may pass over this position, so it is tested by itself.
    expectDamaged(file.bytes.substr(0, size - 1), "last byte cut", true);
    for (size_t pos = file.magic; pos < size; pos += pos < 64 ? 1 : step) {
      std::string flipped = file.bytes;
      // Inverts all eight bits, so the byte is sure to change.
      flipped[pos] = static_cast<char>(flipped[pos] ^ 0xff);
      if (std::string(file.name) == "gzip" && pos >= 4 && pos < 10)
        continue;  // mtime, extra flags and OS: not checked by gzip
      // The file has its full length, so the report must not call it cut.
      expectDamaged(flipped, "flipped byte at " + std::to_string(pos));
    }
    // All that follows a complete stream counts as damage, zero bytes included, and again not as a
    // cut.
    expectDamaged(file.bytes + "x", "a byte after the end");
    expectDamaged(file.bytes + std::string(8, '\0'), "zero padding");
    // A member or stream of the other compression.
    const std::string other = file.magic == 2 ? Bzip2("1.0.0.0\t8\t1\n") : Gzip("1.0.0.0\t8\t1\n");
    expectDamaged(file.bytes + other, "the other compression after");
  }
}

TEST_F(RouteViewsReaderTest, DamageIsToldWithItsReason)
{
  const std::string text = LargeIpv6Text(2000);
  const std::string bz = Bzip2(text);
  std::vector<Plain> got;
  RouteViewsLoadReport report;
  EXPECT_FALSE(Read<Ipv6Family>(Write("cut.bz2", bz.substr(0, bz.size() / 2)), got, report));
  EXPECT_NE(report.problem.find("ends inside bzip2 stream 1"), std::string::npos) << report.problem;
  // For a cut file the offset is where the file ends; for trailing junk, below, it is where the
  // good stream ends and the junk begins.
  EXPECT_EQ(report.offset, bz.size() / 2);
  EXPECT_FALSE(Read<Ipv6Family>(Write("trail.bz2", bz + "junk"), got, report));
  EXPECT_NE(report.problem.find("after bzip2 stream 1 are not a bzip2 stream"), std::string::npos) << report.problem;
  EXPECT_EQ(report.offset, bz.size());
  std::string flipped = bz;
  flipped[bz.size() / 2] = static_cast<char>(flipped[bz.size() / 2] ^ 0x10);
  EXPECT_FALSE(Read<Ipv6Family>(Write("flip.bz2", flipped), got, report));
  EXPECT_NE(report.problem.find("bzip2 stream 1 is damaged"), std::string::npos) << report.problem;
  EXPECT_EQ(report.encoding, TextEncoding::Bzip2);
  const std::string gz = Gzip(text);
  // The three bytes removed belong to gzip's 8-byte trailer, so the compressed data is complete
  // and only the check at the end falls short.
  EXPECT_FALSE(Read<Ipv6Family>(Write("cut.gz", gz.substr(0, gz.size() - 3)), got, report));
  EXPECT_NE(report.problem.find("ends inside gzip member 1"), std::string::npos) << report.problem;
  EXPECT_EQ(report.encoding, TextEncoding::Gzip);

  EXPECT_FALSE(Read<Ipv6Family>((_dir / "missing").string(), got, report));
  EXPECT_EQ(report.input, Input::Unopened);
  // A directory can be opened for reading on Linux but not read, which is how this reaches
  // Unreadable and not Unopened.
  EXPECT_FALSE(Read<Ipv6Family>(_dir.string(), got, report));
  EXPECT_EQ(report.input, Input::Unreadable);
}

TEST_F(RouteViewsReaderTest, ConcatenatedStreamsAndMembersReadAsOneText)
{
  const std::string text = LargeIpv6Text(3000);
  // One past a newline, so the first part ends with a whole line, while the next cut may fall
  // inside one. The reader must therefore carry an unfinished line over from one stream or member
  // to the next.
  const size_t split = text.find('\n', text.size() / 3) + 1;
  const size_t midLine = text.size() * 2 / 3;  // the second cut splits a line
  const std::string parts[] = {text.substr(0, split), text.substr(split, midLine - split), text.substr(midLine)};
  std::vector<Plain> want, got;
  RouteViewsLoadReport report;
  ASSERT_TRUE(Read<Ipv6Family>(Write("plain", text), want, report));
  ASSERT_EQ(want.size(), 3000u);
  std::string gz, bz;
  for (const std::string& part : parts) {
    gz += Gzip(part);
    bz += Bzip2(part, 1);
  }
  ASSERT_TRUE(Read<Ipv6Family>(Write("multi.gz", gz), got, report));
  EXPECT_EQ(got, want);
  EXPECT_EQ(report.records, 3000u);
  ASSERT_TRUE(Read<Ipv6Family>(Write("multi.bz2", bz), got, report));
  EXPECT_EQ(got, want);
  // A gzip member after a bzip2 stream, and the other way round, is damage.
  EXPECT_FALSE(Read<Ipv6Family>(Write("mixed", Bzip2(parts[0]) + Gzip(parts[1])), got, report));
  EXPECT_FALSE(Read<Ipv6Family>(Write("mixed", Gzip(parts[0]) + Bzip2(parts[1])), got, report));
}

TEST_F(RouteViewsReaderTest, ShortAndEmptyFilesArePlainText)
{
  std::vector<Plain> got;
  RouteViewsLoadReport report;
  // Starts of the magic bytes that are too short to name a compression, and "BZh0", whose block
  // size digit is not one of 1 to 9. As text they hold at most a single field, so they read
  // without failure and give no record.
  for (const std::string bytes : {"", "\x1f", "BZh", "BZh0", "BZ"}) {
    ASSERT_TRUE(Read<Ipv6Family>(Write("short", bytes), got, report));
    EXPECT_EQ(report.encoding, TextEncoding::Plain);
    RouteViewsTables tables(false);
    EXPECT_TRUE(ReadRouteViewsTables((_dir / "short").string(), ASFieldRule::Strict, tables, report));
    EXPECT_EQ(report.records, 0u);  // no record: no table
    EXPECT_EQ(tables.builder6.Build().Size(), 0u);
  }
}

TEST_F(RouteViewsReaderTest, TheTablesKeepTheLastRecordOfARepeatedPrefix)
{
  const std::string text =
      "2001:db8::\t32\t1\n"
      "2001:db8::\t48\t2\n"
      "1.0.0.0\t8\t5\n"
      "2001:db8::\t32\t3_4\n";
  const std::string path = Write("t.bz2", Bzip2(text));
  RouteViewsTables tables(false);
  RouteViewsLoadReport report;
  ASSERT_TRUE(ReadRouteViewsTables(path, ASFieldRule::Strict, tables, report));
  const AnnouncedRoutes<Ipv6Family> table = tables.builder6.Build();
  ASSERT_EQ(table.Size(), 2u);
  // The address is given as its two 64-bit halves: 2001:db8:: has 20010db800000000 above and 0
  // below.
  const uint32_t i = table.Find(Ipv6Address(0x20010db800000000, 0), 32);
  ASSERT_NE(i, table.NoEntry);
  EXPECT_EQ(std::vector<uint32_t>(table.Origins(i).begin(), table.Origins(i).end()), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(tables.builder4.Build().Size(), 1u);
  // Records are counted as read, so the one that was replaced is included: 4 records, but 2 + 1
  // table entries.
  EXPECT_EQ(report.records, 4u);
  EXPECT_EQ(report.skippedLines, 0u);
}

// Every announced prefix of a table is found exactly, with the origins of
// its last record, as an independent reading of the file gives them.
void ExpectEveryPrefixFound(const std::string& path, size_t records)
{
  std::vector<PrefixTest::Pfx2AsRecord<Ipv6Family>> want;
  ASSERT_TRUE(PrefixTest::ReadPfx2As<Ipv6Family>(path, want));
  // The caller's count is checked against both readings, so a record lost by either one shows up
  // here or just below.
  ASSERT_EQ(want.size(), records);
  // Default routes are kept, so the table can be compared with every prefix of the file.
  RouteViewsTables tables(true);
  RouteViewsLoadReport report;
  ASSERT_TRUE(ReadRouteViewsTables(path, ASFieldRule::Strict, tables, report)) << report.problem;
  EXPECT_EQ(report.records, records);
  EXPECT_EQ(report.skippedLines, 0u);
  const AnnouncedRoutes<Ipv6Family> table = tables.builder6.Build();
  std::map<std::pair<Ipv6Address, unsigned>, std::set<uint32_t>> last;
  // Later records overwrite earlier ones, as the table does, so its size is compared with the
  // distinct prefixes and not with the records.
  for (const auto& r : want)
    last[{r.network, r.length}] = std::set<uint32_t>(r.origins.begin(), r.origins.end());
  EXPECT_EQ(table.Size(), last.size());
  for (const auto& [prefix, origins] : last) {
    const uint32_t i = table.Find(prefix.first, prefix.second);
    ASSERT_NE(i, table.NoEntry) << PrefixText<Ipv6Family>(prefix.first, prefix.second);
    EXPECT_EQ(std::set<uint32_t>(table.Origins(i).begin(), table.Origins(i).end()), origins);
  }
}

TEST_F(RouteViewsReaderTest, TheReal2015Ipv6TableLoadsWhole)
{
  const std::string path = OstrelTest::RealDataDir() + "/rib6-20151101-pfx2as.gz";
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << path << " is absent";
  // The number of records in this very data file; another table would need its own count.
  ExpectEveryPrefixFound(path, 27693);
}

TEST_F(RouteViewsReaderTest, AGeneratedIpv6TableLoadsWhole)
{
  std::mt19937_64 rng(2015);
  std::string text;
  size_t records = 0;
  // /32 blocks of registries, each with /48 more-specifics and a few others.
  for (int block = 0; block < 400; ++block) {
    // The first hex digit is 2 and the next 28 bits are random. The low 32 bits of the upper half
    // stay 0, so the address has no host bits at length 32.
    const Ipv6Address base = Ipv6Address(0x2000000000000000 | (rng() & 0x0fffffff00000000), 0);
    text += base.ToString() + "\t32\t" + std::to_string(rng() % 400000) + "\n";
    ++records;
    const int more = static_cast<int>(rng() % 40);
    for (int i = 0; i < more; ++i) {
      // Every seventh has a length from 33 to 63, the others 48, so all are more specific than
      // their /32.
      const unsigned length = i % 7 == 0 ? 33 + static_cast<unsigned>(rng() % 31) : 48;
      // The random bits fill only the 32 bits below the block's own, which keeps the prefix inside
      // the block; masking then clears those beyond its length.
      const Ipv6Address net = Ipv6Address(base.High() | (rng() & 0xffffffff), 0).Masked(length);
      text += net.ToString() + "\t" + std::to_string(length) + "\t" + std::to_string(rng() % 400000);
      if (i % 11 == 0)
        text.append(1, '_').append(std::to_string(rng() % 65536));
      text += "\n";
      // Counts lines, not distinct prefixes, since a block may draw the same more-specific twice;
      // that is the count ExpectEveryPrefixFound wants.
      ++records;
    }
  }
  ExpectEveryPrefixFound(Write("gen6.gz", Gzip(text)), records);
}

}  // namespace
