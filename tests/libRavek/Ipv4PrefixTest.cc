// Ipv4Prefix: construction, text parse and form, ordering, Combine,
// Contains and operator++.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekIpv4Prefix.hh>

using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::ipv4addr_t;

namespace {

Ipv4Prefix P(const std::string& text)
{
  Ipv4Prefix pfx;
  EXPECT_TRUE(Ipv4Prefix::Parse(text, pfx)) << text;
  return pfx;
}

Ipv4Prefix P(ipv4addr_t net, unsigned len) { return Ipv4Prefix(Ipv4Address(net), static_cast<uint8_t>(len)); }

// The number of addresses in a prefix. It needs 64 bits because length 0 gives 2^32, and len must
// not exceed 32 or the shift count wraps.
uint64_t Size(unsigned len) { return uint64_t{1} << (32 - len); }

// Independent reading of "a.b.c.d/len": inet_pton for the address, a length
// of 0..32 without leading zeros, no host bits.
bool OracleParse(const std::string& text, ipv4addr_t& net, unsigned& len)
{
  size_t slash = text.find('/');
  // An embedded NUL is refused here because c_str() below would end at it, and inet_pton would
  // then judge only the part before it.
  if (slash == std::string::npos || text.find('\0') != std::string::npos)
    return false;
  in_addr a{};
  if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &a) != 1)
    return false;
  std::string l = text.substr(slash + 1);
  // At most two digits reach std::stoul, so it can neither throw nor overflow. "0" passes, while
  // "00" and "08" fall to the leading-zero test.
  if (l.empty() || l.size() > 2 || !std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (l.size() == 2 && l[0] == '0'))
    return false;
  len = static_cast<unsigned>(std::stoul(l));
  // inet_pton stores network byte order; the mask arithmetic below needs the host's.
  net = ntohl(a.s_addr);
  // This has to come before Size(len), which is undefined for lengths above 32.
  if (len > 32)
    return false;
  return len == 32 || (net & static_cast<ipv4addr_t>(Size(len) - 1)) == 0;
}

}  // namespace

TEST(Ipv4PrefixTest, ConstructorClearsHostBits)
{
  // With 0xc0a8017f/25 the low seven bits, 0x7f, are cleared, which gives 0xc0a80100. Length 0 has
  // its own row because a mask made by shifting a 32-bit value by 32 would be undefined.
  struct Case {
    ipv4addr_t addr;
    unsigned len;
    ipv4addr_t net;
  } cases[] = {
    {0x0a0102ffu, 8, 0x0a000000u},   {0x0a0102ffu, 24, 0x0a010200u}, {0x0a0102ffu, 32, 0x0a0102ffu},
    {0xffffffffu, 0, 0},             {0xffffffffu, 1, 0x80000000u},  {0xffffffffu, 31, 0xfffffffeu},
    {0x7fffffffu, 1, 0},             {0xc0a8017fu, 25, 0xc0a80100u}, {0, 17, 0},
  };
  for (const auto& c : cases) {
    Ipv4Prefix pfx(Ipv4Address(c.addr), static_cast<uint8_t>(c.len));
    EXPECT_EQ(pfx.Network().Raw(), c.net) << c.addr << "/" << c.len;
    EXPECT_EQ(pfx.MaskLength(), c.len);
    Ipv4Prefix copy = pfx;
    EXPECT_EQ(copy, pfx);
  }
  EXPECT_EQ(Ipv4Prefix().Network().Raw(), 0u);
  EXPECT_EQ(Ipv4Prefix().MaskLength(), 0u);
}

