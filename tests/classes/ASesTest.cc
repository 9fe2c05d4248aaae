// AS catalogue: loading from JSON and an AS-to-prefix database, what each
// failure leaves and logs, JSON output, and the prefix list builder.
#include <gtest/gtest.h>

#include <syslog.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <libRavek/RavekSysLogger.hh>

#include "OstrelTestUtil.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelASes.hh"

using nlohmann::json;
using Ravek::Ipv4Prefix;
using Ravek::SysLogger;
using Ravek::Ostrel::AS2Ipv4NetDb;
using Ravek::Ostrel::ASes;
using Ravek::Ostrel::Ipv4Net2ASDb;
using namespace OstrelTest;

namespace {

// Captures the log records for the lifetime of the object.
class LogCapture {
public:
  LogCapture()
  {
    // The sink holds a pointer to this object, so the object must stay in place while it is
    // installed.
    SysLogger::SetSink([this](const SysLogger::Record& r) { records.push_back(r); });
  }
  // The sink is replaced before records is destroyed, because members outlive the destructor's
  // body. Two captures must not overlap: the end of one removes whichever sink is set at that
  // time.
  ~LogCapture() { SysLogger::SetSink({}); }
  std::vector<SysLogger::Record> records;
};

// Keeps the order in which GetAllKeys gives the prefixes, so comparisons with the result also
// check that order.
std::vector<std::string> Prefixes(const Ravek::Ipv4Routes<uint8_t>& nets)
{
  std::vector<Ipv4Prefix> keys;
  nets.GetAllKeys(keys);
  std::vector<std::string> out;
  for (const auto& k : keys)
    out.push_back(k.ToString());
  return out;
}

std::vector<std::string> Strings(const std::vector<Ipv4Prefix>& list)
{
  std::vector<std::string> out;
  for (const auto& p : list)
    out.push_back(p.ToString());
  return out;
}

// Gives each test an AS-to-prefix file on disk and a catalogue that starts empty. Tests write
// their JSON with Json() and load it against asdbPath.
class ASesLoad : public ::testing::Test {
protected:
  void SetUp() override
  {
    // AS 100: two prefixes; AS 200: one shared with AS 100; AS 300: one.
    Ipv4Net2ASDb::NetASes table;
    table[P("10.0.0.0/8")] = {100, 200};
    table[P("192.0.2.0/24")] = {100};
    table[P("198.51.100.0/24")] = {300};
    std::ofstream os(dir / "net.db", std::ios::binary);
    table.Write(os);
    os.close();
    Ipv4Net2ASDb net;
    // A failed ASSERT in SetUp keeps the test body from running, so no test works with a
    // half-built database.
    ASSERT_TRUE(net.Load(dir / "net.db"));
    AS2Ipv4NetDb asdb;
    ASSERT_TRUE(asdb.Load(net));
    // Load of the catalogue takes a path, so the inverted database has to be on disk.
    ASSERT_TRUE(asdb.Save(asdbPath));
  }

  std::string Json(const std::string& name, const std::string& text)
  {
    WriteFile(dir / name, text);
    return dir / name;
  }

  // Lists the catalogue's numbers in map order, which the tests expect to be ascending, and checks
  // on the way that each key equals the number inside its record.
  std::vector<uint32_t> Numbers() const
  {
    std::vector<uint32_t> out;
    for (const auto& [n, info] : ases.ASMap()) {
      EXPECT_EQ(n, info.Number());
      out.push_back(n);
    }
    return out;
  }

  // Fills the catalogue before a failing load, so that an empty result afterwards shows it was
  // cleared and not merely never filled. A failed ASSERT here ends just this helper; the calling
  // test goes on.
  void LoadSomething()
  {
    ASSERT_TRUE(ases.Load(Json("pre.json", R"({"ASes": [{"number": 100}]})"), asdbPath));
    ASSERT_FALSE(ases.ASMap().empty());
  }

