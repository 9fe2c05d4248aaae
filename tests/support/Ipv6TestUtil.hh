// The C library's reading and writing of IPv6 text, as the oracle for
// Ipv6Address and Ipv6Prefix, and a prefix reader built on it; random addresses of the shapes whose text forms
// differ (zero runs, IPv4-mapped and IPv4-compatible addresses), and random
// valid texts of an address. Used by the tests and the fuzz targets.
#ifndef OSTREL_IPV6_TEST_UTIL_HH
#define OSTREL_IPV6_TEST_UTIL_HH

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <libRavek/RavekIpv6Address.hh>
#include <libRavek/RavekIpv6Prefix.hh>

namespace Ipv6Test {

// What inet_pton(AF_INET6) makes of the text; a text with a NUL in it is
// no address (inet_pton would stop reading at the NUL).
inline std::optional<Ravek::Ipv6Address> Pton(std::string_view text)
{
  const std::string copy(text);
  in6_addr a{};
  if (copy.find('\0') != std::string::npos || inet_pton(AF_INET6, copy.c_str(), &a) != 1)
    return std::nullopt;
  return Ravek::Ipv6Address::FromBytes(a.s6_addr);
}

// What inet_ntop(AF_INET6) writes for the address.
inline std::string Ntop(const Ravek::Ipv6Address& addr)
{
  in6_addr a{};
  const auto bytes = addr.Bytes();
  for (size_t i = 0; i < 16; ++i)
    a.s6_addr[i] = bytes[i];
  char text[INET6_ADDRSTRLEN];
  return inet_ntop(AF_INET6, &a, text, sizeof text) ? std::string(text) : std::string("(inet_ntop failed)");
}

// Bit i (0 the most significant) of the address, from its bytes.
inline bool BitOf(const Ravek::Ipv6Address& addr, unsigned i) { return (addr.Bytes()[i / 8] >> (7 - i % 8)) & 1; }

// The first n bits of x, then the bits of y, one bit at a time.
inline Ravek::Ipv6Address Splice(const Ravek::Ipv6Address& x, const Ravek::Ipv6Address& y, unsigned n)
{
  auto bytes = y.Bytes();
  for (unsigned i = 0; i < n && i < 128; ++i) {
    const auto bit = static_cast<uint8_t>(0x80u >> (i % 8));
    bytes[i / 8] = static_cast<uint8_t>(BitOf(x, i) ? bytes[i / 8] | bit : bytes[i / 8] & ~bit);
  }
  return Ravek::Ipv6Address::FromBytes(bytes.data());
}

// The address with the bits from position n on cleared.
inline Ravek::Ipv6Address ClearFrom(const Ravek::Ipv6Address& addr, unsigned n)
{
  return Splice(addr, Ravek::Ipv6Address(), n);
}

// Independent reading of "addr/len": inet_pton for the address, a length of
// 0 to 128 in digits without leading zeros, no bit set from the length on.
inline std::optional<Ravek::Ipv6Prefix> PrefixOracle(std::string_view text)
{
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const auto addr = Pton(text.substr(0, slash));
  const std::string digits(text.substr(slash + 1));
  if (!addr || digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0') ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const unsigned length = static_cast<unsigned>(std::stoul(digits));
  if (length > 128)
    return std::nullopt;
  for (unsigned i = length; i < 128; ++i)
    if (BitOf(*addr, i))
      return std::nullopt;
  return Ravek::Ipv6Prefix(*addr, length);
}

inline Ravek::Ipv6Address FromGroups(const uint16_t (&groups)[8])
{
  uint64_t high = 0, low = 0;
  for (int i = 0; i < 4; ++i) {
    high = high << 16 | groups[i];
    low = low << 16 | groups[4 + i];
  }
  return {high, low};
}

// A random address of one of the shapes whose text forms differ: any 128
// bits; groups that are often zero, 0xffff or small; one or two runs of zero
// groups; IPv4-mapped; IPv4-compatible; the groups around those forms.
inline Ravek::Ipv6Address RandomAddress(std::mt19937_64& rng)
{
  auto group = [&rng]() -> uint16_t {
    switch (rng() % 4) {
    case 0:
      return 0;
    case 1:
      return static_cast<uint16_t>(rng() % 16);
    case 2:
      return 0xffff;
    default:
      return static_cast<uint16_t>(rng());
    }
  };
  uint16_t g[8];
  for (auto& x : g)
    x = static_cast<uint16_t>(rng());
  switch (rng() % 7) {
  case 0:
    break;
  case 1:
    for (auto& x : g)
      x = group();
    break;
  case 2:  // one or two zero runs among non-zero groups
    for (auto& x : g)
      x = static_cast<uint16_t>(rng() | 1);
    for (int runs = 1 + static_cast<int>(rng() % 2); runs > 0; --runs) {
      const unsigned start = rng() % 8, length = 1 + rng() % (8 - start);
      for (unsigned i = start; i < start + length; ++i)
        g[i] = 0;
    }
    break;
  case 3:
    return Ravek::Ipv6Address::Ipv4Mapped(static_cast<uint32_t>(rng()));
  case 4:  // IPv4-compatible, ::a.b.c.d
    return {0, rng() % 4 == 0 ? rng() % 0x10000 : static_cast<uint32_t>(rng())};
  case 5:  // ::ffff:0:0/96 and its neighbours
    for (int i = 0; i < 5; ++i)
      g[i] = rng() % 8 == 0 ? static_cast<uint16_t>(1) : static_cast<uint16_t>(0);
    g[5] = static_cast<uint16_t>(rng() % 3 == 0 ? 0xfffe + rng() % 2 : rng() % 2 ? 0xffff : 0);
    g[6] = group();
    g[7] = group();
    break;
  default:  // a single non-zero group
    for (auto& x : g)
      x = 0;
    g[rng() % 8] = static_cast<uint16_t>(rng() | 1);
    break;
  }
  return FromGroups(g);
}

// A text of addr in a random one of its forms: any case, leading zeros, "::"
// for any run of zero groups (not only the longest), a dotted quad for the
// last two groups.
inline std::string RandomForm(const Ravek::Ipv6Address& addr, std::mt19937_64& rng)
{
  static const char hexLower[] = "0123456789abcdef", hexUpper[] = "0123456789ABCDEF";
  const bool dotted = rng() % 4 == 0;
  const unsigned groups = dotted ? 6 : 8;
  // A run of zero groups to write as "::", or none.
  int gapStart = -1, gapEnd = -1;
  if (rng() % 4 != 0) {
    std::vector<std::pair<int, int>> runs;
    for (unsigned i = 0; i < groups; ++i)
      for (unsigned j = i; j < groups && addr.Group(j) == 0; ++j)
        runs.emplace_back(i, j + 1);
    if (!runs.empty())
      std::tie(gapStart, gapEnd) = runs[rng() % runs.size()];
  }
  std::string text;
  for (int i = 0; i < static_cast<int>(groups); ++i) {
    if (i == gapStart) {
      text += "::";
      i = gapEnd - 1;
      continue;
    }
    if (i != 0 && i != gapEnd)
      text += ':';
    const unsigned g = addr.Group(static_cast<unsigned>(i));
    unsigned digits = g >= 0x1000 ? 4 : g >= 0x100 ? 3 : g >= 0x10 ? 2 : 1;
    digits += static_cast<unsigned>(rng() % (5 - digits));  // leading zeros
    const char* hex = rng() % 2 ? hexUpper : hexLower;
    for (int d = static_cast<int>(digits) - 1; d >= 0; --d)
      text += hex[(g >> (4 * d)) & 0xf];
  }
  if (dotted) {
    if (gapEnd != 6)
      text += ':';
    const uint32_t v4 = addr.EmbeddedIpv4();
    text += std::to_string(v4 >> 24) + '.' + std::to_string(v4 >> 16 & 0xff) + '.' + std::to_string(v4 >> 8 & 0xff) +
            '.' + std::to_string(v4 & 0xff);
  }
  return text;
}

}  // namespace Ipv6Test

#endif
