#include "RavekOstrelIpv4LpmIndex.hh"

#include <array>

namespace Ravek::Ostrel {

template class Ipv4LpmIndex<std::set<uint32_t>>;

// Builds the arrays of a trie in two steps:
//  1. the routes, in prefix order, are swept once into the partition of the
//     address space into maximal runs of addresses with the same answer
//     ("segments": a start address and a route code each);
//  2. every direct slot, and recursively every node, asks whether one
//     segment covers the whole range of each of its children: if so the
//     child is a leaf with that segment's code, otherwise a node.
class Ipv4LpmTrie::Builder {
public:
  explicit Builder(const std::vector<Route>& routes) { Sweep(routes); }

  void Fill(std::vector<uint32_t>& direct, std::vector<Node>& nodes, std::vector<uint32_t>& leaves)
  {
    _nodes = &nodes;
    _leaves = &leaves;
    constexpr uint64_t slotSize = uint64_t{1} << (32 - DirectBits);
    direct.assign(DirectSlots, NoRoute);
    size_t seg = 0;
    for (size_t slot = 0; slot < direct.size();) {
      uint64_t lo = slot * slotSize;
      seg = SegmentOf(lo, seg);
      uint64_t segEnd = _starts[seg + 1];
      if (segEnd >= lo + slotSize) {
        // The segment covers this slot and every following one it reaches.
        size_t end = std::min<size_t>(direct.size(), segEnd / slotSize);
        std::fill(direct.begin() + static_cast<ptrdiff_t>(slot), direct.begin() + static_cast<ptrdiff_t>(end),
                  _codes[seg]);
        slot = end;
        continue;
      }
      uint32_t nodeIdx = NewNodes(1);
      direct[slot] = (nodeIdx << 6) | NodeTag;
      FillNode(nodeIdx, lo, DirectBits, seg);
      ++slot;
    }
  }

private:
  void Sweep(const std::vector<Route>& routes)
  {
    struct Open {
      uint64_t end;
      uint32_t code;
    };
    std::vector<Open> open{{uint64_t{1} << 32, NoRoute}};
    uint64_t cursor = 0;  // addresses below it are in segments already
    _starts.reserve(2 * routes.size() + 2);
    _codes.reserve(2 * routes.size() + 1);
    for (const Route& r : routes) {
      uint64_t first = r.network;
      uint64_t end = first + (uint64_t{1} << (32 - r.maskLen));
      // Close the routes that end before this one starts; the whole-space
      // sentinel at the bottom never does.
      while (open.back().end <= first) {
        Emit(cursor, open.back().end, open.back().code);
        cursor = open.back().end;
        open.pop_back();
      }
      Emit(cursor, first, open.back().code);
      cursor = std::max(cursor, first);
      open.push_back({end, MakeCode(r.maskLen, r.valueId)});
    }
    while (!open.empty()) {
      Emit(cursor, open.back().end, open.back().code);
      cursor = std::max(cursor, open.back().end);
      open.pop_back();
    }
    _starts.push_back(uint64_t{1} << 32);  // sentinel: _starts[seg + 1] always exists
  }

  void Emit(uint64_t start, uint64_t end, uint32_t code)
  {
    if (start >= end || (!_codes.empty() && _codes.back() == code))
      return;
    _starts.push_back(start);
    _codes.push_back(code);
  }

  // Index of the segment holding addr, searching forward from seg.
  size_t SegmentOf(uint64_t addr, size_t seg) const
  {
    while (_starts[seg + 1] <= addr)
      ++seg;
    return seg;
  }

  uint32_t NewNodes(size_t count)
  {
    if (_nodes->size() + count > MaxNodes)
      throw std::length_error("Ipv4LpmTrie: too many nodes");
    auto first = static_cast<uint32_t>(_nodes->size());
    _nodes->resize(_nodes->size() + count);
    return first;
  }

