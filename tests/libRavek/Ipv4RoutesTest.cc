// Ipv4Routes: storage, listing, lookups and the coalescing edge cases.
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekIpv4Routes.hh>

using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;

namespace {

using Table = Ipv4Routes<uint8_t>;
using AsSet = std::set<uint32_t>;
using AsTable = Ipv4Routes<AsSet>;
// (prefix text, value), the way the cases below spell a table.
using Entries = std::vector<std::pair<std::string, int>>;

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so compiles only in
// void functions. After a failed parse the calling test is marked failed but carries on with
// whatever pfx holds, so a mistyped prefix can cause further failures behind the first one.
Ipv4Prefix P(const std::string& text)
{
  Ipv4Prefix pfx;
  EXPECT_TRUE(Ipv4Prefix::Parse(text, pfx)) << text;
  return pfx;
}

// Validity is checked separately so that a mistyped address is reported with its text. The
// constructor call follows either way, because EXPECT does not stop the function.
Ipv4Address A(const std::string& text)
{
  EXPECT_TRUE(Ipv4Address::IsValid(text)) << text;
  return Ipv4Address(text);
}

// Fills the table through operator[], so if a prefix is listed twice the later value wins. Values
// are narrowed to uint8_t and must stay within 0 to 255: 256 would be stored as 0.
Table Make(const Entries& entries)
{
  Table t;
  for (const auto& [text, value] : entries)
    t[P(text)] = static_cast<uint8_t>(value);
  return t;
}

// The table's entries, ascending, in the cases' notation.
template <typename V>
std::vector<std::pair<std::string, V>> ListOf(const Ipv4Routes<V>& t)
{
  // The sub-maps are hash maps with no useful order of their own, so sorting by key is what makes
  // a table comparable with a literal list. The expected lists must therefore be written in
  // ascending order: network first, then mask length.
  std::vector<std::pair<Ipv4Prefix, V>> sorted;
  t.SortByKey(sorted, true);
  std::vector<std::pair<std::string, V>> out;
  for (const auto& [pfx, value] : sorted)
    out.emplace_back(pfx.ToString(), value);
  return out;
}

// Widens the uint8_t values to int, which gives the same type as the literal case lists and makes
// failure messages show numbers instead of characters.
Entries List(const Table& t)
{
  Entries out;
  for (const auto& [text, value] : ListOf(t))
    out.emplace_back(text, value);
  return out;
}

std::string Show(const Entries& entries)
{
  std::string s;
  for (const auto& [text, value] : entries)
    s += text + "=" + std::to_string(value) + " ";
  return s;
}

// The using-declaration makes HaveWiderMatch public in this struct, so a case can call it directly
// with a chosen address, length and value instead of observing it only through Coalesce.
template <typename V>
struct Probe : Ipv4Routes<V> {
  using Ipv4Routes<V>::HaveWiderMatch;
};

}  // namespace

// ---------------------------------------------------------------- storage

TEST(Ipv4RoutesTest, NewTableIsEmpty)
{
  Table t;
  EXPECT_TRUE(t.Empty());
  EXPECT_EQ(t.Size(), 0u);
  // One sub-map for each mask length from 0 to 32, with the length as index. ASSERT is used
  // because a wrong count would make the checks that follow meaningless.
  ASSERT_EQ(t.HashMaps().size(), 33u);
  for (const auto& hm : t.HashMaps()) {
    EXPECT_TRUE(hm.empty());
    EXPECT_FLOAT_EQ(hm.max_load_factor(), 0.08f);
  }
  // Filled beforehand so that a sort which returned early on an empty table, leaving old contents
  // in place, would be noticed.
  std::vector<std::pair<Ipv4Prefix, uint8_t>> target = {{P("1.0.0.0/8"), 1}, {P("2.0.0.0/8"), 2}};
  t.SortByKey(target, true);
  EXPECT_TRUE(target.empty());
  t.SortByKey(target, false);
  EXPECT_TRUE(target.empty());
}

