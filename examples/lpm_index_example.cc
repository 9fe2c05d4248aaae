// Builds the longest-prefix-match index of both address families and looks
// addresses up in it: the library as an outside program uses it.
#include <libRavek/RavekLpmIndex.hh>

#include <cstdint>
#include <iostream>
#include <set>
#include <vector>

using Ravek::Ipv4Family;
using Ravek::Ipv6Address;
using Ravek::Ipv6Family;
using Ravek::Ipv6Prefix;
using Ravek::LpmIndex;
using ASSet = std::set<uint32_t>;

int main()
{
  // IPv6: routes naming their values by id, as a table that interns its
  // origin sets has them.
  Ipv6Prefix documentation, customer;
  Ipv6Prefix::Parse("2001:db8::/32", documentation);
  Ipv6Prefix::Parse("2001:db8:1::/48", customer);
  LpmIndex<Ipv6Family, ASSet> index6({{documentation.Network(), documentation.MaskLength(), 0},
                                      {customer.Network(), customer.MaskLength(), 1}},
                                     {{64500}, {64501, 64502}});
  for (const char* text : {"2001:db8:1:2::1", "2001:db8:ff::1", "2001:db9::1"}) {
    Ipv6Address addr;
    Ipv6Address::Parse(text, addr);
    LpmIndex<Ipv6Family, ASSet>::Match m;
    std::cout << text << " -> ";
    if (index6.Lookup(addr, m))
      std::cout << m.prefix.ToString() << ", " << m.value->size() << " origin(s)\n";
    else
      std::cout << "not routed\n";
  }

  // IPv4: from an Ipv4Routes table, equal values sharing one id.
  Ravek::Ipv4Routes<ASSet> table;
  Ravek::Ipv4Prefix wide, narrow;
  Ravek::Ipv4Prefix::Parse("192.0.2.0/24", wide);
  Ravek::Ipv4Prefix::Parse("192.0.2.128/25", narrow);
  table[wide] = {64500};
  table[narrow] = {64500};
  const LpmIndex<Ipv4Family, ASSet> index4(table);
  LpmIndex<Ipv4Family, ASSet>::Match m;
  uint32_t addr = 0;
  Ravek::Ipv4Address::Parse("192.0.2.200", addr);
  if (index4.Lookup(addr, m))
    std::cout << "192.0.2.200 -> " << m.prefix.ToString() << ", value " << m.valueId << " of "
              << index4.Values().size() << '\n';
  return 0;
}
