#include "RavekAnnouncedRoutes.hh"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace Ravek {

namespace {

// Calls visit(i, parent of i) for each entry in order, the parent being the
// nearest entry before i that strictly covers it, or NoEntry. In prefix
// order the entries covering the current one are exactly those on a stack of
// at most F::Bits + 1 entries. The entries must be in strictly ascending
// prefix order with their host bits clear.
template <typename F, typename Visit>
void ForEachParent(std::span<const typename F::Key> networks, std::span<const uint8_t> lengths, Visit visit)
{
  std::array<uint32_t, F::Bits + 1> stack;
  size_t depth = 0;
  for (uint32_t i = 0; i < networks.size(); ++i) {
    while (depth > 0) {
      const uint32_t top = stack[depth - 1];
      // A covering entry is strictly shorter (entries are distinct).
      if (lengths[top] < lengths[i] && F::Masked(networks[i], lengths[top]) == networks[top])
        break;
      --depth;
    }
    visit(i, depth > 0 ? stack[depth - 1] : AnnouncedRoutesView<F>::NoEntry);
    stack[depth++] = i;
  }
}

// The length of the leading run of sorted for which holds is true (holds
// is true on a prefix of sorted, false after it): a binary search whose
// loop has no branch on the data, so that the loads of successive steps
// overlap instead of waiting on mispredicted branches.
template <typename Key, typename Holds>
size_t CountWhile(std::span<const Key> sorted, Holds holds)
{
  if (sorted.empty())
    return 0;
  const Key* base = sorted.data();
  size_t len = sorted.size();
  while (len > 1) {
    const size_t half = len / 2;
    const size_t nextHalf = (len - half) / 2;
    if (nextHalf > 0) {
      // Both places the next step may look at, fetched while this one waits.
      __builtin_prefetch(base + nextHalf - 1);
      __builtin_prefetch(base + half + nextHalf - 1);
    }
    base += half * static_cast<size_t>(holds(base[half - 1]));
    len -= half;
  }
  return static_cast<size_t>(base - sorted.data()) + (holds(*base) ? 1 : 0);
}

template <typename Key>
bool PrefixLess(const Key& n1, unsigned l1, const Key& n2, unsigned l2)
{
  return n1 < n2 || (n1 == n2 && l1 < l2);
}

}  // namespace

template <typename F>
uint32_t AnnouncedRoutesView<F>::LastAtOrBelow(const Key& key) const
{
  const size_t atOrBelow = CountWhile(_arrays.networks, [&key](const Key& network) { return !(key < network); });
  return atOrBelow == 0 ? NoEntry : static_cast<uint32_t>(atOrBelow - 1);
}

template <typename F>
uint32_t AnnouncedRoutesView<F>::FirstAtOrAbove(const Key& key) const
{
  return static_cast<uint32_t>(CountWhile(_arrays.networks, [&key](const Key& network) { return network < key; }));
}

template <typename F>
uint32_t AnnouncedRoutesView<F>::Find(const Key& network, unsigned len) const
{
  for (uint32_t i = FirstAtOrAbove(network); i < Size() && Network(i) == network; ++i) {
    if (Length(i) >= len)
      return Length(i) == len ? i : NoEntry;
  }
  return NoEntry;
}

template <typename F>
uint32_t AnnouncedRoutesView<F>::LongestMatch(const Key& addr) const
{
  uint32_t i = LastAtOrBelow(addr);
  while (i != NoEntry && F::Masked(addr, Length(i)) != Network(i))
    i = Parent(i);
  return i;
}

template <typename F>
typename AnnouncedRoutesView<F>::Cover AnnouncedRoutesView<F>::Covering(const Key& network, unsigned len) const
{
  len = std::min(len, F::Bits);
  const Key key = F::Masked(network, len);
  // The last entry at or below key may be longer than len (key's own
  // more-specifics); its parents lead to the covering ones all the same.
  uint32_t i = LastAtOrBelow(key);
  while (i != NoEntry && (Length(i) > len || F::Masked(key, Length(i)) != Network(i)))
    i = Parent(i);
  return Cover{i, i != NoEntry && Length(i) == len};
}

