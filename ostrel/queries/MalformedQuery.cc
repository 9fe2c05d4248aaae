/*
 * Tries to say why a rejected query failed, in two steps: as a number with an optional "AS" in
 * front, then as address/length in the family that a colon selects. A query that fits neither step
 * falls through to the empty string.
 */
#include "ostrel/queries/MalformedQuery.hh"

#include <cstdint>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekDecimal.hh>

namespace Ravek::Ostrel {

namespace {

// The reason for address/length with host bits set in family F, or "".
template <typename F>
std::string HostBitsReason(std::string_view address, std::string_view length)
{
  typename F::Key key{};
  unsigned len = 0;
  if (!F::ParseAddress(address, key) || !ParseDecimal(length, {.max = F::Bits, .maxDigits = 3}, len) ||
      F::Masked(key, len) == key)
    return {};
  return "host bits set beyond /" + std::to_string(len) + " (the prefix is " + F::MakePrefix(F::Masked(key, len), len).ToString() + ")";
}

}  // namespace

std::string MalformedQueryReason(std::string_view query)
{
  std::string_view digits = query;
  // The size test leaves a bare "AS" whole, so it is never cut to no digits.
  if (digits.size() > 2 && (digits[0] == 'A' || digits[0] == 'a') && (digits[1] == 'S' || digits[1] == 's'))
    digits.remove_prefix(2);
  if (uint32_t as = 0; ParseDecimal(digits, {.max = UINT32_MAX, .maxDigits = 10}, as))
    return "an AS number, not an address or prefix (its prefixes: 'ostrel prefixes AS" + std::to_string(as) + "')";
  const size_t slash = query.find('/');
  if (slash == std::string_view::npos)
    return {};
  const std::string_view address = query.substr(0, slash), length = query.substr(slash + 1);
  return address.find(':') != std::string_view::npos ? HostBitsReason<Ipv6Family>(address, length)
                                                     : HostBitsReason<Ipv4Family>(address, length);
}

}  // namespace Ravek::Ostrel
