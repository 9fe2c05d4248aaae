// AS2Ipv4NetDb::Read on arbitrary bytes. Whatever it keeps, complete or cut
// short by a failure, writes out and reads back to the same content.
#include <sstream>
#include <string>

#include "FuzzSupport.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::istringstream in{std::string(OstrelFuzz::AsText(data, size))};
  Ravek::Ostrel::AS2Ipv4NetDb db;
  db.Read(in);

  std::ostringstream out;
  OSTREL_FUZZ_CHECK(db.Write(out));
  std::istringstream back(out.str());
  Ravek::Ostrel::AS2Ipv4NetDb again;
  OSTREL_FUZZ_CHECK(again.Read(back));
  OSTREL_FUZZ_CHECK(again.Nets() == db.Nets());
  return 0;
}
