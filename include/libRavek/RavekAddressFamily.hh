// Address families for the generic routing structures: one traits type per
// family, so that a table, an index or a coalescer is written once and
// instantiated for IPv4 and IPv6.
//
// A family gives:
//  - Key: the address as an unsigned number with the first bit on the wire
//    as its most significant bit (uint32_t for IPv4, Ipv6Address for IPv6);
//    keys compare in address order, and a prefix is (network key, length);
//  - Bits: the address width, 32 or 128;
//  - Masked(key, len): the key with every bit after the first len cleared;
//  - Chunk(key, first, width): the width bits (1 to 32) of the key that
//    start at bit first (0 is the most significant), as a number; bits past
//    the end of the address read as zeros;
//  - Span(len, key): the key plus 2^(Bits - len) for len >= 1, the first
//    address after a prefix of that length starting at key (wrapping to 0
//    after the last prefix);
//  - Parse and print of addresses and prefixes through the family's values.
#ifndef RAVEK_ADDRESSFAMILY_HH
#define RAVEK_ADDRESSFAMILY_HH

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "RavekIpv4Address.hh"
#include "RavekIpv4Prefix.hh"
#include "RavekIpv6Address.hh"
#include "RavekIpv6Prefix.hh"

namespace Ravek {

namespace AddressFamilyDetail {
// The decimal digits of each octet followed by a dot, padded to 4 bytes.
inline constexpr std::array<std::array<char, 4>, 256> kOctetTexts = [] {
  std::array<std::array<char, 4>, 256> texts{};
  for (unsigned octet = 0; octet < 256; ++octet) {
    size_t at = 0;
    if (octet >= 100)
      texts[octet][at++] = static_cast<char>('0' + octet / 100);
    if (octet >= 10)
      texts[octet][at++] = static_cast<char>('0' + octet / 10 % 10);
    texts[octet][at++] = static_cast<char>('0' + octet % 10);
    texts[octet][at] = '.';
  }
  return texts;
}();
}  // namespace AddressFamilyDetail

struct Ipv4Family {
  using Key = ipv4addr_t;
  using Address = Ipv4Address;
  using Prefix = Ipv4Prefix;
  static constexpr unsigned Bits = 32;
  static constexpr const char* Name = "IPv4";
  // Longest text of an address and of a prefix.
  static constexpr size_t MaxAddressText = 15;
  static constexpr size_t MaxPrefixText = 18;

  static constexpr Key Masked(Key key, unsigned len) { return len == 0 ? 0 : key & (~Key{0} << (32 - len)); }
  static constexpr bool Bit(Key key, unsigned i) { return (key >> (31 - i)) & 1; }
  static constexpr uint32_t Chunk(Key key, unsigned first, unsigned width)
  {
    const uint64_t wide = uint64_t{key} << 32;  // bits past the end are zeros
    return first >= 32 ? 0 : static_cast<uint32_t>((wide << first) >> (64 - width));
  }
  static constexpr Key Span(unsigned len, Key key) { return key + (len == 0 ? 0 : Key{1} << (32 - len)); }
  static constexpr Key Last(Key network, unsigned len) { return network | ~(len == 0 ? 0 : ~Key{0} << (32 - len)); }

  static bool ParseAddress(std::string_view text, Key& key) { return Ipv4Address::Parse(text, key); }
  static bool ParsePrefix(std::string_view text, Key& network, unsigned& len)
  {
    Ipv4Prefix prefix;
    if (!Ipv4Prefix::Parse(text, prefix))
      return false;
    network = prefix.Network().Raw();
    len = prefix.MaskLength();
    return true;
  }
  static Prefix MakePrefix(Key network, unsigned len) { return Ipv4Prefix(Ipv4Address(network), static_cast<uint8_t>(len)); }
  // Writes the dotted quad; returns the end of the text (no terminator).
  // Bytes up to out + MaxAddressText may be written past that end.
  static char* ToChars(Key key, char* out)
  {
    // An octet's digits and its dot as one 4-byte copy, without a branch.
    for (int shift = 24; shift > 0; shift -= 8) {
      const unsigned octet = (key >> shift) & 0xff;
      std::memcpy(out, AddressFamilyDetail::kOctetTexts[octet].data(), 4);
      out += 2 + (octet >= 10) + (octet >= 100);
    }
    const unsigned octet = key & 0xff;
    std::memcpy(out, AddressFamilyDetail::kOctetTexts[octet].data(), 3);
    return out + 1 + (octet >= 10) + (octet >= 100);
  }

};

struct Ipv6Family {
  using Key = Ipv6Address;
  using Address = Ipv6Address;
  using Prefix = Ipv6Prefix;
  static constexpr unsigned Bits = 128;
  static constexpr const char* Name = "IPv6";
  static constexpr size_t MaxAddressText = Ipv6Address::MaxTextLength;
  static constexpr size_t MaxPrefixText = Ipv6Address::MaxTextLength + 4;

  static constexpr Key Masked(const Key& key, unsigned len) { return key.Masked(len); }
  static constexpr bool Bit(const Key& key, unsigned i) { return key.Bit(i); }
  static constexpr uint32_t Chunk(const Key& key, unsigned first, unsigned width)
  {
    if (first >= 128)
      return 0;
    // The 64 bits starting at first, zeros past the end.
    uint64_t window;
    if (first == 0)
      window = key.High();
    else if (first < 64)
      window = (key.High() << first) | (key.Low() >> (64 - first));
    else
      window = key.Low() << (first - 64);
    return static_cast<uint32_t>(window >> (64 - width));
  }
  static constexpr Key Span(unsigned len, const Key& key)
  {
    if (len == 0)
      return key;
    if (len <= 64)
      return Key(key.High() + (uint64_t{1} << (64 - len)), key.Low());
    const uint64_t low = key.Low() + (uint64_t{1} << (128 - len));
    return Key(low < key.Low() ? key.High() + 1 : key.High(), low);
  }
  static constexpr Key Last(const Key& network, unsigned len) { return Ipv6Prefix(network, len).Last(); }

  static bool ParseAddress(std::string_view text, Key& key) { return Ipv6Address::Parse(text, key); }
  static bool ParsePrefix(std::string_view text, Key& network, unsigned& len)
  {
    Ipv6Prefix prefix;
    if (!Ipv6Prefix::Parse(text, prefix))
      return false;
    network = prefix.Network();
    len = prefix.MaskLength();
    return true;
  }
  static Prefix MakePrefix(const Key& network, unsigned len) { return Ipv6Prefix(network, len); }
  static char* ToChars(const Key& key, char* out) { return key.ToChars(out); }
};

}  // namespace Ravek

#endif
