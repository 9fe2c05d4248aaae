// A database of several dates against databases of one date each: random
// daily series of both families (withdrawals, new prefixes, origin
// changes, prefixes that come back, several origins; two input files on
// some dates), built once as a history and once per date from that date's
// inputs alone. At every date, and at dates between and after them, every
// lookup of the history (random addresses and prefixes, the series' own
// prefixes and prefixes inside and around them) is the answer of the
// one-date database of the date it says, as "ostrel lookup" writes it, and
// so are the dump of every table, the prefix list and the prefixes of
// every AS; the
// history verifies, its runs are as few as the changes make them, and its
// 1.0 sections are the latest tables.
#include "ostrel/database/History.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "CaptureOutput.hh"
#include "OstrelTestUtil.hh"
#include "RandomAnnouncedTable.hh"
#include "TempDir.hh"
#include "ostrel/database/Build.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/inputs/TableDate.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"
#include "ostrel/lists/ListBuilder.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// A pool prefix and its state in the series.
template <typename F>
struct Candidate {
  typename F::Key network;
  unsigned length;
  bool announced;
  std::vector<uint32_t> origins;
};

template <typename F>
std::vector<Candidate<F>> Pool(std::mt19937_64& rng, size_t count)
{
  const AnnouncedRoutes<F> table = OstrelTest::RandomTable<F>(rng, count);
  std::vector<Candidate<F>> pool;
  for (uint32_t i : table.Entries()) {
    const auto origins = table.Origins(i);
    if (table.Length(i) > 0)  // the build leaves default routes out
      pool.push_back({table.Network(i), table.Length(i), rng() % 4 != 0, {origins.begin(), origins.end()}});
  }
  return pool;
}

// One day's change: withdrawals, prefixes coming (back), origin changes.
template <typename F>
void Change(std::mt19937_64& rng, std::vector<Candidate<F>>& pool)
{
  for (Candidate<F>& c : pool) {
    const uint64_t r = rng() % 100;
    if (c.announced && r < 8)
      c.announced = false;
    else if (!c.announced && r < 25)
      c.announced = true;
    else if (c.announced && r < 14)
      c.origins = {OstrelTest::kAses[rng() % std::size(OstrelTest::kAses)],
                   OstrelTest::kAses[rng() % std::size(OstrelTest::kAses)]};
  }
}

template <typename F>
std::string Lines(const std::vector<Candidate<F>>& pool, size_t part, size_t parts)
{
  std::string text;
  for (size_t i = part; i < pool.size(); i += parts) {
    const Candidate<F>& c = pool[i];
    if (!c.announced)
      continue;
    char address[F::MaxPrefixText];
    text.append(address, F::ToChars(c.network, address));
    text += '\t';
    text += std::to_string(c.length);
    text += '\t';
    for (size_t k = 0; k < c.origins.size(); ++k) {
      if (k > 0)
        text += '_';
      text += std::to_string(c.origins[k]);
    }
    if (c.origins.empty())
      text += '-';
    text += '\n';
  }
  return text;
}

template <typename F>
std::string Text(const typename F::Key& key, unsigned len, bool prefix)
{
  char address[F::MaxPrefixText];
  std::string text(address, F::ToChars(key, address));
  return prefix ? text + "/" + std::to_string(len) : text;
}

