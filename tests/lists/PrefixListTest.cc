// Prefix lists: the ranges, the list built from a database against a
// brute-force oracle on random tables, and the plain, JSON and Cisco text
// read back by small readers of this test's own.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekPrefixRanges.hh>
#include <libRavek/RavekSpecialPurpose.hh>

#include "CaptureOutput.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/lists/PrefixList.hh"
#include "ostrel/lists/ListBuilder.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "TempDir.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using OstrelTest::CaptureOutput;

template <typename F>
using Prefix = std::pair<typename F::Key, unsigned>;
template <typename F>
using PrefixSet = std::set<Prefix<F>>;

template <typename F>
Prefix<F> ParsePrefix(const std::string& text)
{
  typename F::Key network{};
  unsigned len = 0;
  EXPECT_TRUE(F::ParsePrefix(text, network, len)) << text;
  return {network, len};
}

template <typename F>
std::string PrefixText(const typename F::Key& network, unsigned len)
{
  return F::MakePrefix(network, len).ToString();
}

// Every prefix inside network/len with a length in [ge, le].
template <typename F>
void Expand(const typename F::Key& network, unsigned len, unsigned ge, unsigned le, PrefixSet<F>& out)
{
  for (unsigned l = ge; l <= le; ++l) {
    typename F::Key key = network;
    const typename F::Key last = F::Last(network, len);
    while (true) {
      out.insert({key, l});
      if (F::Masked(last, l) == key)
        break;
      key = F::Span(l, key);
    }
  }
}

template <typename F>
bool Holds(const Prefix<F>& outer, const Prefix<F>& inner)
{
  return inner.second >= outer.second && F::Masked(inner.first, outer.second) == outer.first;
}

// The text form of ranges, as plain writes them: "P" or "P{GE,LE}".
template <typename F, typename R>
std::vector<std::string> Texts(const std::vector<R>& ranges)
{
  std::vector<std::string> texts;
  for (const auto& r : ranges) {
    std::string t = PrefixText<F>(r.network, r.length);
    if (!r.Exact())
    {
      t.append(1, '{').append(std::to_string(r.ge)).append(1, ',').append(std::to_string(r.le)).append(1, '}');
    }
    texts.push_back(t);
  }
  return texts;
}

template <typename F>
std::vector<PlainPrefix<F>> Plain(const std::vector<std::string>& texts)
{
  std::vector<PlainPrefix<F>> prefixes;
  for (const auto& t : texts) {
    const auto [network, len] = ParsePrefix<F>(t);
    prefixes.push_back({network, static_cast<uint8_t>(len)});
  }
  return prefixes;
}

struct AggregateCase {
  std::vector<std::string> prefixes;
  unsigned upTo;
  std::vector<std::string> want;
};

TEST(PrefixListTest, AggregatedRangesOfBothFamilies)
{
  const AggregateCase v4[] = {
    // Four siblings become their grandparent with the bounds of the four.
    {{"1.0.4.0/24", "1.0.5.0/24", "1.0.6.0/24", "1.0.7.0/24"}, 0, {"1.0.4.0/22{24,24}"}},
    // The aggregate itself announced too: its own length and the /24s are
    // not one range.
    {{"1.0.4.0/22", "1.0.4.0/24", "1.0.5.0/24", "1.0.6.0/24", "1.0.7.0/24"}, 0, {"1.0.4.0/22", "1.0.4.0/22{24,24}"}},
    // Touching bounds of one network join.
    {{"1.0.4.0/24", "1.0.4.0/25", "1.0.4.128/25"}, 0, {"1.0.4.0/24{24,25}"}},
    {{"1.0.4.0/24", "1.0.5.0/24", "1.0.6.0/24"}, 0, {"1.0.4.0/23{24,24}", "1.0.6.0/24"}},
    // Not siblings: 1.0.5.0/24 and 1.0.6.0/24 have different parents.
    {{"1.0.5.0/24", "1.0.6.0/24"}, 0, {"1.0.5.0/24", "1.0.6.0/24"}},
    {{"0.0.0.0/1", "128.0.0.0/1"}, 0, {"0.0.0.0/0{1,1}"}},
    {{"192.0.2.0/32", "192.0.2.1/32"}, 0, {"192.0.2.0/31{32,32}"}},
    {{"0.0.0.0/0"}, 0, {"0.0.0.0/0"}},
    // More-specifics: the /24 inside the /16's range is dropped; the /25
    // longer than 24 stays exact.
    {{"10.0.0.0/16", "10.0.5.0/24", "10.0.5.0/25", "11.0.0.0/25"}, 24, {"10.0.0.0/16{16,24}", "10.0.5.0/25", "11.0.0.0/25"}},
    {{"10.0.0.0/24", "10.0.1.0/24"}, 24, {"10.0.0.0/23{24,24}"}},
    {{"10.0.0.0/23", "10.0.0.0/24"}, 24, {"10.0.0.0/23{23,24}"}},
    {{}, 24, {}},
  };
  for (const auto& c : v4) {
    const auto prefixes = Plain<Ipv4Family>(c.prefixes);
    EXPECT_EQ(Texts<Ipv4Family>(AggregateRanges<Ipv4Family>(ExactRanges<Ipv4Family>(prefixes, c.upTo))), c.want)
      << ::testing::PrintToString(c.prefixes) << " up to " << c.upTo;
  }
  const AggregateCase v6[] = {
    {{"2001:db8::/48", "2001:db8:1::/48"}, 0, {"2001:db8::/47{48,48}"}},
    {{"2001:db8::/32", "2001:db8:ffff::/48"}, 48, {"2001:db8::/32{32,48}"}},
    {{"::/1", "8000::/1"}, 0, {"::/0{1,1}"}},
    {{"2001:db8::/128", "2001:db8::1/128"}, 0, {"2001:db8::/127{128,128}"}},
  };
  for (const auto& c : v6) {
    const auto prefixes = Plain<Ipv6Family>(c.prefixes);
    EXPECT_EQ(Texts<Ipv6Family>(AggregateRanges<Ipv6Family>(ExactRanges<Ipv6Family>(prefixes, c.upTo))), c.want)
      << ::testing::PrintToString(c.prefixes) << " up to " << c.upTo;
  }
}

