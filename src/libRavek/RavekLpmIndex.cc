#include "RavekLpmIndex.hh"

#include <array>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace Ravek {

namespace {

__extension__ typedef unsigned __int128 Uint128;

// An address as a number: 64 bits for IPv4 (room for the arithmetic around
// an address), 128 for IPv6.
uint64_t PositionOf(uint32_t key) { return key; }
Uint128 PositionOf(const Ipv6Address& key) { return (Uint128{key.High()} << 64) | key.Low(); }

}  // namespace

// Builds the arrays of a trie in two steps:
//  1. the routes, in prefix order, are swept once into the partition of the
//     address space into maximal runs of addresses with the same answer
//     ("segments": a first address and a route code each);
//  2. every direct slot, and recursively every node, asks whether one
//     segment covers the whole block of each of its children: if so the
//     child is a leaf with that segment's code, otherwise a node.
// Positions are inclusive (a segment's last address, never one past it), so
// that the end of the IPv6 space needs no 129th bit.
template <typename _familyT>
class LpmTrie<_familyT>::Builder {
public:
  explicit Builder(const std::vector<Route>& routes) { Sweep(routes); }

  void Fill(std::vector<uint32_t>& direct, std::vector<Node>& nodes, std::vector<uint32_t>& leaves)
  {
    _nodes = &nodes;
    _leaves = &leaves;
    constexpr unsigned slotBits = Bits - DirectBits;
    direct.assign(DirectSlots, NoRoute);
    // The slots holding more than one answer become the first nodes, in
    // slot order; each is filled after all of them exist.
    std::vector<std::pair<size_t, size_t>> nodeSlots;  // (slot, segment of its first address)
    size_t seg = 0;
    for (size_t slot = 0; slot < direct.size();) {
      const Position lo = Position{slot} << slotBits;
      seg = SegmentOf(lo, seg);
      const Position segLast = SegmentLast(seg);
      if (segLast >= (lo | LowMask(slotBits))) {
        // The segment covers this slot and every following one it reaches.
        const size_t end = segLast == MaxPosition ? direct.size() : static_cast<size_t>((segLast + 1) >> slotBits);
        std::fill(direct.begin() + static_cast<ptrdiff_t>(slot), direct.begin() + static_cast<ptrdiff_t>(end),
                  _codes[seg]);
        slot = end;
        continue;
      }
      nodeSlots.emplace_back(slot, seg);
      ++slot;
    }
    const uint32_t first = NewNodes(nodeSlots.size());
    for (size_t i = 0; i < nodeSlots.size(); ++i) {
      const auto [slot, slotSeg] = nodeSlots[i];
      direct[slot] = ((first + static_cast<uint32_t>(i)) << LengthBits) | NodeTag;
      FillNode(first + static_cast<uint32_t>(i), Position{slot} << slotBits, DirectBits, slotSeg);
    }
  }

private:
  static constexpr unsigned Bits = _familyT::Bits;
  using Position = std::conditional_t<(Bits <= 32), uint64_t, Uint128>;
  static constexpr unsigned PositionBits = 8 * sizeof(Position);
  static constexpr Position MaxPosition = Bits == PositionBits ? ~Position{0} : (Position{1} << Bits) - 1;
  static constexpr uint32_t MaxCount = ~uint32_t{0};

  // The low bits ones.
  static Position LowMask(unsigned bits) { return bits == 0 ? 0 : (~Position{0}) >> (PositionBits - bits); }

  void Sweep(const std::vector<Route>& routes)
  {
    struct Open {
      Position last;
      uint32_t code;
    };
    // The routes containing the cursor, innermost last, above a whole-space
    // sentinel that never closes before the end.
    std::vector<Open> open{{MaxPosition, NoRoute}};
    Position cursor = 0;  // addresses below it are in segments already
    _firsts.reserve(2 * routes.size() + 1);
    _codes.reserve(2 * routes.size() + 1);
    for (const Route& r : routes) {
      const Position first = PositionOf(r.network);
      const Position last = first | LowMask(Bits - r.maskLen);
      // Close the routes that end before this one starts.
      while (open.back().last < first) {
        Emit(cursor, open.back().last, open.back().code);
        cursor = open.back().last + 1;
        open.pop_back();
      }
      if (cursor < first)
        Emit(cursor, first - 1, open.back().code);
      cursor = first;
      open.push_back({last, MakeCode(r.maskLen, r.valueId)});
    }
    for (;;) {
      Emit(cursor, open.back().last, open.back().code);
      if (open.back().last == MaxPosition)
        break;
      cursor = open.back().last + 1;
      open.pop_back();
    }
  }

