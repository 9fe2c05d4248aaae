// Sets of prefixes written as prefix ranges, as router prefix lists hold
// them, for either address family (RavekAddressFamily.hh).
//
// A range network/length with bounds [ge, le] (length <= ge <= le <= Bits)
// accepts every prefix inside network/length, itself included, whose length
// lies in [ge, le]. A list of ranges accepts the union of what its ranges
// accept.
//
//  - ExactRanges: one range per prefix, the prefix itself, or with
//    more-specifics up to N the prefix and everything inside it down to
//    length N (prefixes of length N or longer stay exact).
//  - AggregateRanges: any list of ranges rewritten as a list that accepts
//    exactly the same prefixes with fewer ranges: ranges of one network
//    whose bounds touch are joined (192.0.2.0/24 exact and 192.0.2.0/24
//    {25,25} give 192.0.2.0/24 {24,25}), two sibling halves with the same
//    bounds become their parent with those bounds (192.0.2.0/24 and
//    192.0.3.0/24 exact give 192.0.2.0/23 {24,24}), as far as that goes from
//    the longest length up (or down to a shortest length asked for: with 1,
//    0.0.0.0/1 and 128.0.0.0/1 stay two ranges and no /0 is made), and a
//    range that another range accepts whole is dropped. O(n log n) for n
//    ranges; linear for input in order.
//  - PrefixFilter: which prefixes overlap, or lie inside, a set of
//    exception prefixes, each answer O(log m) for m exceptions.
//
// Prefixes and ranges are ordered by network, then length, then bounds.
#ifndef RAVEK_PREFIXRANGES_HH
#define RAVEK_PREFIXRANGES_HH

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "RavekAddressFamily.hh"

namespace Ravek {

template <typename F>
struct PrefixRange {
  typename F::Key network{};  // masked to length
  uint8_t length = 0;
  uint8_t ge = 0;
  uint8_t le = 0;

  bool Exact() const { return ge == length && le == length; }
  friend bool operator==(const PrefixRange&, const PrefixRange&) = default;
};

// A prefix: network key (masked) and mask length.
template <typename F>
struct PlainPrefix {
  typename F::Key network{};
  uint8_t length = 0;

  friend bool operator==(const PlainPrefix&, const PlainPrefix&) = default;
};

namespace PrefixRangesDetail {

template <typename T>
bool NetworkLengthLess(const T& a, const T& b)
{
  if (a.network != b.network)
    return a.network < b.network;
  return a.length < b.length;
}

template <typename F>
bool RangeLess(const PrefixRange<F>& a, const PrefixRange<F>& b)
{
  if (a.network != b.network)
    return a.network < b.network;
  if (a.length != b.length)
    return a.length < b.length;
  if (a.ge != b.ge)
    return a.ge < b.ge;
  return a.le < b.le;
}

// Whether network/length holds inner/innerLength (itself included).
template <typename F>
bool Holds(const typename F::Key& network, unsigned length, const typename F::Key& inner, unsigned innerLength)
{
  return innerLength >= length && F::Masked(inner, length) == network;
}

}  // namespace PrefixRangesDetail

// One range per prefix of prefixes (each masked, any order, no repeats
// needed): network/length itself, or, for moreSpecificsUpTo above length,
// network/length {length, moreSpecificsUpTo}. moreSpecificsUpTo 0 asks for
// none. The result is in range order.
template <typename F>
std::vector<PrefixRange<F>> ExactRanges(std::span<const PlainPrefix<F>> prefixes, unsigned moreSpecificsUpTo = 0)
{
  std::vector<PrefixRange<F>> ranges;
  ranges.reserve(prefixes.size());
  for (const auto& p : prefixes) {
    const uint8_t le = static_cast<uint8_t>(std::max<unsigned>(p.length, std::min(moreSpecificsUpTo, F::Bits)));
    ranges.push_back({p.network, p.length, p.length, le});
  }
  if (!std::is_sorted(ranges.begin(), ranges.end(), PrefixRangesDetail::RangeLess<F>))
    std::sort(ranges.begin(), ranges.end(), PrefixRangesDetail::RangeLess<F>);
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  return ranges;
}

// ranges (in range order) without the ranges that another range of them
// accepts whole: one held by the other's network, with bounds inside the
// other's (10.1.2.0/24 {24,24} beside 10.1.0.0/16 {16,24}). The union
// accepted is the same; of two equal ranges one stays. O(n d) for n ranges
// nested at most d deep.
template <typename F>
std::vector<PrefixRange<F>> DropCoveredRanges(std::vector<PrefixRange<F>> ranges)
{
  // The ranges kept whose networks hold the current one are on the stack.
  std::vector<PrefixRange<F>> stack;
  size_t kept = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const PrefixRange<F> r = ranges[i];
    while (!stack.empty() &&
           !PrefixRangesDetail::Holds<F>(stack.back().network, stack.back().length, r.network, r.length))
      stack.pop_back();
    const bool covered =
      std::any_of(stack.begin(), stack.end(), [&r](const PrefixRange<F>& s) { return s.ge <= r.ge && r.le <= s.le; });
    if (covered)
      continue;
    stack.push_back(r);
    ranges[kept++] = r;
  }
  ranges.resize(kept);
  return ranges;
}