TEST(Ipv4PrefixTest, ParseTable)
{
  struct Case {
    const char* text;
    bool ok;
    ipv4addr_t net;
    unsigned len;
  } cases[] = {
    {"10.0.0.0/8", true, 0x0a000000u, 8},
    {"0.0.0.0/0", true, 0, 0},
    {"255.255.255.255/32", true, 0xffffffffu, 32},
    {"128.0.0.0/1", true, 0x80000000u, 1},
    {"192.0.2.128/25", true, 0xc0000280u, 25},
    {"1.2.3.4/32", true, 0x01020304u, 32},
    // lengths: above 32, leading zeros, signs, empty, too long
    {"10.0.0.0/33", false, 0, 0},
    {"10.0.0.0/99", false, 0, 0},
    {"10.0.0.0/100", false, 0, 0},
    {"10.0.0.0/256", false, 0, 0},
    {"10.0.0.0/264", false, 0, 0},
    {"10.0.0.0/08", false, 0, 0},
    {"0.0.0.0/00", false, 0, 0},
    {"10.0.0.0/+8", false, 0, 0},
    {"10.0.0.0/-8", false, 0, 0},
    {"10.0.0.0/", false, 0, 0},
    {"10.0.0.0/8 ", false, 0, 0},
    {"10.0.0.0/ 8", false, 0, 0},
    {"10.0.0.0/8/8", false, 0, 0},
    {"10.0.0.0/0x8", false, 0, 0},
    // host bits set
    {"10.0.0.1/8", false, 0, 0},
    {"10.0.0.0/4", false, 0, 0},
    {"128.0.0.0/0", false, 0, 0},
    {"0.0.0.1/31", false, 0, 0},
    {"192.0.2.1/24", false, 0, 0},
    // malformed addresses or no length
    {"10.0.0.0", false, 0, 0},
    {"10.0.0/8", false, 0, 0},
    {"010.0.0.0/8", false, 0, 0},
    {"10.0.0.256/32", false, 0, 0},
    {" 10.0.0.0/8", false, 0, 0},
    {"/8", false, 0, 0},
    {"", false, 0, 0},
    {"/", false, 0, 0},
    {"10.0.0.0\\8", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Ipv4Prefix pfx = P(0x01020300u, 24);
    EXPECT_EQ(Ipv4Prefix::Parse(c.text, pfx), c.ok);
    if (c.ok) {
      EXPECT_EQ(pfx.Network().Raw(), c.net);
      EXPECT_EQ(pfx.MaskLength(), c.len);
      // An accepted text is exactly what ToString prints, so each prefix has a single valid
      // spelling.
      EXPECT_EQ(pfx.ToString(), c.text);
    } else {
      EXPECT_EQ(pfx, P(0x01020300u, 24)) << "a failed parse must leave the target alone";
    }
  }
}

// Why a text is not a prefix: the address's fault first, then the length's,
// then the host bits.
TEST(Ipv4PrefixTest, ParseTellsWhy)
{
  using E = Ravek::Ipv4ParseError;
  const std::pair<const char*, E> cases[] = {
    {"10.0.0.0/8", E::None},
    {"10.0.0.0", E::MissingLength},
    {"", E::Empty},
    {"/8", E::Empty},
    {"10.0.0/8", E::TooFewNumbers},
    {"010.0.0.0/8", E::LeadingZero},
    {"10.0.0.256/99", E::NumberTooLarge},
    {"10.0.0.0\\8", E::BadCharacter},
    {"10.0.0.0/", E::BadLength},
    {"10.0.0.0/08", E::BadLength},
    {"10.0.0.0/+8", E::BadLength},
    {"10.0.0.0/8/8", E::BadLength},
    {"10.0.0.0/33", E::LengthTooLarge},
    {"10.0.0.0/100", E::LengthTooLarge},
    {"10.0.0.0/99999999999", E::LengthTooLarge},
    {"10.0.0.1/8", E::HostBitsSet},
    {"128.0.0.0/0", E::HostBitsSet},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    Ipv4Prefix pfx;
    E error = E::None;
    EXPECT_EQ(Ipv4Prefix::Parse(text, pfx, error), reason == E::None);
    EXPECT_EQ(error, reason) << Describe(error);
  }
}

TEST(Ipv4PrefixTest, ParseAgreesWithOracleOnRandomTexts)
{
  std::mt19937 rng(42);
  const std::string lens[] = {"0", "1", "8", "9", "16", "23", "24", "31", "32", "33", "40", "08", "00", "",
                              "100", "3a", "-1", " 8", "8 ", "/8"};
  for (int i = 0; i < 40000; ++i) {
    ipv4addr_t addr = static_cast<ipv4addr_t>(rng());
    // The range is 0..33, so one length just above the limit comes up too.
    unsigned len = rng() % 34;
    // Lengths of 32 and up keep the address as it is, which also keeps 33 away from Size.
    if (rng() % 2)  // a real network half the time, so that valid texts come up
      addr = len == 0 ? 0 : len >= 32 ? addr : addr & ~static_cast<ipv4addr_t>(Size(len) - 1);
    std::string text = Ipv4Address(addr).ToString();
    if (rng() % 4 == 0)
      text.insert(rng() % (text.size() + 1), 1, "0./ 1"[rng() % 5]);
    // Without the slash the length runs into the last number, and the text is valid only if the
    // "/8" entry of lens supplies the slash.
    text += rng() % 20 == 0 ? std::string() : std::string("/");
    text += rng() % 3 == 0 ? lens[rng() % std::size(lens)] : std::to_string(len);

    SCOPED_TRACE(text);
    ipv4addr_t net = 0;
    unsigned olen = 0;
    bool ok = OracleParse(text, net, olen);
    Ipv4Prefix pfx;
    ASSERT_EQ(Ipv4Prefix::Parse(text, pfx), ok);
    Ipv4Prefix told;
    // Starting from Empty proves that a successful parse sets the error to None; ParseTellsWhy
    // starts from None and can't show that.
    Ravek::Ipv4ParseError error = Ravek::Ipv4ParseError::Empty;
    ASSERT_EQ(Ipv4Prefix::Parse(text, told, error), ok);
    ASSERT_EQ(error == Ravek::Ipv4ParseError::None, ok);
    if (ok) {
      ASSERT_EQ(told, pfx);
      ASSERT_EQ(pfx.Network().Raw(), net);
      ASSERT_EQ(pfx.MaskLength(), olen);
      ASSERT_EQ(pfx.ToString(), text);
    }
  }
}

TEST(Ipv4PrefixTest, ToStringRoundTrip)
{
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    // The constructor drops the random host bits; otherwise Parse would refuse the printed text.
    Ipv4Prefix pfx(Ipv4Address(static_cast<ipv4addr_t>(rng())), static_cast<uint8_t>(rng() % 33));
    std::string text = pfx.ToString();
    Ipv4Prefix back;
    ASSERT_TRUE(Ipv4Prefix::Parse(text, back)) << text;
    ASSERT_EQ(back, pfx) << text;
  }
  EXPECT_EQ(P(0, 0).ToString(), "0.0.0.0/0");
  EXPECT_EQ(P(0xffffffffu, 32).ToString(), "255.255.255.255/32");
}