TEST(Ipv4RoutesTest, SubscriptInsertsValueInitializedOnce)
{
  Table t;
  // The reference points at the stored value: assigning 7 through it below must be visible to the
  // next lookup of the same prefix.
  uint8_t& v = t[P("10.0.0.0/8")];
  EXPECT_EQ(v, 0);
  EXPECT_EQ(t.Size(), 1u);
  v = 7;
  EXPECT_EQ(t[P("10.0.0.0/8")], 7);  // present: stored value, no new entry
  EXPECT_EQ(t.Size(), 1u);
  t[P("10.0.0.0/8")] = 1;  // stored twice stays one entry
  EXPECT_EQ(t.Size(), 1u);

  t[P("10.0.0.0/16")] = 2;  // same network, other length: another entry
  t[P("0.0.0.0/0")] = 3;    // lives in sub-map 0 and counts
  t[P("255.255.255.255/32")] = 4;
  EXPECT_EQ(t.Size(), 4u);
  EXPECT_FALSE(t.Empty());
  EXPECT_EQ(t.HashMaps()[0].size(), 1u);
  EXPECT_EQ(t.HashMaps()[8].size(), 1u);
  EXPECT_EQ(t.HashMaps()[16].size(), 1u);
  EXPECT_EQ(t.HashMaps()[32].size(), 1u);
  EXPECT_EQ(t.HashMaps()[16].at(A("10.0.0.0")), 2);
  EXPECT_EQ(List(t), (Entries{{"0.0.0.0/0", 3}, {"10.0.0.0/8", 1}, {"10.0.0.0/16", 2}, {"255.255.255.255/32", 4}}));

  AsTable s;
  EXPECT_TRUE(s[P("192.0.2.0/24")].empty());
  s[P("192.0.2.0/24")] = {3, 1, 2};
  s[P("192.0.2.0/24")] = {5};  // the whole set is replaced
  EXPECT_EQ(s[P("192.0.2.0/24")], AsSet{5});
  EXPECT_EQ(s.Size(), 1u);
}

TEST(Ipv4RoutesTest, MaskLengthAbove32IsRefused)
{
  Table t;
  Ipv4Prefix tooLong(A("10.0.0.1"), 33);
  // Valid sub-map indexes end at 32. The subscript returns a reference and has no result to signal
  // refusal with, so it throws, while Add, Find and Delete return false. A refused Find also
  // leaves the output value at 9, and none of the calls may create an entry.
  EXPECT_THROW(t[tooLong], std::out_of_range);
  EXPECT_FALSE(t.Add(tooLong, 1));
  uint8_t v = 9;
  EXPECT_FALSE(t.Find(tooLong, v));
  EXPECT_EQ(v, 9);
  EXPECT_FALSE(t.Delete(tooLong));
  EXPECT_TRUE(t.Empty());
}

TEST(Ipv4RoutesTest, ClearEmpties)
{
  // The lengths 0, 8 and 32 put entries in the first, a middle and the last sub-map, so a clearing
  // loop that missed either end would leave something behind.
  Table t = Make({{"0.0.0.0/0", 1}, {"10.0.0.0/8", 1}, {"1.2.3.4/32", 1}});
  t.Clear();
  EXPECT_TRUE(t.Empty());
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_TRUE(List(t).empty());
  t[P("10.0.0.0/8")] = 2;  // usable afterwards
  EXPECT_EQ(List(t), (Entries{{"10.0.0.0/8", 2}}));
}

TEST(Ipv4RoutesTest, CopyIsIndependent)
{
  const Entries src = {{"0.0.0.0/0", 1}, {"10.0.0.0/8", 2}, {"10.0.0.0/16", 3}, {"192.0.2.1/32", 4}};
  Table source = Make(src);
  source.MaxLoadFactor(0.5f);
  // The target starts with a /12 the source lacks and a /8 with another value. Assignment must
  // drop the first and change the second from 9 to 2; merging the tables would leave five entries
  // instead of four.
  Table copy = Make({{"172.16.0.0/12", 9}, {"10.0.0.0/8", 9}});
  copy = source;  // old entries of the target are gone
  EXPECT_EQ(List(copy), src);
  EXPECT_FLOAT_EQ(copy.HashMaps()[8].max_load_factor(), 0.5f);

  // One value changed, one entry added and one removed, so the copy again holds 4 - 1 + 1 = 4
  // entries. Neither these edits nor clearing the source may show in the other table.
  copy[P("10.0.0.0/8")] = 7;
  copy[P("11.0.0.0/8")] = 7;
  copy.Delete(P("0.0.0.0/0"));
  EXPECT_EQ(List(source), src);
  source.Clear();
  EXPECT_EQ(copy.Size(), 4u);

  Table constructed(copy);
  EXPECT_TRUE(constructed == copy);
}

