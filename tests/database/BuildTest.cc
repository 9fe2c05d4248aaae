// Building the Ostrel database from RouteViews files and MRT dumps: random
// inputs of both families (gzip, bzip2, plain; repeats within and across
// files; lines that are not records; MRT dumps of either format with their
// peers, mixed with RouteViews files) against a map built here from the
// generated records; the provenance and the figures; the MRT rules (peers
// per dump, default routes) and the default routes of RouteViews files;
// every failure with its message and the old output untouched; partial
// inputs kept on request.
#include "ostrel/database/Build.hh"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "GzipWrite.hh"
#include "MrtWrite.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// A prefix as the oracle keys it: family, network bytes, length.
using Key = std::tuple<int, std::array<uint8_t, 16>, unsigned>;
using Oracle = std::map<Key, std::set<uint32_t>>;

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
  std::array<uint8_t, 16> bytes{};
  const unsigned bits = family == 4 ? 32 : 128;
  const unsigned length = static_cast<unsigned>(rng() % 5 == 0 ? rng() % (bits + 1) : (family == 4 ? 16 + rng() % 9 : 32 + rng() % 17));
  bytes[0] = static_cast<uint8_t>(family == 4 ? 10 + rng() % 3 : 0x20);
  bytes[1] = static_cast<uint8_t>(family == 4 ? rng() % 4 : 0x01);
  for (unsigned i = 2; i < bits / 8; ++i)
    bytes[i] = static_cast<uint8_t>(rng() % 3 == 0 ? rng() : 0);
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned keep = length > i * 8 ? std::min(8u, length - i * 8) : 0;
    bytes[i] = static_cast<uint8_t>(bytes[i] & (0xff00 >> keep));
  }
  return {family, bytes, length};
}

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
  const char* junk[] = {"# comment", "10.0.0.1\t8\t1", "10.0.0.0\t33\t1", "2001:db8::1\t32\t5", "x\ty\tz", "1.2.3.0\t24"};
  Input input;
  for (size_t n = 1; n <= lines; ++n) {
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
    for (size_t k = rng() % 8 == 0 ? 2 + rng() % 2 : 1; k > 0; --k) {
      const uint32_t as = rng() % 4 == 0 ? 4200000000u + static_cast<uint32_t>(rng() % 5) : 64496 + rng() % 20;
      origins.insert(as);
      if (!field.empty())
        field += rng() % 2 ? '_' : ',';
      field += std::to_string(as);
    }
    input.text += Text(family, std::get<1>(key)) + "\t" + std::to_string(std::get<2>(key)) + "\t" + field + "\n";
    ++input.records;
    last[key] = origins;
  }
  return input;
}

template <typename F>
void ReadFamily(const Database& db, int family, Oracle& got)
{
  const auto& routes = db.Family<F>().routes;
  for (uint32_t i : routes.Entries()) {
    std::array<uint8_t, 16> bytes{};
    if constexpr (F::Bits == 32) {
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
    shapes.resize(seed == 1 ? 1 : seed == 2 ? 2 : 4);
    Oracle oracle;
    BuildOptions options;
    options.output = dir / "out.db";
    options.tool = "ostrel test";
    options.builtAt = 1446365643;
    options.defaultRoutes = seed % 2 == 0;
    uint64_t records = 0, skipped = 0, defaultLeftOut = 0;
    std::string firstSkippedFile;
    uint64_t firstSkippedLine = 0;
    std::vector<std::pair<std::string, std::string>> files;
    for (const Shape& shape : shapes) {
      Oracle last;
      const Input input = RandomInput(rng, shape.v4, shape.v6, 300 * seed, last);
      // A default route only when asked; left out, it counts once per file
      // and family however often the file gives it.
      for (const auto& [key, origins] : last) {
        if (std::get<2>(key) == 0 && !options.defaultRoutes)
          ++defaultLeftOut;
        else
          oracle[key].insert(origins.begin(), origins.end());
      }
      const std::string bytes = shape.name.ends_with(".gz")    ? OstrelTest::Gzip(input.text)
                                : shape.name.ends_with(".bz2") ? OstrelTest::Bzip2(input.text, 1)
                                                               : input.text;
      OstrelTest::WriteFile(dir / shape.name, bytes);
      options.inputs.push_back(dir / shape.name);
      files.emplace_back(dir / shape.name, bytes);
      records += input.records;
      if (firstSkippedLine == 0 && input.skipped > 0) {
        firstSkippedFile = dir / shape.name;
        firstSkippedLine = input.firstSkipped;
      }
      skipped += input.skipped;
    }
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);

    Database db;
    ASSERT_TRUE(db.Open(options.output)) << Describe(db.LastFailure());
    ASSERT_TRUE(db.Verify()) << Describe(db.LastFailure());
    Oracle got;
    ReadFamily<Ipv4Family>(db, 4, got);
    ReadFamily<Ipv6Family>(db, 6, got);
    EXPECT_EQ(got, oracle);
    EXPECT_FALSE(db.HasNames());

    std::set<uint32_t> ases;
    uint64_t v4 = 0;
    for (const auto& [key, origins] : oracle) {
      ases.insert(origins.begin(), origins.end());
      v4 += std::get<0>(key) == 4 ? 1 : 0;
    }
    EXPECT_EQ(report.records, records);
    EXPECT_EQ(report.defaultLeftOut, defaultLeftOut);
    EXPECT_EQ(report.routeViewsDefaultLeftOut, defaultLeftOut);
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
  Failure failure;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(options.output, false)) << Describe(engine.LastFailure());
  const auto v4 = engine.Covering<Ipv4Family>(0x0a000000, 8);
  ASSERT_TRUE(v4.exact);
  const auto v4Origins = engine.Tables<Ipv4Family>().routes.Origins(v4.index);
  EXPECT_EQ(std::vector<uint32_t>(v4Origins.begin(), v4Origins.end()), (std::vector<uint32_t>{2, 3}));
  const auto v6 = engine.Covering<Ipv6Family>(Ipv6Address(0x20010db800000000ull, 0), 32);
  ASSERT_TRUE(v6.exact);
  const auto v6Origins = engine.Tables<Ipv6Family>().routes.Origins(v6.index);
  EXPECT_EQ(std::vector<uint32_t>(v6Origins.begin(), v6Origins.end()), (std::vector<uint32_t>{7}));
  EXPECT_EQ(report.records, 6u);
  EXPECT_EQ(report.originAses, 3u);  // 2, 3, 7
}

TEST(BuildTest, NamesGoIntoTheDatabaseAndTheProvenance)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "r.txt", "8.8.8.0\t24\t15169\n");
  const std::string names = OstrelTest::Gzip(R"({"15169": "GOOGLE - Google Inc., US", "3320": "DTAG Telekom, DE"})");
  OstrelTest::WriteFile(dir / "names.json.gz", names);
  BuildOptions options;
  options.inputs = {dir / "r.txt"};
  options.names = dir / "names.json.gz";
  options.output = dir / "o.db";
  BuildReport report;
  Failure failure;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  EXPECT_EQ(report.names, 2u);
  Database db;
  ASSERT_TRUE(db.Open(options.output)) << Describe(db.LastFailure());
  ASSERT_TRUE(db.HasNames());
  const auto google = db.AsName(15169);
  ASSERT_TRUE(google.has_value());
  EXPECT_EQ(google->name, "GOOGLE");
  EXPECT_EQ(google->organisation, "Google Inc.");
  EXPECT_EQ(google->country, "US");
  EXPECT_EQ(db.AsName(3320)->name, "DTAG Telekom");
  DbProvenance provenance;
  ASSERT_TRUE(db.File().Provenance(provenance));
  ASSERT_EQ(provenance.inputs.size(), 2u);
  EXPECT_EQ(provenance.inputs[1],
            (DbInputFile{dir / "names.json.gz", names.size(), "as-names", DbChecksum(names.data(), names.size())}));
  EXPECT_NE(BuildSummary("o.db", report).find(", 2 AS names, "), std::string::npos);
}

