#include "RavekSpecialPurpose.hh"

#include <array>

namespace Ravek {

namespace {

// The IPv4 Special-Purpose Address Registry's blocks that are not globally
// reachable, with multicast (RFC 5771) and the former class E (RFC 1112)
// as one /3. 192.0.0.0/24 holds two reachable /32s (192.0.0.9 and
// 192.0.0.10, anycast services); no list needs those, and the /24 stays
// whole.
constexpr std::array<SpecialPurposeBlock, 13> kIpv4Blocks{{
  {"0.0.0.0/8", "\"this network\"", "RFC 791"},
  {"10.0.0.0/8", "private-use", "RFC 1918"},
  {"100.64.0.0/10", "shared address space", "RFC 6598"},
  {"127.0.0.0/8", "loopback", "RFC 1122"},
  {"169.254.0.0/16", "link-local", "RFC 3927"},
  {"172.16.0.0/12", "private-use", "RFC 1918"},
  {"192.0.0.0/24", "IETF protocol assignments", "RFC 6890"},
  {"192.0.2.0/24", "documentation, TEST-NET-1", "RFC 5737"},
  {"192.168.0.0/16", "private-use", "RFC 1918"},
  {"198.18.0.0/15", "benchmarking", "RFC 2544"},
  {"198.51.100.0/24", "documentation, TEST-NET-2", "RFC 5737"},
  {"203.0.113.0/24", "documentation, TEST-NET-3", "RFC 5737"},
  {"224.0.0.0/3", "multicast and reserved, with the limited broadcast address", "RFC 5771, RFC 1112, RFC 919"},
}};

// The IPv6 Special-Purpose Address Registry's blocks that are not globally
// reachable, and the space outside 2000::/3 (::/3, 4000::/2, 8000::/1),
// which holds the registry's blocks below 2000:: and above 3fff:ffff:...
// (named on their own, for the comment a left-out prefix gets).
constexpr std::array<SpecialPurposeBlock, 15> kIpv6Blocks{{
  {"::/3", "outside the global unicast space 2000::/3", "RFC 4291"},
  {"::/128", "unspecified address", "RFC 4291"},
  {"::1/128", "loopback", "RFC 4291"},
  {"::ffff:0:0/96", "IPv4-mapped addresses", "RFC 4291"},
  {"64:ff9b:1::/48", "local-use IPv4/IPv6 translation", "RFC 8215"},
  {"100::/64", "discard-only", "RFC 6666"},
  {"2001:2::/48", "benchmarking", "RFC 5180"},
  {"2001:db8::/32", "documentation", "RFC 3849"},
  {"3fff::/20", "documentation", "RFC 9637"},
  {"4000::/2", "outside the global unicast space 2000::/3", "RFC 4291"},
  {"5f00::/16", "SRv6 SIDs", "RFC 9602"},
  {"8000::/1", "outside the global unicast space 2000::/3", "RFC 4291"},
  {"fc00::/7", "unique-local", "RFC 4193"},
  {"fe80::/10", "link-local unicast", "RFC 4291"},
  {"ff00::/8", "multicast", "RFC 4291"},
}};

constexpr std::array<SpecialPurposeBlock, 1> kIpv6Reachable{{
  {"64:ff9b::/96", "IPv4-IPv6 translation", "RFC 6052"},
}};

constexpr std::array<SpecialPurposeAsRange, 8> kAsRanges{{
  {0, 0, "a reserved AS number", "RFC 7607"},
  {23456, 23456, "AS_TRANS, the stand-in for 4-byte AS numbers on 2-byte sessions", "RFC 6793"},
  {64496, 64511, "a documentation AS number", "RFC 5398"},
  {64512, 65534, "a private-use AS number", "RFC 6996"},
  {65535, 65535, "a reserved AS number", "RFC 7300"},
  {65536, 65551, "a documentation AS number", "RFC 5398"},
  {4200000000u, 4294967294u, "a private-use AS number", "RFC 6996"},
  {4294967295u, 4294967295u, "a reserved AS number", "RFC 7300"},
}};

}  // namespace

template <>
std::span<const SpecialPurposeBlock> SpecialPurposeBlocks<Ipv4Family>()
{
  return kIpv4Blocks;
}

template <>
std::span<const SpecialPurposeBlock> SpecialPurposeBlocks<Ipv6Family>()
{
  return kIpv6Blocks;
}

template <>
std::span<const SpecialPurposeBlock> ReachableInsideSpecialPurpose<Ipv4Family>()
{
  return {};
}

template <>
std::span<const SpecialPurposeBlock> ReachableInsideSpecialPurpose<Ipv6Family>()
{
  return kIpv6Reachable;
}

std::span<const SpecialPurposeAsRange> SpecialPurposeAsRanges()
{
  return kAsRanges;
}

const SpecialPurposeAsRange* SpecialPurposeAs(uint32_t as)
{
  for (const auto& r : SpecialPurposeAsRanges())
    if (as >= r.first && as <= r.last)
      return &r;
  return nullptr;
}

}  // namespace Ravek