TEST(Ipv4PrefixTest, OrderIsNetworkThenLength)
{
  // Strictly ascending.
  const char* ascending[] = {"0.0.0.0/0",   "0.0.0.0/1",  "0.0.0.0/32",    "0.0.0.1/32",  "9.255.255.255/32",
                             "10.0.0.0/8",  "10.0.0.0/16", "10.0.0.0/24",  "10.0.0.1/32", "10.1.0.0/16",
                             "11.0.0.0/8",  "128.0.0.0/1", "128.0.0.0/2",  "255.255.255.0/24",
                             "255.255.255.255/32"};
  for (size_t i = 0; i < std::size(ascending); ++i)
    for (size_t j = 0; j < std::size(ascending); ++j) {
      Ipv4Prefix a = P(ascending[i]), b = P(ascending[j]);
      EXPECT_EQ(a < b, i < j) << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(a > b, i > j) << ascending[i] << " > " << ascending[j];
      EXPECT_EQ(a == b, i == j);
    }
}

TEST(Ipv4PrefixTest, OrderIsTotalOnRandomPrefixes)
{
  // Nearby networks and all lengths, so that equal networks come up often.
  std::mt19937 rng(11);
  std::vector<Ipv4Prefix> pfxs;
  for (int i = 0; i < 3000; ++i)
    pfxs.emplace_back(Ipv4Address(0x0a000000u | (rng() & 0x3ffu) << 12), static_cast<uint8_t>(rng() % 33));
  std::vector<Ipv4Prefix> sorted = pfxs;
  std::sort(sorted.begin(), sorted.end());
  // The key restates the expected order without using the prefix's own operators. Duplicates can
  // occur, hence LE and not LT below.
  auto key = [](const Ipv4Prefix& p) { return std::make_tuple(p.Network().Raw(), p.MaskLength()); };
  for (size_t i = 1; i < sorted.size(); ++i) {
    ASSERT_LE(key(sorted[i - 1]), key(sorted[i]));
    // Trichotomy: exactly one of <, >, == between neighbours.
    const Ipv4Prefix &a = sorted[i - 1], &b = sorted[i];
    ASSERT_EQ(int(a < b) + int(a > b) + int(a == b), 1);
    ASSERT_EQ(a == b, !(a < b) && !(b < a));
  }
}

