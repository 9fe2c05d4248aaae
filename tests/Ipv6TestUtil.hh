// The C library's reading and writing of IPv6 text, as the oracle for
// Ipv6Address and Ipv6Prefix, and random addresses of the shapes whose text
// forms differ (zero runs, IPv4-mapped and IPv4-compatible addresses). Used by
// the tests and the fuzz targets.
#ifndef OSTREL_IPV6_TEST_UTIL_HH
#define OSTREL_IPV6_TEST_UTIL_HH

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <libRavek/RavekIpv6Address.hh>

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

}  // namespace Ipv6Test

#endif
