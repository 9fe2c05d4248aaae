// QueryEngine: the answers of "ostrel" (lookup, prefixes, stats, dump),
// written once over two sources of tables:
//  - the Ostrel database (ostrel/database/Database.hh): every prefix of both
//    families as it was announced, with its origin set, mapped in place;
//  - the coalesced IPv4 files that mkostreldb writes: ipv42as.db (the
//    prefix-to-origin table, Ipv4Net2ASDb) and as2ipv4.db (the AS-to-prefix
//    table, AS2Ipv4NetDb). They hold no IPv6, and what they hold is the
//    coalesced table, not what was announced.
//
// Both sources come down to the same views per family (FamilyTables, as the
// database holds them): the table of prefixes with their origins in prefix
// order (AnnouncedRoutesView), the longest-match trie whose route codes
// carry entry indices (LpmTrieView), and for the database the per-AS index
// (OriginIndexView). The engine is the one way to query either source: the
// database itself only opens, checks and writes its tables.
// For the coalesced files the engine builds these once from ipv42as.db when
// opening (the file has to be read whole anyway); the per-AS answers of the
// coalesced files come from as2ipv4.db as it is.
//
//     Ravek::Ostrel::QueryEngine engine;
//     if (!engine.OpenDatabase("ostrel.db", false)) { ... Describe(engine.LastFailure()) ... }
//     uint32_t entry = engine.Longest<Ipv4Family>(addr);
//
// Cost of opening the database: O(1), as Database::Open (header and
// directory only); nothing else is read until a query reads it, so a run
// that answers one query touches the header, the directory and the pages
// of that query. With verify, Database::Verify reads the whole file first
// and a damaged one is refused. Without it, a byte changed inside a table
// after the file was written can change an answer (never make a read leave
// the file): "ostrel check" finds such damage.
//
// The queries take no lock and allocate nothing, except the vectors the
// per-AS queries return. The engine is movable, not copyable.
#ifndef RAVEK_OSTREL_QUERYENGINE_HH
#define RAVEK_OSTREL_QUERYENGINE_HH

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekCoalesce.hh>
#include <libRavek/RavekLpmIndex.hh>
#include <libRavek/RavekOriginIndex.hh>
#include <libRavek/RavekSpecialPurpose.hh>

#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "ostrel/database/Database.hh"

namespace Ravek::Ostrel {

// Where the answers come from.
enum class QuerySource {
  None,            // nothing opened yet
  Database,        // the Ostrel database: announced prefixes, both families
  CoalescedFiles,  // ipv42as.db / as2ipv4.db: the coalesced IPv4 table
};

// What a prefix query found: the entry and how it relates to the query.
enum class MatchKind : uint8_t {
  Exact,     // the prefix asked about is an entry itself
  Longest,   // an address: the longest entry holding it
  Covering,  // a prefix that is no entry: the longest entry holding it
};

// Figures of one family, for "ostrel stats".
struct QueryFamilyFigures {
  uint64_t prefixes = 0;
  uint64_t originSets = 0;
  uint64_t originAses = 0;
  uint64_t multiOriginPrefixes = 0;
  uint64_t prefixesWithoutOrigin = 0;
  // Addresses inside some prefix; for IPv6 counted in /64 blocks (an
  // address count would not fit).
  uint64_t covered = 0;
  std::vector<uint64_t> perLength;  // prefixes of each mask length, 0 to F::Bits
};

class QueryEngine {
public:
  // What OpenCoalescedFiles reads.
  static constexpr unsigned kNeedPrefixTable = 1;  // ipv42as.db: lookup, dump, stats
  static constexpr unsigned kNeedAsTable = 2;      // as2ipv4.db: prefixes

  QueryEngine();
  ~QueryEngine();
  QueryEngine(QueryEngine&&) noexcept;
  QueryEngine& operator=(QueryEngine&&) noexcept;
  QueryEngine(const QueryEngine&) = delete;
  QueryEngine& operator=(const QueryEngine&) = delete;

  // Opens the Ostrel database at path (O(1)); with verify, every checksum
  // and table invariant is checked first. False, with LastFailure() naming
  // the file and the reason, when it cannot be answered from.
  bool OpenDatabase(const std::string& path, bool verify);
  // Answers from a database the caller opened (and keeps alive, unchanged,
  // while this engine is used).
  void UseDatabase(const Database& db);
  // Loads the coalesced files that need asks for (kNeedPrefixTable,
  // kNeedAsTable). False, with LastFailure() set, when one cannot be read or
  // is not such a file.
  bool OpenCoalescedFiles(const std::string& ipv4Path, const std::string& asPath, unsigned need);
  // Answers from a loaded prefix-to-origin table (as ipv42as.db holds it),
  // copied in; the per-AS answers then come from its inversion.
  void UseCoalescedTable(const Ipv4Net2ASDb& table);

  // Why the last Open...() failed: the record (the database's
  // LastFailure(), or a coalesced file's: Unopened, or Malformed when it
  // does not load whole); Describe() words it.
  const Failure& LastFailure() const { return _failure; }
  QuerySource Source() const { return _source; }
  // Whether the source holds a family at all (4 or 6): the coalesced files
  // hold IPv4 only.
  bool HoldsFamily(unsigned family) const { return family == 4 || _source == QuerySource::Database; }
  // The database, when that is the source; else nullptr.
  const Database* GetDatabase() const { return _database; }
  // Whether the database answered from was written into or truncated since
  // it was opened (DbFile::ChangedInPlace): answers may then come from a mix
  // of two files. False for the coalesced files, which are read into memory.
  bool SourceChangedInPlace() const { return _database != nullptr && _database->File().ChangedInPlace(); }
  // The name of the source's file(s) for messages: "ostrel.db",
  // "ipv42as.db".
  const std::string& SourceName() const { return _sourceName; }

