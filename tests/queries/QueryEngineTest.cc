// The query engine and the lookup answers over random tables of both
// families: every answer line (exact, longest, covering, unrouted and the
// more-specifics) against a brute-force reading of the announced entries,
// formatted independently, IPv6 queries that stand for IPv4 ones answered
// from the IPv4 entries; the coalesced source and the database agreeing
// on the origins of IPv4 addresses; the per-AS lists, announced and
// coalesced, and the figures, against brute force.
#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaptureOutput.hh"
#include "GzipWrite.hh"
#include "RandomAnnouncedTable.hh"
#include "ostrel/database/Database.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "TempDir.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using OstrelTest::CaptureOutput;
using OstrelTest::RandomKey;
using OstrelTest::RandomTable;

// An announced prefix as the oracle keeps it.
template <typename F>
struct Entry {
  // Held with its host bits clear: Inside and Expected compare it directly with masked keys.
  typename F::Key network;
  unsigned length;
  // Empty for a prefix announced without an origin, which the answers print as "-".
  std::vector<uint32_t> origins;
};

// Copies the view into plain values, keeping the order in which the table gives its entries.
// Expected relies on that order for the more-specific lines.
template <typename F>
std::vector<Entry<F>> Entries(const AnnouncedRoutesView<F>& t)
{
  std::vector<Entry<F>> entries;
  for (uint32_t i : t.Entries()) {
    const auto o = t.Origins(i);
    entries.push_back({t.Network(i), t.Length(i), std::vector<uint32_t>(o.begin(), o.end())});
  }
  return entries;
}

template <typename F>
bool Inside(const typename F::Key& key, unsigned len, const Entry<F>& e)
{
  return e.length <= len && F::Masked(key, e.length) == e.network;
}

// Joins the origins with underscores, {7, 9} giving "7_9", and gives "-" for none. F does not
// appear in the parameters, so callers have to name it.
template <typename F>
std::string Origins(const std::vector<uint32_t>& origins)
{
  std::string s;
  for (uint32_t as : origins) {
    if (!s.empty())
      s += '_';
    s += std::to_string(as);
  }
  return s.empty() ? "-" : s;
}

// The expected text answer (with more-specific lines) of query key/len.
template <typename F>
std::string Expected(const std::vector<Entry<F>>& entries, const std::string& query, const typename F::Key& key,
                     unsigned len, bool isPrefix)
{
  // A linear scan for the longest entry that holds the query, with no use of the engine's own
  // search, so that both cannot share a mistake.
  const Entry<F>* best = nullptr;
  for (const auto& e : entries)
    if (Inside<F>(key, len, e) && (best == nullptr || e.length > best->length))
      best = &e;
  // Fields joined by a tab, ended by a newline.
  const auto line = [](std::initializer_list<std::string> fields) {
    std::string l;
    for (const auto& f : fields) {
      // Puts a tab before each field but the first. It tells the first by l still being empty, so
      // the first field, the query text, must not be empty.
      l.append(l.empty() ? 0 : 1, '\t');
      l.append(f);
    }
    l.push_back('\n');
    return l;
  };
  // A query without a covering entry may still have more-specific lines after "unrouted", as ::/0
  // does in a table without a default route. An address has the full length, so no entry is longer
  // and it gets one line only.
  std::string text;
  if (best == nullptr)
    text = line({query, "unrouted"});
  else
    text = line({query, F::MakePrefix(best->network, best->length).ToString(), Origins<F>(best->origins),
                 !isPrefix ? "longest" : best->length == len ? "exact" : "covering"});
  // entries is in prefix order already.
  for (const auto& e : entries)
    if (e.length > len && F::Masked(e.network, len) == key)
      text += line({query, F::MakePrefix(e.network, e.length).ToString(), Origins<F>(e.origins), "more-specific"});
  return text;
}

// Whether the IPv6 query key/len stands for an IPv4 one: inside ::/96 or
// ::ffff:0:0/96, /96 or longer.
bool CarriesIpv4(const Ipv6Address& key, unsigned len)
{
  return len >= 96 && key.High() == 0 && ((key.Low() >> 32) == 0 || (key.Low() >> 32) == 0xffff);
}

