// LpmTrie<Family> and LpmTrieView<Family>: a read-only longest-prefix-match
// trie for bulk lookups, one code for IPv4 and IPv6 (Ipv4Family and
// Ipv6Family of RavekAddressFamily.hh). Built once from a set of prefixes
// with value ids, a trie answers, for any address, the longest of those
// prefixes that contains it and its value id, or that none does; a view
// answers the same over the trie's arrays held elsewhere (a mapped file).
//
// What is stored. The trie maps every address to a 32-bit route code: the
// mask length plus one in the low LengthBits bits (6 for IPv4, 8 for IPv6, as
// a length goes to 32 or to 128) and the id of the route's value above them;
// NoRoute (0) where no prefix contains the address. The values themselves
// are the caller's, indexed by id. The trie does not refer to the input it
// was built from.
//
// Layout: a Poptrie (Asai and Ohara, SIGCOMM 2015), a multibit trie whose
// nodes are compressed with population counts:
//  - a direct array indexed by the first DirectBits bits of the address;
//    a slot holds the route code of its whole block when one answer covers
//    it, else the index of a node (above the LengthBits low bits, which are
//    then all ones, a value no code has);
//  - nodes below it, each resolving the next Stride bits of the address
//    (the last node of an address pads them with zero bits). A node is
//    2^(Stride - 6) records of 64 children; a record holds a 64-bit vector
//    marking which of its children are nodes, a 64-bit vector marking where
//    a run of equal codes starts among its leaf children, and the base
//    indices of its child nodes and of its leaves, each held contiguously, so
//    that a child is found with one population count. 24 bytes a record.
//  - IPv4: 2^18 direct slots, then stride 6: bits 18-23, 24-29, 30-31.
//    IPv6: 2^16 direct slots, then stride 8: bits 16-23, 24-31, ..., 120-127.
// Invariants: a child is a node exactly when its block of addresses holds
// more than one answer; no two consecutive leaves of a record hold the same
// code; the nodes named by the direct array come first, in address order;
// every index fits in 32 bits.
//
// Why these strides. The direct array skips levels for the price of its
// memory. For IPv4, 2^18 slots (1 MiB) leave at most three levels of 6-bit
// nodes, one 64-bit vector each, and most lookups of random or routed
// addresses end in the array or one node down. IPv6 routed space is sparse
// and mostly /32 to /48, so levels, not the array, are what a lookup pays:
// 2^16 slots (256 KiB) are cheap, and 8-bit strides from there meet /32, /48
// and /64, and the 64-bit word boundary, exactly (16 + 8k). A /32 ends two
// nodes down, a /48 four, against three and six with 6-bit strides: fewer
// node reads per routed lookup for a somewhat larger trie
// (docs/benchmarks.md has the figures). A wider array would mostly hold
// empty space: at 2^20 slots it alone would take 4 MiB, more than twice the
// rest of the trie, for one level saved.
//
// Costs. Code(addr): one read of the direct array, then for an address under
// a prefix longer than DirectBits one record read per node level and one leaf
// read; no allocation. The population count is the processor's instruction
// where it has one (tested once per lookup; builds for any x86-64 otherwise
// count with shifts and a multiply). Build: sorting the routes, one sweep
// into the runs of equal answer, one pass over those runs; O(n log n).
// Memory: the direct array (1 MiB for IPv4, 256 KiB for IPv6), 24 bytes per
// record (one per IPv4 node, four per IPv6 node), 4 bytes per leaf run
// (bench/LpmTrieBench.cc measures lookups, build and size on real tables).
// An empty trie shares one all-zero direct array and allocates nothing.
//
// Limits. Value ids run to MaxValueId: 2^26 - 1 for IPv4, 2^24 - 1 for IPv6
// (distinct origin sets of a global table number some tens of thousands).
// Build throws std::invalid_argument for a mask length above the family's
// width or a value id above MaxValueId, and std::length_error past 2^32 - 1
// nodes or leaves (long before that, the memory runs out); the trie is then
// left as it was.
#ifndef RAVEK_LPMINDEX_HH
#define RAVEK_LPMINDEX_HH

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "RavekAddressFamily.hh"

