// One IPv4 address as a small value: the 32-bit address in host byte order.
//
// Text form: the strict dotted-quad decimal form only, four numbers 0 to 255
// separated by three dots, no leading zeros, no white space, no shorthand
// (exactly what inet_pton(AF_INET) accepts). Parse() says whether a text was
// valid and, given an Ipv4ParseError, why not; the string constructor yields
// 0.0.0.0 for anything else.
//
// Binary form, on every channel: the 32-bit value big-endian, 4 bytes
// (StreamedLength() is 4). Read stores the value only when all 4 bytes were
// read. Each of the eleven interface halves brings a vtable pointer, so an
// address object takes 96 bytes on x86-64 for its 4 bytes of value.
#ifndef RAVEK_IPV4ADDRESS_HH
#define RAVEK_IPV4ADDRESS_HH

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RavekBZ2IOCapable.hh"
#include "RavekDescriptorIOCapable.hh"
#include "RavekFileIOCapable.hh"
#include "RavekGZIOCapable.hh"
#include "RavekStreamIOCapable.hh"
#include "RavekStreamedLengthCapable.hh"

namespace Ravek {

using ipv4addr_t = uint32_t;

// Why a text is not an IPv4 address (or, from MissingLength on, not an IPv4
// prefix). Describe gives a short English text for each.
enum class Ipv4ParseError : uint8_t {
  None,            // the text is valid
  Empty,           // no characters at all
  BadCharacter,    // a character other than decimal digits and '.'
  EmptyNumber,     // a '.' at the start or the end, or two together
  TooFewNumbers,   // fewer than four numbers
  TooManyNumbers,  // more than four numbers
  LeadingZero,     // a number of more than one digit that begins with 0
  NumberTooLarge,  // a number above 255
  MissingLength,   // a prefix without "/length"
  BadLength,       // a length that is not plain decimal digits without leading zeros
  LengthTooLarge,  // a length above 32
  HostBitsSet,     // address bits set beyond the length
};

// "empty text", "a number above 255", ...: never null.
const char* Describe(Ipv4ParseError error);

class Ipv4Address : public DescriptorIOCapable,
                    public FileIOCapable,
                    public StreamIOCapable,
                    public StreamedLengthCapable,
                    public GZIOCapable,
                    public BZ2IOCapable {
public:
  Ipv4Address() = default;
  Ipv4Address(ipv4addr_t addr) : _addr(addr) {}
  // Dotted-quad text; any text that is not a strict dotted quad gives 0.0.0.0.
  Ipv4Address(const std::string& text);

  ipv4addr_t Raw() const { return _addr; }

  bool operator==(const Ipv4Address& other) const { return _addr == other._addr; }
  bool operator!=(const Ipv4Address& other) const { return _addr != other._addr; }
  bool operator<(const Ipv4Address& other) const { return _addr < other._addr; }
  bool operator>(const Ipv4Address& other) const { return _addr > other._addr; }

  // Parses a strict dotted quad into addr; returns false (addr untouched) on
  // anything else. Inline and without a branch per character or octet:
  // bulk lookups parse one address per input line, and there the parse
  // costs more than the trie walk.
  //
  // The text becomes 16 bytes, zero past its end, from loads of 8 (or 4)
  // bytes that overlap and never read past the text. With SSE2 (every
  // x86-64) they go into one register: the dots, digits and zeros become
  // bit masks, the checks are bit operations on them, and the number ending
  // at each position (up to three digits) is formed for all positions at
  // once; the four octets are then read at the positions before the dots
  // and the end. Elsewhere the octets are read one after the other from the
  // 16 bytes as one number.
  static bool Parse(std::string_view text, ipv4addr_t& addr)
  {
    // "0.0.0.0" to "255.255.255.255".
    const size_t len = text.size();
    if (len < 7 || len > 15)
      return false;
    const char* p = text.data();
    uint64_t lo, hi = 0;
    if (len >= 8) {
      lo = Load<uint64_t>(p);
      if (len > 8)
        hi = Load<uint64_t>(p + len - 8) >> (8 * (16 - len));
    } else {
      lo = Load<uint32_t>(p) | uint64_t{Load<uint32_t>(p + 3)} << 24;
    }
#if defined(__SSE2__)
    const __m128i bytes = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    // A digit's value, as an unsigned byte, is at most 9.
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
    const __m128i numbers = _mm_add_epi8(
      upTo99, _mm_or_si128(_mm_and_si128(one, _mm_set1_epi8(100)), _mm_and_si128(two, _mm_set1_epi8(static_cast<char>(200)))));
    // Above 255 where it ends: 300 or more, or 2xy with xy above 55.
    const unsigned above255 = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_cmpgt_epi8(hundreds, _mm_set1_epi8(2)), _mm_and_si128(two, _mm_cmpgt_epi8(upTo99, _mm_set1_epi8(55))))));
    // The octets end before each dot and at the end of the text.
    const unsigned n = static_cast<unsigned>(len), ends = dots | 1u << n;
    const unsigned dots2 = dots & (dots - 1), dots3 = dots2 & (dots2 - 1);
    const bool bad = ((dots | digits) != (1u << n) - 1)                         // a byte neither a dot nor a digit
                     | (dots3 == 0) | ((dots3 & (dots3 - 1)) != 0)              // not three dots
                     | ((dots & 1) != 0) | ((ends & ends >> 1) != 0)            // an empty octet
                     | ((digits & digits >> 1 & digits >> 2 & digits >> 3) != 0)  // four digits
                     | ((zeros & (dots << 1 | 1) & digits >> 1) != 0)           // a leading zero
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
    __extension__ typedef unsigned __int128 Bytes;
    const Bytes bytes = lo | static_cast<Bytes>(hi) << 64;
    ipv4addr_t value = 0;
    unsigned bad = 0;
    size_t at = 0;
    for (int octet = 0; octet < 4; ++octet) {
      // The octet's bytes: up to three digits and the byte after them.
      const uint32_t x = static_cast<uint32_t>(bytes >> (8 * at));
      const unsigned d0 = (x & 0xff) - '0', d1 = (x >> 8 & 0xff) - '0', d2 = (x >> 16 & 0xff) - '0';
      const unsigned two = d1 < 10, three = two & (d2 < 10);
      const unsigned n2 = d0 * 10 + d1, n3 = n2 * 10 + d2;
      const unsigned n = d0 + (n2 - d0) * two + (n3 - n2) * three;
      // Not a digit, a leading zero, or above 255.
      bad |= (d0 > 9) | (two & (d0 == 0)) | (n > 255);
      const unsigned digits = 1 + two + three;
      // A dot after each of the first three octets; the last one ends the text.
      if (octet < 3)
        bad |= (x >> (8 * digits) & 0xff) != '.';
      else
        bad |= at + digits != len;
      at += digits + 1;
      value = (value << 8) | (n & 0xff);
    }
    if (bad != 0)
      return false;
    addr = value;
    return true;
