// Ipv6Prefix: strict "addr/len" parsing with its reasons (a table, and random
// texts against an oracle built on inet_pton), the text round trip, the
// order, and Contains, Overlaps, First, Last, Parent and the halves against
// loops over the bits.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekIpv6Prefix.hh>

#include "Ipv6TestUtil.hh"

using Ravek::Ipv6Address;
using Ravek::Ipv6ParseError;
using Ravek::Ipv6Prefix;
using E = Ravek::Ipv6ParseError;

namespace {

// A text that does not parse fails the running test but does not stop it; the caller then goes on
// with the untouched default prefix, ::/0.
Ipv6Prefix P(std::string_view text)
{
  Ipv6Prefix prefix;
  EXPECT_TRUE(Ipv6Prefix::Parse(text, prefix)) << text;
  return prefix;
}

// A random prefix; its network from RandomAddress, so with the text shapes
// that matter, and lengths near the edges often.
Ipv6Prefix RandomPrefix(std::mt19937_64& rng)
{
  static const unsigned edges[] = {0, 1, 63, 64, 65, 95, 96, 127, 128};
  const unsigned length = rng() % 3 == 0 ? edges[rng() % std::size(edges)] : static_cast<unsigned>(rng() % 129);
  // The constructor clears the bits from length on, so the random address needs no masking here
  // and the result is a proper network.
  return Ipv6Prefix(Ipv6Test::RandomAddress(rng), length);
}

}  // namespace

TEST(Ipv6PrefixTest, ParseTable)
{
  struct Case {
    const char* text;
    Ipv6ParseError error;
    // Null in the rows that expect an error. It is read only after a successful parse, so a row
    // with E::None must give the text here.
    const char* canonical;
  } cases[] = {
    {"::/0", E::None, "::/0"},
    {"::/128", E::None, "::/128"},
    {"::1/128", E::None, "::1/128"},
    {"2001:db8::/32", E::None, "2001:db8::/32"},
    {"2001:DB8::/32", E::None, "2001:db8::/32"},
    {"2001:0db8:0000::/48", E::None, "2001:db8::/48"},
    {"2001:db8:0:0:0:0:0:0/29", E::None, "2001:db8::/29"},
    {"8000::/1", E::None, "8000::/1"},
    {"ffff:ffff:ffff:ffff::/64", E::None, "ffff:ffff:ffff:ffff::/64"},
    {"ffff:ffff:ffff:ffff:8000::/65", E::None, "ffff:ffff:ffff:ffff:8000::/65"},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128", E::None, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"},
    {"::ffff:0.0.0.0/96", E::None, "::ffff:0.0.0.0/96"},
    {"::ffff:192.0.2.0/120", E::None, "::ffff:192.0.2.0/120"},
    {"::ffff:c000:200/120", E::None, "::ffff:192.0.2.0/120"},
    {"64:ff9b::/96", E::None, "64:ff9b::/96"},
    {"2001:db8::1/128", E::None, "2001:db8::1/128"},
    // address errors come first
    {"/64", E::Empty, nullptr},
    {"2001:db8:::/48", E::MultipleDoubleColons, nullptr},
    {"2001:db8/32", E::TooFewGroups, nullptr},
    {"fe80::%eth0/64", E::ZoneNotAllowed, nullptr},
    {"10.0.0.0/8", E::TooFewGroups, nullptr},
    {"[2001:db8::]/32", E::BadCharacter, nullptr},
    {" 2001:db8::/32", E::BadCharacter, nullptr},
    // no length
    {"2001:db8::", E::MissingLength, nullptr},
    {"::", E::MissingLength, nullptr},
    {"2001:db8::g", E::BadCharacter, nullptr},
    // the length: plain decimal, 0 to 128
    {"2001:db8::/", E::BadLength, nullptr},
    {"2001:db8::/032", E::BadLength, nullptr},
    {"::/00", E::BadLength, nullptr},
    {"2001:db8::/+32", E::BadLength, nullptr},
    {"2001:db8::/-32", E::BadLength, nullptr},
    {"2001:db8::/ 32", E::BadLength, nullptr},
    {"2001:db8::/32 ", E::BadLength, nullptr},
    {"2001:db8::/32/32", E::BadLength, nullptr},
    {"2001:db8::/0x20", E::BadLength, nullptr},
    {"2001:db8::/3a", E::BadLength, nullptr},
    {"fe80::/64%eth0", E::BadLength, nullptr},
    {"::/129", E::LengthTooLarge, nullptr},
    {"::/200", E::LengthTooLarge, nullptr},
    {"::/1000", E::LengthTooLarge, nullptr},
    {"::/99999999999999999999999", E::LengthTooLarge, nullptr},
    // host bits
    {"2001:db8::1/64", E::HostBitsSet, nullptr},
    {"2001:db8::/16", E::HostBitsSet, nullptr},
    {"8000::/0", E::HostBitsSet, nullptr},
    {"::1/127", E::HostBitsSet, nullptr},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/127", E::HostBitsSet, nullptr},
    {"0:0:0:0:1::/64", E::HostBitsSet, nullptr},
    {"::ffff:192.0.2.1/120", E::HostBitsSet, nullptr},
  };
  // A target unlike the default ::/0, so that a failed parse which resets or partly writes its
  // target shows up as a change.
  const Ipv6Prefix before = P("2001:db8:1::/48");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    // One target for each overload of Parse, the one that reports the error and the one that does
    // not; both must end with the same value.
    Ipv6Prefix prefix = before, plain = before;
    Ipv6ParseError error = E::None;
    const bool ok = Ipv6Prefix::Parse(c.text, prefix, error);
    EXPECT_EQ(error, c.error) << Ravek::Describe(error);
    EXPECT_EQ(ok, c.error == E::None);
    EXPECT_EQ(Ipv6Prefix::Parse(c.text, plain), ok);
    EXPECT_EQ(Ipv6Prefix::IsValid(c.text), ok);
    // On failure the target still holds the old prefix, so it must not be compared as a result;
    // the oracle has to return nothing instead.
    EXPECT_EQ(Ipv6Test::PrefixOracle(c.text), ok ? std::optional(prefix) : std::nullopt);
    if (ok) {
      EXPECT_EQ(plain, prefix);
      EXPECT_EQ(prefix.ToString(), c.canonical);
      EXPECT_EQ(P(c.canonical), prefix);
    } else {
      EXPECT_EQ(prefix, before) << "a failed parse must leave the target alone";
      EXPECT_EQ(plain, before) << "a failed parse must leave the target alone";
    }
  }
}