// The lookups of family F's table; for IPv6 also the queries that stand for
// IPv4 ones, answered from ipv4.
template <typename F>
void CompareLookups(const QueryEngine& engine, const AnnouncedRoutesView<F>& table,
                    const AnnouncedRoutesView<Ipv4Family>& ipv4, std::mt19937_64& rng)
{
  const auto entries = Entries(table);
  const auto ipv4Entries = Entries(ipv4);
  struct Query {
    typename F::Key key;
    unsigned len;
    bool isPrefix;
  };
  // Each prefix query is masked to its own length. The more-specific test in Expected compares
  // masked networks with the key as it is, so a key with host bits set would match nothing.
  std::vector<Query> queries;
  for (const auto& e : entries) {
    queries.push_back({e.network, e.length, true});                            // exact
    queries.push_back({e.network, F::Bits, false});                            // first address
    queries.push_back({F::Last(e.network, e.length), F::Bits, false});         // last address
    // One to four bits longer than the entry, capped at the full length. A /24 gives /25 to /28,
    // while a full-length entry gives its own length again and so an exact match.
    const unsigned longer = std::min(F::Bits, e.length + 1 + static_cast<unsigned>(rng() % 4));
    queries.push_back({F::Masked(F::Last(e.network, e.length), longer), longer, true});  // covering, mostly
    // The prefix one bit shorter, which has the entry among its more-specifics. A /0 has no such
    // parent, and its unsigned length minus one would wrap.
    if (e.length > 0)
      queries.push_back({F::Masked(e.network, e.length - 1), e.length - 1, true});
  }
  for (int i = 0; i < 300; ++i) {
    const auto key = RandomKey<F>(rng);
    // The + 1 lets both ends be drawn, /0 as well as the full length.
    const unsigned len = static_cast<unsigned>(rng() % (F::Bits + 1));
    queries.push_back({key, F::Bits, false});
    queries.push_back({F::Masked(key, len), len, true});
  }
  if constexpr (F::Bits == 128) {
    // Every IPv4 entry in both blocks, as a prefix and by its first and
    // last address; the blocks themselves and prefixes that hold one.
    for (const auto& e : ipv4Entries)
      for (const uint64_t block : {uint64_t{0}, uint64_t{0xffff} << 32}) {
        queries.push_back({Ipv6Address(0, block | e.network), 96 + e.length, true});
        queries.push_back({Ipv6Address(0, block | e.network), 128, false});
        queries.push_back({Ipv6Address(0, block | Ipv4Family::Last(e.network, e.length)), 128, false});
      }
    for (const unsigned len : {0u, 64u, 95u, 96u, 127u, 128u}) {
      queries.push_back({Ipv6Address(), len, true});
      // Below /96 this key would have host bits set, so shorter lengths are raised to 96. The
      // repeated /96 queries that result do no harm.
      queries.push_back({Ipv6Address(0, uint64_t{0xffff} << 32), std::max(len, 96u), true});
    }
    // Inside ::/96, so it is expected to be answered as 0.0.0.1. The next two fall outside both
    // blocks, the second being the last address before ::ffff:0:0.
    queries.push_back({Ipv6Address(0, 1), 128, false});                        // ::1
    queries.push_back({Ipv6Address(0, uint64_t{1} << 32), 128, false});        // ::1:0:0
    queries.push_back({Ipv6Address(0, uint64_t{0xfffe} << 32 | 0xffffffff), 128, false});
  }
  std::string expected;
  std::vector<std::string> texts;
  // Builds the query texts and the expected answers in the same order, because the output is
  // compared as one string at the end.
  for (const auto& q : queries) {
    const std::string text = q.isPrefix ? F::MakePrefix(q.key, q.len).ToString() : typename F::Address(q.key).ToString();
    texts.push_back(text);
    if constexpr (F::Bits == 128) {
      if (CarriesIpv4(q.key, q.len)) {
        // Only the search moves to IPv4: the low 32 bits are the key and 96 comes off the length,
        // so /120 is looked up as /24. The answer still echoes the IPv6 text that was asked.
        expected += Expected<Ipv4Family>(ipv4Entries, text, static_cast<uint32_t>(q.key.Low()), q.len - 96, q.isPrefix);
        continue;
      }
    }
    expected += Expected<F>(entries, text, q.key, q.len, q.isPrefix);
  }
  const std::string got = CaptureOutput([&](OutputBuffer& out) {
    // With these options the answers include the more-specific lines that Expected writes.
    LookupWriter writer(engine, out, {false, true, false});
    for (const auto& t : texts)
      EXPECT_NE(writer.Answer(t), LookupOutcome::Error) << t;
  });
  EXPECT_EQ(got, expected);
}