// Queries of family F: random addresses and prefixes, the pool's prefixes,
// and addresses and prefixes inside and around them.
template <typename F>
std::vector<std::string> Queries(std::mt19937_64& rng, const std::vector<Candidate<F>>& pool, size_t count)
{
  std::vector<std::string> queries;
  for (size_t i = 0; i < count; ++i) {
    const typename F::Key random = OstrelTest::RandomKey<F>(rng);
    const Candidate<F>& c = pool[rng() % pool.size()];
    switch (rng() % 5) {
      case 0: queries.push_back(Text<F>(random, F::Bits, false)); break;
      case 1: queries.push_back(Text<F>(c.network, c.length, true)); break;
      case 2: {
        const unsigned len = std::min<unsigned>(F::Bits, c.length + 1 + static_cast<unsigned>(rng() % 8));
        typename F::Key inside = c.network;
        if constexpr (F::Bits == 32)
          inside |= static_cast<uint32_t>(rng()) & ~F::Masked(~uint32_t{0}, c.length);
        queries.push_back(Text<F>(F::Masked(inside, len), len, true));
        break;
      }
      case 3: {
        const unsigned len = c.length - std::min<unsigned>(c.length, static_cast<unsigned>(rng() % 4));
        queries.push_back(Text<F>(F::Masked(c.network, len), len, true));
        break;
      }
      default: queries.push_back(Text<F>(c.network, F::Bits, false)); break;
    }
  }
  return queries;
}

std::string Dated(const Database& db, uint32_t date, bool json, const std::vector<std::string>& queries)
{
  DatedLookup lookup;
  std::string error;
  EXPECT_TRUE(lookup.Open(db, "db", date, false, json, error)) << error;
  return OstrelTest::CaptureOutput([&](OutputBuffer& out) {
    for (const std::string& q : queries)
      lookup.Answer(q, out);
  });
}

// The lines of text without their last field (the date), which must be
// date.
std::string WithoutDate(const std::string& text, const std::string& date, bool json)
{
  std::string out;
  const std::string tail = json ? ",\"date\":\"" + date + "\"}" : "\t" + date;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    EXPECT_TRUE(line.ends_with(tail)) << line << " (want the date " << date << ")";
    out += line.substr(0, line.size() - tail.size()) + (json ? "}" : "") + "\n";
  }
  return out;
}

uint32_t NextDay(uint32_t date)
{
  std::tm tm{};
  tm.tm_year = static_cast<int>(date / 10000) - 1900;
  tm.tm_mon = static_cast<int>(date / 100 % 100) - 1;
  tm.tm_mday = static_cast<int>(date % 100);
  return DateOfTime(static_cast<int64_t>(timegm(&tm)) + 86400);
}

