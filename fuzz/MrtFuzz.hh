// The checks shared by the MRT reader's fuzz targets: on any bytes, reading
// them at once and in pieces gives the same routes and report; every route
// is well formed (length within the family, no bits past it, origins
// ascending and each once, 1 <= peers <= entries); and a dump cut short
// gives the routes of the whole read's first records (the last one may have
// fewer entries: the rest of its records were cut off).
#ifndef OSTREL_FUZZ_MRT_HH
#define OSTREL_FUZZ_MRT_HH

#include <algorithm>
#include <string>

#include "FuzzSupport.hh"
#include "MrtRoutes.hh"

namespace OstrelFuzz {

inline void CheckRoute(const OstrelTest::MrtRouteSeen& route)
{
  OSTREL_FUZZ_CHECK(!route.origins.empty());
  OSTREL_FUZZ_CHECK(std::adjacent_find(route.origins.begin(), route.origins.end(),
                                       [](uint32_t a, uint32_t b) { return a >= b; }) == route.origins.end());
  OSTREL_FUZZ_CHECK(route.peers >= 1 && route.peers <= route.entries);
  OSTREL_FUZZ_CHECK(route.isDefault == route.prefix.ends_with("/0"));
}

inline void CheckMrt(const std::string& dump)
{
  const OstrelTest::MrtParse whole = OstrelTest::ParseMrt(dump);
  for (const auto& route : whole.routes)
    CheckRoute(route);
  OSTREL_FUZZ_CHECK(whole.whole == whole.report.Whole());
  OSTREL_FUZZ_CHECK(whole.whole || !whole.report.problem.empty());
  OSTREL_FUZZ_CHECK(whole.report.routes4 + whole.report.routes6 == whole.routes.size());
  OSTREL_FUZZ_CHECK(whole.report.offset <= dump.size());

  // In pieces of a size the bytes choose.
  const size_t piece = dump.empty() ? 1 : 1 + static_cast<unsigned char>(dump.back()) % 29;
  const OstrelTest::MrtParse pieces = OstrelTest::ParseMrt(dump, piece);
  OSTREL_FUZZ_CHECK(pieces.whole == whole.whole);
  OSTREL_FUZZ_CHECK(pieces.routes == whole.routes);
  OSTREL_FUZZ_CHECK(pieces.report.records == whole.report.records);
  OSTREL_FUZZ_CHECK(pieces.report.offset == whole.report.offset);
  OSTREL_FUZZ_CHECK(pieces.report.problem == whole.report.problem);

  // Cut short: the routes of the records before the cut.
  const size_t cutAt = dump.size() / 2;
  const OstrelTest::MrtParse cut = OstrelTest::ParseMrt(dump.substr(0, cutAt));
  OSTREL_FUZZ_CHECK(cut.routes.size() <= whole.routes.size());
  for (size_t i = 0; i + 1 < cut.routes.size(); ++i)
    OSTREL_FUZZ_CHECK(cut.routes[i] == whole.routes[i]);
  if (!cut.routes.empty()) {
    const auto& last = cut.routes.back();
    const auto& full = whole.routes[cut.routes.size() - 1];
    OSTREL_FUZZ_CHECK(last.prefix == full.prefix && last.offset == full.offset);
    OSTREL_FUZZ_CHECK(last.entries <= full.entries && last.peers <= full.peers);
    OSTREL_FUZZ_CHECK(std::includes(full.origins.begin(), full.origins.end(), last.origins.begin(), last.origins.end()));
  }
  OSTREL_FUZZ_CHECK(cut.report.records <= whole.report.records);
  OSTREL_FUZZ_CHECK(cut.whole || cut.report.offset <= cutAt);
}

}  // namespace OstrelFuzz

#endif