TEST(QueryEngineTest, LookupsOfBothFamiliesAgainstBruteForce)
{
  // The fixed seed lets a failing run be repeated with the same tables and queries.
  std::mt19937_64 rng(21);
  OstrelTest::TempDir dir;
  // With 0 entries no query can find a route, which tests the search over an empty table.
  for (size_t count : {0, 1, 20, 300}) {
    const auto v4 = RandomTable<Ipv4Family>(rng, count);
    const auto v6 = RandomTable<Ipv6Family>(rng, count);
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "t.db", v4, v6, {}, failure)) << Describe(failure);
    QueryEngine engine;
    // The second argument is true for the 20-entry table alone, so both of its values are run
    // against the same oracle.
    ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", count == 20)) << Describe(engine.LastFailure());
    ASSERT_EQ(engine.Source(), QuerySource::Database);
    CompareLookups<Ipv4Family>(engine, v4, v4, rng);
    // The IPv4 table goes along because the IPv6 queries that carry an IPv4 address are checked
    // against it.
    CompareLookups<Ipv6Family>(engine, v6, v4, rng);
  }
}

// The coalesced table gives every address the origins of the announced
// table's longest match: the two sources agree on addresses, and the
// coalesced one refuses IPv6.
TEST(QueryEngineTest, CoalescedSourceAgreesOnAddresses)
{
  std::mt19937_64 rng(5);
  OstrelTest::TempDir dir;
  for (int round = 0; round < 4; ++round) {
    const auto v4 = RandomTable<Ipv4Family>(rng, 400);
    // The same routes written as lines of network, length and origins, so that both sources start
    // from equal data.
    std::string text;
    for (uint32_t i : v4.Entries())
      text += Ipv4Address(v4.Network(i)).ToString() + "\t" + std::to_string(v4.Length(i)) + "\t" +
              Origins<Ipv4Family>(std::vector<uint32_t>(v4.Origins(i).begin(), v4.Origins(i).end())) + "\n";
    {
      // The temporary stream is destroyed at the end of the statement, so the file is complete and
      // closed before it is loaded.
      std::ofstream(dir / "t.gz", std::ios::binary) << OstrelTest::Gzip(text);
    }
    Ipv4Net2ASDb coalesced;
    ASSERT_TRUE(coalesced.LoadCAIDARouteViews(dir / "t.gz"));
    QueryEngine old;
    old.UseCoalescedTable(coalesced);
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "t.db", v4, AnnouncedRoutes<Ipv6Family>(), {}, failure)) << Describe(failure);
    QueryEngine db;
    ASSERT_TRUE(db.OpenDatabase(dir / "t.db", false)) << Describe(db.LastFailure());
    ASSERT_LT(old.Tables<Ipv4Family>().routes.Size(), v4.Size());  // coalescing did something

    std::vector<uint32_t> probes;
    for (uint32_t i : v4.Entries())
      probes.insert(probes.end(), {v4.Network(i), Ipv4Family::Last(v4.Network(i), v4.Length(i)), v4.Network(i) - 1});
    for (int i = 0; i < 2000; ++i)
      probes.push_back(RandomKey<Ipv4Family>(rng));
    for (uint32_t addr : probes) {
      // The two results index different tables and may stand for prefixes of different length,
      // since coalescing merges some. Only whether there is a match, and its origins, can be
      // compared.
      const uint32_t a = old.Longest<Ipv4Family>(addr), b = db.Longest<Ipv4Family>(addr);
      ASSERT_EQ(a == AnnouncedRoutesView<Ipv4Family>::NoEntry, b == AnnouncedRoutesView<Ipv4Family>::NoEntry) << addr;
      if (a == AnnouncedRoutesView<Ipv4Family>::NoEntry)
        continue;
      const auto oa = old.Tables<Ipv4Family>().routes.Origins(a);
      const auto ob = db.Tables<Ipv4Family>().routes.Origins(b);
      // With both end iterators given, std::equal also fails on lists of different length, not
      // just on differing elements.
      ASSERT_TRUE(std::equal(oa.begin(), oa.end(), ob.begin(), ob.end())) << Ipv4Address(addr).ToString();
    }
  }
  QueryEngine old;
  old.UseCoalescedTable(Ipv4Net2ASDb());
  const std::string got = CaptureOutput([&](OutputBuffer& out) {
    LookupWriter writer(old, out, {});
    std::string why;
    // The refusal shows in three places: the outcome, the reason in why, and an error line in the
    // output. It holds even for an empty table, where an IPv4 query would be unrouted.
    EXPECT_EQ(writer.Answer("2001:db8::1", &why), LookupOutcome::Error);
    EXPECT_NE(why.find("IPv4 only"), std::string::npos) << why;
  });
  EXPECT_EQ(got, "2001:db8::1\terror\n");
}

