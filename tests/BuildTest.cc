// Building the Ostrel database from RouteViews files: random inputs of both
// families (gzip, bzip2, plain; repeats within and across files; lines that
// are not records) against a map built here from the generated records; the
// provenance and the figures; every failure with its message and the old
// output untouched; the command's arguments.
#include "RavekOstrelBuild.hh"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "GzipWrite.hh"
#include "OstrelTestUtil.hh"
#include "RavekOstrelDatabase.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// A prefix as the oracle keys it: family, network bytes, length.
using Key = std::tuple<int, std::array<uint8_t, 16>, unsigned>;
using Oracle = std::map<Key, std::set<uint32_t>>;

// An IPv4 network lies in the first four bytes of the array, which is all inet_ntop reads for
// AF_INET; the buffer size for IPv6 text is enough for both families.
std::string Text(int family, const std::array<uint8_t, 16>& bytes)
{
  char text[INET6_ADDRSTRLEN];
  inet_ntop(family == 4 ? AF_INET : AF_INET6, bytes.data(), text, sizeof text);
  return text;
}

// A random prefix from a small pool, so that prefixes repeat within and
// across files: host bits clear, IPv4 or IPv6.
Key RandomPrefix(std::mt19937_64& rng, int family)
{
  // Starts all zero, so the twelve bytes an IPv4 network does not use compare equal in every key.
  std::array<uint8_t, 16> bytes{};
  const unsigned bits = family == 4 ? 32 : 128;
  // One draw in five takes any length from 0 to the full width, the default route included; the
  // others stay at /16 to /24 for IPv4 and /32 to /48 for IPv6.
  const unsigned length = static_cast<unsigned>(rng() % 5 == 0 ? rng() % (bits + 1) : (family == 4 ? 16 + rng() % 9 : 32 + rng() % 17));
  bytes[0] = static_cast<uint8_t>(family == 4 ? 10 + rng() % 3 : 0x20);
  bytes[1] = static_cast<uint8_t>(family == 4 ? rng() % 4 : 0x01);
  // About two bytes in three stay zero, which keeps the pool small enough for prefixes to repeat.
  for (unsigned i = 2; i < bits / 8; ++i)
    bytes[i] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
  // Clears the host bits, since a record that has them set counts as a skipped line. For a /20,
  // bytes 0 and 1 keep 8 bits (0xff00 >> 8 is 0xff), byte 2 keeps 4 (0xff00 >> 4 ends in 0xf0),
  // and from byte 3 on the mask's low byte is 0.
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned keep = length > i * 8 ? std::min(8u, length - i * 8) : 0;
    bytes[i] = static_cast<uint8_t>(bytes[i] & (0xff00 >> keep));
  }
  return {family, bytes, length};
}

// The text of one file with the figures the build must report for it. The line number counts from
// 1, so 0 means that no line was skipped.
struct Input {
  std::string text;
  uint64_t records = 0;
  uint64_t skipped = 0;
  uint64_t firstSkipped = 0;
};

// One file's lines: records of the families asked for, a few lines that are
// not records; its own oracle keeps the last record of a prefix.
Input RandomInput(std::mt19937_64& rng, bool v4, bool v6, size_t lines, Oracle& last)
{
  // Each of these must be skipped for its own reason: a comment, host bits set in IPv4, a length
  // above 32, host bits set in IPv6, fields that are no numbers, and a missing AS field.
  const char* junk[] = {"# comment", "10.0.0.1\t8\t1", "10.0.0.0\t33\t1", "2001:db8::1\t32\t5", "x\ty\tz", "1.2.3.0\t24"};
  Input input;
  for (size_t n = 1; n <= lines; ++n) {
    // Skipped lines still advance n, because the reported line number counts lines and not
    // records.
    if (rng() % 25 == 0) {
      input.text += std::string(junk[rng() % std::size(junk)]) + "\n";
      ++input.skipped;
      if (input.firstSkipped == 0)
        input.firstSkipped = n;
      continue;
    }
    const int family = v4 && v6 ? (rng() % 2 ? 4 : 6) : v4 ? 4 : 6;
    const Key key = RandomPrefix(rng, family);
    std::set<uint32_t> origins;
    std::string field;
    // One record in eight has two or three origins. The same AS may be drawn twice; the text then
    // repeats it while the set holds it once, so the build has to drop duplicates too.
    for (size_t k = rng() % 8 == 0 ? 2 + rng() % 2 : 1; k > 0; --k) {
      // A quarter of the numbers lie at 4200000000 and just above, beyond the range of a signed
      // 32-bit integer.
      const uint32_t as = rng() % 4 == 0 ? 4200000000u + static_cast<uint32_t>(rng() % 5) : 64496 + rng() % 20;
      origins.insert(as);
      // Both separators can occur within one field.
      if (!field.empty())
        field += rng() % 2 ? '_' : ',';
      field += std::to_string(as);
    }
    input.text += Text(family, std::get<1>(key)) + "\t" + std::to_string(std::get<2>(key)) + "\t" + field + "\n";
    ++input.records;
    // Assigned and not merged: a later line for the same prefix replaces the earlier one within a
    // file. The record count above still includes both lines.
    last[key] = origins;
  }
  return input;
}