  TempDir dir;
  // Uses dir in its initializer, so dir has to stay declared above it.
  std::string asdbPath = dir / "as2ipv4.db";
  ASes ases;
};

}  // namespace

TEST_F(ASesLoad, JoinsJsonRecordsWithTheDatabase)
{
  LogCapture log;
  const std::string path = Json("ok.json", R"({"ASes": [
      {"number": 100, "name": "HUNDRED", "org": "Org", "countryCode": "NL", "nets": ["203.0.113.0/24"]},
      {"number": 400, "name": "ABSENT"}], "other": 1})");
  ASSERT_TRUE(ases.Load(path, asdbPath));
  // AS 400 is not in the database, yet that alone is neither logged nor a failure as long as
  // another listed AS is found.
  EXPECT_TRUE(log.records.empty());
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{100, 400}));  // 200 and 300 are not listed
  const auto& as100 = ases.ASMap().at(100);
  EXPECT_EQ(as100.Name(), "HUNDRED");
  // The JSON's own prefix is replaced by the database's.
  EXPECT_EQ(Prefixes(as100.Nets()), (std::vector<std::string>{"10.0.0.0/8", "192.0.2.0/24"}));
  EXPECT_TRUE(ases.ASMap().at(400).Nets().Empty());
}

TEST_F(ASesLoad, UnreadableOrMisshapenJsonLeavesAnEmptyCatalogueSilently)
{
  // Each document fails before any record is taken over, either as JSON or by the shape of its top
  // level, so the catalogue must end up empty.
  const char* docs[] = {
    R"({"ASes": [{"number": 1}],})",                // syntax error
    "// comment\n{\"ASes\": []}",                  // comments are not accepted
    R"({"ASes": []} {"ASes": []})",                 // a second value
    R"([{"number": 1}])",                           // top-level array
    R"({"asses": []})",                             // no "ASes"
    R"({"ASes": {"number": 1}})",                   // "ASes" an object
    R"({"ASes": "100"})",                           // "ASes" a string
    "",                                             // empty file
  };
  LogCapture log;
  for (const char* doc : docs) {
    // Repeated for each document because the failed load before it has emptied the catalogue.
    LoadSomething();
    EXPECT_FALSE(ases.Load(Json("bad.json", doc), asdbPath)) << doc;
    EXPECT_TRUE(ases.ASMap().empty()) << doc;
  }
  LoadSomething();
  EXPECT_FALSE(ases.Load(dir / "missing.json", asdbPath));
  EXPECT_TRUE(ases.ASMap().empty());
  // The capture spans the whole test, so the successful loads in between must be silent too.
  EXPECT_TRUE(log.records.empty());
}

TEST_F(ASesLoad, DirectoriesGivenAsFilesAreFalseResults)
{
  const std::string subdir = dir / "subdir";
  ASSERT_TRUE(std::filesystem::create_directory(subdir));
  {
    // A directory as the JSON file: silent, like a file that does not open.
    LogCapture log;
    LoadSomething();
    EXPECT_FALSE(ases.Load(subdir, asdbPath));
    EXPECT_TRUE(ases.ASMap().empty());
    EXPECT_TRUE(log.records.empty());
  }
  // A directory as the database: the database's failure message.
  LogCapture log;
  EXPECT_FALSE(ases.Load(Json("one.json", R"({"ASes": [{"number": 100}]})"), subdir));
  // Unlike a bad JSON file, a bad database leaves the records that the JSON gave, but without
  // prefixes.
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{100}));
  EXPECT_TRUE(ases.ASMap().at(100).Nets().Empty());
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].message, "Failed to load ASdb file '" + subdir + "'");
}