// The coalesced files hold no IPv6, yet an IPv6 address or prefix that
// stands for an IPv4 one is answered from them, as from the database; other
// IPv6 queries stay errors.
TEST(QueryEngineTest, CoalescedSourceAnswersIpv4InIpv6Spellings)
{
  OstrelTest::TempDir dir;
  {
    // The /24 lies inside the /8 but has another origin, so coalescing has to keep both.
    std::ofstream(dir / "t.gz", std::ios::binary) << OstrelTest::Gzip("8.8.8.0\t24\t15169\n8.0.0.0\t8\t3356\n");
  }
  Ipv4Net2ASDb coalesced;
  ASSERT_TRUE(coalesced.LoadCAIDARouteViews(dir / "t.gz"));
  QueryEngine engine;
  engine.UseCoalescedTable(coalesced);
  const std::string got = CaptureOutput([&](OutputBuffer& out) {
    LookupWriter writer(engine, out, {false, true, false});
    for (const char* query : {"::ffff:8.8.8.8", "::8.8.4.4", "::ffff:8.8.8.0/120", "::ffff:8.0.0.0/104", "::ffff:9.0.0.1",
                              "2001:db8::1", "::/64"})
      writer.Answer(query);
  });
  EXPECT_EQ(got,
            "::ffff:8.8.8.8\t8.8.8.0/24\t15169\tlongest\n"
            "::8.8.4.4\t8.0.0.0/8\t3356\tlongest\n"
            "::ffff:8.8.8.0/120\t8.8.8.0/24\t15169\texact\n"
            "::ffff:8.0.0.0/104\t8.0.0.0/8\t3356\texact\n"
            "::ffff:8.0.0.0/104\t8.8.8.0/24\t15169\tmore-specific\n"
            "::ffff:9.0.0.1\tunrouted\n"
            "2001:db8::1\terror\n"
            "::/64\terror\n");
}

// The smallest list covering the addresses of prefixes, by brute force:
// drop what another holds, merge two halves, until nothing changes.
template <typename F>
std::set<std::pair<typename F::Key, unsigned>> BruteCoalesce(std::set<std::pair<typename F::Key, unsigned>> list)
{
  // Ends because every change makes the list shorter: dropping removes one prefix, and merging
  // removes two and adds at most one.
  for (bool changed = true; changed;) {
    changed = false;
    // Every change starts the scan again: erasing invalidates the iterator.
    for (auto it = list.begin(); it != list.end(); ++it) {
      // A copy, since a reference would point into the very element that erase removes.
      const auto prefix = *it;
      for (const auto& other : list) {
        if (other != prefix && other.second < prefix.second && F::Masked(prefix.first, other.second) == other.first) {
          changed = true;
          break;
        }
      }
      // The break above left only the inner loop. changed can be true here only through that scan,
      // as every other change leaves the outer loop at once.
      if (changed) {
        list.erase(prefix);
        break;
      }
      // A /0 has no other half to merge with, and its length minus one would wrap.
      if (prefix.second == 0)
        continue;
      const auto parent = F::Masked(prefix.first, prefix.second - 1);
      const auto lower = std::make_pair(parent, prefix.second);
      const auto upper = std::make_pair(F::Span(prefix.second, parent), prefix.second);
      if (list.count(lower) && list.count(upper)) {
        list.erase(lower);
        list.erase(upper);
        list.insert({parent, prefix.second - 1});
        changed = true;
        break;
      }
    }
  }
  return list;
}