TEST(Ipv4PrefixTest, CombineTable)
{
  struct Case {
    const char* a;
    const char* b;
    const char* parent;  // nullptr: no combination
  } cases[] = {
    {"10.0.0.0/24", "10.0.1.0/24", "10.0.0.0/23"},
    {"10.0.1.0/24", "10.0.0.0/24", "10.0.0.0/23"},  // either order
    {"10.0.1.0/24", "10.0.2.0/24", nullptr},        // adjacent, not siblings
    {"10.0.0.0/24", "10.0.0.0/24", nullptr},        // the same prefix
    {"10.0.0.0/24", "10.0.1.0/25", nullptr},        // different lengths
    {"10.0.0.0/24", "10.0.2.0/24", nullptr},
    {"0.0.0.0/1", "128.0.0.0/1", "0.0.0.0/0"},
    {"128.0.0.0/1", "0.0.0.0/1", "0.0.0.0/0"},
    {"0.0.0.0/0", "0.0.0.0/0", nullptr},
    {"255.255.255.254/32", "255.255.255.255/32", "255.255.255.254/31"},
    {"255.255.255.255/32", "0.0.0.0/32", nullptr},  // wrap-around is no sibling
    {"0.0.0.0/32", "0.0.0.1/32", "0.0.0.0/31"},
    {"10.0.0.0/8", "11.0.0.0/8", "10.0.0.0/7"},
    {"11.0.0.0/8", "12.0.0.0/8", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b);
    auto [ok, parent] = P(c.a).Combine(P(c.b));
    EXPECT_EQ(ok, c.parent != nullptr);
    if (c.parent) {
      EXPECT_EQ(parent, P(c.parent));
    }
  }
}

