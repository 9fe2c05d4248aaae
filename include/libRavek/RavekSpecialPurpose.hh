// The special-purpose address blocks and AS numbers that a router list of
// what ASes announce leaves out: the one table of both, for either address
// family (RavekAddressFamily.hh).
//
// The tables (RavekSpecialPurpose.cc, listed in docs/special-purpose.md)
// follow the IANA registries:
//  - the IPv4 Special-Purpose Address Registry and the IPv6 Special-Purpose
//    Address Registry (RFC 6890, updated by RFC 8190), their blocks whose
//    "Globally Reachable" column is False, as the registries stood in 2024
//    (the newest entries read: 3fff::/20, RFC 9637, and 5f00::/16, RFC 9602),
//    plus multicast and the former class E (224.0.0.0/3, which holds
//    255.255.255.255/32) and, for IPv6, everything outside 2000::/3, the
//    global unicast space (RFC 4291), but 64:ff9b::/96 (RFC 6052), which is
//    globally reachable;
//  - the IANA Special-Purpose AS Numbers Registry: AS0 (RFC 7607), AS23456
//    (RFC 6793), the documentation numbers (RFC 5398), the private-use
//    numbers (RFC 6996) and the last numbers of each size (RFC 7300).
// Blocks of the registries that are globally reachable or hold reachable
// assignments (2001::/23 holds TEREDO 2001::/32 and AMT 2001:3::/32; 2002::/16
// 6to4) are not in the table.
//
// A prefix is special-purpose when it is equal to or inside a block of the
// table and not inside a reachable block within one (64:ff9b::/96); a prefix
// that holds a block is not. SpecialPurposeFilter answers that in O(log n)
// for the n blocks (O(n) to name the block), and cuts what a prefix range accepts down to the
// prefixes that are not special-purpose.
#ifndef RAVEK_SPECIALPURPOSE_HH
#define RAVEK_SPECIALPURPOSE_HH

#include <cstdint>
#include <span>
#include <vector>

#include "RavekAddressFamily.hh"
#include "RavekPrefixRanges.hh"

namespace Ravek {

// A block of the table: its prefix as text, what it is, and where it is
// assigned ("private-use", "RFC 1918").
struct SpecialPurposeBlock {
  const char* prefix;
  const char* name;
  const char* reference;
};

// The blocks of family F, ascending; and the reachable blocks inside them
// (empty for IPv4; 64:ff9b::/96 for IPv6).
template <typename F>
std::span<const SpecialPurposeBlock> SpecialPurposeBlocks();
template <typename F>
std::span<const SpecialPurposeBlock> ReachableInsideSpecialPurpose();

// A range of the special-purpose AS numbers, first to last, with what they
// are ("a private-use AS number") and where that is assigned.
struct SpecialPurposeAsRange {
  uint32_t first;
  uint32_t last;
  const char* name;
  const char* reference;
};

// ---- IPv6 addresses that stand for IPv4 ones ----
//
// Two IPv6 blocks carry an IPv4 address in their last 32 bits (RFC 4291,
// 2.5.5): the IPv4-mapped addresses ::ffff:0:0/96 (::ffff:a.b.c.d, how a
// dual-stack socket shows an IPv4 peer) and the deprecated IPv4-compatible
// addresses ::/96 (::a.b.c.d), which also hold :: and ::1, read as 0.0.0.0
// and 0.0.0.1. The lookups answer an address of either block as the IPv4
// address it carries, and the MaxMind DB export, whose IPv4 tree is ::/96
// with ::ffff:0:0/96 leading to it, does the same. The other blocks that
// carry IPv4 addresses (6to4 2002::/16, Teredo 2001::/32, NAT64
// 64:ff9b::/96) are routed as IPv6 and answered as the IPv6 table has them.

// Whether addr lies in ::/96 or ::ffff:0:0/96; when it does, v4 is its last
// 32 bits. An address outside ::/64 costs one compare.
constexpr bool EmbeddedIpv4(const Ipv6Address& addr, uint32_t& v4)
{
  if (addr.High() != 0) [[likely]]
    return false;
  const uint64_t top = addr.Low() >> 32;
  if (top != 0 && top != 0xffff)
    return false;
  v4 = static_cast<uint32_t>(addr.Low());
  return true;
}

// The IPv4 prefix v4/v4Length that the IPv6 prefix network/length stands
// for, when it lies inside ::/96 or ::ffff:0:0/96 (length 96 or more):
// network's last 32 bits, length - 96 (::ffff:8.8.8.0/120 is 8.8.8.0/24,
// ::/96 is 0.0.0.0/0). False for any other prefix, such as a shorter one
// that holds a whole block (::/64).
constexpr bool EmbeddedIpv4Prefix(const Ipv6Address& network, unsigned length, uint32_t& v4, unsigned& v4Length)
{
  if (length < 96 || !EmbeddedIpv4(network, v4))
    return false;
  v4Length = length - 96;
  return true;
}

// The special-purpose AS numbers, ascending.
std::span<const SpecialPurposeAsRange> SpecialPurposeAsRanges();
// The range that holds as, or nullptr.
const SpecialPurposeAsRange* SpecialPurposeAs(uint32_t as);

template <typename F>
class SpecialPurposeFilter {
public:
  using Key = typename F::Key;

