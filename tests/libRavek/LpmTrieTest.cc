// The longest-prefix-match trie of both families against a brute-force
// oracle (one hash map per mask length, probed from the longest length
// down): on hand-made edge cases, on every address around every prefix
// boundary of many random tables, on every value of a 16-bit window of the
// address under tables confined to it, on random addresses of large tables,
// and on the real 2015 tables (with a twin on a generated table that always
// runs). IPv6 tables mapped from IPv4 ones answer as the IPv4 trie does.
// A view over the trie's arrays (LpmTrieView), one by one and batched
// (Codes), answers as the trie does on all of these, and the batched walk as
// the one-by-one walk on damaged arrays.
#include <libRavek/RavekLpmIndex.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "OstrelTestUtil.hh"
#include "Pfx2AsTestReader.hh"
#include "RealData.hh"
#include "Sanitized.hh"

namespace {

using Ravek::Ipv4Family;
using Ravek::Ipv6Address;
using Ravek::Ipv6Family;
using Ravek::LpmTrie;
using Ravek::LpmTrieView;

using ASSet = std::set<uint32_t>;

constexpr bool Sanitized = OstrelTest::kSanitized;

// Key arithmetic for both families, written apart from the library's.
uint32_t RandomKey(std::mt19937_64& rng, uint32_t) { return static_cast<uint32_t>(rng()); }
Ipv6Address RandomKey(std::mt19937_64& rng, const Ipv6Address&) { return {rng(), rng()}; }
// The first n bits of a, the rest of b.
uint32_t Splice(uint32_t a, uint32_t b, unsigned n)
{
  const uint32_t mask = n == 0 ? 0 : ~uint32_t{0} << (32 - n);
  return (a & mask) | (b & ~mask);
}
Ipv6Address Splice(const Ipv6Address& a, const Ipv6Address& b, unsigned n)
{
  const uint64_t high = n == 0 ? 0 : n >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - n);
  const uint64_t low = n <= 64 ? 0 : ~uint64_t{0} << (128 - n);
  return {(a.High() & high) | (b.High() & ~high), (a.Low() & low) | (b.Low() & ~low)};
}
uint32_t Next(uint32_t a) { return a + 1; }
uint32_t Prev(uint32_t a) { return a - 1; }
Ipv6Address Next(const Ipv6Address& a) { return a.Next(); }
Ipv6Address Prev(const Ipv6Address& a) { return a.Prev(); }
uint32_t AllOnes(uint32_t) { return ~uint32_t{0}; }
Ipv6Address AllOnes(const Ipv6Address&) { return {~uint64_t{0}, ~uint64_t{0}}; }
// a with bit i (0 the most significant) set to bit.
uint32_t WithBit(uint32_t a, unsigned i, bool bit)
{
  const uint32_t one = uint32_t{1} << (31 - i);
  return bit ? a | one : a & ~one;
}
Ipv6Address WithBit(const Ipv6Address& a, unsigned i, bool bit)
{
  const uint64_t one = uint64_t{1} << (63 - i % 64);
  uint64_t high = a.High(), low = a.Low();
  uint64_t& word = i < 64 ? high : low;
  word = bit ? word | one : word & ~one;
  return {high, low};
}

template <typename F>
struct Keys {
  using Key = typename F::Key;
  static Key Random(std::mt19937_64& rng) { return RandomKey(rng, Key{}); }
  static Key Max() { return AllOnes(Key{}); }
  // The last address of the prefix network/len.
  static Key Last(const Key& network, unsigned len) { return Splice(network, Max(), len); }
  static std::string Text(const Key& addr)
  {
    char text[F::MaxAddressText];
    return std::string(text, F::ToChars(addr, text));
  }
  static std::string Text(const Key& network, unsigned len) { return Text(network) + "/" + std::to_string(len); }
};

template <typename F>
struct Entry {
  typename F::Key network;
  uint8_t len;
  ASSet value;
};

