// The RouteViews tokenizer and AS digit scan against the straightforward
// readers they replace: formatted extraction (text >> network >> maskLen >>
// asField, with a uint16_t mask length) and std::regex "([0-9]+)" with
// std::stoul on each match, an AS number above 4294967295 (or beyond 64 bits)
// being left out.
// GCC 12 warns about std::function inside <regex> as maybe uninitialized
// when optimising with the sanitizers; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <locale>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "RavekOstrelRouteViewsScanner.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

// The reference for the digit scan. Takes the field by value because the loop cuts it down to what
// follows each match.
std::vector<uint32_t> RegexASNumbers(std::string field)
{
  static const std::regex s_rgx("([0-9]+)", std::regex::ECMAScript | std::regex::optimize);
  std::vector<uint32_t> numbers;
  std::smatch match;
  while (std::regex_search(field, match, s_rgx)) {
    // A run too long for unsigned long makes stoul throw, and one that fits but exceeds 32 bits
    // fails the comparison. Either way only that number is left out and the search goes on behind
    // it.
    try {
      unsigned long value = std::stoul(match.str(), nullptr, 10);
      if (value <= UINT32_MAX)
        numbers.push_back(static_cast<uint32_t>(value));
    } catch (const std::out_of_range&) {
    }
    // The match points into field, so the suffix is copied into a string of its own before field
    // is overwritten.
    field = match.suffix().str();
  }
  return numbers;
}

std::vector<uint32_t> ScannedASNumbers(const std::string& field)
{
  std::vector<uint32_t> numbers;
  ScanASNumbers(field, numbers);
  return numbers;
}

// One record in the form both readers are brought to, so that whole results compare with ==. An
// invalid network has the address 0.
struct Record {
  bool networkValid;
  ipv4addr_t network;
  uint16_t maskLen;
  std::vector<uint32_t> asNumbers;
  bool operator==(const Record&) const = default;
};

// Lets GoogleTest print the records when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Record& r)
{
  os << "{" << (r.networkValid ? Ipv4Address(r.network).ToString() : std::string("invalid")) << " " << r.maskLen
     << " [";
  for (uint32_t n : r.asNumbers)
    os << " " << n;
  return os << " ]}";
}

// Serves a text, then fails like a damaged gzip stream: the next read throws.
class FailingBuf : public std::streambuf {
public:
  // The get area points into the member and not the parameter, which has been moved from by then.
  // The whole text can be read before underflow is called for the first time.
  explicit FailingBuf(std::string text) : _text(std::move(text)) { setg(_text.data(), _text.data(), _text.data() + _text.size()); }

protected:
  // Formatted extraction catches the exception and sets badbit, so the reading loop sees a failed
  // extraction and not a throw.
  int_type underflow() override { throw std::ios_base::failure("damaged"); }

private:
  std::string _text;
};

// The reference reader: three formatted extractions at a time.
std::vector<Record> Extracted(std::istream& in)
{
  // The classic locale fixes which characters are white space and rules out digit grouping,
  // whatever the global locale is.
  in.imbue(std::locale::classic());
  std::vector<Record> records;
  std::string network, asField;
  // The type matters: extraction into 16 unsigned bits wraps a negative number, so -5 reads as
  // 65531, and fails on 65536.
  uint16_t maskLen;
  // The first failed extraction ends the reading for good, and a record that lacks a token is not
  // stored.
  while (in >> network >> maskLen >> asField) {
    ipv4addr_t addr = 0;
    bool valid = Ipv4Address::Parse(network, addr);
    // The address is forced to 0 for an invalid network, whatever Parse left in it, to match what
    // the scanner hands over.
    records.push_back(Record{valid, valid ? addr : 0, maskLen, RegexASNumbers(asField)});
  }
  return records;
}

// Chooses how the text ends: at a normal end of file, or with a read error just behind its last
// byte.
std::vector<Record> Extracted(const std::string& text, bool cleanEnd)
{
  if (cleanEnd) {
    std::istringstream in(text);
    return Extracted(in);
  }
  FailingBuf buf(text);
  std::istream in(&buf);
  return Extracted(in);
}

