// The RouteViews loader on arbitrary bytes as the file itself: damaged or
// truncated gzip, several members, no gzip at all. Whatever it keeps holds no
// mask length above 32 and no host bits, and coalescing no longer changes it.
#include "FuzzSupport.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static OstrelFuzz::ScratchFile file("routeviews-gzip");
  file.Write(OstrelFuzz::AsText(data, size));

  Ravek::Ostrel::Ipv4Net2ASDb db;
  bool loaded = db.LoadCAIDARouteViews(file.Path());
  OstrelFuzz::CheckLoadedTable(db.Entries());
  OSTREL_FUZZ_CHECK(loaded == !db.Entries().Empty());
  return 0;
}
