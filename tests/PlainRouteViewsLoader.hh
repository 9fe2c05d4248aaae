// The RouteViews loader written the plain way: formatted extraction three
// tokens at a time, std::regex for the AS numbers, operator[] for every
// record, then one Coalesce(). The tests compare the real loader with it and
// bench/loader.sh times it for comparison.
#ifndef OSTREL_PLAIN_ROUTEVIEWS_LOADER_HH
#define OSTREL_PLAIN_ROUTEVIEWS_LOADER_HH

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "RavekOstrelIpv4Net2ASDb.hh"

namespace OstrelTest {

// The plain loader: formatted extraction, the regular expression, every
// record stored with operator[], one Coalesce(). Networks that are not strict
// dotted quads and AS numbers above 32 bits are left out, as the loader does.
inline bool ReferenceLoad(const std::string& path, Ravek::Ostrel::Ipv4Net2ASDb::NetASes& table)
{
  static const std::regex s_rgx("([0-9]+)", std::regex::ECMAScript | std::regex::optimize);
  table.Clear();
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  boost::iostreams::filtering_istream text;
  text.push(boost::iostreams::gzip_decompressor(15, 4096), 4096);
  text.push(file);
  std::string network, asField;
  uint16_t maskLen;
  while (text >> network >> maskLen >> asField) {
    Ravek::ipv4addr_t addr;
    if (maskLen > 32 || !Ravek::Ipv4Address::Parse(network, addr))
      continue;
    std::set<uint32_t> set;
    std::smatch match;
    while (std::regex_search(asField, match, s_rgx)) {
      try {
        unsigned long value = std::stoul(match.str());
        if (value <= UINT32_MAX)
          set.insert(static_cast<uint32_t>(value));
      } catch (const std::out_of_range&) {
      }
      asField = match.suffix().str();
    }
    table[Ravek::Ipv4Prefix(Ravek::Ipv4Address(addr), static_cast<uint8_t>(maskLen))] = std::move(set);
  }
  if (table.Empty())
    return false;
  table.Coalesce();
  return true;
}

}  // namespace OstrelTest

#endif
