// The RouteViews loader on arbitrary bytes as the file itself: damaged or
// truncated gzip, several members, bytes after them, no gzip at all. The load
// succeeds exactly when an independent reading of the gzip format (header and
// trailer taken apart by hand, the deflate data inflated raw) finds the file
// whole and its text holds a record, and then gives what the plain line
// reader gives. Whatever it keeps holds no mask length above 32 and no host
// bits, and coalescing no longer changes it.
#include "FuzzSupport.hh"
#include "PlainRouteViewsLoader.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static OstrelFuzz::ScratchFile file("routeviews-gzip");
  file.Write(OstrelFuzz::AsText(data, size));

  Ravek::Ostrel::Ipv4Net2ASDb db;
  Ravek::Ostrel::RouteViewsLoadReport report;
  bool loaded = db.LoadCAIDARouteViews(file.Path(), report);
  OstrelFuzz::CheckLoadedTable(db.Entries());
  OSTREL_FUZZ_CHECK(loaded == !db.Entries().Empty());

  const OstrelTest::GzipDecoding decoding = OstrelTest::DecodeGzip(OstrelFuzz::AsText(data, size));
  OSTREL_FUZZ_CHECK(decoding.whole == (report.input == Ravek::Ostrel::RouteViewsLoadReport::Input::Whole));
  OSTREL_FUZZ_CHECK(decoding.whole || report.problem.size() > 0);

  Ravek::Ostrel::Ipv4Net2ASDb::NetASes reference;
  OstrelTest::LineCounts counts;
  OSTREL_FUZZ_CHECK(loaded == OstrelTest::LineReferenceLoad(file.Path(), reference, counts));
  OSTREL_FUZZ_CHECK(db.Entries() == reference);
  return 0;
}