// With a shortest length of 1, as lists without --allow-default ask: the
// /1 halves of either family stay two ranges, whatever their bounds; a /0
// given stays (the function never drops what it is given).
TEST(PrefixListTest, AggregationMakesNoRangeShorterThanAsked)
{
  const AggregateCase v4[] = {
    {{"0.0.0.0/1", "128.0.0.0/1"}, 0, {"0.0.0.0/1", "128.0.0.0/1"}},
    {{"0.0.0.0/1", "128.0.0.0/1"}, 24, {"0.0.0.0/1{1,24}", "128.0.0.0/1{1,24}"}},
    // Four /2s become the two /1s, not the /0.
    {{"0.0.0.0/2", "64.0.0.0/2", "128.0.0.0/2", "192.0.0.0/2"}, 0, {"0.0.0.0/1{2,2}", "128.0.0.0/1{2,2}"}},
    {{"0.0.0.0/2", "64.0.0.0/2", "128.0.0.0/2", "192.0.0.0/2"}, 32, {"0.0.0.0/1{2,32}", "128.0.0.0/1{2,32}"}},
    {{"0.0.0.0/1", "0.0.0.0/2", "64.0.0.0/2", "128.0.0.0/1"}, 0, {"0.0.0.0/1{1,2}", "128.0.0.0/1"}},
    {{"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1"}, 0, {"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1"}},
    {{"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1"}, 24, {"0.0.0.0/0{0,24}"}},
    {{"10.0.0.0/24", "10.0.1.0/24"}, 0, {"10.0.0.0/23{24,24}"}},
  };
  for (const auto& c : v4) {
    const auto prefixes = Plain<Ipv4Family>(c.prefixes);
    EXPECT_EQ(Texts<Ipv4Family>(AggregateRanges<Ipv4Family>(ExactRanges<Ipv4Family>(prefixes, c.upTo), 1)), c.want)
      << ::testing::PrintToString(c.prefixes) << " up to " << c.upTo;
  }
  const AggregateCase v6[] = {
    {{"::/1", "8000::/1"}, 0, {"::/1", "8000::/1"}},
    {{"::/1", "8000::/1"}, 48, {"::/1{1,48}", "8000::/1{1,48}"}},
    {{"::/2", "4000::/2", "8000::/2", "c000::/2"}, 0, {"::/1{2,2}", "8000::/1{2,2}"}},
    {{"2001:db8::/48", "2001:db8:1::/48"}, 0, {"2001:db8::/47{48,48}"}},
  };
  for (const auto& c : v6) {
    const auto prefixes = Plain<Ipv6Family>(c.prefixes);
    EXPECT_EQ(Texts<Ipv6Family>(AggregateRanges<Ipv6Family>(ExactRanges<Ipv6Family>(prefixes, c.upTo), 1)), c.want)
      << ::testing::PrintToString(c.prefixes) << " up to " << c.upTo;
  }
}

// Random sets of the shortest prefixes (lengths 0 to 4, where the /1
// halves meet), each length asked for as the shortest: the ranges accept
// exactly what the exact ranges accept, and none is shorter than asked
// unless a prefix of that length was given.
TEST(PrefixListTest, AggregationDownToAShortestLengthAcceptsTheSame)
{
  std::mt19937_64 rng(29);
  for (int round = 0; round < 2000; ++round) {
    std::vector<PlainPrefix<Ipv4Family>> prefixes;
    for (size_t n = rng() % 12; n > 0; --n) {
      const unsigned len = static_cast<unsigned>(rng() % 5);
      prefixes.push_back({Ipv4Family::Masked(static_cast<uint32_t>(rng()), len), static_cast<uint8_t>(len)});
    }
    const unsigned upTo = rng() % 2 == 0 ? 0 : static_cast<unsigned>(rng() % 6);
    const unsigned shortest = static_cast<unsigned>(rng() % 4);
    const std::vector<PrefixRange<Ipv4Family>> exact = ExactRanges<Ipv4Family>(prefixes, upTo);
    PrefixSet<Ipv4Family> want, got;
    for (const auto& r : exact)
      Expand<Ipv4Family>(r.network, r.length, r.ge, r.le, want);
    const auto ranges = AggregateRanges<Ipv4Family>(exact, shortest);
    for (const auto& r : ranges) {
      Expand<Ipv4Family>(r.network, r.length, r.ge, r.le, got);
      if (r.length < shortest) {
        EXPECT_TRUE(std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return p.length == r.length; }))
          << "round " << round << ": " << PrefixText<Ipv4Family>(r.network, r.length) << " below " << shortest;
      }
    }
    ASSERT_EQ(got, want) << "round " << round << ", shortest " << shortest;
    ASSERT_LE(ranges.size(), exact.size()) << "round " << round;
  }
}

TEST(PrefixListTest, ExactRangesGiveMoreSpecificsOnlyToShorterPrefixes)
{
  const auto prefixes = Plain<Ipv4Family>({"10.0.0.0/8", "10.1.0.0/24", "10.2.0.0/25"});
  EXPECT_EQ(Texts<Ipv4Family>(ExactRanges<Ipv4Family>(prefixes, 24)),
            (std::vector<std::string>{"10.0.0.0/8{8,24}", "10.1.0.0/24", "10.2.0.0/25"}));
  EXPECT_EQ(Texts<Ipv4Family>(ExactRanges<Ipv4Family>(prefixes, 0)),
            (std::vector<std::string>{"10.0.0.0/8", "10.1.0.0/24", "10.2.0.0/25"}));
}

TEST(PrefixListTest, ExceptionFilter)
{
  const PrefixFilter<Ipv4Family> filter(Plain<Ipv4Family>({"8.8.8.8/32", "192.0.2.0/24", "192.0.2.128/25", "10.0.0.0/8", "203.0.113.255/32"}));
  struct Case {
    const char* prefix;
    bool overlaps;
    bool inside;
  };
  const Case cases[] = {
    {"8.0.0.0/8", true, false},      {"8.8.8.0/24", true, false},   {"8.8.8.8/32", true, true},
    {"8.8.9.0/24", false, false},    {"0.0.0.0/0", true, false},    {"192.0.2.0/25", true, true},
    {"192.0.2.0/23", true, false},   {"192.0.3.0/24", false, false}, {"10.255.255.255/32", true, true},
    {"11.0.0.0/8", false, false},    {"9.0.0.0/8", false, false},   {"255.255.255.255/32", false, false},
    // An exception at the last address of a prefix.
    {"203.0.113.0/24", true, false}, {"203.0.113.254/31", true, false}, {"203.0.113.254/32", false, false},
  };
  for (const auto& c : cases) {
    const auto [network, len] = ParsePrefix<Ipv4Family>(c.prefix);
    EXPECT_EQ(filter.Overlaps(network, len), c.overlaps) << c.prefix;
    EXPECT_EQ(filter.Inside(network, len), c.inside) << c.prefix;
  }
  const PrefixFilter<Ipv4Family> none;
  EXPECT_FALSE(none.Overlaps(0, 0));
  EXPECT_FALSE(none.Inside(0, 0));
}

