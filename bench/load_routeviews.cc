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

namespace {

using NetASes = Ravek::Ostrel::Ipv4Net2ASDb::NetASes;

bool PlainLoad(const std::string& path, NetASes& table)
{
  static const std::regex s_rgx("([0-9]+)", std::regex::ECMAScript | std::regex::optimize);
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  boost::iostreams::filtering_istream text;
  text.push(boost::iostreams::gzip_decompressor(15, 4096));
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
  bool loaded = plain ? PlainLoad(path, table) : db.LoadCAIDARouteViews(path);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  std::printf("%s: %u entries, %.1f ms\n", loaded ? "loaded" : "failed", plain ? table.Size() : db.Entries().Size(),
              took.count());
  return loaded ? 0 : 1;
}