TEST(Ipv4RoutesTest, SortByKeyOrdersAndReplacesTarget)
{
  const Entries entries = {{"10.1.0.0/16", 1}, {"0.0.0.0/0", 2},   {"10.0.0.0/16", 3}, {"10.0.0.0/8", 4},
                           {"255.255.255.255/32", 5}, {"0.0.0.0/32", 6}, {"128.0.0.0/1", 7}, {"10.0.0.0/24", 8}};
  Table t = Make(entries);
  // The targets start with 100 and 3 elements for a table of 8 entries, so one has to shrink and
  // the other to grow. Any filler left over would show as a wrong size or a wrong prefix.
  std::vector<std::pair<Ipv4Prefix, uint8_t>> asc(100, {P("1.1.1.1/32"), 99}), desc(3, {P("2.0.0.0/8"), 99});
  t.SortByKey(asc, true);
  t.SortByKey(desc, false);
  ASSERT_EQ(asc.size(), entries.size());
  ASSERT_EQ(desc.size(), entries.size());
  const char* order[] = {"0.0.0.0/0",   "0.0.0.0/32",  "10.0.0.0/8",  "10.0.0.0/16",
                         "10.0.0.0/24", "10.1.0.0/16", "128.0.0.0/1", "255.255.255.255/32"};
  for (size_t i = 0; i < asc.size(); ++i) {
    EXPECT_EQ(asc[i].first.ToString(), order[i]);
    // The descending list must be the exact mirror of the ascending one: with 8 entries, asc[0]
    // pairs with desc[7].
    EXPECT_EQ(desc[asc.size() - 1 - i].first, asc[i].first);
    EXPECT_EQ(desc[asc.size() - 1 - i].second, asc[i].second);
    uint8_t v = 0;
    EXPECT_TRUE(t.Find(asc[i].first, v));
    EXPECT_EQ(v, asc[i].second);
  }
  Table::KeyLess less;
  Table::KeyGreater greater;
  // The values run against the keys here, 9 on the smaller prefix and 1 on the larger, so a
  // comparison that looked at values first would answer false.
  EXPECT_TRUE(less({P("10.0.0.0/8"), 9}, {P("10.0.0.0/16"), 1}));
  EXPECT_FALSE(less({P("10.0.0.0/8"), 1}, {P("10.0.0.0/8"), 9}));  // values never compared
  EXPECT_TRUE(greater({P("10.1.0.0/16"), 1}, {P("10.0.0.0/24"), 9}));
}

// ---------------------------------------------------------------- other members

TEST(Ipv4RoutesTest, AddDeleteFind)
{
  Table t;
  EXPECT_TRUE(t.Add(P("10.0.0.0/8"), 1));
  EXPECT_FALSE(t.Add(P("10.0.0.0/8"), 2));  // present: value kept
  EXPECT_TRUE(t.Add(P("10.0.0.0/16"), 3));
  uint8_t v = 0;
  EXPECT_TRUE(t.Find(P("10.0.0.0/8"), v));
  EXPECT_EQ(v, 1);
  // A marker to show that a failed Find does not write its output. Both lookups below lie inside
  // stored prefixes, the /9 in the /8 and the /24 in the /16 as well, yet covering entries do not
  // count for this overload.
  v = 42;
  EXPECT_FALSE(t.Find(P("10.0.0.0/9"), v));  // exact only
  EXPECT_FALSE(t.Find(P("10.0.0.0/24"), v));
  EXPECT_EQ(v, 42);

  Table other = Make({{"10.0.0.0/8", 5}, {"192.0.2.0/24", 6}, {"0.0.0.0/0", 7}});
  t.Add(other);  // other's values win
  EXPECT_EQ(List(t), (Entries{{"0.0.0.0/0", 7}, {"10.0.0.0/8", 5}, {"10.0.0.0/16", 3}, {"192.0.2.0/24", 6}}));
  t.Add(t);  // adding a table to itself changes nothing
  EXPECT_EQ(t.Size(), 4u);

  EXPECT_TRUE(t.Delete(P("10.0.0.0/8")));
  EXPECT_FALSE(t.Delete(P("10.0.0.0/8")));
  EXPECT_FALSE(t.Delete(P("10.0.0.0/24")));
  EXPECT_TRUE(t.Delete(P("0.0.0.0/0")));
  EXPECT_EQ(List(t), (Entries{{"10.0.0.0/16", 3}, {"192.0.2.0/24", 6}}));

  // The same pair is used for a hit and then a miss. The miss has to reset the flag to false,
  // otherwise the true from the first call would remain.
  std::pair<bool, uint8_t> found{false, 0};
  t.FindInSubMap(t.HashMaps()[24], A("192.0.2.0"), found);
  EXPECT_TRUE(found.first);
  EXPECT_EQ(found.second, 6);
  t.FindInSubMap(t.HashMaps()[24], A("192.0.3.0"), found);
  EXPECT_FALSE(found.first);
}

