// Ipv6Address: parsing against inet_pton and printing against inet_ntop (on
// the edge forms of RFC 4291 and RFC 5952, exhaustively on short texts, and on
// random addresses and texts), the reasons of refusal, the text round trip,
// and the value's accessors, bit operations, order and hash.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekIpv6Address.hh>

#include "Ipv6TestUtil.hh"

using Ravek::Ipv6Address;
using Ravek::Ipv6ParseError;
using E = Ravek::Ipv6ParseError;

namespace {

// Parses with the reason and checks the result against inet_pton: the same
// verdict, the same address, and an untouched target on failure.
Ipv6ParseError ParseLikePton(std::string_view text)
{
  const Ipv6Address before(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  Ipv6Address addr = before, plain = before;
  Ipv6ParseError error = E::Empty;
  const bool ok = Ipv6Address::Parse(text, addr, error);
  const auto expected = Ipv6Test::Pton(text);
  EXPECT_EQ(ok, expected.has_value()) << "\"" << text << "\"";
  EXPECT_EQ(ok, error == E::None) << "\"" << text << "\"";
  EXPECT_EQ(Ipv6Address::Parse(text, plain), ok) << "\"" << text << "\"";
  EXPECT_EQ(Ipv6Address::IsValid(text), ok) << "\"" << text << "\"";
  if (ok && expected) {
    EXPECT_EQ(addr, *expected) << "\"" << text << "\"";
    EXPECT_EQ(plain, *expected) << "\"" << text << "\"";
  }
  if (!ok) {
    EXPECT_EQ(addr, before) << "a failed parse must leave the target alone: \"" << text << "\"";
    EXPECT_EQ(plain, before) << "a failed parse must leave the target alone: \"" << text << "\"";
  }
  return error;
}

Ipv6Address A(std::string_view text)
{
  Ipv6Address addr;
  EXPECT_TRUE(Ipv6Address::Parse(text, addr)) << text;
  return addr;
}

}  // namespace

// The forms of RFC 4291 section 2.2 and RFC 5952 sections 2 and 4, and the
// edges of glibc's grammar. Each row: the text, the reason it is refused
// (None: accepted), and for an accepted text its canonical form. Every row
// is also checked against inet_pton and inet_ntop themselves.
TEST(Ipv6AddressTest, EdgeFormsAgreeWithInetPtonAndNtop)
{
  struct Case {
    const char* text;
    Ipv6ParseError error;
    const char* canonical;
  } cases[] = {
    // RFC 4291 2.2: the preferred form, compression, mixed forms
    {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", E::None, "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
    {"2001:DB8:0:0:8:800:200C:417A", E::None, "2001:db8::8:800:200c:417a"},
    {"2001:DB8::8:800:200C:417A", E::None, "2001:db8::8:800:200c:417a"},
    {"FF01:0:0:0:0:0:0:101", E::None, "ff01::101"},
    {"FF01::101", E::None, "ff01::101"},
    {"0:0:0:0:0:0:0:1", E::None, "::1"},
    {"::1", E::None, "::1"},
    {"0:0:0:0:0:0:0:0", E::None, "::"},
    {"::", E::None, "::"},
    {"0:0:0:0:0:0:13.1.68.3", E::None, "::13.1.68.3"},
    {"0:0:0:0:0:FFFF:129.144.52.38", E::None, "::ffff:129.144.52.38"},
    {"::13.1.68.3", E::None, "::13.1.68.3"},
    {"::FFFF:129.144.52.38", E::None, "::ffff:129.144.52.38"},
    {"2001:0DB8:0000:CD30:0000:0000:0000:0000", E::None, "2001:db8:0:cd30::"},
    {"2001:0DB8::CD30:0:0:0:0", E::None, "2001:db8:0:cd30::"},
    {"2001:0DB8:0:CD3::", E::None, "2001:db8:0:cd3::"},
    // RFC 5952 2 and 4: leading zeros, one zero group, longest run, first of equal runs
    {"2001:db8:0:0:1:0:0:1", E::None, "2001:db8::1:0:0:1"},
    {"2001:0db8:0:0:1:0:0:1", E::None, "2001:db8::1:0:0:1"},
    {"2001:db8::1:0:0:1", E::None, "2001:db8::1:0:0:1"},
    {"2001:db8::0:1:0:0:1", E::None, "2001:db8::1:0:0:1"},
    {"2001:0db8::1:0:0:1", E::None, "2001:db8::1:0:0:1"},
    {"2001:db8:0:0:0::1", E::None, "2001:db8::1"},
    {"2001:db8:0:0::1", E::None, "2001:db8::1"},
    {"2001:db8:0::1", E::None, "2001:db8::1"},
    {"2001:db8::aaaa:0:0:1", E::None, "2001:db8::aaaa:0:0:1"},
    {"2001:db8::0:0:aaaa:0:1", E::None, "2001:db8::aaaa:0:1"},
    {"2001:db8:0:0:0:0:2:1", E::None, "2001:db8::2:1"},
    {"2001:db8:0:1:1:1:1:1", E::None, "2001:db8:0:1:1:1:1:1"},  // one zero group stays
    {"2001:db8::1:1:1:1:1", E::None, "2001:db8:0:1:1:1:1:1"},
    {"2001:0:0:1:0:0:0:1", E::None, "2001:0:0:1::1"},
    {"2001:db8:0:0:1:0:0:0", E::None, "2001:db8:0:0:1::"},
    {"1:0:0:2:0:0:3:4", E::None, "1::2:0:0:3:4"},  // equal runs: the first
    {"0:0:1:0:0:1:0:0", E::None, "::1:0:0:1:0:0"},
    {"0:0:1::", E::None, "0:0:1::"},
    {"1:0:2:0:0:3:0:0", E::None, "1:0:2::3:0:0"},
    {"1:2:3:4:5:6:7::", E::None, "1:2:3:4:5:6:7:0"},  // "::" for a single group
    {"::2:3:4:5:6:7:8", E::None, "0:2:3:4:5:6:7:8"},
    {"1::3:4:5:6:7:8", E::None, "1:0:3:4:5:6:7:8"},
    {"0001::", E::None, "1::"},
    {"000f:00F:0f:F::", E::None, "f:f:f:f::"},
    {"ffff:FFFF:ffff:FFFF:ffff:FFFF:ffff:FFFF", E::None, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    // glibc's embedded IPv4 forms on output
    {"::0.0.0.0", E::None, "::"},
    {"::0.0.0.1", E::None, "::1"},
    {"::0.0.255.255", E::None, "::ffff"},
    {"::0.1.0.0", E::None, "::0.1.0.0"},
    {"::1:0", E::None, "::0.1.0.0"},
    {"::255.255.255.255", E::None, "::255.255.255.255"},
    {"::ffff:0:0", E::None, "::ffff:0.0.0.0"},
    {"::ffff:0.0.0.1", E::None, "::ffff:0.0.0.1"},
    {"0:0:0:0:0:ffff:102:304", E::None, "::ffff:1.2.3.4"},
    {"::fffe:1.2.3.4", E::None, "::fffe:102:304"},
    {"::1:ffff:1.2.3.4", E::None, "::1:ffff:102:304"},
    {"1::ffff:1.2.3.4", E::None, "1::ffff:102:304"},
    {"64:ff9b::192.0.2.33", E::None, "64:ff9b::c000:221"},
    {"1:2:3:4:5:6:1.2.3.4", E::None, "1:2:3:4:5:6:102:304"},
    {"1::2:3.4.5.6", E::None, "1::2:304:506"},
    {"::1:2.3.4.5", E::None, "::1:203:405"},
    {"1:2:3:4:5::1.2.3.4", E::None, "1:2:3:4:5:0:102:304"},
    // refused: empty, characters, group length
    {"", E::Empty, nullptr},
    {"::g", E::BadCharacter, nullptr},
    {"12g4::", E::BadCharacter, nullptr},
    {" ::1", E::BadCharacter, nullptr},
    {"::1 ", E::BadCharacter, nullptr},
    {"[::1]", E::BadCharacter, nullptr},
    {"::1/128", E::BadCharacter, nullptr},
    {"::0x1", E::BadCharacter, nullptr},
    {"::-1", E::BadCharacter, nullptr},
    {"%eth0", E::BadCharacter, nullptr},
    {"00001::", E::GroupTooLong, nullptr},
    {"1:2:3:4:5:6:7:10000", E::GroupTooLong, nullptr},
    {"::123456.1.1.1", E::GroupTooLong, nullptr},
    // colons
    {":", E::LeadingColon, nullptr},
    {":1::2", E::LeadingColon, nullptr},
    {":1:2:3:4:5:6:7:8", E::LeadingColon, nullptr},
    {":1.2.3.4", E::LeadingColon, nullptr},
    {"1:", E::TrailingColon, nullptr},
    {"1:2:3:4:5:6:7:8:", E::TrailingColon, nullptr},
    {"::1:", E::TrailingColon, nullptr},
    {":::", E::MultipleDoubleColons, nullptr},
    {"1:::2", E::MultipleDoubleColons, nullptr},
    {"::1::", E::MultipleDoubleColons, nullptr},
    {"1::2::3", E::MultipleDoubleColons, nullptr},
    // group counts
    {"1", E::TooFewGroups, nullptr},
    {"1:2:3:4:5:6:7", E::TooFewGroups, nullptr},
    {"1.2.3.4", E::TooFewGroups, nullptr},
    {"1:2:3:4:5:1.2.3.4", E::TooFewGroups, nullptr},
    {"1:2:3:4:5:6:7:8:9", E::TooManyGroups, nullptr},
    {"1:2:3:4:5:6:7:8::", E::TooManyGroups, nullptr},
    {"::1:2:3:4:5:6:7:8", E::TooManyGroups, nullptr},
    {"1:2:3:4::5:6:7:8", E::TooManyGroups, nullptr},
    {"1:2:3:4:5:6:7:1.2.3.4", E::TooManyGroups, nullptr},
    {"1:2:3:4:5:6::1.2.3.4", E::TooManyGroups, nullptr},
    // the dotted part: strict, four numbers, at the end
    {"::01.2.3.4", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3.04", E::BadEmbeddedIpv4, nullptr},
    {"::00.2.3.4", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3.4.5", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3.4.", E::BadEmbeddedIpv4, nullptr},
    {"::256.1.1.1", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3.4:5", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3.4::", E::BadEmbeddedIpv4, nullptr},
    {"::1a.2.3.4", E::BadEmbeddedIpv4, nullptr},
    {"::1234.1.1.1", E::BadEmbeddedIpv4, nullptr},
    {"::12345.1.1.1", E::BadEmbeddedIpv4, nullptr},
    {"::.1.2.3", E::BadEmbeddedIpv4, nullptr},
    {"::1..2.3", E::BadEmbeddedIpv4, nullptr},
    {"1:.", E::BadEmbeddedIpv4, nullptr},
    {"::1.2.3.4 ", E::BadEmbeddedIpv4, nullptr},
    // zones
    {"fe80::1%eth0", E::ZoneNotAllowed, nullptr},
    {"fe80::1%1", E::ZoneNotAllowed, nullptr},
    {"fe80::1%", E::ZoneNotAllowed, nullptr},
    {"::ffff:1.2.3.4%eth0", E::ZoneNotAllowed, nullptr},
    {"fe80::1%eth0%1", E::ZoneNotAllowed, nullptr},
    {"fe80:1%eth0", E::BadCharacter, nullptr},  // not an address before the zone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const Ipv6ParseError error = ParseLikePton(c.text);
    EXPECT_EQ(error, c.error) << Ravek::Describe(error);
    if (c.canonical) {
      const Ipv6Address addr = A(c.text);
      EXPECT_EQ(addr.ToString(), c.canonical);
      EXPECT_EQ(Ipv6Test::Ntop(addr), c.canonical);
      EXPECT_EQ(A(c.canonical), addr);
    }
  }
}

TEST(Ipv6AddressTest, EveryReasonHasItsOwnText)
{
  std::set<std::string> texts;
  for (int e = static_cast<int>(E::None); e <= static_cast<int>(E::HostBitsSet); ++e) {
    const char* text = Ravek::Describe(static_cast<Ipv6ParseError>(e));
    ASSERT_NE(text, nullptr);
    EXPECT_GT(std::strlen(text), 3u);
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_STREQ(Ravek::Describe(E::ZoneNotAllowed), "a zone ('%...') is not allowed");
}

// Every text of up to 6 characters over an alphabet of the characters that
// matter, and every sequence of up to 9 tokens "a:", "a", ":" and "1.2.3.4"
// (up to nine groups, "::" and dotted quads anywhere): the verdict and the
// address are inet_pton's.
TEST(Ipv6AddressTest, ShortTextsAgreeWithInetPtonExhaustively)
{
  // Checks every concatenation of up to maxTokens tokens; returns how many
  // were valid.
  auto checkAll = [](const std::vector<std::string>& tokens, int maxTokens) {
    std::vector<std::string> level = {""};
    size_t accepted = 0;
    for (int length = 0; length <= maxTokens && !HasFailure(); ++length) {
      std::vector<std::string> next;
      for (const std::string& text : level) {
        accepted += ParseLikePton(text) == E::None;
        for (const std::string& token : tokens)
          next.push_back(text + token);
      }
      level.swap(next);
    }
    return accepted;
  };
  EXPECT_GT(checkAll({":", ".", "0", "f", "F", "1", "g", "%"}, 6), 10u);
  EXPECT_GT(checkAll({"a:", "a", ":", "1.2.3.4"}, 9), 500u);
}

// The printed form of every pattern of zero and non-zero groups, with
// 0xffff and other values in the non-zero ones.
TEST(Ipv6AddressTest, EveryZeroPatternPrintsAsInetNtop)
{
  const uint16_t values[] = {1, 0xffff, 0x1234, 0xfffe};
  for (unsigned zeros = 0; zeros < 256; ++zeros)
    for (uint16_t v : values)
      for (uint16_t five : {v, uint16_t{0xffff}}) {
        uint16_t g[8];
        for (unsigned i = 0; i < 8; ++i)
          g[i] = (zeros >> i) & 1 ? 0 : i == 5 ? five : v;
        const Ipv6Address addr = Ipv6Test::FromGroups(g);
        const std::string text = addr.ToString();
        ASSERT_EQ(text, Ipv6Test::Ntop(addr));
        ASSERT_EQ(Ipv6Test::Pton(text), addr) << text;
      }
}

// Random addresses: the text is inet_ntop's and parses back to the address.
TEST(Ipv6AddressTest, RandomAddressesPrintAsInetNtopAndRoundTrip)
{
  std::mt19937_64 rng(20240611);
  for (int i = 0; i < 200000; ++i) {
    const Ipv6Address addr = Ipv6Test::RandomAddress(rng);
    char buf[Ipv6Address::MaxTextLength];
    const std::string text(buf, addr.ToChars(buf));
    ASSERT_EQ(text, Ipv6Test::Ntop(addr));
    ASSERT_EQ(addr.ToString(), text);
    Ipv6Address back;
    ASSERT_TRUE(Ipv6Address::Parse(text, back)) << text;
    ASSERT_EQ(back, addr) << text;
  }
}

// Random non-canonical texts of random addresses are all valid for inet_pton
// and read as the address; the same texts with one to three random edits
// agree with inet_pton too.
TEST(Ipv6AddressTest, RandomFormsAndEditsAgreeWithInetPton)
{
  std::mt19937_64 rng(4291);
  const std::string alphabet = "0123456789abcdefABCDEF::::....g%/ x";
  for (int i = 0; i < 150000; ++i) {
    const Ipv6Address addr = Ipv6Test::RandomAddress(rng);
    std::string text = Ipv6Test::RandomForm(addr, rng);
    ASSERT_EQ(Ipv6Test::Pton(text), addr) << text;
    ASSERT_EQ(ParseLikePton(text), E::None);
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      const size_t at = rng() % (text.size() + 1);
      const char c = rng() % 64 == 0 ? '\0' : alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
      case 0:
        text.insert(at, 1, c);
        break;
      case 1:
        if (at < text.size())
          text.erase(at, 1);
        break;
      default:
        if (at < text.size())
          text[at] = c;
        break;
      }
    }
    ParseLikePton(text);
    if (HasFailure())
      return;
  }
}

// Texts built of the pieces the parse tells apart: groups of 0 to 5 hex
// digits in any case, ':' '::' and ':::' between them, up to 10 of them,
// sometimes a dotted tail, a stray character or a zone. Parse must agree
// with inet_pton on the verdict and the address, and with the careful
// character-by-character parse on the reason as well, with and without the
// reason asked for.
TEST(Ipv6AddressTest, RandomNearMissesAgreeWithInetPtonAndTheCarefulParse)
{
  std::mt19937_64 rng(5952);
  const std::string hex = "0123456789abcdefABCDEF";
  const std::string strays("g.%/ x\0-", 8);
  const char* const tails[] = {"1.2.3.4", "255.255.255.255", "0.0.0.0", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4",
                               "1..2.3", "1.2.3.4:", ".1.2.3"};
  for (int i = 0; i < 400000; ++i) {
    std::string text;
    if (rng() % 4 == 0) {
      text = Ipv6Test::RandomForm(Ipv6Test::RandomAddress(rng), rng);
    } else {
      const unsigned pieces = static_cast<unsigned>(rng() % 11);
      if (rng() % 4 == 0)
        text += rng() % 2 ? "::" : ":";
      for (unsigned g = 0; g < pieces; ++g) {
        const unsigned digits = rng() % 8 == 0 ? static_cast<unsigned>(rng() % 6) : 1 + static_cast<unsigned>(rng() % 4);
        for (unsigned d = 0; d < digits; ++d)
          text += hex[rng() % hex.size()];
        if (g + 1 < pieces) {
          const unsigned r = static_cast<unsigned>(rng() % 16);
          text += r == 0 ? ":::" : r < 3 ? "::" : ":";
        }
      }
      if (rng() % 6 == 0)
        text += rng() % 2 ? "::" : ":";
      if (rng() % 8 == 0)
        text += tails[rng() % std::size(tails)];
    }
    if (rng() % 8 == 0)
      text.insert(rng() % (text.size() + 1), 1, strays[rng() % strays.size()]);
    if (rng() % 16 == 0)
      text += "%eth0";

    const Ipv6ParseError error = ParseLikePton(text);
    Ipv6Address careful(1, 2);
    const Ipv6ParseError expected = Ravek::Ipv6Detail::ParseCarefully(text, careful);
    const size_t percent = text.find('%');
    Ipv6Address ignored;
    if (expected != E::None && percent != std::string::npos &&
        Ravek::Ipv6Detail::ParseCarefully(std::string_view(text).substr(0, percent), ignored) == E::None) {
      ASSERT_EQ(error, E::ZoneNotAllowed) << "\"" << text << "\"";
    } else {
      ASSERT_EQ(error, expected) << "\"" << text << "\"";
    }
    if (expected == E::None) {
      ASSERT_EQ(A(text), careful) << "\"" << text << "\"";
    }
    if (HasFailure())
      return;
  }
}

TEST(Ipv6AddressTest, ParseReadsOnlyTheView)
{
  // The characters just past the view would change the address or make it
  // invalid; the parser never looks at them.
  const std::string buffer = "2001:db8::1:2345:6789:abcd";
  EXPECT_EQ(A(std::string_view(buffer).substr(0, 11)), Ipv6Address(0x20010db800000000ULL, 1));
  EXPECT_EQ(A(std::string_view(buffer.data(), 10)), Ipv6Address(0x20010db800000000ULL, 0));
  EXPECT_FALSE(Ipv6Address::IsValid(std::string_view(buffer.data(), 9)));  // "2001:db8:"
  const std::string dotted = "::1.2.3.45";
  EXPECT_EQ(A(std::string_view(dotted.data(), 9)), Ipv6Address(0, 0x01020304));
  // A NUL is a character like any other, not the end.
  Ipv6ParseError error = E::None;
  Ipv6Address addr;
  EXPECT_FALSE(Ipv6Address::Parse(std::string_view("::1\0", 4), addr, error));
  EXPECT_EQ(error, E::BadCharacter);
  EXPECT_FALSE(Ipv6Address::Parse(std::string_view("::1.2.3.4\0", 10), addr, error));
  EXPECT_EQ(error, E::BadEmbeddedIpv4);
}

TEST(Ipv6AddressTest, ToCharsWritesAtMostMaxTextLength)
{
  char buf[64];
  const Ipv6Address widest(~uint64_t{0}, ~uint64_t{0});
  std::memset(buf, '#', sizeof buf);
  char* end = widest.ToChars(buf);
  EXPECT_EQ(static_cast<size_t>(end - buf), Ipv6Address::MaxTextLength);
  EXPECT_EQ(buf[Ipv6Address::MaxTextLength], '#');
  EXPECT_EQ(std::string(buf, end), "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
  std::memset(buf, '#', sizeof buf);
  end = Ipv6Address::Ipv4Mapped(0xffffffffu).ToChars(buf);
  EXPECT_EQ(std::string(buf, end), "::ffff:255.255.255.255");
  EXPECT_EQ(buf[end - buf], '#');
}

TEST(Ipv6AddressTest, AccessorsAndConstruction)
{
  constexpr Ipv6Address a(0x20010db812345678ULL, 0x9abcdef001020304ULL);
  static_assert(a.High() == 0x20010db812345678ULL && a.Low() == 0x9abcdef001020304ULL);
  static_assert(a.Byte(0) == 0x20 && a.Byte(7) == 0x78 && a.Byte(8) == 0x9a && a.Byte(15) == 0x04);
  static_assert(a.Group(0) == 0x2001 && a.Group(3) == 0x5678 && a.Group(4) == 0x9abc && a.Group(7) == 0x0304);
  static_assert(!a.Bit(0) && a.Bit(2) && a.Bit(15) && !a.Bit(127) && !a.Bit(128));
  static_assert(Ipv6Address::FromBytes(a.Bytes().data()) == a);
  static_assert(Ipv6Address() == Ipv6Address(0, 0));
  static_assert(Ipv6Address::Ipv4Mapped(0xc0000201u) == Ipv6Address(0, 0x0000ffffc0000201ULL));

  const uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(Ipv6Address::FromBytes(bytes), A("2001:db8::1"));
  const auto back = A("2001:db8::1").Bytes();
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes));

  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; ++i) {
    const Ipv6Address x = Ipv6Test::RandomAddress(rng);
    const auto b = x.Bytes();
    ASSERT_EQ(Ipv6Address::FromBytes(b.data()), x);
    for (unsigned k = 0; k < 16; ++k)
      ASSERT_EQ(x.Byte(k), b[k]);
    for (unsigned k = 0; k < 8; ++k)
      ASSERT_EQ(x.Group(k), b[2 * k] << 8 | b[2 * k + 1]);
    for (unsigned k = 0; k < 128; ++k)
      ASSERT_EQ(x.Bit(k), Ipv6Test::BitOf(x, k));
  }
}

TEST(Ipv6AddressTest, Ipv4MappedAndEmbedded)
{
  EXPECT_TRUE(A("::ffff:192.0.2.1").IsIpv4Mapped());
  EXPECT_EQ(A("::ffff:192.0.2.1").EmbeddedIpv4(), 0xc0000201u);
  EXPECT_EQ(A("::ffff:192.0.2.1"), Ipv6Address::Ipv4Mapped(0xc0000201u));
  EXPECT_TRUE(A("::ffff:0.0.0.0").IsIpv4Mapped());
  EXPECT_TRUE(A("::ffff:255.255.255.255").IsIpv4Mapped());
  EXPECT_FALSE(A("::192.0.2.1").IsIpv4Mapped());
  EXPECT_EQ(A("::192.0.2.1").EmbeddedIpv4(), 0xc0000201u);
  EXPECT_FALSE(A("::fffe:192.0.2.1").IsIpv4Mapped());
  EXPECT_FALSE(A("1::ffff:192.0.2.1").IsIpv4Mapped());
  EXPECT_FALSE(A("::1:ffff:192.0.2.1").IsIpv4Mapped());
  EXPECT_FALSE(A("::").IsIpv4Mapped());
  EXPECT_EQ(Ipv6Address::Ipv4Mapped(0x01020304u).ToString(), "::ffff:1.2.3.4");
}

// Masked and CommonPrefixLength against a loop over the bits.
TEST(Ipv6AddressTest, MaskedAndCommonPrefixLengthAgreeWithBitLoop)
{
  static_assert(Ipv6Address(~uint64_t{0}, ~uint64_t{0}).Masked(0) == Ipv6Address());
  static_assert(Ipv6Address(~uint64_t{0}, ~uint64_t{0}).Masked(1) == Ipv6Address(uint64_t{1} << 63, 0));
  static_assert(Ipv6Address(~uint64_t{0}, ~uint64_t{0}).Masked(64) == Ipv6Address(~uint64_t{0}, 0));
  static_assert(Ipv6Address(~uint64_t{0}, ~uint64_t{0}).Masked(65) == Ipv6Address(~uint64_t{0}, uint64_t{1} << 63));
  static_assert(Ipv6Address(1, 1).Masked(128) == Ipv6Address(1, 1));
  static_assert(Ipv6Address(1, 1).Masked(200) == Ipv6Address(1, 1));
  static_assert(Ipv6Address::CommonPrefixLength(Ipv6Address(1, 1), Ipv6Address(1, 1)) == 128);
  static_assert(Ipv6Address::CommonPrefixLength(Ipv6Address(0, 0), Ipv6Address(uint64_t{1} << 63, 0)) == 0);
  static_assert(Ipv6Address::CommonPrefixLength(Ipv6Address(0, 0), Ipv6Address(0, 1)) == 127);

  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const Ipv6Address x = Ipv6Test::RandomAddress(rng);
    const unsigned length = static_cast<unsigned>(rng() % 130);
    const Ipv6Address m = x.Masked(length);
    for (unsigned k = 0; k < 128; ++k)
      ASSERT_EQ(Ipv6Test::BitOf(m, k), k < length && Ipv6Test::BitOf(x, k)) << x.ToString() << "/" << length << " bit " << k;

    // y shares a random number of leading bits with x, then differs.
    Ipv6Address y = Ipv6Test::RandomAddress(rng);
    if (rng() % 2)
      y = Ipv6Test::Splice(x, y, static_cast<unsigned>(rng() % 129));
    unsigned common = 0;
    while (common < 128 && Ipv6Test::BitOf(x, common) == Ipv6Test::BitOf(y, common))
      ++common;
    ASSERT_EQ(Ipv6Address::CommonPrefixLength(x, y), common);
    ASSERT_EQ(Ipv6Address::CommonPrefixLength(y, x), common);
  }
}

