// The rpki report over a small database of both families: every pair of
// (prefix, origin) once with its state and reason, in prefix order, IPv4
// then IPv6, a prefix without origin left out; the text and JSON lines; the
// --as and --state filters; the counts of stats agree with the report; and
// on random tables and VRP sets, every line of the report agrees with the
// index asked directly.
#include "ostrel/queries/Rpki.hh"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "CaptureOutput.hh"
#include "OstrelTestUtil.hh"
#include "RpkiTestUtil.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

using OstrelTest::AddRoute;
using OstrelTest::MakeVrp;

// Writes a database into its own directory on construction and opens it, so each test starts from
// a fresh file. dir is declared before db and thus destroyed after it: the database is closed
// before its directory goes away.
struct SmallDatabase {
  OstrelTest::TempDir dir;
  Database db;

  // A constructor cannot use ASSERT, which returns from the function, so a failed write or open is
  // recorded here and the test body still runs.
  explicit SmallDatabase(bool withVrps = true)
  {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
    AddRoute(v4, "10.0.0.0/8", {64500});
    AddRoute(v4, "10.1.0.0/16", {64500, 64501});  // each origin on its own
    AddRoute(v4, "10.1.2.0/24", {64500});         // past the maxLength
    AddRoute(v4, "192.0.2.0/24", {});             // no origin: no pair
    AddRoute(v4, "198.51.100.0/24", {64502});     // no VRP
    AddRoute(v4, "203.0.113.0/24", {64503});      // AS 0
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
    AddRoute(v6, "2001:db8::/32", {64510});
    AddRoute(v6, "2001:db8:1::/48", {64511});
    const std::vector<Vrp<Ipv4Family>> vrps4 = {MakeVrp<Ipv4Family>("10.0.0.0/8", 16, 64500),
                                                MakeVrp<Ipv4Family>("203.0.113.0/24", 32, 0)};
    const std::vector<Vrp<Ipv6Family>> vrps6 = {MakeVrp<Ipv6Family>("2001:db8::/32", 48, 64510)};
    DbProvenance provenance;
    provenance.tool = "test";
    Failure failure;
    const std::string path = dir / "rpki.db";
    const auto table4 = v4.Build();
    const auto table6 = v6.Build();
    // The VRP lists are filled even when withVrps is false, so it is the flag, not an empty list,
    // that decides whether the opened database says it has VRPs.
    EXPECT_TRUE(Database::Write(path, table4, table6, {}, provenance, failure, {withVrps, vrps4, vrps6}))
      << Describe(failure);
    EXPECT_TRUE(db.Open(path)) << Describe(db.LastFailure());
  }

  std::string Report(const RpkiOptions& options)
  {
    return OstrelTest::CaptureOutput([&](OutputBuffer& out) { WriteRpkiReport(db, options, out); });
  }
};

TEST(RpkiTest, ReportsEveryPairInPrefixOrder)
{
  SmallDatabase small;
  ASSERT_TRUE(small.db.HasVrps());
  // Default options filter nothing. The IPv4 table gives 1 + 2 + 1 + 0 + 1 + 1 = 6 pairs and the
  // IPv6 table 2, hence eight lines.
  EXPECT_EQ(small.Report({}),
            "10.0.0.0/8\t64500\tvalid\t-\n"
            "10.1.0.0/16\t64500\tvalid\t-\n"
            "10.1.0.0/16\t64501\tinvalid\tas\n"
            "10.1.2.0/24\t64500\tinvalid\tlength\n"
            "198.51.100.0/24\t64502\tnot-found\t-\n"
            "203.0.113.0/24\t64503\tinvalid\tas\n"
            "2001:db8::/32\t64510\tvalid\t-\n"
            "2001:db8:1::/48\t64511\tinvalid\tas\n");
  // Each pair is an object on its own line, not an element of an array, and a missing reason is
  // null where the text has "-".
  RpkiOptions json;
  json.json = true;
  json.asn = 64500;
  EXPECT_EQ(small.Report(json),
            "{\"prefix\": \"10.0.0.0/8\", \"origin\": 64500, \"state\": \"valid\", \"reason\": null}\n"
            "{\"prefix\": \"10.1.0.0/16\", \"origin\": 64500, \"state\": \"valid\", \"reason\": null}\n"
            "{\"prefix\": \"10.1.2.0/24\", \"origin\": 64500, \"state\": \"invalid\", \"reason\": \"length\"}\n");
  // Both filters must hold for a pair to be written. Four pairs are invalid, and the AS leaves
  // just the IPv6 one.
  RpkiOptions invalid;
  invalid.state = RoaState::Invalid;
  invalid.asn = 64511;
  EXPECT_EQ(small.Report(invalid), "2001:db8:1::/48\t64511\tinvalid\tas\n");
  RpkiOptions notFound;
  notFound.state = RoaState::NotFound;
  EXPECT_EQ(small.Report(notFound), "198.51.100.0/24\t64502\tnot-found\t-\n");
}