// Reads one family back from the database into the key form of RandomPrefix. Both families can
// share one map because the family number is part of the key.
template <typename F>
void ReadFamily(const Database& db, int family, Oracle& got)
{
  const auto& routes = db.Family<F>().routes;
  for (uint32_t i : routes.Entries()) {
    std::array<uint8_t, 16> bytes{};
    if constexpr (F::Bits == 32) {
      // The IPv4 network is a number with the first octet on top: 0x0a000000 becomes 10, 0, 0, 0.
      // The remaining bytes are set to zero, as in the generated keys.
      const uint32_t n = routes.Network(i);
      bytes = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
    } else {
      const auto b = routes.Network(i).Bytes();
      std::copy(b.begin(), b.end(), bytes.begin());
    }
    const auto origins = routes.Origins(i);
    got[{family, bytes, routes.Length(i)}] = std::set<uint32_t>(origins.begin(), origins.end());
  }
}

// Builds from generated files, then checks the database, the report and the provenance against
// figures gathered while generating. The seeds are fixed, so a failing round can be run again by
// the number in its trace.
TEST(BuildTest, InputsJoinAsTheUnionOfEachFilesLastRecords)
{
  OstrelTest::TempDir dir;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // Both families in one file, one family per file, a file repeating
    // prefixes of the others; gzip, bzip2 and plain.
    struct Shape {
      bool v4, v6;
      std::string name;
    };
    std::vector<Shape> shapes = {{true, true, "mixed.gz"}, {true, false, "v4.bz2"}, {false, true, "v6.txt"},
                                 {true, true, "again.txt"}};
    // Seed 1 builds from the mixed file alone, seed 2 adds the IPv4 file, and seeds 3 and 4 use
    // all four files.
    shapes.resize(seed == 1 ? 1 : seed == 2 ? 2 : 4);
    Oracle oracle;
    BuildOptions options;
    options.output = dir / "out.db";
    options.tool = "ostrel test";
    // A fixed build time makes the provenance predictable: 1446365643 is 29643 seconds past
    // midnight UTC, which gives the 08:14:03 expected below.
    options.builtAt = 1446365643;
    uint64_t records = 0, skipped = 0;
    std::string firstSkippedFile;
    uint64_t firstSkippedLine = 0;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Shape& shape : shapes) {
      Oracle last;
      const Input input = RandomInput(rng, shape.v4, shape.v6, 300 * seed, last);
      // Merges by insertion, so origins from earlier files stay. Merging line by line instead
      // would bring back origins that a later line of the same file had replaced.
      for (const auto& [key, origins] : last)
        oracle[key].insert(origins.begin(), origins.end());
      // The bytes as they lie on disk, compressed where the name says so; the provenance is
      // expected to give their size and checksum, not those of the text.
      const std::string bytes = shape.name.ends_with(".gz")    ? OstrelTest::Gzip(input.text)
                                : shape.name.ends_with(".bz2") ? OstrelTest::Bzip2(input.text, 1)
                                                               : input.text;
      OstrelTest::WriteFile(dir / shape.name, bytes);
      options.inputs.push_back(dir / shape.name);
      files.emplace_back(dir / shape.name, bytes);
      records += input.records;
      // Only the first input with a skipped line sets these. The line number counts within that
      // file and not across the inputs.
      if (firstSkippedLine == 0 && input.skipped > 0) {
        firstSkippedFile = dir / shape.name;
        firstSkippedLine = input.firstSkipped;
      }
      skipped += input.skipped;
    }
    BuildReport report;
    std::string error;
    ASSERT_TRUE(BuildDatabase(options, report, error)) << error;

    Database db;
    ASSERT_TRUE(db.Open(options.output)) << db.Error();
    ASSERT_TRUE(db.Verify()) << db.Error();
    Oracle got;
    ReadFamily<Ipv4Family>(db, 4, got);
    ReadFamily<Ipv6Family>(db, 6, got);
    EXPECT_EQ(got, oracle);
    EXPECT_FALSE(db.HasNames());

    // Collected over both families, so an AS that originates IPv4 and IPv6 prefixes counts once.
    std::set<uint32_t> ases;
    uint64_t v4 = 0;
    for (const auto& [key, origins] : oracle) {
      ases.insert(origins.begin(), origins.end());
      v4 += std::get<0>(key) == 4 ? 1 : 0;
    }
    // Counts every record line, repeats included, whereas the prefix figures below count distinct
    // prefixes.
    EXPECT_EQ(report.records, records);
    EXPECT_EQ(report.skippedLines, skipped);
    EXPECT_EQ(report.firstSkippedFile, firstSkippedFile);
    EXPECT_EQ(report.firstSkippedLine, firstSkippedLine);
    EXPECT_EQ(report.ipv4Prefixes, v4);
    EXPECT_EQ(report.ipv6Prefixes, oracle.size() - v4);
    EXPECT_EQ(report.originAses, ases.size());
    EXPECT_EQ(report.outputSize, OstrelTest::ReadFile(options.output).size());

    DbProvenance provenance;
    ASSERT_TRUE(db.File().Provenance(provenance));
    DbProvenance want;
    want.tool = "ostrel test";
    want.built = "2015-11-01T08:14:03Z";
    // Inputs are expected in the order they were given, under the same paths as in the options.
    for (const auto& [path, bytes] : files)
      want.inputs.push_back({path, bytes.size(), "routeviews-pfx2as", DbChecksum(bytes.data(), bytes.size())});
    want.records = records;
    want.skippedLines = skipped;
    want.ipv4Prefixes = report.ipv4Prefixes;
    want.ipv6Prefixes = report.ipv6Prefixes;
    want.originAses = report.originAses;
    EXPECT_EQ(provenance, want);
  }
}