// The answer by definition: the longest prefix holding the address; of two
// equal prefixes the one added later.
template <typename F>
class Oracle {
public:
  using Key = typename F::Key;
  explicit Oracle(const std::vector<Entry<F>>& entries)
  {
    for (const auto& e : entries)
      _byLength[e.len][F::Masked(e.network, e.len)] = &e.value;
  }
  bool Find(const Key& addr, Key& network, unsigned& len, const ASSet*& value) const
  {
    for (auto it = _byLength.rbegin(); it != _byLength.rend(); ++it) {
      auto found = it->second.find(F::Masked(addr, it->first));
      if (found != it->second.end()) {
        network = found->first;
        len = it->first;
        value = found->second;
        return true;
      }
    }
    return false;
  }

private:
  std::map<unsigned, std::unordered_map<Key, const ASSet*>> _byLength;
};

// A trie built from entries, with its values: equal values share one id,
// numbered in the order of first use.
template <typename F>
struct Built {
  LpmTrie<F> trie;
  std::vector<ASSet> values;
};

template <typename F>
Built<F> Build(const std::vector<Entry<F>>& entries)
{
  Built<F> built;
  std::map<ASSet, uint32_t> ids;
  std::vector<typename LpmTrie<F>::Route> routes;
  for (const auto& e : entries) {
    const auto [it, added] = ids.emplace(e.value, static_cast<uint32_t>(built.values.size()));
    if (added)
      built.values.push_back(e.value);
    routes.push_back({e.network, e.len, it->second});
  }
  built.trie.Build(std::move(routes));
  return built;
}

// The trie and the oracle agree on addr: both find nothing, or a prefix of
// the same length with equal values; a view over the trie's arrays gives
// the same code.
template <typename F>
::testing::AssertionResult SameAnswer(const Oracle<F>& oracle, const Built<F>& built, const typename F::Key& addr)
{
  using Trie = LpmTrie<F>;
  typename F::Key wantNetwork{};
  unsigned wantLen = 0;
  const ASSet* want = nullptr;
  const bool wantFound = oracle.Find(addr, wantNetwork, wantLen, want);
  const uint32_t code = built.trie.Code(addr);
  const bool gotFound = Trie::Routed(code);
  auto fail = [&] { return ::testing::AssertionFailure() << Keys<F>::Text(addr) << ": "; };
  auto found = [&] { return Keys<F>::Text(F::Masked(addr, Trie::MaskLength(code)), Trie::MaskLength(code)); };
  if (wantFound != gotFound)
    return fail() << "the oracle finds " << (wantFound ? Keys<F>::Text(wantNetwork, wantLen) : "nothing")
                  << ", the trie " << (gotFound ? found() : "nothing") << " (code " << code << ")";
  if (LpmTrieView<F>(built.trie).Code(addr) != code)
    return fail() << "the view disagrees with the trie";
  if (!wantFound)
    return ::testing::AssertionSuccess();
  if (Trie::MaskLength(code) != wantLen)
    return fail() << "the oracle finds " << Keys<F>::Text(wantNetwork, wantLen) << ", the trie " << found();
  if (Trie::ValueId(code) >= built.values.size())
    return fail() << "value id " << Trie::ValueId(code) << " of no value";
  if (built.values[Trie::ValueId(code)] != *want)
    return fail() << "values differ for " << found();
  return ::testing::AssertionSuccess();
}

// Where answers change: each prefix's first and last address and the
// addresses just outside them, and both ends of the address space.
template <typename F>
std::vector<typename F::Key> BoundaryAddresses(const std::vector<Entry<F>>& entries)
{
  using K = Keys<F>;
  const typename F::Key zero{};
  std::vector<typename F::Key> addrs{zero, Next(zero), Prev(K::Max()), K::Max()};
  for (const auto& e : entries) {
    const auto first = F::Masked(e.network, e.len);
    const auto last = K::Last(first, e.len);
    for (const auto& a : {Prev(first), first, last, Next(last)})  // wrapping at the ends
      addrs.push_back(a);
  }
  return addrs;
}

