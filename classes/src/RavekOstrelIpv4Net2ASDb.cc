#include "RavekOstrelIpv4Net2ASDb.hh"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <libRavek/RavekAtomicFile.hh>

#include "RavekOstrelGzipText.hh"
#include "RavekOstrelRouteViewsScanner.hh"

namespace Ravek::Ostrel {

namespace {

// How the RouteViews loader works
// -------------------------------
// A RouteViews table has hundreds of thousands of records (a million today),
// and coalescing removes most of them. Storing every record in the hash maps
// of an Ipv4Routes and coalescing there costs a node allocation per record,
// bucket arrays rehashed as they grow, and up to 31 hash probes per entry to
// find a covering prefix; memory runs to twice the final table. Instead the
// records are kept as 8-byte nodes (network, id of the AS set), one sorted
// array per mask length; the coalescing runs on those arrays; and only the
// entries that survive it are stored, into maps reserved to their final size.
// The table is exactly the one that storing every record with operator[] and
// calling Coalesce() gives; the tests check the two against each other.
//
// The decompressed text streams in blocks from ReadGzipText through the line
// scanner into those arrays, and the table is built from them only once the
// file has turned out whole: the records before damage are a fraction of a
// table (a cut download), and the text just before it may end inside a
// number.

// Gives each distinct AS set a small id, so that records carry 4 bytes
// instead of a set and equal sets compare as equal ids.
class ASSetIds {
public:
  // Id of the set of numbers (in any order, duplicates allowed); scratch is
  // working space.
  uint32_t Id(std::span<const uint32_t> numbers, std::vector<uint32_t>& scratch)
  {
    if (numbers.size() == 1)
      return SingleId(numbers[0]);
    scratch.assign(numbers.begin(), numbers.end());
    std::sort(scratch.begin(), scratch.end());
    scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
    if (scratch.size() == 1)
      return SingleId(scratch[0]);
    auto found = _otherIds.find(scratch);
    if (found != _otherIds.end())
      return found->second;
    uint32_t id = NewId(scratch);
    _otherIds.emplace(scratch, id);
    return id;
  }

  std::set<uint32_t> Set(uint32_t id) const
  {
    size_t first = id == 0 ? 0 : _ends[id - 1];
    return std::set<uint32_t>(_elements.begin() + static_cast<ptrdiff_t>(first),
                              _elements.begin() + static_cast<ptrdiff_t>(_ends[id]));
  }

private:
  // Once per record: an open-addressing table with linear probing, at most
  // half full, keeps this to about one cache line per lookup.
  uint32_t SingleId(uint32_t number)
  {
    if (_singleSlots.empty())
      _singleSlots.resize(size_t{1} << 12);
    const size_t mask = _singleSlots.size() - 1;
    for (size_t i = Home(number, _singleSlots.size());; i = (i + 1) & mask) {
      const Slot& slot = _singleSlots[i];
      if (slot.idPlusOne == 0)
        break;
      if (slot.number == number)
        return slot.idPlusOne - 1;
    }
    uint32_t id = NewId(std::span<const uint32_t>(&number, 1));
    if (2 * (_singleCount + 1) > _singleSlots.size())
      GrowSingleSlots();
    Place(_singleSlots, Slot{number, id + 1});
    ++_singleCount;
    return id;
  }

  struct Slot {
    uint32_t number = 0;
    uint32_t idPlusOne = 0;  // 0: empty slot
  };

  // Fibonacci hashing: the top bits of number times 2^32 / phi.
  static size_t Home(uint32_t number, size_t slots)
  {
    return static_cast<uint32_t>(number * 2654435769u) >> (32 - std::countr_zero(slots));
  }

  static void Place(std::vector<Slot>& slots, Slot slot)
  {
    const size_t mask = slots.size() - 1;
    size_t i = Home(slot.number, slots.size());
    while (slots[i].idPlusOne != 0)
      i = (i + 1) & mask;
    slots[i] = slot;
  }

  void GrowSingleSlots()
  {
    std::vector<Slot> grown(_singleSlots.size() * 2);
    for (const Slot& slot : _singleSlots)
      if (slot.idPlusOne != 0)
        Place(grown, slot);
    _singleSlots.swap(grown);
  }

