// The MRT reader on TABLE_DUMP_V2 dumps: arbitrary bytes after a
// PEER_INDEX_TABLE of three peers (IPv4 and IPv6 addresses, 2- and 4-byte
// ASes), so that the RIB records' bytes are what the fuzzer varies. The
// checks are those of MrtFuzz.hh.
#include "MrtFuzz.hh"
#include "MrtWrite.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  using namespace OstrelTest::Mrt;
  static const std::string table = PeerIndexTable({{64500}, {64501, true, false}, {4200000000u, true}});
  OstrelFuzz::CheckMrt(table + std::string(OstrelFuzz::AsText(data, size)));
  return 0;
}
