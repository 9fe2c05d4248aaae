// The RouteViews line scanner and AS digit scan against the straightforward
// readers they replace: std::getline and formatted extraction of the fields
// of each line, and std::regex "([0-9]+)" with std::stoul on each match, an
// AS number above 4294967295 (or beyond 64 bits) being left out.
// GCC 12 warns about std::function inside <regex> as maybe uninitialized
// when optimising with the sanitizers; a known false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <locale>
#include <random>
#include <regex>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "libRavek/RavekRouteViewsScanner.hh"
#include "libRavek/RavekIpv4Address.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

// Checks two independent ways of reading the same text against each other, and both against tables
// of expected results. LineRead builds a Reading with plain library calls; Scanned builds another
// by pushing the text through RouteViewsScanner in random blocks, with a sink that collects the
// lines it accepts. The random helpers compose fields and lines that straddle the edges of what is
// accepted, and the tests compare the two Readings with the defaulted ==. A generator is passed by
// reference through all helpers of a test, so adding or reordering a draw changes the texts that
// follow.
std::vector<uint32_t> RegexASNumbers(std::string field)
{
  // Static because thousands of random fields pass through here and building a regex costs far
  // more than searching with it.
  static const std::regex s_rgx("([0-9]+)", std::regex::ECMAScript | std::regex::optimize);
  std::vector<uint32_t> numbers;
  std::smatch match;
  while (std::regex_search(field, match, s_rgx)) {
    try {
      // With a 64-bit unsigned long, 4294967296 converts and is dropped by the comparison below,
      // while 18446744073709551616 throws out_of_range and is dropped by the catch. Leading zeros
      // do not count towards the size, so a long run of zeros ending in 7018 gives 7018.
      unsigned long value = std::stoul(match.str(), nullptr, 10);
      if (value <= UINT32_MAX)
        numbers.push_back(static_cast<uint32_t>(value));
    } catch (const std::out_of_range&) {
    }
    // The match holds iterators into field, so the suffix is first copied out by str() and only
    // then assigned. The assignment invalidates match, which is not read again until the next
    // search refills it.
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

// A line the sink was given, with whether its network was a dotted quad
// (the sink takes only those, as the loader's does).
struct Record {
  // Counted from 1, with blank lines included.
  uint64_t line;
  std::string network;
  unsigned maskLen;
  std::vector<uint32_t> asNumbers;
  // The numbers are compared in order and with repeats, so 1_1_2 and 1_2 are different records.
  bool operator==(const Record&) const = default;
};

// Lets a failed comparison print the record's fields instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r)
{
  os << "{line " << r.line << ": " << r.network << " " << r.maskLen << " [";
  for (uint32_t n : r.asNumbers)
    os << " " << n;
  return os << " ]}";
}

struct Reading {
  std::vector<Record> records;
  uint64_t skippedLines = 0;
  // Line numbers start at 1, so 0 means that no line was skipped.
  uint64_t firstSkippedLine = 0;
  bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Reading& r)
{
  os << "records:";
  for (const Record& record : r.records)
    os << " " << record;
  return os << "; skipped " << r.skippedLines << " from line " << r.firstSkippedLine;
}

// The reference reader: a line at a time, its fields by formatted extraction
// in the classic locale. cleanEnd false: the text was cut by an error, and
// its last line, unless ended by '\n', is dropped.
Reading LineRead(const std::string& text, bool cleanEnd)
{
  Reading reading;
  std::istringstream lines(text);
  std::string line;
  for (uint64_t number = 1; std::getline(lines, line); ++number) {
    // getline sets eof only when it runs out of text before finding '\n', so this is true just for
    // an unterminated last line. After a text that ends in '\n', the next getline extracts nothing
    // and fails, which ends the loop without a phantom line.
    if (!cleanEnd && lines.eof())
      break;
    std::istringstream in(line);
    // The classic locale splits at space, \t, \n, \v, \f and \r, whatever the global locale is.
    // The '\r' of a CRLF ending therefore vanishes as white space, while bytes such as 0xff or NUL
    // stay part of a field.
    in.imbue(std::locale::classic());
    std::vector<std::string> fields{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    // A blank line is neither a record nor skipped, but the loop header still advances number.
    if (fields.empty())
      continue;
    // Extraction yields no empty field, so all_of cannot pass on nothing. Demanding digits alone
    // rejects "+24", "-0" and "8.5", which a formatted integer read would accept at least in part.
    bool record = fields.size() == 3 && std::all_of(fields[1].begin(), fields[1].end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    unsigned long maskLen = 0;
    if (record) {
      const size_t first = fields[1].find_first_not_of('0');
      // Leading zeros are dropped before judging the size: "0024" leaves "24" and gives 24, and
      // "00" has no other digit and gives 0. More than three remaining digits, as in "65536", mean
      // at least 1000, so 999 stands in as a value over 32 and stoul never sees a number it could
      // not hold.
      maskLen = first == std::string::npos ? 0 : fields[1].size() - first > 3 ? 999 : std::stoul(fields[1].substr(first));
      record = maskLen <= 32 && Ipv4Address::IsValid(fields[0]);
    }
    if (record) {
      // The mask length is at most 32 here, so the narrowing cast loses nothing.
      reading.records.push_back(Record{number, fields[0], static_cast<unsigned>(maskLen), RegexASNumbers(fields[2])});
    } else if (reading.skippedLines++ == 0) {
      reading.firstSkippedLine = number;
    }
  }
  return reading;
}

// The scanner, fed in blocks of random sizes (all of size 1 when maxBlock is 1).
// unterminated, when given, is set to the scanner's LastLineUnterminated.
Reading Scanned(const std::string& text, bool cleanEnd, std::mt19937& rng, size_t maxBlock,
                ASFieldRule rule = ASFieldRule::Digits, bool* unterminated = nullptr)
{
  Reading reading;
  // The sink's answer decides the fate of a line: false makes the scanner count it as skipped. A
  // string_view and a span own nothing, so an accepted record copies both to outlive the call.
  auto sink = [&reading](uint64_t line, std::string_view network, uint8_t maskLen,
                         std::span<const uint32_t> asNumbers) {
    if (!Ipv4Address::IsValid(network))
      return false;
    reading.records.push_back(
        Record{line, std::string(network), maskLen, std::vector<uint32_t>(asNumbers.begin(), asNumbers.end())});
    return true;
  };
  // 32 is the longest mask length accepted; a line with 33 is skipped.
  RouteViewsScanner scanner(32, rule);
  // The lower bound of 1 makes each pass of the loop advance, and the min below keeps the last
  // block inside the text.
  std::uniform_int_distribution<size_t> blockSize(1, maxBlock);
  for (size_t pos = 0; pos < text.size();) {
    size_t n = std::min(blockSize(rng), text.size() - pos);
    scanner.Scan(text.data() + pos, n, sink);
    pos += n;
  }
  // Must follow the last block, since a last line without '\n' can be settled only once it is
  // known that no more text comes. The counters are read after it for the same reason.
  scanner.Finish(cleanEnd, sink);
  if (unterminated != nullptr)
    *unterminated = scanner.LastLineUnterminated();
  // The sink stores a record exactly when it returns true, so the scanner's own count has to agree
  // with the number stored.
  EXPECT_EQ(scanner.Records(), reading.records.size());
  reading.skippedLines = scanner.SkippedLines();
  reading.firstSkippedLine = scanner.FirstSkippedLine();
  return reading;
}

// choices must not be empty, or size() - 1 wraps round to a huge index. The result refers into
// choices, so a temporary vector serves only within the same full expression, as in the push_back
// of RandomRecordText.
template <typename T>
const T& Pick(std::mt19937& rng, const std::vector<T>& choices)
{
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
}

bool Chance(std::mt19937& rng, double p)
{
  return std::bernoulli_distribution(p)(rng);
}

// Gives 1 to maxLen digits, leading zeros included. A maxLen of 12 reaches past the 10 digits of
// 4294967295, and 25 past the 20 digits of the largest 64-bit value.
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
  static const std::vector<std::string> special = {
      "0", "00", "4294967295", "4294967296", "4294967297", "18446744073709551615", "18446744073709551616",
      "99999999999999999999999", "0000000000000000000000007018", "00000000004294967295", "7018", "701"};
  // The NUL is built with a count because a "\0" literal would convert to an empty string. A space
  // here splits the field when it stands in a record line, which then often has too many tokens.
  static const std::vector<std::string> separators = {"_", ",", "{", "}", "AS", "-", "+", ".", " ", "\xc3\xa9",
                                                      "\xd9\xa3", std::string(1, '\0'), "x"};
  std::string s;
  for (size_t i = 0; i < pieces; ++i) {
    // Neighbouring digit pieces merge into one run: "701" followed by "7018" reads as 7017018.
    // Such runs reach lengths that no single piece has.
    switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
    case 0: s += Pick(rng, special); break;
    case 1: s += Digits(rng, 12); break;
    case 2: s += Digits(rng, 25); break;
    default: s += Pick(rng, separators); break;
    }
  }
  return s;
}

std::string RandomNetwork(std::mt19937& rng)
{
  // Each call draws afresh, so the four octets are independent.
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
  // Each of these tokens makes its line skipped. A failRate of 0 does not rule out skipped lines,
  // since the draws below include 33 to 40 and tokens such as "+24".
  if (Chance(rng, failRate)) {
    static const std::vector<std::string> failing = {"65536", "-65536", "-", "+", "x", "+-1", ".5", "999999",
                                                     "AS24", "0655350"};
    return Pick(rng, failing);
  }
  if (Chance(rng, 0.8))
    return std::to_string(std::uniform_int_distribution<int>(0, 40)(rng));
  static const std::vector<std::string> odd = {"+24", "-5", "-0", "0024", "65535", "-65535", "24abc", "24_1",
                                               "0x18", "8.5", "+0", "00", "-32", "000000000000000000032", "32,1",
                                               "16-17"};
  return Pick(rng, odd);
}

std::string RandomSpace(std::mt19937& rng)
{
  // '\n' is among the choices, so a separator drawn here can break one record over two lines,
  // leaving both with the wrong number of fields.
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
    // A braced list is evaluated left to right, so the network, the mask and the AS field draw
    // from rng in that order.
    std::vector<std::string> tokens = {RandomNetwork(rng), RandomMaskToken(rng, failRate),
                                       RandomASField(rng, std::uniform_int_distribution<size_t>(1, 4)(rng))};
    if (Chance(rng, 0.05))
      tokens.push_back(Pick(rng, std::vector<std::string>{"extra", "24", "1.2.3.4"}));
    // Independent of the push above: when both happen, the pop removes the extra token and the
    // line is back to three.
    if (Chance(rng, 0.03))
      tokens.pop_back();
    for (size_t t = 0; t < tokens.size(); ++t) {
      text += tokens[t];
      // Between tokens a separator is always added, and between records a newline. Only after the
      // very last token is it a coin toss, so that about half of the non-empty record lists end
      // without '\n' and exercise Finish.
      if (t + 1 < tokens.size() || i + 1 < records || Chance(rng, 0.5))
        text += t + 1 < tokens.size() ? std::string(Chance(rng, 0.8) ? "\t" : RandomSpace(rng)) : std::string("\n");
    }
  }
  return text;
}

// Any bytes from an alphabet where tokens of every kind appear by chance.
std::string RandomNoise(std::mt19937& rng)
{
  // Space and '0' are listed several times to be drawn more often, which makes field breaks and
  // runs of leading zeros more frequent.
  static const std::string alphabet = "  \t\n\r\v\f0123456789000+-._,x\xff";
  std::string s(std::uniform_int_distribution<size_t>(0, 120)(rng), ' ');
  for (char& c : s)
    c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
  return s;
}

}  // namespace

