// Ipv4LpmIndex<_valueT>: a read-only longest-prefix-match index built from
// a prefix table (Ipv4Routes), answering exactly what FindLongest answers
// (the longest prefix that contains an address, and its value) for every
// address, tens of times faster.
//
// Layout: a Poptrie (Asai and Ohara, SIGCOMM 2015), a multibit trie whose
// nodes are compressed with population counts:
//  - a direct array of 2^18 slots indexed by the top 18 address bits; a slot
//    holds either the answer for its whole /18 block or a node index;
//  - nodes of stride 6 for the bits 18-23, 24-29 and 30-31 (padded with
//    zeros, so three levels at most): a node has a 64-bit vector marking
//    which of its 64 children are nodes, a 64-bit vector marking where a run
//    of equal answers starts among its leaf children, and the base indices
//    of its child nodes and of its leaves, each held contiguously, so that a
//    child is found with one popcount;
//  - every answer ("route code") is 32 bits: the mask length plus one in the
//    low six bits and the id of the (deduplicated) value above them; 0 means
//    no route, so an empty trie shares one all-zero direct array.
// Why not DIR-24-8: its first level alone is 2^24 slots, 64 MiB with 32-bit
// slots, and a random lookup in it misses cache and TLB nearly every time.
// This trie takes 1 MiB for the direct array plus 24 bytes per node and 4
// bytes per leaf run: 2.7 MiB for the 2014 global table (203,055 prefixes
// after coalescing: 32,735 nodes, 260,097 leaves), small enough to stay
// mostly in cache. A lookup reads the direct array and, for addresses under
// prefixes longer than /18, one to three nodes and one leaf; well over 100
// million random lookups a second on one core. Building sorts the table's
// prefixes once and makes one linear pass, some 60 ms for that table.
//
// Values are stored once per distinct value (equality by _equalT, hashing by
// _hashT), copied out of the table: the index does not refer to the table
// it was built from and stays valid when the table changes or goes.
#ifndef RAVEK_OSTREL_IPV4LPMINDEX_HH
#define RAVEK_OSTREL_IPV4LPMINDEX_HH

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <libRavek/RavekIpv4Address.hh>
#include <libRavek/RavekIpv4Prefix.hh>
#include <libRavek/RavekIpv4Routes.hh>

namespace Ravek::Ostrel {

// The trie itself, over route codes: maps every address to the code of the
// longest route containing it. Ipv4LpmIndex adds the values.
class Ipv4LpmTrie {
public:
  // One prefix with the id of its value.
  struct Route {
    ipv4addr_t network;
    uint8_t maskLen;
    uint32_t valueId;
  };

  // Route code: (valueId << 6) | (mask length + 1); NoRoute (0) when
  // nothing matches.
  static constexpr uint32_t NoRoute = 0;
  // Value ids run from 0 to MaxValueId.
  static constexpr uint32_t MaxValueId = (uint32_t{1} << 26) - 1;

  static bool Routed(uint32_t code) { return code != NoRoute; }
  static uint8_t MaskLength(uint32_t code) { return static_cast<uint8_t>((code & 63) - 1); }
  static uint32_t ValueId(uint32_t code) { return code >> 6; }
  static uint32_t MakeCode(uint8_t maskLen, uint32_t valueId) { return (valueId << 6) | (maskLen + 1u); }

  // An empty trie: no address is routed. It allocates nothing.
  Ipv4LpmTrie() = default;
  Ipv4LpmTrie(const Ipv4LpmTrie& other);
  Ipv4LpmTrie(Ipv4LpmTrie&& other) noexcept;
  Ipv4LpmTrie& operator=(Ipv4LpmTrie other) noexcept;
  ~Ipv4LpmTrie() = default;
  void Swap(Ipv4LpmTrie& other) noexcept;