TEST(PrefixListTest, ExceptionsOfBothFamilies)
{
  PrefixListExceptions ex;
  for (const char* good : {"192.0.2.0/24", "8.8.8.8", "2001:db8::/32", "2001:db8::1", "::/0"})
    EXPECT_TRUE(ParseExceptionPrefix(good, ex)) << good;
  for (const char* bad : {"", "192.0.2.1/24", "8.8.8", "2001:db8::1/32", "2001:db8::/129", "x", "1.2.3.4/33"})
    EXPECT_FALSE(ParseExceptionPrefix(bad, ex)) << bad;
  ASSERT_EQ(ex.ipv4.size(), 2u);
  ASSERT_EQ(ex.ipv6.size(), 3u);
  EXPECT_EQ(PrefixText<Ipv4Family>(ex.ipv4[1].network, ex.ipv4[1].length), "8.8.8.8/32");
  EXPECT_EQ(PrefixText<Ipv6Family>(ex.ipv6[1].network, ex.ipv6[1].length), "2001:db8::1/128");

  OstrelTest::TempDir dir;
  std::ofstream(dir / "good.txt") << "# ours\n192.0.2.0/24\n\n  10.0.0.0/8  # inside\r\n2001:db8::/48\n8.8.8.8\n";
  std::ofstream(dir / "bad.txt") << "192.0.2.0/24\n192.0.2.1/24\n";
  PrefixListExceptions list;
  Failure failure;
  ASSERT_TRUE(ReadExceptFile(dir / "good.txt", list, failure)) << Describe(failure);
  ASSERT_EQ(list.ipv4.size(), 3u);
  ASSERT_EQ(list.ipv6.size(), 1u);
  EXPECT_EQ(PrefixText<Ipv4Family>(list.ipv4[1].network, list.ipv4[1].length), "10.0.0.0/8");
  EXPECT_EQ(PrefixText<Ipv4Family>(list.ipv4[2].network, list.ipv4[2].length), "8.8.8.8/32");
  EXPECT_FALSE(ReadExceptFile(dir / "bad.txt", list, failure));
  EXPECT_EQ(Describe(failure), dir / "bad.txt" + ": line 2: malformed prefix or address '192.0.2.1/24'");
  EXPECT_FALSE(ReadExceptFile(dir / "none.txt", list, failure));
  EXPECT_EQ(Describe(failure), "cannot open exception file '" + (dir / "none.txt") + "': No such file or directory");
  EXPECT_FALSE(ReadExceptFile(dir.Path(), list, failure));
  EXPECT_EQ(Describe(failure), "cannot open exception file '" + dir.Path() + "': Is a directory");
}

// The list builder's files give their failures as records: the status, the
// file and, for a bad line, the offset where it begins.
TEST(PrefixListTest, FileFailuresAreRecords)
{
  OstrelTest::TempDir dir;
  std::ofstream(dir / "bad.txt") << "192.0.2.0/24\n# a comment\n192.0.2.1/24\n";
  std::ofstream(dir / "long.txt") << "10.0.0.0/8\n" << std::string(5000, '1') << "\n";
  std::ofstream(dir / "c.json") << R"({"ASes": [{"number": 1}, {"name": "x"}]})";
  std::ofstream(dir / "text.json") << "not json";
  struct Row {
    std::string path;
    bool catalogue;
    FailureStatus status;
    std::optional<uint64_t> offset;
    std::string message;
  };
  const Row rows[] = {
    {dir / "bad.txt", false, FailureStatus::Malformed, 25,
     dir / "bad.txt" + ": line 3: malformed prefix or address '192.0.2.1/24'"},
    {dir / "long.txt", false, FailureStatus::Malformed, 11,
     dir / "long.txt" + ": line 2: longer than 4096 bytes, beginning '" + std::string(80, '1') + "'"},
    {dir / "none.txt", false, FailureStatus::Unopened, std::nullopt,
     "cannot open exception file '" + (dir / "none.txt") + "': No such file or directory"},
    {dir.Path(), false, FailureStatus::Unopened, std::nullopt,
     "cannot open exception file '" + dir.Path() + "': Is a directory"},
    {dir / "c.json", true, FailureStatus::Malformed, std::nullopt,
     "catalogue '" + (dir / "c.json") + "': record 2: no AS number (\"number\": 0 to 4294967295)"},
    {dir / "text.json", true, FailureStatus::Malformed, std::nullopt,
     "catalogue '" + (dir / "text.json") + "': not JSON"},
    {dir / "none.json", true, FailureStatus::Unopened, std::nullopt,
     "cannot open catalogue '" + (dir / "none.json") + "': No such file or directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Failure failure;
    PrefixListExceptions list;
    std::vector<uint32_t> ases;
    if (row.catalogue) {
      EXPECT_FALSE(ReadCatalogueAses(row.path, ases, failure));
    } else {
      EXPECT_FALSE(ReadExceptFile(row.path, list, failure));
    }
    EXPECT_EQ(failure.status, row.status);
    EXPECT_EQ(failure.path, row.path);
    EXPECT_EQ(failure.offset, row.offset);
    EXPECT_EQ(Describe(failure), row.message);
  }

  PrefixListOptions options;
  options.maxLength6 = 129;
  Failure failure;
  EXPECT_FALSE(CheckPrefixListOptions(options, failure));
  EXPECT_EQ(failure.status, FailureStatus::Refused);
  EXPECT_EQ(failure.path, "");
  EXPECT_EQ(Describe(failure), "maximum length 129 is longer than an IPv6 prefix (at most 128)");
}

// A line of an exception file holds at most 4096 bytes: a longer one is an
// error that quotes its first 80 bytes (escaped), and no more of it is held.
TEST(PrefixListTest, ExceptionFileLinesAreBounded)
{
  const std::string pad4096 = "192.0.2.0/24 #" + std::string(4096 - 14, 'y');  // 4096 bytes, a comment
  const std::string odd = std::string("\x01\t") + std::string(100, 'z');
  struct Case {
    std::string text;
    std::string error;  // after "FILE: "; empty: read, one IPv4 prefix more than 10.0.0.0/8
  };
  const Case cases[] = {
    {"10.0.0.0/8\n" + pad4096 + "\n", ""},
    {"10.0.0.0/8\n" + pad4096, ""},  // the last line without its newline
    {"10.0.0.0/8\n" + std::string(4086, ' ') + "192.0.2.0/24\r\n", "line 2: longer than 4096 bytes, beginning '" +
                                                                        std::string(80, ' ') + "'"},
    {"10.0.0.0/8\n" + pad4096 + "y\n", "line 2: longer than 4096 bytes, beginning '" + pad4096.substr(0, 80) + "'"},
    {"10.0.0.0/8\n" + pad4096 + "y", "line 2: longer than 4096 bytes, beginning '" + pad4096.substr(0, 80) + "'"},
    {"10.0.0.0/8\n" + std::string(5000, 'x') + "\n192.0.2.0/24\n",
     "line 2: longer than 4096 bytes, beginning '" + std::string(80, 'x') + "'"},
    {"10.0.0.0/8\n\n" + odd + std::string(5000, 'x'),
     "line 3: longer than 4096 bytes, beginning '\\x01\\x09" + std::string(78, 'z') + "'"},
  };
  OstrelTest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20) + "... (" + std::to_string(c.text.size()) + " bytes)");
    OstrelTest::WriteFile(dir / "ex.txt", c.text);
    PrefixListExceptions list;
    Failure failure;
    const bool ok = ReadExceptFile(dir / "ex.txt", list, failure);
    EXPECT_EQ(ok, c.error.empty()) << Describe(failure);
    if (ok) {
      ASSERT_EQ(list.ipv4.size(), 2u);
      EXPECT_EQ(PrefixText<Ipv4Family>(list.ipv4[1].network, list.ipv4[1].length), "192.0.2.0/24");
    } else {
      EXPECT_EQ(Describe(failure), dir / "ex.txt" + ": " + c.error);
    }
  }
}