// The fixed seed repeats the same fields on each run with the same standard library, and the
// failing field is printed, so a mismatch can be reproduced.
TEST(ASDigitRunsTest, MatchesTheRegexOnRandomFields)
{
  std::mt19937 rng(20140513);
  for (int i = 0; i < 20000; ++i) {
    std::string field = RandomASField(rng, std::uniform_int_distribution<size_t>(0, 8)(rng));
    ASSERT_EQ(ScannedASNumbers(field), RegexASNumbers(field)) << "field: " << field;
  }
}

// A run of digits may straddle two pieces: "70" then "18" must give 7018, not 70 and 18. The state
// between calls lives in runs, hence a new object for each field.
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
    // A field that ends in a digit has no separator to close its last run, so the run is closed
    // here before comparing.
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
  // The values just past a limit are picked to show wrapping: 4294967297 cut to 32 bits would be 1
  // and make the fourth-last style of case "4294967297_1" read {1, 1}, and 18446744073709551616
  // cut to 64 bits would add a 0 before the 5.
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

TEST(RouteViewsScannerTest, EachLineIsARecordOrSkipped)
{
  // The expected readings are checked against the reference reader too.
  struct Case {
    std::string text;
    Reading reading;
  };
  const std::vector<uint32_t> as1 = {1};
  const std::vector<Case> cases = {
      {"10.0.0.0 24 1", {{{1, "10.0.0.0", 24, as1}}, 0, 0}},
      {"10.0.0.0\t24\t1\n", {{{1, "10.0.0.0", 24, as1}}, 0, 0}},
      {"10.0.0.0\t24\t1\r\n10.1.0.0\t16\t2\r\n", {{{1, "10.0.0.0", 24, as1}, {2, "10.1.0.0", 16, {2}}}, 0, 0}},
      {"\f10.0.0.0\v24\r 1 \t\n", {{{1, "10.0.0.0", 24, as1}}, 0, 0}},
      {"10.0.0.0 024 1\n10.0.0.0 0000000000000000000032 1\n10.0.0.0 0 1",
       {{{1, "10.0.0.0", 24, as1}, {2, "10.0.0.0", 32, as1}, {3, "10.0.0.0", 0, as1}}, 0, 0}},
      // A line that lacks its AS field takes nothing from the next one.
      {"5.5.5.0\t24\n1.2.3.0\t24\t2\n", {{{2, "1.2.3.0", 24, {2}}}, 1, 1}},
      {"10.0.0.0 24 1 extra\n10.1.0.0 16 2\n", {{{2, "10.1.0.0", 16, {2}}}, 1, 1}},
      {"10.0.0.0\n10.0.0.0 24\n10.0.0.0 24 1 2 3\n", {{}, 3, 1}},
      {"10.0.0.0 +24 1\n10.0.0.0 -0 1\n10.0.0.0 -5 1\n10.0.0.0 24abc 1\n10.0.0.0 0x18 1\n10.0.0.0 8.5 1\n", {{}, 6, 1}},
      {"10.0.0.0 x 1\n10.0.0.0 33 1\n10.0.0.0 65536 1\n10.0.0.0 999999999999999999999 1\n", {{}, 4, 1}},
      {"1.2.3 24 1\n010.0.0.0 24 1\n2001:200:: 32 2500\n10.0.0.1 32 1", {{{4, "10.0.0.1", 32, as1}}, 3, 1}},
      // Blank lines are ignored, yet counted in the line numbers.
      {"\n \t\r\n\v\f\n10.0.0.0 x 1\n\n", {{}, 1, 4}},
      {"", {}},
      {" \t\v\f\r", {}},
      {"\n\n\n", {}},
      {"10.0.0.0 24", {{}, 1, 1}},
      {"10.0.0.0 24 ", {{}, 1, 1}},
      {"10.0.0.0 24 AS_SET", {{{1, "10.0.0.0", 24, {}}}, 0, 0}},
  };
  std::mt19937 rng(1);
  for (const Case& c : cases) {
    EXPECT_EQ(LineRead(c.text, true), c.reading) << "text: " << c.text;
    // Blocks of one byte put a block boundary at each position in the text; the call after it uses
    // large blocks, where several lines can arrive together.
    EXPECT_EQ(Scanned(c.text, true, rng, 1), c.reading) << "text: " << c.text;
    EXPECT_EQ(Scanned(c.text, true, rng, 1000), c.reading) << "text: " << c.text;
  }
}