// The scanner, fed in blocks of random sizes (all of size 1 when maxBlock is 1).
std::vector<Record> Scanned(const std::string& text, bool cleanEnd, std::mt19937& rng, size_t maxBlock)
{
  std::vector<Record> records;
  auto sink = [&records](bool valid, ipv4addr_t network, uint16_t maskLen, std::span<const uint32_t> asNumbers) {
    // The span does not own its numbers, so they are copied into the record.
    records.push_back(Record{valid, network, maskLen, std::vector<uint32_t>(asNumbers.begin(), asNumbers.end())});
  };
  RouteViewsScanner scanner;
  std::uniform_int_distribution<size_t> blockSize(1, maxBlock);
  for (size_t pos = 0; pos < text.size();) {
    size_t n = std::min(blockSize(rng), text.size() - pos);
    // False means the scanner has stopped at a token it cannot read, as the reference loop does.
    // The records so far are the result, and Finish is not called.
    if (!scanner.Scan(text.data() + pos, n, sink))
      return records;
    pos += n;
  }
  // Settles a record that reaches the end of the text without white space behind it: kept after a
  // clean end, dropped after a read error.
  scanner.Finish(cleanEnd, sink);
  return records;
}

// The choices must not be empty, or size() - 1 wraps around. The result refers into the vector, so
// with a temporary vector it has to be copied within the same expression.
template <typename T>
const T& Pick(std::mt19937& rng, const std::vector<T>& choices)
{
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
}

bool Chance(std::mt19937& rng, double p)
{
  return std::bernoulli_distribution(p)(rng);
}

// Gives one to maxLen digits, leading zeros included. The callers' 12 and 25 reach past the 10
// digits of the largest 32-bit number and the 20 of the largest 64-bit one.
std::string Digits(std::mt19937& rng, size_t maxLen)
{
  std::string s(std::uniform_int_distribution<size_t>(1, maxLen)(rng), '0');
  for (char& c : s)
    c = static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(rng));
  return s;
}

// Digit runs around the edges of the ranges that matter, and separators.
std::string RandomASField(std::mt19937& rng, size_t pieces)
{
  // Values on both sides of the 32-bit and 64-bit limits, and small ones behind enough zeros that
  // a limit on the digit count would wrongly refuse them.
  static const std::vector<std::string> special = {
      "0", "00", "4294967295", "4294967296", "4294967297", "18446744073709551615", "18446744073709551616",
      "99999999999999999999999", "0000000000000000000000007018", "00000000004294967295", "7018", "701"};
  // The NUL is built with a length because a literal would end at it. The space splits the field
  // when it stands in a record text, so the tokens after it shift.
  static const std::vector<std::string> separators = {"_", ",", "{", "}", "AS", "-", "+", ".", " ", "\xc3\xa9",
                                                      "\xd9\xa3", std::string(1, '\0'), "x"};
  std::string s;
  for (size_t i = 0; i < pieces; ++i) {
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0: s += Pick(rng, special); break;
    case 1: s += Digits(rng, 12); break;
    case 2: s += Digits(rng, 25); break;
    default: s += Pick(rng, separators); break;
    }
  }
  return s;
}

// Four in five are plain dotted quads. The rest are mostly malformed, but include the lowest and
// the highest address.
std::string RandomNetwork(std::mt19937& rng)
{
  auto octet = [&rng] { return std::to_string(std::uniform_int_distribution<int>(0, 255)(rng)); };
  if (Chance(rng, 0.8))
    return octet() + "." + octet() + "." + octet() + "." + octet();
  static const std::vector<std::string> odd = {"256.1.2.3", "01.2.3.4", "1.2.3", "1.2.3.4.5", "1.2.3.4x",
                                               "example",   "1..2.3",   "-1.2.3.4", "10.0.0.0/8", "1.2.3.04",
                                               "123.123.123.1234", "255.255.255.255", "0.0.0.0",
                                               "1.2.3.4444444444444444"};
  return Pick(rng, odd);
}