TEST(PrefixListTest, CatalogueAsNumbers)
{
  OstrelTest::TempDir dir;
  struct Case {
    const char* text;
    std::vector<uint32_t> want;  // empty with error for a failure
    const char* error;
  };
  const Case cases[] = {
    {R"({"ASes": [{"number": 15169, "name": "GOOGLE"}, {"number": 4294967295}]})", {15169, 4294967295u}, ""},
    {R"({"ASes": []})", {}, ""},
    {R"({"ASes": [{"number": 4294967296}]})", {}, "record 1: no AS number (\"number\": 0 to 4294967295)"},
    {R"({"ASes": [{"number": 1}, {"name": "X"}]})", {}, "record 2: no AS number (\"number\": 0 to 4294967295)"},
    {R"({"ASes": [{"number": -1}]})", {}, "record 1: no AS number (\"number\": 0 to 4294967295)"},
    {R"({"ASes": [7]})", {}, "record 1: no AS number (\"number\": 0 to 4294967295)"},
    {R"({"ases": []})", {}, "no \"ASes\" array"},
    {R"([1, 2])", {}, "no \"ASes\" array"},
    {R"({"ASes": [)", {}, "not JSON"},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "c.json") << c.text;
    std::vector<uint32_t> ases;
    Failure failure;
    const bool ok = ReadCatalogueAses(dir / "c.json", ases, failure);
    EXPECT_EQ(ok, *c.error == '\0') << c.text;
    if (ok) {
      EXPECT_EQ(ases, c.want) << c.text;
    } else {
      EXPECT_EQ(Describe(failure), "catalogue '" + (dir / "c.json") + "': " + c.error) << c.text;
    }
  }
  std::vector<uint32_t> ases;
  Failure failure;
  EXPECT_FALSE(ReadCatalogueAses(dir / "none.json", ases, failure));
  EXPECT_EQ(Describe(failure), "cannot open catalogue '" + (dir / "none.json") + "': No such file or directory");
  EXPECT_EQ(failure.status, FailureStatus::Unopened);
}

// ---- Cisco IOS read back ----

// One rule of a Cisco prefix list as IOS reads it.
template <typename F>
struct CiscoRule {
  bool permit = false;
  Prefix<F> prefix;
  unsigned lo = 0, hi = 0;  // lengths matched
};

// Reads the rules of "ip prefix-list" (IPv4) or "ipv6 prefix-list" lines,
// checking the sequence numbers (5, 10, ...), the "no" line before the
// rules and the name. "P le L" matches [len, L], "P ge G" [G, bits],
// "P ge G le L" [G, L], "P" [len, len].
template <typename F>
std::vector<CiscoRule<F>> ReadCisco(const std::string& text, const std::string& name)
{
  const std::string command = F::Bits == 32 ? "ip" : "ipv6";
  std::vector<CiscoRule<F>> rules;
  std::istringstream is(text);
  std::string line;
  bool cleared = false;
  while (std::getline(is, line)) {
    if (line.empty() || line[0] == '!')
      continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;)
      w.push_back(word);
    if (w.size() == 4 && w[0] == "no" && w[1] == command && w[2] == "prefix-list") {
      EXPECT_EQ(w[3], name);
      EXPECT_TRUE(rules.empty()) << line;
      cleared = true;
      continue;
    }
    if (w[0] != command)
      continue;
    EXPECT_TRUE(cleared) << "no 'no " << command << " prefix-list' before " << line;
    EXPECT_GE(w.size(), 7u) << line;
    if (w.size() < 7)
      continue;
    EXPECT_EQ(w[1], "prefix-list");
    EXPECT_EQ(w[2], name);
    EXPECT_EQ(w[3], "seq");
    EXPECT_EQ(w[4], std::to_string(5 * (rules.size() + 1)));
    EXPECT_TRUE(w[5] == "permit" || w[5] == "deny") << line;
    CiscoRule<F> rule;
    rule.permit = w[5] == "permit";
    rule.prefix = ParsePrefix<F>(w[6]);
    const unsigned len = rule.prefix.second;
    int ge = -1, le = -1;
    for (size_t i = 7; i + 1 < w.size(); i += 2) {
      if (w[i] == "ge" && ge < 0 && le < 0)
        ge = std::stoi(w[i + 1]);
      else if (w[i] == "le" && le < 0)
        le = std::stoi(w[i + 1]);
      else
        ADD_FAILURE() << "bad bounds in " << line;
    }
    EXPECT_EQ(w.size() % 2, 1u) << line;
    // What IOS accepts: len < ge <= le <= bits.
    if (ge >= 0) {
      EXPECT_GT(static_cast<unsigned>(ge), len) << line;
    }
    if (le >= 0) {
      EXPECT_GT(static_cast<unsigned>(le), len) << line;
    }
    if (ge >= 0 && le >= 0) {
      EXPECT_LE(ge, le) << line;
    }
    EXPECT_LE(std::max(ge, le), static_cast<int>(F::Bits)) << line;
    rule.lo = ge >= 0 ? static_cast<unsigned>(ge) : len;
    rule.hi = le >= 0 ? static_cast<unsigned>(le) : ge >= 0 ? F::Bits : len;
    rules.push_back(rule);
  }
  return rules;
}

// First match decides; no match denies.
template <typename F>
bool CiscoAccepts(const std::vector<CiscoRule<F>>& rules, const Prefix<F>& p)
{
  for (const auto& r : rules)
    if (Holds<F>(r.prefix, p) && p.second >= r.lo && p.second <= r.hi)
      return r.permit;
  return false;
}