TEST_F(ASesLoad, RejectedRecordLogsOnceAndKeepsTheRecordsBeforeIt)
{
  LogCapture log;
  // Only the first record gets in. The third is bad as well, so a loader that went on after the
  // second would log twice, and the valid 300 would show up in Numbers().
  const std::string path = Json("second-bad.json", R"({"ASes": [
      {"number": 100, "nets": ["203.0.113.0/24"]}, {"number": -5}, {"number": "also bad"}, {"number": 300}]})");
  EXPECT_FALSE(ases.Load(path, asdbPath));
  ASSERT_EQ(log.records.size(), 1u);
  const auto& r = log.records[0];
  EXPECT_EQ(r.message, "Failed to load ASInfo from JSON");
  EXPECT_EQ(r.priority, LOG_ERR);
  EXPECT_EQ(r.file, "RavekOstrelASes.cc");
  // Only checked to be set, so edits to the source that move the line do not break the test.
  EXPECT_GT(r.line, 0);
  EXPECT_NE(r.function.find("Ravek::Ostrel::ASes::FromJsonFile"), std::string::npos) << r.function;
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{100}));
  // Loading stopped before the database: the record keeps its JSON prefixes.
  EXPECT_EQ(Prefixes(ases.ASMap().at(100).Nets()), (std::vector<std::string>{"203.0.113.0/24"}));
}

TEST_F(ASesLoad, DatabaseFailuresLogTheFileAndLeaveEmptyTables)
{
  struct Case {
    const char* json;
    std::string asdb;
  };
  // Seven bytes hold the four-byte AS count and three of the four bytes of the first AS number, so
  // not one AS can be read.
  WriteFile(dir / "cut.db", ReadFile(asdbPath).substr(0, 7));
  const Case cases[] = {
    {R"({"ASes": []})", asdbPath},                                      // nothing to find
    {R"({"ASes": [{"number": 999}]})", asdbPath},                       // none of them is held
    {R"({"ASes": [{"number": 100, "nets": ["1.0.0.0/8"]}]})", dir / "missing.db"},
    {R"({"ASes": [{"number": 100, "nets": ["1.0.0.0/8"]}]})", dir / "cut.db"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so that the count of one record applies to this load alone.
    LogCapture log;
    EXPECT_FALSE(ases.Load(Json("c.json", c.json), c.asdb)) << c.json;
    ASSERT_EQ(log.records.size(), 1u) << c.json;
    EXPECT_EQ(log.records[0].message, "Failed to load ASdb file '" + c.asdb + "'");
    EXPECT_EQ(log.records[0].priority, LOG_ERR);
    EXPECT_NE(log.records[0].function.find("Ravek::Ostrel::ASes::Load"), std::string::npos);
    for (const auto& [n, info] : ases.ASMap())
      EXPECT_TRUE(info.Nets().Empty()) << c.json;
  }
}

TEST_F(ASesLoad, LaterDuplicateWinsAndASecondLoadReplacesTheFirst)
{
  ASSERT_TRUE(ases.Load(Json("dup.json", R"({"ASes": [{"number": 100, "name": "FIRST", "org": "A"},
                                                         {"number": 100, "name": "SECOND"}]})"),
                        asdbPath));
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{100}));
  EXPECT_EQ(ases.ASMap().at(100).Name(), "SECOND");
  // The second record has no "org", so an "A" here would mean that the two were merged member by
  // member.
  EXPECT_EQ(ases.ASMap().at(100).Org(), "");  // the whole record is replaced

  // Listed as 300, 200 but expected as 200, 300, and without the 100 of the first load.
  ASSERT_TRUE(ases.Load(Json("other.json", R"({"ASes": [{"number": 300}, {"number": 200}]})"), asdbPath));
  EXPECT_EQ(Numbers(), (std::vector<uint32_t>{200, 300}));
}

TEST_F(ASesLoad, ToJson)
{
  // Before anything is loaded the result is null, not an object with an empty "ASes" array.
  EXPECT_TRUE(ases.ToJson().is_null());
  ASSERT_TRUE(ases.Load(Json("two.json", R"({"ASes": [{"number": 65001, "name": "B"}, {"number": 100}]})"),
                        asdbPath));
  // AS 100 comes first although it was listed second, and 65001 is kept with an empty array
  // because the database has no prefix for it.
  EXPECT_EQ(ases.ToJson(), json::parse(R"({"ASes": [
      {"number": 100, "name": "", "org": "", "countryCode": "", "nets": ["10.0.0.0/8", "192.0.2.0/24"]},
      {"number": 65001, "name": "B", "org": "", "countryCode": "", "nets": []}]})"));
}