// A small fixture: the last line of a prefix holds within a file, the
// union across files.
TEST(BuildTest, RepeatsKeepTheLastLineWithinAFileAndJoinAcrossFiles)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "a.txt", "10.0.0.0\t8\t1\n10.0.0.0\t8\t2_3\n2001:db8::\t32\t7\n");
  OstrelTest::WriteFile(dir / "b.txt", "10.0.0.0\t8\t4\n10.0.0.0\t8\t3\n2001:db8::\t32\t7\n");
  BuildOptions options;
  options.inputs = {dir / "a.txt", dir / "b.txt"};
  options.output = dir / "o.db";
  BuildReport report;
  std::string error;
  ASSERT_TRUE(BuildDatabase(options, report, error)) << error;
  Database db;
  ASSERT_TRUE(db.Open(options.output)) << db.Error();
  const auto v4 = db.Covering<Ipv4Family>(0x0a000000, 8);
  ASSERT_TRUE(v4.exact);
  EXPECT_EQ(std::vector<uint32_t>(v4.origins.begin(), v4.origins.end()), (std::vector<uint32_t>{2, 3}));
  // The address is given as two 64-bit halves, the upper one first.
  const auto v6 = db.Covering<Ipv6Family>(Ipv6Address(0x20010db800000000ull, 0), 32);
  ASSERT_TRUE(v6.exact);
  EXPECT_EQ(std::vector<uint32_t>(v6.origins.begin(), v6.origins.end()), (std::vector<uint32_t>{7}));
  // All six lines count, the two replaced ones as well; the replaced origins 1 and 4 are missing
  // from the AS count.
  EXPECT_EQ(report.records, 6u);
  EXPECT_EQ(report.originAses, 3u);  // 2, 3, 7
}

