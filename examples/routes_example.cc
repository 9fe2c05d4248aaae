// Fills a prefix table with origin AS sets, coalesces it and answers
// longest-prefix matches: the library as an outside program uses it.
#include <libRavek/RavekIpv4Routes.hh>

#include <cstdint>
#include <iostream>
#include <set>
#include <vector>

using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;

static Ipv4Prefix P(const char* text)
{
  Ipv4Prefix pfx;
  if (!Ipv4Prefix::Parse(text, pfx))
    std::cerr << "bad prefix " << text << '\n';
  return pfx;
}

static std::ostream& operator<<(std::ostream& os, const std::set<uint32_t>& ases)
{
  const char* sep = "";
  for (uint32_t as : ases) {
    os << sep << "AS" << as;
    sep = " ";
  }
  return os;
}

int main()
{
  Ipv4Routes<std::set<uint32_t>> origins;
  origins[P("192.0.2.0/25")] = {64500};
  origins[P("192.0.2.128/25")] = {64500};  // sibling of the first, same origin
  origins[P("198.51.100.0/24")] = {64501, 64502};
  origins[P("198.51.100.64/26")] = {64501, 64502};  // covered, same origins
  origins[P("203.0.113.0/24")] = {64503};
  origins[P("203.0.113.128/25")] = {64504};  // more specific, other origin

  std::cout << "entries before coalescing: " << origins.Size() << '\n';
  origins.Coalesce();
  std::vector<std::pair<Ipv4Prefix, std::set<uint32_t>>> list;
  origins.SortByKey(list, true);
  std::cout << "entries after coalescing: " << origins.Size() << '\n';
  for (const auto& [pfx, ases] : list)
    std::cout << "  " << pfx.ToString() << "  " << ases << '\n';

  for (const char* text : {"192.0.2.200", "198.51.100.70", "203.0.113.5", "203.0.113.200", "8.8.8.8"}) {
    std::pair<Ipv4Prefix, std::set<uint32_t>> match;
    if (origins.FindLongest(Ipv4Address(std::string(text)), match))
      std::cout << text << " -> " << match.first.ToString() << "  " << match.second << '\n';
    else
      std::cout << text << " -> not routed\n";
  }

  // A table used as a set of prefixes: all values 1, coalesced to the
  // smallest list that covers the same addresses.
  Ipv4Routes<uint8_t> set;
  for (const char* text : {"10.0.0.0/26", "10.0.0.64/26", "10.0.0.128/25", "10.0.1.0/24", "10.0.1.7/32"})
    set[P(text)] = 1;
  set.Coalesce();
  std::vector<Ipv4Prefix> keys;
  set.GetAllKeys(keys);
  std::cout << "prefix set coalesced to:";
  for (const auto& pfx : keys)
    std::cout << ' ' << pfx.ToString();
  std::cout << " (" << set.AddressesCovered() << " addresses)\n";
  return 0;
}
