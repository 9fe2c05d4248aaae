// The foundation's decimal reader: digits only, each caller's bounds, never
// a wrapped value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <libRavek/RavekDecimal.hh>

namespace {

using Ravek::DecimalBounds;
using Ravek::ParseDecimal;

TEST(DecimalTest, DigitsOnly)
{
  // A refused text must leave the target alone: the 7 set here has to survive the whole loop.
  uint64_t value = 7;
  for (const char* text : {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "1.5", "1a"})
    EXPECT_FALSE(ParseDecimal(text, DecimalBounds{}, value)) << text;
  EXPECT_EQ(value, 7u);
  // The largest 64-bit value is read exactly. One more, and a far longer text, must be refused
  // instead of wrapping round to a small number.
  EXPECT_TRUE(ParseDecimal("18446744073709551615", DecimalBounds{}, value));
  EXPECT_EQ(value, UINT64_MAX);
  EXPECT_FALSE(ParseDecimal("18446744073709551616", DecimalBounds{}, value));
  EXPECT_FALSE(ParseDecimal("99999999999999999999999", DecimalBounds{}, value));
}

TEST(DecimalTest, BoundsAndLeadingZeros)
{
  uint32_t n = 0;
  EXPECT_TRUE(ParseDecimal("0", {.max = UINT32_MAX}, n));
  // Without leadingZeros a zero may only stand alone, so "0" passes while "00" and "015" do not.
  EXPECT_FALSE(ParseDecimal("00", {.max = UINT32_MAX}, n));
  EXPECT_FALSE(ParseDecimal("015", {.max = UINT32_MAX}, n));
  EXPECT_TRUE(ParseDecimal("00004294967295", {.max = UINT32_MAX, .leadingZeros = true}, n));
  EXPECT_EQ(n, UINT32_MAX);
  EXPECT_FALSE(ParseDecimal("4294967296", {.max = UINT32_MAX, .leadingZeros = true}, n));
  EXPECT_FALSE(ParseDecimal("0", {.min = 1, .max = UINT32_MAX, .leadingZeros = true}, n));
  // maxDigits counts the leading zeros too: "007" has three digits and passes, "0007" has four and
  // fails, though both mean 7.
  EXPECT_TRUE(ParseDecimal("007", {.maxDigits = 3, .leadingZeros = true}, n));
  EXPECT_EQ(n, 7u);
  EXPECT_FALSE(ParseDecimal("0007", {.maxDigits = 3, .leadingZeros = true}, n));
  EXPECT_FALSE(ParseDecimal("5", {.max = 4}, n));
  EXPECT_TRUE(ParseDecimal("4", {.max = 4}, n));
}

}  // namespace
