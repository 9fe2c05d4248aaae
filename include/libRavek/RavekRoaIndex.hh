// Route origin validation (RFC 6811, RFC 8893 for IPv6 alike) over a set of
// validated ROA payloads (VRPs), for either address family
// (RavekAddressFamily.hh).
//
// A VRP is (prefix, maxLength, AS). A VRP covers a route's prefix P when its
// prefix holds P (equal or shorter, P inside it). A route (P, origin A) is:
//  - NotFound when no VRP covers P;
//  - Valid when a covering VRP has AS A, A is not 0, and len(P) <= its
//    maxLength (a VRP of AS 0 never makes a route valid, RFC 7607 / RFC 6483);
//  - Invalid otherwise, with the reason Length when some covering VRP has AS
//    A (not 0) but every such VRP's maxLength is below len(P), else As.
// Each origin of a route with several origins is validated on its own.
//
// Storage: the distinct prefixes of the VRPs in prefix order (network, then
// length), each with the index of its parent, the nearest other prefix of
// the set that holds it (kNoParent for none), and its VRPs as a range of an
// array of (AS, maxLength) in ascending order. The covering prefixes of P
// are then the predecessor of P in prefix order, if it holds P, and its
// chain of parents: every prefix that holds P lies between the one it holds
// and P in prefix order, so it holds the predecessor too. Validating one
// route costs one binary search over the prefixes and one walk up a chain
// of at most Bits + 1 parents (in practice a few), never a scan. The binary
// search starts from the prefixes whose first 16 bits are those of P (a
// table of where each of the 65,536 runs starts, 256 KiB), so that it reads
// a few neighbouring prefixes instead of missing the cache at every step
// over the whole array.
//
// Building from n VRPs: O(n log n) (a sort), 2 * sizeof(Key) + 8 bytes a
// distinct prefix and 8 bytes a VRP, and the table. Repeated VRPs are kept
// once.
#ifndef RAVEK_ROAINDEX_HH
#define RAVEK_ROAINDEX_HH

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "RavekAddressFamily.hh"

namespace Ravek {

// One validated ROA payload: network masked to length, length <= maxLength
// <= Bits.
template <typename F>
struct Vrp {
  typename F::Key network{};
  uint8_t length = 0;
  uint8_t maxLength = 0;
  uint32_t asn = 0;

  friend bool operator==(const Vrp&, const Vrp&) = default;
};

// The order of VRPs: by network, length, AS, then maxLength.
template <typename F>
bool VrpLess(const Vrp<F>& a, const Vrp<F>& b)
{
  return std::tie(a.network, a.length, a.asn, a.maxLength) < std::tie(b.network, b.length, b.asn, b.maxLength);
}

// Sorts vrps in VRP order and drops repeats.
template <typename F>
void SortUniqueVrps(std::vector<Vrp<F>>& vrps)
{
  if (!std::is_sorted(vrps.begin(), vrps.end(), VrpLess<F>))
    std::sort(vrps.begin(), vrps.end(), VrpLess<F>);
  vrps.erase(std::unique(vrps.begin(), vrps.end()), vrps.end());
}

enum class RoaState : uint8_t { Valid, Invalid, NotFound };
// Why a route is Invalid; None for Valid and NotFound.
enum class RoaReason : uint8_t { None, As, Length };

struct RoaResult {
  RoaState state = RoaState::NotFound;
  RoaReason reason = RoaReason::None;
  friend bool operator==(const RoaResult&, const RoaResult&) = default;
};

// "valid", "invalid", "not-found"; "as", "length" (and "-" for None).
const char* RoaStateName(RoaState state);
const char* RoaReasonName(RoaReason reason);

template <typename F>
class RoaIndex {
public:
  using Key = typename F::Key;
  static constexpr uint32_t kNoParent = UINT32_MAX;

  RoaIndex() = default;
  // vrps: well formed (see Vrp), any order, repeats allowed.
  explicit RoaIndex(std::vector<Vrp<F>> vrps);

  // The distinct VRPs in VRP order.
  size_t Size() const { return _payloads.size(); }
  bool Empty() const { return _payloads.empty(); }
  std::vector<Vrp<F>> Vrps() const;

  // The state of the route network/length (masked) with origin asn.
  RoaResult Validate(const Key& network, unsigned length, uint32_t asn) const;
  // The same, and the VRPs that cover the route appended to covering, the
  // most specific prefix first (within a prefix in AS, maxLength order).
  RoaResult Validate(const Key& network, unsigned length, uint32_t asn, std::vector<Vrp<F>>& covering) const;

private:
  struct Node {
    Key network{};
    uint8_t length = 0;
    uint32_t parent = kNoParent;
    uint32_t first = 0;  // its payloads: [first, next node's first)
  };
  struct Payload {
    uint32_t asn = 0;
    uint8_t maxLength = 0;
  };

  template <typename Visit>
  RoaResult Walk(const Key& network, unsigned length, uint32_t asn, Visit visit) const;

  // The first 16 bits of a key, the run of _starts it falls in.
  static uint32_t Run(const Key& key) { return F::Chunk(key, 0, kRunBits); }
  static constexpr unsigned kRunBits = 16;