std::string RandomMaskToken(std::mt19937& rng, double failRate)
{
  // A failing token ends the whole reading, so callers keep this rate low; otherwise little of the
  // text behind it would be compared.
  if (Chance(rng, failRate)) {
    static const std::vector<std::string> failing = {"65536", "-65536", "-", "+", "x", "+-1", ".5", "999999",
                                                     "AS24", "0655350"};
    return Pick(rng, failing);
  }
  // Lengths up to 40 go past 32 on purpose: the scanner passes such a value on and does not judge
  // it.
  if (Chance(rng, 0.8))
    return std::to_string(std::uniform_int_distribution<int>(0, 40)(rng));
  // Extraction accepts all of these. Some leave a rest that becomes the AS field: 24_1 reads as 24
  // with the field _1.
  static const std::vector<std::string> odd = {"+24", "-5", "-0", "0024", "65535", "-65535", "24abc", "24_1",
                                               "0x18", "8.5", "+0", "00", "-32", "000000000000000000032", "32,1",
                                               "16-17"};
  return Pick(rng, odd);
}

// One to three characters from the six that the classic locale takes as white space.
std::string RandomSpace(std::mt19937& rng)
{
  static const std::string spaces = " \t\n\v\f\r";
  std::string s(std::uniform_int_distribution<size_t>(1, 3)(rng), ' ');
  for (char& c : s)
    c = spaces[std::uniform_int_distribution<size_t>(0, spaces.size() - 1)(rng)];
  return s;
}

// A text of records, now and then with a token too many or too few.
std::string RandomRecordText(std::mt19937& rng, double failRate)
{
  std::string text = Chance(rng, 0.3) ? RandomSpace(rng) : "";
  size_t records = std::uniform_int_distribution<size_t>(0, 40)(rng);
  for (size_t i = 0; i < records; ++i) {
    std::vector<std::string> tokens = {RandomNetwork(rng), RandomMaskToken(rng, failRate),
                                       RandomASField(rng, std::uniform_int_distribution<size_t>(1, 4)(rng))};
    // An extra token moves every later one by a place, so networks are read as mask lengths and
    // the reverse; both readers must go wrong in the same way.
    if (Chance(rng, 0.05))
      tokens.push_back(Pick(rng, std::vector<std::string>{"extra", "24", "1.2.3.4"}));
    // Removes the last token, so the next record's network is taken in its place.
    if (Chance(rng, 0.03))
      tokens.pop_back();
    for (size_t t = 0; t < tokens.size(); ++t) {
      text += tokens[t];
      // Tokens within a record are mostly parted by a tab, and records by a newline. The last
      // token of the text gets a newline only half the time, so that texts also end right behind a
      // token.
      if (t + 1 < tokens.size() || i + 1 < records || Chance(rng, 0.5))
        text += t + 1 < tokens.size() ? std::string(Chance(rng, 0.8) ? "\t" : RandomSpace(rng)) : std::string("\n");
    }
  }
  return text;
}

// Any bytes from an alphabet where tokens of every kind appear by chance.
std::string RandomNoise(std::mt19937& rng)
{
  static const std::string alphabet = "  \t\n\r\v\f0123456789000+-._,x\xff";
  std::string s(std::uniform_int_distribution<size_t>(0, 120)(rng), ' ');
  for (char& c : s)
    c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

}  // namespace

// Zero pieces are drawn too, which gives the empty field.
TEST(ASDigitRunsTest, MatchesTheRegexOnRandomFields)
{
  std::mt19937 rng(20140513);
  for (int i = 0; i < 20000; ++i) {
    std::string field = RandomASField(rng, std::uniform_int_distribution<size_t>(0, 8)(rng));
    ASSERT_EQ(ScannedASNumbers(field), RegexASNumbers(field)) << "field: " << field;
  }
}

// Feeds a field in pieces of one to six bytes, so digit runs are cut at any point and the state in
// ASDigitRuns has to carry them over.
TEST(ASDigitRunsTest, FieldsSplitAnywhereGiveTheSameNumbers)
{
  std::mt19937 rng(7018);
  for (int i = 0; i < 5000; ++i) {
    std::string field = RandomASField(rng, std::uniform_int_distribution<size_t>(0, 8)(rng));
    std::vector<uint32_t> numbers;
    ASDigitRuns runs;
    for (size_t pos = 0; pos < field.size();) {
      size_t n = std::min(std::uniform_int_distribution<size_t>(1, 6)(rng), field.size() - pos);
      runs.Feed(field.data() + pos, field.data() + pos + n, numbers);
      pos += n;
    }
    // Feed cannot know whether more digits follow the last piece, so a run that reaches the end of
    // the field is closed here.
    runs.Finish(numbers);
    ASSERT_EQ(numbers, RegexASNumbers(field)) << "field: " << field;
  }
}

