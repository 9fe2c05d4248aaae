// Ipv4Routes<uint8_t>::Read (the catalogue's prefix sets) on arbitrary bytes.
#include "RoutesReadFuzz.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  return OstrelFuzz::FuzzRoutesRead<uint8_t>(data, size);
}
