// lookup with the route origin validation state of each origin: a table of
// routes and VRPs of both families (valid, invalid by AS, invalid by
// length, not-found, several origins, a VRP of AS 0) answered in text and
// JSON, with more-specifics; and on random tables and VRP sets, the states
// of lookup for random addresses, from one writer and from the bulk engine
// on one and on several threads, are those of the rpki report for the
// (prefix, origin) pairs that answer (WriteRpkiReport, a path of its own).
#include <unistd.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "OstrelTestUtil.hh"
#include "RpkiTestUtil.hh"
#include "TempDir.hh"
#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Rpki.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

using OstrelTest::AddRoute;
using OstrelTest::MakeVrp;

// Writes a database of the tables and VRPs and opens an engine on it.
void OpenEngine(const std::string& path, const AnnouncedRoutes<Ipv4Family>& v4, const AnnouncedRoutes<Ipv6Family>& v6,
                const std::vector<Vrp<Ipv4Family>>& vrps4, const std::vector<Vrp<Ipv6Family>>& vrps6,
                QueryEngine& engine)
{
  DbProvenance provenance;
  provenance.tool = "test";
  Failure failure;
  ASSERT_TRUE(Database::Write(path, v4, v6, {}, provenance, failure, {true, vrps4, vrps6})) << Describe(failure);
  ASSERT_TRUE(engine.OpenDatabase(path, true)) << Describe(engine.LastFailure());
}

std::string Answers(const QueryEngine& engine, LookupOptions options, const std::vector<std::string>& queries)
{
  return OstrelTest::CaptureOutput([&](OutputBuffer& out) {
    LookupWriter writer(engine, out, options);
    for (const std::string& q : queries)
      writer.Answer(q);
  });
}

// The answers of AnswerLookupStream to the lines of input.
std::string Streamed(const QueryEngine& engine, LookupOptions options, const std::string& input, unsigned threads)
{
  OstrelTest::TempDir dir;
  std::ofstream(dir / "q.txt") << input;
  FILE* file = std::fopen((dir / "q.txt").c_str(), "r");
  EXPECT_NE(file, nullptr);
  if (file == nullptr)
    return "";
  const std::string answers = OstrelTest::CaptureOutput(
    [&](OutputBuffer& out) { AnswerLookupStream(engine, fileno(file), out, {options, threads, 4096}); });
  std::fclose(file);
  return answers;
}

struct Fixture {
  OstrelTest::TempDir dir;
  QueryEngine engine;
  LookupRoas roas;

  Fixture()
  {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
    AddRoute(v4, "8.8.8.0/24", {15169});             // valid
    AddRoute(v4, "10.0.0.0/8", {64500});             // valid
    AddRoute(v4, "10.1.0.0/16", {64500, 64501});     // valid and invalid (as)
    AddRoute(v4, "10.1.2.0/24", {64500});            // invalid (length)
    AddRoute(v4, "198.51.100.0/24", {13335});        // not-found
    AddRoute(v4, "203.0.113.0/24", {64503});         // invalid: a VRP of AS 0
    AddRoute(v4, "192.0.2.0/24", {});                // no origin
    // An answer too long for the cached tails of plain text.
    AddRoute(v4, "172.16.0.0/12", {4200000001, 4200000002, 4200000003});
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
    AddRoute(v6, "2001:db8::/32", {64510});          // valid
    AddRoute(v6, "2001:db8:1::/48", {64510, 64511}); // invalid (length), invalid (as)
    AddRoute(v6, "2001:db9::/32", {64512});          // not-found
    const std::vector<Vrp<Ipv4Family>> vrps4 = {
      MakeVrp<Ipv4Family>("8.8.8.0/24", 24, 15169), MakeVrp<Ipv4Family>("10.0.0.0/8", 16, 64500),
      MakeVrp<Ipv4Family>("10.0.0.0/8", 8, 64502), MakeVrp<Ipv4Family>("203.0.113.0/24", 32, 0)};
    const std::vector<Vrp<Ipv6Family>> vrps6 = {MakeVrp<Ipv6Family>("2001:db8::/32", 40, 64510)};
    OpenEngine(dir / "rpki.db", v4.Build(), v6.Build(), vrps4, vrps6, engine);
    roas = LookupRoas::Of(*engine.GetDatabase());
  }
};