namespace Ravek {

namespace LpmDetail {
// The number of bits set in x; _native: with the processor's instruction,
// which the caller has made sure of.
template <bool _native>
inline unsigned Popcount(uint64_t x)
{
#if defined(__x86_64__) && !defined(__POPCNT__)
  if constexpr (_native) {
    // The compiler would call out to libgcc here: the instruction itself.
    uint64_t count;
    __asm__("popcntq %1, %0" : "=r"(count) : "rm"(x));
    return static_cast<unsigned>(count);
  } else {
    x = x - ((x >> 1) & 0x5555555555555555ULL);
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
    return static_cast<unsigned>((x * 0x0101010101010101ULL) >> 56);
  }
#else
  return static_cast<unsigned>(std::popcount(x));
#endif
}

// 64 children of a trie node: the record of the header comment. 24 bytes
// without padding, the same for both families, so that the arrays can be
// written to a file as they are.
struct Node {
  uint64_t nodes;     // bit i: child i is a node
  uint64_t leafRuns;  // bit i: child i is a leaf starting a new run
  uint32_t leafBase;  // first leaf of these children in the leaves
  uint32_t nodeBase;  // first child node (in nodes, of 2^RecordBits records each)
};
static_assert(sizeof(Node) == 24);
}  // namespace LpmDetail

template <typename _familyT>
class LpmTrieView;

// The trie, over route codes: maps every address to the code of the longest
// route containing it. Instantiated for Ipv4Family and Ipv6Family.
template <typename _familyT>
class LpmTrie {
public:
  using Family = _familyT;
  using Key = typename _familyT::Key;

  // One prefix with the id of its value.
  struct Route {
    Key network;
    uint8_t maskLen;
    uint32_t valueId;
  };

  // Bits of a route code holding the mask length plus one.
  static constexpr unsigned LengthBits = _familyT::Bits <= 32 ? 6 : 8;
  // Route code: (valueId << LengthBits) | (mask length + 1); NoRoute (0)
  // when nothing matches.
  static constexpr uint32_t NoRoute = 0;
  // Value ids run from 0 to MaxValueId.
  static constexpr uint32_t MaxValueId = (uint32_t{1} << (32 - LengthBits)) - 1;

  static bool Routed(uint32_t code) { return code != NoRoute; }
  static uint8_t MaskLength(uint32_t code) { return static_cast<uint8_t>((code & LengthMask) - 1); }
  static uint32_t ValueId(uint32_t code) { return code >> LengthBits; }
  static uint32_t MakeCode(uint8_t maskLen, uint32_t valueId) { return (valueId << LengthBits) | (maskLen + 1u); }

  // An empty trie: no address is routed. It allocates nothing.
  LpmTrie() = default;
  LpmTrie(const LpmTrie& other);
  LpmTrie(LpmTrie&& other) noexcept;
  LpmTrie& operator=(LpmTrie other) noexcept;
  ~LpmTrie() = default;
  void Swap(LpmTrie& other) noexcept;

  // Replaces the content with routes (in any order). The host bits of a
  // network are ignored. Prefixes should be distinct; of two equal ones the
  // one given later wins. Throws as the limits above say, leaving the trie
  // as it was.
  void Build(std::vector<Route> routes);

  // Code of the longest route containing addr.
  uint32_t Code(const Key& addr) const noexcept
  {
#if defined(__x86_64__) && !defined(__POPCNT__)
    // A build for every x86-64 processor: the popcnt instruction where this
    // one has it (one well-predicted test of a flag the C runtime sets at
    // start-up; before that, the portable count).
    if (__builtin_cpu_supports("popcnt"))
      return Walk<true>(addr);
    return Walk<false>(addr);
#else
    return Walk<true>(addr);
#endif
  }

  // Bytes held by the trie's arrays.
  size_t MemoryBytes() const;
  size_t NodeCount() const { return _nodes.size() >> RecordBits; }
  size_t LeafCount() const { return _leaves.size(); }

  // The three arrays as they are, for writing them to a file and reading
  // them back with LpmTrieView. The direct array is empty for an empty trie.
  std::span<const uint32_t> DirectArray() const { return _directStore; }
  std::span<const LpmDetail::Node> NodeArray() const { return _nodes; }
  std::span<const uint32_t> LeafArray() const { return _leaves; }