// Mask lengths where the trie's levels meet and where the family's common
// lengths are, with their neighbours: 0, 1, the direct array's width, every
// node boundary, /32, /48, /64, /96 for IPv6, and the host length.
template <typename F>
std::vector<unsigned> InterestingLengths()
{
  std::set<unsigned> lengths{0, 1, F::Bits - 1, F::Bits};
  std::vector<unsigned> marks{LpmTrie<F>::DirectBits};
  for (unsigned b = LpmTrie<F>::DirectBits; b < F::Bits; b += 6)
    marks.push_back(b);
  if (F::Bits == 128)
    marks.insert(marks.end(), {32, 48, 64, 96});
  for (unsigned b : marks)
    for (unsigned len : {b - 1, b, b + 1})
      if (len <= F::Bits)
        lengths.insert(len);
  return {lengths.begin(), lengths.end()};
}

// A random table inside region/regionLen: count prefixes of lengths up to
// maxLen, drawn among the interesting lengths or uniformly; about a quarter
// nested in an earlier prefix, a sixth the neighbour of an earlier one (the
// same length, adjacent), some hosts; values from `values` small AS sets so
// that many prefixes share one.
template <typename F>
std::vector<Entry<F>> RandomTable(std::mt19937_64& rng, size_t count, const typename F::Key& region,
                                  unsigned regionLen, unsigned maxLen, uint32_t values)
{
  using K = Keys<F>;
  const std::vector<unsigned> interesting = InterestingLengths<F>();
  std::vector<unsigned> inRange;
  for (unsigned len : interesting)
    if (len >= regionLen && len <= maxLen)
      inRange.push_back(len);
  std::uniform_int_distribution<uint32_t> valueDist(1, values);
  std::vector<Entry<F>> entries;
  for (size_t i = 0; i < count; ++i) {
    unsigned len = static_cast<unsigned>(std::uniform_int_distribution<unsigned>(regionLen, maxLen)(rng));
    if (!inRange.empty() && rng() % 2 == 0)
      len = inRange[rng() % inRange.size()];
    if (rng() % 16 == 0)
      len = maxLen;  // hosts, when maxLen is the address width
    auto network = F::Masked(Splice(region, K::Random(rng), regionLen), len);
    const unsigned shape = static_cast<unsigned>(rng() % 12);
    if (!entries.empty() && shape < 3) {
      // Nested in an earlier prefix.
      const Entry<F>& outer = entries[rng() % entries.size()];
      if (outer.len < maxLen) {
        len = std::uniform_int_distribution<unsigned>(outer.len + 1u, maxLen)(rng);
        network = F::Masked(Splice(outer.network, K::Random(rng), outer.len), len);
      }
    } else if (!entries.empty() && shape < 5) {
      // Beside an earlier prefix, on either side, when that stays in the region.
      const Entry<F>& other = entries[rng() % entries.size()];
      if (other.len > regionLen) {
        len = other.len;
        network = rng() % 2 ? Next(K::Last(other.network, len)) : F::Masked(Prev(other.network), len);
        if (F::Masked(network, regionLen) != F::Masked(region, regionLen))
          network = other.network;
      }
    }
    ASSet value{valueDist(rng)};
    if (rng() % 8 == 0)
      value.insert(valueDist(rng));
    entries.push_back({network, static_cast<uint8_t>(len), value});
  }
  return entries;
}

template <typename F>
void ExpectAllSame(const std::vector<Entry<F>>& entries, const std::vector<typename F::Key>& addrs)
{
  const Oracle<F> oracle(entries);
  const Built<F> built = Build(entries);
  for (const auto& addr : addrs)
    ASSERT_TRUE(SameAnswer(oracle, built, addr));
  // The batched walk over the same arrays gives each address its code.
  const LpmTrieView<F> view(built.trie);
  std::vector<uint32_t> codes(addrs.size());
  view.Codes(addrs, codes.data());
  for (size_t i = 0; i < addrs.size(); ++i)
    ASSERT_EQ(codes[i], built.trie.Code(addrs[i])) << "address " << i;
}

template <typename F>
class LpmTrieTest : public ::testing::Test {};
using Families = ::testing::Types<Ipv4Family, Ipv6Family>;
TYPED_TEST_SUITE(LpmTrieTest, Families);