TEST(Ipv6PrefixTest, ParseAgreesWithOracleOnRandomTexts)
{
  // The fixed seed gives the same sequence on each run, so a text that fails once fails again.
  std::mt19937_64 rng(5952);
  const std::string lengths[] = {"0", "1", "48", "64", "96", "127", "128", "129", "200", "1000", "064", "00", "",
                                 "+1", "-1", " 8", "8 ", "/8", "0x8", "1e2"};
  const std::string noise = "0123456789abcdef:./% -+";
  size_t accepted = 0;
  for (int i = 0; i < 100000; ++i) {
    const unsigned length = static_cast<unsigned>(rng() % 129);
    Ipv6Address addr = Ipv6Test::RandomAddress(rng);
    if (rng() % 2)  // a real network half the time, so that valid texts come up
      addr = Ipv6Test::ClearFrom(addr, length);
    std::string text = rng() % 2 ? addr.ToString() : Ipv6Test::RandomForm(addr, rng);
    // One text in twenty gets no slash, and the length digits then run into the address:
    // "2001:db8::" and "48" become "2001:db8::48", a good address with no length.
    if (rng() % 20 != 0)
      text += '/';
    // A quarter of the lengths come from the table and pay no heed to where the address was
    // cleared. An address cleared from bit 48 but followed by "1" is refused if any bit from 1 to
    // 47 is set.
    text += rng() % 4 == 0 ? lengths[rng() % std::size(lengths)] : std::to_string(length);
    // One text in five gets a stray character. The position runs from 0 to size() inclusive, so it
    // can land before the first character or after the last.
    if (rng() % 5 == 0)
      text.insert(rng() % (text.size() + 1), 1, noise[rng() % noise.size()]);

    SCOPED_TRACE(text);
    const auto expected = Ipv6Test::PrefixOracle(text);
    Ipv6Prefix prefix;
    Ipv6ParseError error = E::None;
    ASSERT_EQ(Ipv6Prefix::Parse(text, prefix, error), expected.has_value());
    ASSERT_EQ(error == E::None, expected.has_value());
    if (expected) {
      ++accepted;
      ASSERT_EQ(prefix, *expected);
      Ipv6Prefix back;
      ASSERT_TRUE(Ipv6Prefix::Parse(prefix.ToString(), back));
      ASSERT_EQ(back, prefix);
    }
  }
  // Guards against a test that passes on refusals alone: if the generator drifted towards
  // malformed texts, the value and round-trip checks above would hardly run.
  EXPECT_GT(accepted, 20000u);
}

