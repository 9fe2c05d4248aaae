// The writers' text pieces: escaping of echoed queries and JSON strings,
// decimal numbers, output larger than the buffer or that fails, output kept
// in memory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "ostrel/queries/Output.hh"

namespace {

using namespace Ravek::Ostrel;

TEST(LookupStreamTest, EscapedText)
{
  const std::pair<std::string, std::string> cases[] = {
    {"", ""},
    {"8.8.8.8", "8.8.8.8"},
    {" ~!", " ~!"},
    {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
    {std::string("\0\x1f\x7f", 3), "\\x00\\x1f\\x7f"},
    {"back\\slash", "back\\x5cslash"},
    {"\xc3\xa9\xff", "\\xc3\\xa9\\xff"},
  };
  for (const auto& [in, want] : cases) {
    std::string got;
    AppendEscapedText(got, in);
    EXPECT_EQ(got, want) << in;
  }
}

// JSON strings: escapes, and each maximal ill-formed subsequence as one
// U+FFFD (the Unicode standard's practice, as Python's "replace" decoding).
TEST(LookupStreamTest, JsonStrings)
{
  const std::string R = "\xef\xbf\xbd";
  const std::pair<std::string, std::string> cases[] = {
    {"", "\"\""},
    {"plain", "\"plain\""},
    {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
    {"\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
    {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
    {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x9f", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x90\x9f\""},  // valid: as it is
    {"\xff", "\"" + R + "\""},
    {"\x80\xbf", "\"" + R + R + "\""},            // lone continuation bytes
    {"\xc0\xaf", "\"" + R + R + "\""},            // overlong lead
    {"\xe0\x80\xaf", "\"" + R + R + R + "\""},    // overlong three-byte
    {"\xed\xa0\x80", "\"" + R + R + R + "\""},    // surrogate
    {"\xf4\x90\x80\x80", "\"" + R + R + R + R + "\""},  // above U+10FFFF
    {"\xe2\x82", "\"" + R + "\""},                // cut sequence: one
    {"\xe2\x82x", "\"" + R + "x\""},
    {"\xf0\x9f\x90", "\"" + R + "\""},
    {"\xf0\x9f\x90\xc3\xa9", "\"" + R + "\xc3\xa9\""},
  };
  for (const auto& [in, want] : cases) {
    std::string got;
    AppendJsonString(got, in);
    EXPECT_EQ(got, want) << in;
    EXPECT_FALSE(nlohmann::json::parse(got, nullptr, false).is_discarded()) << got;
  }
}

TEST(LookupStreamTest, DecimalNumbers)
{
  for (uint64_t n : {uint64_t{0}, uint64_t{7}, uint64_t{10}, uint64_t{4294967295u}, UINT64_MAX}) {
    char buf[20];
    EXPECT_EQ(std::string(buf, FormatDecimal(n, buf)), std::to_string(n));
  }
}

// Output larger than the buffer arrives whole and in order; output to a
// full device fails with its reason.
TEST(LookupStreamTest, OutputBufferWholeOrFailed)
{
  std::string want;
  const std::string got = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
    for (int i = 0; i < 3000; ++i) {
      const std::string piece = std::string(static_cast<size_t>(i % 700), static_cast<char>('a' + i % 26)) + "\n";
      want += piece;
      out.Put(piece);
      out.Put('.');
      want += '.';
    }
  }, 256);
  EXPECT_EQ(got, want);

  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0)
    GTEST_SKIP() << "no /dev/full";
  OutputBuffer out(full, 256);
  out.Put(std::string(1000, 'x'));
  EXPECT_FALSE(out.Flush());
  EXPECT_EQ(out.ErrorNumber(), ENOSPC);
  EXPECT_FALSE(out.BrokenPipe());
  ::close(full);
}

// Output kept in memory grows to hold what is put, pieces larger than its
// start included, and Clear empties it.
TEST(LookupStreamTest, OutputBufferInMemory)
{
  OutputBuffer out(OutputBuffer::InMemory{}, 256);
  std::string want;
  for (int i = 0; i < 500; ++i) {
    const std::string piece(static_cast<size_t>(i * 3 % 1000), static_cast<char>('a' + i % 26));
    out.Put(piece);
    out.Put('\n');
    char* p = out.Reserve(20);
    out.Commit(FormatDecimal(static_cast<uint64_t>(i), p));
    want += piece + "\n" + std::to_string(i);
  }
  EXPECT_EQ(out.Held(), want);
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(out.Held(), want);
  out.Clear();
  EXPECT_TRUE(out.Held().empty());
}

}  // namespace
