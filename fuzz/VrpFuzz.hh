// The VRP readers on an arbitrary text, strict and with keepPartial. What
// a reading gives holds the VRP invariants (network masked to its length,
// length <= maxLength <= the family's width, VRP order without repeats); a
// text read strictly reads the same with keepPartial, nothing skipped; and
// a text refused names its file.
#ifndef OSTREL_FUZZ_VRP_HH
#define OSTREL_FUZZ_VRP_HH

#include <string>
#include <string_view>

#include "FuzzSupport.hh"
#include "ostrel/inputs/VrpReader.hh"

namespace OstrelFuzz {

template <typename F>
void CheckVrps(const std::vector<Ravek::Vrp<F>>& vrps)
{
  for (size_t i = 0; i < vrps.size(); ++i) {
    const auto& v = vrps[i];
    OSTREL_FUZZ_CHECK(F::Masked(v.network, v.length) == v.network);
    OSTREL_FUZZ_CHECK(v.length <= v.maxLength && v.maxLength <= F::Bits);
    OSTREL_FUZZ_CHECK(i == 0 || Ravek::VrpLess(vrps[i - 1], v));
  }
}

inline void CheckVrpText(std::string_view text)
{
  using namespace Ravek::Ostrel;
  const std::string name = "fuzz-20260101";
  VrpFile strict, partial;
  const Failure strictFailure = ParseVrpText(text, name, {}, strict);
  const Failure partialFailure = ParseVrpText(text, name, {.keepPartial = true}, partial);
  if (strictFailure.Failed())
    OSTREL_FUZZ_CHECK(Describe(strictFailure).rfind(name + ": ", 0) == 0);
  if (partialFailure.Failed()) {
    OSTREL_FUZZ_CHECK(strictFailure.Failed());
    return;
  }
  CheckVrps(partial.vrps.ipv4);
  CheckVrps(partial.vrps.ipv6);
  OSTREL_FUZZ_CHECK(partial.skipped <= partial.entries);
  if (!strictFailure.Failed()) {
    OSTREL_FUZZ_CHECK(partial.skipped == 0);
    OSTREL_FUZZ_CHECK(strict.vrps.ipv4 == partial.vrps.ipv4 && strict.vrps.ipv6 == partial.vrps.ipv6);
  }
}

}  // namespace OstrelFuzz

#endif