TEST(Ipv6PrefixTest, ConstructorClearsHostBits)
{
  // With every bit set, whatever the constructor clears is visible: length 127 must leave all but
  // the lowest bit of the low word.
  const Ipv6Address ones(~uint64_t{0}, ~uint64_t{0});
  static_assert(Ipv6Prefix().Network() == Ipv6Address() && Ipv6Prefix().MaskLength() == 0);
  // Evaluated at compile time, where a shift by the full 64 bits of a word is a compile error
  // rather than an odd value. Length 0 is a case that invites such a shift.
  static_assert(Ipv6Prefix(Ipv6Address(~uint64_t{0}, ~uint64_t{0}), 0).Network() == Ipv6Address());
  EXPECT_EQ(Ipv6Prefix(ones, 1).Network(), Ipv6Address(uint64_t{1} << 63, 0));
  EXPECT_EQ(Ipv6Prefix(ones, 64).Network(), Ipv6Address(~uint64_t{0}, 0));
  EXPECT_EQ(Ipv6Prefix(ones, 127).Network(), Ipv6Address(~uint64_t{0}, ~uint64_t{1}));
  EXPECT_EQ(Ipv6Prefix(ones, 128).Network(), ones);
  // A length above 128 is 128.
  EXPECT_EQ(Ipv6Prefix(ones, 129), Ipv6Prefix(ones, 128));
  EXPECT_EQ(Ipv6Prefix(ones, 255).MaskLength(), 128);
  EXPECT_EQ(Ipv6Prefix(ones, 1000).MaskLength(), 128);

  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    const Ipv6Address addr = Ipv6Test::RandomAddress(rng);
    const unsigned length = static_cast<unsigned>(rng() % 129);
    const Ipv6Prefix prefix(addr, length);
    ASSERT_EQ(prefix.Network(), Ipv6Test::ClearFrom(addr, length));
    ASSERT_EQ(prefix.MaskLength(), length);
  }
}

TEST(Ipv6PrefixTest, ToCharsRoundTripsWithinMaxTextLength)
{
  std::mt19937_64 rng(17);
  // The 8 spare bytes let a slight overrun stay inside the buffer, where the length check can
  // report it.
  char buf[Ipv6Prefix::MaxTextLength + 8];
  for (int i = 0; i < 50000; ++i) {
    const Ipv6Prefix prefix = RandomPrefix(rng);
    // '#' cannot occur in a prefix text, so finding it at end shows that ToChars wrote neither a
    // terminator nor a further character there.
    std::memset(buf, '#', sizeof buf);
    char* end = prefix.ToChars(buf);
    ASSERT_LE(static_cast<size_t>(end - buf), Ipv6Prefix::MaxTextLength);
    ASSERT_EQ(*end, '#');
    const std::string text(buf, end);
    ASSERT_EQ(prefix.ToString(), text);
    ASSERT_EQ(text, Ipv6Test::Ntop(prefix.Network()) + '/' + std::to_string(prefix.MaskLength()));
    Ipv6Prefix back;
    ASSERT_TRUE(Ipv6Prefix::Parse(text, back)) << text;
    ASSERT_EQ(back, prefix) << text;
  }
  // Eight groups of four digits, seven colons and "/128" make 32 + 7 + 4 = 43 characters.
  // MaxTextLength must equal this size, not just be large enough for it.
  const Ipv6Prefix widest(Ipv6Address(~uint64_t{0}, ~uint64_t{0}), 128);
  EXPECT_EQ(widest.ToString().size(), Ipv6Prefix::MaxTextLength);
}

