// ASInfo::FromJson on arbitrary JSON. It never throws; a rejected value
// leaves the record as it was; an accepted one gives a record whose own JSON
// is accepted again and gives the same record.
#include <nlohmann/json.hpp>

#include "FuzzSupport.hh"
#include "RavekOstrelASInfo.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  nlohmann::json j = nlohmann::json::parse(OstrelFuzz::AsText(data, size), nullptr, false);
  if (j.is_discarded())
    return 0;

  Ravek::Ostrel::ASInfo info;
  info.Number(64500);
  info.Name("BEFORE");
  info.Nets()[Ravek::Ipv4Prefix(Ravek::Ipv4Address(0xc0000200u), 24)] = 1;
  const nlohmann::json before = info.ToJson();

  if (!info.FromJson(j)) {
    OSTREL_FUZZ_CHECK(info.ToJson() == before);
    return 0;
  }
  const nlohmann::json accepted = info.ToJson();
  Ravek::Ostrel::ASInfo again;
  OSTREL_FUZZ_CHECK(again.FromJson(accepted));
  OSTREL_FUZZ_CHECK(again.ToJson() == accepted);
  // What a catalogue file would hold: its text parses back to the same value.
  OSTREL_FUZZ_CHECK(nlohmann::json::parse(accepted.dump()) == accepted);
  return 0;
}