TEST(Ipv4PrefixTest, CombineAndContainsAgreeWithOracle)
{
  std::mt19937 rng(5);
  for (int i = 0; i < 50000; ++i) {
    unsigned la = rng() % 33;
    Ipv4Prefix a(Ipv4Address(static_cast<ipv4addr_t>(rng())), static_cast<uint8_t>(la));
    // b: a's sibling, a neighbour, a sub- or super-prefix, or anything.
    ipv4addr_t bAddr = a.Network().Raw();
    unsigned lb = la;
    switch (rng() % 5) {
    case 0:
      bAddr ^= static_cast<ipv4addr_t>(la ? Size(la) : 0);
      break;
    case 1:
      // Moves on by zero, one or two prefix sizes, wrapping at the top. One step reaches the
      // sibling only from the lower half of a parent.
      bAddr += static_cast<ipv4addr_t>(rng() % 3 * (la ? Size(la) : 0));
      break;
    case 2:
      lb = rng() % 33;
      // The address stays inside a, so a longer lb gives a sub-prefix and a shorter one a
      // super-prefix once the constructor has masked it.
      bAddr |= static_cast<ipv4addr_t>(rng()) & static_cast<ipv4addr_t>(Size(la) - 1);
      break;
    case 3:
      // A flipped host bit is cleared again by the constructor, which leaves b equal to a.
      bAddr ^= 1u << (rng() % 32);
      break;
    default:
      bAddr = static_cast<ipv4addr_t>(rng());
      lb = rng() % 33;
    }
    Ipv4Prefix b(Ipv4Address(bAddr), static_cast<uint8_t>(lb));
    uint64_t aFirst = a.Network().Raw(), aEnd = aFirst + Size(la);
    uint64_t bFirst = b.Network().Raw(), bEnd = bFirst + Size(lb);

    bool contains = aFirst <= bFirst && bEnd <= aEnd;
    ASSERT_EQ(a.Contains(b), contains) << a.ToString() << " contains " << b.ToString();

    // Siblings: same length >= 1, different, and the same one-bit-shorter parent.
    bool siblings = la == lb && la >= 1 && a != b && (aFirst >> (33 - la)) == (bFirst >> (33 - la));
    auto [ok, parent] = a.Combine(b);
    ASSERT_EQ(ok, siblings) << a.ToString() << " + " << b.ToString();
    if (ok) {
      ASSERT_EQ(parent.MaskLength(), la - 1);
      // The lower sibling has a 0 in the bit the parent drops, so its network is the parent's as
      // well.
      ASSERT_EQ(uint64_t{parent.Network().Raw()}, std::min(aFirst, bFirst));
    }
  }
}

TEST(Ipv4PrefixTest, ContainsTable)
{
  struct Case {
    const char* outer;
    const char* inner;
    bool contains;
  } cases[] = {
    {"10.0.0.0/8", "10.0.0.0/8", true},      {"10.0.0.0/8", "10.1.0.0/16", true},
    {"10.1.0.0/16", "10.0.0.0/8", false},    {"10.0.0.0/8", "11.0.0.0/16", false},
    {"0.0.0.0/0", "255.255.255.255/32", true}, {"0.0.0.0/0", "0.0.0.0/0", true},
    {"128.0.0.0/1", "127.255.255.255/32", false}, {"10.0.0.0/8", "10.255.255.255/32", true},
    {"10.0.0.0/8", "0.0.0.0/0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(P(c.outer).Contains(P(c.inner)), c.contains) << c.outer << " contains " << c.inner;
}

TEST(Ipv4PrefixTest, IncrementStepsToNextPrefixAndWraps)
{
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
    {"10.0.0.0/24", "10.0.1.0/24"},
    {"10.0.255.0/24", "10.1.0.0/24"},  // carry into the next octet
    {"10.0.0.0/8", "11.0.0.0/8"},
    {"0.0.0.0/1", "128.0.0.0/1"},
    {"128.0.0.0/1", "0.0.0.0/1"},  // wraps
    {"255.255.255.0/24", "0.0.0.0/24"},
    {"255.255.255.254/32", "255.255.255.255/32"},
    {"255.255.255.255/32", "0.0.0.0/32"},
    {"255.0.0.0/8", "0.0.0.0/8"},
    {"0.0.0.0/0", "0.0.0.0/0"},  // the only prefix of its length
  };
  for (const auto& c : cases) {
    Ipv4Prefix pfx = P(c.from);
    // Pre-increment must return the object itself, not a copy, which the address comparison
    // checks.
    Ipv4Prefix& ref = ++pfx;
    EXPECT_EQ(&ref, &pfx);
    EXPECT_EQ(pfx, P(c.to)) << c.from;
  }
}