TEST(Ipv6PrefixTest, OrderIsNetworkThenLength)
{
  // The length decides only between equal networks: ::/128 comes before ::1/128, and
  // 2001:db8::/128 before 2001:db8:1::/48. Inserting a row means finding its exact place, since
  // the loops compare all pairs by index.
  const char* ascending[] = {"::/0",           "::/1",           "::/64",         "::/128",
                             "::1/128",        "::ffff:0.0.0.0/96", "::ffff:0.0.0.0/128", "2001:db8::/32",
                             "2001:db8::/48",  "2001:db8::/128", "2001:db8::1/128", "2001:db8:1::/48",
                             "2001:db9::/32",  "8000::/1",       "8000::/2",      "ffff:ffff:ffff:ffff::/64",
                             "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128"};
  for (size_t i = 0; i < std::size(ascending); ++i)
    for (size_t j = 0; j < std::size(ascending); ++j) {
      const Ipv6Prefix a = P(ascending[i]), b = P(ascending[j]);
      EXPECT_EQ(a < b, i < j) << ascending[i] << " < " << ascending[j];
      EXPECT_EQ(a > b, i > j) << ascending[i] << " > " << ascending[j];
      EXPECT_EQ(a == b, i == j);
    }

  // Random prefixes with nearby networks: sorted as (bytes, length).
  std::mt19937_64 rng(11);
  // Two random bits in the third group and two at the end give 16 addresses, and with 129 lengths
  // at most 2064 different prefixes. Among 3000 draws some must repeat, so the loop below also
  // meets equal neighbours.
  std::vector<Ipv6Prefix> prefixes;
  for (int i = 0; i < 3000; ++i)
    prefixes.emplace_back(Ipv6Address(0x20010db800000000ULL | (rng() & 0x3) << 16, rng() & 0x3),
                          static_cast<unsigned>(rng() % 129));
  std::sort(prefixes.begin(), prefixes.end());
  auto key = [](const Ipv6Prefix& p) { return std::make_tuple(p.Network().Bytes(), p.MaskLength()); };
  for (size_t i = 1; i < prefixes.size(); ++i) {
    const Ipv6Prefix &a = prefixes[i - 1], &b = prefixes[i];
    ASSERT_LE(key(a), key(b));
    // Exactly one of less, greater and equal may hold for a pair; two at once, or none, would
    // break sorting and ordered sets.
    ASSERT_EQ(int(a < b) + int(a > b) + int(a == b), 1);
    ASSERT_EQ(a == b, key(a) == key(b));
  }
}