TEST(BuildTest, NamesGoIntoTheDatabaseAndTheProvenance)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "r.txt", "8.8.8.0\t24\t15169\n");
  // The first name has all three parts: a short name before " - ", an organisation, and a country
  // after the last comma. The second has no " - ", so what precedes the country is its name.
  const std::string names = OstrelTest::Gzip(R"({"15169": "GOOGLE - Google Inc., US", "3320": "DTAG Telekom, DE"})");
  OstrelTest::WriteFile(dir / "names.json.gz", names);
  BuildOptions options;
  options.inputs = {dir / "r.txt"};
  options.names = dir / "names.json.gz";
  options.output = dir / "o.db";
  BuildReport report;
  std::string error;
  ASSERT_TRUE(BuildDatabase(options, report, error)) << error;
  // AS 3320 originates nothing in r.txt, yet its name is stored and counted.
  EXPECT_EQ(report.names, 2u);
  Database db;
  ASSERT_TRUE(db.Open(options.output)) << db.Error();
  ASSERT_TRUE(db.HasNames());
  const auto google = db.AsName(15169);
  ASSERT_TRUE(google.has_value());
  EXPECT_EQ(google->name, "GOOGLE");
  EXPECT_EQ(google->organisation, "Google Inc.");
  EXPECT_EQ(google->country, "US");
  EXPECT_EQ(db.AsName(3320)->name, "DTAG Telekom");
  DbProvenance provenance;
  ASSERT_TRUE(db.File().Provenance(provenance));
  // The names file is listed after the route files, with its own kind, and like them with the size
  // and checksum of its compressed bytes.
  ASSERT_EQ(provenance.inputs.size(), 2u);
  EXPECT_EQ(provenance.inputs[1],
            (DbInputFile{dir / "names.json.gz", names.size(), "as-names", DbChecksum(names.data(), names.size())}));
  EXPECT_NE(BuildSummary("o.db", report).find(", 2 AS names, "), std::string::npos);
}