// A failed build gives its failure as a record: the status, the file it
// concerns and the offset where there is one; its wording is the message.
TEST(BuildTest, FailuresAreRecords)
{
  OstrelTest::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string good = "10.0.0.0\t8\t1\n2001:db8::\t32\t2\n";
  OstrelTest::WriteFile(dir / "good.txt", good);
  OstrelTest::WriteFile(dir / "bad.json", R"({"1": "a",})");
  OstrelTest::WriteFile(dir / "none.json", "{}");
  std::filesystem::create_directory(dir / "sub");
  const std::string ro = dir / "ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);

  struct Row {
    std::vector<std::string> inputs;
    std::string names;
    std::string output;
    FailureStatus status;
    std::string path;
    std::optional<uint64_t> offset;
    std::string message;
  };
  const Row rows[] = {
    {{dir / "missing.gz"}, "", dir / "out.db", FailureStatus::Unopened, dir / "missing.gz", std::nullopt,
     dir / "missing.gz: cannot open: No such file or directory"},
    {{dir / "sub"}, "", dir / "out.db", FailureStatus::Unreadable, dir / "sub", 0,
     dir / "sub: cannot read at offset 0: Is a directory"},
    {{dir / "good.txt"}, dir / "bad.json", dir / "out.db", FailureStatus::Malformed, dir / "bad.json", 10,
     dir / "bad.json: not JSON: syntax error at byte offset 10"},
    {{dir / "good.txt"}, dir / "none.json", dir / "out.db", FailureStatus::Refused, dir / "none.json", std::nullopt,
     dir / "none.json: no AS names"},
    {{dir / "good.txt"}, "", dir / "good.txt", FailureStatus::Refused, dir / "good.txt", std::nullopt,
     "the output '" + dir / "good.txt" + "' is the input '" + dir / "good.txt" +
         "': writing it would replace what the build reads; nothing was read or written"},
    {{dir / "good.txt"}, "", ro + "/out.db", FailureStatus::Unopened, ro + "/out.db", std::nullopt,
     "cannot create a file in '" + ro + "/': Permission denied"},
    {{}, "", dir / "out.db", FailureStatus::Refused, "", std::nullopt, "no input files"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_TRUE(OstrelTest::InChildAsNobody([&] {
      BuildOptions options;
      options.inputs = row.inputs;
      options.names = row.names;
      options.output = row.output;
      BuildReport report;
      Failure failure;
      if (BuildDatabase(options, report, failure))
        return false;
      return failure.status == row.status && failure.path == row.path && failure.offset == row.offset &&
             Describe(failure) == row.message;
    }));
  }
  chmod(ro.c_str(), 0755);
}

// Every failure names its file and leaves the old output as it was.
TEST(BuildTest, FailuresLeaveTheOutputUntouched)
{
  OstrelTest::TempDir dir;
  const std::string good = "10.0.0.0\t8\t1\n2001:db8::\t32\t2\n";
  OstrelTest::WriteFile(dir / "good.txt", good);
  const std::string gz = OstrelTest::Gzip(good + good + good);
  OstrelTest::WriteFile(dir / "cut.gz", gz.substr(0, gz.size() - 9));
  OstrelTest::WriteFile(dir / "empty.txt", "");
  OstrelTest::WriteFile(dir / "junk.txt", "# a comment\n\nnot a record\n10.0.0.1\t8\t1\n");
  OstrelTest::WriteFile(dir / "bad.json", R"({"1": "a",})");
  OstrelTest::WriteFile(dir / "badkey.json", R"({"AS1": "a"})");
  OstrelTest::WriteFile(dir / "none.json", "{}");
  std::filesystem::create_directory(dir / "sub");

  BuildOptions options;
  options.inputs = {dir / "good.txt"};
  options.output = dir / "out.db";
  BuildReport report;
  Failure failure;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  const std::string old = OstrelTest::ReadFile(options.output);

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
    BuildOptions bad = options;
    bad.inputs = c.inputs;
    bad.names = c.names;
    if (!c.output.empty())
      bad.output = c.output;
    EXPECT_FALSE(BuildDatabase(bad, report, failure));
    EXPECT_EQ(Describe(failure).rfind(c.error, 0), 0u) << Describe(failure);
    EXPECT_EQ(OstrelTest::ReadFile(options.output), old);
    EXPECT_EQ(OstrelTest::Names(dir.Path()).count("out.db"), 1u);
  }
  // Nothing but the files of the test and the output: no temporary files.
  EXPECT_EQ(OstrelTest::Names(dir.Path()).size(), 9u);
}