TEST(RpkiTest, StatsCountWhatTheReportSays)
{
  SmallDatabase small;
  const RpkiCounts v4 = CountRpkiStates<Ipv4Family>(small.db);
  EXPECT_EQ(v4.valid, 2u);
  EXPECT_EQ(v4.invalid, 3u);
  EXPECT_EQ(v4.notFound, 1u);
  EXPECT_EQ(v4.vrps, 2u);
  const RpkiCounts v6 = CountRpkiStates<Ipv6Family>(small.db);
  EXPECT_EQ(v6.valid, 1u);
  EXPECT_EQ(v6.invalid, 1u);
  const auto rows = RpkiStatsRows(small.db, nullptr);
  EXPECT_NE(std::find(rows.begin(), rows.end(), std::pair<std::string, std::string>{"ipv4 rpki invalid", "3"}),
            rows.end());
  // Left unset, so it may be read only after a parse that succeeded.
  RoaState state;
  EXPECT_TRUE(ParseRoaState("not-found", state));
  EXPECT_EQ(state, RoaState::NotFound);
  EXPECT_FALSE(ParseRoaState("notfound", state));
}

TEST(RpkiTest, ADatabaseWithoutVrpsSaysSo)
{
  SmallDatabase small(false);
  EXPECT_FALSE(small.db.HasVrps());
}

// Random tables and VRPs: every line of the report is the index's answer
// for its pair, and the lines are the pairs of the table, in order.
TEST(RpkiTest, AgreesWithTheIndexOnRandomTables)
{
  std::mt19937_64 rng(8893);
  for (int round = 0; round < 20; ++round) {
    OstrelTest::TempDir dir;
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
    std::vector<Vrp<Ipv4Family>> vrps;
    for (int i = 0; i < 300; ++i) {
      const unsigned length = 8 + static_cast<unsigned>(rng() % 17);
      const uint32_t network = Ipv4Family::Masked(0x0a000000u | static_cast<uint32_t>(rng() & 0x00ffffff), length);
      // Drawing from 0 to 4 makes VRPs often match, and brings in AS 0. Both draws may be equal;
      // the built table, not this list, is what the report is compared with.
      const std::vector<uint32_t> origins = {static_cast<uint32_t>(rng() % 5), static_cast<uint32_t>(rng() % 5)};
      v4.Add(network, length, origins);
      // About half the announcements get a VRP three bits shorter, with maxLength one below, equal
      // to or one above the announced length. For a /16 that is a /13 with maxLength 15, 16 or 17,
      // so both sides of the length limit occur.
      if (rng() % 2)
        vrps.push_back({Ipv4Family::Masked(network, length - rng() % 4), static_cast<uint8_t>(length - 3),
                        static_cast<uint8_t>(length + rng() % 3 - 1), static_cast<uint32_t>(rng() % 5)});
    }
    for (auto& v : vrps) {
      v.length = static_cast<uint8_t>(std::min<unsigned>(v.length, 32));
      v.network = Ipv4Family::Masked(v.network, v.length);
      v.maxLength = static_cast<uint8_t>(std::clamp<unsigned>(v.maxLength, v.length, 32));
    }
    const auto table = v4.Build();
    DbProvenance provenance;
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "r.db", table, AnnouncedRoutes<Ipv6Family>(), {}, provenance, failure,
                                {true, vrps, {}}))
      << Describe(failure);
    Database db;
    ASSERT_TRUE(db.Open(dir / "r.db"));
    const std::string report =
      OstrelTest::CaptureOutput([&](OutputBuffer& out) { WriteRpkiReport(db, {}, out); }, 300);
    // Built straight from the drawn list, while the report reads the VRPs back from the file, so
    // an error in storing them shows up as a difference.
    const RoaIndex<Ipv4Family> index(vrps);
    std::ostringstream want;
    for (uint32_t i = 0; i < table.Size(); ++i)
      for (const uint32_t origin : table.Origins(i)) {
        const RoaResult r = index.Validate(table.Network(i), table.Length(i), origin);
        want << table.Prefix(i).ToString() << '\t' << origin << '\t' << RoaStateName(r.state) << '\t'
             << RoaReasonName(r.reason) << '\n';
      }
    // Comparing the whole text also catches missing, extra and misplaced lines, and the first
    // differing round ends the test.
    ASSERT_EQ(report, want.str()) << "round " << round;
  }
}

}  // namespace
