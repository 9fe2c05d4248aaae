// An announced-routes table of IPv6 prefixes: built from records, asked for
// the longest match of an address, the covering prefix and the
// more-specifics of a prefix, each AS's prefixes, and coalesced.
#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekCoalesce.hh>
#include <libRavek/RavekOriginIndex.hh>

#include <cstdint>
#include <iostream>
#include <vector>

using Ravek::Ipv6Address;
using Ravek::Ipv6Family;
using Ravek::Ipv6Prefix;

static Ipv6Prefix P(const char* text)
{
  Ipv6Prefix prefix;
  if (!Ipv6Prefix::Parse(text, prefix))
    std::cerr << "bad prefix " << text << '\n';
  return prefix;
}

int main()
{
  using Builder = Ravek::AnnouncedRoutesBuilder<Ipv6Family>;
  Builder builder(Builder::Repeats::KeepLast);  // a repeated prefix keeps its last record
  const std::vector<uint32_t> a{64500}, b{64501, 64502}, c{64503};
  builder.Add(P("2001:db8::/32").Network(), 32, a);
  builder.Add(P("2001:db8:1::/48").Network(), 48, b);
  builder.Add(P("2001:db8:1:1::/64").Network(), 64, a);
  builder.Add(P("2001:db8:2::/48").Network(), 48, c);
  const Ravek::AnnouncedRoutes<Ipv6Family> table = builder.Build();

  Ipv6Address addr;
  Ipv6Address::Parse("2001:db8:1:ffff::1", addr);
  const uint32_t i = table.LongestMatch(addr);  // 2001:db8:1::/48, AS64501 AS64502
  if (i == table.NoEntry)
    return 1;
  std::cout << addr.ToString() << " in " << table.Prefix(i).ToString() << ':';
  for (uint32_t as : table.Origins(i))
    std::cout << " AS" << as;
  std::cout << '\n';

  const Ipv6Prefix asked = P("2001:db8:1:100::/56");
  const auto cover = table.Covering(asked.Network(), asked.MaskLength());  // the /48, not exact
  if (cover.Found())
    std::cout << asked.ToString() << " covered by " << table.Prefix(cover.index).ToString()
              << (cover.exact ? " (exact)" : "") << '\n';

  std::cout << "inside 2001:db8::/32:";
  for (uint32_t j : table.MoreSpecifics(P("2001:db8::/32").Network(), 32))
    std::cout << ' ' << table.Prefix(j).ToString();
  std::cout << '\n';

  const Ravek::OriginIndex byAs(table);
  std::cout << "AS64500:";
  for (uint32_t j : byAs.EntriesOf(64500))
    std::cout << ' ' << table.Prefix(j).ToString();
  std::cout << '\n';

  // Coalescing keeps all four: the nearest covering prefix of the /64 is the
  // /48 of other origins, and no longest-match answer may change.
  std::cout << Ravek::Coalesce<Ipv6Family>(table.PrefixValues()).size() << " prefixes after coalescing\n";
  return 0;
}