TEST(BuildTest, BuildTimes)
{
  const std::pair<const char*, int64_t> cases[] = {
    {"0", 0}, {"1446365643", 1446365643}, {"", -1}, {"-1", -1}, {"1e9", -1}, {" 1", -1}, {"1446365643x", -1},
    {"9999999999999999", -1},
  };
  for (const auto& [text, want] : cases) {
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
  ASSERT_TRUE(BuildTime(nullptr, now, error));
  EXPECT_GT(now, 1700000000);
}


namespace MrtBuild {

namespace Mrt = OstrelTest::Mrt;

// One prefix of a generated dump: its entries (peer, path) and the origins
// and distinct peers the oracle derives from them.
struct PrefixEntries {
  Key key;
  std::vector<Mrt::Entry> entries;
  std::set<uint32_t> origins;
  std::set<uint16_t> peers;
};

uint32_t Ipv4Number(const std::array<uint8_t, 16>& b)
{
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

std::array<uint8_t, 16> Bytes16(const std::array<uint8_t, 16>& b) { return b; }

// A random AS path of 2- or 4-byte numbers and the origins it gives for a
// peer of AS peerAs: the last AS; a trailing set's members; confederation
// segments left out; the peer itself for an empty path.
Mrt::Path RandomPath(std::mt19937_64& rng, bool as4, uint32_t peerAs, std::set<uint32_t>& origins)
{
  const auto as = [&] {
    return as4 && rng() % 3 == 0 ? 4200000000u + static_cast<uint32_t>(rng() % 7) : 64496 + static_cast<uint32_t>(rng() % 30);
  };
  Mrt::Path path;
  switch (rng() % 6) {
  case 0:  // empty: the peer originates it
    origins.insert(peerAs);
    return path;
  case 1: {  // ends in a set
    const uint32_t a = as(), b = as();
    path = {{Mrt::kSequence, {peerAs, as()}}, {Mrt::kSet, {a, b}}};
    origins.insert({a, b});
    return path;
  }
  case 2: {  // a confederation segment after the origin
    const uint32_t o = as();
    path = {{Mrt::kConfedSequence, {65001}}, {Mrt::kSequence, {peerAs, o}}, {Mrt::kConfedSet, {65002, 65003}}};
    origins.insert(o);
    return path;
  }
  default: {
    Mrt::Segment segment{Mrt::kSequence, {peerAs}};
    for (size_t n = rng() % 4; n > 0; --n)
      segment.ases.push_back(as());
    origins.insert(segment.ases.back());
    return {segment};
  }
  }
}

// A random dump of distinct prefixes, TABLE_DUMP_V2 (a PEER_INDEX_TABLE of
// peerCount peers, some prefixes in the ADD-PATH form with two paths of one
// peer) or TABLE_DUMP (one record per peer, 2-byte AS numbers), of the
// families asked for; the default routes of both families among them
// sometimes. Its prefixes with their entries go to prefixes.
std::string RandomDump(std::mt19937_64& rng, bool v2, bool v4, bool v6, size_t count,
                       std::vector<PrefixEntries>& prefixes)
{
  const uint16_t peerCount = static_cast<uint16_t>(3 + rng() % 4);
  std::vector<Mrt::Peer> peers;
  for (uint16_t i = 0; i < peerCount; ++i)
    peers.push_back({v2 && i % 2 ? 4200000100u + i : 64600u + i, i % 3 == 0, !v2 || i % 2 == 1, 0xc0000200u + i});
  std::string dump = v2 ? Mrt::PeerIndexTable(peers) : "";
  std::set<Key> seen;
  for (size_t n = 0; n < count; ++n) {
    const int family = v4 && v6 ? (rng() % 2 ? 4 : 6) : v4 ? 4 : 6;
    const Key key = rng() % 40 == 0 ? Key{family, {}, 0} : RandomPrefix(rng, family);
    if (!seen.insert(key).second)
      continue;
    PrefixEntries prefix{key, {}, {}, {}};
    const bool addPath = v2 && rng() % 4 == 0;
    for (uint16_t peer = 0; peer < peerCount; ++peer) {
      if (rng() % 2 != 0)
        continue;
      for (uint32_t id = 1; id <= (addPath && rng() % 2 ? 2u : 1u); ++id) {
        const Mrt::Path path = RandomPath(rng, v2, peers[peer].as, prefix.origins);
        prefix.entries.push_back({peer, Mrt::RouteAttrs(path, v2 ? 4 : 2), id});
        prefix.peers.insert(peer);
      }
    }
    if (prefix.entries.empty())
      continue;
    const auto& [fam, bytes, length] = key;
    if (v2) {
      dump += fam == 4 ? Mrt::Rib4(Ipv4Number(bytes), length, prefix.entries, addPath)
                       : Mrt::Rib6(Bytes16(bytes), length, prefix.entries, addPath);
    } else {
      for (const Mrt::Entry& e : prefix.entries)
        dump += fam == 4 ? Mrt::TableDump4(Ipv4Number(bytes), length, peers[e.peer].address,
                                           static_cast<uint16_t>(peers[e.peer].as), e.attributes)
                         : Mrt::TableDump6(Bytes16(bytes), length, peers[e.peer].address,
                                           static_cast<uint16_t>(peers[e.peer].as), e.attributes);
    }
    prefixes.push_back(std::move(prefix));
  }
  return dump;
}

Oracle ReadBack(const std::string& path)
{
  Database db;
  EXPECT_TRUE(db.Open(path) && db.Verify()) << Describe(db.LastFailure());
  Oracle got;
  ReadFamily<Ipv4Family>(db, 4, got);
  ReadFamily<Ipv6Family>(db, 6, got);
  return got;
}

DbProvenance ProvenanceOf(const std::string& path)
{
  Database db;
  DbProvenance provenance;
  EXPECT_TRUE(db.Open(path)) << Describe(db.LastFailure());
  EXPECT_TRUE(db.File().Provenance(provenance));
  return provenance;
}

std::string Encoded(std::mt19937_64& rng, const std::string& bytes)
{
  switch (rng() % 3) {
  case 0: return OstrelTest::Gzip(bytes);
  case 1: return OstrelTest::Bzip2(bytes, 1);
  default: return bytes;
  }
}

// Random mixes of MRT dumps (either format, either family or both, any
// encoding, names that say nothing of the content) and RouteViews files,
// random minimum peers and default-route choices: the database holds, for
// each prefix, the union of the origins of each MRT dump where enough of
// the dump's peers carry it (a default route only when asked) and of each
// RouteViews file's last record; the figures and the provenance say what
// was read.
TEST(BuildTest, MrtDumpsAndRouteViewsFilesJoinAsTheUnionOfWhatEachGives)
{
  OstrelTest::TempDir dir;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed * 7919);
    BuildOptions options;
    options.output = dir / "out.db";
    options.tool = "ostrel test";
    options.date = 20140523;  // one table of dumps and files of any dates (or none)
    options.minPeers = static_cast<uint32_t>(1 + rng() % 3);
    options.defaultRoutes = rng() % 2 == 0;
    Oracle oracle;
    uint64_t mrtRecords = 0, ribEntries = 0, defaultLeftOut = 0, fewPeersLeftOut = 0, records = 0;
    uint64_t routeViewsDefaultLeftOut = 0;
    std::vector<DbInputFile> inputs;
    const size_t files = 1 + rng() % 4;
    for (size_t f = 0; f < files; ++f) {
      const std::string name = dir / ("input" + std::to_string(f) + (rng() % 2 ? ".txt" : ".mrt"));
      const bool v4 = rng() % 3 != 0;
      const bool v6 = !v4 || rng() % 2 == 0;
      std::string bytes;
      std::string kind = "mrt-table-dump";
      if (f > 0 && rng() % 3 == 0) {
        Oracle last;
        const Input input = RandomInput(rng, v4, v6, 200, last);
        for (const auto& [key, origins] : last) {
          if (std::get<2>(key) == 0 && !options.defaultRoutes)
            ++routeViewsDefaultLeftOut;
          else
            oracle[key].insert(origins.begin(), origins.end());
        }
        bytes = Encoded(rng, input.text);
        records += input.records;
        kind = "routeviews-pfx2as";
      } else {
        std::vector<PrefixEntries> prefixes;
        const bool v2 = rng() % 4 != 0;
        const std::string dump = RandomDump(rng, v2, v4, v6, 150, prefixes);
        for (const PrefixEntries& p : prefixes) {
          ribEntries += p.entries.size();
          mrtRecords += v2 ? 1 : p.entries.size();
          if (std::get<2>(p.key) == 0 && !options.defaultRoutes)
            ++defaultLeftOut;
          else if (p.peers.size() < options.minPeers)
            ++fewPeersLeftOut;
          else
            oracle[p.key].insert(p.origins.begin(), p.origins.end());
        }
        mrtRecords += v2 ? 1 : 0;  // the PEER_INDEX_TABLE
        bytes = Encoded(rng, dump);
      }
      OstrelTest::WriteFile(name, bytes);
      options.inputs.push_back(name);
      inputs.push_back({name, bytes.size(), kind, DbChecksum(bytes.data(), bytes.size()), false, false,
                        "2014-05-23", "option"});
    }
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
    EXPECT_EQ(ReadBack(options.output), oracle);
    EXPECT_EQ(report.records, records);
    EXPECT_EQ(report.mrtRecords, mrtRecords);
    EXPECT_EQ(report.ribEntries, ribEntries);
    EXPECT_EQ(report.defaultLeftOut, defaultLeftOut + routeViewsDefaultLeftOut);
    EXPECT_EQ(report.routeViewsDefaultLeftOut, routeViewsDefaultLeftOut);
    EXPECT_EQ(report.fewPeersLeftOut, fewPeersLeftOut);
    EXPECT_TRUE(report.partial.empty());

    const DbProvenance provenance = ProvenanceOf(options.output);
    EXPECT_EQ(provenance.inputs, inputs);
    EXPECT_EQ(provenance.records, records + mrtRecords);
    ASSERT_TRUE(provenance.mrt.has_value());
    EXPECT_EQ(*provenance.mrt, (DbMrtFigures{mrtRecords, ribEntries, options.minPeers, options.defaultRoutes,
                                             defaultLeftOut, fewPeersLeftOut}));
  }
}

// A small fixture of every origin rule at once, in both formats, and the
// summary line: two dumps of one prefix give the union; a prefix that two
// peers carry in each of two dumps is kept at two peers, and one that one
// peer carries in each is not, though two peers carry it in all.
TEST(BuildTest, MrtPeersCountPerDumpAndOriginsJoin)
{
  OstrelTest::TempDir dir;
  using namespace OstrelTest::Mrt;
  const std::string table = PeerIndexTable({{64500}, {64501}, {64502}});
  const std::array<uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  const std::string a =
    table + Rib4(0, 0, {{0, RouteAttrs({{kSequence, {64500, 3356}}})}, {1, RouteAttrs({{kSequence, {64501, 3356}}})}}) +
    Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 1}}})}, {1, RouteAttrs({{kSequence, {64501, 2}}})}}) +
    Rib4(0x0b000000, 8, {{2, RouteAttrs({{kSequence, {64502, 3}}})}}) +
    Rib6(v6, 32, {{0, RouteAttrs({})}, {2, RouteAttrs({{kSequence, {64502}}, {kSet, {7, 8}}})}});
  const std::string b = TableDump4(0x0a000000, 8, 0xc0000201, 701, RouteAttrs({{kSequence, {701, 4}}}, 2)) +
                        TableDump4(0x0a000000, 8, 0xc0000202, 702, RouteAttrs({{kSequence, {702, 2}}}, 2)) +
                        TableDump4(0x0b000000, 8, 0xc0000203, 703, RouteAttrs({{kSequence, {703, 5}}}, 2));
  OstrelTest::WriteFile(dir / "a.mrt.gz", OstrelTest::Gzip(a));
  OstrelTest::WriteFile(dir / "b", OstrelTest::Bzip2(b, 1));
  OstrelTest::WriteFile(dir / "c.txt", "12.0.0.0\t8\t9\n");
  const auto set = [](std::initializer_list<uint32_t> l) { return std::set<uint32_t>(l); };
  const Key ten{4, {10}, 8}, eleven{4, {11}, 8}, twelve{4, {12}, 8}, doc{6, {0x20, 0x01, 0x0d, 0xb8}, 32},
    any{4, {}, 0};
  struct Case {
    uint32_t minPeers;
    bool defaultRoutes;
    Oracle want;
    std::string summary;  // after "o.db: "
  };
  const std::vector<Case> cases = {
    {1, false, {{ten, set({1, 2, 4})}, {eleven, set({3, 5})}, {doc, set({7, 8, 64500})}, {twelve, set({9})}},
     "1 records, 8 MRT records (10 RIB entries; 1 default route left out), 3 IPv4 prefixes, 1 IPv6 prefixes, 9 "
     "origin ASes, "},
    {2, true, {{any, set({3356})}, {ten, set({1, 2, 4})}, {doc, set({7, 8, 64500})}, {twelve, set({9})}},
     "1 records, 8 MRT records (10 RIB entries; 2 prefixes under 2 peers left out), 3 IPv4 prefixes, 1 IPv6 "
     "prefixes, 8 origin ASes, "},
    {3, false, {{twelve, set({9})}},
     "1 records, 8 MRT records (10 RIB entries; 1 default route and 5 prefixes under 3 peers left out), 1 IPv4 "
     "prefixes, 0 IPv6 prefixes, 1 origin ASes, "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minPeers);
    BuildOptions options;
    options.inputs = {dir / "a.mrt.gz", dir / "b", dir / "c.txt"};
    options.output = dir / "o.db";
    options.date = 20140523;  // one table of dumps of two days and an undated file
    options.minPeers = c.minPeers;
    options.defaultRoutes = c.defaultRoutes;
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
    EXPECT_EQ(ReadBack(options.output), c.want);
    const std::string summary = BuildSummary("o.db", report);
    EXPECT_EQ(summary.rfind("o.db: " + c.summary, 0), 0u) << summary;
  }
  // Without the RouteViews file nothing is left at 3 peers: the message
  // says what was left out.
  BuildOptions options;
  options.inputs = {dir / "a.mrt.gz", dir / "b"};
  options.output = dir / "o.db";
  options.date = 20140523;
  options.minPeers = 3;
  BuildReport report;
  Failure failure;
  EXPECT_FALSE(BuildDatabase(options, report, failure));
  EXPECT_EQ(Describe(failure), "no prefixes in the inputs (1 default route and 5 prefixes under 3 peers left out)");
  EXPECT_EQ(failure.status, FailureStatus::Refused);
}

