// Ipv4Address::Parse on arbitrary text: it accepts exactly what inet_pton
// accepts, with the same value, and what it accepts prints back unchanged.
#include <arpa/inet.h>

#include <string>

#include "FuzzSupport.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(OstrelFuzz::AsText(data, size));
  Ravek::ipv4addr_t addr = 0;
  bool parsed = Ravek::Ipv4Address::Parse(text, addr);

  in_addr expected{};
  bool reference = text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &expected) == 1;
  OSTREL_FUZZ_CHECK(parsed == reference);
  if (parsed) {
    OSTREL_FUZZ_CHECK(addr == ntohl(expected.s_addr));
    OSTREL_FUZZ_CHECK(Ravek::Ipv4Address(addr).ToString() == text);
  }
  return 0;
}
