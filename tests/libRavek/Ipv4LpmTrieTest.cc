// The IPv4 longest-prefix-match trie, built from an Ipv4Routes table, against
// the table's own FindLongest, which serves as the oracle: on hand-made edge
// cases, on every address around every prefix boundary of random tables, on
// every address of tiny tables over a small range, and on random addresses of
// a large random table.
#include <libRavek/RavekIpv4Routes.hh>
#include <libRavek/RavekLpmIndex.hh>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sanitized.hh"

using Ravek::Ipv4Address;
using Ravek::ipv4addr_t;
using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;
using Trie = Ravek::LpmTrie<Ravek::Ipv4Family>;
using View = Ravek::LpmTrieView<Ravek::Ipv4Family>;

namespace {

using ASSet = std::set<uint32_t>;
using Table = Ipv4Routes<ASSet>;

constexpr bool Sanitized = OstrelTest::kSanitized;

Ipv4Prefix P(const std::string& text)
{
  Ipv4Prefix pfx;
  if (!Ipv4Prefix::Parse(text, pfx))
    throw std::invalid_argument("bad prefix " + text);
  return pfx;
}

ipv4addr_t A(const std::string& text)
{
  ipv4addr_t addr = 0;
  if (!Ipv4Address::Parse(text, addr))
    throw std::invalid_argument("bad address " + text);
  return addr;
}

// A trie built from a table's entries, with its values: equal values share
// one id.
struct Built {
  Trie trie;
  std::vector<ASSet> values;
};

Built Build(const Table& table)
{
  Built built;
  std::map<ASSet, uint32_t> ids;
  std::vector<Trie::Route> routes;
  const auto& hashMaps = table.HashMaps();
  for (size_t len = 0; len < hashMaps.size(); ++len)
    for (const auto& kv : hashMaps[len]) {
      const auto [it, added] = ids.emplace(kv.second, static_cast<uint32_t>(built.values.size()));
      if (added)
        built.values.push_back(kv.second);
      routes.push_back({kv.first.Raw(), static_cast<uint8_t>(len), it->second});
    }
  built.trie.Build(std::move(routes));
  return built;
}

// The trie and FindLongest agree on addr: both find nothing, or both find
// the same prefix with equal values; a view over the trie's arrays gives the
// same code.
::testing::AssertionResult SameAnswer(const Table& table, const Built& built, ipv4addr_t addr)
{
  std::pair<Ipv4Prefix, const ASSet*> want;
  const bool wantFound = table.FindLongest(Ipv4Address(addr), want);
  const uint32_t code = built.trie.Code(addr);
  const bool gotFound = Trie::Routed(code);
  const Ipv4Prefix got = gotFound ? Ipv4Prefix(Ipv4Address(addr), Trie::MaskLength(code)) : Ipv4Prefix();
  auto where = [addr] { return Ipv4Address(addr).ToString(); };
  if (wantFound != gotFound)
    return ::testing::AssertionFailure() << where() << ": FindLongest " << (wantFound ? "finds " : "finds nothing")
                                         << (wantFound ? want.first.ToString() : "") << ", the trie "
                                         << (gotFound ? "finds " + got.ToString() : "finds nothing");
  if (View(built.trie).Code(addr) != code)
    return ::testing::AssertionFailure() << where() << ": the view disagrees with the trie";
  if (!wantFound)
    return ::testing::AssertionSuccess();
  if (want.first != got)
    return ::testing::AssertionFailure() << where() << ": FindLongest " << want.first.ToString() << ", the trie "
                                         << got.ToString();
  if (Trie::ValueId(code) >= built.values.size())
    return ::testing::AssertionFailure() << where() << ": value id of no value";
  if (!(*want.second == built.values[Trie::ValueId(code)]))
    return ::testing::AssertionFailure() << where() << ": values differ for " << want.first.ToString();
  return ::testing::AssertionSuccess();
}

// The addresses where answers change: each prefix's first and last address
// and their neighbours, plus both ends of the address space.
std::vector<ipv4addr_t> BoundaryAddresses(const std::vector<Ipv4Prefix>& prefixes)
{
  std::vector<ipv4addr_t> addrs{0, 1, 0xfffffffeu, 0xffffffffu};
  for (const auto& pfx : prefixes)
    for (ipv4addr_t a : {pfx.First(), pfx.Last()})
      for (ipv4addr_t d : {0xffffffffu, 0u, 1u})
        addrs.push_back(a + d);  // a - 1, a, a + 1, wrapping at the ends
  return addrs;
}

template <typename _valueT>
std::vector<Ipv4Prefix> Keys(const Ipv4Routes<_valueT>& table)
{
  std::vector<Ipv4Prefix> keys;
  table.GetAllKeys(keys);
  return keys;
}

// A random table: count prefixes of mask lengths minLen..maxLen inside
// region, about a third of them nested in an earlier prefix, with values
// drawn from `values` small AS sets so that many prefixes share a value.
Table RandomTable(std::mt19937_64& rng, size_t count, Ipv4Prefix region, uint8_t minLen, uint8_t maxLen,
                  uint32_t values)
{
  Table table;
  std::vector<Ipv4Prefix> made;
  std::uniform_int_distribution<uint32_t> any;
  std::uniform_int_distribution<unsigned> lenDist(minLen, maxLen);
  std::uniform_int_distribution<uint32_t> valueDist(1, values);
  minLen = std::max(minLen, region.MaskLength());
  for (size_t i = 0; i < count; ++i) {
    uint8_t len = static_cast<uint8_t>(std::max<unsigned>(lenDist(rng), minLen));
    ipv4addr_t addr = region.First() | (any(rng) & ~Ipv4Prefix::Mask(region.MaskLength()));
    if (!made.empty() && rng() % 3 == 0) {
      Ipv4Prefix outer = made[rng() % made.size()];
      if (outer.MaskLength() < 32) {
        len = static_cast<uint8_t>(std::uniform_int_distribution<unsigned>(outer.MaskLength() + 1, 32)(rng));
        addr = outer.First() | (any(rng) & ~Ipv4Prefix::Mask(outer.MaskLength()));
      }
    }
    Ipv4Prefix pfx(Ipv4Address(addr), len);
    made.push_back(pfx);
    ASSet& value = table[pfx];
    value = {valueDist(rng)};
    if (rng() % 8 == 0)
      value.insert(valueDist(rng));
  }
  return table;
}

struct EdgeCase {
  const char* name;
  std::vector<std::pair<const char*, ASSet>> entries;
  std::vector<const char*> probes;  // addresses checked beside the boundaries
};

const std::vector<EdgeCase> EdgeCases = {
  {"empty table", {}, {"0.0.0.0", "10.1.2.3", "255.255.255.255"}},
  {"default route only", {{"0.0.0.0/0", {1}}}, {"0.0.0.0", "128.0.0.0", "255.255.255.255"}},
  {"one /32", {{"10.1.2.3/32", {7}}}, {"10.1.2.3"}},
  {"/32 at both ends", {{"0.0.0.0/32", {1}}, {"255.255.255.255/32", {2}}}, {}},
  {"default route under a /32", {{"0.0.0.0/0", {1}}, {"192.0.2.1/32", {2}}}, {"192.0.2.1", "192.0.2.2"}},
  {"nested chain /8 /16 /24 /25 /32",
   {{"10.0.0.0/8", {1}},
    {"10.1.0.0/16", {2}},
    {"10.1.2.0/24", {3}},
    {"10.1.2.128/25", {4}},
    {"10.1.2.200/32", {5}}},
   {"10.1.2.127", "10.1.2.128", "10.1.2.199", "10.1.2.200", "10.1.2.201", "10.1.3.0", "10.2.0.0"}},
  {"equal networks, different lengths",
   {{"10.0.0.0/8", {1}}, {"10.0.0.0/16", {2}}, {"10.0.0.0/24", {3}}, {"10.0.0.0/32", {4}}},
   {"10.0.0.1", "10.0.1.0", "10.1.0.0"}},
  {"/24 and /25 halves", {{"192.0.2.0/25", {1}}, {"192.0.2.128/25", {2}}, {"192.0.3.0/24", {1}}}, {}},
  {"/25 beside a /24 with the same value", {{"192.0.2.0/24", {1}}, {"192.0.2.0/25", {1}}}, {}},
  {"across the /18 slot edge",
   {{"10.0.0.0/17", {1}}, {"10.0.64.0/18", {2}}, {"10.0.127.0/24", {3}}, {"10.0.128.0/19", {4}}},
   {"10.0.63.255", "10.0.64.0", "10.0.127.255", "10.0.128.0"}},
  {"a /31 and /30 pair in the last stride",
   {{"10.0.0.0/30", {1}}, {"10.0.0.2/31", {2}}, {"10.0.0.3/32", {3}}},
   {"10.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
  {"multi-origin sets", {{"10.0.0.0/8", {1, 2}}, {"10.0.0.0/9", {2, 1}}, {"10.128.0.0/9", {1, 2, 3}}}, {}},
  {"every length on one address",
   {{"0.0.0.0/0", {0}},  {"128.0.0.0/1", {1}}, {"192.0.0.0/2", {2}}, {"224.0.0.0/3", {3}}},
   {"255.255.255.255", "127.255.255.255"}},
};

TEST(Ipv4LpmTrie, EdgeCasesMatchFindLongest)
{
  for (const auto& c : EdgeCases) {
    SCOPED_TRACE(c.name);
    Table table;
    for (const auto& [text, value] : c.entries)
      table[P(text)] = value;
    const Built built = Build(table);
    std::vector<ipv4addr_t> addrs = BoundaryAddresses(Keys(table));
    for (const char* probe : c.probes)
      addrs.push_back(A(probe));
    for (ipv4addr_t addr : addrs)
      EXPECT_TRUE(SameAnswer(table, built, addr));
  }
}

TEST(Ipv4LpmTrie, EveryLengthStacked)
{
  // 255.255.255.255 lies in one prefix of each length 0..32, each with its
  // own value; its neighbours below fall back step by step.
  Table table;
  for (unsigned len = 0; len <= 32; ++len)
    table[Ipv4Prefix(Ipv4Address(0xffffffffu), static_cast<uint8_t>(len))] = {len};
  const Built built = Build(table);
  for (ipv4addr_t addr : BoundaryAddresses(Keys(table)))
    EXPECT_TRUE(SameAnswer(table, built, addr));
  uint32_t code = built.trie.Code(0xffffffffu);
  ASSERT_TRUE(Trie::Routed(code));
  EXPECT_EQ(Trie::MaskLength(code), 32u);
  code = built.trie.Code(0x7fffffffu);
  ASSERT_TRUE(Trie::Routed(code));
  EXPECT_EQ(Trie::MaskLength(code), 0u);
  EXPECT_EQ(built.values[Trie::ValueId(code)], ASSet{0});
}

TEST(Ipv4LpmTrie, BoundariesOfRandomTables)
{
  // Small tables, some confined to one /16 so that prefixes nest and touch,
  // some over the whole space with every mask length.
  std::mt19937_64 rng(20140513);
  const int rounds = Sanitized ? 100 : 300;
  for (int round = 0; round < rounds; ++round) {
    size_t count = 1 + rng() % 200;
    Table table = round % 2 == 0 ? RandomTable(rng, count, P("10.20.0.0/16"), 16, 32, 6)
                                 : RandomTable(rng, count, P("0.0.0.0/0"), 0, 32, 20);
    if (round % 3 == 0)
      table.Coalesce();
    const Built built = Build(table);
    SCOPED_TRACE("round " + std::to_string(round));
    for (ipv4addr_t addr : BoundaryAddresses(Keys(table)))
      ASSERT_TRUE(SameAnswer(table, built, addr));
  }
}

TEST(Ipv4LpmTrie, EveryAddressOfTinyTables)
{
  // The region 10.0.0.0/15 spans eight direct slots of 2^14 addresses; every
  // address in it is checked, and a margin on either side.
  std::mt19937_64 rng(7);
  const Ipv4Prefix region = P("10.0.0.0/15");
  const int rounds = Sanitized ? 6 : 12;
  for (int round = 0; round < rounds; ++round) {
    Table table = RandomTable(rng, 5 + rng() % 60, region, round < 4 ? 15 : 20, 32, 4);
    if (round == 0)
      table[P("0.0.0.0/0")] = {99};
    const Built built = Build(table);
    SCOPED_TRACE("round " + std::to_string(round));
    for (uint64_t a = uint64_t{region.First()} - 256; a <= uint64_t{region.Last()} + 256; ++a)
      ASSERT_TRUE(SameAnswer(table, built, static_cast<ipv4addr_t>(a)));
  }
}

TEST(Ipv4LpmTrie, RandomAddressesOnLargeTable)
{
  // A table shaped like a global one: mostly /24s and /16../23s, some wider
  // and some longer prefixes, many nested, tens of thousands of AS sets.
  std::mt19937_64 rng(42);
  const size_t count = Sanitized ? 60000 : 240000;
  const size_t lookups = Sanitized ? 200000 : 2000000;
  Table table = RandomTable(rng, count / 2, P("0.0.0.0/0"), 24, 24, 40000);
  table.Add(RandomTable(rng, count / 3, P("0.0.0.0/0"), 8, 23, 40000));
  table.Add(RandomTable(rng, count / 6, P("0.0.0.0/0"), 8, 32, 40000));
  table.Coalesce();
  const Built built = Build(table);

  std::vector<Ipv4Prefix> keys = Keys(table);
  std::uniform_int_distribution<uint32_t> any;
  for (size_t i = 0; i < lookups; ++i) {
    // Half uniform, half inside a random prefix (most of the space is
    // unrouted in a random table, unlike the real one).
    ipv4addr_t addr = any(rng);
    if (i % 2 == 1) {
      const Ipv4Prefix& pfx = keys[rng() % keys.size()];
      addr = pfx.First() | (addr & ~Ipv4Prefix::Mask(pfx.MaskLength()));
    }
    ASSERT_TRUE(SameAnswer(table, built, addr));
  }
}

TEST(Ipv4LpmTrie, RejectsBadRoutesAndKeepsItsContent)
{
  Trie trie;
  trie.Build({{A("10.0.0.0"), 8, 5}});
  EXPECT_EQ(trie.Code(A("10.9.9.9")), Trie::MakeCode(8, 5));
  EXPECT_THROW(trie.Build({{A("10.0.0.0"), 33, 1}}), std::invalid_argument);
  EXPECT_THROW(trie.Build({{A("10.0.0.0"), 8, Trie::MaxValueId + 1}}), std::invalid_argument);
  EXPECT_EQ(trie.Code(A("10.9.9.9")), Trie::MakeCode(8, 5));
  // Host bits are ignored; a duplicate prefix given later wins.
  trie.Build({{A("10.1.2.3"), 16, 1}, {A("10.1.0.0"), 16, 2}});
  EXPECT_EQ(trie.Code(A("10.1.255.255")), Trie::MakeCode(16, 2));
  EXPECT_EQ(trie.Code(A("10.2.0.0")), Trie::NoRoute);
}

}  // namespace
