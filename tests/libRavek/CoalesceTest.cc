// Coalescing, checked on many random tables against brute-force oracles
// written here: longest-prefix answers by linear scan, and the minimal prefix
// cover of a set of addresses by merging address ranges. The family-generic
// coalescing (RavekCoalesce.hh) must give exactly the same table.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekCoalesce.hh>
#include <libRavek/RavekIpv4Routes.hh>

using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;
using Ravek::ipv4addr_t;

namespace {

using AsSet = std::set<uint32_t>;

uint64_t BlockSize(unsigned len) { return uint64_t{1} << (32 - len); }
ipv4addr_t HostBits(unsigned len) { return static_cast<ipv4addr_t>(BlockSize(len) - 1); }
uint64_t FirstOf(const Ipv4Prefix& p) { return p.Network().Raw(); }
uint64_t LastOf(const Ipv4Prefix& p) { return FirstOf(p) + BlockSize(p.MaskLength()) - 1; }

// Distinct value ids give distinct values; id 0 of the set table is the
// empty set.
template <typename V>
V ValueOf(int id);
template <>
uint8_t ValueOf<uint8_t>(int id)
{
  return static_cast<uint8_t>(id + 1);
}
template <>
AsSet ValueOf<AsSet>(int id)
{
  if (id == 0)
    return {};
  return {static_cast<uint32_t>(id), static_cast<uint32_t>(id) * 1000u + 64512u};
}

template <typename V>
using Entries = std::vector<std::pair<Ipv4Prefix, V>>;

// Longest-prefix match by scanning every entry; entries sorted longest first.
template <typename V>
class ScanOracle {
public:
  explicit ScanOracle(Entries<V> entries) : _entries(std::move(entries))
  {
    std::stable_sort(_entries.begin(), _entries.end(),
                     [](const auto& a, const auto& b) { return a.first.MaskLength() > b.first.MaskLength(); });
  }
  const std::pair<Ipv4Prefix, V>* Match(uint64_t addr) const
  {
    for (const auto& e : _entries)
      if (FirstOf(e.first) <= addr && addr <= LastOf(e.first))
        return &e;
    return nullptr;
  }

private:
  Entries<V> _entries;
};

// The union of the prefixes as merged address ranges [first, last].
std::vector<std::pair<uint64_t, uint64_t>> MergedRanges(const std::vector<Ipv4Prefix>& pfxs)
{
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& p : pfxs)
    ranges.emplace_back(FirstOf(p), LastOf(p));
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().second + 1)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  return merged;
}

// Each range split into maximal aligned blocks: the smallest prefix set
// covering exactly these addresses.
std::vector<Ipv4Prefix> MinimalCover(const std::vector<std::pair<uint64_t, uint64_t>>& ranges)
{
  std::vector<Ipv4Prefix> cover;
  for (auto [s, e] : ranges) {
    while (s <= e) {
      unsigned len = 0;
      while (len < 32 && (s % BlockSize(len) != 0 || s + BlockSize(len) - 1 > e))
        ++len;
      cover.emplace_back(Ipv4Address(static_cast<ipv4addr_t>(s)), static_cast<uint8_t>(len));
      s += BlockSize(len);
    }
  }
  return cover;
}

uint32_t CoveredCount(const std::vector<std::pair<uint64_t, uint64_t>>& ranges)
{
  uint64_t n = 0;
  for (const auto& [s, e] : ranges)
    n += e - s + 1;
  return n > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(n);
}

struct Shape {
  int count;      // about this many entries
  int numValues;  // values drawn from this many distinct ones
  bool top;       // /0, /1 and the ends of the address space may come up
};

