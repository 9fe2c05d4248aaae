// Ipv4Routes<std::set<uint32_t>>::Read (the prefix-to-origin database's
// table) on arbitrary bytes.
#include <set>

#include "RoutesReadFuzz.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  return OstrelFuzz::FuzzRoutesRead<std::set<uint32_t>>(data, size);
}