TYPED_TEST(LpmTrieTest, EmptyTrieRoutesNothingAndAllocatesNothing)
{
  using F = TypeParam;
  LpmTrie<F> trie;
  EXPECT_EQ(trie.Code({}), LpmTrie<F>::NoRoute);
  EXPECT_EQ(trie.Code(Keys<F>::Max()), LpmTrie<F>::NoRoute);
  EXPECT_EQ(trie.MemoryBytes(), 0u);
  EXPECT_TRUE(trie.DirectArray().empty());
  EXPECT_EQ(LpmTrieView<F>(trie).Code(Keys<F>::Max()), LpmTrie<F>::NoRoute);
  ExpectAllSame<F>({}, {{}, Keys<F>::Max()});
}

TYPED_TEST(LpmTrieTest, EveryLengthStackedAtBothEnds)
{
  // The first and the last address each lie in one prefix of every length
  // 0 to Bits, each with its own value; their neighbours fall back step by
  // step.
  using F = TypeParam;
  for (const auto& end : {typename F::Key{}, Keys<F>::Max()}) {
    std::vector<Entry<F>> entries;
    for (unsigned len = 0; len <= F::Bits; ++len)
      entries.push_back({F::Masked(end, len), static_cast<uint8_t>(len), {len}});
    ExpectAllSame<F>(entries, BoundaryAddresses(entries));
    const Built<F> built = Build(entries);
    const uint32_t code = built.trie.Code(end);
    ASSERT_TRUE(LpmTrie<F>::Routed(code));
    EXPECT_EQ(LpmTrie<F>::MaskLength(code), F::Bits);
    EXPECT_EQ(built.values[LpmTrie<F>::ValueId(code)], ASSet{F::Bits});
  }
}

TYPED_TEST(LpmTrieTest, BoundariesOfRandomTables)
{
  // Small tables: some over the whole space with every length, some confined
  // to a block so that prefixes nest and touch, at the stride boundaries.
  using F = TypeParam;
  using Key = typename F::Key;
  std::mt19937_64 rng(20151101);
  struct Region {
    Key network;
    unsigned len;
    unsigned maxLen;
  };
  std::vector<Region> regions{{Key{}, 0, F::Bits}};
  if constexpr (F::Bits == 32) {
    regions.push_back({0x0a140000u, 16, 32});  // 10.20.0.0/16
  } else {
    regions.push_back({{0x20010db800000000ULL, 0}, 32, 72});         // 2001:db8::/32
    regions.push_back({{0, 0xffff00000000ULL}, 96, 128});             // ::ffff:0:0/96, IPv4-mapped
    regions.push_back({{0x2a00000000000000ULL, 0}, 12, 64});          // 2a00::/12
    regions.push_back({{0x20010db8ffff0000ULL, 0}, 56, 80});          // across the 64-bit words
    regions.push_back({{~uint64_t{0}, ~uint64_t{0} << 16}, 112, 128});  // the very end
  }
  const int rounds = Sanitized ? 120 : 400;
  for (int round = 0; round < rounds; ++round) {
    const Region& r = regions[static_cast<size_t>(round) % regions.size()];
    std::vector<Entry<F>> entries = RandomTable<F>(rng, 1 + rng() % 200, r.network, r.len, r.maxLen, 6);
    if (round % 4 == 0)
      entries.push_back({Key{}, 0, {99}});
    SCOPED_TRACE("round " + std::to_string(round));
    ExpectAllSame<F>(entries, BoundaryAddresses(entries));
    if (this->HasFatalFailure())
      return;
  }
}

