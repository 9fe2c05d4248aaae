// Loads one RouteViews prefix-to-AS file into an Ipv4Net2ASDb and nothing
// else, for timing and peak-memory measurements (bench/loader.sh).
//
//   load_routeviews [--plain] FILE
//
// Prints the entry count and the time the load took; exit status 0 when the
// load returned true. The table is left to the end of the process rather
// than destroyed: tearing it down is not part of the load.
//
// --plain loads the file the straightforward way instead, for comparison:
// formatted extraction three tokens at a time, std::regex for the AS numbers,
// operator[] for every record, then Coalesce() on the full table.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <boost/iostreams/filter/gzip.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include "RavekOstrelIpv4Net2ASDb.hh"
#include "../tests/PlainRouteViewsLoader.hh"

namespace {

using NetASes = Ravek::Ostrel::Ipv4Net2ASDb::NetASes;

}  // namespace

int main(int argc, char** argv)
{
  bool plain = argc == 3 && std::strcmp(argv[1], "--plain") == 0;
  if (argc != 2 && !plain) {
    std::fprintf(stderr, "usage: %s [--plain] ROUTEVIEWS-FILE\n", argv[0]);
    return 2;
  }
  const std::string path = argv[argc - 1];
  auto& db = *new Ravek::Ostrel::Ipv4Net2ASDb;
  auto& table = *new NetASes;
  auto start = std::chrono::steady_clock::now();
  bool loaded = plain ? OstrelTest::ReferenceLoad(path, table) : db.LoadCAIDARouteViews(path);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s: %u entries, %.1f ms\n", loaded ? "loaded" : "failed", plain ? table.Size() : db.Entries().Size(),
              took.count());
  return loaded ? 0 : 1;
}