// The default routes of RouteViews files: left out unless defaultRoutes,
// whatever the family and however often a file gives one (counted once per
// file and family), said after the records in the summary and apart from
// the MRT dumps' own; a file of nothing else builds nothing. With
// defaultRoutes each is kept as the file gives it.
TEST(BuildTest, RouteViewsDefaultRoutesAreLeftOutUnlessAsked)
{
  OstrelTest::TempDir dir;
  using namespace OstrelTest::Mrt;
  OstrelTest::WriteFile(dir / "v4.txt", "0.0.0.0\t0\t64496\n10.0.0.0\t8\t64500\n");
  OstrelTest::WriteFile(dir / "v6.txt", "::\t0\t64496\n2001:db8::\t32\t64500\n");
  OstrelTest::WriteFile(dir / "both.txt.gz", OstrelTest::Gzip("0.0.0.0 0 64496\n:: 0 64497\n0.0.0.0 0 64498\n"
                                                               "10.0.0.0 8 64500\n2001:db8:: 32 64500\n"));
  OstrelTest::WriteFile(dir / "only.txt", "0.0.0.0\t0\t64496\n::\t0\t64496\n");
  OstrelTest::WriteFile(dir / "d.mrt", PeerIndexTable({{64500}}) +
                                         Rib4(0, 0, {{0, RouteAttrs({{kSequence, {64500, 3356}}})}}) +
                                         Rib4(0x0b000000, 8, {{0, RouteAttrs({{kSequence, {64500, 2}}})}}));
  const auto set = [](std::initializer_list<uint32_t> l) { return std::set<uint32_t>(l); };
  const Key ten{4, {10}, 8}, eleven{4, {11}, 8}, doc{6, {0x20, 0x01, 0x0d, 0xb8}, 32}, any4{4, {}, 0}, any6{6, {}, 0};
  struct Case {
    std::vector<std::string> inputs;
    bool defaultRoutes;
    Oracle want;
    uint64_t defaultLeftOut, routeViewsDefaultLeftOut;
    std::string summary;  // how the summary begins, after "o.db: "
  };
  const std::vector<Case> cases = {
    {{"v4.txt"}, false, {{ten, set({64500})}}, 1, 1, "2 records (1 default route left out), 1 IPv4 prefixes, 0 IPv6"},
    {{"v4.txt"}, true, {{any4, set({64496})}, {ten, set({64500})}}, 0, 0, "2 records, 2 IPv4 prefixes, 0 IPv6"},
    {{"v6.txt"}, false, {{doc, set({64500})}}, 1, 1, "2 records (1 default route left out), 0 IPv4 prefixes, 1 IPv6"},
    {{"v6.txt"}, true, {{any6, set({64496})}, {doc, set({64500})}}, 0, 0, "2 records, 0 IPv4 prefixes, 2 IPv6"},
    {{"both.txt.gz"}, false, {{ten, set({64500})}, {doc, set({64500})}}, 2, 2,
     "5 records (2 default routes left out), 1 IPv4 prefixes, 1 IPv6"},
    {{"both.txt.gz"}, true, {{any4, set({64498})}, {any6, set({64497})}, {ten, set({64500})}, {doc, set({64500})}}, 0, 0,
     "5 records, 2 IPv4 prefixes, 2 IPv6"},
    // Two files with a default route each: counted per file.
    {{"v4.txt", "both.txt.gz"}, false, {{ten, set({64500})}, {doc, set({64500})}}, 3, 3,
     "7 records (3 default routes left out), 1 IPv4 prefixes, 1 IPv6"},
    {{"v4.txt", "both.txt.gz"}, true,
     {{any4, set({64496, 64498})}, {any6, set({64497})}, {ten, set({64500})}, {doc, set({64500})}}, 0, 0,
     "7 records, 2 IPv4 prefixes, 2 IPv6"},
    // With an MRT dump, each kind says its own.
    {{"v6.txt", "d.mrt"}, false, {{eleven, set({2})}, {doc, set({64500})}}, 2, 1,
     "2 records (1 default route left out), 3 MRT records (2 RIB entries; 1 default route left out), 1 IPv4 prefixes"},
    {{"v6.txt", "d.mrt"}, true, {{any4, set({3356})}, {any6, set({64496})}, {eleven, set({2})}, {doc, set({64500})}}, 0,
     0, "2 records, 3 MRT records (2 RIB entries), 2 IPv4 prefixes"},
    {{"only.txt"}, true, {{any4, set({64496})}, {any6, set({64496})}}, 0, 0, "2 records, 1 IPv4 prefixes, 1 IPv6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.inputs) + (c.defaultRoutes ? " --default-routes" : ""));
    BuildOptions options;
    for (const std::string& input : c.inputs)
      options.inputs.push_back(dir / input);
    options.output = dir / "o.db";
    options.date = 20140523;  // one table of a dump and undated files
    options.defaultRoutes = c.defaultRoutes;
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
    EXPECT_EQ(ReadBack(options.output), c.want);
    EXPECT_EQ(report.defaultLeftOut, c.defaultLeftOut);
    EXPECT_EQ(report.routeViewsDefaultLeftOut, c.routeViewsDefaultLeftOut);
    const std::string summary = BuildSummary("o.db", report);
    EXPECT_EQ(summary.rfind("o.db: " + c.summary, 0), 0u) << summary;
    // The MRT figures of the provenance are the dump's alone.
    const DbProvenance provenance = ProvenanceOf(options.output);
    EXPECT_EQ(provenance.mrt.has_value(), c.inputs.back() == "d.mrt");
    if (provenance.mrt) {
      EXPECT_EQ(provenance.mrt->defaultLeftOut, c.defaultLeftOut - c.routeViewsDefaultLeftOut);
      EXPECT_EQ(provenance.mrt->defaultRoutes, c.defaultRoutes);
    }
  }
  // A file of default routes alone builds nothing unless they are kept; the
  // message says what was left out, and the old output stays.
  const std::string before = OstrelTest::ReadFile(dir / "o.db");
  BuildOptions options;
  options.inputs = {dir / "only.txt"};
  options.output = dir / "o.db";
  BuildReport report;
  Failure failure;
  EXPECT_FALSE(BuildDatabase(options, report, failure));
  EXPECT_EQ(Describe(failure), "no prefixes in the inputs (2 default routes left out)");
  EXPECT_EQ(failure.status, FailureStatus::Refused);
  EXPECT_EQ(OstrelTest::ReadFile(dir / "o.db"), before);
}

// The build reads the AS field strictly: decimal AS numbers joined by '_'
// or ',' (or a lone '-', no origin); any other field skips its line, which
// is counted, and never gives a prefix without origin or with numbers the
// field does not state.
TEST(BuildTest, AsFieldsAreNumbersJoinedBySeparatorsOrTheLineIsSkipped)
{
  OstrelTest::TempDir dir;
  struct Case {
    std::string field;
    std::set<uint32_t> origins;  // empty: the line is skipped (but for "-")
  };
  const std::vector<Case> cases = {
    {"15836", {15836}},         {"0", {0}},
    {"4294967295", {4294967295u}}, {"701_702", {701, 702}},
    {"4134,4837_9808", {4134, 4837, 9808}}, {"007018", {7018}},
    {"-", {}},                  {"4294967296", {}},
    {"abc", {}},                {"-5", {}},
    {"1.10", {}},               {"1__2", {}},
    {"1_", {}},                 {"_1", {}},
    {"1,,2", {}},               {"AS1", {}},
  };
  const Key kept{4, {13}, 8};
  const Key tested{4, {5, 32, 168}, 21};
  for (const Case& c : cases) {
    SCOPED_TRACE("field: " + c.field);
    const bool record = !c.origins.empty() || c.field == "-";
    // An empty field is no third field at all: the line is skipped too.
    for (const std::string& line : {"5.32.168.0\t21\t" + c.field + "\n", std::string("5.32.168.0\t21\t\n")}) {
      const bool take = record && !line.ends_with("\t\n");
      OstrelTest::WriteFile(dir / "in.txt", "13.0.0.0\t8\t4\n" + line);
      BuildOptions options;
      options.inputs = {dir / "in.txt"};
      options.output = dir / "o.db";
      BuildReport report;
      Failure failure;
      ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
      EXPECT_EQ(report.records, take ? 2u : 1u);
      EXPECT_EQ(report.skippedLines, take ? 0u : 1u);
      EXPECT_EQ(report.firstSkippedLine, take ? 0u : 2u);
      Oracle want{{kept, {4}}};
      if (take)
        want[tested] = c.origins;
      EXPECT_EQ(ReadBack(options.output), want);
    }
  }
}

// A plain RouteViews file whose last line has no newline may have been cut
// inside it: it is read whole, the report warns of it and the provenance
// marks the input. A compressed stream proves its end: no warning.
TEST(BuildTest, APlainFileWithoutItsLastNewlineIsMarked)
{
  OstrelTest::TempDir dir;
  const std::string text = "5.32.160.0\t21\t15836\n5.32.168.0\t21\t1";
  OstrelTest::WriteFile(dir / "cut.txt", text);
  OstrelTest::WriteFile(dir / "whole.txt", text + "\n");
  OstrelTest::WriteFile(dir / "cut.txt.gz", OstrelTest::Gzip(text));
  OstrelTest::WriteFile(dir / "cut.txt.bz2", OstrelTest::Bzip2(text));
  for (const char* name : {"cut.txt", "whole.txt", "cut.txt.gz", "cut.txt.bz2"}) {
    SCOPED_TRACE(name);
    const bool marked = std::string(name) == "cut.txt";
    BuildOptions options;
    options.inputs = {dir / "whole.txt", dir / name};
    options.output = dir / "o.db";
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
    EXPECT_EQ(report.records, 4u);
    if (marked) {
      ASSERT_EQ(report.unterminated.size(), 1u);
      EXPECT_EQ(report.unterminated[0], dir / "cut.txt" + ": the last line has no newline: the file may be cut");
    } else {
      EXPECT_TRUE(report.unterminated.empty());
    }
    EXPECT_TRUE(report.partial.empty());
    const DbProvenance provenance = ProvenanceOf(options.output);
    ASSERT_EQ(provenance.inputs.size(), 2u);
    EXPECT_FALSE(provenance.inputs[0].lastLineUnterminated);
    EXPECT_EQ(provenance.inputs[1].lastLineUnterminated, marked);
    EXPECT_FALSE(provenance.inputs[1].partial);
  }
}

// Damage of every kind, with and without keepPartial. Without it every
// damaged input fails the build with the file, the offset and the reason,
// and the old output stays. With it, only an input that simply ends early
// (a cut download: the file ends inside a gzip member or a bzip2 stream, or
// an uncompressed MRT dump ends inside its last record) gives the records
// read whole before the cut, said in a warning and marked partial in the
// provenance; what it keeps is a subset of the input's true records. Any
// other damage (a checksum that fails, bytes after a member or stream, a
// malformed MRT record, a dump cut inside an intact compressed stream) is
// refused even so, with the same message and a word on why. An input with
// nothing before the cut, or one that cannot be opened, fails either way.
TEST(BuildTest, KeepPartialKeepsOnlyACutInputAndRefusesDamage)
{
  OstrelTest::TempDir dir;
  using namespace OstrelTest::Mrt;
  const std::string table = PeerIndexTable({{64500}, {64501}});
  const std::string r1 = Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 1}}})}});
  const std::string r2 = Rib4(0x0b000000, 8, {{1, RouteAttrs({{kSequence, {64501, 2}}})}});
  const std::string r3 = Rib4(0x0c000000, 8, {{1, RouteAttrs({{kSequence, {64501, 3}}})}});
  // r2 with its AS_PATH's segment count raised past the attribute: a lie.
  std::string lying = r2;
  const size_t count = lying.find(std::string("\x02\x02\x00\x00\xfb\xf5", 6)) + 1;
  ASSERT_NE(count, std::string::npos + 1);
  lying[count] = 9;
  const std::string badPeer = Rib4(0x0b000000, 8, {{5, RouteAttrs({{kSequence, {64501, 2}}})}});
  const std::string good = table + r1 + r2 + r3;
  const size_t r2At = table.size() + r1.size();
  const std::string gz = OstrelTest::Gzip(good);

  // RouteViews text of 30000 lines (about 600 KB: several bzip2 blocks of
  // 100 KB), line i the prefix 10.(i / 256).(i % 256).0/24 of AS 100000 + i.
  std::string text;
  Oracle truth;
  for (uint32_t i = 0; i < 30000; ++i) {
    const std::array<uint8_t, 16> bytes{10, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0};
    text += Text(4, bytes) + "\t24\t" + std::to_string(100000 + i) + "\n";
    truth[Key{4, bytes, 24}] = {100000 + i};
  }
  const std::string textGz = OstrelTest::Gzip(text);
  const std::string textBz = OstrelTest::Bzip2(text, 1);
  const std::string halfBz = OstrelTest::Bzip2(text.substr(0, text.size() / 2), 1);
  // A second stream whose first block's stored CRC (after "BZh1" and the
  // 6-byte block magic) has one bit flipped.
  std::string flippedBz = OstrelTest::Bzip2(text.substr(text.size() / 2), 1);
  flippedBz[10] = static_cast<char>(flippedBz[10] ^ 0x01);
  std::string flippedGz = textGz;
  flippedGz[flippedGz.size() - 6] = static_cast<char>(flippedGz[flippedGz.size() - 6] ^ 0x10);  // the CRC-32

  struct Case {
    std::string file;
    std::string bytes;
    bool cut;             // kept with keepPartial
    std::string message;  // how the message begins, after "DIR/FILE: "; it names the offset
  };
  const std::string cutTextGz = textGz.substr(0, textGz.size() / 2);
  const std::string cutTextBz = textBz.substr(0, textBz.size() / 2);
  const std::string cutMrtGz = gz.substr(0, gz.size() - 12);
  const std::string n = std::to_string(r2At + r2.size());
  const std::vector<Case> cases = {
    {"cut.txt.gz", cutTextGz, true,
     "damaged at offset " + std::to_string(cutTextGz.size()) +
         ": the file ends inside gzip member 1 (from offset 0): it is truncated"},
    {"cut.txt.bz2", cutTextBz, true,
     "damaged at offset " + std::to_string(cutTextBz.size()) +
         ": the file ends inside bzip2 stream 1 (from offset 0): it is truncated"},
    {"cut.mrt", good.substr(0, good.size() - 5), true,
     "the dump ends inside the record at offset " + n + " (TABLE_DUMP_V2 RIB_IPV4_UNICAST): "},
    {"cut.mrt.gz", cutMrtGz, true,
     "the file ends inside gzip member 1 (from offset 0): it is truncated (at byte " +
         std::to_string(cutMrtGz.size()) + " of the file)"},
    {"crc.txt.gz", flippedGz, false, "damaged at offset " + std::to_string(flippedGz.size() - 4) +
                                         ": gzip member 1 is damaged (incorrect data check)"},
    {"crc.txt.bz2", halfBz + flippedBz, false,
     "damaged at offset "},  // the bit-level offset where bzip2 noticed; checked below
    {"stray.txt.gz", textGz + std::string(3, '\0'), false,
     "damaged at offset " + std::to_string(textGz.size()) + ": the bytes after gzip member 1 are not a gzip member"},
    {"stray.txt.bz2", textBz + "junk", false,
     "damaged at offset " + std::to_string(textBz.size()) +
         ": the bytes after bzip2 stream 1 are not a bzip2 stream (no bzip2 stream header)"},
    {"lie.mrt", table + r1 + lying + r3, false,
     "the TABLE_DUMP_V2 RIB_IPV4_UNICAST record at offset " + std::to_string(r2At) + " is malformed at offset "},
    {"peer.mrt", table + r1 + badPeer + r3, false,
     "the TABLE_DUMP_V2 RIB_IPV4_UNICAST record at offset " + std::to_string(r2At) + " is malformed at offset "},
    {"lie.mrt.gz", OstrelTest::Gzip(table + r1 + lying + r3), false,
     "the TABLE_DUMP_V2 RIB_IPV4_UNICAST record at offset " + std::to_string(r2At) + " is malformed at offset "},
    // The gzip member is whole: it proves that the dump inside ends there.
    {"cut-inside.mrt.gz", OstrelTest::Gzip(good.substr(0, good.size() - 5)), false,
     "the dump ends inside the record at offset " + n + " (TABLE_DUMP_V2 RIB_IPV4_UNICAST): "},
    // Nothing before the damage, and nothing before the cut.
    {"first.mrt", table + lying, false, "the TABLE_DUMP_V2 RIB_IPV4_UNICAST record at offset "},
    {"empty-cut.txt.gz", textGz.substr(0, 30), true, "damaged at offset 30: the file ends inside gzip member 1"},
  };

  OstrelTest::WriteFile(dir / "ok.txt", "13.0.0.0\t8\t4\n");
  BuildOptions options;
  options.inputs = {dir / "ok.txt"};
  options.output = dir / "out.db";
  options.date = 20140523;  // one table of an undated file and a dump
  BuildReport report;
  Failure failure;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  const std::string old = OstrelTest::ReadFile(options.output);
  const Key ok{4, {13}, 8};
  const std::string refused = "; it is damaged, not cut short, so nothing of it is kept, even when keeping partial inputs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir / c.file;
    OstrelTest::WriteFile(path, c.bytes);
    std::string plain;  // the message without keepPartial
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "keepPartial" : "as is");
      BuildOptions bad = options;
      bad.inputs = {dir / "ok.txt", path};
      bad.keepPartial = keep;
      const bool built = BuildDatabase(bad, report, failure);
      const std::string error = Describe(failure);
      if (!keep || !c.cut || c.file.starts_with("empty")) {
        ASSERT_FALSE(built);
        EXPECT_EQ(error.rfind(path + ": " + c.message, 0), 0u) << error;
        EXPECT_NE(error.find("offset"), std::string::npos) << error;
        if (!keep)
          plain = error;
        else
          EXPECT_EQ(error, c.cut ? plain : plain + refused);
        EXPECT_EQ(OstrelTest::ReadFile(options.output), old);
        continue;
      }
      ASSERT_TRUE(built) << error;
      ASSERT_EQ(report.partial.size(), 1u);
      EXPECT_EQ(report.partial[0].rfind(plain, 0), 0u) << report.partial[0];
      EXPECT_TRUE(report.partial[0].ends_with(" are kept")) << report.partial[0];
      // What is kept is true: a subset of the input's records, with the
      // origins the input gives them, and something of it.
      Oracle got = ReadBack(bad.output);
      ASSERT_EQ(got.count(ok), 1u);
      got.erase(ok);
      EXPECT_FALSE(got.empty());
      const Oracle& full = c.file.ends_with(".mrt") || c.file.ends_with(".mrt.gz") ? ReadBack(dir / "whole.db") : truth;
      for (const auto& [key, origins] : got) {
        const auto it = full.find(key);
        ASSERT_NE(it, full.end()) << Text(4, std::get<1>(key)) << "/" << std::get<2>(key) << " is invented";
        EXPECT_EQ(origins, it->second);
      }
      EXPECT_LT(got.size(), full.size());
      const DbProvenance provenance = ProvenanceOf(bad.output);
      ASSERT_EQ(provenance.inputs.size(), 2u);
      EXPECT_FALSE(provenance.inputs[0].partial);
      EXPECT_TRUE(provenance.inputs[1].partial);
      EXPECT_EQ(provenance.inputs[1].size, c.bytes.size());
      OstrelTest::WriteFile(options.output, old);
    }
    if (c.file == "cut.txt.gz") {
      // The whole dump's routes, for the MRT cases that follow.
      OstrelTest::WriteFile(dir / "whole.mrt", good);
      BuildOptions whole;
      whole.inputs = {dir / "whole.mrt"};
      whole.output = dir / "whole.db";
      ASSERT_TRUE(BuildDatabase(whole, report, failure)) << Describe(failure);
    }
  }
  // The flipped CRC of the second bzip2 stream is caught there, after the
  // first stream's text.
  BuildOptions bad = options;
  bad.inputs = {dir / "crc.txt.bz2"};
  EXPECT_FALSE(BuildDatabase(bad, report, failure));
  EXPECT_NE(Describe(failure).find(": bzip2 stream 2 is damaged (data integrity error)"), std::string::npos)
    << Describe(failure);
  EXPECT_EQ(failure.status, FailureStatus::Damaged);
  EXPECT_EQ(failure.path, bad.inputs[0]);
}

