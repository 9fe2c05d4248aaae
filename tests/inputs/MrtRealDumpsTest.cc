// The MRT reader on the real dumps in the data folder, against bgpdump as an
// independent reader: for every prefix, the origins derived from the AS
// paths that "bgpdump -m" prints (the last AS; the members of a trailing
// {a,b} set; confederation segments, printed in () and [], left out; the
// peer's AS for an empty path) and the distinct peers that carry it equal
// the reader's routes. The database that "ostrel build" makes of each dump
// holds the same origins for every prefix; the cut dump fails with its
// offset, or builds from the records before the cut when asked; a database
// of an IPv4 and an IPv6 dump answers both families. Skips when the data or
// bgpdump is absent; runs in the optimised build only (slow).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "MrtRoutes.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/Build.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/inputs/MrtReader.hh"
#include "RealData.hh"
#include "Sanitized.hh"

using namespace Ravek::Ostrel;

namespace {

struct PrefixSeen {
  std::set<uint32_t> origins;
  std::set<std::string> peers;
  uint64_t entries = 0;
};
using PrefixMap = std::map<std::string, PrefixSeen>;

std::string DataFile(const char* name) { return OstrelTest::RealDataDir() + "/" + name; }

bool HaveBgpdump() { return access("/usr/bin/bgpdump", X_OK) == 0; }

std::vector<std::string> Split(const std::string& line, char sep)
{
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = line.find(sep, start);
    fields.push_back(line.substr(start, end - start));
    if (end == std::string::npos)
      return fields;
    start = end + 1;
  }
}

// The origins of one path as bgpdump prints it.
std::set<uint32_t> PathOrigins(const std::string& path, uint32_t peerAs)
{
  std::vector<std::string> tokens;  // outside () and []
  int depth = 0;
  std::string token;
  for (char c : path + " ") {
    if (c == '(' || c == '[')
      ++depth;
    else if (c == ')' || c == ']')
      --depth;
    else if (depth == 0 && c == ' ') {
      if (!token.empty())
        tokens.push_back(token);
      token.clear();
    } else if (depth == 0)
      token += c;
  }
  if (tokens.empty())
    return {peerAs};
  std::string last = tokens.back();
  std::set<uint32_t> origins;
  if (last.front() == '{') {
    for (const std::string& as : Split(last.substr(1, last.size() - 2), ','))
      origins.insert(static_cast<uint32_t>(std::stoul(as)));
  } else {
    origins.insert(static_cast<uint32_t>(std::stoul(last)));
  }
  return origins;
}

// A prefix in this project's text form (bgpdump writes a single zero group
// of an IPv6 address as "::", RFC 5952 a 0).
template <typename F>
std::string Normalized(const std::string& text)
{
  typename F::Key network;
  unsigned length = 0;
  if (!F::ParsePrefix(text, network, length))
    return "unreadable " + text;
  char out[F::MaxAddressText + 1];
  return std::string(out, F::ToChars(network, out)) + "/" + std::to_string(length);
}

PrefixMap ReadWithBgpdump(const std::string& path)
{
  PrefixMap map;
  FILE* pipe = popen(("/usr/bin/bgpdump -m '" + path + "' 2>/dev/null").c_str(), "r");
  if (pipe == nullptr)
    return map;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, pipe)) > 0) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n')
      text.pop_back();
    const std::vector<std::string> f = Split(text, '|');
    if (f.size() < 8 || f[0].rfind("TABLE_DUMP", 0) != 0)
      continue;
    const bool addPath = f[0].ends_with("_AP");
    const uint32_t peerAs = static_cast<uint32_t>(std::stoul(f[4]));
    PrefixSeen& seen = map[f[5].find(':') == std::string::npos ? Normalized<Ravek::Ipv4Family>(f[5])
                                                               : Normalized<Ravek::Ipv6Family>(f[5])];
    const std::set<uint32_t> origins = PathOrigins(f[addPath ? 7 : 6], peerAs);
    seen.origins.insert(origins.begin(), origins.end());
    seen.peers.insert(f[3] + " " + f[4]);
    ++seen.entries;
  }
  free(line);
  pclose(pipe);
  return map;
}

