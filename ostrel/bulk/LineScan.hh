// The per-line work of the bulk engine's answerers, at the cost of a few
// instructions a line: the end of a line, the trimming of blanks around a
// query and the strict IPv4 parse, each on text that may be read a little
// past its end (InputBlock keeps kReadPast readable bytes after its text).
//
// With SSE2 (every x86-64) the 16 bytes at a line's start are compared at
// once: the newline's offset, the dots and the digits of an address come
// from one load each, and the four octets of an address are read
// independently of each other from the dots' offsets, with no branch that
// depends on the text but its validity. Elsewhere the same answers come from
// memchr and Ipv4Address::Parse.
#ifndef RAVEK_OSTREL_LINESCAN_HH
#define RAVEK_OSTREL_LINESCAN_HH

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <libRavek/RavekIpv4Address.hh>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Ravek::Ostrel::LineScan {

// Bytes that may be read past the end of a text handed to these functions.
inline constexpr size_t kReadPast = 16;

// The offset of the first newline in [p, end), or end - p when there is
// none. The kReadPast bytes after end are readable.
inline size_t LineLength(const char* p, const char* end)
{
  const size_t left = static_cast<size_t>(end - p);
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned newlines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
  if (newlines != 0) {
    const size_t at = static_cast<size_t>(std::countr_zero(newlines));
    return at < left ? at : left;
  }
  if (left <= 16)
    return left;
#endif
  const void* nl = std::memchr(p, '\n', left);
  return nl == nullptr ? left : static_cast<size_t>(static_cast<const char*>(nl) - p);
}

// s without leading blanks (space, tab) and trailing blanks and carriage
// returns: TrimQuery, with the common case of nothing to trim first.
inline std::string_view Trim(std::string_view s)
{
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (!s.empty() && !blank(s.front()) && !blank(s.back()) && s.back() != '\r')
    return s;
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && (blank(s.back()) || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Ipv4Address::Parse(text, addr), the same answer for every text; the
// kReadPast bytes after the text are readable.
inline bool ParseIpv4(std::string_view text, uint32_t& addr)
{
#if defined(__SSE2__)
  const size_t len = text.size();
  if (len < 7 || len > 15)
    return false;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const unsigned inside = (1u << len) - 1;
  // A digit's value, as an unsigned byte, is at most 9.
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(
                            _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values))) & inside;
  unsigned dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & inside;
  if ((digits | dots) != inside)
    return false;
  // Each octet: where it starts and how many digits it has (1 to 3). Three
  // dots exactly: a missing one reads as offset 32, one more is left over.
  const unsigned dot1 = static_cast<unsigned>(std::countr_zero(dots));
  dots &= dots - 1;
  const unsigned dot2 = static_cast<unsigned>(std::countr_zero(dots));
  dots &= dots - 1;
  const unsigned dot3 = static_cast<unsigned>(std::countr_zero(dots));
  dots &= dots - 1;
  if ((dots != 0) | (dot3 >= 16))
    return false;
  const unsigned starts[4] = {0, dot1 + 1, dot2 + 1, dot3 + 1};
  const unsigned lengths[4] = {dot1, dot2 - dot1 - 1, dot3 - dot2 - 1, static_cast<unsigned>(len) - dot3 - 1};
  // The digit values as one number, the first byte lowest, kept in
  // registers: each octet shifts its bytes down from it (a store and byte
  // loads would wait on store forwarding). An octet reads up to two bytes
  // past its digits, never used.
  __extension__ typedef unsigned __int128 Bytes;
  const Bytes bytes128 = static_cast<uint64_t>(_mm_cvtsi128_si64(values)) |
                         static_cast<Bytes>(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values))))
                           << 64;
  uint32_t value = 0;
  unsigned bad = 0;
  for (int k = 0; k < 4; ++k) {
    const unsigned s = starts[k], n = lengths[k];
    const auto x = static_cast<uint32_t>(bytes128 >> (8 * s));
    const unsigned a = x & 0xff, b = x >> 8 & 0xff, c = x >> 16 & 0xff;
    const unsigned two = a * 10 + b, three = two * 10 + c;
    const unsigned octet = a + (two - a) * (n >= 2) + (three - two) * (n >= 3);
    // Empty, more than three digits, a leading zero, or above 255.
    bad |= (n - 1 > 2) | ((n > 1) & (a == 0)) | (octet > 255);
    value = value << 8 | (octet & 0xff);
  }
  if (bad != 0)
    return false;
  addr = value;
  return true;
#else
  return Ipv4Address::Parse(text, addr);
#endif
}

}  // namespace Ravek::Ostrel::LineScan

#endif