  // Replaces the content with routes (in any order). The host bits of a
  // network are ignored. Prefixes should be distinct; of two equal ones the
  // one given later wins. Throws std::invalid_argument for a mask
  // length above 32 or a value id above MaxValueId, and std::length_error
  // past 2^26 nodes (tens of millions of scattered long prefixes); the trie
  // is then left as it was.
  void Build(std::vector<Route> routes);

  // Code of the longest route containing addr.
  uint32_t Code(ipv4addr_t addr) const noexcept
  {
    uint32_t slot = _direct[addr >> (32 - DirectBits)];
    if ((slot & 63) != NodeTag)
      return slot;
    const Node* node = &_nodes[slot >> 6];
    unsigned shift = 32 + DirectBits;  // the chunk's first bit goes to bit 63
    unsigned chunk = static_cast<unsigned>((uint64_t{addr} << shift) >> 58);
    while ((node->nodes >> chunk) & 1) {
      node = &_nodes[node->nodeBase + Popcount(node->nodes & RunMask(chunk)) - 1];
      shift += 6;
      chunk = static_cast<unsigned>((uint64_t{addr} << shift) >> 58);
    }
    return _leaves[node->leafBase + Popcount(node->leafRuns & RunMask(chunk)) - 1];
  }

  // Bytes held by the trie's arrays.
  size_t MemoryBytes() const;
  size_t NodeCount() const { return _nodes.size(); }
  size_t LeafCount() const { return _leaves.size(); }

private:
  static constexpr unsigned DirectBits = 18;
  static constexpr size_t DirectSlots = size_t{1} << DirectBits;
  static constexpr uint32_t NodeTag = 63;  // a direct slot naming a node
  static constexpr uint32_t MaxNodes = uint32_t{1} << 26;

  struct Node {
    uint64_t nodes;     // bit i: child i is a node
    uint64_t leafRuns;  // bit i: child i is a leaf starting a new run
    uint32_t leafBase;  // first leaf of this node in _leaves
    uint32_t nodeBase;  // first child node in _nodes
  };

  // Bits 0..chunk set.
  static uint64_t RunMask(unsigned chunk) { return (uint64_t{2} << chunk) - 1; }

  static unsigned Popcount(uint64_t x)
  {
#if defined(__x86_64__) && !defined(__POPCNT__)
    // Without the popcnt instruction the compiler calls out to libgcc.
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
#else
    return static_cast<unsigned>(std::popcount(x));
#endif
  }

  class Builder;

  // The direct array: _directStore's, or while that is empty a shared
  // all-zero (all NoRoute) one that costs no memory until read.
  static uint32_t EmptyDirect[DirectSlots];
  void PointDirect() { _direct = _directStore.empty() ? EmptyDirect : _directStore.data(); }