struct ReaderResult {
  std::vector<OstrelTest::MrtRouteSeen> routes;
  MrtReadReport report;
  bool whole = false;
};

ReaderResult ReadWithReader(const std::string& path)
{
  OstrelTest::MrtRouteList list;
  ReaderResult result;
  result.whole = ReadMrt(path, list, result.report);
  result.routes = std::move(list.routes);
  return result;
}

class MrtRealDumps : public ::testing::TestWithParam<const char*> {};

TEST_P(MrtRealDumps, OriginsAndPeersMatchBgpdump)
{
  if (OstrelTest::kSanitized)
    GTEST_SKIP() << "the real dumps are read in the optimised build";
  const std::string path = DataFile(GetParam());
  if (access(path.c_str(), R_OK) != 0)
    GTEST_SKIP() << path << " is not there";
  if (!HaveBgpdump())
    GTEST_SKIP() << "no bgpdump (Debian package bgpdump)";
  const ReaderResult read = ReadWithReader(path);
  ASSERT_TRUE(read.whole) << read.report.problem;
  const PrefixMap expected = ReadWithBgpdump(path);
  ASSERT_FALSE(expected.empty());

  std::map<std::string, OstrelTest::MrtRouteSeen> got;
  for (const auto& route : read.routes) {
    // Real dumps are sorted: each prefix comes as one route.
    EXPECT_TRUE(got.emplace(route.prefix, route).second) << route.prefix << " comes twice";
  }
  EXPECT_EQ(got.size(), expected.size());
  uint64_t entries = 0, multiple = 0;
  for (const auto& [prefix, seen] : expected) {
    SCOPED_TRACE(prefix);
    auto it = got.find(prefix);
    ASSERT_NE(it, got.end());
    EXPECT_EQ(std::set<uint32_t>(it->second.origins.begin(), it->second.origins.end()), seen.origins);
    EXPECT_EQ(it->second.peers, seen.peers.size());
    EXPECT_EQ(it->second.entries, seen.entries);
    entries += seen.entries;
    multiple += seen.origins.size() > 1;
  }
  EXPECT_EQ(read.report.ribEntries, entries);
  EXPECT_GT(multiple, 0u) << "no prefix of several origins: the comparison shows little";
}

// The prefixes of a database with their origins, keyed as bgpdump's map
// is (this project's text form of the prefix).
template <typename F>
void DatabasePrefixes(const Database& db, std::map<std::string, std::set<uint32_t>>& out)
{
  const auto& routes = db.Family<F>().routes;
  for (uint32_t i : routes.Entries()) {
    char text[F::MaxAddressText + 1];
    const std::string prefix =
      std::string(text, F::ToChars(routes.Network(i), text)) + "/" + std::to_string(routes.Length(i));
    const auto origins = routes.Origins(i);
    out[prefix] = std::set<uint32_t>(origins.begin(), origins.end());
  }
}

BuildOptions RealBuild(const std::vector<std::string>& inputs, const std::string& output)
{
  BuildOptions options;
  options.inputs = inputs;
  options.output = output;
  options.tool = "ostrel test";
  return options;
}

