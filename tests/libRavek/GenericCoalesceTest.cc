// The family-generic coalescing (RavekCoalesce.hh), for IPv4 and IPv6, on
// many random tables against oracles written here: the two passes done
// naively on one std::map per mask length, longest-prefix answers by linear
// scan, and the minimal prefix cover of a set of addresses by merging address
// ranges. For IPv4 also against Ipv4Routes::Coalesce().
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekCoalesce.hh>
#include <libRavek/RavekIpv4Routes.hh>

#include "Pfx2asTestFile.hh"
#include "PrefixTableTestUtil.hh"

namespace {

using PrefixTest::Prefix;
using PrefixTest::Shape;
using Ravek::Ipv4Family;
using Ravek::Ipv6Family;
using Ravek::NetworkValue;
using Ravek::PrefixLevels;
using Ravek::PrefixValue;

// Keyed by network and then length, so a covering prefix comes before those inside it and a /0 is
// the first entry. Several checks below rely on this order.
template <typename F>
using Table = std::map<Prefix<F>, int>;

// The map's order is the order Coalesce asks for, so the result can be passed to it without
// sorting.
template <typename F>
std::vector<PrefixValue<F>> ToValues(const Table<F>& table)
{
  std::vector<PrefixValue<F>> out;
  for (const auto& [p, id] : table)
    out.push_back(PrefixValue<F>{p.first, static_cast<uint8_t>(p.second), static_cast<uint32_t>(id)});
  return out;
}

// emplace keeps the first of two equal prefixes, so a repeated one makes the table smaller than
// the vector. CheckOne uses this to find repeats.
template <typename F>
Table<F> ToTable(const std::vector<PrefixValue<F>>& values)
{
  Table<F> out;
  for (const auto& v : values)
    out.emplace(Prefix<F>{v.network, v.length}, static_cast<int>(v.valueId));
  return out;
}

// The two passes as plainly as they can be written: one map per length,
// siblings looked up by key, covering prefixes found by probing every
// shorter length down to 1.
template <typename F>
Table<F> CoalesceByMaps(const Table<F>& table)
{
  // One map for each length from 0 to F::Bits, hence the extra element.
  std::vector<std::map<typename F::Key, int>> byLen(F::Bits + 1);
  for (const auto& [p, id] : table)
    byLen[p.second][p.first] = id;
  // Longest first, so a parent made here is itself tried in the next round: four equal /26 become
  // two /25 and then one /24. The /0 has no sibling, so the loop ends at 1.
  for (unsigned len = F::Bits; len >= 1; --len) {
    auto& level = byLen[len];
    for (auto it = level.begin(); it != level.end();) {
      // The last bit of the prefix is clear in the lower half of a pair. Starting only from lower
      // halves looks at each pair once.
      if (!F::Bit(it->first, len - 1)) {
        const auto sibling = level.find(F::Span(len, it->first));
        if (sibling != level.end() && sibling->second == it->second) {
          // Assignment, not emplace: a parent already in the table loses its value to the halves,
          // since they cover all of it. A /23 of value 5 over two /24 of value 7 becomes 7.
          byLen[len - 1][it->first] = it->second;
          // The sibling has to go first. It follows directly in the map, so erasing the lower half
          // first would leave the iterator on the sibling, and erasing that would then invalidate
          // it.
          level.erase(sibling);
          it = level.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  // Longest first, so a prefix is judged by covering prefixes not yet pruned.
  for (unsigned len = F::Bits; len >= 1; --len) {
    // Erasing within a level is harmless to the other prefixes of that level, as only shorter
    // lengths are probed for cover.
    auto& level = byLen[len];
    for (auto it = level.begin(); it != level.end();) {
      bool covered = false;
      // The search runs from the nearest shorter length outwards and stops above /0, which
      // therefore never removes anything. For a /1 the loop does not run at all.
      for (unsigned wider = len - 1; wider >= 1; --wider) {
        const auto cover = byLen[wider].find(F::Masked(it->first, wider));
        if (cover != byLen[wider].end()) {
          covered = cover->second == it->second;
          break;
        }
      }
      it = covered ? level.erase(it) : std::next(it);
    }
  }
  Table<F> out;
  for (unsigned len = 0; len <= F::Bits; ++len)
    for (const auto& [network, id] : byLen[len])
      out.emplace(Prefix<F>{network, len}, id);
  return out;
}

// Both ends are inclusive, because one past the highest address does not fit in a key.
template <typename F>
using Ranges = std::vector<std::pair<typename F::Key, typename F::Key>>;

// The union of the prefixes as merged address ranges [first, last].
template <typename F>
Ranges<F> MergedRanges(const Table<F>& table)
{
  // The last address of the /0 is the highest of the family.
  const typename F::Key max = F::Last(typename F::Key{}, 0);
  Ranges<F> ranges, merged;
  for (const auto& entry : table)
    ranges.emplace_back(entry.first.first, F::Last(entry.first.first, entry.first.second));
  std::sort(ranges.begin(), ranges.end());
  for (const auto& r : ranges) {
    if (!merged.empty() && (merged.back().second == max || r.first <= PrefixTest::Next(merged.back().second)))
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  return merged;
}

// Each range split into maximal aligned blocks: the smallest set of prefixes
// covering exactly these addresses.
template <typename F>
std::vector<Prefix<F>> MinimalCover(const Ranges<F>& ranges)
{
  std::vector<Prefix<F>> cover;
  for (auto [first, last] : ranges) {
    for (;;) {
      unsigned len = 0;
      while (len < F::Bits && (F::Masked(first, len) != first || last < F::Last(first, len)))
        ++len;
      cover.emplace_back(first, len);
      // Leaving before the step keeps Next from being called on the highest address.
      if (F::Last(first, len) == last)
        break;
      first = PrefixTest::Next(F::Last(first, len));
    }
  }
  return cover;
}

// The same result from Ipv4Routes::Coalesce().
std::vector<PrefixValue<Ipv4Family>> CoalesceByIpv4Routes(const Table<Ipv4Family>& table)
{
  Ravek::Ipv4Routes<uint32_t> routes;
  for (const auto& [p, id] : table)
    routes[Ravek::Ipv4Prefix(Ravek::Ipv4Address(p.first), static_cast<uint8_t>(p.second))] = static_cast<uint32_t>(id);
  routes.Coalesce();
  std::vector<std::pair<Ravek::Ipv4Prefix, uint32_t>> sorted;
  // The results are compared element by element, so the routes have to be put in prefix order
  // first.
  routes.SortByKey(sorted, true);
  std::vector<PrefixValue<Ipv4Family>> out;
  for (const auto& [p, v] : sorted)
    out.push_back(PrefixValue<Ipv4Family>{p.Network().Raw(), p.MaskLength(), v});
  return out;
}

template <typename F>
PrefixLevels<F> ToLevels(const std::vector<PrefixValue<F>>& prefixes)
{
  PrefixLevels<F> levels;
  // Input order is kept within a level, so a badly ordered input stays badly ordered, which the
  // refusal test needs. The length is an index here and must not exceed F::Bits.
  for (const PrefixValue<F>& p : prefixes)
    levels[p.length].push_back(NetworkValue<F>{p.network, p.valueId});
  return levels;
}

// CoalesceLevels, with its levels put back into prefix order.
template <typename F>
std::vector<PrefixValue<F>> CoalesceInPlace(const std::vector<PrefixValue<F>>& prefixes)
{
  PrefixLevels<F> levels = ToLevels<F>(prefixes);
  Ravek::CoalesceLevels<F>(levels);
  std::vector<PrefixValue<F>> out;
  for (unsigned len = 0; len <= F::Bits; ++len) {
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(std::is_sorted(levels[len].begin(), levels[len].end(),
                               [](const auto& a, const auto& b) { return a.network < b.network; }));
    for (const NetworkValue<F>& n : levels[len])
      out.push_back(PrefixValue<F>{n.network, static_cast<uint8_t>(len), n.valueId});
  }
  // Gathering by length puts all short prefixes first. Sorting by network and then length makes
  // the result comparable with Coalesce's.
  std::sort(out.begin(), out.end(), [](const PrefixValue<F>& a, const PrefixValue<F>& b) {
    return a.network < b.network || (a.network == b.network && a.length < b.length);
  });
  return out;
}

template <typename F>
std::string Dump(const Table<F>& table)
{
  std::string s;
  for (const auto& [p, id] : table)
    s += PrefixTest::Text<F>(p) + "=" + std::to_string(id) + " ";
  return s;
}

// The assertions are fatal but only leave this function, so a caller with more tables to check has
// to ask whether one failed. The seed and the shape settle the table, and the trace names the seed
// for repeating a failure.
template <typename F>
void CheckOne(uint32_t seed, const Shape& shape)
{
  std::mt19937_64 rng(seed);
  const Table<F> before = PrefixTest::Generate<F>(rng, shape);
  SCOPED_TRACE(std::string(F::Name) + " seed " + std::to_string(seed) + ", " + std::to_string(before.size()) +
               " prefixes, " + std::to_string(shape.numValues) + " values");

  const std::vector<PrefixValue<F>> input = ToValues<F>(before);
  const std::vector<PrefixValue<F>> got = Ravek::Coalesce<F>(input);
  const Table<F> after = ToTable<F>(got);
  // Equal sizes prove that no prefix is repeated. The next check turns the map back into a vector,
  // which matches only if the result was in prefix order.
  ASSERT_EQ(after.size(), got.size());
  ASSERT_EQ(ToValues<F>(after), got) << "not in prefix order";

  const Table<F> expected = CoalesceByMaps<F>(before);
  ASSERT_EQ(after, expected) << "before: " << Dump<F>(before) << "\ngot: " << Dump<F>(after)
                             << "\nexpected: " << Dump<F>(expected);
  // The comparison has to be compiled out for IPv6, as its helper takes IPv4 tables only.
  if constexpr (std::is_same_v<F, Ipv4Family>) {
    ASSERT_EQ(got, CoalesceByIpv4Routes(before));
  }
  ASSERT_EQ(CoalesceInPlace<F>(input), got) << "coalescing by length in place differs";

  // No longest-prefix answer changes, at every boundary.
  for (const auto& addr : PrefixTest::Probes<F>(rng, 300, before, after)) {
    const auto was = PrefixTest::LongestByScan<F>(before, addr);
    const auto is = PrefixTest::LongestByScan<F>(after, addr);
    // Both tables must agree on whether the address has an answer at all. Once that holds, a hit
    // in the first makes the second iterator valid to read as well.
    ASSERT_EQ(was == before.end(), is == after.end()) << PrefixTest::Text<F>(addr);
    if (was != before.end()) {
      // Only the values must match. The matching prefix itself may be another one, such as a
      // merged parent.
      ASSERT_EQ(was->second, is->second)
        << PrefixTest::Text<F>(addr) << " was " << PrefixTest::Text<F>(was->first) << ", is "
        << PrefixTest::Text<F>(is->first);
    }
  }

  // No two siblings of equal value remain, and a second run changes nothing.
  for (const auto& [p, id] : after) {
    if (p.second == 0)
      continue;
    const auto sibling = after.find(PrefixTest::Sibling<F>(p));
    ASSERT_FALSE(sibling != after.end() && sibling->second == id)
      << "equal siblings " << PrefixTest::Text<F>(p) << " and " << PrefixTest::Text<F>(sibling->first);
  }
  // The result is valid input in its turn, so it can be passed straight back.
  ASSERT_EQ(Ravek::Coalesce<F>(got), got);

  // The same addresses covered; with one value and no /0, exactly the
  // minimal cover.
  const Ranges<F> ranges = MergedRanges<F>(before);
  ASSERT_EQ(MergedRanges<F>(after), ranges);
  if (shape.numValues == 1 && (after.empty() || after.begin()->first.second != 0)) {
    std::vector<Prefix<F>> keys;
    for (const auto& entry : after)
      keys.push_back(entry.first);
    ASSERT_EQ(keys, MinimalCover<F>(ranges)) << "got " << Dump<F>(after);
  }
}

template <typename F>
void Sweep(uint32_t firstSeed, int tables, int minCount, int maxCount, std::vector<int> valueCounts)
{
  for (int i = 0; i < tables; ++i) {
    const uint32_t seed = firstSeed + static_cast<uint32_t>(i);
    // The shape is drawn from a generator of its own, apart from the one CheckOne fills the table
    // with. Both depend on the seed alone, so any table can be made again by itself.
    std::mt19937 pick(seed ^ 0x9e3779b9u);
    Shape shape;
    // The 1 makes maxCount reachable: limits of 1 and 24 give a remainder of 0 to 23 and so 1 to
    // 24.
    shape.count = minCount + static_cast<int>(pick() % static_cast<unsigned>(maxCount - minCount + 1));
    // An entry listed twice is drawn about twice as often: {1, 1, 2, 3, 8} gives single-value
    // tables roughly two times in five.
    shape.numValues = valueCounts[pick() % valueCounts.size()];
    shape.top = pick() % 4 == 0;
    CheckOne<F>(seed, shape);
    // Stops at the first failing table, so its message is not buried under those of later seeds.
    if (::testing::Test::HasFatalFailure())
      return;
  }
}

template <typename F>
class GenericCoalesceTest : public ::testing::Test {};
using Families = ::testing::Types<Ipv4Family, Ipv6Family>;
// Each test below runs once per family, with the family as TypeParam.
TYPED_TEST_SUITE(GenericCoalesceTest, Families);

TYPED_TEST(GenericCoalesceTest, SmallTables)
{
  // The seeds run from 1000 to 2499 here. The other sweeps start at 20000 and 30000, so no seed is
  // used twice.
  Sweep<TypeParam>(1000, 1500, 1, 24, {1, 1, 2, 3, 8});
}

TYPED_TEST(GenericCoalesceTest, MediumTables)
{
  Sweep<TypeParam>(20000, 120, 25, 400, {1, 2, 3, 40});
}

TYPED_TEST(GenericCoalesceTest, LargeTables)
{
  Sweep<TypeParam>(30000, 3, 2000, 3000, {1, 2, 40});
}

TYPED_TEST(GenericCoalesceTest, GeneratorCoversTheCasesThatMatter)
{
  // The sweeps are only as good as their tables: make sure they hold nested
  // prefixes, equal siblings, the /0 prefix, hosts, merges that cascade, and
  // for IPv6 the IPv4-mapped space.
  using F = TypeParam;
  int nested = 0, equalSiblings = 0, top = 0, hosts = 0, mapped = 0, cascades = 0;
  for (uint32_t seed = 1000; seed < 1300; ++seed) {
    std::mt19937 pick(seed ^ 0x9e3779b9u);
    // A single value lets every sibling pair merge, which gives cascades the best chance. Braces
    // evaluate from left to right, so the count is always drawn before the /0 choice.
    const Shape shape{1 + static_cast<int>(pick() % 24), 1, pick() % 4 == 0};
    std::mt19937_64 rng(seed);
    const Table<F> before = PrefixTest::Generate<F>(rng, shape);
    for (auto it = before.begin(); it != before.end(); ++it) {
      const auto next = std::next(it);
      if (next != before.end()) {
        nested += PrefixTest::Holds<F>(it->first, next->first);
        equalSiblings += it->first.second > 0 && PrefixTest::Sibling<F>(it->first) == next->first;
      }
      hosts += it->first.second == F::Bits;
      if constexpr (std::is_same_v<F, Ipv6Family>)
        mapped += PrefixTest::Holds<F>(PrefixTest::Parse<F>("::ffff:0:0/96"), it->first);
    }
    top += !before.empty() && before.begin()->first.second == 0;
    // A cascade made a parent of which at least one half was itself made.
    const Table<F> after = ToTable<F>(Ravek::Coalesce<F>(ToValues<F>(before)));
    for (const auto& [p, id] : after) {
      // A host prefix has no halves, and skipping it also keeps the length below in range. A
      // prefix that was there before need not have been made by a merge.
      if (p.second == F::Bits || before.count(p))
        continue;
      const Prefix<F> lower{p.first, p.second + 1}, upper{F::Span(p.second + 1, p.first), p.second + 1};
      // Both halves must have existed at some point for the parent to be made. One that is not in
      // the original table was therefore made by an earlier merge.
      cascades += !before.count(lower) || !before.count(upper);
    }
  }
  // These are totals over the 300 tables. A generator change that makes a case rare fails here,
  // instead of quietly weakening the sweeps.
  EXPECT_GT(nested, 600);
  EXPECT_GT(equalSiblings, 400);
  EXPECT_GT(top, 10);
  EXPECT_GT(hosts, 30);
  EXPECT_GT(cascades, 40);
  if (std::is_same_v<F, Ipv6Family>) {
    EXPECT_GT(mapped, 200);
  }
}

TYPED_TEST(GenericCoalesceTest, RealTable2015)
{
  // The announced 2015 table of the family (the last record of a prefix
  // kept), its origin set ids as values, against the naive passes and, for
  // IPv4, against Ipv4Routes.
  using F = TypeParam;
  const std::string path = OstrelTest::RealDataDir() +
                           (std::is_same_v<F, Ipv4Family> ? "/rib-20151101-pfx2as.gz" : "/rib6-20151101-pfx2as.gz");
  std::vector<PrefixTest::Pfx2AsRecord<F>> records;
  if (!PrefixTest::ReadPfx2As<F>(path, records))
    GTEST_SKIP() << path << " is not there";
  Ravek::AnnouncedRoutesBuilder<F> builder(Ravek::AnnouncedRoutesBuilder<F>::Repeats::KeepLast);
  for (const auto& r : records)
    builder.Add(r.network, r.length, r.origins);
  const std::vector<PrefixValue<F>> values = builder.Build().PrefixValues();
  const Table<F> before = ToTable<F>(values);
  const std::vector<PrefixValue<F>> got = Ravek::Coalesce<F>(values);
  // A smaller result shows that the table held something to merge or prune, so the comparisons
  // below are not about an unchanged table.
  EXPECT_LT(got.size(), values.size());
  EXPECT_EQ(ToTable<F>(got), CoalesceByMaps<F>(before));
  if constexpr (std::is_same_v<F, Ipv4Family>) {
    EXPECT_EQ(got, CoalesceByIpv4Routes(before));
  }
}

// Worked examples, one table per family: prefixes with values in, the
// result out.
struct Example {
  const char* name;
  // The order of the entries does not matter, since both lists are put into maps before use.
  std::vector<std::pair<const char*, int>> in, out;
};

// Declared without a body: a family needs its own specialization, and it has to come before the
// first use.
template <typename F>
std::vector<Example> Examples();

template <>
std::vector<Example> Examples<Ipv4Family>()
{
  return {
    {"equal siblings merge", {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 1}}, {{"10.0.0.0/23", 1}}},
    {"unequal siblings stay", {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 2}}, {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 2}}},
    {"adjacent non-siblings stay", {{"10.0.1.0/24", 1}, {"10.0.2.0/24", 1}}, {{"10.0.1.0/24", 1}, {"10.0.2.0/24", 1}}},
    {"merges cascade",
     {{"10.0.0.0/26", 3}, {"10.0.0.64/26", 3}, {"10.0.0.128/26", 3}, {"10.0.0.192/26", 3}},
     {{"10.0.0.0/24", 3}}},
    {"halves replace their parent", {{"10.0.0.0/23", 5}, {"10.0.0.0/24", 7}, {"10.0.1.0/24", 7}}, {{"10.0.0.0/23", 7}}},
    {"covered prefix of equal value goes", {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 1}}, {{"10.0.0.0/8", 1}}},
    {"nearer covering prefix of another value keeps it",
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/24", 1}},
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/24", 1}}},
    {"nearest covering of equal value removes", {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/24", 2}},
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}}},
    {"the /0 is never consulted", {{"0.0.0.0/0", 1}, {"10.0.0.0/8", 1}}, {{"0.0.0.0/0", 1}, {"10.0.0.0/8", 1}}},
    {"the /1 halves make the /0", {{"0.0.0.0/1", 4}, {"128.0.0.0/1", 4}, {"10.0.0.0/8", 4}},
     {{"0.0.0.0/0", 4}, {"10.0.0.0/8", 4}}},
    {"host pair at the top of the space", {{"255.255.255.254/32", 1}, {"255.255.255.255/32", 1}},
     {{"255.255.255.254/31", 1}}},
    {"empty", {}, {}},
  };
}

// In the host example two /128 make 2001:db8::/127, which joins 2001:db8::2/127 to a /126. In the
// mapped one the two /120 make a /119, which then goes because the /96 has the same value. The /63
// and /64 results put the merge on either side of the middle of the address.
template <>
std::vector<Example> Examples<Ipv6Family>()
{
  return {
    {"equal siblings merge", {{"2001:db8::/48", 1}, {"2001:db8:1::/48", 1}}, {{"2001:db8::/47", 1}}},
    {"unequal siblings stay", {{"2001:db8::/48", 1}, {"2001:db8:1::/48", 2}},
     {{"2001:db8::/48", 1}, {"2001:db8:1::/48", 2}}},
    {"adjacent non-siblings stay", {{"2001:db8:1::/48", 1}, {"2001:db8:2::/48", 1}},
     {{"2001:db8:1::/48", 1}, {"2001:db8:2::/48", 1}}},
    {"merges cascade",
     {{"2001:db8::/50", 3}, {"2001:db8:0:4000::/50", 3}, {"2001:db8:0:8000::/50", 3}, {"2001:db8:0:c000::/50", 3}},
     {{"2001:db8::/48", 3}}},
    {"halves replace their parent", {{"2001:db8::/31", 5}, {"2001:db8::/32", 7}, {"2001:db9::/32", 7}},
     {{"2001:db8::/31", 7}}},
    {"covered prefix of equal value goes", {{"2001:db8::/32", 1}, {"2001:db8:5::/48", 1}}, {{"2001:db8::/32", 1}}},
    {"nearer covering prefix of another value keeps it",
     {{"2001:db8::/32", 1}, {"2001:db8:5::/48", 2}, {"2001:db8:5:1::/64", 1}},
     {{"2001:db8::/32", 1}, {"2001:db8:5::/48", 2}, {"2001:db8:5:1::/64", 1}}},
    {"the /0 is never consulted", {{"::/0", 1}, {"2001:db8::/32", 1}}, {{"::/0", 1}, {"2001:db8::/32", 1}}},
    {"the /1 halves make the /0", {{"::/1", 4}, {"8000::/1", 4}, {"2001:db8::/32", 4}},
     {{"::/0", 4}, {"2001:db8::/32", 4}}},
    {"hosts cascade", {{"2001:db8::/128", 1}, {"2001:db8::1/128", 1}, {"2001:db8::2/127", 1}},
     {{"2001:db8::/126", 1}}},
    {"/64 halves make a /63", {{"2001:db8:0:0::/64", 2}, {"2001:db8:0:1::/64", 2}}, {{"2001:db8::/63", 2}}},
    {"/65 halves make a /64", {{"2001:db8::/65", 2}, {"2001:db8::8000:0:0:0/65", 2}}, {{"2001:db8::/64", 2}}},
    {"mapped space like IPv4", {{"::ffff:10.0.0.0/120", 1}, {"::ffff:10.0.1.0/120", 1}, {"::ffff:0:0/96", 1}},
     {{"::ffff:0:0/96", 1}}},
    {"host pair at the top of the space",
     {{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/128", 1}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", 1}},
     {{"ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/127", 1}}},
    {"empty", {}, {}},
  };
}

TYPED_TEST(GenericCoalesceTest, WorkedExamples)
{
  using F = TypeParam;
  for (const Example& example : Examples<F>()) {
    SCOPED_TRACE(example.name);
    Table<F> in, out;
    for (const auto& [text, id] : example.in)
      in.emplace(PrefixTest::Parse<F>(text), id);
    for (const auto& [text, id] : example.out)
      out.emplace(PrefixTest::Parse<F>(text), id);
    EXPECT_EQ(ToTable<F>(Ravek::Coalesce<F>(ToValues<F>(in))), out);
  }
}

TYPED_TEST(GenericCoalesceTest, RefusesInputOutOfForm)
{
  using F = TypeParam;
  using V = PrefixValue<F>;
  const Prefix<F> p = PrefixTest::Parse<F>(std::is_same_v<F, Ipv4Family> ? "10.0.0.0/8" : "2001:db8::/32");
  const V a{p.first, static_cast<uint8_t>(p.second), 1};
  const V longer{p.first, static_cast<uint8_t>(p.second + 8), 1};
  // The address after the network has its lowest bit set, far outside the mask of a /8 or /32.
  const V hostBits{PrefixTest::Next(p.first), static_cast<uint8_t>(p.second), 1};
  const V tooLong{p.first, static_cast<uint8_t>(F::Bits + 1), 1};
  const std::vector<std::pair<const char*, std::vector<V>>> cases = {
    {"out of order", {longer, a}},
    {"repeated", {a, a}},
    {"host bits set", {hostBits}},
    {"length above the width", {tooLong}},
  };
  for (const auto& [name, input] : cases)
    EXPECT_THROW(Ravek::Coalesce<F>(input), std::invalid_argument) << name;
  // The same two prefixes in the right order are accepted, and the longer one is pruned as
  // covered. The refusal above was thus for their order alone.
  EXPECT_EQ(Ravek::Coalesce<F>(std::vector<V>{a, longer}), std::vector<V>{a});

  // By length: each level in order and without host bits; a refused set of
  // levels is left as it was.
  for (const auto& [name, input] : std::vector<std::pair<const char*, std::vector<V>>>{
         {"out of order", {V{F::Span(longer.length, longer.network), longer.length, 1}, longer}},
         {"repeated", {a, a}},
         {"host bits set", {a, hostBits}},
       }) {
    PrefixLevels<F> levels = ToLevels<F>(input);
    // Levels are changed in place, so a copy is needed to show that a refusal comes before any
    // change.
    const PrefixLevels<F> was = levels;
    EXPECT_THROW(Ravek::CoalesceLevels<F>(levels), std::invalid_argument) << name;
    EXPECT_TRUE(levels == was) << name;
  }
  EXPECT_EQ(CoalesceInPlace<F>(std::vector<V>{a, longer}), std::vector<V>{a});
}

}  // namespace