TEST(Ipv4RoutesTest, LongestMatchTable)
{
  const Table t = Make({{"0.0.0.0/0", 1},   {"10.0.0.0/8", 2},         {"10.1.0.0/16", 3},
                        {"10.1.1.0/24", 4}, {"10.1.1.128/25", 5},      {"10.1.1.255/32", 6},
                        {"128.0.0.0/1", 7}, {"255.255.255.255/32", 8}, {"10.0.0.0/16", 9}});
  struct Case {
    const char* addr;
    std::vector<const char*> matches;  // longest first
  } cases[] = {
    {"10.1.1.255", {"10.1.1.255/32", "10.1.1.128/25", "10.1.1.0/24", "10.1.0.0/16", "10.0.0.0/8", "0.0.0.0/0"}},
    {"10.1.1.254", {"10.1.1.128/25", "10.1.1.0/24", "10.1.0.0/16", "10.0.0.0/8", "0.0.0.0/0"}},
    {"10.1.1.127", {"10.1.1.0/24", "10.1.0.0/16", "10.0.0.0/8", "0.0.0.0/0"}},
    {"10.1.2.0", {"10.1.0.0/16", "10.0.0.0/8", "0.0.0.0/0"}},
    {"10.0.255.255", {"10.0.0.0/16", "10.0.0.0/8", "0.0.0.0/0"}},
    {"10.255.0.0", {"10.0.0.0/8", "0.0.0.0/0"}},
    {"9.255.255.255", {"0.0.0.0/0"}},
    {"0.0.0.0", {"0.0.0.0/0"}},
    {"128.0.0.0", {"128.0.0.0/1", "0.0.0.0/0"}},
    {"255.255.255.255", {"255.255.255.255/32", "128.0.0.0/1", "0.0.0.0/0"}},
    {"255.255.255.254", {"128.0.0.0/1", "0.0.0.0/0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    Ipv4Address addr = A(c.addr);
    // The longest match is the first in the row. Looking it up exactly in the table gives the
    // expected value, and the ASSERT stops the test if a row names a prefix that was never stored.
    Ipv4Prefix expected = P(c.matches.front());
    uint8_t expectedValue = 0;
    ASSERT_TRUE(t.Find(expected, expectedValue));

    std::pair<Ipv4Prefix, uint8_t> byValue, byNew;
    std::pair<Ipv4Prefix, const uint8_t*> byPointer;
    ASSERT_TRUE(t.FindLongest(addr, byValue));
    ASSERT_TRUE(t.NewFindLongest(addr, byNew));
    ASSERT_TRUE(t.FindLongest(addr, byPointer));
    EXPECT_EQ(byValue.first, expected);
    EXPECT_EQ(byValue.second, expectedValue);
    EXPECT_EQ(byNew, byValue);
    EXPECT_EQ(byPointer.first, expected);
    // The pointer form must yield the address of the value inside the sub-map, not of a copy, so
    // the pointer is usable only as long as that entry exists.
    EXPECT_EQ(byPointer.second, &t.HashMaps()[expected.MaskLength()].at(expected.Network()));

    // Starts with an unrelated element, which must be gone afterwards. The matches are then
    // compared by position, so their order from longest to shortest is checked as well as their
    // number.
    std::vector<std::pair<Ipv4Prefix, uint8_t>> all = {{P("1.0.0.0/8"), 1}};
    ASSERT_TRUE(t.Find(addr, all));
    ASSERT_EQ(all.size(), c.matches.size());
    for (size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].first, P(c.matches[i]));
      uint8_t v = 0;
      t.Find(all[i].first, v);
      EXPECT_EQ(all[i].second, v);
    }
  }
}