// The Strict rule of the AS field: numbers 0 to 4294967295 joined by single
// '_' or ',', or a lone '-' (no origin); any other field skips its line,
// where the Digits rule takes the digit runs it finds. Fields split across
// blocks anywhere read alike.
TEST(RouteViewsScannerTest, TheStrictRuleTakesOnlyNumbersJoinedBySeparators)
{
  struct Case {
    std::string field;
    bool valid;
    std::vector<uint32_t> numbers;  // when valid
  };
  const std::vector<Case> cases = {
      {"15169", true, {15169}},
      {"0", true, {0}},
      {"4294967295", true, {4294967295u}},
      {"0004294967295", true, {4294967295u}},
      {"07018", true, {7018}},
      {"701_702", true, {701, 702}},
      {"4134,4837_9808", true, {4134, 4837, 9808}},
      {"1_1_2", true, {1, 1, 2}},
      {"-", true, {}},
      {"4294967296", false, {}},
      {"99999999999999999999", false, {}},
      {"1_4294967296", false, {}},
      {"abc", false, {}},
      {"AS15169", false, {}},
      {"-5", false, {}},
      {"--", false, {}},
      {"5-", false, {}},
      {"1.10", false, {}},
      {"1__2", false, {}},
      {"1_", false, {}},
      {"_1", false, {}},
      {",", false, {}},
      {"1,,2", false, {}},
      {"{1,2}", false, {}},
      {"1;2", false, {}},
      {"1_2x", false, {}},
  };
  std::mt19937 rng(3);
  for (const Case& c : cases) {
    SCOPED_TRACE("field: " + c.field);
    // The field is tried both closed by '\n' with a good line behind it, and as the last thing in
    // the text, where Finish has to judge it. The good line shows that a rejected field does not
    // spoil what follows.
    for (const std::string end : {"\n", ""}) {
      const std::string text = "10.0.0.0 24 " + c.field + end + (end.empty() ? "" : "10.1.0.0 16 7\n");
      Reading want;
      if (c.valid)
        want.records.push_back({1, "10.0.0.0", 24, c.numbers});
      else
        want = {{}, 1, 1};
      // The second line is expected whether or not the first was valid, and keeps line number 2
      // either way.
      if (!end.empty())
        want.records.push_back({2, "10.1.0.0", 16, {7}});
      for (size_t block : {1, 2, 1000}) {
        EXPECT_EQ(Scanned(text, true, rng, block, ASFieldRule::Strict), want) << "blocks up to " << block;
        // The Digits rule takes every line and its digit runs.
        EXPECT_EQ(Scanned(text, true, rng, block), LineRead(text, true));
      }
    }
  }
}

