// routeviews-tool: the library's side of the comparison of longest matches
// with the independent reader tests/e2e/longest_match.py.
//
//   routeviews-tool FILE    reads the RouteViews file (either family, any
//                           encoding, default routes kept) into
//                           announced-routes tables, then
//                           answers each address on standard input, one a
//                           line, with "PREFIX ORIGINS" (the longest
//                           announced prefix holding it and its origins,
//                           ascending, comma-separated), "-" when none holds
//                           it, "invalid" for a text that is no address
//
// Status 0; 1 with the reason on standard error when the file is not read.
#include <iostream>
#include <string>

#include "ostrel/inputs/RouteViewsReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

template <typename F>
void Answer(const AnnouncedRoutes<F>& table, const typename F::Key& address, std::string& out)
{
  const uint32_t i = table.LongestMatch(address);
  if (i == table.NoEntry) {
    out += "-\n";
    return;
  }
  out += table.Prefix(i).ToString();
  out += ' ';
  const char* comma = "";
  for (uint32_t origin : table.Origins(i)) {
    out += comma;
    out += std::to_string(origin);
    comma = ",";
  }
  out += '\n';
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: routeviews-tool FILE < addresses\n";
    return 2;
  }
  RouteViewsTables tables(true);
  RouteViewsLoadReport report;
  if (!ReadRouteViewsTables(argv[1], ASFieldRule::Digits, tables, report) || report.records == 0) {
    std::cerr << argv[1] << ": " << (report.problem.empty() ? "no records" : report.problem) << " (offset "
              << report.offset << ")\n";
    return 1;
  }
  const AnnouncedRoutes<Ipv4Family> ipv4 = tables.builder4.Build();
  const AnnouncedRoutes<Ipv6Family> ipv6 = tables.builder6.Build();
  std::cerr << argv[1] << ": " << Describe(report.encoding) << ", " << report.records << " records ("
            << ipv4.Size() << " IPv4 and " << ipv6.Size() << " IPv6 prefixes), " << report.skippedLines
            << " lines skipped\n";
  std::string line, out;
  while (std::getline(std::cin, line)) {
    uint32_t v4 = 0;
    Ipv6Address v6;
    if (Ipv4Family::ParseAddress(line, v4))
      Answer(ipv4, v4, out);
    else if (Ipv6Family::ParseAddress(line, v6))
      Answer(ipv6, v6, out);
    else
      out += "invalid\n";
    if (out.size() > (1 << 16)) {
      std::cout << out;
      out.clear();
    }
  }
  std::cout << out;
  return std::cout.flush() ? 0 : 1;
}
