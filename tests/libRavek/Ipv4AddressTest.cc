// Ipv4Address: strict dotted-quad parsing (checked against inet_pton on
// tricky, exhaustive short and random texts),
// text round trip, comparisons.
#include <arpa/inet.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekIpv4Address.hh>

using Ravek::Ipv4Address;
using Ravek::ipv4addr_t;

namespace {

// What the C library makes of a text: (valid, host-order value).
std::pair<bool, ipv4addr_t> Pton(const std::string& text)
{
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1)
    return {false, 0};
  return {true, ntohl(a.s_addr)};
}

void ExpectLikePton(const std::string& text)
{
  SCOPED_TRACE("text \"" + text + "\"");
  auto [valid, value] = Pton(text);
  ipv4addr_t parsed = 0xdeadbeef;
  EXPECT_EQ(Ipv4Address::Parse(text, parsed), valid);
  EXPECT_EQ(Ipv4Address::IsValid(text), valid);
  if (valid)
    EXPECT_EQ(parsed, value);
  else
    EXPECT_EQ(parsed, 0xdeadbeefu) << "a failed parse must leave the target alone";
  EXPECT_EQ(Ipv4Address(text).Raw(), valid ? value : 0u);
  // The parse that tells why agrees, and gives a reason exactly when it fails.
  ipv4addr_t told = 0xdeadbeef;
  Ravek::Ipv4ParseError error = Ravek::Ipv4ParseError::TooManyNumbers;
  EXPECT_EQ(Ipv4Address::Parse(text, told, error), valid);
  EXPECT_EQ(told, parsed);
  EXPECT_EQ(error == Ravek::Ipv4ParseError::None, valid);
}

}  // namespace

TEST(Ipv4AddressTest, ParseAgreesWithInetPtonOnTrickyTexts)
{
  const char* texts[] = {
    "0.0.0.0", "255.255.255.255", "1.2.3.4", "10.0.0.1", "192.168.100.200", "9.99.199.249",
    // leading zeros, too many digits, out of range
    "01.2.3.4", "1.02.3.4", "1.2.3.04", "00.0.0.0", "0.0.0.00", "001.2.3.4", "1.2.3.0255", "256.0.0.0",
    "0.0.0.256", "1.2.3.999", "1000.1.1.1", "4294967295", "1.2.3.-1", "1.2.3.+1",
    // wrong number of parts or dots
    "", ".", "...", "1.2.3", "1.2.3.4.5", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2..3.4", "1.2.3.", "1",
    "16909060", "0x1.2.3.4", "0x01020304", "1.2.3.0x4", "01.02.03.04",
    // white space and stray characters
    " 1.2.3.4", "1.2.3.4 ", "1.2.3.4\n", "1. 2.3.4", "1.2.3.4/24", "1.2.3.4:80", "a.b.c.d", "1.2.3.4a",
    "\xef\xbc\x91.2.3.4", "1,2,3,4", "1.2.3.4\t", "\t1.2.3.4",
  };
  for (const char* text : texts)
    ExpectLikePton(text);
}

// Every octet text of up to four digits (leading zeros, 256 to 9999
// included) in each of the four places, and with a character after it.
// Why a text is not a dotted quad: the first fault from the left.
TEST(Ipv4AddressTest, ParseTellsWhy)
{
  using E = Ravek::Ipv4ParseError;
  const std::pair<const char*, E> cases[] = {
    {"1.2.3.4", E::None},
    {"", E::Empty},
    {" 1.2.3.4", E::BadCharacter},
    {"1.2.3.4/24", E::BadCharacter},
    {"01.2.3.256x", E::BadCharacter},
    {"1..2.3", E::EmptyNumber},
    {".1.2.3.4", E::EmptyNumber},
    {"1.2.3.4.", E::EmptyNumber},
    {"1.2.3", E::TooFewNumbers},
    {"16909060", E::TooFewNumbers},
    {"1.2.3.4.5", E::TooManyNumbers},
    {"01.2.3.4", E::LeadingZero},
    {"1.2.3.00", E::LeadingZero},
    {"1.2.300.04", E::NumberTooLarge},
    {"256.0.0.0", E::NumberTooLarge},
    {"1.2.3.1000", E::NumberTooLarge},
    {"1.2.3.0255", E::LeadingZero},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    ipv4addr_t addr = 0;
    E error = E::None;
    EXPECT_EQ(Ipv4Address::Parse(text, addr, error), reason == E::None);
    EXPECT_EQ(error, reason) << Describe(error);
  }
  EXPECT_STREQ(Describe(E::NumberTooLarge), "a number above 255");
}

