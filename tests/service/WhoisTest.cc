// The whois lines of "ostrel serve": bulk mode with its banner and options,
// single queries with flags, the rows of every kind of answer as the
// python3-cymruwhois client splits them, line numbers of errors, lines cut
// at the longest line, input given in pieces of any size.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ServiceTestDb.hh"
#include "ostrel/service/LineBlocks.hh"
#include "ostrel/service/Whois.hh"

namespace {

using namespace Ravek::Ostrel;

constexpr std::time_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC

// What a session answers to input given whole (each line ends in '\n'),
// and whether it stays open.
std::string Answer(const std::string& input, bool* open = nullptr)
{
  WhoisSession session;
  std::string out;
  const bool stays = session.Answer(input, *ServiceTest::SmallEngine(), out, kNow);
  if (open != nullptr)
    *open = stays;
  return out;
}

// The columns of a row as the client takes them: split at '|', blanks
// around each dropped.
std::vector<std::string> Columns(const std::string& row)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = row.find('|', start);
    std::string part = row.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const size_t a = part.find_first_not_of(" \r\n"), b = part.find_last_not_of(" \r\n");
    out.push_back(a == std::string::npos ? "" : part.substr(a, b - a + 1));
    if (bar == std::string::npos)
      return out;
    start = bar + 1;
  }
}

TEST(WhoisTest, Banner)
{
  EXPECT_EQ(WhoisBanner(kNow), "Bulk mode; one IP per line. [2026-01-01 00:00:00 +0000]\r\n");
}

TEST(WhoisTest, SingleQueriesClose)
{
  const struct {
    std::string input, want;
  } cases[] = {
    {"8.8.8.8\r\n", "15169    | 8.8.8.8          | GOOGLE - Google LLC, US\r\n"},
    {"  8.8.8.8  \n", "15169    | 8.8.8.8          | GOOGLE - Google LLC, US\r\n"},
    {"11.0.0.1\n", "NA       | 11.0.0.1         | NA\r\n"},
    {"AS15169\n", "15169    | GOOGLE - Google LLC, US\r\n"},
    {"as15169\n", "15169    | GOOGLE - Google LLC, US\r\n"},
    {" -p -c 8.8.8.8\n", "15169    | 8.8.8.8          | 8.8.8.0/24          | US | GOOGLE - Google LLC, US\r\n"},
    {" -v 8.8.8.8\n",
     "AS       | IP               | BGP Prefix          | CC | Registry | Allocated  | AS Name\r\n"
     "15169    | 8.8.8.8          | 8.8.8.0/24          | US | NA       | NA         | GOOGLE - Google LLC, US\r\n"},
    // An IPv4-mapped or IPv4-compatible address answers as the IPv4 one,
    // the query echoed as sent.
    {" -p ::ffff:8.8.8.8\n", "15169    | ::ffff:8.8.8.8   | 8.8.8.0/24          | GOOGLE - Google LLC, US\r\n"},
    {" -p ::8.8.8.8\n", "15169    | ::8.8.8.8        | 8.8.8.0/24          | GOOGLE - Google LLC, US\r\n"},
    {"bogus\n", "Error: no ASN or IP match on line 1.\r\n"},
    {" -q 8.8.8.8\n", "Error: no ASN or IP match on line 1.\r\n"},
    {"\n\n8.8.8.8\n9.9.9.9\n", "15169    | 8.8.8.8          | GOOGLE - Google LLC, US\r\n"},
  };
  for (const auto& c : cases) {
    bool open = true;
    EXPECT_EQ(Answer(c.input, &open), c.want) << c.input;
    EXPECT_FALSE(open) << c.input;
  }
}