TEST(HistoryTest, EveryDateAnswersAsItsOwnDatabase)
{
  OstrelTest::TempDir dir;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed * 104729);
    auto pool4 = Pool<Ipv4Family>(rng, 300);
    auto pool6 = Pool<Ipv6Family>(rng, 150);
    // Dates with gaps, two files on some.
    std::vector<uint32_t> dates;
    std::map<uint32_t, std::vector<std::string>> files;
    std::vector<std::string> all;
    uint32_t day = 0;
    const size_t count = 6 + seed * 3;
    for (size_t k = 0; k < count; ++k) {
      day = DateOfTime((int64_t{1388534400} + int64_t(k * 2 + rng() % 2) * 86400));
      if (!dates.empty() && day <= dates.back())
        continue;
      dates.push_back(day);
      const size_t parts = rng() % 3 == 0 ? 2 : 1;
      for (size_t part = 0; part < parts; ++part) {
        std::string name = dir.Path();
        name.append("/s").append(std::to_string(seed)).append("-rib-").append(std::to_string(day));
        name.append("-").append(std::to_string(part)).append(".txt");
        OstrelTest::WriteFile(name, Lines(pool4, part, parts) + Lines(pool6, part, parts));
        files[day].push_back(name);
        all.push_back(name);
      }
      Change(rng, pool4);
      Change(rng, pool6);
    }
    std::shuffle(all.begin(), all.end(), rng);  // read in the order of the dates in the names all the same

    BuildOptions options;
    options.inputs = all;
    options.output = dir / "history.db";
    BuildReport report;
    Failure failure;
    ASSERT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
    EXPECT_EQ(report.dates, dates.size());
    Database history;
    ASSERT_TRUE(history.Open(options.output)) << Describe(history.LastFailure());
    ASSERT_TRUE(history.Verify()) << Describe(history.LastFailure());
    ASSERT_TRUE(history.HasHistory());
    EXPECT_EQ(history.File().MinorVersion(), kDbHistoryMinorVersion);
    ASSERT_EQ(history.History().dates.size(), dates.size());

    std::vector<std::string> queries = Queries<Ipv4Family>(rng, pool4, 300);
    const std::vector<std::string> queries6 = Queries<Ipv6Family>(rng, pool6, 150);
    queries.insert(queries.end(), queries6.begin(), queries6.end());
    for (size_t d = 0; d < dates.size(); ++d) {
      SCOPED_TRACE(DateText(dates[d]));
      EXPECT_EQ(history.History().dates[d].date, dates[d]);
      BuildOptions one;
      one.inputs = files[dates[d]];
      one.output = dir / "one.db";
      ASSERT_TRUE(BuildDatabase(one, report, failure)) << Describe(failure);
      Database single;
      ASSERT_TRUE(single.Open(one.output)) << Describe(single.LastFailure());
      QueryEngine engine;
      ASSERT_TRUE(engine.OpenDatabase(one.output, false));
      for (bool json : {false, true}) {
        // The history at the date, and at the day after it (no database
        // date when dates have gaps: the same answers).
        const std::string at = Dated(history, dates[d], json, queries);
        const uint32_t next = NextDay(dates[d]);
        if (d + 1 == dates.size() || dates[d + 1] != next) {
          EXPECT_EQ(Dated(history, next, json, queries), at);
        }
        // The one-date database, answered from its own tables at its date
        // and by the lookup of every database.
        EXPECT_EQ(at, Dated(single, dates[d], json, queries));
        const std::string plain = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
          LookupWriter writer(engine, out, {json, false, false});
          for (const std::string& q : queries)
            writer.Answer(q);
        });
        EXPECT_EQ(WithoutDate(at, DateText(dates[d]), json), plain);
      }
      // The dump at the date is the one-date database's dump.
      DatedTables tables;
      std::string error;
      ASSERT_TRUE(DatedTables::Resolve(history, "db", dates[d], true, tables, error)) << error;
      EXPECT_EQ(OstrelTest::CaptureOutput([&](OutputBuffer& out) { WriteRouteViews(tables, out); }),
                OstrelTest::CaptureOutput([&](OutputBuffer& out) { WriteRouteViews(engine, out); }));
      // So is the prefix list of the ASes, aggregated and with more-specifics.
      PrefixListOptions listOptions;
      listOptions.aggregate = d % 2 == 0;
      listOptions.moreSpecifics4 = d % 3 == 0 ? 24 : 0;
      PrefixListOptions atOptions = listOptions;
      atOptions.at = &tables;
      const std::vector<uint32_t> listed(std::begin(OstrelTest::kAses), std::begin(OstrelTest::kAses) + 3);
      Database db;
      ASSERT_TRUE(db.Open(options.output));
      QueryEngine historyEngine;
      historyEngine.UseDatabase(db);
      const PrefixList fromHistory = BuildPrefixList(historyEngine, listed, atOptions);
      const PrefixList fromOne = BuildPrefixList(engine, listed, listOptions);
      EXPECT_EQ(fromHistory.entries4, fromOne.entries4);
      EXPECT_EQ(fromHistory.entries6, fromOne.entries6);
      // So are the prefixes of every AS.
      for (bool json : {false, true}) {
        const PrefixesOptions prefixes{json, false, true};
        EXPECT_EQ(OstrelTest::CaptureOutput([&](OutputBuffer& out) {
                    WritePrefixes(tables, OstrelTest::kAses, prefixes, out);
                  }),
                  OstrelTest::CaptureOutput([&](OutputBuffer& out) {
                    WritePrefixes(engine, OstrelTest::kAses, prefixes, out);
                  }));
      }
    }
    // The 1.0 sections: the latest tables.
    Database last;
    ASSERT_TRUE(last.Open(dir / "one.db"));
    const auto& a = history.Family<Ipv4Family>().routes;
    const auto& b = last.Family<Ipv4Family>().routes;
    ASSERT_EQ(a.Size(), b.Size());
    for (uint32_t i : a.Entries()) {
      ASSERT_EQ(a.Prefix(i), b.Prefix(i));
      ASSERT_TRUE(std::ranges::equal(a.Origins(i), b.Origins(i)));
    }
    // Runs: one per stretch of dates with one origin set, so no run ends
    // where the next one of its prefix begins with the same set.
    const auto& h4 = history.History().ipv4;
    for (uint32_t i = 0; i < h4.Size(); ++i) {
      const auto runs = h4.Runs(i);
      for (size_t k = 1; k < runs.size(); ++k)
        EXPECT_FALSE(runs[k].first == runs[k - 1].last + 1 && runs[k].set == runs[k - 1].set);
    }
  }
}