TEST(PrefixListTest, CiscoFormsOfRanges)
{
  struct Case {
    const char* prefix;
    unsigned ge, le;
    const char* line;
  };
  const Case cases[] = {
    {"192.0.2.0/24", 24, 24, "ip prefix-list N seq 5 permit 192.0.2.0/24"},
    {"192.0.2.0/23", 24, 24, "ip prefix-list N seq 5 permit 192.0.2.0/23 ge 24 le 24"},
    {"192.0.2.0/23", 23, 24, "ip prefix-list N seq 5 permit 192.0.2.0/23 le 24"},
    {"192.0.2.0/23", 24, 32, "ip prefix-list N seq 5 permit 192.0.2.0/23 ge 24"},
    {"192.0.2.0/23", 23, 32, "ip prefix-list N seq 5 permit 192.0.2.0/23 le 32"},
    {"192.0.2.0/23", 32, 32, "ip prefix-list N seq 5 permit 192.0.2.0/23 ge 32"},
    {"0.0.0.0/0", 0, 0, "ip prefix-list N seq 5 permit 0.0.0.0/0"},
    {"192.0.2.1/32", 32, 32, "ip prefix-list N seq 5 permit 192.0.2.1/32"},
  };
  for (const auto& c : cases) {
    PrefixList list;
    list.ipv6 = false;
    const auto [network, len] = ParsePrefix<Ipv4Family>(c.prefix);
    list.entries4.push_back({network, static_cast<uint8_t>(len), static_cast<uint8_t>(c.ge), static_cast<uint8_t>(c.le)});
    const std::string text = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, {PrefixListFormat::Cisco, "N", ""}, out); });
    EXPECT_EQ(text, std::string("no ip prefix-list N\n") + c.line + "\n");
  }
  PrefixList list;
  list.ipv4 = false;
  list.entries6.push_back({ParsePrefix<Ipv6Family>("2001:db8::/32").first, 32, 32, 48});
  EXPECT_EQ(CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, {PrefixListFormat::Cisco, "N", ""}, out); }),
            "no ipv6 prefix-list N\nipv6 prefix-list N seq 5 permit 2001:db8::/32 le 48\n");
}

// ---- The list of random tables against brute force ----

// A table in a small window of the family's space (every range inside can
// be enumerated), with the prefixes' origins.
template <typename F>
struct Window {
  typename F::Key base;
  unsigned len;  // announcements have lengths len to len + kDepth
};
constexpr unsigned kDepth = 6;

template <typename F>
Window<F> TheWindow()
{
  if constexpr (F::Bits == 32)
    return {0xC6336000u, 20};  // 198.51.96.0/20
  else
    return {ParsePrefix<Ipv6Family>("2001:db8:1230::/44").first, 44};
}

template <typename F>
typename F::Key RandomInside(std::mt19937_64& rng, const Window<F>& w, unsigned len)
{
  // Random bits below the window's length, masked to len.
  typename F::Key key = w.base;
  for (unsigned bit = w.len; bit < len; ++bit)
    if (rng() % 2 != 0) {
      if constexpr (F::Bits == 32)
        key |= uint32_t{1} << (31 - bit);
      else
        key = bit < 64 ? Ipv6Address(key.High() | (uint64_t{1} << (63 - bit)), key.Low())
                       : Ipv6Address(key.High(), key.Low() | (uint64_t{1} << (127 - bit)));
    }
  return key;
}

constexpr uint32_t kTestAses[] = {64496, 64497, 64498, 64499, 64500};

template <typename F>
struct RandomCase {
  std::vector<std::pair<Prefix<F>, std::vector<uint32_t>>> table;
  std::vector<uint32_t> ases;
  std::vector<PlainPrefix<F>> exceptions;
};

template <typename F>
RandomCase<F> MakeCase(std::mt19937_64& rng, const Window<F>& w)
{
  RandomCase<F> c;
  std::set<Prefix<F>> seen;
  const size_t count = rng() % 40;
  for (size_t i = 0; i < count; ++i) {
    const unsigned len = w.len + static_cast<unsigned>(rng() % (kDepth + 1));
    const Prefix<F> p{RandomInside<F>(rng, w, len), len};
    // Siblings and children of earlier prefixes often, so that ranges merge.
    Prefix<F> q = p;
    if (!seen.empty() && rng() % 2 == 0) {
      auto it = seen.begin();
      std::advance(it, static_cast<long>(rng() % seen.size()));
      if (it->second > w.len && rng() % 2 == 0)
        q = {F::Masked(it->first, it->second - 1) == it->first ? F::Span(it->second, it->first) : F::Masked(it->first, it->second - 1),
             it->second};
      else if (it->second < w.len + kDepth)
        q = {it->first, it->second + 1};
      q.first = F::Masked(q.first, q.second);
      if (!Holds<F>({w.base, w.len}, q))
        q = p;
    }
    std::vector<uint32_t> origins;
    for (size_t k = rng() % 3; k > 0; --k)
      origins.push_back(kTestAses[rng() % std::size(kTestAses)]);
    // Often a whole block: every prefix one or two lengths below q, of the
    // same origins, so that siblings and their parents merge.
    std::vector<Prefix<F>> block{q};
    if (rng() % 3 == 0 && q.second + 2 <= w.len + kDepth) {
      const unsigned depth = 1 + static_cast<unsigned>(rng() % 2);
      PrefixSet<F> below;
      Expand<F>(q.first, q.second, q.second + depth, q.second + depth, below);
      if (rng() % 2 == 0)
        block.clear();
      block.insert(block.end(), below.begin(), below.end());
    }
    for (const auto& b : block)
      if (seen.insert(b).second)
        c.table.push_back({b, origins});
  }
  for (uint32_t as : kTestAses)
    if (rng() % 2 == 0)
      c.ases.push_back(as);
  if (rng() % 4 == 0)
    c.ases.push_back(4200000000u);  // announces nothing
  for (size_t k = rng() % 3; k > 0; --k) {
    const unsigned len = rng() % 4 == 0 ? F::Bits : w.len + static_cast<unsigned>(rng() % (kDepth + 1));
    c.exceptions.push_back({RandomInside<F>(rng, w, len), static_cast<uint8_t>(len)});
  }
  return c;
}

// Whether a prefix is special-purpose, read straight off the foundation's
// table: inside a block and not inside a reachable block within one.
template <typename F>
bool SpecialPurposeByTable(const Prefix<F>& p)
{
  const auto inside = [&](std::span<const SpecialPurposeBlock> blocks) {
    return std::any_of(blocks.begin(), blocks.end(),
                       [&](const SpecialPurposeBlock& b) { return Holds<F>(ParsePrefix<F>(b.prefix), p); });
  };
  return inside(SpecialPurposeBlocks<F>()) && !inside(ReachableInsideSpecialPurpose<F>());
}

