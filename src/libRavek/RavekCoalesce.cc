#include "RavekCoalesce.hh"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

namespace Ravek {

namespace {

template <typename F>
struct Node {
  typename F::Key network;
  uint32_t valueId;
};

template <typename F>
using Levels = std::vector<std::vector<Node<F>>>;  // index: mask length 0 to F::Bits

// One array per mask length, each ascending by network; the input is
// checked on the way.
template <typename F>
Levels<F> SplitByLength(std::span<const PrefixValue<F>> prefixes)
{
  Levels<F> levels(F::Bits + 1);
  for (size_t i = 0; i < prefixes.size(); ++i) {
    const PrefixValue<F>& p = prefixes[i];
    if (p.length > F::Bits)
      throw std::invalid_argument("coalesce: prefix " + std::to_string(i) + " has a length above " +
                                  std::to_string(F::Bits));
    if (F::Masked(p.network, p.length) != p.network)
      throw std::invalid_argument("coalesce: prefix " + std::to_string(i) + " has host bits set");
    if (i > 0) {
      const PrefixValue<F>& q = prefixes[i - 1];
      if (!(q.network < p.network || (q.network == p.network && q.length < p.length)))
        throw std::invalid_argument("coalesce: prefix " + std::to_string(i) +
                                    " does not follow the one before in order");
    }
    levels[p.length].push_back(Node<F>{p.network, p.valueId});
  }
  return levels;
}

// Pass 1: for each length from F::Bits down to 1, equal siblings become their
// parent (whose network is the lower half's), merged into the next shorter
// length in order, replacing a parent already there.
template <typename F>
void MergeSiblings(Levels<F>& levels)
{
  std::vector<Node<F>> parents, merged;
  for (unsigned len = F::Bits; len >= 1; --len) {
    std::vector<Node<F>>& level = levels[len];
    parents.clear();
    size_t kept = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      const Node<F> lower = level[i];
      if (!F::Bit(lower.network, len - 1) && i + 1 < level.size() &&
          level[i + 1].network == F::Span(len, lower.network) && level[i + 1].valueId == lower.valueId) {
        parents.push_back(lower);
        ++i;
      } else {
        level[kept++] = lower;
      }
    }
    level.resize(kept);
    if (parents.empty())
      continue;

    std::vector<Node<F>>& up = levels[len - 1];
    merged.clear();
    merged.reserve(up.size() + parents.size());
    size_t u = 0, p = 0;
    while (u < up.size() && p < parents.size()) {
      if (up[u].network < parents[p].network) {
        merged.push_back(up[u++]);
      } else {
        if (up[u].network == parents[p].network)
          ++u;
        merged.push_back(parents[p++]);
      }
    }
    merged.insert(merged.end(), up.begin() + static_cast<ptrdiff_t>(u), up.end());
    merged.insert(merged.end(), parents.begin() + static_cast<ptrdiff_t>(p), parents.end());
    up.swap(merged);
  }
}

// Pass 2: the lengths 1 to F::Bits merged back into prefix order (network,
// then length), in which every prefix follows those that cover it; the
// covering prefixes of the current one then form a stack. A prefix whose
// nearest covering prefix holds its value is left out, but stays on the
// stack: the nearest covering prefix is taken as pass 1 left them.
template <typename F>
std::vector<PrefixValue<F>> KeepUncovered(const Levels<F>& levels)
{
  using Key = typename F::Key;
  struct Head {
    Key network;
    unsigned len;
    size_t pos;
    bool operator>(const Head& other) const
    {
      return other.network < network || (network == other.network && len > other.len);
    }
  };
  std::vector<Head> heap;
  size_t total = 0;
  for (unsigned len = 1; len <= F::Bits; ++len) {
    total += levels[len].size();
    if (!levels[len].empty())
      heap.push_back(Head{levels[len][0].network, len, 0});
  }
  std::make_heap(heap.begin(), heap.end(), std::greater<Head>());

  std::vector<PrefixValue<F>> out;
  out.reserve(total + levels[0].size());
  for (const Node<F>& top : levels[0])
    out.push_back(PrefixValue<F>{top.network, 0, top.valueId});

  struct Covering {
    Key network;
    unsigned len;
    uint32_t valueId;
  };
  std::vector<Covering> covering;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<Head>());
    Head& head = heap.back();
    const Node<F>& node = levels[head.len][head.pos];
    while (!covering.empty() && F::Masked(node.network, covering.back().len) != covering.back().network)
      covering.pop_back();
    if (covering.empty() || covering.back().valueId != node.valueId)
      out.push_back(PrefixValue<F>{node.network, static_cast<uint8_t>(head.len), node.valueId});
    covering.push_back(Covering{node.network, head.len, node.valueId});

    if (++head.pos < levels[head.len].size()) {
      head.network = levels[head.len][head.pos].network;
      std::push_heap(heap.begin(), heap.end(), std::greater<Head>());
    } else {
      heap.pop_back();
    }
  }
  return out;
}

}  // namespace

template <typename F>
std::vector<PrefixValue<F>> Coalesce(std::span<const PrefixValue<F>> prefixes)
{
  Levels<F> levels = SplitByLength<F>(prefixes);
  MergeSiblings<F>(levels);
  return KeepUncovered<F>(levels);
}

template std::vector<PrefixValue<Ipv4Family>> Coalesce<Ipv4Family>(std::span<const PrefixValue<Ipv4Family>>);
template std::vector<PrefixValue<Ipv6Family>> Coalesce<Ipv6Family>(std::span<const PrefixValue<Ipv6Family>>);

}  // namespace Ravek