#endif
  }
  // The same, and why the text is not a dotted quad: error is None on
  // success, else the first fault from the left. The reason is worked out
  // only for a text that failed: a valid text costs what Parse() costs.
  static bool Parse(std::string_view text, ipv4addr_t& addr, Ipv4ParseError& error);
  static bool IsValid(std::string_view text)
  {
    ipv4addr_t dummy;
    return Parse(text, dummy);
  }

  // "a.b.c.d"
  std::string ToString() const;

  uint64_t StreamedLength() const override;
  std::istream& Read(std::istream& is) override;
  std::ostream& Write(std::ostream& os) const override;
  size_t Read(FILE* fp) override;
  size_t Write(FILE* fp) const override;
  ssize_t Read(int fd) override;
  ssize_t Write(int fd) const override;
  int Read(gzFile gz) override;
  int Write(gzFile gz) const override;
  int BZRead(BZFILE* bz) override;
  int BZWrite(BZFILE* bz) const override;

private:
  // The bytes at p as an unsigned number, the first byte lowest.
  template <typename T>
  static T Load(const char* p)
  {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
      v = sizeof v == 8 ? static_cast<T>(__builtin_bswap64(v)) : static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    return v;
  }

  ipv4addr_t _addr = 0;
};

}  // namespace Ravek

#endif