  uint32_t NewId(std::span<const uint32_t> sortedNumbers)
  {
    // There are never more distinct sets than records, and records are
    // counted in uint32_t (a file of 2^32 records would not fit in memory).
    _elements.insert(_elements.end(), sortedNumbers.begin(), sortedNumbers.end());
    _ends.push_back(_elements.size());
    return static_cast<uint32_t>(_ends.size() - 1);
  }

  std::vector<uint32_t> _elements;  // the sets one after another, ascending
  std::vector<size_t> _ends;        // end of set id in _elements
  std::vector<Slot> _singleSlots;  // AS number -> id of the set of that number alone
  size_t _singleCount = 0;
  std::map<std::vector<uint32_t>, uint32_t> _otherIds;  // empty set and sets of two or more
};

// The IPv4 end of the line scanner: keeps the lines whose network is a strict
// dotted quad (the scanner has checked the rest), one list per mask length,
// in the order read.
class RouteCollector {
public:
  struct Node {
    ipv4addr_t network;
    uint32_t setId;
  };
  using Levels = std::array<std::vector<Node>, 33>;

  explicit RouteCollector(ASSetIds& sets) : _sets(sets) {}

  bool operator()(uint64_t /*line*/, std::string_view networkText, uint8_t maskLen,
                  std::span<const uint32_t> asNumbers)
  {
    ipv4addr_t network;
    if (!Ipv4Address::Parse(networkText, network))
      return false;
    _levels[maskLen].push_back(Node{network & Ipv4Prefix::Mask(maskLen), _sets.Id(asNumbers, _scratch)});
    return true;
  }

  Levels& ByMaskLength() { return _levels; }

private:
  ASSetIds& _sets;
  Levels _levels;
  std::vector<uint32_t> _scratch;
};

using Node = RouteCollector::Node;
using Levels = RouteCollector::Levels;

// One entry per prefix: a prefix given in several records keeps the set of
// the last one. Published files are sorted, so usually there is nothing to
// sort; a stable sort keeps the records of one prefix in file order.
void KeepLastOfEachPrefix(std::vector<Node>& level)
{
  auto networkLess = [](const Node& n1, const Node& n2) { return n1.network < n2.network; };
  if (!std::is_sorted(level.begin(), level.end(), networkLess))
    std::stable_sort(level.begin(), level.end(), networkLess);
  size_t kept = 0;
  for (size_t i = 0; i < level.size(); ++i) {
    if (i + 1 < level.size() && level[i + 1].network == level[i].network)
      continue;
    level[kept++] = level[i];
  }
  level.resize(kept);
}

// Pass 1 of the coalescing: for mask length 32 down to 1, two sibling
// prefixes with equal sets become their parent with that set, replacing a
// parent already there. Parents join the next shorter length before it is
// walked, so merges cascade. Each level stays sorted by network.
void MergeSiblings(Levels& levels)
{
  std::vector<Node> parents, merged;
  for (unsigned len = 32; len >= 1; --len) {
    std::vector<Node>& level = levels[len];
    const ipv4addr_t half = ipv4addr_t{1} << (32 - len);  // the address span of one prefix of this length
    parents.clear();
    size_t kept = 0;
    for (size_t i = 0; i < level.size(); ++i) {
      const Node lower = level[i];
      if ((lower.network & half) == 0 && i + 1 < level.size() && level[i + 1].network == lower.network + half &&
          level[i + 1].setId == lower.setId) {
        parents.push_back(lower);  // the parent's network is the lower half's
        ++i;
      } else {
        level[kept++] = lower;
      }
    }
    level.resize(kept);
    if (parents.empty())
      continue;

    std::vector<Node>& up = levels[len - 1];
    merged.clear();
    merged.reserve(up.size() + parents.size());
    size_t u = 0, p = 0;
    while (u < up.size() && p < parents.size()) {
      if (up[u].network < parents[p].network) {
        merged.push_back(up[u++]);
      } else {
        if (up[u].network == parents[p].network)
          ++u;
        merged.push_back(parents[p++]);
      }
    }
    merged.insert(merged.end(), up.begin() + static_cast<ptrdiff_t>(u), up.end());
    merged.insert(merged.end(), parents.begin() + static_cast<ptrdiff_t>(p), parents.end());
    up.swap(merged);
  }
}

// Set id of an entry that pass 2 removes. Real ids count distinct sets, which
// never come near it.
constexpr uint32_t kRemoved = UINT32_MAX;

// Pass 2 of the coalescing: a prefix of mask length 1 or more whose nearest
// covering prefix of mask length 1 or more, as pass 1 left them, holds an
// equal set is marked kRemoved. The levels are walked together in prefix
// order (network, then mask length), in which every prefix comes after the
// prefixes that cover it; those then form a stack.
void MarkCovered(Levels& levels)
{
  struct Head {
    uint64_t key;  // network << 6 | mask length
    unsigned len;
    size_t pos;
    bool operator>(const Head& other) const { return key > other.key; }
  };
  std::vector<Head> heap;
  for (unsigned len = 1; len <= 32; ++len)
    if (!levels[len].empty())
      heap.push_back(Head{uint64_t{levels[len][0].network} << 6 | len, len, 0});
  std::make_heap(heap.begin(), heap.end(), std::greater<Head>());

  struct Covering {
    ipv4addr_t network;
    ipv4addr_t mask;
    uint32_t setId;
  };
  std::vector<Covering> covering;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<Head>());
    Head& head = heap.back();
    Node& node = levels[head.len][head.pos];
    while (!covering.empty() && (node.network & covering.back().mask) != covering.back().network)
      covering.pop_back();
    const uint32_t setId = node.setId;
    if (!covering.empty() && covering.back().setId == setId)
      node.setId = kRemoved;
    covering.push_back(Covering{node.network, Ipv4Prefix::Mask(static_cast<uint8_t>(head.len)), setId});