// What the list must accept, by brute force over the table: with
// keepSpecial false, no special-purpose announcement and no special-purpose
// more-specific of a kept one.
template <typename F>
PrefixSet<F> Expected(const RandomCase<F>& c, bool exceptInside, unsigned upTo, unsigned maxLength,
                      bool keepSpecial = true)
{
  PrefixSet<F> accepted;
  for (const auto& [p, origins] : c.table) {
    const bool ours = std::any_of(origins.begin(), origins.end(), [&](uint32_t as) {
      return std::find(c.ases.begin(), c.ases.end(), as) != c.ases.end();
    });
    if (!ours || p.second > maxLength)
      continue;
    bool excepted = false;
    for (const auto& e : c.exceptions) {
      const Prefix<F> ep{e.network, e.length};
      excepted |= Holds<F>(ep, p) || (!exceptInside && Holds<F>(p, ep));
    }
    if (excepted || (!keepSpecial && SpecialPurposeByTable<F>(p)))
      continue;
    PrefixSet<F> mine;
    Expand<F>(p.first, p.second, p.second, std::max(p.second, upTo), mine);
    for (const auto& q : mine)
      if (keepSpecial || !SpecialPurposeByTable<F>(q))
        accepted.insert(q);
  }
  return accepted;
}

template <typename F>
const std::vector<PrefixListEntry<F>>& EntriesOf(const PrefixList& list)
{
  if constexpr (F::Bits == 32)
    return list.entries4;
  else
    return list.entries6;
}

// Every candidate prefix a list could wrongly accept or miss: every prefix
// inside the window down to the deepest length used, and every prefix
// holding the window.
template <typename F>
std::vector<Prefix<F>> Candidates(const Window<F>& w)
{
  PrefixSet<F> all;
  Expand<F>(w.base, w.len, w.len, w.len + kDepth, all);
  for (unsigned len = 0; len < w.len; ++len)
    all.insert({F::Masked(w.base, len), len});
  return {all.begin(), all.end()};
}

template <typename F>
void CheckFamily(const PrefixList& list, const PrefixSet<F>& expected, const Window<F>& w, const std::string& what)
{
  const auto& entries = EntriesOf<F>(list);
  // Well formed and in order.
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    ASSERT_TRUE(e.length <= e.ge && e.ge <= e.le && e.le <= F::Bits) << what;
    ASSERT_EQ(F::Masked(e.network, e.length), e.network) << what;
    if (i != 0) {
      ASSERT_TRUE(entries[i - 1].network < e.network ||
                  (entries[i - 1].network == e.network && entries[i - 1].length <= e.length))
        << what;
    }
  }
  // Each entry accepts only expected prefixes, and together they accept
  // every one of them.
  PrefixSet<F> accepted;
  for (const auto& e : entries) {
    PrefixSet<F> mine;
    Expand<F>(e.network, e.length, e.ge, e.le, mine);
    for (const auto& p : mine)
      ASSERT_TRUE(expected.count(p)) << what << ": entry " << PrefixText<F>(e.network, e.length) << "{"
                                     << int{e.ge} << "," << int{e.le} << "} accepts "
                                     << PrefixText<F>(p.first, p.second);
    accepted.insert(mine.begin(), mine.end());
  }
  ASSERT_EQ(accepted, expected) << what;

  // The Cisco text, read back, accepts the same prefixes, first match
  // deciding.
  const std::string text = CaptureOutput([&](OutputBuffer& out) {
    WritePrefixList(list, {PrefixListFormat::Cisco, "L_1", ""}, out);
  });
  const auto rules = ReadCisco<F>(text, "L_1");
  ASSERT_EQ(rules.size(), std::max<size_t>(entries.size(), 1)) << what;
  for (const auto& p : Candidates<F>(w))
    ASSERT_EQ(CiscoAccepts<F>(rules, p), expected.count(p) != 0) << what << ": " << PrefixText<F>(p.first, p.second) << "\n" << text;
  if (entries.empty()) {
    ASSERT_FALSE(CiscoAccepts<F>(rules, {F::Masked(w.base, F::Bits), F::Bits})) << what;
  }
}

template <typename F>
void AddTable(AnnouncedRoutesBuilder<F>& builder, const RandomCase<F>& c)
{
  for (const auto& [p, origins] : c.table)
    builder.Add(p.first, p.second, origins);
}

TEST(PrefixListTest, ListsOfRandomTablesAcceptExactlyTheAnnouncements)
{
  std::mt19937_64 rng(17);
  OstrelTest::TempDir dir;
  const auto w4 = TheWindow<Ipv4Family>();
  const auto w6 = TheWindow<Ipv6Family>();
  for (int round = 0; round < 150; ++round) {
    const RandomCase<Ipv4Family> c4 = MakeCase<Ipv4Family>(rng, w4);
    RandomCase<Ipv6Family> c6 = MakeCase<Ipv6Family>(rng, w6);
    c6.ases = c4.ases;  // one set of ASes for both families
    AnnouncedRoutesBuilder<Ipv4Family> b4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
    AnnouncedRoutesBuilder<Ipv6Family> b6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
    AddTable(b4, c4);
    AddTable(b6, c6);
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "t.db", b4.Build(), b6.Build(), {}, failure)) << Describe(failure);
    QueryEngine engine;
    ASSERT_TRUE(engine.OpenDatabase(dir / "t.db", false)) << Describe(engine.LastFailure());

    for (int variant = 0; variant < 4; ++variant) {
      PrefixListOptions o;
      o.aggregate = rng() % 2 == 0;
      o.exceptInside = rng() % 2 == 0;
      o.moreSpecifics4 = rng() % 2 == 0 ? 0 : w4.len + static_cast<unsigned>(rng() % (kDepth + 1));
      o.moreSpecifics6 = rng() % 2 == 0 ? 0 : w6.len + static_cast<unsigned>(rng() % (kDepth + 1));
      o.maxLength4 = rng() % 2 == 0 ? 32 : w4.len + static_cast<unsigned>(rng() % (kDepth + 1));
      o.maxLength6 = rng() % 2 == 0 ? 128 : w6.len + static_cast<unsigned>(rng() % (kDepth + 1));
      // The windows hold documentation prefixes (198.51.100.0/24 inside the
      // IPv4 one, the IPv6 one inside 2001:db8::/32).
      o.keepSpecialPurpose = rng() % 2 == 0;
      if (rng() % 2 == 0) {
        o.exceptions.ipv4 = c4.exceptions;
        o.exceptions.ipv6 = c6.exceptions;
      }
      const PrefixList list = BuildPrefixList(engine, c4.ases, o);
      const std::string what = "round " + std::to_string(round) + " variant " + std::to_string(variant) +
                               (o.aggregate ? " aggregated" : "") + " -R " + std::to_string(o.moreSpecifics4) + "," +
                               std::to_string(o.moreSpecifics6) + " -m " + std::to_string(o.maxLength4) + "," +
                               std::to_string(o.maxLength6) + (o.exceptInside ? " inside" : "") +
                               (o.keepSpecialPurpose ? " keep-bogons" : "");
      RandomCase<Ipv4Family> e4 = c4;
      RandomCase<Ipv6Family> e6 = c6;
      if (o.exceptions.Empty()) {
        e4.exceptions.clear();
        e6.exceptions.clear();
      }
      const auto want4 = Expected<Ipv4Family>(e4, o.exceptInside, o.moreSpecifics4, o.maxLength4, o.keepSpecialPurpose);
      const auto want6 = Expected<Ipv6Family>(e6, o.exceptInside, o.moreSpecifics6, o.maxLength6, o.keepSpecialPurpose);
      ASSERT_NO_FATAL_FAILURE(CheckFamily<Ipv4Family>(list, want4, w4, what));
      ASSERT_NO_FATAL_FAILURE(CheckFamily<Ipv6Family>(list, want6, w6, what));
      ASSERT_EQ(list.Empty(), want4.empty() && want6.empty()) << what;
      if (!o.aggregate && o.keepSpecialPurpose) {
        // One entry per announcement left.
        for (const auto& e : list.entries4) {
          ASSERT_EQ(e.ge, e.length) << what;
          ASSERT_EQ(e.le, std::max<unsigned>(e.length, o.moreSpecifics4)) << what;
        }
      }
    }
  }
}

