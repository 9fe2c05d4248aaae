// The per-line work of the bulk engine's answerers, at the cost of a few
// instructions a line: the end of a line, the trimming of blanks around
// a query and the first word of a line (annotate -f 1), on text that may be read a little past its end (InputBlock keeps
// kReadPast readable bytes after its text). The strict IPv4 parse is
// Ipv4Address::Parse itself.
//
// With SSE2 (every x86-64) the 16 bytes at a line's start are compared at
// once for the newline's offset; elsewhere memchr finds it.
#ifndef RAVEK_OSTREL_LINESCAN_HH
#define RAVEK_OSTREL_LINESCAN_HH

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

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

// The length of the word at p: the offset of the first byte at most 0x20
// (a blank, a control character) in [p, p + length), or length when there
// is none; at most 16 is looked at, and 16 is returned for a longer word.
// The kReadPast bytes after p + length are readable.
inline size_t ShortWordLength(const char* p, size_t length)
{
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i space = _mm_set1_epi8(0x20);
  const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), space)));
  const size_t at = low != 0 ? static_cast<size_t>(std::countr_zero(low)) : 16;
#else
  size_t at = 0;
  while (at < 16 && at < length && static_cast<unsigned char>(p[at]) > 0x20)
    ++at;
#endif
  return at < length ? at : length;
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

}  // namespace Ravek::Ostrel::LineScan

#endif
