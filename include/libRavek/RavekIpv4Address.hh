// One IPv4 address as a small value: the 32-bit address in host byte order.
//
// Text form: the strict dotted-quad decimal form only, four numbers 0 to 255
// separated by three dots, no leading zeros, no white space, no shorthand
// (exactly what inet_pton(AF_INET) accepts). Parse() says whether a text was
// valid; the string constructor yields 0.0.0.0 for anything else.
//
// Binary form, on every channel: the 32-bit value big-endian, 4 bytes
// (StreamedLength() is 4). Read stores the value only when all 4 bytes were
// read. Each of the eleven interface halves brings a vtable pointer, so an
// address object takes 96 bytes on x86-64 for its 4 bytes of value.
#ifndef RAVEK_IPV4ADDRESS_HH
#define RAVEK_IPV4ADDRESS_HH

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
  // anything else. Inline and without a branch per character: bulk lookups
  // parse one address per input line.
  static bool Parse(std::string_view text, ipv4addr_t& addr)
  {
    // "0.0.0.0" to "255.255.255.255".
    if (text.size() < 7 || text.size() > 15)
      return false;
    // A copy padded with NULs (no digit, no dot), so that each octet reads
    // its three possible digits and the byte after them unconditionally.
    unsigned char b[20] = {};
    std::memcpy(b, text.data(), text.size());
    const auto digit = [&b](size_t i) { return static_cast<unsigned>(b[i]) - '0'; };
    ipv4addr_t value = 0;
    bool bad = false;
    size_t at = 0;
    for (int octet = 0; octet < 4; ++octet) {
      const unsigned d0 = digit(at), d1 = digit(at + 1), d2 = digit(at + 2);
      const bool two = d1 < 10;
      const bool three = two && d2 < 10;
      const unsigned n = three ? d0 * 100 + d1 * 10 + d2 : two ? d0 * 10 + d1 : d0;
      // Not a digit, a leading zero, or above 255.
      bad |= (d0 > 9) | (two & (d0 == 0)) | (n > 255);
      at += 1 + two + three;
      // A dot after the first three octets; the last one ends the text.
      bad |= octet < 3 ? b[at] != '.' : at != text.size();
      ++at;
      value = (value << 8) | (n & 255);
    }
    if (bad)
      return false;
    addr = value;
    return true;
  }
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
  ipv4addr_t _addr = 0;
};

}  // namespace Ravek

#endif