TEST(Ipv4AddressTest, ParseAgreesWithInetPtonOnEveryShortOctet)
{
  for (int place = 0; place < 4; ++place) {
    for (int digits = 1; digits <= 4; ++digits) {
      int count = 1;
      for (int d = 0; d < digits; ++d)
        count *= 10;
      for (int v = 0; v < count; ++v) {
        std::string octet = std::to_string(v);
        octet.insert(0, static_cast<size_t>(digits) - octet.size(), '0');
        std::string text;
        for (int p = 0; p < 4; ++p) {
          if (p != 0)
            text += '.';
          text += p == place ? octet : std::string(p % 2 == 0 ? "1" : "234");
        }
        ExpectLikePton(text);
        if (v % 97 == 0) {
          ExpectLikePton(text + "0");
          ExpectLikePton(text + ".");
        }
        if (HasFailure())
          return;
      }
    }
  }
}

TEST(Ipv4AddressTest, ParseAgreesWithInetPtonOnRandomTexts)
{
  std::mt19937 rng(20240611);
  const std::string alphabet = "0123456789.......0  x-+:/";
  auto pick = [&](const std::string& chars) { return chars[rng() % chars.size()]; };

  for (int i = 0; i < 60000; ++i) {
    std::string text;
    switch (i % 3) {
    case 0: {  // arbitrary strings over a dotted-quad-ish alphabet
      size_t len = rng() % 18;
      for (size_t k = 0; k < len; ++k)
        text += pick(alphabet);
      break;
    }
    case 1: {  // 3 to 5 numbers of 0 to 4 digits, some with leading zeros
      int parts = 3 + static_cast<int>(rng() % 3);
      for (int p = 0; p < parts; ++p) {
        if (p > 0)
          text += rng() % 20 == 0 ? ".." : ".";
        int digits = static_cast<int>(rng() % 5);
        for (int d = 0; d < digits; ++d)
          text += pick("0123456789");
      }
      break;
    }
    default: {  // a valid address with one character changed, added or removed
      text = Ipv4Address(static_cast<ipv4addr_t>(rng())).ToString();
      size_t at = rng() % (text.size() + 1);
      switch (rng() % 4) {
      case 0:
        text.insert(at, 1, pick(alphabet));
        break;
      case 1:
        if (at < text.size())
          text.erase(at, 1);
        break;
      case 2:
        if (at < text.size())
          text[at] = pick(alphabet);
        break;
      default:
        break;  // unchanged: must parse
      }
      break;
    }
    }
    ExpectLikePton(text);
    if (HasFailure())
      return;
  }
}

TEST(Ipv4AddressTest, EmbeddedNulIsNotAnAddress)
{
  // inet_pton would stop at the NUL; the text as a whole is not a dotted quad.
  EXPECT_FALSE(Ipv4Address::IsValid(std::string("1.2.3.4\0", 8)));
  EXPECT_FALSE(Ipv4Address::IsValid(std::string("1.2\0.3.4", 8)));
  EXPECT_EQ(Ipv4Address(std::string("1.2.3.4\0", 8)).Raw(), 0u);
}

TEST(Ipv4AddressTest, ToStringRoundTripsAndMatchesInetNtop)
{
  std::mt19937 rng(7);
  std::vector<ipv4addr_t> values = {0, 1, 0xffffffffu, 0x7fffffffu, 0x80000000u, 0x0a000001u, 0x01020304u,
                                    0x64646464u, 0x09090909u, 0xc0a80a0au};
  for (int i = 0; i < 20000; ++i)
    values.push_back(static_cast<ipv4addr_t>(rng()));
  for (ipv4addr_t v : values) {
    std::string text = Ipv4Address(v).ToString();
    in_addr a{};
    a.s_addr = htonl(v);
    char buf[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &a, buf, sizeof buf), nullptr);
    ASSERT_EQ(text, buf);
    ipv4addr_t back = 0;
    ASSERT_TRUE(Ipv4Address::Parse(text, back)) << text;
    ASSERT_EQ(back, v);
    ASSERT_EQ(Ipv4Address(text), Ipv4Address(v));
  }
}

TEST(Ipv4AddressTest, ValueAndComparisons)
{
  EXPECT_EQ(Ipv4Address().Raw(), 0u);
  EXPECT_EQ(Ipv4Address(0x01020304u).Raw(), 0x01020304u);
  EXPECT_EQ(Ipv4Address(std::string("1.2.3.4")).Raw(), 0x01020304u);
  EXPECT_EQ(Ipv4Address(std::string("255.255.255.255")).Raw(), 0xffffffffu);

  Ipv4Address a(1), b(2), top(0xffffffffu);
  EXPECT_TRUE(a == Ipv4Address(1));
  EXPECT_FALSE(a != Ipv4Address(1));
  EXPECT_TRUE(a != b);
  EXPECT_TRUE(a < b && !(b < a) && b > a && !(a > b));
  EXPECT_TRUE(b < top);  // unsigned order: 255.x above 1.x
  EXPECT_TRUE(Ipv4Address(0x7fffffffu) < Ipv4Address(0x80000000u));
}