    if (++head.pos < levels[head.len].size()) {
      head.key = uint64_t{levels[head.len][head.pos].network} << 6 | head.len;
      std::push_heap(heap.begin(), heap.end(), std::greater<Head>());
    } else {
      heap.pop_back();
    }
  }
}

}  // namespace

bool Ipv4Net2ASDb::LoadCAIDARouteViews(const std::string& path)
{
  RouteViewsLoadReport report;
  return LoadCAIDARouteViews(path, report);
}

bool Ipv4Net2ASDb::LoadCAIDARouteViews(const std::string& path, RouteViewsLoadReport& report)
{
  _netASes.Clear();
  report = RouteViewsLoadReport();
  ASSetIds sets;
  RouteCollector collector(sets);
  RouteViewsScanner scanner(32);
  const GzipTextResult input =
      ReadGzipText(path, [&](const char* text, size_t size) { scanner.Scan(text, size, collector); });
  const bool whole = input.status == GzipTextResult::Status::Whole;
  scanner.Finish(whole, collector);
  report.records = scanner.Records();
  report.skippedLines = scanner.SkippedLines();
  report.firstSkippedLine = scanner.FirstSkippedLine();
  SetInput(report, input);
  if (!whole)
    return false;

  Levels& levels = collector.ByMaskLength();
  for (auto& level : levels)
    KeepLastOfEachPrefix(level);
  MergeSiblings(levels);
  MarkCovered(levels);

  for (unsigned len = 0; len <= 32; ++len) {
    std::vector<Node>& level = levels[len];
    auto maskLen = static_cast<uint8_t>(len);
    size_t count = static_cast<size_t>(
        std::count_if(level.begin(), level.end(), [](const Node& n) { return n.setId != kRemoved; }));
    if (count == 0)
      continue;
    _netASes.Reserve(maskLen, count);
    for (const Node& node : level)
      if (node.setId != kRemoved)
        _netASes[Ipv4Prefix(Ipv4Address(node.network), maskLen)] = sets.Set(node.setId);
    std::vector<Node>().swap(level);
  }
  return !_netASes.Empty();
}

bool Ipv4Net2ASDb::Load(const std::string& path)
{
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (in.fail())
    return false;
  _netASes.Read(in);
  return !in.fail();
}

bool Ipv4Net2ASDb::Save(const std::string& path) const
{
  AtomicFile file;
  if (!file.Open(path))
    return false;
  _netASes.Write(file.Stream());
  return file.Commit();
}

}  // namespace Ravek::Ostrel