  // Bits of the address indexing the direct array, and bits of the address
  // a node resolves.
  static constexpr unsigned DirectBits = _familyT::Bits <= 32 ? 18 : 16;
  static constexpr unsigned Stride = _familyT::Bits <= 32 ? 6 : 8;

private:
  friend class LpmTrieView<_familyT>;
  static_assert(_familyT::Bits == 32 || _familyT::Bits == 128, "an IPv4 or IPv6 family");
  // Chunks never straddle two words of an IPv6 address.
  static_assert(_familyT::Bits <= 64 || (64 - DirectBits) % Stride == 0);
  // A node is 2^RecordBits records of 64 children each.
  static constexpr unsigned RecordBits = Stride - 6;
  static_assert(Stride >= 6 && Stride <= 8);
  static_assert(DirectBits <= 32 - LengthBits, "a direct slot names any node of the direct level");

  static constexpr size_t DirectSlots = size_t{1} << DirectBits;
  static constexpr uint32_t LengthMask = (uint32_t{1} << LengthBits) - 1;
  static constexpr uint32_t NodeTag = LengthMask;  // a direct slot naming a node

  using Node = LpmDetail::Node;

  static uint64_t FirstWord(const Key& addr)
  {
    if constexpr (_familyT::Bits <= 32)
      return uint64_t{addr} << 32;
    else
      return addr.High();
  }

  // Bits 0..chunk set.
  static uint64_t RunMask(unsigned chunk) { return (uint64_t{2} << chunk) - 1; }