  // The filter of the family's table.
  SpecialPurposeFilter() : SpecialPurposeFilter(SpecialPurposeBlocks<F>(), ReachableInsideSpecialPurpose<F>()) {}
  // A filter of other blocks (tests). Texts that do not parse as prefixes
  // are skipped.
  SpecialPurposeFilter(std::span<const SpecialPurposeBlock> blocks, std::span<const SpecialPurposeBlock> reachable)
  {
    for (const auto& b : blocks)
      Add(b, _blocks, _blockPrefixes);
    for (const auto& b : reachable)
      Add(b, _reachable, _reachablePrefixes);
    _blockFilter = PrefixFilter<F>(_blockPrefixes);
    _reachableFilter = PrefixFilter<F>(_reachablePrefixes);
  }

  // The block that network/length is equal to or inside, when the prefix
  // is special-purpose; nullptr otherwise. The innermost block is named.
  const SpecialPurposeBlock* Holder(const Key& network, unsigned length) const
  {
    if (!_blockFilter.Inside(network, length) || _reachableFilter.Inside(network, length))
      return nullptr;
    const SpecialPurposeBlock* holder = nullptr;
    unsigned best = 0;
    for (size_t i = 0; i < _blockPrefixes.size(); ++i) {
      const auto& p = _blockPrefixes[i];
      if (length >= p.length && F::Masked(network, p.length) == p.network && (holder == nullptr || p.length >= best)) {
        holder = _blocks[i];
        best = p.length;
      }
    }
    return holder;
  }

  // Appends to out ranges that accept what r accepts but the special-purpose
  // prefixes, in range order; true when that is less than r accepts.
  bool Cut(const PrefixRange<F>& r, std::vector<PrefixRange<F>>& out) const
  {
    const size_t before = out.size();
    const bool cut = CutInto(r.network, r.length, r.ge, r.le, out);
    if (!cut) {
      out.resize(before);
      out.push_back(r);
    }
    return cut;
  }

private:
  static void Add(const SpecialPurposeBlock& b, std::vector<const SpecialPurposeBlock*>& blocks,
                  std::vector<PlainPrefix<F>>& prefixes)
  {
    Key network{};
    unsigned length = 0;
    if (!F::ParsePrefix(b.prefix, network, length))
      return;
    blocks.push_back(&b);
    prefixes.push_back({network, static_cast<uint8_t>(length)});
  }

  // The ranges of network/length {ge, le} without the special-purpose
  // prefixes, walking down only where a block or a reachable block inside
  // one lies below: at most two ranges per length and block. True when a
  // prefix was left out.
  bool CutInto(const Key& network, unsigned length, unsigned ge, unsigned le, std::vector<PrefixRange<F>>& out) const
  {
    if (length > le)
      return false;
    const auto whole = [&] {
      out.push_back({network, static_cast<uint8_t>(length), static_cast<uint8_t>(std::max(ge, length)),
                     static_cast<uint8_t>(le)});
      return false;
    };
    if (!_blockFilter.Overlaps(network, length))
      return whole();
    const bool inside = _blockFilter.Inside(network, length);
    if (inside && _reachableFilter.Inside(network, length))
      return whole();
    if (inside && !_reachableFilter.Overlaps(network, length))
      return true;  // all of it is special-purpose
    // Some of it is: the prefix itself when it is not, then each half.
    if (!inside && length >= ge)
      out.push_back({network, static_cast<uint8_t>(length), static_cast<uint8_t>(length), static_cast<uint8_t>(length)});
    if (length == F::Bits)
      return inside;
    const bool low = CutInto(network, length + 1, ge, le, out);
    const bool high = CutInto(F::Span(length + 1, network), length + 1, ge, le, out);
    return inside || low || high;
  }

  std::vector<const SpecialPurposeBlock*> _blocks, _reachable;
  std::vector<PlainPrefix<F>> _blockPrefixes, _reachablePrefixes;
  PrefixFilter<F> _blockFilter, _reachableFilter;
};

}  // namespace Ravek

#endif