// Contains and Overlaps against comparisons bit by bit, on prefix pairs that
// are often nested, equal, siblings or near each other.
TEST(Ipv6PrefixTest, ContainsAndOverlapsAgreeWithBitLoop)
{
  // True for n = 0, which is what makes a /0 contain every address and overlap every prefix.
  auto sameBits = [](const Ipv6Address& x, const Ipv6Address& y, unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      if (Ipv6Test::BitOf(x, i) != Ipv6Test::BitOf(y, i))
        return false;
    return true;
  };
  std::mt19937_64 rng(19);
  size_t contained = 0, disjoint = 0;
  for (int i = 0; i < 30000; ++i) {
    const Ipv6Prefix a = RandomPrefix(rng);
    // b: a longer or shorter prefix sharing a's leading bits, a's sibling, or any.
    Ipv6Address bAddr = Ipv6Test::RandomAddress(rng);
    const unsigned shared = static_cast<unsigned>(rng() % 129);
    switch (rng() % 4) {
    case 0:
      bAddr = Ipv6Test::Splice(a.Network(), bAddr, shared);
      break;
    case 1:  // the sibling
      // A /0 has no parent to dereference, so it keeps the random address. Otherwise the sibling
      // is whichever half of the parent a is not: for 2001:db8::/64 the parent is 2001:db8::/63
      // and the sibling 2001:db8:0:1::/64.
      if (a.MaskLength() > 0)
        bAddr = (a.Parent()->Lower() == a ? a.Parent()->Upper() : a.Parent()->Lower())->Network();
      break;
    case 2:
      bAddr = a.Network();
      break;
    default:
      break;
    }
    // Keeping a's length half of the time is what leaves the sibling a true sibling, and turns a's
    // own network into a prefix equal to a.
    const Ipv6Prefix b(bAddr, rng() % 2 ? a.MaskLength() : static_cast<unsigned>(rng() % 129));
    // Sharing a's high word puts x inside a whenever a's length is at most 64; uniform addresses
    // alone would seldom hit a long prefix.
    const Ipv6Address x = rng() % 2 ? Ipv6Test::RandomAddress(rng) : Ipv6Address(a.Network().High(), rng());

    // A prefix contains another that is at least as long and agrees on the container's own leading
    // bits. Both directions hold at once only for equal prefixes.
    const bool aHasB = b.MaskLength() >= a.MaskLength() && sameBits(a.Network(), b.Network(), a.MaskLength());
    const bool bHasA = a.MaskLength() >= b.MaskLength() && sameBits(a.Network(), b.Network(), b.MaskLength());
    ASSERT_EQ(a.Contains(b), aHasB) << a.ToString() << " " << b.ToString();
    ASSERT_EQ(b.Contains(a), bHasA) << a.ToString() << " " << b.ToString();
    // Two prefixes meet exactly when they agree up to the shorter length, since the longer one
    // then lies wholly inside the other.
    const bool overlap = sameBits(a.Network(), b.Network(), std::min(a.MaskLength(), b.MaskLength()));
    ASSERT_EQ(a.Overlaps(b), overlap) << a.ToString() << " " << b.ToString();
    ASSERT_EQ(b.Overlaps(a), overlap) << a.ToString() << " " << b.ToString();
    ASSERT_EQ(a.Contains(x), sameBits(a.Network(), x, a.MaskLength())) << a.ToString() << " " << x.ToString();
    ASSERT_TRUE(a.Contains(a) && a.Overlaps(a));
    contained += aHasB || bHasA;
    disjoint += !overlap;
  }
  // Both floors make sure that nested and disjoint pairs really came up; a generator giving mostly
  // one kind would test little.
  EXPECT_GT(contained, 5000u);
  EXPECT_GT(disjoint, 5000u);
}