TEST(LookupRpkiTest, TextCarriesTheStateOfEachOrigin)
{
  Fixture f;
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
    // query, without states, with them
    {"8.8.8.8", "8.8.8.8\t8.8.8.0/24\t15169\tlongest\n", "8.8.8.8\t8.8.8.0/24\t15169:valid\tlongest\n"},
    {"10.9.9.9", "10.9.9.9\t10.0.0.0/8\t64500\tlongest\n", "10.9.9.9\t10.0.0.0/8\t64500:valid\tlongest\n"},
    {"10.1.0.0/16", "10.1.0.0/16\t10.1.0.0/16\t64500_64501\texact\n",
     "10.1.0.0/16\t10.1.0.0/16\t64500:valid_64501:invalid\texact\n"},
    {"10.1.2.3", "10.1.2.3\t10.1.2.0/24\t64500\tlongest\n", "10.1.2.3\t10.1.2.0/24\t64500:invalid\tlongest\n"},
    {"198.51.100.0/25", "198.51.100.0/25\t198.51.100.0/24\t13335\tcovering\n",
     "198.51.100.0/25\t198.51.100.0/24\t13335:not-found\tcovering\n"},
    {"203.0.113.9", "203.0.113.9\t203.0.113.0/24\t64503\tlongest\n",
     "203.0.113.9\t203.0.113.0/24\t64503:invalid\tlongest\n"},
    {"192.0.2.1", "192.0.2.1\t192.0.2.0/24\t-\tlongest\n", "192.0.2.1\t192.0.2.0/24\t-\tlongest\n"},
    {"172.16.0.1", "172.16.0.1\t172.16.0.0/12\t4200000001_4200000002_4200000003\tlongest\n",
     "172.16.0.1\t172.16.0.0/12\t4200000001:not-found_4200000002:not-found_4200000003:not-found\tlongest\n"},
    {"11.0.0.1", "11.0.0.1\tunrouted\n", "11.0.0.1\tunrouted\n"},
    {"bogus", "bogus\terror\n", "bogus\terror\n"},
    {"2001:db8::1", "2001:db8::1\t2001:db8::/32\t64510\tlongest\n", "2001:db8::1\t2001:db8::/32\t64510:valid\tlongest\n"},
    {"2001:db8:1::1", "2001:db8:1::1\t2001:db8:1::/48\t64510_64511\tlongest\n",
     "2001:db8:1::1\t2001:db8:1::/48\t64510:invalid_64511:invalid\tlongest\n"},
    {"2001:db9::/48", "2001:db9::/48\t2001:db9::/32\t64512\tcovering\n",
     "2001:db9::/48\t2001:db9::/32\t64512:not-found\tcovering\n"},
  };
  std::string input, want;
  for (const auto& [query, plain, states] : cases) {
    EXPECT_EQ(Answers(f.engine, {}, {query}), plain) << query;
    EXPECT_EQ(Answers(f.engine, {.rpki = &f.roas}, {query}), states) << query;
    input += query + "\n";
    want += states;
  }
  // The same lines from the bulk engine, whose runs of addresses are
  // answered from the cached tails; each line twice, the second from the
  // cache.
  for (unsigned threads : {1u, 2u})
    EXPECT_EQ(Streamed(f.engine, {.rpki = &f.roas}, input + input, threads), want + want) << threads << " threads";
  // Each more-specific validated on its own.
  EXPECT_EQ(Answers(f.engine, {.moreSpecifics = true, .rpki = &f.roas}, {"10.0.0.0/8"}),
            "10.0.0.0/8\t10.0.0.0/8\t64500:valid\texact\n"
            "10.0.0.0/8\t10.1.0.0/16\t64500:valid_64501:invalid\tmore-specific\n"
            "10.0.0.0/8\t10.1.2.0/24\t64500:invalid\tmore-specific\n");
}

