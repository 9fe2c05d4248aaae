// The RouteViews loader on arbitrary text, gzip-compressed here: it must give
// exactly what the plain loader (formatted extraction, the regular
// expression, operator[] and Coalesce()) gives, store no mask length above
// 32 and no host bits, and leave a table that coalescing no longer changes.
#include "FuzzSupport.hh"
#include "PlainRouteViewsLoader.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static OstrelFuzz::ScratchFile file("routeviews-text");
  file.Write(OstrelFuzz::Gzip(OstrelFuzz::AsText(data, size)));

  Ravek::Ostrel::Ipv4Net2ASDb db;
  bool loaded = db.LoadCAIDARouteViews(file.Path());
  OstrelFuzz::CheckLoadedTable(db.Entries());
  OSTREL_FUZZ_CHECK(loaded == !db.Entries().Empty());

  Ravek::Ostrel::Ipv4Net2ASDb::NetASes reference;
  bool referenceLoaded = OstrelTest::ReferenceLoad(file.Path(), reference);
  OSTREL_FUZZ_CHECK(loaded == referenceLoaded);
  OSTREL_FUZZ_CHECK(db.Entries() == reference);
  return 0;
}