// A random table with structure: clusters under one root, nested prefixes,
// runs of siblings, split parents, covering prefixes.
template <typename V>
Entries<V> Generate(std::mt19937& rng, const Shape& shape)
{
  std::map<Ipv4Prefix, int> table;
  std::vector<Ipv4Prefix> keys;
  auto put = [&](const Ipv4Prefix& p, int id) {
    if (p.MaskLength() == 0 && !shape.top)
      return;
    if (table.insert_or_assign(p, id).second)
      keys.push_back(p);
  };
  auto anyValue = [&] { return static_cast<int>(rng() % static_cast<unsigned>(shape.numValues)); };
  auto sameOr = [&](int id, unsigned percentSame) { return rng() % 100 < percentSame ? id : anyValue(); };
  auto within = [&](const Ipv4Prefix& outer, unsigned len) {
    ipv4addr_t addr = outer.Network().Raw() | (static_cast<ipv4addr_t>(rng()) & HostBits(outer.MaskLength()));
    return Ipv4Prefix(Ipv4Address(addr), static_cast<uint8_t>(len));
  };

  const unsigned rootLens[] = {0, 0, 4, 8, 8, 12, 16, 16, 20, 24};
  unsigned rootLen = rootLens[rng() % std::size(rootLens)];
  Ipv4Prefix root(Ipv4Address(static_cast<ipv4addr_t>(rng())), static_cast<uint8_t>(rootLen));
  unsigned spread = std::min(32u - rootLen, 2u + static_cast<unsigned>(rng() % 12));

  while (static_cast<int>(table.size()) < shape.count) {
    unsigned pick = rng() % 10;
    if (keys.empty() && pick >= 3)
      pick = 0;
    Ipv4Prefix base = keys.empty() ? root : keys[rng() % keys.size()];
    unsigned len = base.MaskLength();
    int baseValue = keys.empty() ? anyValue() : table[base];
    switch (pick) {
    case 0:
    case 1:
    case 2:  // anywhere under the root
      put(within(root, rootLen + static_cast<unsigned>(rng() % (spread + 1))), anyValue());
      break;
    case 3:
    case 4:  // nested inside an entry
      if (len < 32)
        put(within(base, std::min(32u, len + 1 + static_cast<unsigned>(rng() % 8))), sameOr(baseValue, 50));
      break;
    case 5:
    case 6: {  // a run of siblings at one length, mostly of one value
      if (len == 0)
        break;
      unsigned runLog = static_cast<unsigned>(rng() % 5);
      uint64_t step = BlockSize(len);
      uint64_t start = FirstOf(base) & ~(step * (uint64_t{1} << runLog) - 1);
      bool aligned = rng() % 2;
      uint64_t n = aligned ? uint64_t{1} << runLog : 2 + rng() % 7;
      if (!aligned)
        start = FirstOf(base);
      int id = sameOr(baseValue, 50);
      for (uint64_t i = 0; i < n; ++i) {
        uint64_t net = start + i * step;
        if (net > 0xffffffffu || rng() % 100 < 10)
          continue;  // off the end, or a gap
        put(Ipv4Prefix(Ipv4Address(static_cast<ipv4addr_t>(net)), static_cast<uint8_t>(len)), sameOr(id, 85));
      }
      break;
    }
    case 7: {  // both halves of an entry
      if (len == 32)
        break;
      int id = sameOr(baseValue, 40);
      put(Ipv4Prefix(base.Network(), static_cast<uint8_t>(len + 1)), id);
      put(Ipv4Prefix(Ipv4Address(static_cast<ipv4addr_t>(FirstOf(base) + BlockSize(len + 1))),
                     static_cast<uint8_t>(len + 1)),
          sameOr(id, 75));
      break;
    }
    case 8: {  // a covering entry
      unsigned up = 1 + static_cast<unsigned>(rng() % 8);
      unsigned wider = len > up ? len - up : (shape.top ? 0 : 1);
      if (wider < len)
        put(Ipv4Prefix(base.Network(), static_cast<uint8_t>(wider)), sameOr(baseValue, 50));
      break;
    }
    default:  // the ends of the space
      if (shape.top) {
        const char* edges[] = {"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1", "0.0.0.0/32", "255.255.255.255/32",
                               "255.255.255.254/32", "0.0.0.1/32", "128.0.0.0/2", "64.0.0.0/2"};
        Ipv4Prefix p;
        Ipv4Prefix::Parse(edges[rng() % std::size(edges)], p);
        put(p, anyValue());
      } else {
        put(within(root, rootLen + static_cast<unsigned>(rng() % (spread + 1))), anyValue());
      }
    }
  }

  Entries<V> out;
  for (const auto& [p, id] : table)
    out.emplace_back(p, ValueOf<V>(id));
  return out;
}

// Ids for values, equal exactly when the values are.
template <typename V>
class ValueIds {
public:
  uint32_t operator()(const V& value) { return _ids.emplace(value, static_cast<uint32_t>(_ids.size())).first->second; }

private:
  std::map<V, uint32_t> _ids;
};