// ---- prefix lists ----

namespace {

// Builds a catalogue straight through its map, without files. The subscript creates the record
// even when the prefix list is empty, so ASes without prefixes can be tested as well.
ASes Catalogue(const std::map<uint32_t, std::vector<std::string>>& records)
{
  ASes ases;
  for (const auto& [n, nets] : records) {
    auto& info = ases.ASMap()[n];
    info.Number(n);
    for (const auto& text : nets)
      info.Nets()[P(text)] = 1;
  }
  return ases;
}

std::vector<Ipv4Prefix> Ps(const std::vector<std::string>& texts)
{
  std::vector<Ipv4Prefix> out;
  for (const auto& t : texts)
    out.push_back(P(t));
  return out;
}

}  // namespace

TEST(MakePfList, Cases)
{
  struct Case {
    const char* what;
    std::map<uint32_t, std::vector<std::string>> records;
    std::vector<std::string> exceptions;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
    {"empty catalogue", {}, {}, {}},
    {"ASes without prefixes", {{1, {}}, {2, {}}}, {}, {}},
    {"union, no exceptions", {{1, {"192.0.2.0/24"}}, {2, {"10.0.0.0/8"}}}, {}, {"10.0.0.0/8", "192.0.2.0/24"}},
    {"exception equal to a prefix", {{1, {"192.0.2.0/24", "10.0.0.0/8"}}}, {"192.0.2.0/24"}, {"10.0.0.0/8"}},
    {"exception inside a prefix", {{1, {"192.0.2.0/24"}}}, {"192.0.2.128/25"}, {}},
    {"exception covering prefixes", {{1, {"10.1.0.0/16", "10.2.0.0/16", "11.0.0.0/8"}}}, {"10.0.0.0/8"}, {"11.0.0.0/8"}},
    {"exception beside a prefix", {{1, {"192.0.2.0/24"}}}, {"192.0.3.0/24", "0.0.0.0/8"}, {"192.0.2.0/24"}},
    {"exception everywhere", {{1, {"192.0.2.0/24", "10.0.0.0/8"}}}, {"0.0.0.0/0"}, {}},
    {"one prefix from two ASes", {{1, {"192.0.2.0/24"}}, {2, {"192.0.2.0/24"}}}, {}, {"192.0.2.0/24"}},
    {"siblings from two ASes", {{1, {"198.51.100.0/25"}}, {2, {"198.51.100.128/25"}}}, {}, {"198.51.100.0/24"}},
    {"more specific inside", {{1, {"203.0.113.0/24"}}, {2, {"203.0.113.64/26"}}}, {}, {"203.0.113.0/24"}},
    {"exclusion before merging", {{1, {"10.0.0.0/25", "10.0.0.128/25"}}}, {"10.0.0.128/26"}, {"10.0.0.0/25"}},
  };
  for (const auto& c : cases) {
    ASes ases = Catalogue(c.records);
    std::vector<Ipv4Prefix> pfList = Ps({"1.2.3.0/24"});  // old content is discarded
    EXPECT_EQ(ases.MakePfList(pfList, Ps(c.exceptions)), !c.expected.empty()) << c.what;
    EXPECT_EQ(Strings(pfList), c.expected) << c.what;
  }
}

TEST(MakePfList, OneVectorAsBothArguments)
{
  ASes ases = Catalogue({{1, {"10.0.0.0/8", "192.0.2.0/25", "192.0.2.128/25"}}});
  std::vector<Ipv4Prefix> list = Ps({"10.1.0.0/16"});
  EXPECT_TRUE(ases.MakePfList(list, list));
  EXPECT_EQ(Strings(list), (std::vector<std::string>{"192.0.2.0/24"}));
}

