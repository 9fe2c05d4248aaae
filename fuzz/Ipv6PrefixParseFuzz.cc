// Ipv6Prefix::Parse on arbitrary text: it accepts exactly what an independent
// reader accepts (inet_pton for the address, a plain decimal length 0 to 128,
// no host bits), with the same prefix; a refused text leaves the target alone
// and gets a reason. What it accepts prints as inet_ntop prints the network,
// '/', the length, and parses back to itself.
#include <string>

#include "FuzzSupport.hh"
#include "Ipv6TestUtil.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view text = OstrelFuzz::AsText(data, size);
  const Ravek::Ipv6Prefix before(Ravek::Ipv6Address(0x20010db800000000ULL, 0), 32);
  Ravek::Ipv6Prefix prefix = before;
  Ravek::Ipv6ParseError error = Ravek::Ipv6ParseError::None;
  const bool parsed = Ravek::Ipv6Prefix::Parse(text, prefix, error);

  const auto expected = Ipv6Test::PrefixOracle(text);
  OSTREL_FUZZ_CHECK(parsed == expected.has_value());
  OSTREL_FUZZ_CHECK(parsed == (error == Ravek::Ipv6ParseError::None));
  OSTREL_FUZZ_CHECK(parsed == Ravek::Ipv6Prefix::IsValid(text));
  if (!parsed) {
    OSTREL_FUZZ_CHECK(prefix == before);
    return 0;
  }
  OSTREL_FUZZ_CHECK(prefix == *expected);
  OSTREL_FUZZ_CHECK(prefix.MaskLength() <= 128 && prefix.Network().Masked(prefix.MaskLength()) == prefix.Network());
  char buf[Ravek::Ipv6Prefix::MaxTextLength];
  const std::string printed(buf, prefix.ToChars(buf));
  OSTREL_FUZZ_CHECK(printed == Ipv6Test::Ntop(prefix.Network()) + '/' + std::to_string(prefix.MaskLength()));
  Ravek::Ipv6Prefix back;
  OSTREL_FUZZ_CHECK(Ravek::Ipv6Prefix::Parse(printed, back) && back == prefix);
  return 0;
}