// Before the first date, and --exact-date at a date the database lacks,
// refused; an undated database has no date; a one-date database answers at
// its date and after.
TEST(HistoryTest, DatesRefused)
{
  OstrelTest::TempDir dir;
  OstrelTest::WriteFile(dir / "rib-20140101.txt", "8.0.0.0\t9\t3356\n");
  OstrelTest::WriteFile(dir / "rib-20140105.txt", "8.0.0.0\t9\t3356\n2600::\t12\t3356\n");
  OstrelTest::WriteFile(dir / "undated.txt", "8.0.0.0\t9\t3356\n");
  const auto build = [&](std::vector<std::string> inputs, const std::string& out) {
    BuildOptions options;
    for (const std::string& input : inputs)
      options.inputs.push_back(dir / input);
    options.output = dir / out;
    BuildReport report;
    Failure failure;
    EXPECT_TRUE(BuildDatabase(options, report, failure)) << Describe(failure);
  };
  build({"rib-20140105.txt", "rib-20140101.txt"}, "h.db");
  build({"rib-20140101.txt"}, "one.db");
  build({"undated.txt"}, "u.db");
  Database h, one, u;
  ASSERT_TRUE(h.Open(dir / "h.db") && one.Open(dir / "one.db") && u.Open(dir / "u.db"));
  struct Case {
    const Database* db;
    uint32_t date;
    bool exact;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
    {&h, 20131231, false, "2013-12-31 is before the first date of db, 2014-01-01"},
    {&h, 20140101, true, ""},
    {&h, 20140102, true, "db holds no table of 2014-01-02 (its 2 dates run from 2014-01-01 to 2014-01-05)"},
    {&h, 20140102, false, ""},
    {&h, 0, false, ""},
    {&one, 20140101, true, ""},
    {&one, 20991231, false, ""},
    {&one, 20131231, false, "2013-12-31 is before the first date of db, 2014-01-01"},
    {&u, 20140101, false, "db has no date: it was built from undated inputs (give 'ostrel build --date DATE')"},
  };
  for (const Case& c : cases) {
    DatedLookup lookup;
    std::string error;
    EXPECT_EQ(lookup.Open(*c.db, "db", c.date, c.exact, false, error), c.error.empty()) << c.date;
    EXPECT_EQ(error, c.error);
  }
  // IPv6 has no table before 2014-01-05: an error line, with the date of
  // the IPv4 table.
  const std::string text = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
    DatedLookup lookup;
    std::string error;
    ASSERT_TRUE(lookup.Open(h, "db", 20140103, false, false, error));
    lookup.Answer("2600::1", out);
    lookup.Answer("8.8.8.8", out);
    lookup.Answer("9.0.0.1", out);
  });
  EXPECT_EQ(text, "2600::1\terror\t2014-01-01\n8.8.8.8\t8.0.0.0/9\t3356\tlongest\t2014-01-01\n9.0.0.1\tunrouted\t2014-01-01\n");
}

}  // namespace