// Inputs that hold nothing to build from, and a minimum of peers that no
// input can meet.
TEST(BuildTest, MrtInputsWithoutRoutesAndPeersWithoutDumps)
{
  OstrelTest::TempDir dir;
  using namespace OstrelTest::Mrt;
  const std::string updates = Record(16, 4, std::string(24, '\x01')) + Record(16, 4, std::string(30, '\x02'));
  OstrelTest::WriteFile(dir / "updates.mrt", updates);
  OstrelTest::WriteFile(dir / "table.mrt", PeerIndexTable({{64500}}));
  OstrelTest::WriteFile(dir / "r.txt", "10.0.0.0\t8\t1\n");
  OstrelTest::WriteFile(dir / "short", std::string("\0\0\0\0\0\x0d\0\x01", 8));
  struct Case {
    std::vector<std::string> inputs;
    uint32_t minPeers;
    std::string error;
  };
  const std::vector<Case> cases = {
    {{dir / "updates.mrt"}, 1,
     dir / "updates.mrt: no RIB records of either family in the MRT dump (2 MRT records, 0 RIB entries, 0 IPv4 and "
           "0 IPv6 prefixes; skipped 2: 2 BGP4MP (subtype 4))"},
    {{dir / "table.mrt"}, 1,
     dir / "table.mrt: no RIB records of either family in the MRT dump (1 MRT records, 0 RIB entries, 0 IPv4 and 0 "
           "IPv6 prefixes)"},
    {{dir / "r.txt"}, 2, "a minimum of 2 peers needs an MRT dump among the inputs (RouteViews files carry no peers)"},
    // Shorter than a record header: text, and not a record of it.
    {{dir / "short"}, 1, dir / "short: no RouteViews prefix-to-AS records of either family (1 lines skipped, the first line 1)"},
  };
  for (const Case& c : cases) {
    BuildOptions options;
    options.inputs = c.inputs;
    options.output = dir / "o.db";
    options.minPeers = c.minPeers;
    BuildReport report;
    Failure failure;
    EXPECT_FALSE(BuildDatabase(options, report, failure));
    EXPECT_EQ(Describe(failure), c.error);
    EXPECT_FALSE(std::filesystem::exists(options.output));
  }
}