TYPED_TEST(LpmTrieTest, EveryValueOfA16BitWindow)
{
  // Tables whose prefixes all end within bits w..w+16 of one random base
  // (plus a few shorter ones covering it): the answer then depends on those
  // 16 bits only, so trying each of their values, under random later bits,
  // tries every answer the table has. Windows at the top, across the direct
  // array's edge, across the 64-bit words of IPv6 and at the end.
  using F = TypeParam;
  using K = Keys<F>;
  std::mt19937_64 rng(7);
  std::vector<unsigned> windows{0, LpmTrie<F>::DirectBits - 8, F::Bits - 16};
  if (F::Bits == 128)
    windows.insert(windows.end(), {40, 56});
  const int tablesPerWindow = Sanitized ? 2 : 4;
  for (unsigned w : windows) {
    for (int round = 0; round < tablesPerWindow; ++round) {
      const auto base = K::Random(rng);
      std::vector<Entry<F>> entries = RandomTable<F>(rng, 5 + rng() % 80, F::Masked(base, w), w, w + 16, 4);
      if (w > 0 && round % 2 == 0)
        entries.push_back({F::Masked(base, w - 1), static_cast<uint8_t>(w - 1), {50}});
      if (round == 0)
        entries.push_back({{}, 0, {99}});
      std::vector<typename F::Key> addrs;
      for (uint32_t v = 0; v < (1u << 16); ++v) {
        // base's first w bits, then v, then random bits.
        auto addr = Splice(base, K::Random(rng), w);
        for (unsigned i = 0; i < 16; ++i)
          addr = WithBit(addr, w + i, (v >> (15 - i)) & 1);
        addrs.push_back(addr);
      }
      SCOPED_TRACE("window " + std::to_string(w) + " round " + std::to_string(round));
      ExpectAllSame<F>(entries, addrs);
      if (this->HasFatalFailure())
        return;
    }
  }
}

TYPED_TEST(LpmTrieTest, RandomAddressesOnLargeTables)
{
  // A large table with many shared values: half of the addresses uniform,
  // half inside a random prefix.
  using F = TypeParam;
  using K = Keys<F>;
  std::mt19937_64 rng(42);
  // The oracle probes every mask length: IPv6 lookups cost it four times
  // as much.
  const size_t count = Sanitized ? 20000 : 120000;
  const size_t lookups = (Sanitized ? 50000 : 800000) / (F::Bits / 32);
  std::vector<Entry<F>> entries =
    RandomTable<F>(rng, count, {}, 0, F::Bits == 32 ? 32 : 64, 20000);
  const auto hosts = RandomTable<F>(rng, count / 20, {}, 0, F::Bits, 20000);
  entries.insert(entries.end(), hosts.begin(), hosts.end());
  std::vector<typename F::Key> addrs;
  for (size_t i = 0; i < lookups; ++i) {
    auto addr = K::Random(rng);
    if (i % 2 == 1) {
      const Entry<F>& e = entries[rng() % entries.size()];
      addr = Splice(e.network, addr, e.len);
    }
    addrs.push_back(addr);
  }
  ExpectAllSame<F>(entries, addrs);
}

TYPED_TEST(LpmTrieTest, BuildKeepsIdsAndRejectsBadRoutes)
{
  using F = TypeParam;
  using Trie = LpmTrie<F>;
  using Key = typename F::Key;
  Key net{}, host{};
  ASSERT_TRUE(F::ParseAddress(F::Bits == 32 ? "10.0.0.0" : "2001:db8::", net));
  ASSERT_TRUE(F::ParseAddress(F::Bits == 32 ? "10.1.2.3" : "2001:db8:1:2::3", host));
  // Ids as given; host bits ignored.
  Trie trie;
  trie.Build({{host, 8, 2}, {host, F::Bits, 0}});
  EXPECT_EQ(trie.Code(host), Trie::MakeCode(F::Bits, 0));
  EXPECT_EQ(trie.Code(Next(host)), Trie::MakeCode(8, 2));
  EXPECT_EQ(trie.Code(net), Trie::MakeCode(8, 2));
  EXPECT_EQ(Trie::MaskLength(Trie::MakeCode(F::Bits, Trie::MaxValueId)), F::Bits);
  EXPECT_EQ(Trie::ValueId(Trie::MakeCode(F::Bits, Trie::MaxValueId)), Trie::MaxValueId);

  // Refusals leave the trie as it was.
  const uint8_t tooLong = static_cast<uint8_t>(F::Bits + 1);
  trie.Build({{net, 8, 5}});
  EXPECT_THROW(trie.Build({{net, 8, Trie::MaxValueId + 1}}), std::invalid_argument);
  EXPECT_THROW(trie.Build({{net, 8, 1}, {net, tooLong, 1}}), std::invalid_argument);
  EXPECT_EQ(trie.Code(host), Trie::MakeCode(8, 5));

  // A duplicate prefix given later wins.
  const uint8_t netLen = F::Bits == 32 ? 8 : 32;
  trie.Build({{host, netLen, 1}, {net, netLen, 2}});
  EXPECT_EQ(trie.Code(host), Trie::MakeCode(netLen, 2));
  trie.Build({{net, netLen, 2}, {host, netLen, 1}});
  EXPECT_EQ(trie.Code(host), Trie::MakeCode(netLen, 1));
}