TEST(WhoisTest, BulkMode)
{
  bool open = false;
  const std::string out = Answer(
    "BEGIN\r\nPREFIX\nASNUMBER\nCOUNTRYCODE\nNOTRUNC\r\n8.8.8.8\r\n10.0.0.1\n10.1.0.0/16\n2001:db8::1\nxx\n"
    "noasname\n11.0.0.1\n",
    &open);
  EXPECT_TRUE(open);
  EXPECT_EQ(out,
            "Bulk mode; one IP per line. [2026-01-01 00:00:00 +0000]\r\n"
            "15169    | 8.8.8.8          | 8.8.8.0/24          | US | GOOGLE - Google LLC, US\r\n"
            // Several origins: one row each, ascending.
            "64496    | 10.0.0.1         | 10.0.0.0/8          | NA | NA\r\n"
            "64497    | 10.0.0.1         | 10.0.0.0/8          | NA | NA\r\n"
            "64496    | 10.1.0.0/16      | 10.1.0.0/16         | NA | NA\r\n"
            "64500    | 2001:db8::1      | 2001:db8::/32       | ZZ | DOC\\x7cNET, ZZ\r\n"
            "Error: no ASN or IP match on line 10.\r\n"
            "NA       | 11.0.0.1         | NA                  | NA\r\n");
  EXPECT_EQ(Answer("begin\nverbose\nend\n8.8.8.8\n", &open),
            "Bulk mode; one IP per line. [2026-01-01 00:00:00 +0000]\r\n");
  EXPECT_FALSE(open);
}

// Every row of the client's columns (PREFIX, ASNUMBER, COUNTRYCODE) splits
// into the five fields it reads, and an AS row into three.
TEST(WhoisTest, RowsSplitAsTheClientReads)
{
  const std::string out = Answer("begin\nprefix\nasnumber\ncountrycode\nnotrunc\n8.8.8.8\n2001:db8::1\n11.0.0.1\n"
                                 "10.0.0.1\nAS64500\n");
  std::vector<std::string> rows;
  for (size_t at = out.find("\r\n") + 2; at < out.size();) {
    const size_t end = out.find("\r\n", at);
    rows.push_back(out.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Columns(rows[0]), (std::vector<std::string>{"15169", "8.8.8.8", "8.8.8.0/24", "US", "GOOGLE - Google LLC, US"}));
  EXPECT_EQ(Columns(rows[1]), (std::vector<std::string>{"64500", "2001:db8::1", "2001:db8::/32", "ZZ", "DOC\\x7cNET, ZZ"}));
  EXPECT_EQ(Columns(rows[2]), (std::vector<std::string>{"NA", "11.0.0.1", "NA", "NA", "NA"}));
  EXPECT_EQ(Columns(rows[3])[0], "64496");
  EXPECT_EQ(Columns(rows[4])[0], "64497");
  EXPECT_EQ(Columns(rows[5]), (std::vector<std::string>{"64500", "ZZ", "DOC\\x7cNET, ZZ"}));
}

TEST(WhoisTest, HeaderOnlyWhenAsked)
{
  const std::string header = "AS       | IP               | AS Name\r\n";
  EXPECT_EQ(Answer("begin\n8.8.8.8\n").find("AS Name"), std::string::npos);
  const std::string asked = Answer("begin\nheader\n8.8.8.8\n8.8.8.8\n");
  EXPECT_NE(asked.find(header), std::string::npos);
  EXPECT_EQ(asked.find(header), asked.rfind(header));  // once
  EXPECT_EQ(Answer("begin\nverbose\nnoheader\n8.8.8.8\n").find("AS Name"), std::string::npos);
}

// Given in pieces of every size through LineBlocks, the answers are those
// of the input given whole; a line longer than the longest line is one
// error.
TEST(WhoisTest, PiecesAndLongLines)
{
  const std::string input = "begin\nprefix\n8.8.8.8\r\n" + std::string(5000, '1') + "\n10.0.0.1\n11.0.0.1";
  const std::string whole = Answer(input + "\n");
  EXPECT_NE(whole.find("Error: no ASN or IP match on line 4.\r\n"), std::string::npos);
  for (size_t piece : {1, 2, 3, 7, 100, 4096, 4097, 10000}) {
    WhoisSession session;
    LineBlocks blocks;
    std::string out;
    for (size_t at = 0; at < input.size(); at += piece) {
      blocks.Append(std::string_view(input).substr(at, piece));
      session.Answer(blocks.WholeLines(), *ServiceTest::SmallEngine(), out, kNow);
      blocks.Consume();
    }
    blocks.Finish();
    session.Answer(blocks.WholeLines(), *ServiceTest::SmallEngine(), out, kNow);
    EXPECT_EQ(out, whole) << piece;
  }
}

}  // namespace
