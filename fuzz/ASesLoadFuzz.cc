// ASes::Load on an arbitrary catalogue file, joined with a small AS-to-prefix
// database written once. A catalogue that loads writes out as JSON that loads
// back to the same catalogue, and its prefix list is ascending and disjoint
// (but for 0.0.0.0/0).
#include <fstream>

#include "FuzzSupport.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelASes.hh"

namespace {

// The AS-to-prefix database of the small table, written once.
const std::string& ASDbPath()
{
  static OstrelFuzz::ScratchFile asdb("ases-asdb");
  static bool made = [] {
    Ravek::Ostrel::AS2Ipv4NetDb as2net;
    return as2net.Load(OstrelFuzz::SmallDb()) && as2net.Save(asdb.Path());
  }();
  OSTREL_FUZZ_CHECK(made);
  return asdb.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  OstrelFuzz::SilenceLog();
  static OstrelFuzz::ScratchFile json("ases-json"), rewritten("ases-rewritten");
  json.Write(OstrelFuzz::AsText(data, size));

  Ravek::Ostrel::ASes ases;
  if (!ases.Load(json.Path(), ASDbPath()))
    return 0;
  const nlohmann::json loaded = ases.ToJson();
  rewritten.Write(loaded.dump(2));
  Ravek::Ostrel::ASes again;
  OSTREL_FUZZ_CHECK(again.Load(rewritten.Path(), ASDbPath()));
  OSTREL_FUZZ_CHECK(again.ToJson() == loaded);

  std::vector<Ravek::Ipv4Prefix> list;
  ases.MakePfList(list, {});
  // Coalescing never removes an entry under 0.0.0.0/0 (a default route is
  // no cover), so only that one may overlap the others.
  for (size_t i = 1; i < list.size(); ++i)
    OSTREL_FUZZ_CHECK(list[i - 1] < list[i] && (!list[i - 1].Overlaps(list[i]) || list[i - 1].MaskLength() == 0));
  return 0;
}