TYPED_TEST(LpmTrieTest, CopiesMovesAndSwapsKeepAnswers)
{
  using F = TypeParam;
  std::mt19937_64 rng(11);
  const auto entries = RandomTable<F>(rng, 300, {}, 0, F::Bits, 10);
  const Oracle<F> oracle(entries);
  const auto addrs = BoundaryAddresses(entries);
  Built<F> built = Build(entries);
  const size_t bytes = built.trie.MemoryBytes();
  EXPECT_GT(bytes, size_t{4} << LpmTrie<F>::DirectBits);
  Built<F> copy = built;
  Built<F> moved = std::move(built);
  Built<F> assigned;
  assigned = copy;
  for (const auto& addr : addrs) {
    ASSERT_TRUE(SameAnswer(oracle, copy, addr));
    ASSERT_TRUE(SameAnswer(oracle, moved, addr));
    ASSERT_TRUE(SameAnswer(oracle, assigned, addr));
  }
  EXPECT_EQ(moved.trie.MemoryBytes(), bytes);
  // A moved-from trie routes nothing.
  EXPECT_EQ(built.trie.Code(Keys<F>::Max()), LpmTrie<F>::NoRoute);
  LpmTrie<F> trie = copy.trie;
  LpmTrie<F> empty;
  trie.Swap(empty);
  EXPECT_EQ(trie.MemoryBytes(), 0u);
  EXPECT_EQ(trie.Code(Keys<F>::Max()), LpmTrie<F>::NoRoute);
  EXPECT_EQ(empty.NodeCount(), copy.trie.NodeCount());
  EXPECT_EQ(empty.LeafCount(), copy.trie.LeafCount());
}

TEST(LpmTriePopcount, BothCountsAgreeWithTheStandardOne)
{
  // Lookups count with the processor's instruction where it has one, else
  // portably: the machine running the tests takes one way only, so both
  // counts are checked here.
  std::mt19937_64 rng(64);
  std::vector<uint64_t> values{0, 1, ~uint64_t{0}, uint64_t{1} << 63, 0x5555555555555555ULL, 0xaaaaaaaaaaaaaaaaULL};
  for (int i = 0; i < 10000; ++i)
    values.push_back(rng() & rng());
  bool native = true;
#if defined(__x86_64__)
  native = __builtin_cpu_supports("popcnt");
#endif
  for (uint64_t v : values) {
    for (unsigned bits : {0u, 1u, 31u, 63u, 64u}) {
      const uint64_t x = bits == 64 ? v : v & ((uint64_t{1} << bits) - 1);
      ASSERT_EQ(Ravek::LpmDetail::Popcount<false>(x), static_cast<unsigned>(std::popcount(x))) << x;
      if (native) {
        ASSERT_EQ(Ravek::LpmDetail::Popcount<true>(x), static_cast<unsigned>(std::popcount(x))) << x;
      }
    }
  }
}