// A list of ranges, in range order, that accepts exactly what ranges
// accepts (each range well formed: network masked to length, length <= ge
// <= le <= Bits), with ranges of one network joined, sibling halves merged
// into their parent and ranges that another range accepts whole dropped.
// No parent shorter than shortest is made: the result holds a range of a
// length below shortest only when ranges held one of that length (with 1,
// a /0 only when ranges held a /0).
template <typename F>
std::vector<PrefixRange<F>> AggregateRanges(std::vector<PrefixRange<F>> ranges, unsigned shortest = 0)
{
  using Range = PrefixRange<F>;
  using PrefixRangesDetail::RangeLess;
  if (!std::is_sorted(ranges.begin(), ranges.end(), RangeLess<F>))
    std::sort(ranges.begin(), ranges.end(), RangeLess<F>);

  // The ranges of each length, each in range order (a stable counting sort).
  std::vector<size_t> begin(F::Bits + 2, 0);
  for (const Range& r : ranges)
    ++begin[r.length + 1];
  for (unsigned len = 0; len <= F::Bits; ++len)
    begin[len + 1] += begin[len];
  std::vector<Range> byLength(ranges.size());
  {
    std::vector<size_t> at(begin.begin(), begin.end() - 1);
    for (const Range& r : ranges)
      byLength[at[r.length]++] = r;
  }
  ranges.clear();
  std::vector<Range>& out = ranges;  // reuses the input's memory

  // From the longest length up: the ranges of this length and the parents
  // the length below made, joined, then sibling pairs with equal bounds
  // handed up as their parent.
  std::vector<Range> level, carried, next;
  for (unsigned len = F::Bits + 1; len-- > 0;) {
    const auto first = byLength.begin() + static_cast<ptrdiff_t>(begin[len]);
    const auto last = byLength.begin() + static_cast<ptrdiff_t>(begin[len + 1]);
    level.clear();
    if (carried.empty())
      level.assign(first, last);
    else
      std::merge(first, last, carried.begin(), carried.end(), std::back_inserter(level), RangeLess<F>);
    carried.clear();
    // Ranges of one network whose bounds overlap or touch become one.
    size_t kept = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      if (kept != 0 && level[kept - 1].network == level[i].network && level[i].ge <= level[kept - 1].le + 1u) {
        level[kept - 1].le = std::max(level[kept - 1].le, level[i].le);
        continue;
      }
      level[kept++] = level[i];
    }
    level.resize(kept);
    if (len <= shortest) {
      // No parent of length len - 1: the level stays as it is (at len 0,
      // the last one, there is none anyway).
      out.insert(out.end(), level.begin(), level.end());
      continue;
    }
    // Siblings: a group of ranges of a network whose bit len - 1 is clear,
    // then one of the network with that bit set. Equal bounds on both sides
    // go up; each group's bounds ascend, so one walk pairs them.
    size_t i = 0;
    while (i < level.size()) {
      size_t groupEnd = i + 1;
      while (groupEnd < level.size() && level[groupEnd].network == level[i].network)
        ++groupEnd;
      const typename F::Key network = level[i].network;
      if (F::Bit(network, len - 1) || groupEnd == level.size() || level[groupEnd].network != F::Span(len, network)) {
        out.insert(out.end(), level.begin() + static_cast<ptrdiff_t>(i), level.begin() + static_cast<ptrdiff_t>(groupEnd));
        i = groupEnd;
        continue;
      }
      size_t siblingEnd = groupEnd + 1;
      while (siblingEnd < level.size() && level[siblingEnd].network == level[groupEnd].network)
        ++siblingEnd;
      size_t a = i, b = groupEnd;
      while (a < groupEnd || b < siblingEnd) {
        if (a < groupEnd && b < siblingEnd && level[a].ge == level[b].ge && level[a].le == level[b].le) {
          carried.push_back({F::Masked(network, len - 1), static_cast<uint8_t>(len - 1), level[a].ge, level[a].le});
          ++a;
          ++b;
        } else if (b == siblingEnd || (a < groupEnd && (level[a].ge < level[b].ge ||
                                                        (level[a].ge == level[b].ge && level[a].le < level[b].le)))) {
          out.push_back(level[a++]);
        } else {
          out.push_back(level[b++]);
        }
      }
      i = siblingEnd;
    }
  }

  std::sort(out.begin(), out.end(), RangeLess<F>);
  return DropCoveredRanges<F>(std::move(out));
}

