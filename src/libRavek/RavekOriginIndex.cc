/*
 * Maps each AS number to the ascending list of entries whose origin set contains it. Three flat
 * arrays hold the index: sorted AS numbers, offsets with one extra closing element, and entry
 * numbers, where offsets k and k + 1 bound the list of the AS at rank k. OriginIndex owns the
 * arrays and builds them by counting first and placing second; Bind then points its view part at
 * them, and has to run again whenever the stores change.
 */
#include "RavekOriginIndex.hh"

#include <algorithm>
#include <stdexcept>

namespace Ravek {

// The binary search relies on the ascending order that Check demands. An unknown AS number gives
// an empty span.
std::span<const uint32_t> OriginIndexView::EntriesOf(uint32_t asNumber) const
{
  const auto found = std::lower_bound(_origins.begin(), _origins.end(), asNumber);
  if (found == _origins.end() || *found != asNumber)
    return {};
  return EntriesAt(static_cast<uint32_t>(found - _origins.begin()));
}

bool OriginIndexView::Check(uint32_t entryCount, std::string& why) const
{
  // An index without any arrays is valid; one built from no entries instead has the single offset
  // 0.
  if (_offsets.empty() && _origins.empty() && _entries.empty())
    return true;
  if (_offsets.size() != _origins.size() + 1 || _offsets[0] != 0 || _offsets.back() != _entries.size()) {
    why = "origin index: offsets do not match the AS numbers and entries";
    return false;
  }
  for (size_t k = 0; k < _origins.size(); ++k) {
    if (k > 0 && _origins[k] <= _origins[k - 1]) {
      why = "origin index: AS numbers not strictly ascending at " + std::to_string(k);
      return false;
    }
    if (_offsets[k + 1] < _offsets[k]) {
      why = "origin index: AS " + std::to_string(_origins[k]) + " ends before it starts";
      return false;
    }
  }
  // This loop has to follow the one above: offsets that never descend and close at the entry count
  // keep every index i inside the entries.
  for (size_t k = 0; k < _origins.size(); ++k) {
    for (size_t i = _offsets[k]; i < _offsets[k + 1]; ++i)
      if (_entries[i] >= entryCount || (i > _offsets[k] && _entries[i] <= _entries[i - 1])) {
        why = "origin index: entries of AS " + std::to_string(_origins[k]) +
              " out of range or not strictly ascending";
        return false;
      }
  }
  return true;
}

OriginIndex::OriginIndex(std::span<const uint32_t> entrySetIds, const OriginSetsView& sets)
{
  // Entry numbers and the use counts below are 32-bit, and this limit keeps them from wrapping.
  if (entrySetIds.size() >= UINT32_MAX)
    throw std::length_error("origin index: more than 2^32 - 2 entries");
  const uint32_t setCount = sets.Count();
  // How many entries use each set.
  std::vector<uint32_t> uses(setCount, 0);
  for (uint32_t id : entrySetIds) {
    if (id >= setCount)
      throw std::out_of_range("origin index: set id " + std::to_string(id) + " names no set");
    ++uses[id];
  }

  // The AS numbers of the sets in use.
  const std::span<const uint32_t> numbers = sets.AllNumbers();
  const std::span<const uint32_t> offsets = sets.Offsets();
  for (uint32_t id = 0; id < setCount; ++id)
    if (uses[id] != 0)
      _originsStore.insert(_originsStore.end(), numbers.begin() + offsets[id], numbers.begin() + offsets[id + 1]);
  std::sort(_originsStore.begin(), _originsStore.end());
  _originsStore.erase(std::unique(_originsStore.begin(), _originsStore.end()), _originsStore.end());
  _originsStore.shrink_to_fit();

  // The rank of each number of a set in use among the AS numbers, and the
  // count of entries per AS.
  std::vector<uint32_t> rank(numbers.size());
  // 64 bits wide, so that the sums cannot wrap before the total is tested against 32 bits.
  std::vector<uint64_t> counts(_originsStore.size(), 0);
  for (uint32_t id = 0; id < setCount; ++id) {
    if (uses[id] == 0)
      continue;
    for (uint32_t k = offsets[id]; k < offsets[id + 1]; ++k) {
      rank[k] = static_cast<uint32_t>(std::lower_bound(_originsStore.begin(), _originsStore.end(), numbers[k]) -
                                      _originsStore.begin());
      // A set is counted once for all its entries: {7, 9} used by 3 entries adds 3 to both AS
      // numbers.
      counts[rank[k]] += uses[id];
    }
  }
  _offsetsStore.resize(_originsStore.size() + 1);
  uint64_t total = 0;
  for (size_t r = 0; r < counts.size(); ++r) {
    // Each offset is the sum of the counts before it: counts 3, 1, 2 give offsets 0, 3, 4 and the
    // closing 6.
    _offsetsStore[r] = static_cast<uint32_t>(total);
    total += counts[r];
    if (total > UINT32_MAX)
      throw std::length_error("origin index: more than 2^32 - 1 (entry, origin) pairs");
  }
  _offsetsStore.back() = static_cast<uint32_t>(total);

  // Entries in order, so each AS's list comes out ascending.
  _entriesStore.resize(total);
  // The next free slot of each AS. It is a copy because the slots advance while the offsets must
  // stay.
  std::vector<uint32_t> next(_offsetsStore.begin(), _offsetsStore.end() - 1);
  for (uint32_t i = 0; i < entrySetIds.size(); ++i) {
    const uint32_t id = entrySetIds[i];
    // The set of an entry is in use by definition, so its ranks were filled in above.
    for (uint32_t k = offsets[id]; k < offsets[id + 1]; ++k)
      _entriesStore[next[rank[k]]++] = i;
  }
  Bind();
}

// The view part starts empty instead of being copied, as it has to refer to this object's arrays
// and not to those of other.
OriginIndex::OriginIndex(const OriginIndex& other)
  : OriginIndexView(),
    _originsStore(other._originsStore),
    _offsetsStore(other._offsetsStore),
    _entriesStore(other._entriesStore)
{
  Bind();
}

// Swapping with the newly made empty object leaves other empty, with its view bound to its own
// stores.
OriginIndex::OriginIndex(OriginIndex&& other) noexcept
{
  Swap(other);
}

// The parameter is already a copy or a moved value, so a copy that throws leaves the target
// unchanged.
OriginIndex& OriginIndex::operator=(OriginIndex other) noexcept
{
  Swap(other);
  return *this;
}

void OriginIndex::Swap(OriginIndex& other) noexcept
{
  _originsStore.swap(other._originsStore);
  _offsetsStore.swap(other._offsetsStore);
  _entriesStore.swap(other._entriesStore);
  Bind();
  other.Bind();
}

void OriginIndex::Bind()
{
  static_cast<OriginIndexView&>(*this) = OriginIndexView(_originsStore, _offsetsStore, _entriesStore);
}

}  // namespace Ravek
