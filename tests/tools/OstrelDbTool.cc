// ostreldb-tool: writes an Ostrel database from RouteViews prefix-to-AS
// files of either family, for the end-to-end tests and benchmarks of the
// query command.
//
//   ostreldb-tool OUT INPUT...
//
// Each input is read whole (gzip, bzip2 or plain; default routes kept), a
// prefix repeated within a file keeping its last record; a prefix found in
// several inputs gets the union of their origin sets. Status 0, or 2 with the reason.
#include <cstdio>
#include <string>

#include "ostrel/database/Database.hh"
#include "ostrel/inputs/RouteViewsReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

int main(int argc, char* argv[])
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: ostreldb-tool OUT INPUT...\n");
    return 2;
  }
  AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
  AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
  DbProvenance provenance;
  provenance.tool = "ostreldb-tool";
  provenance.built = DbTimeText(0);
  for (int i = 2; i < argc; ++i) {
    RouteViewsTables tables(true);
    RouteViewsLoadReport report;
    if (!ReadRouteViewsTables(argv[i], ASFieldRule::Digits, tables, report) || report.records == 0) {
      std::fprintf(stderr, "ostreldb-tool: %s: %s\n", argv[i], report.problem.empty() ? "no records" : report.problem.c_str());
      return 2;
    }
    const AnnouncedRoutes<Ipv4Family> t4 = tables.builder4.Build();
    const AnnouncedRoutes<Ipv6Family> t6 = tables.builder6.Build();
    v4.AddTable(t4);
    v6.AddTable(t6);
    provenance.records += report.records;
    provenance.skippedLines += report.skippedLines;
    provenance.inputs.push_back({argv[i], 0, "routeviews-pfx2as", 0});
  }
  const AnnouncedRoutes<Ipv4Family> t4 = v4.Build();
  const AnnouncedRoutes<Ipv6Family> t6 = v6.Build();
  provenance.ipv4Prefixes = t4.Size();
  provenance.ipv6Prefixes = t6.Size();
  Failure failure;
  if (!Database::Write(argv[1], t4, t6, provenance, failure)) {
    std::fprintf(stderr, "ostreldb-tool: %s\n", Describe(failure).c_str());
    return 2;
  }
  return 0;
}