TEST_P(MrtRealDumps, DatabaseOriginsMatchBgpdump)
{
  if (OstrelTest::kSanitized)
    GTEST_SKIP() << "the real dumps are read in the optimised build";
  const std::string path = DataFile(GetParam());
  if (access(path.c_str(), R_OK) != 0)
    GTEST_SKIP() << path << " is not there";
  if (!HaveBgpdump())
    GTEST_SKIP() << "no bgpdump (Debian package bgpdump)";
  OstrelTest::TempDir dir;
  BuildOptions options = RealBuild({path}, dir / "real.db");
  options.defaultRoutes = true;
  BuildReport report;
  Failure failure;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  Database db;
  ASSERT_TRUE(db.Open(options.output) && db.Verify()) << Describe(db.LastFailure());
  std::map<std::string, std::set<uint32_t>> got;
  DatabasePrefixes<Ravek::Ipv4Family>(db, got);
  DatabasePrefixes<Ravek::Ipv6Family>(db, got);
  const PrefixMap expected = ReadWithBgpdump(path);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got.size(), expected.size());
  for (const auto& [prefix, seen] : expected) {
    const auto it = got.find(prefix);
    ASSERT_NE(it, got.end()) << prefix;
    EXPECT_EQ(it->second, seen.origins) << prefix;
  }
  EXPECT_EQ(report.ribEntries, [&] {
    uint64_t entries = 0;
    for (const auto& [prefix, seen] : expected)
      entries += seen.entries;
    return entries;
  }());

  // At two peers, exactly the prefixes that two or more of bgpdump's peers carry.
  options.defaultRoutes = false;
  options.minPeers = 2;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  Database two;
  ASSERT_TRUE(two.Open(options.output)) << Describe(two.LastFailure());
  std::map<std::string, std::set<uint32_t>> gotTwo, wantTwo;
  DatabasePrefixes<Ravek::Ipv4Family>(two, gotTwo);
  DatabasePrefixes<Ravek::Ipv6Family>(two, gotTwo);
  for (const auto& [prefix, seen] : expected)
    if (seen.peers.size() >= 2 && !prefix.ends_with("/0"))
      wantTwo[prefix] = seen.origins;
  EXPECT_EQ(gotTwo, wantTwo);
}

INSTANTIATE_TEST_SUITE_P(Dumps, MrtRealDumps,
                         ::testing::Values("rib.20140523.0600.head.bz2", "rib6.20151101.0600.head.bz2",
                                           "rib.20080501.0644.head.bz2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name = name.substr(0, name.find(".head"));
                           for (char& c : name)
                             if (c == '.')
                               c = '_';
                           return name;
                         });

TEST(MrtRealDumps, Google8888On2014)
{
  const std::string path = DataFile("rib.20140523.0600.head.bz2");
  if (access(path.c_str(), R_OK) != 0)
    GTEST_SKIP() << path << " is not there";
  const ReaderResult read = ReadWithReader(path);
  ASSERT_TRUE(read.whole) << read.report.problem;
  bool found = false;
  for (const auto& route : read.routes)
    if (route.prefix == "8.8.8.0/24") {
      found = true;
      EXPECT_EQ(route.origins, std::vector<uint32_t>{15169});
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(read.report.records, 9070u);
  EXPECT_EQ(read.report.ribEntries, 269914u);
}

// The dump cut inside its compressed stream fails with the offsets; the
// routes read before the cut are those of the whole dump it was cut from,
// of which the head dump is the start.
TEST(MrtRealDumps, CutDumpFailsAndKeepsTheRecordsBefore)
{
  const std::string cut = DataFile("rib.20140523.0600.cut.bz2");
  const std::string head = DataFile("rib.20140523.0600.head.bz2");
  if (access(cut.c_str(), R_OK) != 0 || access(head.c_str(), R_OK) != 0)
    GTEST_SKIP() << cut << " or " << head << " is not there";
  const ReaderResult partial = ReadWithReader(cut);
  EXPECT_FALSE(partial.whole);
  EXPECT_EQ(partial.report.outcome, MrtReadReport::Outcome::Damaged);
  EXPECT_NE(partial.report.problem.find("truncated"), std::string::npos) << partial.report.problem;
  EXPECT_EQ(partial.report.fileOffset, 1048576u);
  const ReaderResult whole = ReadWithReader(head);
  ASSERT_TRUE(whole.whole);
  ASSERT_GE(partial.routes.size(), whole.routes.size());
  EXPECT_TRUE(std::equal(whole.routes.begin(), whole.routes.end() - 1, partial.routes.begin()));
  EXPECT_GE(partial.report.offset, whole.routes.back().offset);
  EXPECT_EQ(partial.report.records, partial.routes.size() + 1);
}

// The cut dump fails the build with where it is cut, and the old database
// stays; with keepPartial it builds from the records before the cut.
TEST(MrtRealDumps, CutDumpFailsTheBuildOrBuildsFromWhatCameBefore)
{
  if (OstrelTest::kSanitized)
    GTEST_SKIP() << "the real dumps are read in the optimised build";
  const std::string cut = DataFile("rib.20140523.0600.cut.bz2");
  if (access(cut.c_str(), R_OK) != 0)
    GTEST_SKIP() << cut << " is not there";
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "old.db", "the old file");
  BuildOptions options = RealBuild({cut}, dir / "old.db");
  BuildReport report;
  Failure failure;
  EXPECT_FALSE(BuildDatabase(options, report, failure));
  const std::string error = Describe(failure);
  EXPECT_EQ(error.rfind(cut + ": the file ends inside bzip2 stream 1", 0), 0u) << error;
  EXPECT_NE(error.find("(at byte 1048576 of the file); the damage begins at byte "), std::string::npos) << error;
  EXPECT_EQ(OstrelTest::ReadFile(dir / "old.db"), "the old file");

  options.keepPartial = true;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  ASSERT_EQ(report.partial.size(), 1u);
  EXPECT_TRUE(report.partial[0].ends_with("; those 9073 records are kept")) << report.partial[0];
  EXPECT_EQ(report.mrtRecords, 9073u);
  Database db;
  ASSERT_TRUE(db.Open(options.output) && db.Verify()) << Describe(db.LastFailure());
  EXPECT_EQ(db.Family<Ravek::Ipv4Family>().routes.Size(), report.ipv4Prefixes);
  EXPECT_GT(report.ipv4Prefixes, 9000u);
  DbProvenance provenance;
  ASSERT_TRUE(db.File().Provenance(provenance));
  ASSERT_EQ(provenance.inputs.size(), 1u);
  EXPECT_TRUE(provenance.inputs[0].partial);
}