template <typename F>
void ComparePrefixes(const QueryEngine& engine, const AnnouncedRoutesView<F>& table)
{
  // A prefix with several origins is entered under each of them.
  std::map<uint32_t, std::set<std::pair<typename F::Key, unsigned>>> byAs;
  for (uint32_t i : table.Entries())
    for (uint32_t as : table.Origins(i))
      byAs[as].insert({table.Network(i), table.Length(i)});
  for (uint32_t as : OstrelTest::kAses) {
    // An AS that originates nothing gets an empty set here, so the engine has to return an empty
    // list for it.
    const auto& want = byAs[as];
    for (bool coalesced : {false, true}) {
      std::set<std::pair<typename F::Key, unsigned>> got;
      typename F::Key last{};
      unsigned lastLen = 0;
      bool first = true;
      for (const auto& p : engine.PrefixesOf<F>(as, coalesced)) {
        // Strictly rising order also rules out duplicates, which the set would hide. The first
        // flag is needed because last starts as 0/0, which may itself be the first prefix.
        ASSERT_TRUE(first || std::make_pair(last, lastLen) < std::make_pair(p.network, unsigned{p.length}));
        first = false;
        last = p.network;
        lastLen = p.length;
        got.insert({p.network, p.length});
      }
      EXPECT_EQ(got, coalesced ? BruteCoalesce<F>(want) : want) << "AS" << as << (coalesced ? " coalesced" : "");
    }
  }
}

TEST(QueryEngineTest, PrefixesOfEachAsAnnouncedAndCoalesced)
{
  std::mt19937_64 rng(8);
  OstrelTest::TempDir dir;
  for (size_t count : {5, 60, 250}) {
    const auto v4 = RandomTable<Ipv4Family>(rng, count);
    const auto v6 = RandomTable<Ipv6Family>(rng, count);
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "t.db", v4, v6, {}, failure)) << Describe(failure);
    QueryEngine engine;
    ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", false)) << Describe(engine.LastFailure());
    ComparePrefixes<Ipv4Family>(engine, v4);
    ComparePrefixes<Ipv6Family>(engine, v6);
  }
  // Siblings merge, the merged parent merges again, contained ones go.
  using P = PrefixValue<Ipv4Family>;
  const std::vector<P> list = {{0x0a000000, 25, 7}, {0x0a000080, 25, 0}, {0x0a000100, 24, 0}, {0x0a000110, 28, 0},
                               {0x0b000000, 8, 0}};
  EXPECT_EQ(CoalescePrefixes<Ipv4Family>(list), (std::vector<P>{{0x0a000000, 23, 0}, {0x0b000000, 8, 0}}));
}

// Counts every figure again from the entries alone, without the engine's help.
template <typename F>
void CompareFigures(const QueryEngine& engine, const AnnouncedRoutesView<F>& table)
{
  const QueryFamilyFigures f = engine.Figures<F>();
  // One slot for each length from 0 to F::Bits, both included.
  std::vector<uint64_t> perLength(F::Bits + 1, 0);
  std::set<uint32_t> ases;
  uint64_t multi = 0, none = 0;
  for (uint32_t i : table.Entries()) {
    ++perLength[table.Length(i)];
    const auto o = table.Origins(i);
    ases.insert(o.begin(), o.end());
    multi += o.size() > 1;
    none += o.empty();
  }
  EXPECT_EQ(f.prefixes, table.Size());
  EXPECT_EQ(f.perLength, perLength);
  EXPECT_EQ(f.originAses, ases.size());
  EXPECT_EQ(f.multiOriginPrefixes, multi);
  EXPECT_EQ(f.prefixesWithoutOrigin, none);
  if constexpr (F::Bits == 32) {
    // Addresses covered: the union of the ranges, by sorting them.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (uint32_t i : table.Entries())
      ranges.push_back({table.Network(i), uint64_t{F::Last(table.Network(i), table.Length(i))} + 1});
    std::sort(ranges.begin(), ranges.end());
    uint64_t covered = 0, end = 0;
    for (const auto& [b, e] : ranges) {
      if (e > end) {
        covered += e - std::max(b, end);
        end = e;
      }
    }
    EXPECT_EQ(f.covered, covered);
  }
}