  std::vector<Node> _nodes;        // prefix order
  std::vector<Payload> _payloads;  // by node, then AS, then maxLength
  // _starts[r]: the first node whose first 16 bits are r or more; 2^16 + 1
  // of them (the last _nodes.size()), empty when there are no nodes.
  std::vector<uint32_t> _starts;
};

template <typename F>
RoaIndex<F>::RoaIndex(std::vector<Vrp<F>> vrps)
{
  SortUniqueVrps(vrps);
  _payloads.reserve(vrps.size());
  // The nodes counted first, so that their array is made once at its size
  // rather than grown (and its pages touched) a few times over.
  size_t distinct = 0;
  for (size_t i = 0; i < vrps.size(); ++i)
    distinct += i == 0 || vrps[i].network != vrps[i - 1].network || vrps[i].length != vrps[i - 1].length;
  _nodes.reserve(distinct);
  // The prefixes that hold the current one, innermost last.
  std::vector<uint32_t> open;
  for (const Vrp<F>& v : vrps) {
    if (_nodes.empty() || _nodes.back().network != v.network || _nodes.back().length != v.length) {
      while (!open.empty()) {
        const Node& outer = _nodes[open.back()];
        if (v.length >= outer.length && F::Masked(v.network, outer.length) == outer.network)
          break;
        open.pop_back();
      }
      Node node;
      node.network = v.network;
      node.length = v.length;
      node.parent = open.empty() ? kNoParent : open.back();
      node.first = static_cast<uint32_t>(_payloads.size());
      open.push_back(static_cast<uint32_t>(_nodes.size()));
      _nodes.push_back(node);
    }
    _payloads.push_back({v.asn, v.maxLength});
  }
  if (_nodes.empty())
    return;
  _starts.resize((size_t{1} << kRunBits) + 1);
  uint32_t at = 0;
  for (uint32_t run = 0; run < _starts.size(); ++run) {
    while (at < _nodes.size() && Run(_nodes[at].network) < run)
      ++at;
    _starts[run] = at;
  }
}

template <typename F>
std::vector<Vrp<F>> RoaIndex<F>::Vrps() const
{
  std::vector<Vrp<F>> out;
  out.reserve(_payloads.size());
  for (size_t n = 0; n < _nodes.size(); ++n) {
    const size_t end = n + 1 < _nodes.size() ? _nodes[n + 1].first : _payloads.size();
    for (size_t p = _nodes[n].first; p < end; ++p)
      out.push_back({_nodes[n].network, _nodes[n].length, _payloads[p].maxLength, _payloads[p].asn});
  }
  return out;
}

template <typename F>
template <typename Visit>
RoaResult RoaIndex<F>::Walk(const Key& network, unsigned length, uint32_t asn, Visit visit) const
{
  if (_nodes.empty())
    return {};
  // The last prefix not after network/length in prefix order: every prefix
  // of an earlier run is before it, every one of a later run after it.
  const uint32_t run = Run(network);
  const auto after = std::upper_bound(_nodes.begin() + _starts[run], _nodes.begin() + _starts[run + 1],
                                      std::pair<const Key&, unsigned>(network, length),
                                      [](const std::pair<const Key&, unsigned>& p, const Node& n) {
                                        return p.first != n.network ? p.first < n.network : p.second < n.length;
                                      });
  if (after == _nodes.begin())
    return {};
  uint32_t at = static_cast<uint32_t>(after - _nodes.begin() - 1);
  // Up the chain to the first prefix that holds the route; its parents all do.
  while (at != kNoParent &&
         !(length >= _nodes[at].length && F::Masked(network, _nodes[at].length) == _nodes[at].network))
    at = _nodes[at].parent;
  if (at == kNoParent)
    return {};
  bool sameAs = false;
  bool valid = false;
  for (; at != kNoParent; at = _nodes[at].parent) {
    const Node& node = _nodes[at];
    const uint32_t end = at + 1 < _nodes.size() ? _nodes[at + 1].first : static_cast<uint32_t>(_payloads.size());
    for (uint32_t p = node.first; p < end; ++p) {
      const Payload& payload = _payloads[p];
      // A visitor that wants no more ends the walk once the answer is known.
      const bool more = visit(node, payload);
      if (payload.asn != asn || asn == 0)
        continue;
      sameAs = true;
      if (length <= payload.maxLength)
        valid = true;
      if (valid && !more)
        return {RoaState::Valid, RoaReason::None};
    }
  }
  if (valid)
    return {RoaState::Valid, RoaReason::None};
  return {RoaState::Invalid, sameAs ? RoaReason::Length : RoaReason::As};
}

template <typename F>
RoaResult RoaIndex<F>::Validate(const Key& network, unsigned length, uint32_t asn) const
{
  // Without a list to fill, the walk may stop at the first valid payload.
  return Walk(network, length, asn, [](const Node&, const Payload&) { return false; });
}

template <typename F>
RoaResult RoaIndex<F>::Validate(const Key& network, unsigned length, uint32_t asn,
                                std::vector<Vrp<F>>& covering) const
{
  return Walk(network, length, asn, [&covering](const Node& node, const Payload& payload) {
    covering.push_back({node.network, node.length, payload.maxLength, payload.asn});
    return true;
  });
}

extern template class RoaIndex<Ipv4Family>;
extern template class RoaIndex<Ipv6Family>;

}  // namespace Ravek

#endif