// pyasn ipasn files, told apart from RouteViews text by their first route
// line: each fixture's lines read as the routes they say (comments, blank
// lines and carriage returns ignored; a prefix on several lines gets the
// union of their ASes; default routes left out), or the build fails with
// the file, the line and the reason; with keepPartial the bad line is
// skipped and counted instead. gzip and bzip2 read alike.
TEST(BuildTest, IpasnFilesReadAsTheirLinesSayOrFailNamingTheLine)
{
  OstrelTest::TempDir dir;
  const Key net10{4, {10}, 8};
  const Key net13{4, {13, 1}, 16};
  const Key doc6{6, {0x20, 0x01, 0x0d, 0xb8}, 32};
  struct Case {
    std::string text;
    Oracle want;             // the routes read, bad lines skipped
    uint64_t badLine = 0;    // the first bad line; 0 when none
    std::string reason;      // its reason
    Case(std::string t, Oracle w, uint64_t line = 0, std::string r = {})
      : text(std::move(t)), want(std::move(w)), badLine(line), reason(std::move(r))
    {}
  };
  const std::vector<Case> cases = {
    {"10.0.0.0/8\t1\n", {{net10, {1}}}},
    {"; IP-ASN32-DAT file\n; Original source: rib.bz2\n\n10.0.0.0/8\t1\n2001:db8::/32\t64500\n",
     {{net10, {1}}, {doc6, {64500}}}},
    {"10.0.0.0/8\t1\r\n13.1.0.0/16\t4294967295\r\n", {{net10, {1}}, {net13, {4294967295u}}}},
    {"10.0.0.0/8\t701\n10.0.0.0/8\t702\n10.0.0.0/8\t701\n", {{net10, {701, 702}}}},
    {"0.0.0.0/0\t1\n::/0\t2\n10.0.0.0/8\t0\n", {{net10, {0}}}},
    {"10.0.0.0/8\t1", {{net10, {1}}}},
    {"10.0.0.0/8\t007\n", {{net10, {7}}}},
    {"10.0.0.0/8\t1\n10.0.0.1/8\t2\n", {{net10, {1}}}, 2,
     "the prefix '10.0.0.1/8' has bits set beyond its length /8"},
    {"10.0.0.0/8\t1\n2001:db8::1/32\t2\n", {{net10, {1}}}, 2,
     "the prefix '2001:db8::1/32' has bits set beyond its length /32"},
    {"10.0.0.0/8\t1\n13.1.0.0/16\t4294967296\n", {{net10, {1}}}, 2,
     "the AS number '4294967296' is out of range (0 to 4294967295)"},
    {"10.0.0.0/8\t1\n13.1.0.0/16\tAS5\n", {{net10, {1}}}, 2, "'AS5' is not an AS number"},
    {"10.0.0.0/8\t1\n13.1.0.0/16\t\n", {{net10, {1}}}, 2, "'' is not an AS number"},
    {"10.0.0.0/8\t1\n13.1.0.0/33\t5\n", {{net10, {1}}}, 2,
     "'13.1.0.0/33' is not an IPv4 or IPv6 prefix (NETWORK/LENGTH)"},
    {"10.0.0.0/8\t1\n13.1.0.0\t5\n", {{net10, {1}}}, 2,
     "'13.1.0.0' is not an IPv4 or IPv6 prefix (NETWORK/LENGTH)"},
    {"10.0.0.0/8\t1\n13.1.0.0/16 5\n", {{net10, {1}}}, 2,
     "not a route 'PREFIX<TAB>ASN' (two fields apart by one tab): '13.1.0.0/16 5'"},
    {"; c\n10.0.0.0/8\t1\n\n13.1.0.0/16\t5\t6\n", {{net10, {1}}}, 4,
     "not a route 'PREFIX<TAB>ASN' (two fields apart by one tab): '13.1.0.0/16\t5\t6'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    for (const char* encoding : {"plain", "gzip", "bzip2"}) {
      SCOPED_TRACE(encoding);
      const std::string path = dir / (std::string("in.") + encoding);
      const std::string e(encoding);
      OstrelTest::WriteFile(path, e == "gzip" ? OstrelTest::Gzip(c.text)
                                  : e == "bzip2" ? OstrelTest::Bzip2(c.text) : c.text);
      for (const bool keepPartial : {false, true}) {
        SCOPED_TRACE(keepPartial ? "keepPartial" : "strict");
        BuildOptions options;
        options.inputs = {path};
        options.output = dir / "o.db";
        options.keepPartial = keepPartial;
        std::filesystem::remove(options.output);
        BuildReport report;
        Failure failure;
        const bool built = BuildDatabase(options, report, failure);
        if (c.badLine != 0 && !keepPartial) {
          ASSERT_FALSE(built);
          EXPECT_EQ(Describe(failure), path + ": line " + std::to_string(c.badLine) + ": " + c.reason +
                                         " (a pyasn ipasn file; --keep-partial skips such lines)");
          EXPECT_FALSE(std::filesystem::exists(options.output));
          continue;
        }
        ASSERT_TRUE(built) << Describe(failure);
        EXPECT_EQ(report.skippedLines, c.badLine != 0 ? 1u : 0u);
        EXPECT_EQ(report.firstSkippedLine, c.badLine);
        EXPECT_EQ(ReadBack(options.output), c.want);
        const DbProvenance provenance = ProvenanceOf(options.output);
        ASSERT_EQ(provenance.inputs.size(), 1u);
        EXPECT_EQ(provenance.inputs[0].kind, "pyasn-ipasn");
        EXPECT_EQ(provenance.inputs[0].lastLineUnterminated, e == "plain" && !c.text.ends_with('\n'));
      }
    }
  }
}

