// IPv6 addresses and prefixes as small values: strict parsing that says why
// a text is refused, the canonical text, prefix arithmetic, and printing
// without allocation for bulk output.
#include <libRavek/RavekIpv6Prefix.hh>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>

using namespace Ravek;

int main()
{
  Ipv6Address addr;
  Ipv6ParseError why;
  if (!Ipv6Address::Parse("fe80::1%eth0", addr, why))
    std::cout << "refused: " << Describe(why) << '\n';  // refused: a zone ('%...') is not allowed
  Ipv6Address::Parse("2001:DB8:0:0:1:0:0:1", addr);
  std::cout << addr.ToString() << '\n';                  // 2001:db8::1:0:0:1

  Ipv6Prefix net;
  if (!Ipv6Prefix::Parse("2001:db8::1/32", net, why))
    std::cout << "refused: " << Describe(why) << '\n';  // refused: address bits set beyond the length
  Ipv6Prefix::Parse("2001:db8::/32", net);
  std::cout << net.Contains(addr) << ' ' << net.Last().ToString() << '\n';  // 1 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff
  std::cout << net.Upper()->ToString() << ' ' << net.Parent()->ToString() << '\n';  // 2001:db8:8000::/33 2001:db8::/31

  char text[Ipv6Prefix::MaxTextLength];           // bulk output: no allocation per value
  std::fwrite(text, 1, static_cast<size_t>(net.ToChars(text) - text), stdout);
  std::putchar('\n');                              // 2001:db8::/32

  std::map<Ipv6Prefix, uint32_t> origins;  // ordered by network, then length
  origins[Ipv6Prefix(addr, 48)] = 64501;
  origins[net] = 64500;
  for (const auto& [prefix, as] : origins)
    std::cout << prefix.ToString() << " AS" << as << '\n';  // 2001:db8::/32 AS64500, then 2001:db8::/48 AS64501

  std::cout << Ipv6Address::Ipv4Mapped(0xc0000201).ToString() << '\n';  // ::ffff:192.0.2.1
  return 0;
}