TEST(LookupRpkiTest, JsonNamesTheStatesReasonsAndVrps)
{
  Fixture f;
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"8.8.8.8", R"([{"origin":15169,"state":"valid","reason":null,"vrps":[{"prefix":"8.8.8.0/24","max_length":24,"asn":15169}]}])"},
    // Valid: the VRPs of the origin that allow the length; invalid: every
    // covering VRP.
    {"10.1.0.0/16",
     R"([{"origin":64500,"state":"valid","reason":null,"vrps":[{"prefix":"10.0.0.0/8","max_length":16,"asn":64500}]},)"
     R"({"origin":64501,"state":"invalid","reason":"as","vrps":[{"prefix":"10.0.0.0/8","max_length":16,"asn":64500},{"prefix":"10.0.0.0/8","max_length":8,"asn":64502}]}])"},
    {"10.1.2.3",
     R"([{"origin":64500,"state":"invalid","reason":"length","vrps":[{"prefix":"10.0.0.0/8","max_length":16,"asn":64500},{"prefix":"10.0.0.0/8","max_length":8,"asn":64502}]}])"},
    {"198.51.100.1", R"([{"origin":13335,"state":"not-found","reason":null,"vrps":[]}])"},
    {"203.0.113.1", R"([{"origin":64503,"state":"invalid","reason":"as","vrps":[{"prefix":"203.0.113.0/24","max_length":32,"asn":0}]}])"},
    {"192.0.2.1", "[]"},
    {"11.0.0.1", "[]"},
    {"bogus", "[]"},
    {"2001:db8:1::/64",
     R"([{"origin":64510,"state":"invalid","reason":"length","vrps":[{"prefix":"2001:db8::/32","max_length":40,"asn":64510}]},)"
     R"({"origin":64511,"state":"invalid","reason":"as","vrps":[{"prefix":"2001:db8::/32","max_length":40,"asn":64510}]}])"},
    {"2001:db9::1", R"([{"origin":64512,"state":"not-found","reason":null,"vrps":[]}])"},
  };
  for (const auto& [query, rpki] : cases) {
    const std::string plain = Answers(f.engine, {.json = true}, {query});
    const std::string with = Answers(f.engine, {.json = true, .rpki = &f.roas}, {query});
    // The line of today with the member added before its end.
    ASSERT_GE(plain.size(), 2u);
    EXPECT_EQ(with, plain.substr(0, plain.size() - 2) + ",\"rpki\":" + rpki + "}\n") << query;
    EXPECT_TRUE(nlohmann::json::accept(with)) << with;
  }
  const nlohmann::json more =
    nlohmann::json::parse(Answers(f.engine, {.json = true, .moreSpecifics = true, .rpki = &f.roas}, {"10.1.0.0/16"}));
  ASSERT_EQ(more["more_specifics"].size(), 1u);
  EXPECT_EQ(more["more_specifics"][0]["prefix"], "10.1.2.0/24");
  EXPECT_EQ(more["more_specifics"][0]["rpki"][0]["reason"], "length");
}

// The state of each (prefix, origin) pair as the rpki report gives it.
std::map<std::pair<std::string, std::string>, std::string> ReportStates(const Database& db)
{
  std::istringstream lines(OstrelTest::CaptureOutput([&](OutputBuffer& out) { WriteRpkiReport(db, {}, out); }));
  std::map<std::pair<std::string, std::string>, std::string> states;
  for (std::string prefix, origin, state, reason; lines >> prefix >> origin >> state >> reason;)
    states[{prefix, origin}] = state;
  return states;
}