  std::vector<uint32_t> _directStore;
  const uint32_t* _direct = EmptyDirect;
  std::vector<Node> _nodes;
  std::vector<uint32_t> _leaves;
};

// Hash of a value for deduplication: std::hash, and for ordered sets a
// combination of their elements' hashes.
template <typename _valueT>
struct Ipv4LpmValueHash : std::hash<_valueT> {};

template <typename _elemT, typename _compareT, typename _allocT>
struct Ipv4LpmValueHash<std::set<_elemT, _compareT, _allocT>> {
  size_t operator()(const std::set<_elemT, _compareT, _allocT>& values) const
  {
    uint64_t h = values.size();
    for (const auto& v : values)
      h = (h ^ std::hash<_elemT>()(v)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

template <typename _valueT, typename _hashT = Ipv4LpmValueHash<_valueT>,
          typename _equalT = std::equal_to<_valueT>>
class Ipv4LpmIndex {
public:
  // A longest-prefix match: the prefix, the id of its value among Values()
  // and the value itself (valid while the index lives and is not rebuilt).
  struct Match {
    Ipv4Prefix prefix;
    uint32_t valueId = 0;
    const _valueT* value = nullptr;
  };

  Ipv4LpmIndex() = default;
  explicit Ipv4LpmIndex(const Ipv4Routes<_valueT>& routes) { Build(routes); }

  // Replaces the content with the entries of routes. On an exception (memory
  // exhaustion, std::length_error past 2^26 distinct values or trie nodes)
  // the index is left as it was.
  void Build(const Ipv4Routes<_valueT>& routes)
  {
    struct Pending {
      ipv4addr_t network;
      uint8_t maskLen;
      size_t hash;
      const _valueT* value;
    };
    std::vector<Pending> pending;
    pending.reserve(routes.Size());
    const auto& hashMaps = routes.HashMaps();
    for (size_t len = 0; len < hashMaps.size(); ++len)
      for (const auto& kv : hashMaps[len])
        pending.push_back({kv.first.Raw(), static_cast<uint8_t>(len), _hashT()(kv.second), &kv.second});
    // Prefix order makes the value ids independent of the hash maps' order.
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
      return a.network != b.network ? a.network < b.network : a.maskLen < b.maskLen;
    });

    // Value ids through an open-addressing table of id + 1 (0: free slot),
    // at most half full.
    std::vector<uint32_t> slots(std::bit_ceil(2 * pending.size() + 2), 0);
    const size_t slotMask = slots.size() - 1;
    std::vector<size_t> valueHashes;
    std::vector<_valueT> values;
    std::vector<Ipv4LpmTrie::Route> trieRoutes;
    trieRoutes.reserve(pending.size());
    for (const Pending& p : pending) {
      size_t slot = p.hash & slotMask;
      for (; slots[slot] != 0; slot = (slot + 1) & slotMask) {
        uint32_t id = slots[slot] - 1;
        if (valueHashes[id] == p.hash && _equalT()(values[id], *p.value))
          break;
      }
      if (slots[slot] == 0) {
        if (values.size() > Ipv4LpmTrie::MaxValueId)
          throw std::length_error("Ipv4LpmIndex: too many distinct values");
        values.push_back(*p.value);
        valueHashes.push_back(p.hash);
        slots[slot] = static_cast<uint32_t>(values.size());
      }
      trieRoutes.push_back({p.network, p.maskLen, slots[slot] - 1});
    }
    pending = {};
    slots = {};
    valueHashes = {};
    _trie.Build(std::move(trieRoutes));
    values.shrink_to_fit();
    _values = std::move(values);
  }

  // Longest-prefix match for addr; false (match untouched) when no prefix
  // contains it.
  bool Lookup(ipv4addr_t addr, Match& match) const
  {
    uint32_t code = _trie.Code(addr);
    if (!Ipv4LpmTrie::Routed(code))
      return false;
    match.prefix = Ipv4Prefix(Ipv4Address(addr), Ipv4LpmTrie::MaskLength(code));
    match.valueId = Ipv4LpmTrie::ValueId(code);
    match.value = &_values[match.valueId];
    return true;
  }

  // The contract of Ipv4Routes::FindLongest, pointing into this index.
  bool FindLongest(const Ipv4Address& addr, std::pair<Ipv4Prefix, const _valueT*>& result) const
  {
    Match match;
    if (!Lookup(addr.Raw(), match))
      return false;
    result.first = match.prefix;
    result.second = match.value;
    return true;
  }

  // Route code of addr (see Ipv4LpmTrie): the cheapest answer, for callers
  // that cache per-code work such as formatted output.
  uint32_t Code(ipv4addr_t addr) const noexcept { return _trie.Code(addr); }

  // Distinct values; a value id indexes this vector.
  const std::vector<_valueT>& Values() const { return _values; }
  const Ipv4LpmTrie& Trie() const { return _trie; }

  // Bytes of the trie and of the value vector itself (not counting memory
  // the values own, such as set nodes).
  size_t MemoryBytes() const { return _trie.MemoryBytes() + _values.capacity() * sizeof(_valueT); }

private:
  Ipv4LpmTrie _trie;
  std::vector<_valueT> _values;
};

extern template class Ipv4LpmIndex<std::set<uint32_t>>;

}  // namespace Ravek::Ostrel

#endif