  // Appends the segment first..last unless it is empty or continues the
  // previous one's answer.
  void Emit(Position first, Position last, uint32_t code)
  {
    if (first > last || (!_codes.empty() && _codes.back() == code))
      return;
    _firsts.push_back(first);
    _codes.push_back(code);
  }

  Position SegmentLast(size_t seg) const { return seg + 1 < _firsts.size() ? _firsts[seg + 1] - 1 : MaxPosition; }

  // Index of the segment holding pos, searching forward from seg.
  size_t SegmentOf(Position pos, size_t seg) const
  {
    while (seg + 1 < _firsts.size() && _firsts[seg + 1] <= pos)
      ++seg;
    return seg;
  }

  // Appends count nodes, each of 2^RecordBits zeroed records; returns the
  // index of the first.
  uint32_t NewNodes(size_t count)
  {
    const size_t have = _nodes->size() >> RecordBits;
    if (count > MaxCount - have)
      throw std::length_error("LpmTrie: too many nodes");
    _nodes->resize((have + count) << RecordBits);
    return static_cast<uint32_t>(have);
  }

  // Fills node nodeIdx, which covers the addresses from lo on whose first
  // offset bits are lo's; seg is the segment holding lo. A node with fewer
  // than Stride address bits left repeats each child 2^(Stride - bits)
  // times. Each record of 64 children starts its own leaf runs.
  void FillNode(uint32_t nodeIdx, Position lo, unsigned offset, size_t seg)
  {
    constexpr unsigned children = 1u << Stride;
    const unsigned realBits = std::min(Stride, Bits - offset);
    const unsigned childBits = Bits - offset - realBits;
    const unsigned repeat = Stride - realBits;  // log2 of how often a child repeats
    const Position nodeLast = lo | LowMask(Bits - offset);
    std::array<Node, size_t{1} << RecordBits> records{};
    std::array<size_t, children> childSeg{};
    bool haveLeaf = false;
    for (unsigned i = 0; i < children;) {
      Node& record = records[i >> 6];
      if (i % 64 == 0) {
        record.leafBase = static_cast<uint32_t>(_leaves->size());
        haveLeaf = false;
      }
      const Position childLo = lo | (Position{i >> repeat} << childBits);
      seg = SegmentOf(childLo, seg);
      const Position segLast = SegmentLast(seg);
      if (segLast < (childLo | LowMask(childBits))) {
        record.nodes |= uint64_t{1} << (i % 64);
        childSeg[i] = seg;
        ++i;
        continue;
      }
      // A leaf for this child and every following one of the record that
      // the segment covers.
      if (!haveLeaf || _leaves->back() != _codes[seg]) {
        if (_leaves->size() == MaxCount)
          throw std::length_error("LpmTrie: too many leaves");
        record.leafRuns |= uint64_t{1} << (i % 64);
        _leaves->push_back(_codes[seg]);
        haveLeaf = true;
      }
      const Position next = segLast >= nodeLast ? children : ((segLast + 1 - lo) >> childBits) << repeat;
      i = static_cast<unsigned>(std::min<Position>(next, (i | 63) + 1));
    }
    size_t childNodes = 0;
    for (const Node& record : records)
      childNodes += static_cast<size_t>(std::popcount(record.nodes));
    uint32_t child = NewNodes(childNodes);
    for (size_t r = 0; r < records.size(); ++r) {
      records[r].nodeBase = child;
      child += static_cast<uint32_t>(std::popcount(records[r].nodes));
      (*_nodes)[(size_t{nodeIdx} << RecordBits) + r] = records[r];
    }
    child = records[0].nodeBase;
    for (unsigned i = 0; i < children; ++i)
      if ((records[i >> 6].nodes >> (i % 64)) & 1)
        FillNode(child++, lo | (Position{i >> repeat} << childBits), offset + Stride, childSeg[i]);
  }

  std::vector<Position> _firsts;  // segment first addresses, ascending from 0
  std::vector<uint32_t> _codes;   // segment codes, no two neighbours equal
  std::vector<Node>* _nodes = nullptr;
  std::vector<uint32_t>* _leaves = nullptr;
};

template <typename _familyT>
uint32_t LpmTrie<_familyT>::EmptyDirect[LpmTrie<_familyT>::DirectSlots];

template <typename _familyT>
LpmTrie<_familyT>::LpmTrie(const LpmTrie& other)
  : _directStore(other._directStore), _nodes(other._nodes), _leaves(other._leaves)
{
  PointDirect();
}

template <typename _familyT>
LpmTrie<_familyT>::LpmTrie(LpmTrie&& other) noexcept
  : _directStore(std::move(other._directStore)), _nodes(std::move(other._nodes)), _leaves(std::move(other._leaves))
{
  PointDirect();
  other._directStore.clear();
  other.PointDirect();
}