// LastLineUnterminated: after a clean end, whether the last line that is
// not blank lacks its '\n', whatever the line holds.
TEST(RouteViewsScannerTest, ALastLineWithoutNewlineIsTold)
{
  // What counts is the ending, not whether the line is a record: a lone "x" at the end is told,
  // while the unterminated blanks after a finished line are not.
  const std::pair<std::string, bool> cases[] = {
      {"10.0.0.0 24 1\n", false},       {"10.0.0.0 24 1", true},      {"10.0.0.0 24 1\r", true},
      {"10.0.0.0 24 1\n10.1.0.0 16", true}, {"10.0.0.0 24 1\nx", true}, {"10.0.0.0 24 1 ", true},
      {"10.0.0.0 24 1\n \t", false},    {"", false},                  {"\n\n", false},
  };
  std::mt19937 rng(4);
  for (const auto& [text, unterminated] : cases) {
    for (ASFieldRule rule : {ASFieldRule::Digits, ASFieldRule::Strict}) {
      // Starts as the opposite of the expected answer, so the check fails if the value is never
      // written.
      bool told = !unterminated;
      Scanned(text, true, rng, 3, rule, &told);
      EXPECT_EQ(told, unterminated) << "text: " << text;
    }
  }
}

TEST(RouteViewsScannerTest, ALastLineCutByAnErrorIsDropped)
{
  std::mt19937 rng(2);
  // The cut line leaves no trace at all: even "x", which would be skipped after a clean end, keeps
  // the skipped count at 0.
  const Reading one{{{1, "10.0.0.0", 24, {1}}}, 0, 0};
  for (const std::string text : {"10.0.0.0 24 1\n10.1.0.0 16 2", "10.0.0.0 24 1\n10.1.0.0 16", "10.0.0.0 24 1\nx"}) {
    EXPECT_EQ(Scanned(text, false, rng, 100), one) << "text: " << text;
    EXPECT_EQ(LineRead(text, false), one) << "text: " << text;
  }
}

