// The reports of ostrel other than lookup: the dump of both families read
// back by the RouteViews reader into the same tables, the per-AS lists as
// text and JSON, AS numbers, and the exception files of pflist.
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "RandomAnnouncedTable.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/inputs/RouteViewsReader.hh"
#include "ostrel/queries/Reports.hh"
#include "ostrel/inputs/RouteViewsReader.hh"
#include "TempDir.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using OstrelTest::CaptureOutput;

// Sizes are compared first because the loop takes its indexes from a and uses them on b as well.
// Both tables must therefore hold the same prefixes in the same order, and the origins of each
// prefix in the same order too. An ASSERT in here returns from this helper alone; the calling test
// runs on with the failure recorded.
template <typename F>
void ExpectSameTable(const AnnouncedRoutesView<F>& a, const AnnouncedRoutesView<F>& b)
{
  ASSERT_EQ(a.Size(), b.Size());
  for (uint32_t i : a.Entries()) {
    ASSERT_EQ(a.Prefix(i), b.Prefix(i));
    const auto oa = a.Origins(i), ob = b.Origins(i);
    ASSERT_TRUE(std::equal(oa.begin(), oa.end(), ob.begin(), ob.end())) << a.Prefix(i).ToString();
  }
}

// What dump writes, the reader reads back as the same announced tables.
TEST(ReportsTest, DumpReadsBackAsTheSameTables)
{
  // The fixed seed makes a failing run repeatable. One generator serves all rounds, so changing
  // the counts or the order of draws changes the later tables.
  std::mt19937_64 rng(17);
  OstrelTest::TempDir dir;
  // 0 covers an empty database and an empty dump. The checks below use Size() of the built tables,
  // so they do not rely on RandomTable giving exactly count prefixes.
  for (size_t count : {0, 1, 200}) {
    const auto v4 = OstrelTest::RandomTable<Ipv4Family>(rng, count);
    const auto v6 = OstrelTest::RandomTable<Ipv6Family>(rng, count);
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "t.db", v4, v6, {}, failure)) << Describe(failure);
    QueryEngine engine;
    ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", false)) << Describe(engine.LastFailure());
    uint64_t lines = 0;
    // CaptureOutput runs the lambda before it returns, so lines is set by the time it is compared.
    // The dump has one line per prefix, however many origins the prefix has.
    const std::string text = CaptureOutput([&](OutputBuffer& out) { lines = WriteRouteViews(engine, out); });
    EXPECT_EQ(lines, v4.Size() + v6.Size());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(dir / "dump.txt") << text;
    RouteViewsTables tables(true);
    RouteViewsLoadReport report;
    EXPECT_TRUE(ReadRouteViewsTables(dir / "dump.txt", ASFieldRule::Strict, tables, report)) << report.problem;
    EXPECT_EQ(report.records, v4.Size() + v6.Size());
    // Together with the record count, this shows that no dumped line was dropped on the way back.
    EXPECT_EQ(report.skippedLines, 0u);
    const AnnouncedRoutes<Ipv4Family> r4 = tables.builder4.Build();
    const AnnouncedRoutes<Ipv6Family> r6 = tables.builder6.Build();
    ExpectSameTable<Ipv4Family>(v4, r4);
    ExpectSameTable<Ipv6Family>(v6, r6);
  }
}

TEST(ReportsTest, PrefixesAsTextAndJson)
{
  OstrelTest::TempDir dir;
  AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
  AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
  const uint32_t a[] = {64500}, ab[] = {64500, 64501};
  v4.Add(0xc0000200, 25, a);
  v4.Add(0xc0000280, 25, ab);
  v4.Add(0x0a000000, 8, a);
  v6.Add(Ipv6Address(0x20010db800000000ull, 0), 32, a);
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "t.db", v4.Build(), v6.Build(), {}, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", false));
  const uint32_t ases[] = {64500, 64501, 7};
  struct Case {
    // Filled by position in the cases: JSON, then merging of adjacent prefixes, then the AS in
    // front of each line. A field inserted or moved in PrefixesOptions changes what the cases ask
    // for.
    PrefixesOptions options;
    std::string want;
  };
  const Case cases[] = {
    {{}, "10.0.0.0/8\n192.0.2.0/25\n192.0.2.128/25\n2001:db8::/32\n192.0.2.128/25\n"},
    {{false, true, false}, "10.0.0.0/8\n192.0.2.0/24\n2001:db8::/32\n192.0.2.128/25\n"},
    {{false, false, true}, "64500\t10.0.0.0/8\n64500\t192.0.2.0/25\n64500\t192.0.2.128/25\n64500\t2001:db8::/32\n"
                           "64501\t192.0.2.128/25\n"},
  };
  for (const auto& c : cases) {
    bool all = true;
    EXPECT_EQ(CaptureOutput([&](OutputBuffer& out) { all = WritePrefixes(engine, ases, c.options, out); }), c.want);
    EXPECT_FALSE(all);  // AS7 has none
  }
  const std::string json = CaptureOutput([&](OutputBuffer& out) {
    // The span stops before AS 7, so each AS asked for has prefixes and the result is true.
    EXPECT_TRUE(WritePrefixes(engine, std::span(ases, 2), {true, false, false}, out));
  });
  // Comparing parsed documents ignores spacing and member order, but the order of the array
  // elements still counts.
  EXPECT_EQ(nlohmann::json::parse(json),
            nlohmann::json::parse(R"([{"as":64500,"count":4,"prefixes":["10.0.0.0/8","192.0.2.0/25","192.0.2.128/25",
                                  "2001:db8::/32"]},{"as":64501,"count":1,"prefixes":["192.0.2.128/25"]}])"));
}