// One database of the 2014 IPv4 dump and the 2015 IPv6 dump answers both
// families: 8.8.8.8 is Google's, and every IPv6 prefix of the dump is found
// with the origins the reader gives.
TEST(MrtRealDumps, OneDatabaseOfBothFamilies)
{
  if (OstrelTest::kSanitized)
    GTEST_SKIP() << "the real dumps are read in the optimised build";
  const std::string v4 = DataFile("rib.20140523.0600.head.bz2");
  const std::string v6 = DataFile("rib6.20151101.0600.head.bz2");
  if (access(v4.c_str(), R_OK) != 0 || access(v6.c_str(), R_OK) != 0)
    GTEST_SKIP() << v4 << " or " << v6 << " is not there";
  OstrelTest::TempDir dir;
  BuildOptions options = RealBuild({v4, v6}, dir / "both.db");
  options.date = 20151101;  // the dumps are of two days: one table of both
  BuildReport report;
  Failure failure;
  ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  Database db;
  ASSERT_TRUE(db.Open(options.output) && db.Verify()) << Describe(db.LastFailure());
  QueryEngine engine;
  engine.UseDatabase(db);
  const auto& v4Routes = engine.Tables<Ravek::Ipv4Family>().routes;
  const uint32_t google = engine.Longest<Ravek::Ipv4Family>(0x08080808);
  ASSERT_NE(google, v4Routes.NoEntry);
  const auto googleOrigins = v4Routes.Origins(google);
  EXPECT_EQ(std::vector<uint32_t>(googleOrigins.begin(), googleOrigins.end()), std::vector<uint32_t>{15169});

  const ReaderResult read = ReadWithReader(v6);
  ASSERT_TRUE(read.whole);
  uint64_t checked = 0;
  for (const auto& route : read.routes) {
    if (route.isDefault)
      continue;
    Ravek::Ipv6Family::Key network;
    unsigned length = 0;
    ASSERT_TRUE(Ravek::Ipv6Family::ParsePrefix(route.prefix, network, length)) << route.prefix;
    const auto match = engine.Covering<Ravek::Ipv6Family>(network, length);
    ASSERT_TRUE(match.exact) << route.prefix;
    const auto origins = engine.Tables<Ravek::Ipv6Family>().routes.Origins(match.index);
    EXPECT_EQ(std::vector<uint32_t>(origins.begin(), origins.end()), route.origins) << route.prefix;
    ++checked;
  }
  EXPECT_EQ(checked, report.ipv6Prefixes);
  EXPECT_EQ(report.ipv4Prefixes, 9068u);  // the 2014 dump's 9069 prefixes but its default route
}

}  // namespace