// Random catalogues and exceptions against a direct reading of the rules: a
// linear walk over the exceptions, then the smallest set of prefixes that
// covers the accepted prefixes' addresses (a range merge).
TEST(MakePfList, MatchesLinearWalkAndRangeMergeOnRandomInput)
{
  // The fixed seed gives the same rounds on each run, so a reported round number can be
  // reproduced.
  std::mt19937 rng(20141);
  auto randomPrefix = [&](uint8_t minLen, uint8_t maxLen) {
    // Addresses from a small region so that prefixes nest and touch.
    uint32_t addr = 0x0a000000u | (rng() & 0x0003ffffu);
    // Both limits are included: for 14 and 28 the remainder is taken by 15, giving 14 + 0 to 14 +
    // 14.
    uint8_t len = static_cast<uint8_t>(minLen + rng() % (maxLen - minLen + 1));
    return Ipv4Prefix(Ravek::Ipv4Address(addr), len);
  };
  for (int round = 0; round < 200; ++round) {
    ASes ases;
    std::vector<Ipv4Prefix> all;
    int nAS = 1 + static_cast<int>(rng() % 6);
    for (int a = 0; a < nAS; ++a) {
      auto& info = ases.ASMap()[static_cast<uint32_t>(a * 7)];
      info.Number(static_cast<uint32_t>(a * 7));
      // Can be 0, so some ASes have no prefixes.
      int n = static_cast<int>(rng() % 40);
      for (int i = 0; i < n; ++i) {
        Ipv4Prefix p = randomPrefix(14, 28);
        info.Nets()[p] = 1;
        // May hold the same prefix more than once, unlike the table of an AS. The range merge
        // below absorbs repeats.
        all.push_back(p);
      }
    }
    std::vector<Ipv4Prefix> exceptions;
    int nExc = static_cast<int>(rng() % 6);
    for (int i = 0; i < nExc; ++i)
      exceptions.push_back(randomPrefix(12, 32));

    // The linear walk, then a merge of address ranges.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const auto& p : all) {
      bool rejected = std::any_of(exceptions.begin(), exceptions.end(),
                                  [&](const Ipv4Prefix& e) { return p.Contains(e) || e.Contains(p); });
      if (!rejected)
        ranges.emplace_back(p.First(), uint64_t{p.Last()} + 1);
    }
    // Sorted by start, a range can only meet the last merged one, so a single pass is enough.
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> merged;
    for (const auto& r : ranges) {
      // Equality counts as well, so ranges that merely touch are joined, as two sibling /25s must
      // become one /24.
      if (!merged.empty() && r.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, r.second);
      else
        merged.push_back(r);
    }
    std::vector<Ipv4Prefix> expected;
    for (auto [lo, hi] : merged) {
      while (lo < hi) {
        int len = 32;
        while (len > 0) {
          // Size of the block with a mask one bit shorter: 2 addresses for len 32, 256 for len 25.
          // The shorter mask is taken only if that block is aligned at lo and ends by hi.
          uint64_t size = uint64_t{1} << (32 - (len - 1));
          if (lo % size != 0 || lo + size > hi)
            break;
          --len;
        }
        expected.emplace_back(Ravek::Ipv4Address(static_cast<uint32_t>(lo)), static_cast<uint8_t>(len));
        // Moves on by the block just taken. It never passes hi, since a larger block is accepted
        // only when it fits and a /32 is a single address.
        lo += uint64_t{1} << (32 - len);
      }
    }

    std::vector<Ipv4Prefix> pfList;
    EXPECT_EQ(ases.MakePfList(pfList, exceptions), !expected.empty());
    // Compared as text and in order, so the list must be ascending and minimal, not just cover the
    // same addresses.
    ASSERT_EQ(Strings(pfList), Strings(expected)) << "round " << round;
    // Checks the result directly against the exceptions, without relying on the merge above:
    // joining accepted prefixes must not create one that overlaps an exception.
    for (const auto& p : pfList)
      for (const auto& e : exceptions)
        EXPECT_FALSE(p.Contains(e) || e.Contains(p));
  }
}
