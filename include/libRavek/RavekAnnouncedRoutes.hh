// The announced-routes table of one address family: every prefix as it was
// announced, each with its set of origin AS numbers; nothing is coalesced.
// Built once through AnnouncedRoutesBuilder, then immutable.
//
// Storage: entries are numbered 0 to Size() - 1 in prefix order (network
// ascending, then mask length ascending; 10.0.0.0/8 < 10.0.0.0/16 <
// 10.1.0.0/16), and held as parallel arrays of fixed-size plain values, with
// no pointers, so that they can be written to a file and used in place:
//  - networks: F::Key per entry (4 bytes for IPv4, 16 for IPv6);
//  - lengths: uint8_t per entry, 0 to F::Bits;
//  - originSetIds: uint32_t per entry, an id of the origin sets (below);
//  - parents: uint32_t per entry, the index of the nearest entry that
//    strictly covers this one (the longest shorter announced prefix holding
//    it), NoEntry when none does;
//  - the origin sets, interned (RavekOriginSets.hh): each distinct set once,
//    as a strictly ascending run of uint32_t; only sets some entry uses.
// So an entry costs 13 bytes for IPv4 and 25 for IPv6, plus its share of
// the origin sets (8 bytes per distinct set of one number).
//
// Invariants (Check verifies them on arrays from elsewhere): the arrays have
// one element per entry; entries strictly ascending (each prefix once); no
// host bits set beyond the length; parents[i] < i and exactly the nearest
// strictly covering entry; set ids below the count of sets. Fewer than
// 2^32 - 1 entries, so that NoEntry is never an index.
//
// Lookups (n entries; d the depth of nesting of announced prefixes, at most
// F::Bits + 1, and 9 and 6 levels in the 2015 tables):
//  - Find (exact prefix): a binary search over the networks (without
//    branches on the data, so that its loads overlap), then a scan of the
//    entries with that network (at most one per length): O(log n).
//  - LongestMatch (address) and Covering (prefix): a binary search for the
//    last entry whose network is at or below the key, then up its parents
//    until one holds the key: O(log n + d). Every entry that holds the key
//    is that entry or one of its parents, and the parents nest, so the first
//    found is the longest. Covering also says whether the match is the
//    prefix itself.
//  - Within / MoreSpecifics (prefix): the entries inside a prefix are
//    consecutive in prefix order; two binary searches give their index
//    range: O(log n).
// The parents cost 4 bytes an entry and one linear pass with a stack at
// build. The longest-prefix-match trie (RavekLpmIndex.hh) answers bulk
// lookups many times faster (bench/AnnouncedRoutesBench.cc and
// bench/LpmTrieBench.cc measure both).
//
// AnnouncedRoutesView holds the lookup code over spans of the arrays,
// wherever they live; AnnouncedRoutes owns its arrays and is a view of them.
// On arrays that fail Check (a damaged file used without verifying it) the
// answers may be wrong but no lookup reads outside the arrays or fails to
// end, provided the four entry arrays have one element per entry: lengths
// read as at most F::Bits, a walk up the parents stops at a parent that is
// not below its child, and a damaged origin set reads as empty.
// Neither is ever changed after building; any number of threads may read.
#ifndef RAVEK_ANNOUNCEDROUTES_HH
#define RAVEK_ANNOUNCEDROUTES_HH

#include <algorithm>
#include <cstddef>
#include <compare>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "RavekAddressFamily.hh"
#include "RavekCoalesce.hh"
#include "RavekOriginSets.hh"

namespace Ravek {

// A run of entry indices [first, last), ascending: for (uint32_t i : range).
// Our own small type rather than std::ranges::iota_view, which clang 14
// cannot compile against libstdc++ 12.
class IndexRange {
public:
  class Iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uint32_t*;
    using reference = uint32_t;

