// The special-purpose table and its filter: every block parses, the
// registries' cases are classified as the registries say, and a cut range
// accepts exactly what the range accepts less the special-purpose prefixes,
// by brute force over small ranges of both families.
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekSpecialPurpose.hh>

namespace {

using namespace Ravek;

// A text that fails to parse is recorded as a test failure, not thrown, so the caller carries on
// with whatever network and length hold then; both start from a defined value for that reason.
template <typename F>
std::pair<typename F::Key, unsigned> Parse(const std::string& text)
{
  typename F::Key network{};
  unsigned length = 0;
  EXPECT_TRUE(F::ParsePrefix(text, network, length)) << text;
  return {network, length};
}

// Whether network/length is special-purpose, read straight off the tables.
template <typename F>
bool SpecialByTable(const typename F::Key& network, unsigned length)
{
  const auto inside = [&](std::span<const SpecialPurposeBlock> blocks) {
    for (const auto& b : blocks) {
      const auto [n, l] = Parse<F>(b.prefix);
      if (length >= l && F::Masked(network, l) == n)
        return true;
    }
    return false;
  };
  // The reachable table overrides the blocks: a prefix inside one of its entries is ordinary even
  // when a wider block holds it.
  return inside(SpecialPurposeBlocks<F>()) && !inside(ReachableInsideSpecialPurpose<F>());
}

TEST(SpecialPurposeTest, EveryBlockParsesAndTheTablesAscend)
{
  // The family argument is passed for its type; its value is not used.
  const auto check = [](auto family, std::span<const SpecialPurposeBlock> blocks) {
    using F = decltype(family);
    for (size_t i = 0; i < blocks.size(); ++i) {
      const auto [n, l] = Parse<F>(blocks[i].prefix);
      // The network may have no bits set beyond its length, or the equality against a masked key
      // in SpecialByTable could never match.
      EXPECT_EQ(F::Masked(n, l), n) << blocks[i].prefix;
      EXPECT_NE(std::string(blocks[i].name), "");
      if (i != 0) {
        const auto [pn, pl] = Parse<F>(blocks[i - 1].prefix);
        // The order is strict, so a repeated block fails. Equal networks go shorter first: ::/3
        // has to precede ::/128.
        EXPECT_TRUE(pn < n || (pn == n && pl < l)) << blocks[i].prefix;
      }
    }
  };
  check(Ipv4Family{}, SpecialPurposeBlocks<Ipv4Family>());
  check(Ipv6Family{}, SpecialPurposeBlocks<Ipv6Family>());
  check(Ipv6Family{}, ReachableInsideSpecialPurpose<Ipv6Family>());
  const auto ases = SpecialPurposeAsRanges();
  for (size_t i = 0; i < ases.size(); ++i) {
    EXPECT_LE(ases[i].first, ases[i].last);
    if (i != 0) {
      // Neighbouring ranges may touch but not share a number: one ending at 65534 can be followed
      // by one starting at 65535.
      EXPECT_LT(ases[i - 1].last, ases[i].first);
    }
  }
}

struct Case {
  const char* prefix;
  const char* block;  // the block named, or "" when the prefix stays
};

template <typename F>
void CheckCases(const std::vector<Case>& cases)
{
  const SpecialPurposeFilter<F> filter;
  for (const auto& c : cases) {
    const auto [n, l] = Parse<F>(c.prefix);
    const SpecialPurposeBlock* b = filter.Holder(n, l);
    // A null holder becomes the empty string, which is how a Case says that the prefix stays.
    // Blocks are compared as text, so a Case must spell its block exactly as the table does.
    EXPECT_EQ(b == nullptr ? std::string() : std::string(b->prefix), std::string(c.block)) << c.prefix;
  }
}

TEST(SpecialPurposeTest, EqualOrInsideIsSpecialHoldingIsNot)
{
  CheckCases<Ipv4Family>({
    {"10.0.0.0/8", "10.0.0.0/8"},
    {"10.1.2.0/24", "10.0.0.0/8"},
    {"8.0.0.0/7", ""},  // holds nothing special, a neighbour
    {"0.0.0.0/1", ""},  // holds 0.0.0.0/8 and 10.0.0.0/8
    {"192.0.0.0/16", ""},
    {"192.0.2.0/24", "192.0.2.0/24"},
    {"192.0.0.9/32", "192.0.0.0/24"},
    {"100.64.0.0/10", "100.64.0.0/10"},
    {"100.128.0.0/10", ""},
    {"172.32.0.0/16", ""},
    {"198.18.0.0/15", "198.18.0.0/15"},
    {"198.20.0.0/16", ""},
    {"224.0.0.0/4", "224.0.0.0/3"},
    {"240.0.0.0/4", "224.0.0.0/3"},
    {"255.255.255.255/32", "224.0.0.0/3"},
    {"223.255.255.0/24", ""},
    {"8.8.8.0/24", ""},
  });
  // Where blocks nest, the longest is the one to be named: ::1/128 also lies in ::/3. 64:ff9b::/64
  // is shorter than the reachable /96 and so not inside it, which leaves ::/3 as its holder.
  CheckCases<Ipv6Family>({
    {"::/128", "::/128"},
    {"::1/128", "::1/128"},
    {"::ffff:0:0/96", "::ffff:0:0/96"},
    {"64:ff9b::/96", ""},  // globally reachable, inside ::/3
    {"64:ff9b::/64", "::/3"},
    {"64:ff9b:1::/48", "64:ff9b:1::/48"},
    {"100::/64", "100::/64"},
    {"2001::/32", ""},
    {"2001:2::/48", "2001:2::/48"},
    {"2001:db8:1::/48", "2001:db8::/32"},
    {"2002::/16", ""},
    {"2a00:1450::/32", ""},
    {"3fff::/20", "3fff::/20"},
    {"fc00::/7", "fc00::/7"},
    {"fe80::/10", "fe80::/10"},
    {"ff02::/16", "ff00::/8"},
    {"4000::/3", "4000::/2"},
    {"::/1", ""},
    {"2000::/3", ""},
  });
}

// Every prefix inside network/length with a length in [ge, le].
template <typename F>
void Expand(const typename F::Key& network, unsigned length, unsigned ge, unsigned le,
            std::set<std::pair<typename F::Key, unsigned>>& out)
{
  // Requires ge >= length and a network without host bits; otherwise the walk may start past the
  // key that ends it.
  for (unsigned l = ge; l <= le; ++l)
    for (typename F::Key key = network;; key = F::Span(l, key)) {
      out.insert({key, l});
      if (F::Masked(F::Last(network, length), l) == key)
        break;
    }
}

// Ranges around blocks of a small made-up table (deep enough to enumerate)
// and around the real table's: what the cut ranges accept is exactly what
// the range accepts less what the table calls special-purpose.
template <typename F>
void CheckCuts(const std::vector<std::pair<std::string, unsigned>>& ranges)
{
  const SpecialPurposeFilter<F> filter;
  for (const auto& [text, le] : ranges) {
    const auto [n, l] = Parse<F>(text);
    for (unsigned ge = l; ge <= le; ++ge) {
      std::set<std::pair<typename F::Key, unsigned>> all, want, got;
      Expand<F>(n, l, ge, le, all);
      for (const auto& p : all)
        if (!SpecialByTable<F>(p.first, p.second))
          want.insert(p);
      std::vector<PrefixRange<F>> cut;
      const bool changed = filter.Cut({n, static_cast<uint8_t>(l), static_cast<uint8_t>(ge), static_cast<uint8_t>(le)}, cut);
      for (size_t i = 0; i < cut.size(); ++i) {
        const auto& r = cut[i];
        // Expand depends on these conditions, so a malformed range ends the whole check here
        // instead of being walked.
        ASSERT_TRUE(r.length <= r.ge && r.ge <= r.le && F::Masked(r.network, r.length) == r.network) << text;
        // The pieces gather in one set, so neither their order nor an overlap between them affects
        // the comparison.
        Expand<F>(r.network, r.length, r.ge, r.le, got);
      }
      EXPECT_EQ(got, want) << text << " {" << ge << "," << le << "}";
      EXPECT_EQ(changed, want.size() != all.size()) << text << " {" << ge << "," << le << "}";
    }
  }
}

TEST(SpecialPurposeTest, CutRangesAcceptAllButTheSpecialPurposePrefixes)
{
  CheckCuts<Ipv4Family>({{"192.0.0.0/16", 24},
                         {"192.0.0.0/20", 26},
                         {"198.16.0.0/13", 20},
                         {"10.0.0.0/7", 14},
                         {"0.0.0.0/2", 9},
                         {"8.8.0.0/16", 20},
                         {"203.0.112.0/22", 27},
                         {"192.0.2.0/24", 26},
                         {"192.0.0.0/2", 8}});
  // The 64:ff9b::/90 range crosses the reachable /96: lengths 90 to 95 are special through ::/3,
  // while from 96 on the prefixes inside 64:ff9b::/96 stay.
  CheckCuts<Ipv6Family>({{"::/1", 12},
                         {"::/0", 8},
                         {"64:ff9b::/90", 100},
                         {"64:ff9b::/95", 98},
                         {"2001:2::/40", 50},
                         {"2001:db0::/28", 35},
                         {"3ff0::/12", 24}});
}

TEST(SpecialPurposeTest, AsNumbersAtTheEdgesOfTheirRanges)
{
  // Pairs of neighbours pin both ends of a range; 23456 stands alone between two ordinary numbers.
  const std::vector<std::pair<uint32_t, const char*>> cases = {
    {0, "RFC 7607"},          {1, ""},
    {23455, ""},              {23456, "RFC 6793"},
    {23457, ""},              {64495, ""},
    {64496, "RFC 5398"},      {64511, "RFC 5398"},
    {64512, "RFC 6996"},      {65534, "RFC 6996"},
    {65535, "RFC 7300"},      {65536, "RFC 5398"},
    {65551, "RFC 5398"},      {65552, ""},
    {4199999999u, ""},        {4200000000u, "RFC 6996"},
    {4294967294u, "RFC 6996"}, {4294967295u, "RFC 7300"},
  };
  for (const auto& [as, reference] : cases) {
    const SpecialPurposeAsRange* r = SpecialPurposeAs(as);
    EXPECT_EQ(r == nullptr ? std::string() : std::string(r->reference), std::string(reference)) << as;
  }
}

// Addresses and prefixes at the edges of ::/96 and ::ffff:0:0/96, and the
// other blocks that carry IPv4 addresses, which stay IPv6.
TEST(SpecialPurposeTest, EmbeddedIpv4AtTheEdgesOfItsBlocks)
{
  // ::1:0:0 is the first address after ::/96, and ::fffe:ffff:ffff the last before ::ffff:0:0/96.
  // In ::ffff:0:808:808 the ffff sits one group too high.
  const struct {
    const char* address;
    const char* ipv4;  // nullptr: not embedded
  } addresses[] = {
    {"::ffff:8.8.8.8", "8.8.8.8"},          {"::ffff:0808:0808", "8.8.8.8"},
    {"0:0:0:0:0:FFFF:808:808", "8.8.8.8"},  {"::8.8.8.8", "8.8.8.8"},
    {"::", "0.0.0.0"},                      {"::1", "0.0.0.1"},
    {"::ffff:0:0", "0.0.0.0"},              {"::ffff:ffff:ffff", "255.255.255.255"},
    {"::ffff", "0.0.255.255"},              {"::ffff:ffff", "255.255.255.255"},
    {"::1:0:0", nullptr},                   {"::fffe:ffff:ffff", nullptr},
    {"::1:ffff:0:0", nullptr},              {"::1:0:0:0", nullptr},
    {"1::ffff:8.8.8.8", nullptr},           {"2002:808:808::1", nullptr},
    {"2001:0:808:808::", nullptr},          {"64:ff9b::8.8.8.8", nullptr},
    {"::ffff:0:808:808", nullptr},          {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", nullptr},
  };
  for (const auto& c : addresses) {
    Ipv6Address a;
    ASSERT_TRUE(Ipv6Address::Parse(c.address, a)) << c.address;
    // The preset value matches no expected address, so a call that returns true without setting v4
    // is noticed.
    uint32_t v4 = 12345;
    const bool embedded = EmbeddedIpv4(a, v4);
    EXPECT_EQ(embedded, c.ipv4 != nullptr) << c.address;
    // A mismatch was already reported above; the second condition keeps a null ipv4 out of the
    // text comparison.
    if (embedded && c.ipv4 != nullptr) {
      EXPECT_EQ(Ipv4Address(v4).ToString(), c.ipv4) << c.address;
    }
  }
  // The IPv4 length is the IPv6 length less 96: 120 gives 24, 97 gives 1 and 96 gives 0. Anything
  // shorter reaches outside the block: ::fffe:0:0/95 covers ::ffff:0:0/96 but also its lower
  // neighbour.
  const struct {
    const char* prefix;
    const char* ipv4;  // nullptr: not embedded
  } prefixes[] = {
    {"::ffff:8.8.8.0/120", "8.8.8.0/24"}, {"::8.8.8.0/120", "8.8.8.0/24"},
    {"::ffff:8.8.8.8/128", "8.8.8.8/32"}, {"::ffff:0:0/96", "0.0.0.0/0"},
    {"::/96", "0.0.0.0/0"},               {"::/128", "0.0.0.0/32"},
    {"::ffff:128.0.0.0/97", "128.0.0.0/1"}, {"::/95", nullptr},
    {"::/64", nullptr},                   {"::/0", nullptr},
    {"::fffe:0:0/95", nullptr},           {"::fffe:0:0/96", nullptr},
    {"2002:808:800::/40", nullptr},       {"64:ff9b::808:800/120", nullptr},
  };
  for (const auto& c : prefixes) {
    const auto [network, length] = Parse<Ipv6Family>(c.prefix);
    uint32_t v4 = 12345;
    // 99 is no valid IPv4 length, so it cannot pass for a result.
    unsigned v4Length = 99;
    const bool embedded = EmbeddedIpv4Prefix(network, length, v4, v4Length);
    EXPECT_EQ(embedded, c.ipv4 != nullptr) << c.prefix;
    if (embedded && c.ipv4 != nullptr) {
      EXPECT_EQ(Ipv4Prefix(Ipv4Address(v4), static_cast<uint8_t>(v4Length)).ToString(), c.ipv4) << c.prefix;
    }
  }
}

}  // namespace