  // Code's walk down the trie.
  template <bool _native>
  uint32_t Walk(const Key& addr) const noexcept
  {
    // The address as 64-bit words, its first bit as bit 63 of the first.
    uint64_t word = FirstWord(addr);
    const uint32_t slot = _direct[word >> (64 - DirectBits)];
    if ((slot & LengthMask) != NodeTag)
      return slot;
    unsigned shift = DirectBits;  // the chunk's first bit goes to bit 63
    unsigned chunk = static_cast<unsigned>((word << shift) >> (64 - Stride));
    // The record of the node's 64 children that holds the chunk's.
    const Node* node = &_nodes[(size_t{slot >> LengthBits} << RecordBits) | (chunk >> 6)];
    unsigned child = chunk & 63;
    while ((node->nodes >> child) & 1) {
      const uint32_t next = node->nodeBase + LpmDetail::Popcount<_native>(node->nodes & RunMask(child)) - 1;
      shift += Stride;
      if constexpr (_familyT::Bits > 64) {
        if (shift == 64) {
          word = addr.Low();
          shift = 0;
        }
      }
      chunk = static_cast<unsigned>((word << shift) >> (64 - Stride));
      node = &_nodes[(size_t{next} << RecordBits) | (chunk >> 6)];
      child = chunk & 63;
    }
    return _leaves[node->leafBase + LpmDetail::Popcount<_native>(node->leafRuns & RunMask(child)) - 1];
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

extern template class LpmTrie<Ipv4Family>;
extern template class LpmTrie<Ipv6Family>;

// The trie's lookup over arrays held elsewhere (a mapped file): the direct
// array (empty, or 2^DirectBits slots), the node records and the leaves, as
// LpmTrie's DirectArray(), NodeArray() and LeafArray() give them. Nothing is
// copied.
//
// Code() follows no index it has not checked against its array and walks at
// most as many levels as an address has chunks, so arrays of any content
// never make it read outside them or loop: where damaged arrays would lead
// outside, the answer is NoRoute. On arrays that pass Check it answers
// exactly as the LpmTrie they came from, for one comparison more per level.
// Check reads every slot, record and leaf once: O(size of the arrays).
template <typename _familyT>
class LpmTrieView {
public:
  using Trie = LpmTrie<_familyT>;
  using Key = typename _familyT::Key;
  using Node = LpmDetail::Node;

  // Routes nothing.
  LpmTrieView() = default;
  LpmTrieView(std::span<const uint32_t> direct, std::span<const Node> nodes, std::span<const uint32_t> leaves)
    : _direct(direct), _nodes(nodes), _leaves(leaves)
  {}
  explicit LpmTrieView(const Trie& trie) : LpmTrieView(trie.DirectArray(), trie.NodeArray(), trie.LeafArray()) {}

  // Whether the array sizes can be a trie's (the O(1) part of Check).
  bool CheckSizes(std::string& why) const;
  // Whether every node index and leaf index of the arrays lies inside them
  // and every route code is NoRoute or has a mask length up to the
  // family's width and a value id below valueCount.
  bool Check(uint32_t valueCount, std::string& why) const;

  uint32_t Code(const Key& addr) const noexcept
  {
#if defined(__x86_64__) && !defined(__POPCNT__)
    if (__builtin_cpu_supports("popcnt"))
      return Walk<true>(addr);
    return Walk<false>(addr);
#else
    return Walk<true>(addr);
#endif
  }

  // Codes of many addresses at once: codes[i] = Code(addrs[i]) for i below
  // addrs.size() (codes holds at least as many). The addresses go down the
  // trie together, a level at a time, each lane's next read prefetched
  // while the other lanes take their step, so that the cache misses of a
  // bulk run overlap instead of following one another. At most
  // BatchLanes addresses are in flight; longer spans go in turns.
  static constexpr size_t BatchLanes = 64;
  void Codes(std::span<const Key> addrs, uint32_t* codes) const noexcept
  {
    for (size_t at = 0; at < addrs.size(); at += BatchLanes) {
      const std::span<const Key> lanes = addrs.subspan(at, std::min(BatchLanes, addrs.size() - at));
#if defined(__x86_64__) && !defined(__POPCNT__)
      if (__builtin_cpu_supports("popcnt"))
        WalkLanes<true>(lanes, codes + at);
      else
        WalkLanes<false>(lanes, codes + at);
#else
      WalkLanes<true>(lanes, codes + at);
#endif
    }
  }

  std::span<const uint32_t> DirectArray() const { return _direct; }
  std::span<const Node> NodeArray() const { return _nodes; }
  std::span<const uint32_t> LeafArray() const { return _leaves; }

private:
  static constexpr unsigned RecordBits = Trie::RecordBits;

  // The Stride bits of addr from bit depth on (bit 0 the first), padded
  // with zero bits past the end.
  static unsigned ChunkAt(const Key& addr, unsigned depth)
  {
    uint64_t word = Trie::FirstWord(addr);
    if constexpr (_familyT::Bits > 64) {
      if (depth >= 64)
        word = addr.Low();
    }
    return static_cast<unsigned>((word << (depth & 63)) >> (64 - Trie::Stride));
  }

  // Codes of up to BatchLanes addresses: Walk's steps and checks, taken by
  // every lane in turn, one level per round.
  template <bool _native>
  void WalkLanes(std::span<const Key> addrs, uint32_t* codes) const noexcept
  {
    const size_t n = addrs.size();
    if (_direct.size() != Trie::DirectSlots) {
      std::fill(codes, codes + n, Trie::NoRoute);
      return;
    }
    // The slots are fetched a few lanes ahead of their reading: as many
    // misses in flight as the processor keeps, not more.
    constexpr size_t kAhead = 12;
    for (size_t i = 0; i < std::min(n, kAhead); ++i)
      __builtin_prefetch(&_direct[Trie::FirstWord(addrs[i]) >> (64 - Trie::DirectBits)]);
    // The lanes still walking: which address, the record it reads next
    // (prefetched) and the bits of the address resolved above it.
    struct Lane {
      uint32_t lane;
      uint32_t depth;
      size_t record;
    };
    Lane walking[BatchLanes];
    size_t active = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + kAhead < n)
        __builtin_prefetch(&_direct[Trie::FirstWord(addrs[i + kAhead]) >> (64 - Trie::DirectBits)]);
      const uint32_t slot = _direct[Trie::FirstWord(addrs[i]) >> (64 - Trie::DirectBits)];
      codes[i] = slot;
      if ((slot & Trie::LengthMask) != Trie::NodeTag)
        continue;
      const size_t record = (size_t{slot >> Trie::LengthBits} << RecordBits) | (ChunkAt(addrs[i], Trie::DirectBits) >> 6);
      if (record >= _nodes.size()) {
        codes[i] = Trie::NoRoute;
        continue;
      }
      __builtin_prefetch(&_nodes[record]);
      walking[active++] = {static_cast<uint32_t>(i), Trie::DirectBits, record};
    }
    // The lanes whose leaf is read last, and their leaves.
    uint32_t leafLanes[BatchLanes];
    size_t leafAt[BatchLanes];
    size_t leafCount = 0;
    while (active != 0) {
      size_t still = 0;
      for (size_t k = 0; k < active; ++k) {
        Lane lane = walking[k];
        const Key& addr = addrs[lane.lane];
        const Node& node = _nodes[lane.record];
        const unsigned child = ChunkAt(addr, lane.depth) & 63;
        if ((node.nodes >> child) & 1) {
          lane.depth += Trie::Stride;
          if (lane.depth >= _familyT::Bits) {  // a node below the last level
            codes[lane.lane] = Trie::NoRoute;
            continue;
          }
          const size_t next =
            size_t{node.nodeBase} + LpmDetail::Popcount<_native>(node.nodes & Trie::RunMask(child)) - 1;
          lane.record = (next << RecordBits) | (ChunkAt(addr, lane.depth) >> 6);
          if (lane.record >= _nodes.size()) {
            codes[lane.lane] = Trie::NoRoute;
            continue;
          }
          __builtin_prefetch(&_nodes[lane.record]);
          walking[still++] = lane;
          continue;
        }
        const size_t leaf =
          size_t{node.leafBase} + LpmDetail::Popcount<_native>(node.leafRuns & Trie::RunMask(child)) - 1;
        if (leaf >= _leaves.size()) {
          codes[lane.lane] = Trie::NoRoute;
          continue;
        }
        __builtin_prefetch(&_leaves[leaf]);
        leafLanes[leafCount] = lane.lane;
        leafAt[leafCount++] = leaf;
      }
      active = still;
    }
    for (size_t k = 0; k < leafCount; ++k)
      codes[leafLanes[k]] = _leaves[leafAt[k]];
  }

