// The per-line work of the bulk answerers against independent forms of it:
// Ipv4Address::Parse, the parse of every IPv4 line, against
// inet_pton(AF_INET) (accepts the same texts, gives the same values) over
// edge cases and random texts near addresses, LineLength against memchr and
// Trim against TrimQuery, each on text inside a block, with bytes after it
// that must not count.
#include <arpa/inet.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/bulk/LineScan.hh"
#include "ostrel/queries/Lookup.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// text, then kReadPast bytes of fill: what a block holds after a line.
struct Padded {
  explicit Padded(std::string_view text, char fill = '7') : bytes(std::string(text) + std::string(LineScan::kReadPast, fill)) {}
  std::string_view View() const { return std::string_view(bytes).substr(0, bytes.size() - LineScan::kReadPast); }
  std::string bytes;
};

void ExpectSameParse(std::string_view text)
{
  for (char fill : {'7', '.', '\n', '\0'}) {
    const Padded padded(text, fill);
    uint32_t got = 0x12345678;
    in_addr want{};
    const std::string copy(text);
    const bool wantOk = copy.find('\0') == std::string::npos && inet_pton(AF_INET, copy.c_str(), &want) == 1;
    ASSERT_EQ(Ipv4Address::Parse(padded.View(), got), wantOk) << "[" << text << "]";
    ASSERT_EQ(got, wantOk ? ntohl(want.s_addr) : 0x12345678u) << "[" << text << "]";
  }
}

TEST(LineScanTest, ParseIpv4EdgeCases)
{
  const char* const cases[] = {
    "0.0.0.0", "255.255.255.255", "1.2.3.4", "10.0.0.1", "192.168.100.200", "8.8.8.8", "100.100.100.100",
    "256.1.1.1", "1.256.1.1", "1.1.1.256", "300.1.1.1", "999.999.999.999", "01.1.1.1", "1.01.1.1", "1.1.1.01",
    "00.0.0.0", "0.0.0.00", "1.2.3", "1.2.3.4.", ".1.2.3.4", "1..2.3", "1.2..3.4", "1.2.3.4.5", "1234.1.1.1",
    "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4", "1.2.3.+4", "1,2.3.4", "a.b.c.d", "1.2.3.4a", "0x1.2.3.4", "1.2.3.",
    "", "1", "1.2.3.4/24", "12.34.56.789", "255.255.255.2555", "1.2.3.4\n", "1.2.3.4\r", "1.2.3.4\0",
    "199.199.199.199", "200.200.200.2000", "1.1.1.1111", "25.25.25.25", "250.250.250.250", "249.255.0.9",
    "1.2:3.4", "1.2.3/4", "1.2.3.4.5.6.7.8", "...", "....", "1...", "1.2.3.4.", "0.0.0.0.0",
  };
  for (const char* c : cases)
    ExpectSameParse(c);
  ExpectSameParse(std::string("1.2.\0.4", 7));
  ExpectSameParse(std::string("1.2.3.4\0", 8));
}

TEST(LineScanTest, ParseIpv4RandomTexts)
{
  std::mt19937_64 rng(77);
  const std::string alphabet = "0123456789....0125/: a\t\r\xff";
  for (int round = 0; round < 300000; ++round) {
    std::string text;
    if (round % 3 == 0) {
      // Octets of 0 to 4 digits, sometimes with a leading zero.
      for (int k = 0, n = 3 + static_cast<int>(rng() % 3); k < n; ++k) {
        if (k != 0)
          text.push_back('.');
        for (uint64_t d = rng() % 5; d > 0; --d)
          text.push_back(static_cast<char>('0' + rng() % 10));
      }
    } else if (round % 3 == 1) {
      const uint32_t a = static_cast<uint32_t>(rng());
      text = std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) +
             "." + std::to_string(a & 255);
      if (rng() % 2)
        text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    } else {
      for (uint64_t n = rng() % 17; n > 0; --n)
        text.push_back(alphabet[rng() % alphabet.size()]);
    }
    ExpectSameParse(text);
  }
}

TEST(LineScanTest, LineLengthAndTrim)
{
  std::mt19937_64 rng(5);
  const std::string alphabet = "ab \t\r\n\n8.";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (uint64_t n = rng() % 60; n > 0; --n)
      text.push_back(alphabet[rng() % alphabet.size()]);
    const Padded padded(text, '\n');
    const std::string_view view = padded.View();
    const size_t nl = view.find('\n');
    ASSERT_EQ(LineScan::LineLength(view.data(), view.data() + view.size()), nl == std::string_view::npos ? view.size() : nl)
      << "[" << text << "]";
    const std::string_view line = view.substr(0, nl == std::string_view::npos ? view.size() : nl);
    ASSERT_EQ(LineScan::Trim(line), TrimQuery(line)) << "[" << text << "]";
  }
}

// ForEachLine against the lines that find('\n') gives, on texts of every
// length around the 64-byte chunks it scans (newlines dense, sparse or
// none, the text ending with or without one), with newlines in the bytes
// readable after the text, which must never end a line.
TEST(LineScanTest, ForEachLineGivesTheLinesOfFind)
{
  std::mt19937_64 rng(11);
  const std::string alphabets[] = {"\n", "a\n", "abcdefgh1.2.3.4\n", "abcdefghijklmnopqrstuvwxyz0123456789 "};
  for (int round = 0; round < 20000; ++round) {
    const std::string& alphabet = alphabets[rng() % std::size(alphabets)];
    std::string text;
    for (uint64_t n = round < 300 ? round : rng() % 300; n > 0; --n)
      text.push_back(alphabet[rng() % alphabet.size()]);
    if (rng() % 3 == 0)
      text.push_back('\n');
    const Padded padded(text, '\n');
    std::vector<std::string_view> want;
    const std::string_view view = padded.View();
    for (size_t at = 0; at < view.size();) {
      const size_t nl = view.find('\n', at);
      const size_t end = nl == std::string_view::npos ? view.size() : nl;
      want.push_back(view.substr(at, end - at));
      at = end + 1;
    }
    std::vector<std::string_view> got;
    LineScan::ForEachLine(view, [&](std::string_view line) { got.push_back(line); });
    ASSERT_EQ(got.size(), want.size()) << "[" << text << "]";
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].data(), want[i].data()) << "[" << text << "] line " << i;
      ASSERT_EQ(got[i].size(), want[i].size()) << "[" << text << "] line " << i;
    }
  }
}

// The word at the start of a text: up to its first byte at most 0x20, at
// most 16 bytes looked at, whatever the bytes after the text.
TEST(LineScanTest, ShortWordLength)
{
  std::mt19937_64 rng(17);
  const std::string alphabet = "1.2.3.4ab \t\x01\x20\x21\x7f\x80\xff";
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (uint64_t n = rng() % 24; n > 0; --n)
      text.push_back(alphabet[rng() % alphabet.size()]);
    for (const char fill : {' ', 'x', '\n'}) {
      const Padded padded(text, fill);
      size_t want = 0;
      while (want < text.size() && want < 16 && static_cast<unsigned char>(text[want]) > 0x20)
        ++want;
      ASSERT_EQ(LineScan::ShortWordLength(padded.View().data(), text.size()), want) << "[" << text << "]";
    }
  }
}

}  // namespace
