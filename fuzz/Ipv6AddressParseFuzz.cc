// Ipv6Address::Parse on arbitrary text: it accepts exactly what inet_pton
// accepts, with the same address; a refused text leaves the target alone and
// gets a reason, the zone reason only when an address comes before the '%'.
// What it accepts prints as inet_ntop prints it and parses back to itself;
// so do the first 16 bytes of the input taken as an address.
#include <string>

#include "FuzzSupport.hh"
#include "Ipv6TestUtil.hh"

namespace {

void CheckPrint(const Ravek::Ipv6Address& addr)
{
  char buf[Ravek::Ipv6Address::MaxTextLength];
  const std::string text(buf, addr.ToChars(buf));
  OSTREL_FUZZ_CHECK(text == Ipv6Test::Ntop(addr));
  Ravek::Ipv6Address back;
  OSTREL_FUZZ_CHECK(Ravek::Ipv6Address::Parse(text, back) && back == addr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view text = OstrelFuzz::AsText(data, size);
  const Ravek::Ipv6Address before(0x20010db800000000ULL, 1);
  Ravek::Ipv6Address addr = before;
  Ravek::Ipv6ParseError error = Ravek::Ipv6ParseError::None;
  const bool parsed = Ravek::Ipv6Address::Parse(text, addr, error);

  const auto expected = Ipv6Test::Pton(text);
  OSTREL_FUZZ_CHECK(parsed == expected.has_value());
  OSTREL_FUZZ_CHECK(parsed == (error == Ravek::Ipv6ParseError::None));
  OSTREL_FUZZ_CHECK(parsed == Ravek::Ipv6Address::IsValid(text));
  if (parsed) {
    OSTREL_FUZZ_CHECK(addr == *expected);
    CheckPrint(addr);
  } else {
    OSTREL_FUZZ_CHECK(addr == before);
    const size_t percent = text.find('%');
    const bool zone = percent != std::string_view::npos && Ipv6Test::Pton(text.substr(0, percent)).has_value();
    OSTREL_FUZZ_CHECK((error == Ravek::Ipv6ParseError::ZoneNotAllowed) == zone);
    OSTREL_FUZZ_CHECK(error < Ravek::Ipv6ParseError::MissingLength);
  }
  if (size >= 16)
    CheckPrint(Ravek::Ipv6Address::FromBytes(data));
  return 0;
}