namespace {

// A hostile history: each damage refused at open (sizes) or by Verify (the
// rules), and a query over the damaged arrays stays inside them.
TEST(HistoryTest, DamageRefusedAndNeverFollowed)
{
  HistoryBuilder<Ipv4Family> builder;
  AnnouncedRoutesBuilder<Ipv4Family> day(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
  const uint32_t a[] = {64500};
  day.Add(0x0a000000, 8, a);
  day.Add(0x0a010000, 16, a);
  const AnnouncedRoutes<Ipv4Family> table = day.Build();
  builder.Fold(0, table);
  builder.Fold(1, table);
  const auto built = builder.Finish();
  const DbHistoryDate dates[] = {{20140101, 1}, {20140102, 1}};
  struct Case {
    const char* what;
    std::vector<uint32_t> runOffsets;
    std::vector<DbHistoryRun> runs;
    std::vector<uint32_t> parents;
    std::string reason;  // Write's read-back refusal, the start of it
  };
  const std::vector<Case> cases = {
    {"sound", {0, 1, 2}, {{0, 1, 0}, {0, 1, 0}}, {UINT32_MAX, 0}, ""},
    {"offsets past the runs", {0, 1, 9}, {{0, 1, 0}, {0, 1, 0}}, {UINT32_MAX, 0}, "ipv4 history run offsets"},
    {"a run past the dates", {0, 1, 2}, {{0, 1, 0}, {1, 5, 0}}, {UINT32_MAX, 0}, "ipv4 history runs: entry 1"},
    {"runs overlapping", {0, 2, 2}, {{0, 1, 0}, {1, 1, 0}}, {UINT32_MAX, 0}, "ipv4 history runs: entry 0"},
    {"a set past the sets", {0, 1, 2}, {{0, 1, 0}, {0, 1, 7}}, {UINT32_MAX, 0}, "ipv4 history runs: entry 1"},
    {"a wrong parent", {0, 1, 2}, {{0, 1, 0}, {0, 1, 0}}, {UINT32_MAX, UINT32_MAX}, "ipv4 history entry parents"},
    {"a parent above", {0, 1, 2}, {{0, 1, 0}, {0, 1, 0}}, {1, 0}, "ipv4 history entry parents: entry 0"},
  };
  OstrelTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto view = built.View();
    view.runOffsets = c.runOffsets;
    view.runs = c.runs;
    view.parents = c.parents;
    // Queries over the arrays as they are: inside them, and ending.
    const HistoryFamilyView<Ipv4Family> history(view);
    for (uint32_t d = 0; d < 3; ++d)
      for (const uint32_t address : {0x0a010203u, 0x0a020000u, 0x0b000000u})
        if (const auto match = history.Covering(address, 32, d); match.Found()) {
          EXPECT_TRUE(match.entry < 2 && match.run->first <= d && d <= match.run->last);
        }
    Failure failure;
    const bool written = Database::Write(dir / "h.db", table, AnnouncedRoutes<Ipv6Family>(), {}, DbProvenance(),
                                         failure, {}, {dates, view, {}});
    EXPECT_EQ(written, c.reason.empty()) << Describe(failure);
    if (!c.reason.empty()) {
      EXPECT_NE(Describe(failure).find(c.reason), std::string::npos) << Describe(failure);
    }
  }
  // Sizes refused at open: run offsets not one more than the entries.
  auto view = built.View();
  const std::vector<uint32_t> short_ = {0, 1};
  view.runOffsets = short_;
  Failure failure;
  EXPECT_FALSE(Database::Write(dir / "h.db", table, AnnouncedRoutes<Ipv6Family>(), {}, DbProvenance(), failure, {},
                               {dates, view, {}}));
  EXPECT_NE(Describe(failure).find("ipv4 history run offsets: 2 for 2 entries"), std::string::npos)
    << Describe(failure);
}

}  // namespace
