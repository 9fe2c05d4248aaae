// The IPv4 parse of the bulk calls: lookup_many() parses one address per
// item, and there the parse costs more than the trie walk. It accepts
// exactly what Ipv4Address::Parse accepts (the strict dotted quad) and gives
// the same value; lookup() keeps Ipv4Address::Parse, so that the tests of
// lookup_many() against lookup() compare the two.
//
// On x86-64 the text goes into one SSE2 register (baseline on every x86-64
// processor): the dots, digits and zeros become bit masks, the checks are
// bit operations on them, and the number ending at each position (up to
// three digits) is formed for all positions at once; the four octets are
// then read at the positions before the dots and the end: a few dozen
// vector and bit operations, and no branch per character or octet.
// Elsewhere it is Ipv4Address::Parse.
#ifndef OSTREL_PYTHON_PYADDRESSTEXT_HH
#define OSTREL_PYTHON_PYADDRESSTEXT_HH

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libRavek/RavekIpv4Address.hh>

namespace Ravek::Ostrel::Python {

// A strict dotted quad into addr (false, addr untouched, for anything else).
inline bool ParseIpv4Bulk(std::string_view text, uint32_t& addr)
{
#if defined(__SSE2__)
  // "0.0.0.0" to "255.255.255.255".
  const size_t len = text.size();
  if (len < 7 || len > 15)
    return false;
  // The text as 16 bytes, zero past its end, from loads of 8 (or 4) bytes
  // that overlap and never read past the text.
  const char* p = text.data();
  const auto load = [p]<typename T>(size_t at, T) {
    T v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
  };
  uint64_t lo, hi = 0;
  if (len >= 8) {
    lo = load(0, uint64_t{});
    if (len > 8)
      hi = load(len - 8, uint64_t{}) >> (8 * (16 - len));
  } else {
    lo = load(0, uint32_t{}) | uint64_t{load(3, uint32_t{})} << 24;
  }
  const __m128i bytes = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
  // Bit i of each mask: byte i is a dot, a digit, a '0'.
  const unsigned dots = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
  const unsigned digits = static_cast<unsigned>(_mm_movemask_epi8(isDigit));
  const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))));
  // At each position, the number of the digits that end there: units and
  // tens (at most 99, one byte), and hundreds where two digits precede.
  const __m128i digit = _mm_and_si128(values, isDigit);
  const __m128i tens2 = _mm_add_epi8(_mm_slli_si128(digit, 1), _mm_slli_si128(digit, 1));
  const __m128i tens8 = _mm_add_epi8(_mm_add_epi8(tens2, tens2), _mm_add_epi8(tens2, tens2));
  const __m128i upTo99 = _mm_add_epi8(digit, _mm_add_epi8(tens8, tens2));
  const __m128i hundreds =
    _mm_and_si128(_mm_slli_si128(digit, 2), _mm_and_si128(_mm_slli_si128(isDigit, 1), _mm_slli_si128(isDigit, 2)));
  const __m128i one = _mm_cmpeq_epi8(hundreds, _mm_set1_epi8(1));
  const __m128i two = _mm_cmpeq_epi8(hundreds, _mm_set1_epi8(2));
  const __m128i numbers = _mm_add_epi8(upTo99, _mm_or_si128(_mm_and_si128(one, _mm_set1_epi8(100)),
                                                            _mm_and_si128(two, _mm_set1_epi8(static_cast<char>(200)))));
  // Above 255 where it ends: 300 or more, or 2xy with xy above 55.
  const unsigned above255 = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
    _mm_cmpgt_epi8(hundreds, _mm_set1_epi8(2)), _mm_and_si128(two, _mm_cmpgt_epi8(upTo99, _mm_set1_epi8(55))))));
  // The octets end before each dot and at the end of the text.
  const unsigned n = static_cast<unsigned>(len), ends = dots | 1u << n;
  const unsigned dots2 = dots & (dots - 1), dots3 = dots2 & (dots2 - 1);
  const bool bad = ((dots | digits) != (1u << n) - 1)              // a byte neither a dot nor a digit
                   | (dots3 == 0) | ((dots3 & (dots3 - 1)) != 0)   // not three dots
                   | ((dots & 1) != 0) | ((ends & ends >> 1) != 0) // an empty octet
                   | ((digits & digits >> 1 & digits >> 2 & digits >> 3) != 0)  // four digits
                   | ((zeros & (dots << 1 | 1) & digits >> 1) != 0)  // a leading zero
                   | ((above255 & ends >> 1) != 0);
  if (bad)
    return false;
  alignas(16) uint8_t number[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(number), numbers);
  const unsigned d1 = static_cast<unsigned>(std::countr_zero(dots)), d2 = static_cast<unsigned>(std::countr_zero(dots2)),
                 d3 = static_cast<unsigned>(std::countr_zero(dots3));
  addr = uint32_t{number[d1 - 1]} << 24 | uint32_t{number[d2 - 1]} << 16 | uint32_t{number[d3 - 1]} << 8 | number[n - 1];
  return true;
#else
  return Ipv4Address::Parse(text, addr);
#endif
}

}  // namespace Ravek::Ostrel::Python

#endif