// What ranges accept, by brute force.
template <typename F>
PrefixSet<F> AcceptedBy(const std::vector<PrefixRange<F>>& ranges)
{
  PrefixSet<F> accepted;
  for (const auto& r : ranges)
    Expand<F>(r.network, r.length, r.ge, r.le, accepted);
  return accepted;
}

// Random prefixes of lengths 1 to 8 in the family's first bits, often
// nested, each family's whole space enumerable down to /10.
template <typename F>
std::vector<PlainPrefix<F>> ShortPrefixes(std::mt19937_64& rng)
{
  const Window<F> all{typename F::Key{}, 0};
  std::set<std::pair<typename F::Key, unsigned>> seen;
  const size_t count = 1 + rng() % 12;
  while (seen.size() < count) {
    const unsigned len = 1 + static_cast<unsigned>(rng() % 8);
    typename F::Key key = RandomInside<F>(rng, all, len);
    seen.insert({key, len});
    if (rng() % 2 == 0 && len < 8)  // one of its halves too
      seen.insert({rng() % 2 == 0 ? key : F::Span(len + 1, key), len + 1});
  }
  std::vector<PlainPrefix<F>> prefixes;
  for (const auto& [key, len] : seen)
    prefixes.push_back({F::Masked(key, len), static_cast<uint8_t>(len)});
  std::sort(prefixes.begin(), prefixes.end(), [](const auto& a, const auto& b) {
    return a.network != b.network ? a.network < b.network : a.length < b.length;
  });
  prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
  return prefixes;
}

// -R N without -A: the entries another entry accepts whole are left out,
// and the list accepts exactly what one entry per announcement accepted
// (ExactRanges, the list before), on random tables of short prefixes.
template <typename F>
void CheckCoveredEntriesLeftOut(std::mt19937_64& rng)
{
  int shorter = 0;  // rounds where entries were left out
  for (int round = 0; round < 300; ++round) {
    const std::vector<PlainPrefix<F>> announced = ShortPrefixes<F>(rng);
    PrefixListOptions o;
    o.keepSpecialPurpose = true;
    const unsigned upTo = 1 + static_cast<unsigned>(rng() % 10);
    (F::Bits == 32 ? o.moreSpecifics4 : o.moreSpecifics6) = upTo;
    const std::vector<PrefixRange<F>> before = ExactRanges<F>(announced, upTo);
    const std::vector<PrefixListEntry<F>> after = PrefixListEntries<F>(announced, o);
    const std::string what = std::string(F::Name) + " round " + std::to_string(round) + " -R " + std::to_string(upTo);
    ASSERT_EQ(AcceptedBy<F>(after), AcceptedBy<F>(before)) << what;
    shorter += after.size() < before.size() ? 1 : 0;
    // Each entry left is one of before, and none accepts another whole.
    for (const auto& e : after) {
      ASSERT_NE(std::find(before.begin(), before.end(), e), before.end()) << what;
      for (const auto& other : after) {
        if (&other == &e)
          continue;
        const bool covers = Holds<F>({other.network, other.length}, {e.network, e.length}) && other.ge <= e.ge &&
                            e.le <= other.le;
        ASSERT_FALSE(covers) << what << ": " << PrefixText<F>(e.network, e.length) << " inside "
                             << PrefixText<F>(other.network, other.length);
      }
    }
  }
  EXPECT_GT(shorter, 30) << F::Name;
}

TEST(PrefixListTest, MoreSpecificsWithoutAggregationLeaveOutCoveredEntries)
{
  std::mt19937_64 rng(41);
  CheckCoveredEntriesLeftOut<Ipv4Family>(rng);
  CheckCoveredEntriesLeftOut<Ipv6Family>(rng);
  // The case that shows it: 10.1.0.0/16 le 24 accepts 10.1.2.0/24 le 24.
  PrefixListOptions o;
  o.keepSpecialPurpose = true;
  o.moreSpecifics4 = 24;
  EXPECT_EQ(Texts<Ipv4Family>(PrefixListEntries<Ipv4Family>(Plain<Ipv4Family>({"10.1.0.0/16", "10.1.2.0/24", "10.1.3.0/25"}), o)),
            (std::vector<std::string>{"10.1.0.0/16{16,24}", "10.1.3.0/25"}));
}

// ---- default routes ----

template <typename F>
bool HasDefaultEntry(const std::vector<PrefixListEntry<F>>& entries)
{
  return std::any_of(entries.begin(), entries.end(), [](const PrefixListEntry<F>& e) { return e.length == 0; });
}

