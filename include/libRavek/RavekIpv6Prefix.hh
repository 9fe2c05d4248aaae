// An IPv6 prefix as a small value: a network address and a mask length 0 to
// 128 whose host bits are clear. Every Ipv6Prefix holds that invariant: the
// constructor clears the host bits, and Parse refuses a text that sets them.
//
// Order: by network address ascending, then by mask length ascending
// (2001:db8::/32 < 2001:db8::/48 < 2001:db8:1::/48); the order is total.
// std::hash is specialised.
//
// Text form "addr/len": the address exactly as Ipv6Address parses it, then a
// length of 0 to 128 in plain decimal digits (no sign, no leading zeros but
// "0" itself), and no address bits set beyond the length. Written as the
// address's canonical text, '/', and the length.
#ifndef RAVEK_IPV6PREFIX_HH
#define RAVEK_IPV6PREFIX_HH

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "RavekIpv6Address.hh"

namespace Ravek {

class Ipv6Prefix {
public:
  // The longest text ToChars writes: an address and "/128".
  static constexpr size_t MaxTextLength = Ipv6Address::MaxTextLength + 4;

  // ::/0
  constexpr Ipv6Prefix() = default;
  // The network is addr with every bit from position length on cleared. A
  // length above 128 is taken as 128.
  constexpr Ipv6Prefix(const Ipv6Address& addr, unsigned length)
    : _network(addr.Masked(length)), _length(static_cast<uint8_t>(length < 128 ? length : 128))
  {}

  constexpr const Ipv6Address& Network() const { return _network; }
  constexpr uint8_t MaskLength() const { return _length; }
  // The first and the last address of the prefix.
  constexpr Ipv6Address First() const { return _network; }
  constexpr Ipv6Address Last() const
  {
    const Ipv6Address mask = Ipv6Address(~uint64_t{0}, ~uint64_t{0}).Masked(_length);
    return {_network.High() | ~mask.High(), _network.Low() | ~mask.Low()};
  }

  constexpr bool Contains(const Ipv6Address& addr) const { return addr.Masked(_length) == _network; }
  // Every address of other lies in this prefix (an equal prefix included).
  constexpr bool Contains(const Ipv6Prefix& other) const
  {
    return other._length >= _length && Contains(other._network);
  }
  // The two prefixes share an address: one contains the other.
  constexpr bool Overlaps(const Ipv6Prefix& other) const { return Contains(other) || other.Contains(*this); }

  // The prefix one bit shorter that holds this one; none for ::/0.
  constexpr std::optional<Ipv6Prefix> Parent() const
  {
    if (_length == 0)
      return std::nullopt;
    return Ipv6Prefix(_network, _length - 1u);
  }
  // The lower and the upper half, one bit longer; none for a /128.
  constexpr std::optional<Ipv6Prefix> Lower() const
  {
    if (_length == 128)
      return std::nullopt;
    return Ipv6Prefix(_network, _length + 1u);
  }
  constexpr std::optional<Ipv6Prefix> Upper() const
  {
    if (_length == 128)
      return std::nullopt;
    const unsigned bit = _length;  // the first host bit, set in the upper half
    const Ipv6Address upper = bit < 64 ? Ipv6Address(_network.High() | uint64_t{1} << (63 - bit), _network.Low())
                                       : Ipv6Address(_network.High(), _network.Low() | uint64_t{1} << (127 - bit));
    return Ipv6Prefix(upper, _length + 1u);
  }

  friend constexpr bool operator==(const Ipv6Prefix&, const Ipv6Prefix&) = default;
  friend constexpr std::strong_ordering operator<=>(const Ipv6Prefix&, const Ipv6Prefix&) = default;

  // Parses "addr/len" strictly. On success stores the prefix and returns
  // true; otherwise leaves prefix alone and returns false. The second form
  // also says why (None on success): an address error, or MissingLength,
  // BadLength, LengthTooLarge, HostBitsSet.
  static bool Parse(std::string_view text, Ipv6Prefix& prefix);
  static bool Parse(std::string_view text, Ipv6Prefix& prefix, Ipv6ParseError& error);
  static bool IsValid(std::string_view text)
  {
    Ipv6Prefix dummy;
    return Parse(text, dummy);
  }

  // Writes "addr/len" at out, at most MaxTextLength characters and no NUL,
  // and returns the end of what it wrote.
  char* ToChars(char* out) const;
  std::string ToString() const;

private:
  Ipv6Address _network;
  uint8_t _length = 0;
};

static_assert(std::is_trivially_copyable_v<Ipv6Prefix>);

}  // namespace Ravek

template <>
struct std::hash<Ravek::Ipv6Prefix> {
  size_t operator()(const Ravek::Ipv6Prefix& prefix) const noexcept
  {
    using Ravek::Ipv6Detail::Mix;
    const Ravek::Ipv6Address& network = prefix.Network();
    return static_cast<size_t>(Mix(network.High() ^ Mix(network.Low() + prefix.MaskLength())));
  }
};

#endif
