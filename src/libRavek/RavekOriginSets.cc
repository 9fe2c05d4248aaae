/*
 * Stores each distinct set of numbers once and names it by a dense id, so that equal sets get
 * equal ids. The numbers of all sets lie end to end in one array; set id runs from offset id up to
 * offset id + 1. Two open-addressing tables find a known set: one for sets of a single number, one
 * for all others, the empty set included. Intern and Union bring their input into ascending order
 * without duplicates and pass it to InternSorted, which looks it up or appends it. Compact
 * renumbers the sets and Release empties the object, so ids handed out earlier no longer hold.
 */
#include "RavekOriginSets.hh"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>

namespace Ravek {

namespace {

// 64-bit finaliser of MurmurHash3, folded to 32 bits; chained over the
// numbers of a set, so that the order and the count matter.
uint32_t HashOf(std::span<const uint32_t> sorted)
{
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ sorted.size();
  for (uint32_t n : sorted) {
    h ^= n;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
  }
  return static_cast<uint32_t>(h >> 32);
}

}  // namespace

bool OriginSetsView::Check(std::string& why) const
{
  if (_offsets.empty()) {
    if (!_numbers.empty()) {
      why = "origin set numbers without offsets";
      return false;
    }
    return true;
  }
  if (_offsets[0] != 0) {
    why = "the first origin set offset is not 0";
    return false;
  }
  if (_offsets.back() != _numbers.size()) {
    why = "the last origin set offset is not the count of numbers";
    return false;
  }
  // Offsets {0, 3, 2} over 2 numbers pass both end checks above but fail here at set 1. Without
  // this pass the loop below would read number index 2 for set 0, past the end.
  for (size_t id = 0; id + 1 < _offsets.size(); ++id)
    if (_offsets[id + 1] < _offsets[id]) {
      why = "origin set " + std::to_string(id) + " ends before it starts";
      return false;
    }
  for (size_t id = 0; id + 1 < _offsets.size(); ++id) {
    for (size_t i = _offsets[id] + 1; i < _offsets[id + 1]; ++i)
      if (_numbers[i] <= _numbers[i - 1]) {
        why = "origin set " + std::to_string(id) + " is not strictly ascending";
        return false;
      }
  }
  return true;
}

OriginSets::OriginSets() : _offsets{0} {}

uint32_t OriginSets::Intern(std::span<const uint32_t> numbers)
{
  // Zero or one number is already sorted and unique, so no copy is needed.
  if (numbers.size() <= 1)
    return InternSorted(numbers);
  _scratch.assign(numbers.begin(), numbers.end());
  std::sort(_scratch.begin(), _scratch.end());
  _scratch.erase(std::unique(_scratch.begin(), _scratch.end()), _scratch.end());
  return InternSorted(_scratch);
}

uint32_t OriginSets::Union(uint32_t a, uint32_t b)
{
  if (a == b)
    return a;
  const std::span<const uint32_t> x = Numbers(a), y = Numbers(b);
  if (x.empty())
    return b;
  if (y.empty())
    return a;
  // x and y view the stored numbers, so the result is built in _scratch: InternSorted may grow
  // that storage while it copies the new set.
  _scratch.clear();
  std::set_union(x.begin(), x.end(), y.begin(), y.end(), std::back_inserter(_scratch));
  return InternSorted(_scratch);
}

// Needs strictly ascending input, since equal sets are recognised by comparing element by element.
// The input must not view _numbers when the set is new, because the insert would read from the
// array it grows.
uint32_t OriginSets::InternSorted(std::span<const uint32_t> sorted)
{
  const bool single = sorted.size() == 1;
  const uint32_t key = single ? sorted[0] : HashOf(sorted);
  std::vector<Slot>& table = single ? _singles : _slots;
  if (!table.empty()) {
    const size_t mask = table.size() - 1;
    // Linear probing ends at the first free slot. There is one, because a table is kept at most
    // half full, and entries are not removed singly, so a free slot proves that the set is new.
    for (size_t i = Home(key, table.size());; i = (i + 1) & mask) {
      const Slot& slot = table[i];
      if (slot.idPlusOne == 0)
        break;
      if (slot.key == key) {
        if (single)
          return slot.idPlusOne - 1;
        // Two different sets can share a hash, so the numbers decide. A set of one needs no such
        // check, as its key is the number itself.
        const std::span<const uint32_t> there = Numbers(slot.idPlusOne - 1);
        if (std::equal(there.begin(), there.end(), sorted.begin(), sorted.end()))
          return slot.idPlusOne - 1;
      }
    }
  }

  // A new set. Ids and offsets are uint32_t; UINT32_MAX numbers would leave
  // no id free, so the bound is the count of numbers.
  if (sorted.size() > UINT32_MAX - _numbers.size())
    throw std::length_error("origin sets: more than 2^32 - 1 AS numbers in all");
  uint32_t& count = single ? _singleCount : _otherCount;
  // Growth comes before the append: Rehash enters every stored set and would otherwise place the
  // new one a second time. With 1024 slots, the 513th set doubles the table to 2048. The reference
  // stays valid because Rehash swaps the contents of the same vector.
  if (2 * (size_t{count} + 1) > table.size())
    Rehash(single, table.empty() ? 1024 : 2 * table.size());
  const uint32_t id = Count();
  _numbers.insert(_numbers.end(), sorted.begin(), sorted.end());
  _offsets.push_back(static_cast<uint32_t>(_numbers.size()));
  // The id is stored plus one, so that 0 can mark a free slot.
  Place(table, Slot{key, id + 1});
  ++count;
  return id;
}

// Multiplicative hashing: the top bits of the 32-bit product are the slot, so key 1 in 1024 slots
// goes to 632. The slot count must be a power of two and at least 2, since a shift by 32 is
// undefined.
size_t OriginSets::Home(uint32_t key, size_t slots)
{
  return static_cast<uint32_t>(key * 2654435769u) >> (32 - std::countr_zero(slots));
}

void OriginSets::Place(std::vector<Slot>& table, Slot slot)
{
  const size_t mask = table.size() - 1;
  size_t i = Home(slot.key, table.size());
  while (table[i].idPlusOne != 0)
    i = (i + 1) & mask;
  table[i] = slot;
}

// Rebuilds one table from the stored sets, not from its old slots, which is why it also works
// after Compact has changed the ids.
void OriginSets::Rehash(bool single, size_t slotCount)
{
  std::vector<Slot>& table = single ? _singles : _slots;
  std::vector<Slot>(slotCount).swap(table);
  uint32_t count = 0;
  for (uint32_t id = 0; id < Count(); ++id) {
    const std::span<const uint32_t> numbers = Numbers(id);
    if ((numbers.size() == 1) != single)
      continue;
    Place(table, Slot{single ? numbers[0] : HashOf(numbers), id + 1});
    ++count;
  }
  (single ? _singleCount : _otherCount) = count;
}

size_t OriginSets::MemoryBytes() const
{
  return View().MemoryBytes() + (_slots.size() + _singles.size()) * sizeof(Slot);
}

// Drops the sets that ids does not name and rewrites ids in place; the kept sets stay in their
// order. With four sets, ids {3, 1, 3} become {1, 0, 1}. The range check comes first, so a throw
// there leaves everything as it was.
void OriginSets::Compact(std::span<uint32_t> ids)
{
  const uint32_t count = Count();
  for (uint32_t id : ids)
    if (id >= count)
      throw std::out_of_range("origin sets: id " + std::to_string(id) + " names no set");

  // New id plus one of every old id that is used, 0 for the others.
  std::vector<uint32_t> renumber(count, 0);
  for (uint32_t id : ids)
    renumber[id] = 1;
  std::vector<uint32_t> offsets{0};
  std::vector<uint32_t> numbers;
  for (uint32_t id = 0; id < count; ++id) {
    if (renumber[id] == 0)
      continue;
    const std::span<const uint32_t> set = Numbers(id);
    numbers.insert(numbers.end(), set.begin(), set.end());
    offsets.push_back(static_cast<uint32_t>(numbers.size()));
    renumber[id] = static_cast<uint32_t>(offsets.size() - 1);
  }
  for (uint32_t& id : ids)
    id = renumber[id] - 1;
  _offsets.swap(offsets);
  _numbers.swap(numbers);
  uint32_t singles = 0;
  for (uint32_t id = 0; id < Count(); ++id)
    singles += _offsets[id + 1] - _offsets[id] == 1;
  Rehash(true, std::bit_ceil(std::max<size_t>(1024, 2 * size_t{singles})));
  Rehash(false, std::bit_ceil(std::max<size_t>(1024, 2 * size_t{Count() - singles})));
}

void OriginSets::Release(std::vector<uint32_t>& offsets, std::vector<uint32_t>& numbers)
{
  // The swaps bring the caller's old arrays in here, so both are then reset to the state of a new
  // object.
  offsets.swap(_offsets);
  numbers.swap(_numbers);
  _offsets.assign(1, 0);
  _numbers.clear();
  _slots.clear();
  _singles.clear();
  _singleCount = _otherCount = 0;
}

}  // namespace Ravek
