// Origin sets: the distinct sets of origin AS numbers of a routing table,
// each stored once and named by a 32-bit id, so that an entry carries 4 bytes
// instead of a set and two entries have equal origins exactly when their ids
// are equal.
//
// Storage, two arrays of uint32_t and nothing else (so they can be written
// to a file and used in place):
//  - numbers: the sets one after another, each strictly ascending (no
//    duplicates); the empty set is a run of length zero;
//  - offsets: Count() + 1 entries, offsets[0] = 0, nondecreasing, the last
//    one numbers.size(); set id holds numbers[offsets[id], offsets[id + 1]).
// Ids run from 0 to Count() - 1.
//
// OriginSetsView reads such arrays wherever they live; OriginSets owns them
// and interns: Intern(numbers) returns the id of the set of those numbers
// (any order, repeats allowed), adding it when new. Open-addressing hash
// tables (at most half full, 8 bytes a slot) find an existing set in one
// probe or two; sets of one number, the common case, have a table of their
// own keyed by the number, so finding one reads a slot and nothing else.
//
// Costs: Numbers(id) O(1); Intern O(k log k) for a set of k numbers (O(1)
// for one number) plus the probe; Union(a, b) O(|a| + |b|) plus a probe;
// Compact O(count + numbers + ids). Memory: 4 bytes per number and per set,
// plus the hash tables while interning.
#ifndef RAVEK_ORIGINSETS_HH
#define RAVEK_ORIGINSETS_HH

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Ravek {

class OriginSetsView {
public:
  // No sets at all.
  OriginSetsView() = default;
  // The arrays described above; Check says whether they hold that form.
  OriginSetsView(std::span<const uint32_t> offsets, std::span<const uint32_t> numbers)
    : _offsets(offsets), _numbers(numbers)
  {}

  uint32_t Count() const { return _offsets.empty() ? 0 : static_cast<uint32_t>(_offsets.size() - 1); }
  // The numbers of set id, ascending. Empty for an id not below Count() and
  // for offsets that leave the numbers (arrays that fail Check), so that
  // damaged arrays are never read outside.
  std::span<const uint32_t> Numbers(uint32_t id) const
  {
    if (id >= Count())
      return {};
    const uint32_t begin = _offsets[id];
    const uint32_t end = _offsets[id + 1];
    if (begin > end || end > _numbers.size())
      return {};
    return _numbers.subspan(begin, end - begin);
  }

  std::span<const uint32_t> Offsets() const { return _offsets; }
  std::span<const uint32_t> AllNumbers() const { return _numbers; }
  size_t MemoryBytes() const { return (_offsets.size() + _numbers.size()) * sizeof(uint32_t); }

  // Whether the arrays have the form above (offsets within the numbers,
  // every set strictly ascending). When not, says why in why. O(numbers).
  // Sets are not checked for being distinct.
  bool Check(std::string& why) const;

private:
  std::span<const uint32_t> _offsets;
  std::span<const uint32_t> _numbers;
};

class OriginSets {
public:
  OriginSets();

  // The id of the set of these numbers (any order, repeats allowed), added
  // when new. Throws std::length_error when the numbers of all sets would
  // pass 2^32 - 1.
  uint32_t Intern(std::span<const uint32_t> numbers);
  // The id of the union of sets a and b.
  uint32_t Union(uint32_t a, uint32_t b);

  uint32_t Count() const { return static_cast<uint32_t>(_offsets.size() - 1); }
  std::span<const uint32_t> Numbers(uint32_t id) const { return View().Numbers(id); }
  OriginSetsView View() const { return OriginSetsView(_offsets, _numbers); }
  // The arrays and the hash tables.
  size_t MemoryBytes() const;

  // Keeps only the sets that ids name, renumbered 0, 1, ... in the order of
  // their present ids, and rewrites ids to the new numbering. Throws
  // std::out_of_range for an id that names no set (ids is then unchanged).
  void Compact(std::span<uint32_t> ids);

  // Moves the two arrays out, leaving no sets.
  void Release(std::vector<uint32_t>& offsets, std::vector<uint32_t>& numbers);

private:
  struct Slot {
    uint32_t key = 0;        // the number of a set of one, else the hash of the set
    uint32_t idPlusOne = 0;  // 0: an empty slot
  };

  // Id of the sorted, duplicate-free numbers, added when new.
  uint32_t InternSorted(std::span<const uint32_t> sorted);
  static size_t Home(uint32_t key, size_t slots);
  static void Place(std::vector<Slot>& table, Slot slot);
  // Rebuilds the table of sets of one number (single) or of the others.
  void Rehash(bool single, size_t slotCount);

  std::vector<uint32_t> _offsets;
  std::vector<uint32_t> _numbers;
  // Open addressing, power-of-two sizes, each at most half full.
  std::vector<Slot> _singles;  // sets of one number
  std::vector<Slot> _slots;    // the other sets
  uint32_t _singleCount = 0, _otherCount = 0;
  std::vector<uint32_t> _scratch;  // a set being sorted or merged
};

}  // namespace Ravek

#endif