TEST(Ipv4RoutesTest, NoMatchLeavesResultAlone)
{
  const Table empty;
  const Table t = Make({{"10.0.0.0/8", 1}, {"192.0.2.0/24", 2}});
  for (const Table* table : {&empty, &t}) {
    std::pair<Ipv4Prefix, uint8_t> byValue{P("1.0.0.0/8"), 77}, byNew = byValue;
    std::pair<Ipv4Prefix, const uint8_t*> byPointer{P("1.0.0.0/8"), nullptr};
    EXPECT_FALSE(table->FindLongest(A("11.0.0.0"), byValue));
    EXPECT_FALSE(table->NewFindLongest(A("11.0.0.0"), byNew));
    EXPECT_FALSE(table->FindLongest(A("11.0.0.0"), byPointer));
    EXPECT_EQ(byValue, std::make_pair(P("1.0.0.0/8"), uint8_t{77}));
    EXPECT_EQ(byNew, byValue);
    EXPECT_EQ(byPointer.second, nullptr);
    // The list form differs from the longest-match forms on failure: it returns false but empties
    // its output, while those leave theirs as it was.
    std::vector<std::pair<Ipv4Prefix, uint8_t>> all = {{P("1.0.0.0/8"), 1}};
    EXPECT_FALSE(table->Find(A("192.0.3.0"), all));
    EXPECT_TRUE(all.empty());
  }
}

TEST(Ipv4RoutesTest, EqualityComparesEntriesAndValues)
{
  Table a = Make({{"10.0.0.0/8", 1}, {"0.0.0.0/0", 2}, {"10.0.0.0/16", 3}});
  Table b = Make({{"10.0.0.0/16", 3}, {"10.0.0.0/8", 1}, {"0.0.0.0/0", 2}});  // other insertion order
  // A different load factor changes the bucket layout and possibly the iteration order, neither of
  // which may affect equality.
  b.MaxLoadFactor(1.0f);
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  b[P("10.0.0.0/16")] = 4;
  EXPECT_TRUE(a != b);
  b[P("10.0.0.0/16")] = 3;
  b[P("10.0.0.0/17")] = 3;
  EXPECT_TRUE(a != b);
  b.Delete(P("10.0.0.0/17"));
  b.Delete(P("10.0.0.0/16"));
  // Both tables now hold three entries with the same values and networks; only the length 15
  // against 16 differs. Comparing the total size or the values alone would miss it.
  b[P("10.0.0.0/15")] = 3;  // same size, other key
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(Table() == Table());
}

TEST(Ipv4RoutesTest, KeysSizesAndSortByValue)
{
  Table t = Make({{"10.0.0.0/16", 2}, {"10.0.0.0/8", 3}, {"0.0.0.0/0", 1}, {"192.0.2.0/24", 2}, {"9.0.0.0/8", 3}});
  std::vector<Ipv4Prefix> keys = {P("1.0.0.0/8")};
  t.GetAllKeys(keys);
  std::vector<Ipv4Prefix> expectedKeys = {P("0.0.0.0/0"), P("9.0.0.0/8"), P("10.0.0.0/8"), P("10.0.0.0/16"),
                                          P("192.0.2.0/24")};
  EXPECT_EQ(keys, expectedKeys);

  // The result has one (length, count) pair for each length from 0 to 32, including lengths with
  // no entries, and replaces what the vector held.
  std::vector<std::pair<uint8_t, uint32_t>> sizes = {{99, 99}};
  t.HashSizes(sizes);
  ASSERT_EQ(sizes.size(), 33u);
  for (unsigned len = 0; len <= 32; ++len) {
    EXPECT_EQ(sizes[len].first, len);
    EXPECT_EQ(sizes[len].second, t.HashMaps()[len].size());
  }
  EXPECT_EQ(sizes[8].second, 2u);

  std::vector<std::pair<Ipv4Prefix, uint8_t>> byValue = {{P("1.0.0.0/8"), 1}};
  t.SortByValue(byValue);
  std::vector<std::pair<Ipv4Prefix, uint8_t>> expected = {{P("0.0.0.0/0"), 1},
                                                          {P("10.0.0.0/16"), 2},
                                                          {P("192.0.2.0/24"), 2},
                                                          {P("9.0.0.0/8"), 3},
                                                          {P("10.0.0.0/8"), 3}};
  EXPECT_EQ(byValue, expected);

  // Enough entries that an unstable sort would mix up the prefixes of a value.
  Table big;
  // The multiplication wraps modulo 2^32 and scatters the addresses; lengths cycle through 8 to 32
  // and values through 0 to 2, so each value has many prefixes. The size is compared with
  // big.Size() rather than 500, so the check does not rely on every prefix being distinct.
  for (uint32_t i = 0; i < 500; ++i)
    big[Ipv4Prefix(Ipv4Address(i * 2654435761u), static_cast<uint8_t>(8 + i % 25))] = static_cast<uint8_t>(i % 3);
  big.SortByValue(byValue);
  ASSERT_EQ(byValue.size(), big.Size());
  for (size_t i = 1; i < byValue.size(); ++i)
    ASSERT_TRUE(byValue[i - 1].second < byValue[i].second ||
                (byValue[i - 1].second == byValue[i].second && byValue[i - 1].first < byValue[i].first))
      << i;

  AsTable s;
  // std::set compares lexicographically, so {1} comes before {1, 5}, and both before {2}, although
  // {1, 5} has more elements.
  s[P("10.0.0.0/8")] = {2};
  s[P("11.0.0.0/8")] = {1, 5};
  s[P("12.0.0.0/8")] = {1};
  std::vector<std::pair<Ipv4Prefix, AsSet>> sets;
  s.SortByValue(sets);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].first, P("12.0.0.0/8"));
  EXPECT_EQ(sets[1].first, P("11.0.0.0/8"));
  EXPECT_EQ(sets[2].first, P("10.0.0.0/8"));
}

