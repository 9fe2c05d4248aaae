// The MRT reader on arbitrary bytes as a whole dump, seeded with TABLE_DUMP
// dumps (2-byte AS paths, AS4_PATH, AGGREGATOR, records of one prefix from
// several peers) and a few of the other kinds. The checks are those of
// MrtFuzz.hh.
#include "MrtFuzz.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  OstrelFuzz::CheckMrt(std::string(OstrelFuzz::AsText(data, size)));
  return 0;
}