// The stats as JSON are nlohmann's indented text of the same document:
// members in the byte order of their names (the marks of an input, the MRT
// figures and the lengths "10" before "8" among them), strings from the
// provenance escaped and ill-formed bytes replaced.
TEST(ReportsTest, StatsJsonIsTheIndentedTextOfItsDocument)
{
  OstrelTest::TempDir dir;
  AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
  AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
  const uint32_t a[] = {64500}, ab[] = {64500, 64501};
  // Three IPv4 prefixes of lengths 24, 8 and 12 give one prefix per length, the histogram checked
  // below.
  v4.Add(0xc0000200, 24, a);
  v4.Add(0x0a000000, 8, ab);
  v4.Add(0x0a100000, 12, a);
  v6.Add(Ipv6Address(0x20010db800000000ull, 0), 32, a);
  DbProvenance prov;
  prov.tool = "ostrel \x01test";
  prov.built = "1970-01-01T00:00:00Z";
  // The name holds a byte that is not valid UTF-8 and a quote to escape. Both flags are set on the
  // first input and clear on the second, so a mark that is present can be told from one left out.
  prov.inputs = {{"cut \xff\"name\".gz", 10, "routeviews-pfx2as", 0x0123456789abcdef, true, true},
                 {"rib.bz2", 20, "mrt-table-dump", 1, false, false}};
  prov.records = 4;
  prov.mrt = DbMrtFigures{9070, 269914, 2, false, 1, 12};
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "t.db", v4.Build(), v6.Build(), prov, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", false));
  const std::string text = CaptureOutput([&](OutputBuffer& out) { WriteStats(engine, true, out); });
  // accept reports bad text as a test failure that shows it, where parse would throw. It also
  // refuses ill-formed UTF-8, so the writer itself must have replaced the bad byte.
  ASSERT_TRUE(nlohmann::json::accept(text)) << text;
  const nlohmann::json doc = nlohmann::json::parse(text);
  // nlohmann::json keeps members sorted by name, so dumping the parsed document gives the expected
  // order whatever order the text had. Equality thus checks order, two-space indent, escapes and
  // final newline at once.
  EXPECT_EQ(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", text);
  EXPECT_EQ(doc["provenance"]["inputs"][0]["name"], "cut \xef\xbf\xbd\"name\".gz");
  EXPECT_EQ(doc["provenance"]["inputs"][0]["partial"], true);
  EXPECT_FALSE(doc["provenance"]["inputs"][1].contains("partial"));
  EXPECT_EQ(doc["provenance"]["mrt"]["fewPeersLeftOut"], 12);
  EXPECT_EQ(doc["provenance"]["tool"], "ostrel \x01test");
  EXPECT_EQ(doc["ipv4"]["prefixesPerMaskLength"], nlohmann::json({{"8", 1}, {"12", 1}, {"24", 1}}));
  // Byte order puts "12" before "8", unlike numeric order. The quotes keep the search from
  // matching plain numbers such as the MRT figure 12.
  EXPECT_LT(text.find("\"12\""), text.find("\"8\""));
}

TEST(ReportsTest, AsNumbers)
{
  // The wanted value is 64 bits wide because each 32-bit number is a possible AS, which leaves -1
  // free to mean refused. 4294967295 is the largest accepted and 4294967296 one too many; leading
  // zeros are read as decimal.
  const std::pair<std::string, int64_t> cases[] = {
    {"0", 0},          {"15169", 15169},   {"AS15169", 15169}, {"as64500", 64500}, {"4294967295", 4294967295},
    {"4294967296", -1}, {"", -1},          {"AS", -1},         {"-1", -1},         {"15169 ", -1},
    {"0x10", -1},      {"12345678901", -1}, {"ASN1", -1},      {"015169", 15169},  {"AS00", 0},
  };
  for (const auto& [text, want] : cases) {
    uint32_t as = 0;
    const bool ok = ParseAsArgument(text, as);
    EXPECT_EQ(ok, want >= 0) << text;
    if (ok) {
      EXPECT_EQ(as, want) << text;
    }
  }
}

}  // namespace