  // Whether the source holds AS names (a database built with them), and an
  // AS's names (views into the database).
  bool HasNames() const { return _database != nullptr && _database->HasNames(); }
  std::optional<DatabaseAsName> AsName(uint32_t asNumber) const
  {
    return _database != nullptr ? _database->AsName(asNumber) : std::nullopt;
  }

  // A query as the engine's answers read it: an IPv6 address that carries
  // an IPv4 one (::ffff:a.b.c.d, ::a.b.c.d: EmbeddedIpv4 in
  // RavekSpecialPurpose.hh), or an IPv6 prefix of length 96 or more inside
  // those blocks (EmbeddedIpv4Prefix: ::ffff:8.8.8.0/120 is 8.8.8.0/24), is
  // the IPv4 address or prefix it stands for; every other query is itself.
  // Whatever answers an address or a prefix (a lookup, its more-specifics)
  // answers the query this gives, so that every spelling of an IPv4
  // address has the one answer; the query's text is the caller's to echo.
  static DatabaseQuery Answered(const DatabaseQuery& query);
  // Answered of one IPv6 address: whether it is answered as an IPv4
  // address, v4 that address. One compare for an address outside ::/64.
  static bool AnsweredAsIpv4(const Ipv6Address& addr, uint32_t& v4) { return EmbeddedIpv4(addr, v4); }

  // The tables of family F the queries read; for the coalesced files the
  // per-AS index is empty (see PrefixesOf).
  template <typename F>
  const FamilyTables<F>& Tables() const
  {
    if constexpr (F::Bits == 32)
      return _ipv4;
    else
      return _ipv6;
  }

  // The longest entry holding addr, or NoEntry; *length (when given) is its
  // mask length, read from the trie without touching the entry.
  template <typename F>
  uint32_t Longest(const typename F::Key& addr, unsigned* length = nullptr) const
  {
    return EntryOfCode<F>(Tables<F>().trie.Code(addr), length);
  }
  // Longest of many addresses at once (LpmTrieView::Codes): entries[i] and
  // lengths[i] for addrs[i], the same as Longest gives one by one.
  template <typename F>
  void Longest(std::span<const typename F::Key> addrs, uint32_t* entries, unsigned* lengths) const
  {
    Tables<F>().trie.Codes(addrs, entries);
    for (size_t i = 0; i < addrs.size(); ++i)
      entries[i] = EntryOfCode<F>(entries[i], &lengths[i]);
  }
  // The entry a route code of the trie names, or NoEntry; *length (when
  // given) is its mask length, 0 when the code names none.
  template <typename F>
  uint32_t EntryOfCode(uint32_t code, unsigned* length = nullptr) const
  {
    if (!LpmTrie<F>::Routed(code)) {
      if (length != nullptr)
        *length = 0;
      return AnnouncedRoutesView<F>::NoEntry;
    }
    const uint32_t entry = LpmTrie<F>::ValueId(code);
    if (length != nullptr)
      *length = std::min<unsigned>(LpmTrie<F>::MaskLength(code), F::Bits);
    // A damaged trie may name no entry.
    return entry < Tables<F>().routes.Size() ? entry : AnnouncedRoutesView<F>::NoEntry;
  }
  // The entry network/len, else the longest entry holding it.
  template <typename F>
  typename AnnouncedRoutesView<F>::Cover Covering(const typename F::Key& network, unsigned len) const
  {
    return Tables<F>().routes.Covering(network, len);
  }
  // The entries strictly inside network/len, in prefix order.
  template <typename F>
  IndexRange MoreSpecifics(const typename F::Key& network, unsigned len) const
  {
    return Tables<F>().routes.MoreSpecifics(network, len);
  }

  // The prefixes of family F that asNumber originates, ascending: for the
  // database what it announced; coalesced, those with every prefix inside
  // another dropped and sibling halves merged into their parent (as far as
  // that goes). For the coalesced files both are the AS's list in
  // as2ipv4.db (IPv6: none).
  // (The value ids of the result are 0.)
  template <typename F>
  std::vector<PrefixValue<F>> PrefixesOf(uint32_t asNumber, bool coalesced) const;

  // Figures of family F (reads the whole table: for stats only).
  template <typename F>
  QueryFamilyFigures Figures() const;

private:
  struct Owned;

  void Reset();
  bool Fail(Failure failure);

  QuerySource _source = QuerySource::None;
  std::string _sourceName;
  Failure _failure;
  std::unique_ptr<Database> _ownedDatabase;
  const Database* _database = nullptr;
  std::unique_ptr<Owned> _owned;  // the coalesced source's tables
  FamilyTables<Ipv4Family> _ipv4;
  FamilyTables<Ipv6Family> _ipv6;
};

// The prefixes of a list (strictly ascending, as Coalesce takes them) with
// every prefix inside another dropped and two sibling halves merged into
// their parent, as long as any merge is left: the smallest list covering
// the same addresses. Value ids are ignored (0 in the result).
template <typename F>
std::vector<PrefixValue<F>> CoalescePrefixes(std::vector<PrefixValue<F>> prefixes);

}  // namespace Ravek::Ostrel

#endif
