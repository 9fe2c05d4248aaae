// The announced-routes table (RavekAnnouncedRoutes.hh) and the per-AS index
// (RavekOriginIndex.hh), for IPv4 and IPv6: every lookup against brute-force
// oracles written here (std::map of the records, linear scans) on many random
// tables, with repeated prefixes under both policies; then the checks of
// arrays from outside, copies, and the real 2015 tables when present.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekOriginIndex.hh>

#include "Pfx2asTestFile.hh"
#include "PrefixTableTestUtil.hh"

namespace {

using PrefixTest::Prefix;
using PrefixTest::Shape;
using Ravek::AnnouncedRoutes;
using Ravek::AnnouncedRoutesView;
using Ravek::Ipv4Family;
using Ravek::Ipv6Family;
using Ravek::OriginIndex;

template <typename F>
using Builder = Ravek::AnnouncedRoutesBuilder<F>;
template <typename F>
using Repeats = typename Builder<F>::Repeats;
// The map orders its keys by network, then by length, the order the table must have, so a covering
// prefix comes before the ones inside it. The set value is ascending and without repeats, which is
// the form the tests expect of Origins().
template <typename F>
using Oracle = std::map<Prefix<F>, std::set<uint32_t>>;

// What Find, LongestMatch, Covering and Parent are expected to give when there is no such entry; a
// prefix that no shorter entry covers has it as its parent.
constexpr uint32_t NoEntry = UINT32_MAX;

template <typename F>
struct Record {
  Prefix<F> prefix;
  std::vector<uint32_t> origins;  // any order, repeats allowed
};

// Origin lists as records give them: unordered, repeated, empty, the
// extreme AS numbers.
std::vector<uint32_t> RandomOrigins(std::mt19937_64& rng)
{
  static const uint32_t extremes[] = {0, 1, 4294967295u, 23456, 64512};
  std::vector<uint32_t> origins;
  // One list in eight is empty. Of the rest, the inner choice takes the remainder by 1, which is 0
  // and gives one origin, or in a quarter of the cases by 4, which gives one to four.
  const unsigned count = rng() % 8 == 0 ? 0 : 1 + static_cast<unsigned>(rng() % (rng() % 4 == 0 ? 4 : 1));
  for (unsigned i = 0; i < count; ++i)
    origins.push_back(rng() % 10 == 0 ? extremes[rng() % std::size(extremes)] : static_cast<uint32_t>(rng() % 60));
  // Repeats the first origin at the end, away from its first place in a longer list, so that
  // dropping repeats by comparing neighbours works only after sorting.
  if (!origins.empty() && rng() % 6 == 0)
    origins.push_back(origins.front());
  return origins;
}

// Records of a random table: every prefix one to three times, with origins
// drawn from a small pool (so that sets repeat); in prefix order or shuffled.
template <typename F>
std::vector<Record<F>> RandomRecords(std::mt19937_64& rng, const Shape& shape)
{
  std::vector<std::vector<uint32_t>> pool;
  for (int i = 0; i < shape.numValues; ++i)
    pool.push_back(RandomOrigins(rng));
  std::vector<Record<F>> records;
  for (const auto& [prefix, id] : PrefixTest::Generate<F>(rng, shape)) {
    records.push_back({prefix, pool[static_cast<size_t>(id)]});
    // The loop runs while more is above 1: a draw of 0 or 1 adds nothing, 2 adds one record and 3
    // adds two.
    for (unsigned more = static_cast<unsigned>(rng() % 4); more > 1; --more)
      records.push_back({prefix, pool[rng() % pool.size()]});
  }
  // Shuffling also changes which record of a repeated prefix is the last, so the expected table
  // has to be computed from this same vector and not from the generated map.
  if (rng() % 2)
    std::shuffle(records.begin(), records.end(), rng);
  return records;
}

// Replays the records in order, as the builder must. A prefix with {7, 3} and then an empty list
// ends with no origins under KeepLast and with {3, 7} under Union; in both cases the prefix itself
// stays in the table.
template <typename F>
Oracle<F> Expected(const std::vector<Record<F>>& records, Repeats<F> repeats)
{
  Oracle<F> oracle;
  for (const auto& r : records) {
    auto [it, added] = oracle.try_emplace(r.prefix);
    if (!added && repeats == Repeats<F>::KeepLast)
      it->second.clear();
    it->second.insert(r.origins.begin(), r.origins.end());
  }
  return oracle;
}

// Uses EXPECT and not ASSERT because the fatal form needs a function that returns void. The second
// count checks that Build() leaves the builder without records.
template <typename F>
AnnouncedRoutes<F> Build(const std::vector<Record<F>>& records, Repeats<F> repeats)
{
  Builder<F> builder(repeats);
  for (const auto& r : records)
    builder.Add(r.prefix.first, r.prefix.second, r.origins);
  EXPECT_EQ(builder.Records(), records.size());
  AnnouncedRoutes<F> table = builder.Build();
  EXPECT_EQ(builder.Records(), 0u);
  return table;
}

template <typename F>
Prefix<F> PrefixOf(const AnnouncedRoutesView<F>& table, uint32_t i)
{
  return {table.Network(i), table.Length(i)};
}

// The prefixes to ask about: the entries, their halves and their parents,
// random ones inside entries and anywhere, the whole space.
template <typename F>
std::vector<Prefix<F>> QueryPrefixes(const Oracle<F>& oracle, std::mt19937_64& rng)
{
  // The prefix of length 0 is asked for on every table, the empty one included, where it is the
  // only query.
  std::vector<Prefix<F>> queries{{typename F::Key{}, 0}};
  for (const auto& [p, origins] : oracle) {
    queries.push_back(p);
    if (p.second < F::Bits) {
      queries.push_back({p.first, p.second + 1});
      queries.push_back({F::Span(p.second + 1, p.first), p.second + 1});
      // Draws a length from one past the prefix's own to the full width: for an IPv4 /8 the
      // remainder is 0 to 23, so the result is 9 to 32.
      const unsigned deeper = p.second + 1 + static_cast<unsigned>(rng() % (F::Bits - p.second));
      queries.push_back(PrefixTest::Inside<F>(p, deeper, rng));
    }
    if (p.second > 0)
      queries.push_back({F::Masked(p.first, p.second - 1), p.second - 1});
    const unsigned len = static_cast<unsigned>(rng() % (F::Bits + 1));
    queries.push_back({F::Masked(PrefixTest::RandomKey<F>(rng), len), len});
  }
  return queries;
}

// Every lookup of the table against the oracle.
template <typename F>
void CheckAgainstOracle(const AnnouncedRoutesView<F>& table, const Oracle<F>& oracle, std::mt19937_64& rng)
{
  std::string why;
  // Comes first because the steps below index the table's arrays. A failed ASSERT leaves only this
  // function, so callers that loop over tables test HasFatalFailure() themselves.
  ASSERT_TRUE(table.Check(why)) << why;
  ASSERT_EQ(table.Size(), oracle.size());
  ASSERT_EQ(table.Empty(), oracle.empty());

  // Iteration: the prefixes in order with their origins; the parents by scan.
  std::vector<Prefix<F>> prefixes;
  // Turns a prefix found in the oracle into the entry number the table must answer with.
  std::map<Prefix<F>, uint32_t> indexOf;
  uint32_t i = 0;
  for (const auto& [p, origins] : oracle) {
    ASSERT_EQ(PrefixOf(table, i), p) << i;
    ASSERT_EQ(table.Prefix(i), F::MakePrefix(p.first, p.second));
    const std::span<const uint32_t> got = table.Origins(i);
    ASSERT_EQ(std::vector<uint32_t>(got.begin(), got.end()), std::vector<uint32_t>(origins.begin(), origins.end()))
      << PrefixTest::Text<F>(p);
    uint32_t parent = NoEntry;
    for (uint32_t j = 0; j < i; ++j)
      if (prefixes[j].second < p.second && PrefixTest::Holds<F>(prefixes[j], p))
        parent = j;  // later is longer among the covering ones
    ASSERT_EQ(table.Parent(i), parent) << PrefixTest::Text<F>(p);
    prefixes.push_back(p);
    indexOf.emplace(p, i);
    ++i;
  }
  uint32_t walked = 0;
  for (uint32_t e : table.Entries())
    ASSERT_EQ(e, walked++);
  ASSERT_EQ(walked, table.Size());

  // Longest match at every boundary and at random addresses.
  for (const auto& addr : PrefixTest::Probes<F>(rng, 200, oracle)) {
    // The scan gives the end iterator when no prefix holds the address; this must match NoEntry
    // from the table.
    const auto want = PrefixTest::LongestByScan<F>(oracle, addr);
    const uint32_t got = table.LongestMatch(addr);
    ASSERT_EQ(got, want == oracle.end() ? NoEntry : indexOf.at(want->first)) << PrefixTest::Text<F>(addr);
  }

  // Exact, covering, within and more-specifics of many prefixes.
  for (const Prefix<F>& q : QueryPrefixes<F>(oracle, rng)) {
    SCOPED_TRACE(PrefixTest::Text<F>(q));
    const auto exact = indexOf.find(q);
    ASSERT_EQ(table.Find(q.first, q.second), exact == indexOf.end() ? NoEntry : exact->second);

    // The longest entry that holds q, where q counts as holding itself, so an exact entry is its
    // own cover. Two different prefixes of one length cannot both hold q, hence no ties.
    uint32_t cover = NoEntry;
    std::vector<uint32_t> within;
    for (uint32_t j = 0; j < prefixes.size(); ++j) {
      if (PrefixTest::Holds<F>(prefixes[j], q) && (cover == NoEntry || prefixes[j].second > prefixes[cover].second))
        cover = j;
      // Collected in ascending entry order, the order in which the table's range must deliver
      // them.
      if (PrefixTest::Holds<F>(q, prefixes[j]))
        within.push_back(j);
    }
    const auto got = table.Covering(q.first, q.second);
    ASSERT_EQ(got.index, cover);
    ASSERT_EQ(got.Found(), cover != NoEntry);
    ASSERT_EQ(got.exact, exact != indexOf.end());

    const auto range = table.Within(q.first, q.second);
    ASSERT_EQ(std::vector<uint32_t>(range.begin(), range.end()), within);
    // When q is an entry it is the first one within itself: it has the lowest network there and
    // the shortest length. Dropping it leaves the more-specifics; without an exact entry both
    // ranges are the same.
    if (exact != indexOf.end())
      within.erase(within.begin());
    const auto more = table.MoreSpecifics(q.first, q.second);
    ASSERT_EQ(std::vector<uint32_t>(more.begin(), more.end()), within);
  }

  // Memory: the arrays, no more.
  const auto& data = table.Data();
  // For each entry one key, one byte of mask length, four bytes of origin set id and four of
  // parent; the sets count their own memory.
  ASSERT_EQ(table.MemoryBytes(), table.Size() * (sizeof(typename F::Key) + 1 + 4 + 4) + table.Sets().MemoryBytes());
  ASSERT_EQ(data.networks.size(), table.Size());
}

// The per-AS index against a map built from the table's entries.
template <typename F>
void CheckOriginIndex(const AnnouncedRoutesView<F>& table)
{
  // Entries are visited in ascending order and an entry lists an origin once, so each vector is
  // strictly ascending without sorting.
  std::map<uint32_t, std::vector<uint32_t>> byAs;
  for (uint32_t i : table.Entries())
    for (uint32_t as : table.Origins(i))
      byAs[as].push_back(i);

  const OriginIndex index(table);
  std::string why;
  ASSERT_TRUE(index.Check(table.Size(), why)) << why;
  ASSERT_EQ(index.Count(), byAs.size());
  uint32_t k = 0;
  for (const auto& [as, entries] : byAs) {
    ASSERT_EQ(index.Origins()[k], as);
    // k moves in step with the map, whose keys ascend as the index's AS numbers must.
    const auto at = index.EntriesAt(k++);
    ASSERT_EQ(std::vector<uint32_t>(at.begin(), at.end()), entries) << "AS " << as;
    const auto of = index.EntriesOf(as);
    // Compares addresses, not contents: the lookup by AS number must lead to the very range that
    // the lookup by position gives.
    ASSERT_EQ(of.data(), at.data());
    ASSERT_EQ(of.size(), at.size());
  }
  // Numbers in, at the edge of and beyond the range that RandomOrigins draws from (0 to 59 and a
  // few extremes). Some may occur in a table, so only the absent ones are asked for.
  for (uint32_t as : {2u, 59u, 60u, 61u, 1000u, 4294967294u})
    if (!byAs.count(as)) {
      ASSERT_TRUE(index.EntriesOf(as).empty()) << "AS " << as;
    }
}

// Each table has its own generator seeded with firstSeed + t, so a failing table can be rebuilt
// alone from the seed in the trace. The oracles scan linearly: 3000 entries give up to 18001 query
// prefixes, each compared with all entries, about 54 million steps.
template <typename F>
void Sweep(uint32_t firstSeed, int tables, int minCount, int maxCount, Repeats<F> repeats)
{
  for (int t = 0; t < tables; ++t) {
    const uint32_t seed = firstSeed + static_cast<uint32_t>(t);
    std::mt19937_64 rng(seed);
    Shape shape;
    // Both ends are included: for 40 and 600 the remainder is taken by 561, giving 40 to 600.
    shape.count = minCount + static_cast<int>(rng() % static_cast<unsigned>(maxCount - minCount + 1));
    // At least 1, because RandomRecords takes a remainder by the size of the pool this number
    // makes.
    shape.numValues = 1 + static_cast<int>(rng() % 30);
    shape.top = rng() % 3 == 0;
    const std::vector<Record<F>> records = RandomRecords<F>(rng, shape);
    SCOPED_TRACE(std::string(F::Name) + " seed " + std::to_string(seed) + ", " + std::to_string(records.size()) +
                 " records");
    const AnnouncedRoutes<F> table = Build(records, repeats);
    CheckAgainstOracle<F>(table, Expected(records, repeats), rng);
    CheckOriginIndex<F>(table);
    // A fatal failure in a helper returns only from the helper; without this test the sweep would
    // go on and bury the first failing seed under later ones.
    if (::testing::Test::HasFatalFailure())
      return;
  }
}

template <typename F>
class AnnouncedRoutesTest : public ::testing::Test {};
using Families = ::testing::Types<Ipv4Family, Ipv6Family>;
TYPED_TEST_SUITE(AnnouncedRoutesTest, Families);

TYPED_TEST(AnnouncedRoutesTest, RandomTablesKeepingTheLastRecord)
{
  // The seed ranges do not overlap: 100 to 499, 600 to 629, and 700 to 701.
  Sweep<TypeParam>(100, 400, 1, 40, Repeats<TypeParam>::KeepLast);
  Sweep<TypeParam>(600, 30, 40, 600, Repeats<TypeParam>::KeepLast);
  Sweep<TypeParam>(700, 2, 2000, 3000, Repeats<TypeParam>::KeepLast);
}

TYPED_TEST(AnnouncedRoutesTest, RandomTablesJoiningTheOrigins)
{
  Sweep<TypeParam>(1100, 400, 1, 40, Repeats<TypeParam>::Union);
  Sweep<TypeParam>(1600, 30, 40, 600, Repeats<TypeParam>::Union);
}

TYPED_TEST(AnnouncedRoutesTest, FilesKeepTheirLastRecordThenJoin)
{
  // As a database built from several files: each file's table keeps the
  // last record of a prefix, and the tables are joined by union.
  using F = TypeParam;
  for (uint32_t seed = 2000; seed < 2100; ++seed) {
    std::mt19937_64 rng(seed);
    // Braces evaluate their parts from left to right, so a seed gives the same shape with any
    // compiler; written as function arguments the draws could change order.
    const Shape shape{1 + static_cast<int>(rng() % 60), 1 + static_cast<int>(rng() % 10), rng() % 3 == 0};
    std::vector<std::vector<Record<F>>> files;
    for (int f = 0; f < 3; ++f)
      files.push_back(RandomRecords<F>(rng, shape));
    // If one file gives a prefix {1} and then {2}, and another gives it {3}, the result is {2, 3}:
    // the 1 is gone before the union. The oracle's operator[] also creates prefixes whose origins
    // are empty.
    Builder<F> joined(Repeats<F>::Union);
    Oracle<F> oracle;
    for (const auto& records : files) {
      joined.AddTable(Build(records, Repeats<F>::KeepLast));
      for (const auto& [p, origins] : Expected(records, Repeats<F>::KeepLast))
        oracle[p].insert(origins.begin(), origins.end());
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The temporary table lives until the end of this statement, which is as long as the check
    // needs its arrays.
    CheckAgainstOracle<F>(joined.Build(), oracle, rng);
    if (this->HasFatalFailure())
      return;
  }
}

TYPED_TEST(AnnouncedRoutesTest, EmptyTable)
{
  using F = TypeParam;
  Builder<F> builder(Repeats<F>::KeepLast);
  // A table that was never built and one built from no records must behave alike.
  for (const AnnouncedRoutes<F>& table : {AnnouncedRoutes<F>(), builder.Build()}) {
    std::mt19937_64 rng(1);
    CheckAgainstOracle<F>(table, {}, rng);
    CheckOriginIndex<F>(table);
    EXPECT_EQ(table.Sets().Count(), 0u);
    EXPECT_EQ(table.MemoryBytes(), table.Sets().MemoryBytes());
  }
}

TYPED_TEST(AnnouncedRoutesTest, SetsAreStoredOnceAndOnlyWhenUsed)
{
  using F = TypeParam;
  const auto p = PrefixTest::Parse<F>(std::is_same_v<F, Ipv4Family> ? "10.0.0.0/8" : "2001:db8::/32");
  const auto q = PrefixTest::Parse<F>(std::is_same_v<F, Ipv4Family> ? "10.1.0.0/16" : "2001:db8:1::/48");
  const auto r = PrefixTest::Parse<F>(std::is_same_v<F, Ipv4Family> ? "192.0.2.0/24" : "2001:db9::/32");
  Builder<F> builder(Repeats<F>::KeepLast);
  builder.Add(p.first, p.second, std::vector<uint32_t>{7, 3});
  builder.Add(q.first, q.second, std::vector<uint32_t>{99});  // replaced below: {99} goes
  // The same set as the first record's once sorted and freed of repeats: {3, 7}.
  builder.Add(r.first, r.second, std::vector<uint32_t>{3, 7, 3});
  builder.Add(q.first, q.second, std::vector<uint32_t>{});
  const AnnouncedRoutes<F> table = builder.Build();
  ASSERT_EQ(table.Size(), 3u);
  // The sets left are {3, 7}, shared by entries 0 and 2, and the empty one of entry 1. Together
  // they hold two numbers, which the last check counts; a 99 left behind would make three.
  EXPECT_EQ(table.Sets().Count(), 2u);
  EXPECT_EQ(table.OriginSetId(0), table.OriginSetId(2));
  EXPECT_NE(table.OriginSetId(0), table.OriginSetId(1));
  EXPECT_TRUE(table.Origins(1).empty());
  EXPECT_EQ(table.Sets().AllNumbers().size(), 2u);
}

TYPED_TEST(AnnouncedRoutesTest, RefusesRecordsOutOfForm)
{
  using F = TypeParam;
  const auto p = PrefixTest::Parse<F>(std::is_same_v<F, Ipv4Family> ? "10.0.0.0/8" : "2001:db8::/32");
  const std::vector<uint32_t> origins{1};
  Builder<F> builder(Repeats<F>::KeepLast);
  builder.Add(p.first, p.second, origins);
  const std::vector<std::pair<const char*, Prefix<F>>> bad = {
    {"host bits set", {PrefixTest::Next(p.first), p.second}},
    {"host bit just past the length", {F::Span(p.second + 1, p.first), p.second}},
    {"length above the width", {p.first, F::Bits + 1}},
    {"length far above the width", {p.first, 1000}},
  };
  for (const auto& [name, prefix] : bad)
    EXPECT_THROW(builder.Add(prefix.first, prefix.second, origins), std::invalid_argument) << name;
  // A refused record must leave no trace, and the builder must still build from the record added
  // before.
  EXPECT_EQ(builder.Records(), 1u);
  EXPECT_EQ(builder.Build().Size(), 1u);
}

TYPED_TEST(AnnouncedRoutesTest, CopiesAndMovesKeepTheirArrays)
{
  using F = TypeParam;
  std::mt19937_64 rng(5);
  const auto records = RandomRecords<F>(rng, Shape{200, 10, true});
  const Oracle<F> oracle = Expected(records, Repeats<F>::KeepLast);
  // Declared outside the block so that they outlive the table they came from: if a copy still
  // pointed into the original's arrays, the checks after the block would read freed memory.
  AnnouncedRoutes<F> copy;
  AnnouncedRoutes<F> moved;
  {
    AnnouncedRoutes<F> original = Build(records, Repeats<F>::KeepLast);
    copy = original;
    AnnouncedRoutes<F> constructed(original);
    moved = std::move(constructed);
    // Moves the original away only after the copies were taken, and is checked inside the block
    // since it ends there.
    AnnouncedRoutes<F> again(std::move(original));
    EXPECT_TRUE(original.Empty());  // a moved-from table is empty
    CheckAgainstOracle<F>(again, oracle, rng);
  }
  CheckAgainstOracle<F>(copy, oracle, rng);
  CheckAgainstOracle<F>(moved, oracle, rng);
  copy.Swap(moved);
  CheckAgainstOracle<F>(copy, oracle, rng);
}

// Arrays of a table as a file would hold them, to damage one at a time.
template <typename F>
struct LooseArrays {
  std::vector<typename F::Key> networks;
  std::vector<uint8_t> lengths;
  std::vector<uint32_t> setIds, parents, offsets, numbers;

  explicit LooseArrays(const AnnouncedRoutesView<F>& t)
    : networks(t.Data().networks.begin(), t.Data().networks.end()),
      lengths(t.Data().lengths.begin(), t.Data().lengths.end()),
      setIds(t.Data().originSetIds.begin(), t.Data().originSetIds.end()),
      parents(t.Data().parents.begin(), t.Data().parents.end()),
      offsets(t.Sets().Offsets().begin(), t.Sets().Offsets().end()),
      numbers(t.Sets().AllNumbers().begin(), t.Sets().AllNumbers().end())
  {}
  // The view refers to this object's vectors, so it must not outlive them or be kept across a
  // change of their sizes.
  AnnouncedRoutesView<F> View() const
  {
    return AnnouncedRoutesView<F>({networks, lengths, setIds, parents}, Ravek::OriginSetsView(offsets, numbers));
  }
};

TYPED_TEST(AnnouncedRoutesTest, CheckFindsDamagedArrays)
{
  using F = TypeParam;
  const bool v4 = std::is_same_v<F, Ipv4Family>;
  Builder<F> builder(Repeats<F>::KeepLast);
  for (const char* text : v4 ? std::vector<const char*>{"10.0.0.0/8", "10.1.0.0/16", "10.1.2.0/24", "192.0.2.0/24"}
                             : std::vector<const char*>{"2001:db8::/32", "2001:db8:1::/48", "2001:db8:1:2::/64",
                                                        "2001:db9::/32"}) {
    const auto p = PrefixTest::Parse<F>(text);
    // The mask length serves as an AS number. Two of the four prefixes have equal lengths (24 for
    // IPv4, 32 for IPv6) and share a set, so there are three sets of two numbers, with the offsets
    // 0, 2, 4, 6.
    builder.Add(p.first, p.second, std::vector<uint32_t>{p.second, 64512});
  }
  const AnnouncedRoutes<F> table = builder.Build();
  std::string why;
  // The undamaged copy must pass, so that a refusal below is due to the damage alone.
  ASSERT_TRUE(LooseArrays<F>(table).View().Check(why)) << why;

  using Damage = void (*)(LooseArrays<F>&);
  // The lambdas capture nothing, which lets them convert to plain function pointers. Undamaged,
  // the parents are none, 0, 1, none. Parent 0 for entry 2 does cover it but is not the nearest,
  // for entry 3 it does not cover, and for entry 0 it is the entry itself. Set id 4 is past the
  // last id, 2, and an offset of 5 before one of 4 makes a set end before it starts.
  const std::vector<std::pair<Damage, const char*>> cases = {
    {[](LooseArrays<F>& a) { a.lengths.pop_back(); }, "differ in length"},
    {[](LooseArrays<F>& a) { a.lengths[1] = F::Bits + 1; }, "entry 1: mask length above"},
    {[](LooseArrays<F>& a) { a.lengths[2] = 1; }, "entry 2: host bits"},
    {[](LooseArrays<F>& a) {
       // Network and length move together, so both entries stay well formed and only the order is
       // wrong. Entry 2 still comes after entry 1; the fault shows at entry 3.
       std::swap(a.networks[2], a.networks[3]);
       std::swap(a.lengths[2], a.lengths[3]);
     },
     "entry 3: not after"},
    {[](LooseArrays<F>& a) { a.networks[1] = a.networks[0]; a.lengths[1] = a.lengths[0]; }, "entry 1: not after"},
    {[](LooseArrays<F>& a) { a.setIds[3] = 4; }, "entry 3: origin set id"},
    {[](LooseArrays<F>& a) { a.parents[2] = 0; }, "entry 2: parent"},
    {[](LooseArrays<F>& a) { a.parents[3] = 0; }, "entry 3: parent"},
    {[](LooseArrays<F>& a) { a.parents[0] = 0; }, "entry 0: parent"},
    {[](LooseArrays<F>& a) { a.offsets.back() += 1; }, "last origin set offset"},
    {[](LooseArrays<F>& a) { a.offsets[0] = 1; }, "first origin set offset"},
    {[](LooseArrays<F>& a) { a.offsets[1] = a.offsets[2] + 1; }, "ends before it starts"},
    {[](LooseArrays<F>& a) { std::swap(a.numbers[0], a.numbers[1]); }, "not strictly ascending"},
    {[](LooseArrays<F>& a) { a.offsets.clear(); }, "numbers without offsets"},
  };
  for (const auto& [damage, reason] : cases) {
    // A fresh copy for each case, so that damages do not add up.
    LooseArrays<F> arrays(table);
    damage(arrays);
    why.clear();
    EXPECT_FALSE(arrays.View().Check(why)) << reason;
    // The words matter as much as the refusal: they show that this damage was found and not some
    // other trouble.
    EXPECT_NE(why.find(reason), std::string::npos) << why;
  }
}

TYPED_TEST(AnnouncedRoutesTest, OriginIndexCheckFindsDamage)
{
  using F = TypeParam;
  std::mt19937_64 rng(9);
  const AnnouncedRoutes<F> table = Build(RandomRecords<F>(rng, Shape{100, 12, false}), Repeats<F>::KeepLast);
  const OriginIndex index(table);
  std::string why;
  ASSERT_TRUE(index.Check(table.Size(), why)) << why;
  // The damages below rely on these two: swapping AS numbers needs two of them, and swapping the
  // first two entries breaks the order only if both belong to the first AS.
  ASSERT_GE(index.Count(), 2u);
  ASSERT_GE(index.EntriesAt(0).size(), 2u);
  struct Arrays {
    std::vector<uint32_t> origins, offsets, entries;
  };
  using Damage = void (*)(Arrays&);
  const std::vector<std::pair<Damage, const char*>> cases = {
    {[](Arrays& a) { std::swap(a.origins[0], a.origins[1]); }, "AS numbers not strictly ascending"},
    {[](Arrays& a) { a.offsets.pop_back(); }, "offsets do not match"},
    {[](Arrays& a) { a.offsets[1] = a.offsets[2] + 1; }, "ends before it starts"},
    {[](Arrays& a) { std::swap(a.entries[0], a.entries[1]); }, "not strictly ascending"},
    {[](Arrays& a) { a.entries[0] = UINT32_MAX - 1; }, "out of range"},
  };
  for (const auto& [damage, reason] : cases) {
    // Copies into vectors of its own, so the index stays whole for the next case.
    Arrays a{{index.Origins().begin(), index.Origins().end()},
             {index.Offsets().begin(), index.Offsets().end()},
             {index.AllEntries().begin(), index.AllEntries().end()}};
    damage(a);
    why.clear();
    EXPECT_FALSE(Ravek::OriginIndexView(a.origins, a.offsets, a.entries).Check(table.Size(), why)) << reason;
    EXPECT_NE(why.find(reason), std::string::npos) << why;
  }
}

// The real 2015 tables, when present: built keeping the last record of a
// prefix, checked against one hash map per mask length read from the same
// records, at the boundaries of a sample of the prefixes.
template <typename F>
void CheckRealTable(const std::string& file, size_t everyNth)
{
  const std::string path = OstrelTest::RealDataDir() + "/" + file;
  std::vector<PrefixTest::Pfx2AsRecord<F>> records;
  // The skip returns from this helper, and as the tests do nothing after calling it, it ends them
  // too.
  if (!PrefixTest::ReadPfx2As<F>(path, records))
    GTEST_SKIP() << path << " is not there";
  ASSERT_GT(records.size(), 10000u);

  Builder<F> builder(Repeats<F>::KeepLast);
  // Lengths run from 0 to F::Bits, both included, hence one map more than there are bits.
  std::vector<std::unordered_map<typename F::Key, std::vector<uint32_t>>> byLen(F::Bits + 1);
  for (const auto& r : records) {
    builder.Add(r.network, r.length, r.origins);
    std::vector<uint32_t> sorted = r.origins;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // Assignment replaces what an earlier record of the prefix left, which is the KeepLast rule of
    // the builder above.
    byLen[r.length][r.network] = sorted;
  }
  const AnnouncedRoutes<F> table = builder.Build();
  std::string why;
  ASSERT_TRUE(table.Check(why)) << why;
  size_t distinct = 0;
  std::vector<unsigned> lengths;  // non-empty ones, longest first
  // Testing before decrementing lets the unsigned counter run from F::Bits down to 0 and stop
  // without wrapping around.
  for (unsigned len = F::Bits + 1; len-- > 0;)
    if (!byLen[len].empty()) {
      distinct += byLen[len].size();
      lengths.push_back(len);
    }
  ASSERT_EQ(table.Size(), distinct);

  // Tries the lengths from the longest down, so the first hit is the longest match; maxLen limits
  // it to prefixes that can cover one of that length. No match is told by the null pointer, not by
  // length 0, which a prefix of the whole space also has.
  auto longest = [&](const typename F::Key& addr, unsigned maxLen) -> std::pair<unsigned, const std::vector<uint32_t>*> {
    for (unsigned len : lengths) {
      if (len > maxLen)
        continue;
      const auto found = byLen[len].find(F::Masked(addr, len));
      if (found != byLen[len].end())
        return {len, &found->second};
    }
    return {0, nullptr};
  };
  size_t asked = 0;
  // The step must not be 0, or the loop would never advance.
  for (uint32_t i = 0; i < table.Size(); i += static_cast<uint32_t>(everyNth)) {
    const Prefix<F> p{table.Network(i), table.Length(i)};
    std::vector<typename F::Key> addrs;
    PrefixTest::AddBoundaries<F>(p, addrs);
    for (const auto& addr : addrs) {
      const auto [len, origins] = longest(addr, F::Bits);
      const uint32_t got = table.LongestMatch(addr);
      ASSERT_EQ(got == NoEntry, origins == nullptr) << PrefixTest::Text<F>(addr);
      if (origins) {
        ASSERT_EQ(table.Length(got), len) << PrefixTest::Text<F>(addr);
        ASSERT_EQ(table.Network(got), F::Masked(addr, len));
        const auto o = table.Origins(got);
        ASSERT_EQ(std::vector<uint32_t>(o.begin(), o.end()), *origins);
      }
      ++asked;
    }
    ASSERT_EQ(table.Find(p.first, p.second), i);
    if (p.second < F::Bits) {
      const Prefix<F> upper{F::Span(p.second + 1, p.first), p.second + 1};
      const auto [len, origins] = longest(upper.first, upper.second);
      const auto cover = table.Covering(upper.first, upper.second);
      ASSERT_TRUE(cover.Found());
      ASSERT_EQ(table.Length(cover.index), len);
      ASSERT_EQ(cover.exact, len == upper.second);
    }
  }
  ::testing::Test::RecordProperty("addresses", std::to_string(asked));
  ::testing::Test::RecordProperty("bytesPerPrefix", std::to_string(static_cast<double>(table.MemoryBytes()) / table.Size()));
  CheckOriginIndex<F>(table);
}

TEST(AnnouncedRoutesRealTest, Ipv4Table2015)
{
  // Asks about every seventh prefix; the IPv6 test below takes them all.
  CheckRealTable<Ipv4Family>("rib-20151101-pfx2as.gz", 7);
}

TEST(AnnouncedRoutesRealTest, Ipv6Table2015)
{
  CheckRealTable<Ipv6Family>("rib6-20151101-pfx2as.gz", 1);
}

}  // namespace
