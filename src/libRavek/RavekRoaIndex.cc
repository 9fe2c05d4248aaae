/*
 * Turns validation states and reasons into fixed words, with the last return of each switch as the
 * fallback, and instantiates the index for both address families.
 */
#include "RavekRoaIndex.hh"

namespace Ravek {

const char* RoaStateName(RoaState state)
{
  switch (state) {
  case RoaState::Valid: return "valid";
  case RoaState::Invalid: return "invalid";
  case RoaState::NotFound: break;
  }
  return "not-found";
}

const char* RoaReasonName(RoaReason reason)
{
  switch (reason) {
  case RoaReason::As: return "as";
  case RoaReason::Length: return "length";
  case RoaReason::None: break;
  }
  return "-";
}

template class RoaIndex<Ipv4Family>;
template class RoaIndex<Ipv6Family>;

}  // namespace Ravek
