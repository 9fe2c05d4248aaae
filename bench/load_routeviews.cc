// Loads one RouteViews prefix-to-AS file into an Ipv4Net2ASDb and nothing
// else, for timing and peak-memory measurements (bench/loader.sh).
//
//   load_routeviews [--plain] FILE
//
// Prints the entry count, the records read and lines skipped, and the time
// the load took; for a failed load also why the file was not read whole.
// Exit status 0 when the load returned true. The table is left to the end of the process rather
// than destroyed: tearing it down is not part of the load.
//
// --plain loads the file the straightforward way instead, for comparison:
// formatted extraction three tokens at a time, std::regex for the AS numbers,
// operator[] for every record, then Coalesce() on the full table.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "RavekOstrelIpv4Net2ASDb.hh"
#include "PlainRouteViewsLoader.hh"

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
  Ravek::Ostrel::RouteViewsLoadReport report;
  auto start = std::chrono::steady_clock::now();
  bool loaded = plain ? OstrelTest::ReferenceLoad(path, table) : db.LoadCAIDARouteViews(path, report);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (plain)
    std::printf("%s: %u entries, %.1f ms\n", loaded ? "loaded" : "failed", table.Size(), took.count());
  else
    std::printf("%s: %u entries; %llu records, %llu lines skipped%s%s; %.1f ms\n", loaded ? "loaded" : "failed",
                db.Entries().Size(), static_cast<unsigned long long>(report.records),
                static_cast<unsigned long long>(report.skippedLines), report.problem.empty() ? "" : "; ",
                report.problem.c_str(), took.count());
  return loaded ? 0 : 1;
}