// Every failure names its file and leaves the old output as it was.
TEST(BuildTest, FailuresLeaveTheOutputUntouched)
{
  OstrelTest::TempDir dir;
  const std::string good = "10.0.0.0\t8\t1\n2001:db8::\t32\t2\n";
  OstrelTest::WriteFile(dir / "good.txt", good);
  const std::string gz = OstrelTest::Gzip(good + good + good);
  // A gzip member ends in an 8-byte trailer, so cutting 9 bytes also takes the last byte of the
  // compressed data.
  OstrelTest::WriteFile(dir / "cut.gz", gz.substr(0, gz.size() - 9));
  OstrelTest::WriteFile(dir / "empty.txt", "");
  // Four lines, of which the message expected below counts three as skipped: the empty line is not
  // counted.
  OstrelTest::WriteFile(dir / "junk.txt", "# a comment\n\nnot a record\n10.0.0.1\t8\t1\n");
  // The comma before the closing brace is the error; the brace stands at offset 10 counted from 0,
  // which the message must name.
  OstrelTest::WriteFile(dir / "bad.json", R"({"1": "a",})");
  OstrelTest::WriteFile(dir / "badkey.json", R"({"AS1": "a"})");
  OstrelTest::WriteFile(dir / "none.json", "{}");
  // With this directory and the output of the good build there are nine names in the directory,
  // the count checked at the end.
  std::filesystem::create_directory(dir / "sub");

  BuildOptions options;
  options.inputs = {dir / "good.txt"};
  options.output = dir / "out.db";
  BuildReport report;
  std::string error;
  ASSERT_TRUE(BuildDatabase(options, report, error)) << error;
  // The bytes of a good build, which must still be there after each failing one.
  const std::string old = OstrelTest::ReadFile(options.output);

  // An empty names field means no names file. An empty output keeps the path of the good build, so
  // that the failure has an old file it could damage.
  struct Case {
    std::vector<std::string> inputs;
    std::string names;
    std::string output;
    std::string error;  // how the message begins
  };
  const std::vector<Case> cases = {
    {{dir / "good.txt", dir / "cut.gz"}, "", "", dir / "cut.gz: damaged at offset "},
    {{dir / "missing.gz"}, "", "", dir / "missing.gz: cannot open: No such file or directory"},
    {{dir / "sub"}, "", "", dir / "sub: cannot read at offset 0: Is a directory"},
    {{dir / "empty.txt"}, "", "", dir / "empty.txt: no RouteViews prefix-to-AS records of either family"},
    {{dir / "good.txt", dir / "junk.txt"}, "", "",
     dir / "junk.txt: no RouteViews prefix-to-AS records of either family (3 lines skipped, the first line 1)"},
    {{dir / "good.txt"}, dir / "bad.json", "", dir / "bad.json: not JSON: syntax error at byte offset 10"},
    {{dir / "good.txt"}, dir / "badkey.json", "", dir / "badkey.json: key \"AS1\" is not an AS number"},
    {{dir / "good.txt"}, dir / "none.json", "", dir / "none.json: no AS names"},
    {{dir / "good.txt"}, dir / "missing.json", "", dir / "missing.json: cannot open: No such file or directory"},
    {{dir / "good.txt"}, "", dir / "good.txt/out.db", "cannot reach '" + dir / "good.txt/out.db': Not a directory"},
    {{}, "", "", "no input files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // A fresh copy for each case, so that one case's inputs or names do not carry over to the
    // next.
    BuildOptions bad = options;
    bad.inputs = c.inputs;
    bad.names = c.names;
    if (!c.output.empty())
      bad.output = c.output;
    EXPECT_FALSE(BuildDatabase(bad, report, error));
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(OstrelTest::ReadFile(options.output), old);
    EXPECT_EQ(OstrelTest::Names(dir.Path()).count("out.db"), 1u);
  }
  // Nothing but the files of the test and the output: no temporary files.
  EXPECT_EQ(OstrelTest::Names(dir.Path()).size(), 9u);
}

// A wanted value of -1 marks text that must be refused: empty, signed, with an exponent, a leading
// space or trailing characters, or too large. The message must then name the environment variable.
TEST(BuildTest, BuildTimes)
{
  const std::pair<const char*, int64_t> cases[] = {
    {"0", 0}, {"1446365643", 1446365643}, {"", -1}, {"-1", -1}, {"1e9", -1}, {" 1", -1}, {"1446365643x", -1},
    {"9999999999999999", -1},
  };
  for (const auto& [text, want] : cases) {
    // A value no case expects, so an accepted text that sets nothing would show.
    int64_t seconds = -7;
    std::string error;
    EXPECT_EQ(BuildTime(text, seconds, error), want >= 0) << text;
    if (want >= 0) {
      EXPECT_EQ(seconds, want) << text;
    } else {
      EXPECT_NE(error.find("SOURCE_DATE_EPOCH"), std::string::npos) << error;
    }
  }
  int64_t now = 0;
  std::string error;
  // A null text, as getenv gives for an unset variable, selects the current time.
  ASSERT_TRUE(BuildTime(nullptr, now, error));
  EXPECT_GT(now, 1700000000);
}

// Runs the command in process with its arguments and string streams, and checks the status, the
// start of standard error and the file written.
TEST(BuildTest, CommandArguments)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "r.txt", "10.0.0.0\t8\t1\n# skipped\n");
  OstrelTest::WriteFile(dir / "n.json", R"({"1": "ONE - One, US"})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // the file written, empty when none
    std::string err;     // how standard error begins
  };
  const std::string r = dir / "r.txt";
  // The options are given in their separate, attached and "=" forms, before and after the input,
  // and with "--" ending them. Help succeeds with or without an input, while wrong usage and a
  // failed build both give status 2.
  const std::vector<Case> cases = {
    {{"build", r, "-o", dir / "a.db"}, 0, dir / "a.db", dir / "a.db: 1 records, 1 skipped lines (the first: " + r + " line 2), 1 IPv4 prefixes, 0 IPv6 prefixes, 1 origin ASes, "},
    {{"build", "-o" + dir / "b.db", r}, 0, dir / "b.db", dir / "b.db: 1 records"},
    {{"build", "--output=" + dir / "c.db", r, "--names", dir / "n.json"}, 0, dir / "c.db", dir / "c.db: 1 records"},
    {{"build", "--output", dir / "d.db", "--names=" + dir / "n.json", "--", r}, 0, dir / "d.db", dir / "d.db: "},
    {{"build", "--help"}, 0, "", ""},
    {{"build", "-h", r}, 0, "", ""},
    {{"build"}, 2, "", "ostrel: build: no input files\nTry 'ostrel build --help'.\n"},
    {{"build", r, "--bogus"}, 2, "", "ostrel: build: unknown option '--bogus'"},
    {{"build", r, "-o"}, 2, "", "ostrel: build: option '-o' needs a file"},
    {{"build", r, "--names="}, 2, "", "ostrel: build: option '--names=' needs a file, not an empty name"},
    {{"build", r, "--names", dir / "missing.json", "-o", dir / "e.db"}, 2, "", "ostrel: " + dir / "missing.json: cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
    std::ostringstream out, err;
    EXPECT_EQ(RunBuildCommand(c.args, "ostrel test", out, err, false), c.status);
    EXPECT_EQ(err.str().rfind(c.err, 0), 0u) << err.str();
    // Only the help cases succeed without naming a file; their text goes to standard output.
    if (c.status == 0 && c.output.empty()) {
      EXPECT_EQ(out.str().rfind("Usage: ostrel build [-o FILE] [--names FILE] INPUT...\n", 0), 0u) << out.str();
    }
    if (!c.output.empty()) {
      Database db;
      // Verify runs only if Open succeeded.
      EXPECT_TRUE(db.Open(c.output) && db.Verify()) << db.Error();
      // One line, no progress bar off a terminal.
      const std::string text = err.str();
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
      EXPECT_EQ(text.find('\r'), std::string::npos);
    }
  }
  // The missing names file must stop the build before an output file is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "e.db"));
}

}  // namespace
