// The routes an MRT read hands on, gathered as plain values for comparison:
// the tests' and fuzz targets' sink for the MRT reader.
#ifndef OSTREL_TEST_MRTROUTES_HH
#define OSTREL_TEST_MRTROUTES_HH

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "ostrel/inputs/MrtReader.hh"

namespace OstrelTest {

struct MrtRouteSeen {
  std::string prefix;  // "10.0.0.0/8", "2001:db8::/32"
  std::vector<uint32_t> origins;
  uint32_t peers = 0;
  uint32_t entries = 0;
  uint64_t offset = 0;
  bool isDefault = false;

  bool operator==(const MrtRouteSeen&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const MrtRouteSeen& r)
{
  os << r.prefix << " origins {";
  for (size_t i = 0; i < r.origins.size(); ++i)
    os << (i ? "," : "") << r.origins[i];
  return os << "} peers " << r.peers << " entries " << r.entries << " at " << r.offset;
}

template <typename F>
MrtRouteSeen Seen(const Ravek::Ostrel::MrtRoute<F>& route)
{
  char text[F::MaxAddressText + 1];
  char* end = F::ToChars(route.network, text);
  MrtRouteSeen seen;
  seen.prefix = std::string(text, end) + "/" + std::to_string(route.length);
  seen.origins.assign(route.origins.begin(), route.origins.end());
  seen.peers = route.peers;
  seen.entries = route.entries;
  seen.offset = route.offset;
  seen.isDefault = route.IsDefault();
  return seen;
}

class MrtRouteList final : public Ravek::Ostrel::MrtRouteSink {
public:
  void Route(const Ravek::Ostrel::MrtRoute<Ravek::Ipv4Family>& route) override { routes.push_back(Seen(route)); }
  void Route(const Ravek::Ostrel::MrtRoute<Ravek::Ipv6Family>& route) override { routes.push_back(Seen(route)); }
  std::vector<MrtRouteSeen> routes;
};

// The routes of a dump held in memory, fed in pieces of at most piece bytes
// (0: all at once), and the report.
struct MrtParse {
  std::vector<MrtRouteSeen> routes;
  Ravek::Ostrel::MrtReadReport report;
  bool whole = false;
};

inline MrtParse ParseMrt(const std::string& dump, size_t piece = 0)
{
  MrtRouteList list;
  Ravek::Ostrel::MrtParser parser(list);
  size_t at = 0;
  bool ok = true;
  if (piece == 0)
    piece = dump.size();
  while (ok && at < dump.size()) {
    const size_t n = std::min(piece, dump.size() - at);
    ok = parser.Feed(dump.data() + at, n);
    at += n;
  }
  MrtParse parse;
  parse.whole = ok && parser.Finish();
  parse.routes = std::move(list.routes);
  parse.report = parser.Report();
  return parse;
}

}  // namespace OstrelTest

#endif
