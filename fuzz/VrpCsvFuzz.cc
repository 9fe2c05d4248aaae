// The CSV form of the VRP readers: the input follows the header, so that
// every run explores the lines (see VrpFuzz.hh for what is checked).
#include "VrpFuzz.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text = "ASN,IP Prefix,Max Length,Trust Anchor\n" + std::string(OstrelFuzz::AsText(data, size));
  OstrelFuzz::CheckVrpText(text);
  return 0;
}
