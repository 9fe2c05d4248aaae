// The line reader of "ostrel lookup": every line of the input, in order and
// numbered, whatever the block size, against a plain split.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OstrelLookup.hh"

namespace {

std::vector<std::string> ReadLines(const std::string& input, size_t blockSize)
{
  std::string buffer = input;
  std::FILE* in = buffer.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
  EXPECT_NE(in, nullptr);
  std::vector<std::string> lines;
  bool ok = Ravek::Ostrel::Command::ForEachLine(
    in,
    [&](std::string_view line, uint64_t n) {
      EXPECT_EQ(n, lines.size() + 1);
      lines.emplace_back(line);
    },
    blockSize);
  EXPECT_TRUE(ok);
  std::fclose(in);
  return lines;
}

// Lines are what lies between newlines; a last line without one counts, an
// empty input has none.
std::vector<std::string> Split(const std::string& input)
{
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = input.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(input.substr(start, nl - start));
  if (start < input.size())
    lines.push_back(input.substr(start));
  return lines;
}

TEST(OstrelLookupTest, EveryLineInOrderWhateverTheBlockSize)
{
  std::mt19937 rng(3);
  const std::string alphabet = "8.1/\n\n \r";
  for (int round = 0; round < 2000; ++round) {
    std::string input(rng() % 40, ' ');
    for (char& c : input)
      c = alphabet[rng() % alphabet.size()];
    const size_t blockSize = round % 10 == 0 ? (1u << 20) : 1 + rng() % 9;
    ASSERT_EQ(ReadLines(input, blockSize), Split(input)) << "input [" << input << "], block " << blockSize;
  }
}

TEST(OstrelLookupTest, JsonOfBytesThatAreNotUtf8)
{
  const nlohmann::json j = {{"query", std::string("\xff" "8.8.8.8\xc3")}};
  EXPECT_EQ(Ravek::Ostrel::Command::DumpJson(j), "{\"query\":\"\xef\xbf\xbd" "8.8.8.8\xef\xbf\xbd\"}");
}

}  // namespace