// A database whose ASes announced the default route of each family (as one
// built with --default-routes, or an older one): no list holds a /0 entry
// in any format, whatever -R, -A and -m say, unless allowDefault; the
// default routes left out are named in a comment and in defaultsLeftOut.
// Aggregation of the /1 halves makes no /0 either.
TEST(PrefixListTest, NoDefaultRouteInAListUnlessAllowed)
{
  OstrelTest::TempDir dir;
  AnnouncedRoutesBuilder<Ipv4Family> b4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
  AnnouncedRoutesBuilder<Ipv6Family> b6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
  const uint32_t both[] = {64500}, other[] = {64496};
  for (const char* p : {"0.0.0.0/0", "0.0.0.0/1", "128.0.0.0/1", "10.0.0.0/8"}) {
    const auto [network, len] = ParsePrefix<Ipv4Family>(p);
    b4.Add(network, len, both);
  }
  for (const char* p : {"::/0", "::/1", "8000::/1", "2001:db8::/32"}) {
    const auto [network, len] = ParsePrefix<Ipv6Family>(p);
    b6.Add(network, len, both);
  }
  b4.Add(0, 0, other);  // AS64496: the IPv4 default route alone
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "d.db", b4.Build(), b6.Build(), {}, failure)) << Describe(failure);
  QueryEngine engine;
  ASSERT_TRUE(engine.OpenDatabase(dir / "d.db", false)) << Describe(engine.LastFailure());

  struct Case {
    const char* what;
    bool aggregate;
    unsigned upTo4, upTo6, max4, max6;
  };
  const Case cases[] = {
    {"plain", false, 0, 0, 32, 128},     {"-A", true, 0, 0, 32, 128},
    {"-R 24,48", false, 24, 48, 32, 128}, {"-A -R 24,48", true, 24, 48, 32, 128},
    {"-m 8,32", false, 0, 0, 8, 32},      {"-A -R 24,48 -m 1,1", true, 24, 48, 1, 1},
    {"-m 0,0", false, 0, 0, 0, 0},
  };
  const PrefixListFormat formats[] = {
    PrefixListFormat::Plain,   PrefixListFormat::Json,     PrefixListFormat::Cisco,      PrefixListFormat::CiscoXr,
    PrefixListFormat::Arista,  PrefixListFormat::Juniper,  PrefixListFormat::JuniperRfl, PrefixListFormat::Nokia,
    PrefixListFormat::Mikrotik, PrefixListFormat::Bird,    PrefixListFormat::OpenBgpd,   PrefixListFormat::Template,
  };
  for (const Case& c : cases) {
    for (const bool allow : {false, true}) {
      const std::string what = std::string(c.what) + (allow ? " --allow-default" : "");
      SCOPED_TRACE(what);
      PrefixListOptions o;
      o.aggregate = c.aggregate;
      o.moreSpecifics4 = c.upTo4;
      o.moreSpecifics6 = c.upTo6;
      o.maxLength4 = c.max4;
      o.maxLength6 = c.max6;
      o.allowDefault = allow;
      const uint32_t ases[] = {64500, 64496};
      const PrefixList list = BuildPrefixList(engine, ases, o);
      // The /0 entries: the announced ones when allowed (-m 0 leaves only
      // those), or with -A the /1 halves joined.
      EXPECT_EQ(HasDefaultEntry(list.entries4), allow) << what;
      EXPECT_EQ(HasDefaultEntry(list.entries6), allow) << what;
      const std::vector<std::string> defaults = allow ? std::vector<std::string>{}
                                                      : std::vector<std::string>{"0.0.0.0/0", "::/0"};
      EXPECT_EQ(list.defaultsLeftOut, defaults);
      const bool noted = std::find(list.comments.begin(), list.comments.end(),
                                   "left out: the default routes 0.0.0.0/0 and ::/0 (--allow-default keeps them)") !=
                         list.comments.end();
      EXPECT_EQ(noted, !allow);
      // What the list accepts is what was announced less the default
      // routes: the /1 halves of each family stay whole.
      if (!allow && c.max4 >= 1) {
        const size_t halves = static_cast<size_t>(std::count_if(list.entries4.begin(), list.entries4.end(),
                                                                [](const auto& e) { return e.length == 1; }));
        EXPECT_EQ(halves, 2u);
      }
      // In every format: no line but the comment names a /0 unless allowed
      // (an empty family is written as a list that denies every prefix,
      // "deny 0.0.0.0/0 le 32": -m 0,0 leaves nothing but the default
      // routes).
      if (list.entries4.empty() || list.entries6.empty()) {
        EXPECT_TRUE(list.Empty() && !allow && c.max4 == 0) << what;
        continue;
      }
      for (const PrefixListFormat format : formats) {
        SCOPED_TRACE(PrefixListFormatName(format));
        const PrefixListStyle style{format, "L_1", format == PrefixListFormat::Template ? "{prefix} {ge} {le}\\n" : ""};
        std::string error;
        if (!CheckPrefixListStyle(list, style, error)) {
          EXPECT_EQ(format, PrefixListFormat::Juniper) << error;  // it carries exact entries only
          continue;
        }
        const std::string text = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, style, out); });
        bool named4 = false, named6 = false;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
          if (line.find("left out: the default route") != std::string::npos)
            continue;
          named4 |= line.find("0.0.0.0/0") != std::string::npos;
          named6 |= line.find("::/0") != std::string::npos;
        }
        EXPECT_EQ(named4, allow) << text;
        EXPECT_EQ(named6, allow) << text;
      }
    }
  }

  // One family: the comment and defaultsLeftOut name its default route
  // alone; an AS that announced only the default route gets an empty list.
  PrefixListOptions o;
  o.ipv6 = false;
  const uint32_t only[] = {64496};
  const PrefixList list = BuildPrefixList(engine, only, o);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.defaultsLeftOut, std::vector<std::string>{"0.0.0.0/0"});
  EXPECT_EQ(list.comments.back(), "left out: the default route 0.0.0.0/0 (--allow-default keeps it)");
  o.allowDefault = true;
  const PrefixList allowed = BuildPrefixList(engine, only, o);
  ASSERT_EQ(allowed.entries4.size(), 1u);
  EXPECT_EQ(allowed.entries4[0], (PrefixListEntry<Ipv4Family>{0, 0, 0, 0}));
  EXPECT_TRUE(allowed.defaultsLeftOut.empty());
  EXPECT_EQ(allowed.comments.back(), "list: IPv4, one entry per prefix, default routes allowed");
}

// ---- plain and JSON read back ----

TEST(PrefixListTest, PlainAndJsonCarryEveryEntry)
{
  PrefixList list;
  list.ases = {64500, 15169};
  list.comments = {"ASes: AS64500 AS15169", "a \"quoted\"\tline"};
  list.entries4 = {{ParsePrefix<Ipv4Family>("192.0.2.0/23").first, 23, 24, 24},
                   {ParsePrefix<Ipv4Family>("198.51.100.0/24").first, 24, 24, 24}};
  const PrefixListStyle style{PrefixListFormat::Json, "L", ""};
  const std::string plain = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, {PrefixListFormat::Plain, "L", ""}, out); });
  EXPECT_EQ(plain,
            "# ASes: AS64500 AS15169\n# a \"quoted\"\\x09line\n192.0.2.0/23{24,24}\n198.51.100.0/24\n# no IPv6 prefixes\n");
  const std::string json = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, style, out); });
  const auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["name"], "L");
  EXPECT_EQ(j["ases"], nlohmann::json({64500, 15169}));
  EXPECT_EQ(j["comments"][1], "a \"quoted\"\tline");
  EXPECT_EQ(j["ipv4"], nlohmann::json::parse(R"([{"prefix": "192.0.2.0/23", "exact": false, "ge": 24, "le": 24},
                                                {"prefix": "198.51.100.0/24", "exact": true}])"));
  EXPECT_EQ(j["ipv6"], nlohmann::json::array());
  list.ipv6 = false;
  EXPECT_FALSE(nlohmann::json::parse(CaptureOutput([&](OutputBuffer& out) {
                 WritePrefixList(list, style, out);
               })).contains("ipv6"));
}

}  // namespace