TEST(ASDigitRunsTest, Examples)
{
  struct Case {
    std::string field;
    std::vector<uint32_t> numbers;
  };
  // Order and repeats are kept, as in {7018, 7018}. A number above 4294967295 is dropped without
  // harm to the next one, even with 5000 digits, and 100 leading zeros do not make 7018 too large.
  const std::vector<Case> cases = {
      {"", {}},
      {"AS", {}},
      {"701", {701}},
      {"701_702", {701, 702}},
      {"{701,702}", {701, 702}},
      {"7018_7018", {7018, 7018}},
      {"0", {0}},
      {"4294967295", {4294967295u}},
      {"4294967296", {}},
      {"4294967297_1", {1}},
      {"18446744073709551616_5", {5}},
      {std::string(5000, '9') + "_6", {6}},
      {std::string(100, '0') + "7018", {7018}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScannedASNumbers(c.field), c.numbers) << "field: " << c.field;
}

TEST(RouteViewsScannerTest, MaskLengthTokensReadAsExtractionIntoUint16)
{
  // The expected records are those of formatted extraction; the reference
  // reader is checked against them too.
  struct Case {
    std::string text;
    std::vector<Record> records;
  };
  const Record r24{true, 0x0a000000, 24, {1}};
  const std::vector<Case> cases = {
      {"10.0.0.0 24 1", {r24}},
      {"10.0.0.0 +24 1", {r24}},
      {"10.0.0.0 0024 1", {r24}},
      {"10.0.0.0 -5 1", {{true, 0x0a000000, 65531, {1}}}},
      {"10.0.0.0 -0 1", {{true, 0x0a000000, 0, {1}}}},
      {"10.0.0.0 -65535 1", {{true, 0x0a000000, 1, {1}}}},
      {"10.0.0.0 65535 1", {{true, 0x0a000000, 65535, {1}}}},
      {"10.0.0.0 65536 1 10.0.0.0 24 1", {}},
      {"10.0.0.0 -65536 1", {}},
      {"10.0.0.0 24abc 10.1.0.0 16 5", {{true, 0x0a000000, 24, {}}, {true, 0x0a010000, 16, {5}}}},
      {"10.0.0.0 0x18 1", {{true, 0x0a000000, 0, {18}}}},
      {"10.0.0.0 8.5 1 2 x", {{true, 0x0a000000, 8, {5}}, {false, 0, 2, {}}}},
      {"10.0.0.0 - 1", {}},
      {"10.0.0.0 + 1", {}},
      {"10.0.0.0 x 1", {}},
      {"10.0.0.0 24", {}},
      {"10.0.0.0", {}},
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"10.0.0.0 24 1 extra 10.1.0.0 16 2", {r24, {false, 0, 10, {1, 0, 0}}}},
      {"\f10.0.0.0\v24\r1\n", {r24}},
  };
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    EXPECT_EQ(Extracted(c.text, true), c.records) << "text: " << c.text;
    // Single bytes put a block boundary inside every longer token; the larger limit mixes short
    // and long blocks.
    EXPECT_EQ(Scanned(c.text, true, rng, 1), c.records) << "text: " << c.text;
    EXPECT_EQ(Scanned(c.text, true, rng, 1000), c.records) << "text: " << c.text;
  }
}

// Without white space behind it, the AS field 1 might have gone on as 12 or 1_2, so an error there
// makes the record unreliable. One space is enough to complete it before the error.
TEST(RouteViewsScannerTest, ARecordEndedByAReadErrorIsDropped)
{
  std::mt19937 rng(2);
  EXPECT_EQ(Scanned("10.0.0.0 24 1", false, rng, 100), std::vector<Record>{});
  EXPECT_EQ(Scanned("10.0.0.0 24 1 ", false, rng, 100), (std::vector<Record>{{true, 0x0a000000, 24, {1}}}));
  EXPECT_EQ(Extracted("10.0.0.0 24 1", false), std::vector<Record>{});
  EXPECT_EQ(Extracted("10.0.0.0 24 1 ", false), (std::vector<Record>{{true, 0x0a000000, 24, {1}}}));
}

