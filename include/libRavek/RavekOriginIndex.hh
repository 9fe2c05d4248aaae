// The prefixes each AS announced: for every AS number that is an origin of
// some entry of an announced-routes table, the indices of those entries,
// ascending (so in prefix order).
//
// Storage, three arrays of uint32_t (usable in place from a file):
//  - origins: the AS numbers, strictly ascending;
//  - offsets: origins.size() + 1 entries, offsets[0] = 0, nondecreasing, the
//    last one entries.size(); AS origins[k] has entries[offsets[k],
//    offsets[k + 1]);
//  - entries: entry indices, strictly ascending within each AS.
// 4 bytes per (entry, origin) pair and 8 per AS: for a table with one
// origin per entry, about 4 bytes an entry.
//
// Costs: EntriesOf(as) a binary search over the AS numbers, O(log ASes);
// EntriesAt(k) O(1). Building from a table of n entries whose origin sets
// hold m numbers in all: O(n + m log m) time, the three arrays plus 8 bytes
// per set and 4 per number of working space.
#ifndef RAVEK_ORIGININDEX_HH
#define RAVEK_ORIGININDEX_HH

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "RavekAnnouncedRoutes.hh"
#include "RavekOriginSets.hh"

namespace Ravek {

class OriginIndexView {
public:
  // No AS at all.
  OriginIndexView() = default;
  OriginIndexView(std::span<const uint32_t> origins, std::span<const uint32_t> offsets,
                  std::span<const uint32_t> entries)
    : _origins(origins), _offsets(offsets), _entries(entries)
  {}

  // The AS numbers, ascending.
  std::span<const uint32_t> Origins() const { return _origins; }
  uint32_t Count() const { return static_cast<uint32_t>(_origins.size()); }
  // The entries of the k-th AS number. Empty for k not below Count() and
  // for offsets that leave the entries (arrays that fail Check); the
  // indices themselves are below the table's size only when Check passed.
  std::span<const uint32_t> EntriesAt(uint32_t k) const
  {
    if (k >= Count() || size_t{k} + 1 >= _offsets.size())
      return {};
    const uint32_t begin = _offsets[k];
    const uint32_t end = _offsets[k + 1];
    if (begin > end || end > _entries.size())
      return {};
    return _entries.subspan(begin, end - begin);
  }
  // The entries that asNumber originates; empty when none.
  std::span<const uint32_t> EntriesOf(uint32_t asNumber) const;

  std::span<const uint32_t> Offsets() const { return _offsets; }
  std::span<const uint32_t> AllEntries() const { return _entries; }
  size_t MemoryBytes() const { return (_origins.size() + _offsets.size() + _entries.size()) * sizeof(uint32_t); }

  // Whether the arrays have the form above, with every entry index below
  // entryCount; when not, says why in why. O(size of the arrays).
  bool Check(uint32_t entryCount, std::string& why) const;

private:
  std::span<const uint32_t> _origins;
  std::span<const uint32_t> _offsets;
  std::span<const uint32_t> _entries;
};

// An index that owns its arrays. Copying copies them; moving keeps them.
class OriginIndex : public OriginIndexView {
public:
  OriginIndex() = default;
  // The index of entries whose origin set ids are entrySetIds (entry i has
  // set entrySetIds[i] of sets; every id below sets.Count()). Throws
  // std::out_of_range for an id out of range and std::length_error when
  // the (entry, origin) pairs pass 2^32 - 1.
  OriginIndex(std::span<const uint32_t> entrySetIds, const OriginSetsView& sets);
  template <typename F>
  explicit OriginIndex(const AnnouncedRoutesView<F>& table) : OriginIndex(table.Data().originSetIds, table.Sets())
  {}

  OriginIndex(const OriginIndex& other);
  OriginIndex(OriginIndex&& other) noexcept;
  OriginIndex& operator=(OriginIndex other) noexcept;
  ~OriginIndex() = default;
  void Swap(OriginIndex& other) noexcept;

private:
  void Bind();

  std::vector<uint32_t> _originsStore;
  std::vector<uint32_t> _offsetsStore;
  std::vector<uint32_t> _entriesStore;
};

}  // namespace Ravek

#endif