    constexpr Iterator() = default;
    constexpr explicit Iterator(uint32_t i) : _i(i) {}
    constexpr uint32_t operator*() const { return _i; }
    constexpr uint32_t operator[](difference_type n) const { return static_cast<uint32_t>(_i + n); }
    constexpr Iterator& operator++() { ++_i; return *this; }
    constexpr Iterator operator++(int) { Iterator old = *this; ++_i; return old; }
    constexpr Iterator& operator--() { --_i; return *this; }
    constexpr Iterator operator--(int) { Iterator old = *this; --_i; return old; }
    constexpr Iterator& operator+=(difference_type n) { _i = static_cast<uint32_t>(_i + n); return *this; }
    constexpr Iterator& operator-=(difference_type n) { _i = static_cast<uint32_t>(_i - n); return *this; }
    friend constexpr Iterator operator+(Iterator it, difference_type n) { return it += n; }
    friend constexpr Iterator operator+(difference_type n, Iterator it) { return it += n; }
    friend constexpr Iterator operator-(Iterator it, difference_type n) { return it -= n; }
    friend constexpr difference_type operator-(Iterator a, Iterator b)
    {
      return static_cast<difference_type>(a._i) - static_cast<difference_type>(b._i);
    }
    friend constexpr bool operator==(Iterator a, Iterator b) { return a._i == b._i; }
    friend constexpr auto operator<=>(Iterator a, Iterator b) { return a._i <=> b._i; }

  private:
    uint32_t _i = 0;
  };

  constexpr IndexRange() = default;
  constexpr IndexRange(uint32_t first, uint32_t last) : _first(first), _last(last < first ? first : last) {}
  constexpr Iterator begin() const { return Iterator(_first); }
  constexpr Iterator end() const { return Iterator(_last); }
  constexpr bool empty() const { return _first == _last; }
  constexpr size_t size() const { return _last - _first; }
  constexpr uint32_t front() const { return _first; }
  constexpr uint32_t back() const { return _last - 1; }
  constexpr uint32_t operator[](size_t n) const { return static_cast<uint32_t>(_first + n); }

private:
  uint32_t _first = 0;
  uint32_t _last = 0;
};

template <typename F>
class AnnouncedRoutesView {
public:
  using Family = F;
  using Key = typename F::Key;
  // Entry indices, ascending: for (uint32_t i : table.Within(...)).
  using IndexRange = Ravek::IndexRange;

  // Not an entry index.
  static constexpr uint32_t NoEntry = UINT32_MAX;

  // The answer of Covering: the entry, and whether it is the prefix asked
  // about itself rather than a shorter prefix holding it.
  struct Cover {
    uint32_t index = NoEntry;
    bool exact = false;
    bool Found() const { return index != NoEntry; }
  };

  // The arrays of a table, one element per entry (origin sets aside).
  struct Arrays {
    std::span<const Key> networks;
    std::span<const uint8_t> lengths;
    std::span<const uint32_t> originSetIds;
    std::span<const uint32_t> parents;
  };

  // No entries.
  AnnouncedRoutesView() = default;
  // Arrays of the form in the header comment: Check before use when they
  // come from outside the program.
  AnnouncedRoutesView(const Arrays& arrays, const OriginSetsView& sets) : _arrays(arrays), _sets(sets) {}

  uint32_t Size() const { return static_cast<uint32_t>(_arrays.networks.size()); }
  bool Empty() const { return _arrays.networks.empty(); }

  // Entry i, i below Size().
  const Key& Network(uint32_t i) const { return _arrays.networks[i]; }
  unsigned Length(uint32_t i) const { return std::min<unsigned>(_arrays.lengths[i], F::Bits); }
  typename F::Prefix Prefix(uint32_t i) const { return F::MakePrefix(Network(i), Length(i)); }
  uint32_t OriginSetId(uint32_t i) const { return _arrays.originSetIds[i]; }
  // Asks the processor to fetch OriginSetId(i) ahead of its use.
  void PrefetchOriginSetId(uint32_t i) const { __builtin_prefetch(&_arrays.originSetIds[i]); }
  // The origin AS numbers of entry i, ascending.
  std::span<const uint32_t> Origins(uint32_t i) const { return _sets.Numbers(_arrays.originSetIds[i]); }
  // The nearest entry strictly covering entry i, or NoEntry (also for a
  // stored parent not below i, which only a damaged table holds).
  uint32_t Parent(uint32_t i) const { return _arrays.parents[i] < i ? _arrays.parents[i] : NoEntry; }

  // Every entry, in prefix order.
  IndexRange Entries() const { return IndexRange(0, Size()); }