// The table coalesced by the family-generic coalescing, values as ids.
template <typename V>
std::vector<Ravek::PrefixValue<Ravek::Ipv4Family>> GenericCoalesce(const Entries<V>& sorted, ValueIds<V>& ids)
{
  std::vector<Ravek::PrefixValue<Ravek::Ipv4Family>> in;
  for (const auto& [p, v] : sorted)
    in.push_back({p.Network().Raw(), p.MaskLength(), ids(v)});
  return Ravek::Coalesce<Ravek::Ipv4Family>(in);
}

template <typename V>
std::string Dump(const Entries<V>& entries)
{
  std::string s;
  for (const auto& e : entries)
    s += e.first.ToString() + " ";
  return s;
}

template <typename V>
void CheckOne(uint32_t seed, const Shape& shape)
{
  std::mt19937 rng(seed);
  const Entries<V> before = Generate<V>(rng, shape);
  SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(before.size()) + " entries, " +
               std::to_string(shape.numValues) + " values");

  Ipv4Routes<V> table;
  for (const auto& [p, v] : before)
    table[p] = v;
  ASSERT_EQ(table.Size(), before.size());
  table.Coalesce();
  Entries<V> after;
  table.SortByKey(after, true);
  ASSERT_LE(after.size(), before.size());

  ValueIds<V> ids;
  const auto generic = GenericCoalesce(before, ids);
  ASSERT_EQ(generic.size(), after.size()) << "generic coalescing, from " << Dump(before);
  for (size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(generic[i].network, after[i].first.Network().Raw()) << i;
    ASSERT_EQ(generic[i].length, after[i].first.MaskLength()) << i;
    ASSERT_EQ(generic[i].valueId, ids(after[i].second)) << i;
  }

  // Every address asked about: random ones, and the network and broadcast
  // address of every prefix before and after, with their neighbours.
  std::vector<uint64_t> addrs;
  for (int i = 0; i < 500; ++i)
    addrs.push_back(static_cast<ipv4addr_t>(rng()));
  for (const Entries<V>* list : {&before, static_cast<const Entries<V>*>(&after)})
    for (const auto& e : *list)
      for (uint64_t a : {FirstOf(e.first), LastOf(e.first)})
        for (uint64_t d : {uint64_t{0}, uint64_t{1}, uint64_t{0xffffffffu}})
          addrs.push_back((a + d) & 0xffffffffu);
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());

  const ScanOracle<V> was(before), is(after);
  for (uint64_t a : addrs) {
    const auto* m0 = was.Match(a);
    const auto* m1 = is.Match(a);
    ASSERT_EQ(m0 != nullptr, m1 != nullptr) << "address " << Ipv4Address(static_cast<ipv4addr_t>(a)).ToString();
    if (m0) {
      ASSERT_TRUE(m0->second == m1->second)
        << "address " << Ipv4Address(static_cast<ipv4addr_t>(a)).ToString() << " was " << m0->first.ToString()
        << ", is " << m1->first.ToString();
    }

    // The table's own lookups agree with the scan on the coalesced table.
    Ipv4Address addr(static_cast<ipv4addr_t>(a));
    std::pair<Ipv4Prefix, V> byValue, byNew;
    std::pair<Ipv4Prefix, const V*> byPointer;
    ASSERT_EQ(table.FindLongest(addr, byValue), m1 != nullptr);
    ASSERT_EQ(table.NewFindLongest(addr, byNew), m1 != nullptr);
    ASSERT_EQ(table.FindLongest(addr, byPointer), m1 != nullptr);
    if (m1) {
      ASSERT_EQ(byValue.first, m1->first);
      ASSERT_TRUE(byValue.second == m1->second);
      ASSERT_EQ(byNew.first, m1->first);
      ASSERT_TRUE(byNew.second == m1->second);
      ASSERT_EQ(byPointer.first, m1->first);
      ASSERT_TRUE(*byPointer.second == m1->second);
    }
  }

  // No two siblings of equal value remain.
  for (const auto& [p, v] : after) {
    if (p.MaskLength() == 0)
      continue;
    Ipv4Prefix sibling(Ipv4Address(p.Network().Raw() ^ static_cast<ipv4addr_t>(BlockSize(p.MaskLength()))),
                       p.MaskLength());
    V sv;
    if (table.Find(sibling, sv)) {
      ASSERT_FALSE(sv == v) << "equal siblings " << p.ToString() << " and " << sibling.ToString();
    }
  }

  // A second call changes nothing.
  Ipv4Routes<V> again = table;
  again.Coalesce();
  ASSERT_TRUE(again == table);

  // Same addresses covered; with one value and no /0, exactly the minimal cover.
  std::vector<Ipv4Prefix> keysBefore, keysAfter;
  for (const auto& e : before)
    keysBefore.push_back(e.first);
  table.GetAllKeys(keysAfter);
  auto ranges = MergedRanges(keysBefore);
  ASSERT_EQ(MergedRanges(keysAfter), ranges);
  Ipv4Routes<V> original;
  for (const auto& [p, v] : before)
    original[p] = v;
  ASSERT_EQ(original.AddressesCovered(), CoveredCount(ranges));
  ASSERT_EQ(table.AddressesCovered(), CoveredCount(ranges));

  bool hasTop = !after.empty() && after.front().first.MaskLength() == 0;
  if (shape.numValues == 1 && !hasTop) {
    ASSERT_EQ(keysAfter, MinimalCover(ranges)) << "got " << Dump(after);
  }
}

