// Ipv4Prefix::Parse on arbitrary text: a rejected text leaves the prefix
// untouched; an accepted one is canonical (no host bits, length 0 to 32),
// prints back unchanged, and its address part is a valid address.
#include <string>

#include "FuzzSupport.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view text = OstrelFuzz::AsText(data, size);
  const Ravek::Ipv4Prefix before(Ravek::Ipv4Address(0xc0000200u), 24);
  Ravek::Ipv4Prefix prefix = before;
  if (!Ravek::Ipv4Prefix::Parse(text, prefix)) {
    OSTREL_FUZZ_CHECK(prefix == before);
    return 0;
  }
  OSTREL_FUZZ_CHECK(prefix.MaskLength() <= 32);
  OSTREL_FUZZ_CHECK((prefix.Network().Raw() & ~Ravek::Ipv4Prefix::Mask(prefix.MaskLength())) == 0);
  OSTREL_FUZZ_CHECK(prefix.ToString() == text);
  size_t slash = text.find('/');
  OSTREL_FUZZ_CHECK(slash != std::string_view::npos && Ravek::Ipv4Address::IsValid(text.substr(0, slash)));
  return 0;
}