  template <bool _native>
  uint32_t Walk(const Key& addr) const noexcept
  {
    if (_direct.size() != Trie::DirectSlots)
      return Trie::NoRoute;
    uint64_t word = Trie::FirstWord(addr);
    const uint32_t slot = _direct[word >> (64 - Trie::DirectBits)];
    if ((slot & Trie::LengthMask) != Trie::NodeTag)
      return slot;
    unsigned depth = Trie::DirectBits;  // bits of the address resolved
    unsigned shift = Trie::DirectBits;
    unsigned chunk = static_cast<unsigned>((word << shift) >> (64 - Trie::Stride));
    size_t record = (size_t{slot >> Trie::LengthBits} << RecordBits) | (chunk >> 6);
    if (record >= _nodes.size())
      return Trie::NoRoute;
    const Node* node = &_nodes[record];
    unsigned child = chunk & 63;
    while ((node->nodes >> child) & 1) {
      depth += Trie::Stride;
      if (depth >= _familyT::Bits)  // a node below the last level
        return Trie::NoRoute;
      const size_t next =
        size_t{node->nodeBase} + LpmDetail::Popcount<_native>(node->nodes & Trie::RunMask(child)) - 1;
      shift += Trie::Stride;
      if constexpr (_familyT::Bits > 64) {
        if (shift == 64) {
          word = addr.Low();
          shift = 0;
        }
      }
      chunk = static_cast<unsigned>((word << shift) >> (64 - Trie::Stride));
      record = (next << RecordBits) | (chunk >> 6);
      if (record >= _nodes.size())
        return Trie::NoRoute;
      node = &_nodes[record];
      child = chunk & 63;
    }
    // No run starts at or before the child: the index wraps and fails the test.
    const size_t leaf = size_t{node->leafBase} + LpmDetail::Popcount<_native>(node->leafRuns & Trie::RunMask(child)) - 1;
    return leaf < _leaves.size() ? _leaves[leaf] : Trie::NoRoute;
  }

  std::span<const uint32_t> _direct;
  std::span<const Node> _nodes;
  std::span<const uint32_t> _leaves;
};

extern template class LpmTrieView<Ipv4Family>;
extern template class LpmTrieView<Ipv6Family>;

}  // namespace Ravek

#endif
