// The VRP readers on an arbitrary text, as a file holds it: the JSON forms
// from the seeds (see VrpFuzz.hh for what is checked).
#include "VrpFuzz.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  OstrelFuzz::CheckVrpText(OstrelFuzz::AsText(data, size));
  return 0;
}
