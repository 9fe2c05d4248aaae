// The bulk answerers' IPv4 parse (LineScan::ParseIpv4) on arbitrary text:
// it accepts exactly what Ipv4Address::Parse accepts, with the same value,
// whatever the bytes after the text.
#include <algorithm>
#include <string>

#include "FuzzSupport.hh"
#include "ostrel/bulk/LineScan.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The first byte: the length of the text; the rest: the text and what
  // follows it.
  if (size == 0)
    return 0;
  std::string bytes(OstrelFuzz::AsText(data + 1, size - 1));
  const size_t length = std::min<size_t>(data[0] % 20, bytes.size());
  bytes.resize(std::max(bytes.size(), length + Ravek::Ostrel::LineScan::kReadPast), '.');
  const std::string_view text(bytes.data(), length);
  uint32_t want = 1, got = 1;
  const bool wantOk = Ravek::Ipv4Address::Parse(text, want);
  OSTREL_FUZZ_CHECK(Ravek::Ostrel::LineScan::ParseIpv4(text, got) == wantOk);
  OSTREL_FUZZ_CHECK(got == want);
  return 0;
}