template <typename F>
typename AnnouncedRoutesView<F>::IndexRange AnnouncedRoutesView<F>::Within(const Key& network, unsigned len) const
{
  len = std::min(len, F::Bits);
  const Key key = F::Masked(network, len);
  uint32_t first = FirstAtOrAbove(key);
  while (first < Size() && Network(first) == key && Length(first) < len)
    ++first;  // prefixes holding key/len that start where it starts
  // Entries up to the last one whose network lies in key/len; none of them
  // is shorter than len (such a prefix would start at or below key).
  const uint32_t last = LastAtOrBelow(F::Last(key, len));
  return IndexRange(first, last == NoEntry ? first : std::max(first, last + 1));
}

template <typename F>
typename AnnouncedRoutesView<F>::IndexRange AnnouncedRoutesView<F>::MoreSpecifics(const Key& network,
                                                                                 unsigned len) const
{
  const IndexRange within = Within(network, len);
  // The prefix itself, when announced, is the only entry inside it of its
  // own length, and comes first.
  if (!within.empty() && Length(within.front()) == std::min(len, F::Bits))
    return IndexRange(within.front() + 1, within.back() + 1);
  return within;
}

template <typename F>
std::vector<PrefixValue<F>> AnnouncedRoutesView<F>::PrefixValues() const
{
  std::vector<PrefixValue<F>> out;
  out.reserve(Size());
  for (uint32_t i = 0; i < Size(); ++i)
    out.push_back(PrefixValue<F>{Network(i), static_cast<uint8_t>(Length(i)), OriginSetId(i)});
  return out;
}

template <typename F>
size_t AnnouncedRoutesView<F>::MemoryBytes() const
{
  return _arrays.networks.size_bytes() + _arrays.lengths.size_bytes() + _arrays.originSetIds.size_bytes() +
         _arrays.parents.size_bytes() + _sets.MemoryBytes();
}

template <typename F>
bool AnnouncedRoutesView<F>::Check(std::string& why) const
{
  const size_t n = _arrays.networks.size();
  if (_arrays.lengths.size() != n || _arrays.originSetIds.size() != n || _arrays.parents.size() != n) {
    why = "the entry arrays differ in length";
    return false;
  }
  if (n >= NoEntry) {
    why = "more than 2^32 - 2 entries";
    return false;
  }
  if (!_sets.Check(why))
    return false;
  const uint32_t setCount = _sets.Count();
  bool ok = true;
  auto fail = [&](uint32_t i, const char* reason) {
    if (ok)
      why = "entry " + std::to_string(i) + ": " + reason;
    ok = false;
  };
  for (uint32_t i = 0; i < n && ok; ++i) {
    if (_arrays.lengths[i] > F::Bits)
      fail(i, "mask length above the address width");
    else if (F::Masked(Network(i), Length(i)) != Network(i))
      fail(i, "host bits set beyond the mask length");
    else if (i > 0 && !PrefixLess(Network(i - 1), Length(i - 1), Network(i), Length(i)))
      fail(i, "not after the entry before in prefix order");
    else if (OriginSetId(i) >= setCount)
      fail(i, "origin set id out of range");
  }
  if (!ok)
    return false;
  ForEachParent<F>(_arrays.networks, _arrays.lengths, [&](uint32_t i, uint32_t parent) {
    if (_arrays.parents[i] != parent)
      fail(i, "parent is not the nearest covering entry");
  });
  return ok;
}

template <typename F>
AnnouncedRoutes<F>::AnnouncedRoutes(const AnnouncedRoutes& other)
  : AnnouncedRoutesView<F>(),
    _networks(other._networks),
    _lengths(other._lengths),
    _originSetIds(other._originSetIds),
    _parents(other._parents),
    _setOffsets(other._setOffsets),
    _setNumbers(other._setNumbers)
{
  Bind();
}

template <typename F>
AnnouncedRoutes<F>::AnnouncedRoutes(AnnouncedRoutes&& other) noexcept : AnnouncedRoutes()
{
  Swap(other);
}