TEST(Ipv6AddressTest, NextAndPrevCarryAndWrap)
{
  const Ipv6Address top(~uint64_t{0}, ~uint64_t{0});
  struct Case {
    Ipv6Address x, next;
  } cases[] = {
    {Ipv6Address(0, 0), Ipv6Address(0, 1)},
    {Ipv6Address(0, ~uint64_t{0}), Ipv6Address(1, 0)},
    {Ipv6Address(5, ~uint64_t{0}), Ipv6Address(6, 0)},
    {Ipv6Address(~uint64_t{0}, ~uint64_t{0} - 1), top},
    {top, Ipv6Address(0, 0)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.x.Next(), c.next) << c.x.ToString();
    EXPECT_EQ(c.next.Prev(), c.x) << c.next.ToString();
  }
  std::mt19937_64 rng(9);
  for (int i = 0; i < 10000; ++i) {
    const Ipv6Address x = Ipv6Test::RandomAddress(rng);
    ASSERT_EQ(x.Next().Prev(), x);
    ASSERT_EQ(x.Prev().Next(), x);
    if (x != top) {
      ASSERT_LT(x, x.Next());
    }
  }
}

// The order is the numeric order, that is the order of the bytes in
// network order; equal addresses hash alike; addresses are keys.
TEST(Ipv6AddressTest, OrderHashAndKeys)
{
  std::mt19937_64 rng(11);
  std::vector<Ipv6Address> addrs;
  for (int i = 0; i < 3000; ++i)
    addrs.push_back(Ipv6Test::RandomAddress(rng));
  for (size_t i = 0; i + 1 < addrs.size(); ++i) {
    const Ipv6Address &a = addrs[i], &b = addrs[i + 1];
    const auto ab = a.Bytes(), bb = b.Bytes();
    const int bytes = std::memcmp(ab.data(), bb.data(), 16);
    ASSERT_EQ(a < b, bytes < 0);
    ASSERT_EQ(a > b, bytes > 0);
    ASSERT_EQ(a == b, bytes == 0);
    ASSERT_EQ(a <= b, bytes <= 0);
    ASSERT_EQ(a != b, bytes != 0);
  }
  EXPECT_LT(Ipv6Address(0, ~uint64_t{0}), Ipv6Address(1, 0));
  EXPECT_LT(Ipv6Address(0x7fffffffffffffffULL, 0), Ipv6Address(0x8000000000000000ULL, 0));

  std::set<Ipv6Address> ordered(addrs.begin(), addrs.end());
  std::unordered_set<Ipv6Address> hashed(addrs.begin(), addrs.end());
  std::map<Ipv6Address, int> keyed;
  for (const auto& a : addrs)
    ++keyed[a];
  EXPECT_EQ(ordered.size(), hashed.size());
  EXPECT_EQ(ordered.size(), keyed.size());
  for (const auto& a : addrs)
    ASSERT_EQ(hashed.count(a), 1u);

  // Addresses that differ in one bit or share a half hash apart.
  const std::hash<Ipv6Address> hash;
  EXPECT_EQ(hash(A("2001:db8::1")), hash(A("2001:0db8:0::0001")));
  std::unordered_set<size_t> hashes;
  for (unsigned k = 0; k < 128; ++k)
    hashes.insert(hash(Ipv6Address(k < 64 ? uint64_t{1} << (63 - k) : 0, k >= 64 ? uint64_t{1} << (127 - k) : 0)));
  for (uint64_t k = 0; k < 128; ++k)
    hashes.insert(hash(Ipv6Address(0x20010db800000000ULL + (k << 16), 0)));
  EXPECT_EQ(hashes.size(), 256u);
}
