// Writing small decimal numbers and dotted quads into a caller's buffer,
// without allocating. Private to the library sources.
#ifndef RAVEK_DECIMALTEXT_HH
#define RAVEK_DECIMALTEXT_HH

#include <cstdint>

namespace Ravek::DecimalText {

// value (below 1000) in decimal without leading zeros; returns the end.
inline char* WriteSmall(char* out, unsigned value)
{
  if (value >= 100)
    *out++ = static_cast<char>('0' + value / 100);
  if (value >= 10)
    *out++ = static_cast<char>('0' + value / 10 % 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// "a.b.c.d" for the address ipv4 (host byte order); returns the end.
inline char* WriteDottedQuad(char* out, uint32_t ipv4)
{
  for (int shift = 24; shift >= 0; shift -= 8) {
    out = WriteSmall(out, (ipv4 >> shift) & 0xffu);
    if (shift > 0)
      *out++ = '.';
  }
  return out;
}

}  // namespace Ravek::DecimalText

#endif