TEST(RouteViewsScannerTest, MatchesFormattedExtractionOnRandomRecordTexts)
{
  std::mt19937 rng(512621);
  for (int i = 0; i < 4000; ++i) {
    // Even rounds have no failing mask tokens, so reading is not cut short by one; in odd rounds
    // about one token in fifty ends it early.
    const std::string text = RandomRecordText(rng, i % 2 == 0 ? 0.0 : 0.02);
    for (bool cleanEnd : {true, false}) {
      const std::vector<Record> expected = Extracted(text, cleanEnd);
      // Blocks of one byte, of up to 7 and of up to 4096 bytes must all give the same records.
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 1), expected) << "text: " << text;
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 7), expected) << "text: " << text;
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 4096), expected) << "text: " << text;
    }
  }
}

// Noise seldom forms proper records and so reaches token sequences that RandomRecordText does not
// build.
TEST(RouteViewsScannerTest, MatchesFormattedExtractionOnNoise)
{
  std::mt19937 rng(270849);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomNoise(rng);
    for (bool cleanEnd : {true, false}) {
      const std::vector<Record> expected = Extracted(text, cleanEnd);
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 1), expected) << "text: " << text;
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 9), expected) << "text: " << text;
    }
  }
}

TEST(RouteViewsScannerTest, AHugeTokenStreamsThroughInSmallState)
{
  // One network token of 10 MB and an AS field of 10 MB of digit runs:
  // neither is kept whole.
  RouteViewsScanner scanner;
  std::vector<Record> records;
  auto sink = [&records](bool valid, ipv4addr_t network, uint16_t maskLen, std::span<const uint32_t> asNumbers) {
    records.push_back(Record{valid, network, maskLen, std::vector<uint32_t>(asNumbers.begin(), asNumbers.end())});
  };
  const std::string nines(1 << 16, '9');
  // The blocks hold no white space, so 160 of 65536 bytes form a single token of 10485760 digits.
  for (int i = 0; i < 160; ++i)
    ASSERT_TRUE(scanner.Scan(nines.data(), nines.size(), sink));
  ASSERT_TRUE(scanner.Scan(" 24 ", 4, sink));
  for (int i = 0; i < 160; ++i)
    ASSERT_TRUE(scanner.Scan(nines.data(), nines.size(), sink));
  ASSERT_TRUE(scanner.Scan("_7\n", 3, sink));
  scanner.Finish(true, sink);
  // The long token is no dotted quad, so the network is invalid; the long digit run is above 32
  // bits and left out, which leaves only the 7.
  EXPECT_EQ(records, (std::vector<Record>{{false, 0, 24, {7}}}));
}

TEST(RouteViewsScannerTest, AnEndlesslyRepeatingASFieldIsHeldAsItsDistinctNumbers)
{
  // Past RouteViewsScanner::kCompactAt numbers, a field comes as its set.
  RouteViewsScanner scanner;
  std::vector<Record> records;
  auto sink = [&records](bool valid, ipv4addr_t network, uint16_t maskLen, std::span<const uint32_t> asNumbers) {
    records.push_back(Record{valid, network, maskLen, std::vector<uint32_t>(asNumbers.begin(), asNumbers.end())});
  };
  std::string block;
  // Sixteen characters go in 4096 times, giving exactly 65536 bytes and 12288 numbers.
  while (block.size() < (1 << 16))
    block += "7018_3356_65000_";
  ASSERT_TRUE(scanner.Scan("10.0.0.0 24 ", 12, sink));
  // Counts a sixth of the block size, 10922, for its 12288 numbers. The estimate is low, so at
  // least four times kCompactAt numbers are fed.
  for (size_t fed = 0; fed < 4 * RouteViewsScanner::kCompactAt; fed += block.size() / 6)
    ASSERT_TRUE(scanner.Scan(block.data(), block.size(), sink));
  // The block ended in "_", so the leading 1 is a further number of the same field. The second
  // record follows to show that nothing of the first one's set carries over.
  ASSERT_TRUE(scanner.Scan("1 10.1.0.0 16 2_1_2\n", 20, sink));
  scanner.Finish(true, sink);
  // The long field comes out distinct and in ascending order, not in the order fed, while the
  // short one keeps its order and its repeated 2.
  EXPECT_EQ(records, (std::vector<Record>{{true, 0x0a000000, 24, {1, 3356, 7018, 65000}},
                                          {true, 0x0a010000, 16, {2, 1, 2}}}));
}