TEST(LpmTrieIpv6, MappedIpv4TableAnswersAsTheIpv4Trie)
{
  // An IPv4 table copied into ::ffff:0:0/96 (lengths + 96) under a default
  // route: every IPv4-mapped address answers the IPv4 trie's prefix, mapped,
  // or the default route where that finds nothing.
  using Trie4 = LpmTrie<Ipv4Family>;
  using Trie6 = LpmTrie<Ipv6Family>;
  std::mt19937_64 rng(96);
  const auto v4 = RandomTable<Ipv4Family>(rng, 3000, 0, 0, 32, 50);
  std::vector<Entry<Ipv6Family>> v6{{{}, 0, {99}}};
  for (const auto& e : v4)
    v6.push_back({Ipv6Address::Ipv4Mapped(e.network), static_cast<uint8_t>(e.len + 96), e.value});
  const Built<Ipv4Family> built4 = Build(v4);
  const Built<Ipv6Family> built6 = Build(v6);
  const Oracle<Ipv6Family> oracle6(v6);
  for (uint32_t addr : BoundaryAddresses(v4)) {
    const Ipv6Address mapped = Ipv6Address::Ipv4Mapped(addr);
    ASSERT_TRUE(SameAnswer(oracle6, built6, mapped));
    const uint32_t code4 = built4.trie.Code(addr);
    const uint32_t code6 = built6.trie.Code(mapped);
    ASSERT_TRUE(Trie6::Routed(code6));
    if (Trie4::Routed(code4)) {
      EXPECT_EQ(Trie6::MaskLength(code6), Trie4::MaskLength(code4) + 96u);
      EXPECT_EQ(built6.values[Trie6::ValueId(code6)], built4.values[Trie4::ValueId(code4)]);
    } else {
      EXPECT_EQ(Trie6::MaskLength(code6), 0u);
    }
  }
}

// A table read from a RouteViews file answers as the oracle at every
// boundary of every prefix (every step-th prefix under the sanitizers), and
// at random addresses inside prefixes.
template <typename F>
void CheckTableFile(const std::string& path, size_t expectRecords)
{
  std::vector<OstrelTest::Pfx2AsRecord<F>> records;
  size_t skipped = 0;
  ASSERT_TRUE(OstrelTest::ReadPfx2As<F>(path, records, skipped)) << path;
  ASSERT_EQ(records.size(), expectRecords) << path;
  std::vector<Entry<F>> entries;
  for (auto& r : records)
    entries.push_back({r.network, r.length, std::move(r.origins)});
  const size_t step = Sanitized ? 10 : 1;
  std::vector<Entry<F>> sample;
  for (size_t i = 0; i < entries.size(); i += step)
    sample.push_back(entries[i]);
  std::vector<typename F::Key> addrs = BoundaryAddresses(sample);
  std::mt19937_64 rng(2015);
  for (size_t i = 0; i < sample.size(); ++i) {
    const Entry<F>& e = entries[rng() % entries.size()];
    addrs.push_back(Splice(e.network, Keys<F>::Random(rng), e.len));
  }
  ExpectAllSame<F>(entries, addrs);
}

// A table shaped like a real one of the family: the mask-length mix of the
// 2015 tables, a third of the prefixes nested in earlier ones, one or two
// origins each.
template <typename F>
std::vector<OstrelTest::Pfx2AsRecord<F>> GeneratedTable(std::mt19937_64& rng, size_t count)
{
  // Records per mask length, 2015 (IPv4: /8 to /32; IPv6: /16 to /128).
  const std::map<unsigned, unsigned> mix =
    F::Bits == 32 ? std::map<unsigned, unsigned>{{8, 16}, {12, 300}, {16, 13000}, {18, 12000}, {19, 25000},
                                                  {20, 36000}, {21, 38000}, {22, 58000}, {23, 47000},
                                                  {24, 270000}, {25, 900}, {28, 140}, {30, 330}, {32, 170}}
                  : std::map<unsigned, unsigned>{{16, 1},    {20, 9},   {24, 19},  {28, 70},  {29, 859},
                                                  {30, 100},  {32, 7262}, {33, 313}, {36, 1004}, {40, 1221},
                                                  {44, 1125}, {46, 379}, {48, 12142}, {56, 180}, {64, 772},
                                                  {126, 269}, {127, 25}, {128, 42}};
  std::vector<unsigned> lengths;
  std::vector<double> weights;
  for (const auto& [len, n] : mix) {
    lengths.push_back(len);
    weights.push_back(n);
  }
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::map<std::pair<typename F::Key, unsigned>, size_t> seen;
  std::vector<OstrelTest::Pfx2AsRecord<F>> records;
  while (records.size() < count) {
    const unsigned len = lengths[pick(rng)];
    auto network = Keys<F>::Random(rng);
    if constexpr (F::Bits == 128)
      network = Splice({0x2000000000000000ULL, 0}, network, 3);  // 2000::/3
    if (!records.empty() && rng() % 3 == 0) {
      const auto& outer = records[rng() % records.size()];
      if (outer.length < len)
        network = Splice(outer.network, network, outer.length);
    }
    network = F::Masked(network, len);
    if (!seen.emplace(std::make_pair(network, len), records.size()).second)
      continue;
    OstrelTest::Pfx2AsRecord<F> r{network, static_cast<uint8_t>(len), {static_cast<uint32_t>(1 + rng() % 5000)}};
    if (rng() % 50 == 0)
      r.origins.insert(static_cast<uint32_t>(1 + rng() % 5000));
    records.push_back(std::move(r));
  }
  return records;
}

