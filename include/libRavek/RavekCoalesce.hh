// Coalescing of a set of prefixes with values, for either address family:
// the smaller set of prefixes that gives every address the same
// longest-prefix answer (the same value, or none).
//
// Input and output: arrays of PrefixValue (network key, mask length, value
// id), strictly ascending by network then length (each prefix once), with no
// host bits set and lengths 0 to F::Bits. Values are ids, equal exactly when
// the values they stand for are equal (as OriginSets hands out); coalescing
// compares nothing else.
//
// The result is exactly that of Ipv4Routes::Coalesce() with value equality:
//  - pass 1, from length F::Bits down to 1: two sibling prefixes (the two
//    halves of one prefix a bit shorter) with equal values become their
//    parent with that value, replacing a parent already present (whose value
//    the halves hid from every address); parents join the next shorter
//    length before it is walked, so merges cascade (four equal /26 prefixes
//    that fill a /24 end as the /24);
//  - pass 2: a prefix of length 1 or more whose nearest covering prefix of
//    length 1 or more, as pass 1 left them, holds an equal value is removed.
//    The /0 prefix is never removed and never consulted; a nearer covering
//    prefix of another value keeps the prefix.
// So no longest-prefix answer changes; afterwards no two siblings of length
// 1 or more hold equal values, and coalescing the result again changes
// nothing. With all values equal and no /0 involved, the result is the
// smallest set of prefixes that covers the same addresses.
//
// The same coalescing runs in place on the prefixes kept by mask length
// (PrefixLevels), for callers that collect them that way, as a loader does.
//
// Working storage: one array per mask length of (network, value id), 8 bytes
// a prefix for IPv4 and 24 for IPv6 (the levels themselves when coalescing
// in place). Pass 1 visits each prefix once per
// length it climbs and merges each length's new parents into the next
// length in one linear pass; pass 2 merges the lengths back into prefix
// order with a heap of the non-empty lengths and keeps the chain of covering
// prefixes on a stack, so it costs O(n log L) for n prefixes over L non-empty
// lengths. No hashing and no per-prefix allocation.
#ifndef RAVEK_COALESCE_HH
#define RAVEK_COALESCE_HH

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "RavekAddressFamily.hh"

namespace Ravek {

// A prefix (network key and mask length) with the id of its value.
template <typename F>
struct PrefixValue {
  typename F::Key network{};
  uint8_t length = 0;
  uint32_t valueId = 0;

  friend bool operator==(const PrefixValue&, const PrefixValue&) = default;
};

// A network of a known mask length with the id of its value.
template <typename F>
struct NetworkValue {
  typename F::Key network{};
  uint32_t valueId = 0;

  friend bool operator==(const NetworkValue&, const NetworkValue&) = default;
};

// A set of prefixes by mask length: levels[len] holds the prefixes of length
// len, strictly ascending by network, with no host bits set.
template <typename F>
using PrefixLevels = std::array<std::vector<NetworkValue<F>>, F::Bits + 1>;

// The coalesced set of prefixes, in the same order. Throws
// std::invalid_argument when the input is not strictly ascending, has a
// length above F::Bits or a network with host bits set.
template <typename F>
std::vector<PrefixValue<F>> Coalesce(std::span<const PrefixValue<F>> prefixes);

// Coalesces in place: afterwards each level holds the prefixes of its length
// in the coalesced set, still ascending. Throws std::invalid_argument, with
// the levels unchanged, when a level is not strictly ascending or a network
// has host bits set.
template <typename F>
void CoalesceLevels(PrefixLevels<F>& levels);

extern template std::vector<PrefixValue<Ipv4Family>> Coalesce<Ipv4Family>(std::span<const PrefixValue<Ipv4Family>>);
extern template std::vector<PrefixValue<Ipv6Family>> Coalesce<Ipv6Family>(std::span<const PrefixValue<Ipv6Family>>);
extern template void CoalesceLevels<Ipv4Family>(PrefixLevels<Ipv4Family>&);
extern template void CoalesceLevels<Ipv6Family>(PrefixLevels<Ipv6Family>&);

}  // namespace Ravek

#endif
