#include "RavekOstrelIpv4Net2ASDb.hh"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <libRavek/RavekAtomicFile.hh>
#include <libRavek/RavekCoalesce.hh>
#include <libRavek/RavekOriginSets.hh>

#include "libRavek/RavekRouteViewsScanner.hh"

namespace Ravek::Ostrel {

namespace {

// How the RouteViews loader works
// -------------------------------
// A RouteViews table has hundreds of thousands of records (a million today),
// and coalescing removes most of them. Storing every record in the hash maps
// of an Ipv4Routes and coalescing there costs a node allocation per record,
// bucket arrays rehashed as they grow, and up to 31 hash probes per entry to
// find a covering prefix; memory runs to twice the final table. Instead the
// records are kept as 8-byte nodes (network, id of the AS set in an
// OriginSets), one sorted array per mask length; the coalescing of
// RavekCoalesce.hh runs on those arrays in place; and only the entries that
// survive it are stored, into maps reserved to their final size.
// The table is exactly the one that storing every record with operator[] and
// calling Coalesce() gives; the tests check the two against each other.
//
// The decompressed text streams in blocks through the one reading of
// RouteViews text (ReadRouteViewsText, taking gzip files alone) and the line
// scanner into those arrays, and the table is built from them only once the
// file has turned out whole: the records before damage are a fraction of a
// table (a cut download), and the text just before it may end inside a
// number.

// The IPv4 end of the line scanner: keeps the lines whose network is a strict
// dotted quad (the scanner has checked the rest), one list per mask length,
// in the order read.
class RouteCollector {
public:
  using Node = NetworkValue<Ipv4Family>;
  using Levels = PrefixLevels<Ipv4Family>;

  explicit RouteCollector(OriginSets& sets) : _sets(sets) {}

  bool operator()(uint64_t /*line*/, std::string_view networkText, uint8_t maskLen,
                  std::span<const uint32_t> asNumbers)
  {
    ipv4addr_t network;
    if (!Ipv4Address::Parse(networkText, network))
      return false;
    _levels[maskLen].push_back(Node{network & Ipv4Prefix::Mask(maskLen), _sets.Intern(asNumbers)});
    return true;
  }

  Levels& ByMaskLength() { return _levels; }

private:
  OriginSets& _sets;
  Levels _levels;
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

}  // namespace

bool Ipv4Net2ASDb::LoadCAIDARouteViews(const std::string& path)
{
  RouteViewsLoadReport report;
  return LoadCAIDARouteViews(path, report);
}

bool Ipv4Net2ASDb::LoadCAIDARouteViews(const std::string& path, RouteViewsLoadReport& report)
{
  _netASes.Clear();
  OriginSets sets;
  RouteCollector collector(sets);
  RouteViewsScanner scanner(32);
  if (!ReadRouteViewsText(path, scanner, collector, report, TextEncodings::GzipOnly))
    return false;

  Levels& levels = collector.ByMaskLength();
  for (auto& level : levels)
    KeepLastOfEachPrefix(level);
  CoalesceLevels<Ipv4Family>(levels);

  for (unsigned len = 0; len <= 32; ++len) {
    std::vector<Node>& level = levels[len];
    if (level.empty())
      continue;
    auto maskLen = static_cast<uint8_t>(len);
    _netASes.Reserve(maskLen, level.size());
    for (const Node& node : level) {
      const std::span<const uint32_t> numbers = sets.Numbers(node.valueId);
      _netASes[Ipv4Prefix(Ipv4Address(node.network), maskLen)] = std::set<uint32_t>(numbers.begin(), numbers.end());
    }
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