TEST(QueryEngineTest, FiguresAgainstBruteForce)
{
  std::mt19937_64 rng(13);
  OstrelTest::TempDir dir;
  const auto v4 = RandomTable<Ipv4Family>(rng, 500);
  const auto v6 = RandomTable<Ipv6Family>(rng, 500);
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "t.db", v4, v6, {}, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", true)) << Describe(engine.LastFailure());
  CompareFigures<Ipv4Family>(engine, v4);
  CompareFigures<Ipv6Family>(engine, v6);
}

// What opening says about files that are no database.
TEST(QueryEngineTest, OpenFailuresNameTheFile)
{
  OstrelTest::TempDir dir;
  // One engine takes all the failed attempts, so each check also shows that LastFailure was
  // replaced by the newest failure.
  QueryEngine engine;
  EXPECT_FALSE(engine.OpenDatabase(dir / "missing.db", false));
  EXPECT_NE(Describe(engine.LastFailure()).find("missing.db"), std::string::npos) << Describe(engine.LastFailure());
  EXPECT_FALSE(engine.OpenDatabase(dir.Path(), false));
  EXPECT_NE(Describe(engine.LastFailure()).find(dir.Path()), std::string::npos) << Describe(engine.LastFailure());
  EXPECT_FALSE(engine.OpenCoalescedFiles(dir / "nope.db", dir / "nope-as.db", QueryEngine::kNeedPrefixTable));
  EXPECT_EQ(Describe(engine.LastFailure()),
            "cannot open prefix-to-origin database '" + (dir / "nope.db") + "': No such file or directory");
  // The first path is missing too, yet the failure names the second: kNeedAsTable makes the AS
  // table the one that counts.
  EXPECT_FALSE(engine.OpenCoalescedFiles(dir / "nope.db", dir.Path(), QueryEngine::kNeedAsTable));
  EXPECT_EQ(Describe(engine.LastFailure()), "cannot open AS-to-prefix database '" + dir.Path() + "': Is a directory");
  EXPECT_EQ(engine.Source(), QuerySource::None);
}

// The engine's failure is the record of the file that failed.
TEST(QueryEngineTest, OpenFailuresAreRecords)
{
  OstrelTest::TempDir dir;
  std::ofstream(dir / "text.db") << "not a database\n";
  struct Row {
    std::string path;
    bool coalesced;
    FailureStatus status;
    // Where in the file reading failed, or empty when the record gives no position.
    std::optional<uint64_t> offset;
  };
  // The same text file gives Malformed either way, but only opening it as a database reports an
  // offset, 0.
  const Row rows[] = {
    {dir / "missing.db", false, FailureStatus::Unopened, std::nullopt},
    {dir / "text.db", false, FailureStatus::Malformed, 0},
    {dir / "missing.db", true, FailureStatus::Unopened, std::nullopt},
    {dir / "text.db", true, FailureStatus::Malformed, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // A new engine for each row, so that no record of an earlier row can satisfy the checks.
    QueryEngine engine;
    EXPECT_FALSE(row.coalesced ? engine.OpenCoalescedFiles(row.path, "", QueryEngine::kNeedPrefixTable)
                               : engine.OpenDatabase(row.path, false));
    EXPECT_EQ(engine.LastFailure().status, row.status);
    EXPECT_EQ(engine.LastFailure().path, row.path);
    // Compares optionals, so offset 0 and no offset count as different.
    EXPECT_EQ(engine.LastFailure().offset, row.offset);
    EXPECT_NE(Describe(engine.LastFailure()).find(row.path), std::string::npos) << Describe(engine.LastFailure());
  }
}

}  // namespace
