// Reads one RouteViews prefix-to-AS file into announced-routes tables and
// nothing else, for timing against zcat (bench/reader.sh).
//
//   read_routeviews [-4 | -6] FILE
//
// -4 and -6 read the records of that family alone (LoadAnnouncedRoutes<F>);
// without either, both families at once, each line into its own table, as a
// program that takes files of either family does. Prints the prefixes of
// each table, the records read and lines skipped, the bytes of the tables
// and the time the read took. Exit status 0 when the file was read whole.
// The tables are left to the end of the process rather than destroyed:
// tearing them down is not part of the read.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "ostrel/inputs/RouteViewsReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

int main(int argc, char** argv)
{
  const bool only4 = argc == 3 && std::strcmp(argv[1], "-4") == 0;
  const bool only6 = argc == 3 && std::strcmp(argv[1], "-6") == 0;
  if (argc != 2 && !only4 && !only6) {
    std::fprintf(stderr, "usage: %s [-4 | -6] ROUTEVIEWS-FILE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[argc - 1];
  auto& ipv4 = *new AnnouncedRoutes<Ipv4Family>;
  auto& ipv6 = *new AnnouncedRoutes<Ipv6Family>;
  RouteViewsLoadReport report;
  const auto start = std::chrono::steady_clock::now();
  const bool read = only4   ? LoadAnnouncedRoutes(path, ipv4, report)
                    : only6 ? LoadAnnouncedRoutes(path, ipv6, report)
                            : LoadAnnouncedRoutes(path, ipv4, ipv6, report);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s (%s): %u IPv4 and %u IPv6 prefixes, %zu + %zu bytes; %llu records, %llu lines skipped%s%s; %.1f ms\n",
              read ? "read" : "failed", Describe(report.encoding), ipv4.Size(), ipv6.Size(), ipv4.MemoryBytes(),
              ipv6.MemoryBytes(), static_cast<unsigned long long>(report.records),
              static_cast<unsigned long long>(report.skippedLines), report.problem.empty() ? "" : "; ",
              report.problem.c_str(), took.count());
  return read ? 0 : 1;
}