TEST(Ipv4RoutesTest, AddressesCoveredTable)
{
  // Each address counts once, however many prefixes contain it: a /24, a /25 inside it and another
  // /24 give 256 + 0 + 256 = 512. The result is 32 bits wide, so the full space of 2^32 is
  // reported as 4294967295. The last row reaches that number by plain addition, 2^31 + 2^30 + ...
  // + 1.
  struct Case {
    std::vector<const char*> prefixes;
    uint32_t covered;
  } cases[] = {
    {{}, 0},
    {{"1.2.3.4/32"}, 1},
    {{"192.0.2.0/24"}, 256},
    {{"10.0.0.0/8", "10.1.0.0/16", "10.1.1.0/24"}, 1u << 24},  // nested counts once
    {{"10.0.0.0/24", "10.0.1.0/24"}, 512},                     // adjacent
    {{"10.0.0.0/24", "10.0.0.128/25", "10.0.2.0/24"}, 512},
    {{"0.0.0.0/32", "255.255.255.255/32"}, 2},
    {{"128.0.0.0/1"}, 1u << 31},
    {{"0.0.0.0/1", "128.0.0.0/2"}, 3u << 30},
    {{"0.0.0.0/0"}, 4294967295u},  // 2^32 addresses saturate
    {{"0.0.0.0/0", "10.0.0.0/8"}, 4294967295u},
    {{"0.0.0.0/1", "128.0.0.0/1"}, 4294967295u},
    {{"0.0.0.0/1", "128.0.0.0/2", "192.0.0.0/2"}, 4294967295u},
    {{"0.0.0.0/1", "128.0.0.0/2", "192.0.0.0/3", "224.0.0.0/4", "240.0.0.0/5", "248.0.0.0/6", "252.0.0.0/7",
      "254.0.0.0/8", "255.0.0.0/9", "255.128.0.0/10", "255.192.0.0/11", "255.224.0.0/12", "255.240.0.0/13",
      "255.248.0.0/14", "255.252.0.0/15", "255.254.0.0/16", "255.255.0.0/17", "255.255.128.0/18",
      "255.255.192.0/19", "255.255.224.0/20", "255.255.240.0/21", "255.255.248.0/22", "255.255.252.0/23",
      "255.255.254.0/24", "255.255.255.0/25", "255.255.255.128/26", "255.255.255.192/27", "255.255.255.224/28",
      "255.255.255.240/29", "255.255.255.248/30", "255.255.255.252/31", "255.255.255.254/32"},
     4294967295u},  // everything but the last address: exactly the maximum
  };
  for (const auto& c : cases) {
    Table t;
    for (const char* text : c.prefixes)
      t[P(text)] = 1;
    EXPECT_EQ(t.AddressesCovered(), c.covered) << Show(List(t));
  }
}

TEST(Ipv4RoutesTest, MaxLoadFactorAppliesToEverySubMap)
{
  Table t = Make({{"10.0.0.0/8", 1}});
  t.MaxLoadFactor(0.75f);
  for (const auto& hm : t.HashMaps())
    EXPECT_FLOAT_EQ(hm.max_load_factor(), 0.75f);
  EXPECT_EQ(List(t), (Entries{{"10.0.0.0/8", 1}}));
}

