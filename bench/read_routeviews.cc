// Reads one RouteViews prefix-to-AS file into announced-routes tables and
// nothing else, for timing against zcat (bench/reader.sh).
//
//   read_routeviews FILE
//
// The file goes through the one reading of RouteViews text into the tables
// of the database build (RouteViewsTables, ostrel/inputs/RouteViewsReader.hh),
// each line into the table of its family, default routes kept. Prints the
// prefixes of each table, the records read and lines skipped, the bytes of
// the tables and the time the read took. Exit status 0 when the file was read
// whole. The tables are left to the end of the process rather than
// destroyed: tearing them down is not part of the read.
#include <chrono>
#include <cstdio>
#include <string>

#include "ostrel/inputs/RouteViewsReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROUTEVIEWS-FILE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  auto& tables = *new RouteViewsTables(true);
  RouteViewsLoadReport report;
  const auto start = std::chrono::steady_clock::now();
  const bool read = ReadRouteViewsTables(path, ASFieldRule::Strict, tables, report) && report.records > 0;
  auto& ipv4 = *new AnnouncedRoutes<Ipv4Family>(read ? tables.builder4.Build() : AnnouncedRoutes<Ipv4Family>());
  auto& ipv6 = *new AnnouncedRoutes<Ipv6Family>(read ? tables.builder6.Build() : AnnouncedRoutes<Ipv6Family>());
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s (%s): %u IPv4 and %u IPv6 prefixes, %zu + %zu bytes; %llu records, %llu lines skipped%s%s; %.1f ms\n",
              read ? "read" : "failed", Describe(report.encoding), ipv4.Size(), ipv6.Size(), ipv4.MemoryBytes(),
              ipv6.MemoryBytes(), static_cast<unsigned long long>(report.records),
              static_cast<unsigned long long>(report.skippedLines), report.problem.empty() ? "" : "; ",
              report.problem.c_str(), took.count());
  return read ? 0 : 1;
}