// Exception prefixes, and which prefixes overlap them (one holds the
// other) or lie inside one of them.
template <typename F>
class PrefixFilter {
public:
  PrefixFilter() = default;
  // exceptions: masked, any order, repeats allowed.
  explicit PrefixFilter(std::vector<PlainPrefix<F>> exceptions) : _outer(std::move(exceptions))
  {
    std::sort(_outer.begin(), _outer.end(), PrefixRangesDetail::NetworkLengthLess<PlainPrefix<F>>);
    // Only the outermost exceptions matter: a prefix that overlaps or lies
    // inside an exception does so for the exception holding that one too.
    size_t kept = 0;
    for (size_t i = 0; i < _outer.size(); ++i) {
      if (kept != 0 && PrefixRangesDetail::Holds<F>(_outer[kept - 1].network, _outer[kept - 1].length,
                                                    _outer[i].network, _outer[i].length))
        continue;
      _outer[kept++] = _outer[i];
    }
    _outer.resize(kept);
  }

  bool Empty() const { return _outer.empty(); }

  // Whether some exception holds network/length (itself included).
  bool Inside(const typename F::Key& network, unsigned length) const
  {
    const auto it = Before(network);
    return it != _outer.begin() && PrefixRangesDetail::Holds<F>(std::prev(it)->network, std::prev(it)->length, network, length);
  }

  // Whether some exception holds network/length or lies inside it.
  bool Overlaps(const typename F::Key& network, unsigned length) const
  {
    auto it = Before(network);
    if (it != _outer.begin()) {
      const auto& e = *std::prev(it);
      if (PrefixRangesDetail::Holds<F>(e.network, e.length, network, length) ||
          PrefixRangesDetail::Holds<F>(network, length, e.network, e.length))
        return true;
    }
    return it != _outer.end() && it->network <= F::Last(network, length);
  }

private:
  // The first exception whose network comes after network.
  typename std::vector<PlainPrefix<F>>::const_iterator Before(const typename F::Key& network) const
  {
    return std::upper_bound(_outer.begin(), _outer.end(), network,
                            [](const typename F::Key& key, const PlainPrefix<F>& e) { return key < e.network; });
  }

  std::vector<PlainPrefix<F>> _outer;  // disjoint, ascending
};

}  // namespace Ravek

#endif