TEST(RouteViewsScannerTest, MatchesTheLineReaderOnRandomRecordTexts)
{
  std::mt19937 rng(512621);
  for (int i = 0; i < 4000; ++i) {
    // Even rounds draw no token from the failing list; odd rounds draw one for about 2 in 100
    // masks, so most lines around it still read as they would without it.
    const std::string text = RandomRecordText(rng, i % 2 == 0 ? 0.0 : 0.02);
    // The same text is read with both endings, since an unterminated last line counts after a
    // clean end and is dropped after an error.
    for (bool cleanEnd : {true, false}) {
      const Reading expected = LineRead(text, cleanEnd);
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 1), expected) << "text: " << text;
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 7), expected) << "text: " << text;
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 4096), expected) << "text: " << text;
    }
  }
}

TEST(RouteViewsScannerTest, MatchesTheLineReaderOnNoise)
{
  std::mt19937 rng(270849);
  // Noise seldom forms a valid record, so this mainly compares how blank and skipped lines are
  // told apart and numbered.
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomNoise(rng);
    for (bool cleanEnd : {true, false}) {
      const Reading expected = LineRead(text, cleanEnd);
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 1), expected) << "text: " << text;
      ASSERT_EQ(Scanned(text, cleanEnd, rng, 9), expected) << "text: " << text;
    }
  }
}

