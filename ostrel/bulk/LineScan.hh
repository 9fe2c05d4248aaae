// The per-line work of the bulk engine's answerers, at the cost of a few
// instructions a line: the ends of lines, the trimming of blanks around
// a query and the first word of a line (annotate -f 1), on text that may
// be read a little past its end (InputBlock keeps
// kReadPast readable bytes after its text). The strict IPv4 parse is
// Ipv4Address::Parse itself.
//
// ForEachLine splits a block the way "wc -l" counts: 64 bytes at a time
// become one mask of their newlines (with SSE2, every x86-64, four 16-byte
// compares), and each set bit ends a line, so that the cost is per 64
// bytes plus one bit scan per line, without a branch per byte or a load
// per line. LineLength finds one line's end: with SSE2 the 16 bytes at the
// line's start are compared at once; elsewhere memchr finds it.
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
inline constexpr size_t kReadPast = 64;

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

// Bit i set: byte p[i] is a newline, for the 64 bytes at p.
inline uint64_t NewlineMask(const char* p)
{
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)))} << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    mask |= uint64_t{p[i] == '\n'} << i;
  return mask;
#endif
}

// Calls line(text of the line, newline not counted) for each line of text,
// in order: what lies between two newlines, and the bytes after the last
// newline when there are any. The kReadPast bytes after text are readable.
template <typename Line>
inline void ForEachLine(std::string_view text, Line&& line)
{
  static_assert(kReadPast >= 64);
  const char* const base = text.data();
  const size_t size = text.size();
  size_t start = 0;
  for (size_t chunk = 0; chunk < size; chunk += 64) {
    uint64_t newlines = NewlineMask(base + chunk);
    if (const size_t left = size - chunk; left < 64)
      newlines &= (uint64_t{1} << left) - 1;
    while (newlines != 0) {
      const size_t at = chunk + static_cast<size_t>(std::countr_zero(newlines));
      newlines &= newlines - 1;
      line(std::string_view(base + start, at - start));
      start = at + 1;
    }
  }
  if (start < size)
    line(std::string_view(base + start, size - start));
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