// First, Last, Parent and the two halves: what each must be, bit by bit.
TEST(Ipv6PrefixTest, FirstLastParentAndHalves)
{
  EXPECT_EQ(P("::/0").Last(), Ipv6Address(~uint64_t{0}, ~uint64_t{0}));
  // The lengths 32, 64 and 96 put the first host bit in the middle of the high word, at the start
  // of the low word and in its middle.
  EXPECT_EQ(P("2001:db8::/32").Last(), Ipv6Address(0x20010db8ffffffffULL, ~uint64_t{0}));
  EXPECT_EQ(P("2001:db8::/64").Last(), Ipv6Address(0x20010db800000000ULL, ~uint64_t{0}));
  EXPECT_EQ(P("2001:db8::/96").Last(), Ipv6Address(0x20010db800000000ULL, 0xffffffffULL));
  EXPECT_EQ(P("2001:db8::1/128").Last(), P("2001:db8::1/128").First());
  EXPECT_FALSE(P("::/0").Parent().has_value());
  EXPECT_FALSE(P("::1/128").Lower().has_value());
  EXPECT_FALSE(P("::1/128").Upper().has_value());
  EXPECT_EQ(P("::/0").Lower(), P("::/1"));
  EXPECT_EQ(P("::/0").Upper(), P("8000::/1"));
  // Splitting a /63 sets bit 63, the last of the high word; splitting the /64 on the next line
  // sets bit 64, the first of the low word.
  EXPECT_EQ(P("2001:db8::/63").Upper(), P("2001:db8:0:1::/64"));
  EXPECT_EQ(P("2001:db8::/64").Upper(), P("2001:db8::8000:0:0:0/65"));
  EXPECT_EQ(P("::/127").Upper(), P("::1/128"));
  EXPECT_EQ(P("2001:db8:0:1::/64").Parent(), P("2001:db8::/63"));
  EXPECT_EQ(P("8000::/1").Parent(), P("::/0"));

  std::mt19937_64 rng(23);
  for (int i = 0; i < 20000; ++i) {
    const Ipv6Prefix p = RandomPrefix(rng);
    const unsigned len = p.MaskLength();
    ASSERT_EQ(p.First(), p.Network());
    const Ipv6Address last = p.Last();
    for (unsigned k = 0; k < 128; ++k)
      ASSERT_EQ(Ipv6Test::BitOf(last, k), k < len ? Ipv6Test::BitOf(p.Network(), k) : true) << p.ToString();
    ASSERT_TRUE(p.Contains(p.First()) && p.Contains(p.Last()));
    // The address after the last one must lie outside p. Passed over are ::/0, which has no
    // outside, and a next address of ::, as after the all-ones address.
    ASSERT_FALSE(len > 0 && p.Contains(p.Last().Next()) && p.Last().Next() != Ipv6Address());
    if (len > 0) {
      // value() throws on an empty optional, so a missing parent fails the test instead of being
      // read as a prefix.
      const Ipv6Prefix parent = p.Parent().value();
      ASSERT_EQ(parent.MaskLength(), len - 1);
      ASSERT_TRUE(parent.Contains(p));
      ASSERT_TRUE(parent.Lower() == p || parent.Upper() == p);
    }
    if (len < 128) {
      const Ipv6Prefix lower = p.Lower().value(), upper = p.Upper().value();
      ASSERT_EQ(lower.MaskLength(), len + 1);
      ASSERT_EQ(upper.MaskLength(), len + 1);
      // Bits count from 0 at the top, so bit len is the first one after p's own; it is what tells
      // the halves apart.
      ASSERT_FALSE(Ipv6Test::BitOf(lower.Network(), len));
      ASSERT_TRUE(Ipv6Test::BitOf(upper.Network(), len));
      // The halves split p: lower runs from p's first address, upper to its last, and they meet.
      ASSERT_EQ(lower.First(), p.First());
      ASSERT_EQ(upper.Last(), p.Last());
      // No gap between the halves. For len up to 63 the lower half ends with a low word of all
      // ones, so Next has to carry into the high word.
      ASSERT_EQ(lower.Last().Next(), upper.First());
      ASSERT_FALSE(lower.Overlaps(upper));
      ASSERT_EQ(lower.Parent(), p);
      ASSERT_EQ(upper.Parent(), p);
    }
  }
}

TEST(Ipv6PrefixTest, HashAndKeys)
{
  std::mt19937_64 rng(29);
  std::vector<Ipv6Prefix> prefixes;
  for (int i = 0; i < 3000; ++i)
    prefixes.push_back(RandomPrefix(rng));
  // The same network at every length: 129 distinct keys.
  for (unsigned len = 0; len <= 128; ++len)
    prefixes.emplace_back(Ipv6Address(), len);
  // This set drops duplicates by the order, the next one by hash and equality. Random prefixes may
  // repeat, so the two sizes are compared with each other and not with the number of prefixes.
  const std::set<Ipv6Prefix> ordered(prefixes.begin(), prefixes.end());
  const std::unordered_set<Ipv6Prefix> hashed(prefixes.begin(), prefixes.end());
  EXPECT_EQ(ordered.size(), hashed.size());
  for (const auto& p : prefixes)
    ASSERT_EQ(hashed.count(p), 1u);
  const std::hash<Ipv6Prefix> hash;
  EXPECT_EQ(hash(P("2001:db8::/32")), hash(P("2001:0DB8:0::/32")));
  // The networks are equal and only the lengths differ, so this holds only if the length enters
  // the hash. std::hash may collide in general, so a new hash function has to be checked against
  // this pair.
  EXPECT_NE(hash(P("2001:db8::/32")), hash(P("2001:db8::/33")));
}