// The family is the sink's business: a scanner for IPv6 lengths hands over
// the IPv6 lines that the IPv4 loader skips.
TEST(RouteViewsScannerTest, TheSinkDecidesWhichNetworksAreRecords)
{
  std::vector<std::string> networks;
  // Notes each network offered before answering, so the list shows which lines reached the sink
  // and not just those it accepted.
  auto sink = [&networks](uint64_t, std::string_view network, uint8_t, std::span<const uint32_t>) {
    networks.emplace_back(network);
    return network.find(':') != std::string_view::npos;
  };
  RouteViewsScanner scanner(128);
  const std::string text = "2001:200::\t32\t2500\n2001:db8::\t128\t1\n2001:db8::\t129\t1\n10.0.0.0\t8\t1\n";
  scanner.Scan(text.data(), text.size(), sink);
  scanner.Finish(true, sink);
  EXPECT_EQ(networks, (std::vector<std::string>{"2001:200::", "2001:db8::", "10.0.0.0"}));
  EXPECT_EQ(scanner.Records(), 2u);
  EXPECT_EQ(scanner.SkippedLines(), 2u);
  EXPECT_EQ(scanner.FirstSkippedLine(), 3u);
}

TEST(RouteViewsScannerTest, HugeLinesStreamThroughInSmallState)
{
  // A network field of 10 MB (no address: skipped without asking the sink),
  // an AS field of 10 MB of digits, and a skipped line of 10 MB: none is
  // kept whole, and the lines after them read as usual.
  RouteViewsScanner scanner(32);
  Reading reading;
  // Accepts whatever it is offered, so any skipped line in this test was rejected by the scanner
  // itself.
  auto sink = [&reading](uint64_t line, std::string_view network, uint8_t maskLen,
                         std::span<const uint32_t> asNumbers) {
    reading.records.push_back(
        Record{line, std::string(network), maskLen, std::vector<uint32_t>(asNumbers.begin(), asNumbers.end())});
    return true;
  };
  // 65536 digits, fed 160 times in a row, make 10485760 bytes of one unbroken field.
  const std::string nines(1 << 16, '9');
  auto feed = [&](const std::string& piece, int times = 1) {
    for (int i = 0; i < times; ++i)
      scanner.Scan(piece.data(), piece.size(), sink);
  };
  feed(nines, 160);
  feed(" 24 1\n10.0.0.0 24 ");
  feed(nines, 160);
  feed("_7\n10.1.0.0 16 2 ");
  feed(nines, 160);
  feed("\n10.2.0.0 16 3");
  scanner.Finish(true, sink);
  EXPECT_EQ(reading.records, (std::vector<Record>{{2, "10.0.0.0", 24, {7}}, {4, "10.2.0.0", 16, {3}}}));
  EXPECT_EQ(scanner.SkippedLines(), 2u);
  EXPECT_EQ(scanner.FirstSkippedLine(), 1u);
}