template <typename F>
AnnouncedRoutes<F>& AnnouncedRoutes<F>::operator=(AnnouncedRoutes other) noexcept
{
  Swap(other);
  return *this;
}

template <typename F>
void AnnouncedRoutes<F>::Swap(AnnouncedRoutes& other) noexcept
{
  _networks.swap(other._networks);
  _lengths.swap(other._lengths);
  _originSetIds.swap(other._originSetIds);
  _parents.swap(other._parents);
  _setOffsets.swap(other._setOffsets);
  _setNumbers.swap(other._setNumbers);
  Bind();
  other.Bind();
}

template <typename F>
void AnnouncedRoutes<F>::Bind()
{
  using View = AnnouncedRoutesView<F>;
  static_cast<View&>(*this) = View(typename View::Arrays{_networks, _lengths, _originSetIds, _parents},
                                   OriginSetsView(_setOffsets, _setNumbers));
}

template <typename F>
void AnnouncedRoutesBuilder<F>::Add(const Key& network, unsigned len, std::span<const uint32_t> origins)
{
  if (len > F::Bits)
    throw std::invalid_argument(std::string("announced routes: mask length ") + std::to_string(len) +
                                " above " + std::to_string(F::Bits));
  if (F::Masked(network, len) != network)
    throw std::invalid_argument("announced routes: host bits set beyond mask length " + std::to_string(len));
  if (_records.size() >= AnnouncedRoutesView<F>::NoEntry - 1)
    throw std::length_error("announced routes: 2^32 - 2 records");
  _records.push_back(Record{network, _sets.Intern(origins), static_cast<uint8_t>(len)});
}

template <typename F>
void AnnouncedRoutesBuilder<F>::AddTable(const AnnouncedRoutesView<F>& table)
{
  _records.reserve(_records.size() + table.Size());
  for (uint32_t i : table.Entries())
    Add(table.Network(i), table.Length(i), table.Origins(i));
}

template <typename F>
AnnouncedRoutes<F> AnnouncedRoutesBuilder<F>::Build()
{
  auto less = [](const Record& r1, const Record& r2) {
    return PrefixLess(r1.network, r1.length, r2.network, r2.length);
  };
  // Stable, so that the records of one prefix stay in the order added.
  if (!std::is_sorted(_records.begin(), _records.end(), less))
    std::stable_sort(_records.begin(), _records.end(), less);

  // One record per prefix, with the origins the policy gives it.
  size_t kept = 0;
  for (size_t i = 0; i < _records.size();) {
    Record record = _records[i];
    for (++i; i < _records.size() && !less(record, _records[i]); ++i)
      record.setId = _repeats == Repeats::KeepLast ? _records[i].setId : _sets.Union(record.setId, _records[i].setId);
    _records[kept++] = record;
  }

  AnnouncedRoutes<F> table;
  table._networks.resize(kept);
  table._lengths.resize(kept);
  table._originSetIds.resize(kept);
  table._parents.resize(kept);
  for (size_t i = 0; i < kept; ++i) {
    table._networks[i] = _records[i].network;
    table._lengths[i] = _records[i].length;
    table._originSetIds[i] = _records[i].setId;
  }
  std::vector<Record>().swap(_records);
  ForEachParent<F>(table._networks, table._lengths,
                   [&table](uint32_t i, uint32_t parent) { table._parents[i] = parent; });

  // Only the sets that entries use, in the order first interned.
  _sets.Compact(table._originSetIds);
  _sets.Release(table._setOffsets, table._setNumbers);
  table._setOffsets.shrink_to_fit();
  table._setNumbers.shrink_to_fit();
  _sets = OriginSets();
  table.Bind();
  return table;
}

template class AnnouncedRoutesView<Ipv4Family>;
template class AnnouncedRoutesView<Ipv6Family>;
template class AnnouncedRoutes<Ipv4Family>;
template class AnnouncedRoutes<Ipv6Family>;
template class AnnouncedRoutesBuilder<Ipv4Family>;
template class AnnouncedRoutesBuilder<Ipv6Family>;

}  // namespace Ravek