template <typename _familyT>
LpmTrie<_familyT>& LpmTrie<_familyT>::operator=(LpmTrie other) noexcept
{
  Swap(other);
  return *this;
}

template <typename _familyT>
void LpmTrie<_familyT>::Swap(LpmTrie& other) noexcept
{
  _directStore.swap(other._directStore);
  _nodes.swap(other._nodes);
  _leaves.swap(other._leaves);
  PointDirect();
  other.PointDirect();
}

template <typename _familyT>
void LpmTrie<_familyT>::Build(std::vector<Route> routes)
{
  for (Route& r : routes) {
    if (r.maskLen > _familyT::Bits)
      throw std::invalid_argument("LpmTrie: mask length above the address width");
    if (r.valueId > MaxValueId)
      throw std::invalid_argument("LpmTrie: value id too large");
    r.network = _familyT::Masked(r.network, r.maskLen);
  }
  auto prefixLess = [](const Route& a, const Route& b) {
    return a.network != b.network ? a.network < b.network : a.maskLen < b.maskLen;
  };
  if (!std::is_sorted(routes.begin(), routes.end(), prefixLess))
    std::stable_sort(routes.begin(), routes.end(), prefixLess);

  std::vector<uint32_t> direct;
  std::vector<Node> nodes;
  std::vector<uint32_t> leaves;
  {
    Builder builder(routes);
    routes = {};
    builder.Fill(direct, nodes, leaves);
  }
  nodes.shrink_to_fit();
  leaves.shrink_to_fit();
  _directStore = std::move(direct);
  PointDirect();
  _nodes = std::move(nodes);
  _leaves = std::move(leaves);
}

template <typename _familyT>
size_t LpmTrie<_familyT>::MemoryBytes() const
{
  return _directStore.capacity() * sizeof(uint32_t) + _nodes.capacity() * sizeof(Node) +
         _leaves.capacity() * sizeof(uint32_t);
}

template <typename _familyT>
bool LpmTrieView<_familyT>::CheckSizes(std::string& why) const
{
  if (!_direct.empty() && _direct.size() != Trie::DirectSlots) {
    why = "the direct array has " + std::to_string(_direct.size()) + " slots, not 0 or " +
          std::to_string(Trie::DirectSlots);
    return false;
  }
  if (_nodes.size() % (size_t{1} << RecordBits) != 0) {
    why = "the node records are not a whole number of nodes";
    return false;
  }
  if (_direct.empty() && !(_nodes.empty() && _leaves.empty())) {
    why = "nodes or leaves without a direct array";
    return false;
  }
  return true;
}

template <typename _familyT>
bool LpmTrieView<_familyT>::Check(uint32_t valueCount, std::string& why) const
{
  if (!CheckSizes(why))
    return false;
  const uint64_t nodeCount = _nodes.size() >> RecordBits;
  auto codeOk = [valueCount](uint32_t code) {
    return code == Trie::NoRoute ||
           ((code & Trie::LengthMask) != 0 && Trie::MaskLength(code) <= _familyT::Bits && Trie::ValueId(code) < valueCount);
  };
  for (size_t i = 0; i < _direct.size(); ++i) {
    const uint32_t slot = _direct[i];
    const bool ok = (slot & Trie::LengthMask) == Trie::NodeTag ? (slot >> Trie::LengthBits) < nodeCount : codeOk(slot);
    if (!ok) {
      why = "direct slot " + std::to_string(i) + ": neither a node nor a route code";
      return false;
    }
  }
  for (size_t r = 0; r < _nodes.size(); ++r) {
    const Node& node = _nodes[r];
    const uint64_t leafChildren = ~node.nodes;
    bool ok = uint64_t{node.nodeBase} + static_cast<unsigned>(std::popcount(node.nodes)) <= nodeCount &&
              uint64_t{node.leafBase} + static_cast<unsigned>(std::popcount(node.leafRuns)) <= _leaves.size();
    // Every leaf child needs a run starting at or before it.
    if (ok && leafChildren != 0)
      ok = (node.leafRuns & Trie::RunMask(static_cast<unsigned>(std::countr_zero(leafChildren)))) != 0;
    if (!ok) {
      why = "node record " + std::to_string(r) + ": a child index outside the arrays";
      return false;
    }
  }
  for (size_t i = 0; i < _leaves.size(); ++i) {
    if (!codeOk(_leaves[i])) {
      why = "leaf " + std::to_string(i) + ": not a route code of the table";
      return false;
    }
  }
  return true;
}

template class LpmTrie<Ipv4Family>;
template class LpmTrie<Ipv6Family>;
template class LpmTrieView<Ipv4Family>;
template class LpmTrieView<Ipv6Family>;

}  // namespace Ravek
