// Ipv4Net2ASDb::Load on an arbitrary file. A load that succeeds saves and
// loads back to the same table.
#include "FuzzSupport.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static OstrelFuzz::ScratchFile file("net2as"), saved("net2as-saved");
  file.Write(OstrelFuzz::AsText(data, size));

  Ravek::Ostrel::Ipv4Net2ASDb db;
  if (!db.Load(file.Path()))
    return 0;
  OSTREL_FUZZ_CHECK(db.Save(saved.Path()));
  Ravek::Ostrel::Ipv4Net2ASDb again;
  OSTREL_FUZZ_CHECK(again.Load(saved.Path()));
  OSTREL_FUZZ_CHECK(again.Entries() == db.Entries());
  return 0;
}