// Checks each routed answer line's origins ("AS:state_...") against the
// report; returns the routed lines.
size_t CheckLines(const std::string& answers, const std::map<std::pair<std::string, std::string>, std::string>& report)
{
  std::istringstream lines(answers);
  size_t routed = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string query, prefix, origins, match;
    fields >> query >> prefix >> origins >> match;
    if (prefix == "unrouted" || origins == "-")
      continue;
    ++routed;
    std::istringstream each(origins);
    for (std::string pair; std::getline(each, pair, '_');) {
      const size_t colon = pair.find(':');
      EXPECT_NE(colon, std::string::npos) << line;
      const auto it = report.find({prefix, pair.substr(0, colon)});
      if (it == report.end()) {
        ADD_FAILURE() << "no pair in the report: " << line;
        continue;
      }
      EXPECT_EQ(pair.substr(colon + 1), it->second) << line;
    }
  }
  return routed;
}

TEST(LookupRpkiTest, StatesAgreeWithTheReportOnRandomTables)
{
  std::mt19937_64 rng(6811);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    OstrelTest::TempDir dir;
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
    std::vector<Vrp<Ipv4Family>> vrps4;
    std::vector<Vrp<Ipv6Family>> vrps6;
    // Routes and VRPs inside 10.0.0.0/8 and 2001:db8::/32, near each other
    // so that every state comes up: a VRP of a route's prefix or one up to
    // 3 bits shorter, its maxLength from one below the route's length to
    // two above.
    const auto addVrp = [&]<typename F>(std::vector<Vrp<F>>& vrps, const typename F::Key& network, unsigned length,
                                        unsigned shortest) {
      const unsigned l = std::max(shortest, length - static_cast<unsigned>(rng() % 4));
      const unsigned maxLength = std::clamp<unsigned>(length + static_cast<unsigned>(rng() % 4), l + 1, F::Bits + 1) - 1;
      vrps.push_back({F::Masked(network, l), static_cast<uint8_t>(l), static_cast<uint8_t>(maxLength),
                      static_cast<uint32_t>(rng() % 5)});
    };
    for (int i = 0; i < 400; ++i) {
      std::vector<uint32_t> origins = {static_cast<uint32_t>(rng() % 5)};
      if (rng() % 3 == 0)
        origins.push_back(static_cast<uint32_t>(rng() % 5));
      const unsigned length = 8 + static_cast<unsigned>(rng() % 17);
      const uint32_t network = Ipv4Family::Masked(0x0a000000u | static_cast<uint32_t>(rng() & 0x00ffffff), length);
      v4.Add(network, length, origins);
      if (rng() % 2)
        addVrp(vrps4, network, length, 8);
      const unsigned length6 = 32 + static_cast<unsigned>(rng() % 33);
      const Ipv6Address network6 =
        Ipv6Family::Masked(Ipv6Address(0x20010db800000000ull | (rng() & 0xffffffffull), rng()), length6);
      v6.Add(network6, length6, origins);
      if (rng() % 2)
        addVrp(vrps6, network6, length6, 32);
    }
    QueryEngine engine;
    OpenEngine(dir / "r.db", v4.Build(), v6.Build(), vrps4, vrps6, engine);
    const auto report = ReportStates(*engine.GetDatabase());
    const LookupRoas roas = LookupRoas::Of(*engine.GetDatabase());
    std::string input;
    std::vector<std::string> queries;
    for (int i = 0; i < 3000; ++i) {
      char text[64];
      if (rng() % 2) {
        const uint32_t a = 0x0a000000u | static_cast<uint32_t>(rng() & 0x00ffffff);
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, a >> 16 & 255, a >> 8 & 255, a & 255);
      } else {
        std::snprintf(text, sizeof text, "2001:db8:%x:%x::%x", static_cast<unsigned>(rng() & 0xffff),
                      static_cast<unsigned>(rng() & 0xffff), static_cast<unsigned>(rng() & 0xffff));
      }
      queries.push_back(text);
      input += std::string(text) + "\n";
    }
    const LookupOptions options{.rpki = &roas};
    const std::string alone = Answers(engine, options, queries);
    EXPECT_GT(CheckLines(alone, report), 1000u);
    for (unsigned threads : {1u, 3u})
      EXPECT_EQ(Streamed(engine, options, input, threads), alone) << threads << " threads";
  }
}

}  // namespace