// Which text a file is: its first line that is neither blank nor a comment
// decides, however the file's blocks cut it; RouteViews text stays
// RouteViews text, a file with no route at all says so.
TEST(BuildTest, IpasnAndRouteViewsTextAreToldApartByTheirFirstRouteLine)
{
  OstrelTest::TempDir dir;
  const Key net10{4, {10}, 8};
  // A long run of comments before the first route: the decision waits for it.
  std::string comments;
  for (int i = 0; i < 20000; ++i)
    comments += "; comment line " + std::to_string(i) + "\n";
  struct Case {
    std::string text;
    std::string kind;
  };
  const std::vector<Case> cases = {
    {"10.0.0.0/8\t1\n", "pyasn-ipasn"},
    {comments + "10.0.0.0/8\t1\n", "pyasn-ipasn"},
    {"\r\n\n10.0.0.0/8\t1\n", "pyasn-ipasn"},
    {"10.0.0.0\t8\t1\n", "routeviews-pfx2as"},
    {"; 10.0.0.0/8\t1\n10.0.0.0\t8\t1\n", "routeviews-pfx2as"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    OstrelTest::WriteFile(dir / "in.txt.gz", OstrelTest::Gzip(c.text));
    BuildOptions options;
    options.inputs = {dir / "in.txt.gz"};
    options.output = dir / "o.db";
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
    EXPECT_EQ(ReadBack(options.output), (Oracle{{net10, {1}}}));
    EXPECT_EQ(ProvenanceOf(options.output).inputs[0].kind, c.kind);
  }
  OstrelTest::WriteFile(dir / "empty.dat", "; only a comment\n\n");
  BuildOptions options;
  options.inputs = {dir / "empty.dat"};
  options.output = dir / "o2.db";
  BuildReport report;
  Failure failure;
  ASSERT_FALSE(BuildDatabase(options, report, failure));
}

// The date of a build: each input's (a RouteViews file's name, an MRT
// dump's PEER_INDEX_TABLE or first TABLE_DUMP record, none for ipasn files
// and undated names), the database's (the latest of several) or the date
// option's for every input; dated inputs beside undated ones refused
// without it, naming the files. Undated inputs give a provenance without
// dates.
TEST(BuildTest, TheDateOfTheTable)
{
  OstrelTest::TempDir dir;
  using namespace OstrelTest::Mrt;
  const std::string v2 = PeerIndexTable({{64500}}) + Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 1}}})}});
  const std::string v1 = TableDump4(0x0b000000, 8, 0xc0000201, 701, RouteAttrs({{kSequence, {701, 4}}}, 2));
  OstrelTest::WriteFile(dir / "v2.mrt", v2);                          // 2014-05-23T06:00:00Z
  OstrelTest::WriteFile(dir / "v1.mrt.gz", OstrelTest::Gzip(v1));     // 2008-05-01T06:44:58Z
  OstrelTest::WriteFile(dir / "rib-20140523-pfx2as.txt", "12.0.0.0\t8\t9\n");
  OstrelTest::WriteFile(dir / "rib6.20140523.1200.txt", "2001:db8::\t32\t9\n");
  OstrelTest::WriteFile(dir / "rib-20140231-x.txt", "13.0.0.0\t8\t9\n");  // no date: 31 February
  OstrelTest::WriteFile(dir / "ipasn_20140523.dat", "14.0.0.0/8\t9\n");
  OstrelTest::WriteFile(dir / "rib-20140601-v2.mrt", v2);
  OstrelTest::WriteFile(dir / "rib-20140524-x.txt", "15.0.0.0\t8\t9\n");
  struct Case {
    std::vector<std::string> inputs;
    uint32_t option;
    std::string date;                   // the database's; "!" + the message for a refusal
    std::vector<std::string> inputDates;  // "DATE FROM" or "" per input
  };
  const std::vector<Case> cases = {
    {{"rib-20140523-pfx2as.txt", "rib6.20140523.1200.txt", "v2.mrt"},
     0,
     "2014-05-23",
     {"2014-05-23 name", "2014-05-23 name", "2014-05-23 mrt"}},
    {{"v1.mrt.gz"}, 0, "2008-05-01", {"2008-05-01 mrt"}},
    {{"rib-20140231-x.txt", "ipasn_20140523.dat"}, 0, "", {"", ""}},
    {{"v1.mrt.gz", "rib-20140231-x.txt", "ipasn_20140523.dat"},
     20200101,
     "2020-01-01",
     {"2020-01-01 option", "2020-01-01 option", "2020-01-01 option"}},
    {{"rib-20140523-pfx2as.txt", "ipasn_20140523.dat"},
     0,
     "!@ipasn_20140523.dat: the table has no date (neither its name nor its content gives one), but "
     "@rib-20140523-pfx2as.txt is of 2014-05-23; give --date DATE for the date of every input",
     {}},
    {{"rib-20140231-x.txt", "v2.mrt"},
     0,
     "!@rib-20140231-x.txt: the table has no date (neither its name nor its content gives one), but @v2.mrt is "
     "of 2014-05-23; give --date DATE for the date of every input",
     {}},
    // Two dates: a database of both, whose date is the latest.
    {{"v2.mrt", "v1.mrt.gz"}, 0, "2014-05-23", {"2014-05-23 mrt", "2008-05-01 mrt"}},
    // A dump whose name says a later day than its table: read after the
    // dates before that day are merged, refused.
    {{"rib-20140601-v2.mrt", "rib-20140524-x.txt"},
     0,
     "!@rib-20140601-v2.mrt: its table is of 2014-05-23, but the inputs are read in the order of the dates in their "
     "names and the tables up to 2014-05-24 are merged already; give it a name with its date",
     {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs.front() + " and " + std::to_string(c.inputs.size() - 1) + " more");
    BuildOptions options;
    for (const std::string& input : c.inputs)
      options.inputs.push_back(dir / input);
    options.output = dir / "o.db";
    options.date = c.option;
    BuildReport report;
    Failure failure;
    const bool built = BuildDatabase(options, report, failure);
    if (c.date.starts_with("!")) {
      EXPECT_FALSE(built);
      std::string want = c.date.substr(1);
      for (size_t at; (at = want.find('@')) != std::string::npos;)
        want.replace(at, 1, dir.Path() + "/");
      EXPECT_EQ(Describe(failure), want);
      continue;
    }
    ASSERT_TRUE(built) << Describe(failure);
    const DbProvenance provenance = ProvenanceOf(dir / "o.db");
    EXPECT_EQ(provenance.date, c.date);
    ASSERT_EQ(provenance.inputs.size(), c.inputDates.size());
    for (size_t i = 0; i < c.inputDates.size(); ++i) {
      const DbInputFile& input = provenance.inputs[i];
      EXPECT_EQ(input.date.empty() ? "" : input.date + " " + input.dateFrom, c.inputDates[i]) << input.name;
    }
    std::string json;
    ASSERT_TRUE(provenance.ToJson(json));
    EXPECT_EQ(json.find("\"date\":") != std::string::npos, !c.date.empty()) << json;
  }
}

}  // namespace MrtBuild

}  // namespace
