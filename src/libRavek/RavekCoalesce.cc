#include "RavekCoalesce.hh"

#include <algorithm>
#include <array>
#include <functional>
#include <stdexcept>
#include <string>

namespace Ravek {

namespace {

template <typename F>
using Node = NetworkValue<F>;

template <typename F>
using Levels = PrefixLevels<F>;

// One array per mask length, each ascending by network; the input is
// checked on the way.
template <typename F>
Levels<F> SplitByLength(std::span<const PrefixValue<F>> prefixes)
{
  Levels<F> levels;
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

template <typename F>
void CheckLevels(const Levels<F>& levels)
{
  for (unsigned len = 0; len <= F::Bits; ++len) {
    const std::vector<Node<F>>& level = levels[len];
    for (size_t i = 0; i < level.size(); ++i) {
      if (F::Masked(level[i].network, len) != level[i].network)
        throw std::invalid_argument("coalesce: prefix " + std::to_string(i) + " of length " + std::to_string(len) +
                                    " has host bits set");
      if (i > 0 && !(level[i - 1].network < level[i].network))
        throw std::invalid_argument("coalesce: prefix " + std::to_string(i) + " of length " + std::to_string(len) +
                                    " does not follow the one before in order");
    }
  }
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
// stack: the nearest covering prefix is taken as pass 1 left them. Every
// other prefix of length 1 or more goes to keep(node, length), in prefix
// order; the prefixes of length 0 are not visited (they are all kept).
template <typename F, typename Keep>
void KeepUncovered(const Levels<F>& levels, Keep keep)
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
  for (unsigned len = 1; len <= F::Bits; ++len)
    if (!levels[len].empty())
      heap.push_back(Head{levels[len][0].network, len, 0});
  std::make_heap(heap.begin(), heap.end(), std::greater<Head>());

  struct Covering {
    Key network;
    unsigned len;
    uint32_t valueId;
  };
  std::vector<Covering> covering;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<Head>());
    Head& head = heap.back();
    const Node<F> node = levels[head.len][head.pos];
    while (!covering.empty() && F::Masked(node.network, covering.back().len) != covering.back().network)
      covering.pop_back();
    if (covering.empty() || covering.back().valueId != node.valueId)
      keep(node, head.len);
    covering.push_back(Covering{node.network, head.len, node.valueId});

    if (++head.pos < levels[head.len].size()) {
      head.network = levels[head.len][head.pos].network;
      std::push_heap(heap.begin(), heap.end(), std::greater<Head>());
    } else {
      heap.pop_back();
    }
  }
}

}  // namespace

template <typename F>
std::vector<PrefixValue<F>> Coalesce(std::span<const PrefixValue<F>> prefixes)
{
  Levels<F> levels = SplitByLength<F>(prefixes);
  MergeSiblings<F>(levels);
  size_t total = 0;
  for (const auto& level : levels)
    total += level.size();
  std::vector<PrefixValue<F>> out;
  out.reserve(total);
  for (const Node<F>& top : levels[0])
    out.push_back(PrefixValue<F>{top.network, 0, top.valueId});
  KeepUncovered<F>(levels, [&out](const Node<F>& node, unsigned len) {
    out.push_back(PrefixValue<F>{node.network, static_cast<uint8_t>(len), node.valueId});
  });
  return out;
}

template <typename F>
void CoalesceLevels(PrefixLevels<F>& levels)
{
  CheckLevels<F>(levels);
  MergeSiblings<F>(levels);
  // Pass 2 meets each level's prefixes in order, so the kept ones move down
  // within their own level, never over one it has still to read.
  std::array<size_t, F::Bits + 1> kept{};
  KeepUncovered<F>(levels, [&levels, &kept](const Node<F>& node, unsigned len) { levels[len][kept[len]++] = node; });
  for (unsigned len = 1; len <= F::Bits; ++len)
    levels[len].resize(kept[len]);
}

template std::vector<PrefixValue<Ipv4Family>> Coalesce<Ipv4Family>(std::span<const PrefixValue<Ipv4Family>>);
template std::vector<PrefixValue<Ipv6Family>> Coalesce<Ipv6Family>(std::span<const PrefixValue<Ipv6Family>>);
template void CoalesceLevels<Ipv4Family>(PrefixLevels<Ipv4Family>&);
template void CoalesceLevels<Ipv6Family>(PrefixLevels<Ipv6Family>&);

}  // namespace Ravek