// ---------------------------------------------------------------- coalescing

TEST(Ipv4RoutesTest, CoalesceTable)
{
  struct Case {
    const char* what;
    Entries before;
    Entries after;
  } cases[] = {
    {"empty", {}, {}},
    {"equal siblings merge", {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 1}}, {{"10.0.0.0/23", 1}}},
    {"unequal siblings stay",
     {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 2}},
     {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 2}}},
    {"adjacent non-siblings stay",
     {{"10.0.1.0/24", 1}, {"10.0.2.0/24", 1}},
     {{"10.0.1.0/24", 1}, {"10.0.2.0/24", 1}}},
    {"four /26 cascade to a /24",
     {{"10.0.0.0/26", 3}, {"10.0.0.64/26", 3}, {"10.0.0.128/26", 3}, {"10.0.0.192/26", 3}},
     {{"10.0.0.0/24", 3}}},
    {"cascade over mixed lengths",
     {{"10.0.0.0/24", 1}, {"10.0.1.0/24", 1}, {"10.0.2.0/23", 1}},
     {{"10.0.0.0/22", 1}}},
    {"merged parent overwrites the old parent",
     {{"10.0.0.0/23", 5}, {"10.0.0.0/24", 7}, {"10.0.1.0/24", 7}},
     {{"10.0.0.0/23", 7}}},
    {"overwritten parent merges on",
     {{"10.0.0.0/23", 5}, {"10.0.0.0/24", 7}, {"10.0.1.0/24", 7}, {"10.0.2.0/23", 7}},
     {{"10.0.0.0/22", 7}}},
    {"covered by an equal wider entry",
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 1}},
     {{"10.0.0.0/8", 1}}},
    {"covered by an unequal wider entry",
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}},
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}}},
    {"a nearer covering entry of another value keeps the entry",
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/24", 1}},
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/24", 1}}},
    {"only the nearest covering entry decides",
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/24", 2}, {"10.1.1.0/28", 1}},
     {{"10.0.0.0/8", 1}, {"10.1.0.0/16", 2}, {"10.1.1.0/28", 1}}},
    {"equal chain collapses to the widest",
     {{"10.0.0.0/8", 4}, {"10.1.0.0/16", 4}, {"10.1.1.0/24", 4}, {"10.1.1.1/32", 4}},
     {{"10.0.0.0/8", 4}}},
    {"a merged parent covers an equal entry inside",
     {{"10.0.0.0/25", 1}, {"10.0.0.128/25", 1}, {"10.0.0.7/32", 1}},
     {{"10.0.0.0/24", 1}}},
    {"/0 is never consulted",
     {{"0.0.0.0/0", 1}, {"10.0.0.0/8", 1}},
     {{"0.0.0.0/0", 1}, {"10.0.0.0/8", 1}}},
    {"halves of the space become /0",
     {{"0.0.0.0/1", 2}, {"128.0.0.0/1", 2}},
     {{"0.0.0.0/0", 2}}},
    {"entries inside a new /0 stay",
     {{"0.0.0.0/1", 2}, {"128.0.0.0/1", 2}, {"10.0.0.0/8", 2}, {"192.0.0.0/8", 3}, {"192.1.0.0/16", 2}},
     {{"0.0.0.0/0", 2}, {"10.0.0.0/8", 2}, {"192.0.0.0/8", 3}, {"192.1.0.0/16", 2}}},
    {"a new /0 overwrites the old one",
     {{"0.0.0.0/0", 9}, {"0.0.0.0/1", 2}, {"128.0.0.0/1", 2}},
     {{"0.0.0.0/0", 2}}},
    {"/1 covers equal entries",
     {{"128.0.0.0/1", 2}, {"200.0.0.0/8", 2}, {"0.0.0.0/1", 3}},
     {{"0.0.0.0/1", 3}, {"128.0.0.0/1", 2}}},
    {"top of the space",
     {{"255.255.255.254/32", 1}, {"255.255.255.255/32", 1}},
     {{"255.255.255.254/31", 1}}},
    {"wrap-around is no sibling",
     {{"255.255.255.255/32", 1}, {"0.0.0.0/32", 1}},
     {{"0.0.0.0/32", 1}, {"255.255.255.255/32", 1}}},
    {"bottom of the space", {{"0.0.0.0/32", 1}, {"0.0.0.1/32", 1}}, {{"0.0.0.0/31", 1}}},
    {"/32 runs merge to the aligned blocks",
     {{"10.0.0.1/32", 1}, {"10.0.0.2/32", 1}, {"10.0.0.3/32", 1}, {"10.0.0.4/32", 1}, {"10.0.0.5/32", 1},
      {"10.0.0.6/32", 1}},
     {{"10.0.0.1/32", 1}, {"10.0.0.2/31", 1}, {"10.0.0.4/31", 1}, {"10.0.0.6/32", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Table t = Make(c.before);
    t.Coalesce();
    EXPECT_EQ(List(t), c.after) << "got " << Show(List(t));
    // One call must reach the final state, so running it on its own result may change nothing.
    // This would catch a merge or a cover that only becomes possible late in the first call and is
    // missed.
    Table again = t;
    again.Coalesce();
    EXPECT_TRUE(again == t) << "second call changed " << Show(List(again));
  }
}

TEST(Ipv4RoutesTest, CoalesceComparesAsSets)
{
  struct Case {
    // The same pair of sets is tried as siblings and as an inner entry under a wider one, and the
    // flag holds for both. A subset is not enough, and an empty set equals only another empty set,
    // not {0}.
    AsSet a, b;
    bool merged;
  } cases[] = {
    {{1, 2}, {1, 2}, true},
    {{1, 2}, {1, 2, 3}, false},
    {{1, 2}, {2, 1}, true},
    {{}, {}, true},
    {{}, {0}, false},
    {{4200000000u}, {4200000000u}, true},
  };
  for (const auto& c : cases) {
    AsTable t;
    t[P("10.0.0.0/24")] = c.a;
    t[P("10.0.1.0/24")] = c.b;
    t.Coalesce();
    EXPECT_EQ(t.Size(), c.merged ? 1u : 2u);
    if (c.merged) {
      AsSet v;
      ASSERT_TRUE(t.Find(P("10.0.0.0/23"), v));
      EXPECT_EQ(v, c.a);
    }
    // Covering works by the same equality.
    AsTable n;
    n[P("10.0.0.0/8")] = c.a;
    n[P("10.1.0.0/16")] = c.b;
    n.Coalesce();
    EXPECT_EQ(n.Size(), c.merged ? 1u : 2u);
  }
}

TEST(Ipv4RoutesTest, CoalesceWithOwnPredicate)
{
  // Values that agree in their low bit count as equal; the survivor keeps
  // the value of the walked entry, so only the structure is checked.
  Table t = Make({{"10.0.0.0/24", 1}, {"10.0.1.0/24", 3}, {"10.0.0.0/8", 5}, {"10.2.0.0/16", 2}});
  t.Coalesce([](uint8_t a, uint8_t b) { return (a & 1) == (b & 1); });
  std::vector<Ipv4Prefix> keys;
  t.GetAllKeys(keys);
  EXPECT_EQ(keys, (std::vector<Ipv4Prefix>{P("10.0.0.0/8"), P("10.2.0.0/16")}));
}

TEST(Ipv4RoutesTest, HaveWiderMatchStopsAtNearestCoveringEntry)
{
  Probe<uint8_t> t;
  t[P("0.0.0.0/0")] = 1;
  t[P("10.0.0.0/8")] = 1;
  t[P("10.1.0.0/16")] = 2;
  std::equal_to<uint8_t> eq;
  struct Case {
    const char* addr;
    uint8_t len, value;
    bool match;
  } cases[] = {
    {"10.1.1.0", 24, 2, true},   // nearest is the /16
    {"10.1.1.0", 24, 1, false},  // the /8 behind it does not count
    {"10.2.0.0", 16, 1, true},
    {"10.2.0.0", 16, 2, false},
    {"10.1.0.0", 16, 1, true},  // an entry is not its own cover
    {"11.0.0.0", 8, 1, false},  // only /0 covers it, and /0 is never consulted
    {"10.0.0.0", 1, 1, false},  // nothing shorter than 1 is searched
    {"0.0.0.0", 0, 1, false},
  };
  // The length is cast to int for the message because a uint8_t would be streamed as a character.
  for (const auto& c : cases)
    EXPECT_EQ(t.HaveWiderMatch(A(c.addr), c.len, c.value, eq), c.match) << c.addr << "/" << int(c.len);
}