  // The entry of exactly network/len, or NoEntry (always for a network with
  // host bits set).
  uint32_t Find(const Key& network, unsigned len) const;
  // The longest entry holding addr, or NoEntry.
  uint32_t LongestMatch(const Key& addr) const;
  // The longest entry holding network/len or equal to it. A network with
  // host bits set is taken as its masked value.
  Cover Covering(const Key& network, unsigned len) const;
  // The entries inside network/len, the prefix itself included when
  // announced (it then comes first), in prefix order.
  IndexRange Within(const Key& network, unsigned len) const;
  // The same without the prefix itself.
  IndexRange MoreSpecifics(const Key& network, unsigned len) const;

  // The whole table as prefixes with their origin set ids, for Coalesce.
  std::vector<PrefixValue<F>> PrefixValues() const;

  const Arrays& Data() const { return _arrays; }
  const OriginSetsView& Sets() const { return _sets; }
  // Bytes of all the arrays, origin sets included.
  size_t MemoryBytes() const;

  // Whether the arrays hold every invariant above; when not, says which and
  // where in why. O(n + numbers of the sets).
  bool Check(std::string& why) const;

private:
  // Index of the last entry whose network is at or below key, or NoEntry.
  uint32_t LastAtOrBelow(const Key& key) const;
  // Index of the first entry whose network is at or above key (Size() when
  // none).
  uint32_t FirstAtOrAbove(const Key& key) const;

  Arrays _arrays;
  OriginSetsView _sets;
};

// A table that owns its arrays. Copying copies them; moving keeps them.
template <typename F>
class AnnouncedRoutes : public AnnouncedRoutesView<F> {
public:
  using Key = typename F::Key;

  // No entries.
  AnnouncedRoutes() { Bind(); }
  AnnouncedRoutes(const AnnouncedRoutes& other);
  AnnouncedRoutes(AnnouncedRoutes&& other) noexcept;
  AnnouncedRoutes& operator=(AnnouncedRoutes other) noexcept;
  ~AnnouncedRoutes() = default;
  void Swap(AnnouncedRoutes& other) noexcept;

private:
  template <typename>
  friend class AnnouncedRoutesBuilder;

  // Points the view at the arrays.
  void Bind();

  std::vector<Key> _networks;
  std::vector<uint8_t> _lengths;
  std::vector<uint32_t> _originSetIds;
  std::vector<uint32_t> _parents;
  std::vector<uint32_t> _setOffsets;
  std::vector<uint32_t> _setNumbers;
};

// Collects records (prefix and origin numbers) in any order, then builds a
// table. What a prefix given more than once keeps is the builder's policy:
//  - KeepLast: the origins of its last record (a file that repeats a prefix
//    means its last line);
//  - Union: the union of the origins of all its records (a prefix found in
//    several inputs). Several files each read with KeepLast and then joined
//    with Union: add each file's table to a Union builder with AddTable.
// Costs: Add interns the origins (one hash probe for a single origin) and
// appends a record (12 bytes for IPv4, 24 for IPv6); Build sorts the records
// unless they came in prefix order already (published files do), in
// O(r log r) for r records, then makes two linear passes.
template <typename F>
class AnnouncedRoutesBuilder {
public:
  using Key = typename F::Key;
  enum class Repeats : uint8_t { KeepLast, Union };

  explicit AnnouncedRoutesBuilder(Repeats repeats) : _repeats(repeats) {}

  // One record: network/len announced by the ASes in origins (any order,
  // repeats allowed, none at all allowed). Throws std::invalid_argument for a
  // length above F::Bits or host bits set beyond it; std::length_error when
  // the records reach 2^32 - 1.
  void Add(const Key& network, unsigned len, std::span<const uint32_t> origins);
  // Every entry of table as a record, in its order.
  void AddTable(const AnnouncedRoutesView<F>& table);
  // Records added since construction or the last Build.
  size_t Records() const { return _records.size(); }

  // The table of the records; the builder is empty afterwards.
  AnnouncedRoutes<F> Build();

private:
  struct Record {
    Key network;
    uint32_t setId;
    uint8_t length;
  };

  Repeats _repeats;
  std::vector<Record> _records;
  OriginSets _sets;
};

extern template class AnnouncedRoutesView<Ipv4Family>;
extern template class AnnouncedRoutesView<Ipv6Family>;
extern template class AnnouncedRoutes<Ipv4Family>;
extern template class AnnouncedRoutes<Ipv6Family>;
extern template class AnnouncedRoutesBuilder<Ipv4Family>;
extern template class AnnouncedRoutesBuilder<Ipv6Family>;

}  // namespace Ravek

#endif
