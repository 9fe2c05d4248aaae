// The RouteViews loader on arbitrary text, gzip-compressed here: it must give
// exactly what the plain line reader (std::getline, formatted extraction of
// each line's fields, the regular expression, operator[] and Coalesce())
// gives, with the same counts of records and skipped lines; when no line was
// skipped, also what the plain token reader gives. It stores no mask length
// above 32 and no host bits, and leaves a table that coalescing no longer
// changes.
#include "FuzzSupport.hh"
#include "PlainRouteViewsLoader.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static OstrelFuzz::ScratchFile file("routeviews-text");
  const std::string text(OstrelFuzz::AsText(data, size));
  file.Write(OstrelFuzz::Gzip(text));

  Ravek::Ostrel::Ipv4Net2ASDb db;
  Ravek::Ostrel::RouteViewsLoadReport report;
  bool loaded = db.LoadCAIDARouteViews(file.Path(), report);
  OstrelFuzz::CheckLoadedTable(db.Entries());
  OSTREL_FUZZ_CHECK(loaded == !db.Entries().Empty());
  OSTREL_FUZZ_CHECK(report.input == Ravek::Ostrel::RouteViewsLoadReport::Input::Whole);

  Ravek::Ostrel::Ipv4Net2ASDb::NetASes reference;
  OstrelTest::LineCounts counts;
  OSTREL_FUZZ_CHECK(loaded == OstrelTest::LineReferenceLoadText(text, reference, counts));
  OSTREL_FUZZ_CHECK(db.Entries() == reference);
  OSTREL_FUZZ_CHECK(report.records == counts.records && report.skippedLines == counts.skippedLines &&
                    report.firstSkippedLine == counts.firstSkippedLine);

  if (report.skippedLines == 0) {
    OSTREL_FUZZ_CHECK(loaded == OstrelTest::ReferenceLoad(file.Path(), reference));
    OSTREL_FUZZ_CHECK(db.Entries() == reference);
  }
  return 0;
}