TEST(RouteViewsScannerTest, AnEndlesslyRepeatingASFieldIsHeldAsItsDistinctNumbers)
{
  // Past RouteViewsScanner::kCompactAt numbers, a field comes as its set.
  RouteViewsScanner scanner(32);
  std::vector<Record> records;
  auto sink = [&records](uint64_t line, std::string_view network, uint8_t maskLen,
                         std::span<const uint32_t> asNumbers) {
    records.push_back(
        Record{line, std::string(network), maskLen, std::vector<uint32_t>(asNumbers.begin(), asNumbers.end())});
    return true;
  };
  std::string block;
  // The pattern is 16 bytes long, so the block ends at exactly 65536 bytes with a '_', and
  // repeated blocks join without merging numbers.
  while (block.size() < (1 << 16))
    block += "7018_3356_65000_";
  scanner.Scan("10.0.0.0 24 ", 12, sink);
  // A block holds 12288 numbers but is counted as 65536 / 6 = 10922, so the loop feeds at least
  // four times kCompactAt numbers.
  for (size_t fed = 0; fed < 4 * RouteViewsScanner::kCompactAt; fed += block.size() / 6)
    scanner.Scan(block.data(), block.size(), sink);
  // The leading 1 ends the long field as a number of its own, since the last block closed with
  // '_'. The lengths 12 and 20 passed by hand must match their literals.
  scanner.Scan("1\n10.1.0.0 16 2_1_2\n", 20, sink);
  scanner.Finish(true, sink);
  // The long field comes back sorted and without repeats, while the short one after it keeps its
  // order and its repeated 2.
  EXPECT_EQ(records, (std::vector<Record>{{1, "10.0.0.0", 24, {1, 3356, 7018, 65000}}, {2, "10.1.0.0", 16, {2, 1, 2}}}));
}