  // Fills node nodeIdx, which covers the addresses lo .. lo + 2^(32 - offset)
  // - 1; seg is the segment holding lo. A node at offset 30 has only two
  // real bits: each of its four children repeats over 16 chunk values.
  void FillNode(uint32_t nodeIdx, uint64_t lo, unsigned offset, size_t seg)
  {
    unsigned realBits = std::min(6u, 32 - offset);
    unsigned childBits = 32 - offset - realBits;
    uint64_t childSize = uint64_t{1} << childBits;
    Node node{0, 0, static_cast<uint32_t>(_leaves->size()), 0};
    std::array<size_t, 64> childSeg{};
    const unsigned repeat = 6 - realBits;  // log2 of how often a child repeats
    bool haveLeaf = false;
    for (unsigned i = 0; i < 64;) {
      uint64_t childLo = lo + (uint64_t{i >> repeat} << childBits);
      seg = SegmentOf(childLo, seg);
      uint64_t segEnd = _starts[seg + 1];
      if (segEnd < childLo + childSize) {
        node.nodes |= uint64_t{1} << i;
        childSeg[i] = seg;
        ++i;
        continue;
      }
      // A leaf for this child and every following one the segment covers.
      if (!haveLeaf || _leaves->back() != _codes[seg]) {
        node.leafRuns |= uint64_t{1} << i;
        _leaves->push_back(_codes[seg]);
        haveLeaf = true;
      }
      i = static_cast<unsigned>(std::min<uint64_t>(64, ((segEnd - lo) >> childBits) << repeat));
    }
    node.nodeBase = NewNodes(static_cast<size_t>(std::popcount(node.nodes)));
    (*_nodes)[nodeIdx] = node;
    uint32_t child = node.nodeBase;
    for (unsigned i = 0; i < 64; ++i)
      if ((node.nodes >> i) & 1)
        FillNode(child++, lo + (uint64_t{i >> repeat} << childBits), offset + 6, childSeg[i]);
  }

  std::vector<uint64_t> _starts;  // segment starts, ascending, then 2^32
  std::vector<uint32_t> _codes;   // segment codes, no two neighbours equal
  std::vector<Node>* _nodes = nullptr;
  std::vector<uint32_t>* _leaves = nullptr;
};

uint32_t Ipv4LpmTrie::EmptyDirect[Ipv4LpmTrie::DirectSlots];

Ipv4LpmTrie::Ipv4LpmTrie(const Ipv4LpmTrie& other)
  : _directStore(other._directStore), _nodes(other._nodes), _leaves(other._leaves)
{
  PointDirect();
}

Ipv4LpmTrie::Ipv4LpmTrie(Ipv4LpmTrie&& other) noexcept
  : _directStore(std::move(other._directStore)), _nodes(std::move(other._nodes)), _leaves(std::move(other._leaves))
{
  PointDirect();
  other._directStore.clear();
  other.PointDirect();
}

Ipv4LpmTrie& Ipv4LpmTrie::operator=(Ipv4LpmTrie other) noexcept
{
  Swap(other);
  return *this;
}

void Ipv4LpmTrie::Swap(Ipv4LpmTrie& other) noexcept
{
  _directStore.swap(other._directStore);
  _nodes.swap(other._nodes);
  _leaves.swap(other._leaves);
  PointDirect();
  other.PointDirect();
}

void Ipv4LpmTrie::Build(std::vector<Route> routes)
{
  for (Route& r : routes) {
    if (r.maskLen > 32)
      throw std::invalid_argument("Ipv4LpmTrie: mask length above 32");
    if (r.valueId > MaxValueId)
      throw std::invalid_argument("Ipv4LpmTrie: value id too large");
    r.network &= Ipv4Prefix::Mask(r.maskLen);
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

size_t Ipv4LpmTrie::MemoryBytes() const
{
  return _directStore.capacity() * sizeof(uint32_t) + _nodes.capacity() * sizeof(Node) +
         _leaves.capacity() * sizeof(uint32_t);
}

}  // namespace Ravek::Ostrel
