/*
 * Feeds a RouteViews file through the shared line scanner into tables of both families.
 */
#include "ostrel/inputs/RouteViewsReader.hh"

namespace Ravek::Ostrel {

bool ReadRouteViewsTables(const std::string& path, ASFieldRule rule, RouteViewsTables& tables,
                          RouteViewsLoadReport& report, const RawBytesObserver& raw)
{
  // The IPv6 width, since one file may mix families; ParsePrefix refuses IPv4 lengths above 32.
  RouteViewsScanner scanner(static_cast<uint8_t>(Ipv6Family::Bits), rule);
  return ReadRouteViewsText(path, scanner, tables, report, TextEncodings::Any, raw);
}

}  // namespace Ravek::Ostrel
