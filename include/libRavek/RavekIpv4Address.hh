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
  // bulk lookups parse one address per input line.
  static bool Parse(std::string_view text, ipv4addr_t& addr)
  {
    // "0.0.0.0" to "255.255.255.255".
    const size_t len = text.size();
    if (len < 7 || len > 15)
      return false;
    // The text as one number, its first byte lowest, zero past its end:
    // loads of 8 (or 4) bytes that overlap, never past the text.
    const char* p = text.data();
    uint64_t lo, hi = 0;
    if (len >= 8) {
      lo = Load<uint64_t>(p);
      if (len > 8)
        hi = Load<uint64_t>(p + len - 8) >> (8 * (16 - len));
    } else {
      lo = Load<uint32_t>(p) | uint64_t{Load<uint32_t>(p + 3)} << 24;
    }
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
