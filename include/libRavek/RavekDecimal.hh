// Reading a number written in decimal: digits only, no sign, no blanks, no
// base prefix. The one reader of numbers that every command argument,
// environment variable and side input shares; each caller states its bounds.
#ifndef RAVEK_DECIMAL_HH
#define RAVEK_DECIMAL_HH

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Ravek {

// What a caller accepts besides plain digits.
struct DecimalBounds {
  uint64_t min = 0;
  uint64_t max = UINT64_MAX;
  // The most digits the text may have, leading zeros counted.
  size_t maxDigits = SIZE_MAX;
  // Whether "007" reads as 7; "0" itself is always a number.
  bool leadingZeros = false;
};

// text as a number within bounds. False, with value unchanged, for anything
// else: an empty text, a character that is not a digit, too many digits, a
// leading zero refused, a value out of bounds (never wrapped).
constexpr bool ParseDecimal(std::string_view text, const DecimalBounds& bounds, uint64_t& value)
{
  if (text.empty() || text.size() > bounds.maxDigits || (!bounds.leadingZeros && text.size() > 1 && text[0] == '0'))
    return false;
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (digit > bounds.max || n > (bounds.max - digit) / 10)
      return false;
    n = n * 10 + digit;
  }
  if (n < bounds.min)
    return false;
  value = n;
  return true;
}

// The same into a narrower unsigned type; bounds.max must fit in it.
template <typename T>
constexpr bool ParseDecimal(std::string_view text, const DecimalBounds& bounds, T& value)
{
  uint64_t n = 0;
  if (!ParseDecimal(text, bounds, n))
    return false;
  value = static_cast<T>(n);
  return true;
}

}  // namespace Ravek

#endif
