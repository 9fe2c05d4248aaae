// One IPv6 address as a small value: the 128 bits as two 64-bit words in host
// byte order, the high word (the first 8 bytes on the wire) first. 16 bytes,
// trivially copyable; the order is the numeric order of the 128-bit number,
// and std::hash is specialised, so an address is a key for ordered and
// unordered containers alike.
//
// Text form, read: exactly what glibc's inet_pton(AF_INET6) accepts. Eight
// groups of 1 to 4 hex digits (either case, leading zeros allowed) separated
// by ':'; one "::" may stand for one or more zero groups; the last two groups
// may be written as a strict dotted quad (no leading zeros, each number 0 to
// 255). Nothing else: no white space, no brackets, no zone ("%eth0"), no
// prefix length. Parse says whether a text was valid and, when not, why
// (Ipv6ParseError); it reads only the characters of the string_view and
// allocates nothing.
//
// Text form, written: exactly what glibc's inet_ntop(AF_INET6) writes. Lower
// case, no leading zeros in a group; the longest run of two or more zero
// groups becomes "::" (the first such run when two are equally long; a single
// zero group stays "0"); ::ffff:a.b.c.d for IPv4-mapped addresses, and
// ::a.b.c.d when the first six groups are zero and the seventh is not
// (so ::1 stays "::1" and ::0.1.0.0 prints as that). ToChars writes the text
// into a caller's buffer without allocating.
#ifndef RAVEK_IPV6ADDRESS_HH
#define RAVEK_IPV6ADDRESS_HH

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace Ravek {

// Why a text is not an IPv6 address (or, from MissingLength on, not an IPv6
// prefix). Describe gives a short English text for each.
enum class Ipv6ParseError : uint8_t {
  None,                  // the text is valid
  Empty,                 // no characters at all
  BadCharacter,          // a character other than hex digits, ':' and '.'
  GroupTooLong,          // more than 4 hex digits in a group
  LeadingColon,          // a single ':' at the start
  TrailingColon,         // a single ':' at the end
  MultipleDoubleColons,  // "::" more than once, or ":::"
  TooFewGroups,          // fewer than 8 groups and no "::"
  TooManyGroups,         // more than 8 groups, or "::" with no group left for it
  BadEmbeddedIpv4,       // a dotted part that is not a strict dotted quad ending the text
  ZoneNotAllowed,        // a valid address followed by a zone, "%..."
  MissingLength,         // a prefix without "/length"
  BadLength,             // a length that is not plain decimal digits without leading zeros
  LengthTooLarge,        // a length above 128
  HostBitsSet,           // address bits set beyond the length
};

// "empty text", "more than 4 hex digits in a group", ...: never null.
const char* Describe(Ipv6ParseError error);

namespace Ipv6Detail {
// 64-bit finaliser of MurmurHash3: every input bit reaches every output bit.
constexpr uint64_t Mix(uint64_t x)
{
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}
}  // namespace Ipv6Detail

class Ipv6Address {
public:
  // The longest text ToChars writes, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
  // (dotted forms are at most "::ffff:255.255.255.255").
  static constexpr size_t MaxTextLength = 39;

  // ::
  constexpr Ipv6Address() = default;
  constexpr Ipv6Address(uint64_t high, uint64_t low) : _high(high), _low(low) {}
  // The 16 bytes at bytes, in network order (as in in6_addr::s6_addr).
  static constexpr Ipv6Address FromBytes(const uint8_t* bytes)
  {
    uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) {
      high = (high << 8) | bytes[i];
      low = (low << 8) | bytes[8 + i];
    }
    return {high, low};
  }
  // ::ffff:a.b.c.d for the IPv4 address ipv4 (host byte order).
  static constexpr Ipv6Address Ipv4Mapped(uint32_t ipv4) { return {0, 0xffff00000000ULL | ipv4}; }

  constexpr uint64_t High() const { return _high; }
  constexpr uint64_t Low() const { return _low; }
  // Byte i (0 to 15) in network order.
  constexpr uint8_t Byte(unsigned i) const
  {
    return static_cast<uint8_t>((i < 8 ? _high : _low) >> (56 - 8 * (i % 8)));
  }
  constexpr std::array<uint8_t, 16> Bytes() const
  {
    std::array<uint8_t, 16> bytes{};
    for (unsigned i = 0; i < 16; ++i)
      bytes[i] = Byte(i);
    return bytes;
  }
  // 16-bit group i (0 to 7) of the text form.
  constexpr uint16_t Group(unsigned i) const
  {
    return static_cast<uint16_t>((i < 4 ? _high : _low) >> (48 - 16 * (i % 4)));
  }
  // Bit i counted from the most significant one (bit 0); false for i >= 128.
  constexpr bool Bit(unsigned i) const
  {
    return i < 64 ? (_high >> (63 - i)) & 1 : i < 128 ? (_low >> (127 - i)) & 1 : false;
  }

  // The address with every bit from position length on cleared: the network
  // of the /length prefix holding it. A length of 128 or more keeps every bit.
  constexpr Ipv6Address Masked(unsigned length) const
  {
    return {_high & TopBits(length), _low & TopBits(length > 64 ? length - 64 : 0)};
  }
  // The number of leading bits a and b share, 0 to 128 (128 when equal).
  static constexpr unsigned CommonPrefixLength(const Ipv6Address& a, const Ipv6Address& b)
  {
    return a._high != b._high ? static_cast<unsigned>(std::countl_zero(a._high ^ b._high))
                              : 64 + static_cast<unsigned>(std::countl_zero(a._low ^ b._low));
  }
  // The numerically next and previous address; ffff:...:ffff and :: wrap
  // around to each other.
  constexpr Ipv6Address Next() const { return {_low == ~uint64_t{0} ? _high + 1 : _high, _low + 1}; }
  constexpr Ipv6Address Prev() const { return {_low == 0 ? _high - 1 : _high, _low - 1}; }

  // Within ::ffff:0:0/96.
  constexpr bool IsIpv4Mapped() const { return _high == 0 && (_low >> 32) == 0xffff; }
  // The last 32 bits: the IPv4 address of an IPv4-mapped address.
  constexpr uint32_t EmbeddedIpv4() const { return static_cast<uint32_t>(_low); }

  friend constexpr bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
  friend constexpr std::strong_ordering operator<=>(const Ipv6Address&, const Ipv6Address&) = default;

  // Parses text as inet_pton(AF_INET6) would. On success stores the address
  // in addr and returns true; otherwise leaves addr alone and returns false.
  // The second form also says why (None on success).
  static bool Parse(std::string_view text, Ipv6Address& addr);
  static bool Parse(std::string_view text, Ipv6Address& addr, Ipv6ParseError& error);
  static bool IsValid(std::string_view text)
  {
    Ipv6Address dummy;
    return Parse(text, dummy);
  }

  // Writes the canonical text at out, at most MaxTextLength characters and no
  // NUL, and returns the end of what it wrote.
  char* ToChars(char* out) const;
  std::string ToString() const;

private:
  // The top bits of a 64-bit word: 0 for 0, all ones for 64 and above.
  static constexpr uint64_t TopBits(unsigned bits)
  {
    return bits == 0 ? 0 : bits >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - bits);
  }

  uint64_t _high = 0;
  uint64_t _low = 0;
};

static_assert(sizeof(Ipv6Address) == 16 && std::is_trivially_copyable_v<Ipv6Address>);

namespace Ipv6Detail {
// The character-by-character parse that Ipv6Address::Parse falls back on when
// its quick reading of the common form does not accept the text: the verdict
// and the reason of every text, the address stored in addr only on None. The
// zone reason is Parse's own.
Ipv6ParseError ParseCarefully(std::string_view text, Ipv6Address& addr);
}  // namespace Ipv6Detail

}  // namespace Ravek

template <>
struct std::hash<Ravek::Ipv6Address> {
  size_t operator()(const Ravek::Ipv6Address& addr) const noexcept
  {
    using Ravek::Ipv6Detail::Mix;
    return static_cast<size_t>(Mix(addr.High() ^ Mix(addr.Low())));
  }
};

#endif
