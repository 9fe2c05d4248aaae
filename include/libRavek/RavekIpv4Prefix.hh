// An IPv4 prefix: a network address and a mask length 0 to 32 whose host
// bits are clear.
//
// Order: by network address ascending, then by mask length ascending
// (10.0.0.0/8 < 10.0.0.0/16 < 10.1.0.0/16); the order is total.
// Text form "a.b.c.d/len": the address as Ipv4Address parses it, a length of
// 0 to 32 without leading zeros, and no host bits set beyond the length.
//
// Binary form, on every channel: the network address in its own binary form
// (4 bytes, big-endian), then the mask length as one byte; StreamedLength()
// is 5. Read accepts only what Write produces: a length above 32 or host bits
// set beyond the length make it fail. The prefix changes only on success.
#ifndef RAVEK_IPV4PREFIX_HH
#define RAVEK_IPV4PREFIX_HH

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "RavekBZ2IOCapable.hh"
#include "RavekDescriptorIOCapable.hh"
#include "RavekFileIOCapable.hh"
#include "RavekGZIOCapable.hh"
#include "RavekIpv4Address.hh"
#include "RavekStreamIOCapable.hh"
#include "RavekStreamedLengthCapable.hh"

namespace Ravek {

class Ipv4Prefix : public DescriptorIOCapable,
                   public FileIOCapable,
                   public StreamIOCapable,
                   public StreamedLengthCapable,
                   public GZIOCapable,
                   public BZ2IOCapable {
public:
  Ipv4Prefix() = default;
  // The network is addr with every bit beyond maskLen cleared. Callers keep
  // maskLen within 0..32; a larger length keeps every address bit.
  Ipv4Prefix(const Ipv4Address& addr, uint8_t maskLen)
    : _network(addr.Raw() & Mask(maskLen)), _maskLen(maskLen)
  {}

  const Ipv4Address& Network() const { return _network; }
  uint8_t MaskLength() const { return _maskLen; }

  // Netmask of a length: 0 for 0, all ones for 32 (and above).
  static constexpr ipv4addr_t Mask(uint8_t maskLen)
  {
    return maskLen == 0 ? 0u : maskLen >= 32 ? 0xffffffffu : ~((1u << (32 - maskLen)) - 1u);
  }
  // First and last address of the prefix.
  ipv4addr_t First() const { return _network.Raw(); }
  ipv4addr_t Last() const { return _network.Raw() | ~Mask(_maskLen); }

  // The next prefix of the same length; wraps from the last one to the first.
  Ipv4Prefix& operator++();

  // true exactly when *this and other are the two halves of one prefix one
  // bit shorter, which is then the second member.
  std::pair<bool, Ipv4Prefix> Combine(const Ipv4Prefix& other) const;

  // Every address of other lies in this prefix (an equal prefix included).
  bool Contains(const Ipv4Prefix& other) const
  {
    return other._maskLen >= _maskLen && (other._network.Raw() & Mask(_maskLen)) == _network.Raw();
  }
  bool Contains(const Ipv4Address& addr) const
  {
    return (addr.Raw() & Mask(_maskLen)) == _network.Raw();
  }
  bool Overlaps(const Ipv4Prefix& other) const { return Contains(other) || other.Contains(*this); }

  bool operator==(const Ipv4Prefix& other) const
  {
    return _network == other._network && _maskLen == other._maskLen;
  }
  bool operator!=(const Ipv4Prefix& other) const { return !(*this == other); }
  bool operator<(const Ipv4Prefix& other) const
  {
    return _network.Raw() != other._network.Raw() ? _network.Raw() < other._network.Raw()
                                                  : _maskLen < other._maskLen;
  }
  bool operator>(const Ipv4Prefix& other) const { return other < *this; }

  // Parses "a.b.c.d/len" strictly; returns false (prefix untouched) for a
  // malformed text, a length above 32 or host bits set beyond the length.
  static bool Parse(std::string_view text, Ipv4Prefix& prefix);
  // The same, and why the text is not a prefix: error is None on success,
  // else the address's fault (Ipv4Address::Parse), MissingLength,
  // BadLength, LengthTooLarge (any length of digits above 32) or
  // HostBitsSet, the first from the left. Worked out only for a text that
  // failed.
  static bool Parse(std::string_view text, Ipv4Prefix& prefix, Ipv4ParseError& error);

  // "a.b.c.d/len"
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
  Ipv4Address _network;
  uint8_t _maskLen = 0;
};

}  // namespace Ravek

#endif