TYPED_TEST(LpmTrieTest, GeneratedRouteViewsTable)
{
  using F = TypeParam;
  std::mt19937_64 rng(F::Bits);
  const size_t count = F::Bits == 32 ? (Sanitized ? 20000 : 100000) : 28000;
  OstrelTest::TempDir dir;
  const std::string path = dir / "pfx2as.gz";
  ASSERT_TRUE(OstrelTest::WritePfx2As<F>(path, GeneratedTable<F>(rng, count)));
  CheckTableFile<F>(path, count);
}

TYPED_TEST(LpmTrieTest, RealRouteViewsTableOf2015)
{
  using F = TypeParam;
  const std::string path =
    OstrelTest::RealDataDir() + "/" + std::string(F::Bits == 32 ? "rib-20151101-pfx2as.gz" : "rib6-20151101-pfx2as.gz");
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << "no " << path;
  CheckTableFile<F>(path, F::Bits == 32 ? 606138 : 27693);
}

// Arrays with random bytes changed: the batched walk still reads only
// inside them and answers every address as the one-by-one walk does.
TYPED_TEST(LpmTrieTest, BatchedWalkOfDamagedArraysAnswersAsOneByOne)
{
  using F = TypeParam;
  using Node = Ravek::LpmDetail::Node;
  std::mt19937_64 rng(F::Bits + 3);
  const auto entries = RandomTable<F>(rng, 2000, {}, 0, F::Bits, 50);
  const LpmTrie<F> trie = Build(entries).trie;
  std::vector<typename F::Key> addrs = BoundaryAddresses(entries);
  for (int i = 0; i < 3000; ++i)
    addrs.push_back(Keys<F>::Random(rng));
  std::vector<uint32_t> codes(addrs.size());
  for (int round = 0; round < 40; ++round) {
    std::vector<uint32_t> direct(trie.DirectArray().begin(), trie.DirectArray().end());
    std::vector<Node> nodes(trie.NodeArray().begin(), trie.NodeArray().end());
    std::vector<uint32_t> leaves(trie.LeafArray().begin(), trie.LeafArray().end());
    // Bytes of all three arrays alike, some rounds many.
    const int changes = round % 4 == 0 ? 2000 : 20;
    for (int c = 0; c < changes; ++c) {
      const auto flip = [&](auto& v) {
        if (v.empty())
          return;
        auto* bytes = reinterpret_cast<unsigned char*>(v.data());
        bytes[rng() % (v.size() * sizeof(v[0]))] = static_cast<unsigned char>(rng());
      };
      switch (rng() % 3) {
        case 0: flip(direct); break;
        case 1: flip(nodes); break;
        default: flip(leaves); break;
      }
    }
    // Cut arrays too.
    if (round % 5 == 1)
      nodes.resize(nodes.size() / 2);
    if (round % 5 == 2)
      leaves.resize(leaves.size() / 3);
    const LpmTrieView<F> view(direct, nodes, leaves);
    view.Codes(addrs, codes.data());
    for (size_t i = 0; i < addrs.size(); ++i)
      ASSERT_EQ(codes[i], view.Code(addrs[i])) << "round " << round << ", address " << i;
  }
  // A direct array of the wrong size routes nothing.
  const LpmTrieView<F> cut(trie.DirectArray().first(5), trie.NodeArray(), trie.LeafArray());
  cut.Codes(addrs, codes.data());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), LpmTrie<F>::NoRoute), static_cast<ptrdiff_t>(codes.size()));
}

}  // namespace
