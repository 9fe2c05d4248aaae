// Loads one RouteViews prefix-to-AS file into an Ipv4Net2ASDb and nothing
// else, for timing and peak-memory measurements (bench/loader.sh).
//
//   load_routeviews FILE
//
// Prints the entry count and the time LoadCAIDARouteViews took; exit status 0
// when the load returned true. The database is left to the end of the process
// rather than destroyed: tearing down the table is not part of the load.
#include <chrono>
#include <cstdio>

#include "RavekOstrelIpv4Net2ASDb.hh"

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ROUTEVIEWS-FILE\n", argv[0]);
    return 2;
  }
  auto& db = *new Ravek::Ostrel::Ipv4Net2ASDb;
  auto start = std::chrono::steady_clock::now();
  bool loaded = db.LoadCAIDARouteViews(argv[1]);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s: %u entries, %.1f ms\n", loaded ? "loaded" : "failed", db.Entries().Size(), took.count());
  return loaded ? 0 : 1;
}