template <typename V>
void Sweep(uint32_t firstSeed, int tables, int minCount, int maxCount, std::vector<int> valueCounts)
{
  for (int i = 0; i < tables; ++i) {
    uint32_t seed = firstSeed + static_cast<uint32_t>(i);
    std::mt19937 pick(seed ^ 0x9e3779b9u);
    Shape shape;
    shape.count = minCount + static_cast<int>(pick() % static_cast<unsigned>(maxCount - minCount + 1));
    shape.numValues = valueCounts[pick() % valueCounts.size()];
    shape.top = pick() % 4 == 0;
    CheckOne<V>(seed, shape);
    if (::testing::Test::HasFatalFailure())
      return;
  }
}

}  // namespace

TEST(CoalesceTest, SmallTables)
{
  Sweep<uint8_t>(1000, 1500, 1, 24, {1, 1, 2, 3, 8});
}

TEST(CoalesceTest, MediumTables)
{
  Sweep<uint8_t>(20000, 120, 25, 400, {1, 2, 3, 40});
}

TEST(CoalesceTest, LargeTables)
{
  Sweep<uint8_t>(30000, 4, 2000, 3000, {1, 2, 40});
}

TEST(CoalesceTest, AsSetTables)
{
  Sweep<AsSet>(40000, 300, 1, 150, {1, 2, 3, 20});
}

TEST(CoalesceTest, GeneratorCoversTheCasesThatMatter)
{
  // The sweeps above are only as good as their tables: make sure they hold
  // nested prefixes, equal siblings, the /0 entry and merges that cascade.
  int nested = 0, equalSiblings = 0, top = 0, cascades = 0, allEqualChecked = 0;
  for (uint32_t seed = 1000; seed < 1300; ++seed) {
    std::mt19937 pick(seed ^ 0x9e3779b9u);
    Shape shape{1 + static_cast<int>(pick() % 24), 1, pick() % 4 == 0};
    std::mt19937 rng(seed);
    auto before = Generate<uint8_t>(rng, shape);
    Ipv4Routes<uint8_t> t;
    for (const auto& [p, v] : before)
      t[p] = v;
    for (size_t i = 0; i + 1 < before.size(); ++i) {
      nested += before[i].first.Contains(before[i + 1].first);
      equalSiblings += before[i].first.Combine(before[i + 1].first).first;
    }
    top += !before.empty() && before.front().first.MaskLength() == 0;
    t.Coalesce();
    std::vector<Ipv4Prefix> keys;
    t.GetAllKeys(keys);
    // A cascade made a parent of which at least one half was itself made.
    auto had = [&](const Ipv4Prefix& p) {
      return std::any_of(before.begin(), before.end(), [&](const auto& e) { return e.first == p; });
    };
    cascades += std::any_of(keys.begin(), keys.end(), [&](const Ipv4Prefix& k) {
      if (k.MaskLength() == 32 || had(k))
        return false;
      uint8_t half = static_cast<uint8_t>(k.MaskLength() + 1);
      Ipv4Prefix upper(Ipv4Address(static_cast<ipv4addr_t>(FirstOf(k) + BlockSize(half))), half);
      return !had(Ipv4Prefix(k.Network(), half)) || !had(upper);
    });
    allEqualChecked += keys.empty() || keys.front().MaskLength() != 0;
  }
  EXPECT_GT(nested, 600);
  EXPECT_GT(equalSiblings, 400);
  EXPECT_GT(top, 10);
  EXPECT_GT(cascades, 40);
  EXPECT_GT(allEqualChecked, 200);
}
