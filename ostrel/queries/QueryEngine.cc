/*
 * Loads one source at a time, a database or the coalesced files, and answers from the same
 * per-family views for both. Each way in clears the old source first, and a failed open leaves an
 * empty engine that holds only the failure. A database sets the views of both families, the
 * coalesced files at most that of IPv4. The views rest on tables the engine owns or, through
 * UseDatabase, on a database the caller keeps. PrefixesOf and Figures read the views, except that
 * a loaded AS file answers IPv4 prefix lists itself.
 */
#include "ostrel/queries/QueryEngine.hh"

#include <algorithm>
#include <fstream>
#include <optional>
#include <utility>

#include <libRavek/RavekReadableFile.hh>

#include "RavekOstrelIpv4Net2ASDb.hh"

namespace Ravek::Ostrel {

// The coalesced source's tables, built from ipv42as.db.
struct QueryEngine::Owned {
  // The trie and the origin index are both built from this table, and the trie's values are entry
  // numbers in it, so the three belong together and are replaced together.
  AnnouncedRoutes<Ipv4Family> table;
  LpmTrie<Ipv4Family> trie;
  OriginIndex ases;
  AS2Ipv4NetDb asDb;
  bool haveAsDb = false;
};

// The special members are defaulted here, where Owned is a complete type, because destroying the
// pointer to it needs its definition.
QueryEngine::QueryEngine() = default;
QueryEngine::~QueryEngine() = default;
QueryEngine::QueryEngine(QueryEngine&&) noexcept = default;
QueryEngine& QueryEngine::operator=(QueryEngine&&) noexcept = default;

void QueryEngine::Reset()
{
  _source = QuerySource::None;
  _sourceName.clear();
  _failure = {};
  _database = nullptr;
  _ownedDatabase.reset();
  _owned.reset();
  // The views go along with the tables they were made from, so that none is left over freed
  // memory.
  _ipv4 = {};
  _ipv6 = {};
}

// Takes the failure by value, because Reset clears _failure and the copy must outlast that.
bool QueryEngine::Fail(Failure failure)
{
  Reset();
  _failure = std::move(failure);
  return false;
}

bool QueryEngine::OpenDatabase(const std::string& path, bool verify)
{
  Reset();
  auto db = std::make_unique<Database>();
  if (!db->Open(path) || (verify && !db->Verify()))
    return Fail(db->LastFailure());
  // Ownership is taken before UseDatabase, which knows its own database by address and then skips
  // the Reset that would free it.
  _ownedDatabase = std::move(db);
  UseDatabase(*_ownedDatabase);
  _sourceName = path;
  return true;
}

void QueryEngine::UseDatabase(const Database& db)
{
  // A database from outside is kept only as a pointer, so it must outlive its use here. For an
  // owned one, OpenDatabase sets the name afterwards.
  if (&db != _ownedDatabase.get()) {
    Reset();
    _sourceName = db.File().Name();
  }
  _database = &db;
  _source = QuerySource::Database;
  _ipv4 = db.Family<Ipv4Family>();
  _ipv6 = db.Family<Ipv6Family>();
}

namespace {

// Whether path can be read as a file; when not, the failure, naming the
// file as what it should be.
bool Readable(const std::string& path, const std::string& what, Failure& failure)
{
  // The stream is only a probe, closed on return. Load reports just true or false, so this check
  // comes first to tell a file that cannot be opened from one that does not load whole.
  std::ifstream is;
  return OpenForReading(is, path, what, failure);
}

// A coalesced file that does not load whole.
Failure Incomplete(const std::string& path, const std::string& what)
{
  return {FailureStatus::Malformed, path, std::nullopt, "'" + path + "' is not a complete " + what,
          FailureWording::ReasonWhole};
}

}  // namespace

bool QueryEngine::OpenCoalescedFiles(const std::string& ipv4Path, const std::string& asPath, unsigned need)
{
  Reset();
  auto owned = std::make_unique<Owned>();
  Failure failure;
  if (need & kNeedPrefixTable) {
    Ipv4Net2ASDb db;
    if (!Readable(ipv4Path, "prefix-to-origin database", failure))
      return Fail(failure);
    if (!db.Load(ipv4Path))
      return Fail(Incomplete(ipv4Path, "prefix-to-origin database"));
    UseCoalescedTable(db);
    // Takes back the object that UseCoalescedTable has just filled, so the AS table can join it.
    // Only the pointer moves, not the tables, so _ipv4 stays valid. If the AS file then fails,
    // Fail clears the views before this object is destroyed.
    owned = std::move(_owned);
  }
  if (need & kNeedAsTable) {
    if (!Readable(asPath, "AS-to-prefix database", failure))
      return Fail(failure);
    if (!owned->asDb.Load(asPath))
      return Fail(Incomplete(asPath, "AS-to-prefix database"));
    owned->haveAsDb = true;
  }
  _owned = std::move(owned);
  // Set here as well because UseCoalescedTable does not run when only the AS table is asked for.
  _source = QuerySource::CoalescedFiles;
  _sourceName = (need & kNeedPrefixTable) ? ipv4Path : asPath;
  return true;
}

void QueryEngine::UseCoalescedTable(const Ipv4Net2ASDb& db)
{
  Reset();
  auto owned = std::make_unique<Owned>();
  AnnouncedRoutesBuilder<Ipv4Family> builder(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
  std::vector<uint32_t> origins;
  const auto& maps = db.Entries().HashMaps();
  // The index into maps is the prefix length, so at most 33 maps (0 to 32) are read.
  for (size_t len = 0; len < maps.size() && len <= 32; ++len) {
    for (const auto& [network, ases] : maps[len]) {
      origins.assign(ases.begin(), ases.end());
      builder.Add(network.Raw(), static_cast<unsigned>(len), origins);
    }
  }
  owned->table = builder.Build();
  std::vector<LpmTrie<Ipv4Family>::Route> routes;
  routes.reserve(owned->table.Size());
  // Each route carries its entry number i, so a match in the trie leads straight to the table's
  // row.
  for (uint32_t i : owned->table.Entries())
    routes.push_back({owned->table.Network(i), static_cast<uint8_t>(owned->table.Length(i)), i});
  if (!routes.empty())
    owned->trie.Build(std::move(routes));
  owned->ases = OriginIndex(owned->table);
  // The views are made while the tables are still held by the local pointer; moving that pointer
  // into _owned leaves the tables at the same address.
  _ipv4 = {owned->table, LpmTrieView<Ipv4Family>(owned->trie), owned->ases};
  _owned = std::move(owned);
  _source = QuerySource::CoalescedFiles;
  _sourceName = "the prefix-to-origin table";
}

// Turns an IPv6 query that embeds an IPv4 address or prefix into the IPv4 query to answer; others
// come back unchanged. isPrefix is carried over, so an address stays an address.
DatabaseQuery QueryEngine::Answered(const DatabaseQuery& query)
{
  uint32_t v4;
  unsigned length;
  if (query.family != 6 || !EmbeddedIpv4Prefix(query.v6, query.length, v4, length))
    return query;
  DatabaseQuery q;
  q.family = 4;
  q.isPrefix = query.isPrefix;
  q.v4 = v4;
  q.length = length;
  return q;
}

template <typename F>
std::vector<PrefixValue<F>> QueryEngine::PrefixesOf(uint32_t asNumber, bool coalesced) const
{
  std::vector<PrefixValue<F>> prefixes;
  if constexpr (F::Bits == 32) {
    // Once the AS file is loaded it alone decides: an AS it does not list gets an empty result,
    // with no second look in the index.
    if (_source == QuerySource::CoalescedFiles && _owned && _owned->haveAsDb) {
      // as2ipv4.db holds the coalesced table's list as it is.
      auto it = _owned->asDb.Nets().find(asNumber);
      if (it != _owned->asDb.Nets().end()) {
        std::vector<Ipv4Prefix> keys;
        it->second.GetAllKeys(keys);
        for (const Ipv4Prefix& p : keys)
          prefixes.push_back({p.Network().Raw(), p.MaskLength(), 0});
        std::sort(prefixes.begin(), prefixes.end(), [](const auto& a, const auto& b) {
          return a.network != b.network ? a.network < b.network : a.length < b.length;
        });
      }
      return prefixes;
    }
  }
  if (!HoldsFamily(F::Bits == 32 ? 4 : 6))
    return prefixes;
  const FamilyTables<F>& t = Tables<F>();
  for (uint32_t i : t.ases.EntriesOf(asNumber))
    if (i < t.routes.Size())  // a damaged index may name no entry
      prefixes.push_back({t.routes.Network(i), static_cast<uint8_t>(t.routes.Length(i)), 0});
  // Merging is done on request and for a database only; lists from the coalesced source are
  // returned as they stand.
  if (coalesced && _source == QuerySource::Database)
    return CoalescePrefixes<F>(std::move(prefixes));
  return prefixes;
}

template <typename F>
std::vector<PrefixValue<F>> CoalescePrefixes(std::vector<PrefixValue<F>> prefixes)
{
  // With one value for all, the prefixes differ only in network and length, so no value can keep
  // two of them apart.
  for (auto& p : prefixes)
    p.valueId = 0;
  // The test that follows looks only at the first element, so it relies on /0 coming first in the
  // merged list.
  std::vector<PrefixValue<F>> merged = Coalesce<F>(prefixes);
  // Coalesce keeps what lies inside the whole space (/0, given or merged):
  // that alone covers everything.
  if (!merged.empty() && merged.front().length == 0)
    return {PrefixValue<F>{}};
  return merged;
}

template <typename F>
QueryFamilyFigures QueryEngine::Figures() const
{
  QueryFamilyFigures figures;
  // One slot for each length including 0, so 33 for IPv4; a family that is not held keeps them all
  // at zero.
  figures.perLength.assign(F::Bits + 1, 0);
  if (!HoldsFamily(F::Bits == 32 ? 4 : 6))
    return figures;
  const AnnouncedRoutesView<F>& routes = Tables<F>().routes;
  figures.prefixes = routes.Size();
  figures.originSets = routes.Sets().Count();
  for (uint32_t i : routes.Entries()) {
    const unsigned len = routes.Length(i);
    ++figures.perLength[len];
    const size_t origins = routes.Origins(i).size();
    figures.multiOriginPrefixes += origins > 1;
    figures.prefixesWithoutOrigin += origins == 0;
    // A /24 adds 256 addresses, and a prefix with a parent adds none, as its parent's range
    // already includes it. The shift is done in 64 bits because a /0 adds 4294967296, too large
    // for 32.
    if constexpr (F::Bits == 32) {
      // The outermost prefixes, which do not overlap, cover the space.
      if (routes.Parent(i) == AnnouncedRoutesView<F>::NoEntry)
        figures.covered += uint64_t{1} << (32 - len);
    }
  }
  // An AS can be in several origin sets, and unique drops only neighbours, so a copy is sorted
  // first: 64501, 64500, 64501 counts as 2.
  std::vector<uint32_t> numbers(routes.Sets().AllNumbers().begin(), routes.Sets().AllNumbers().end());
  std::sort(numbers.begin(), numbers.end());
  figures.originAses = static_cast<uint64_t>(std::unique(numbers.begin(), numbers.end()) - numbers.begin());
  return figures;
}

// The template bodies are in this source file, so other files can link only to the instances made
// here; a new public template needs its line in this macro.
#define RAVEK_OSTREL_QUERY_ENGINE_FAMILY(F)                                                       \
  template std::vector<PrefixValue<F>> QueryEngine::PrefixesOf<F>(uint32_t, bool) const;         \
  template QueryFamilyFigures QueryEngine::Figures<F>() const;                                   \
  template std::vector<PrefixValue<F>> CoalescePrefixes<F>(std::vector<PrefixValue<F>>);

RAVEK_OSTREL_QUERY_ENGINE_FAMILY(Ipv4Family)
RAVEK_OSTREL_QUERY_ENGINE_FAMILY(Ipv6Family)

}  // namespace Ravek::Ostrel
