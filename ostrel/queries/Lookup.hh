// The answers of "ostrel lookup": one query (an address or a prefix of
// either family) answered from a QueryEngine into an OutputBuffer, as text
// or JSON lines. A stream of query lines is answered by the bulk engine
// (ostrel/bulk/BulkLookup.hh) through one LookupWriter per worker, all of
// them sharing one LookupTextCache.
//
// Text, one line per query, fields separated by a tab:
//   QUERY  PREFIX  ORIGINS  MATCH     MATCH: "exact" (the prefix asked about
//                                     was announced), "longest" (an address:
//                                     the longest prefix holding it) or
//                                     "covering" (a prefix not announced: the
//                                     longest announced prefix holding it)
//   QUERY  unrouted                   nothing holds the query
//   QUERY  error                      not an address or prefix (or a family
//                                     the source does not hold, or a line too
//                                     long)
// An IPv6 address that carries an IPv4 one (::ffff:8.8.8.8, ::8.8.8.8) and
// an IPv6 prefix of /96 or longer inside those blocks are answered as the
// IPv4 address or prefix they stand for (QueryEngine::Answered): the query
// as written, the IPv4 answer (::ffff:8.8.8.8  8.8.8.0/24  15169  longest).
// ORIGINS are the AS numbers joined with "_", "-" for none. An error's QUERY
// is the text as given with every byte outside printable ASCII, and the
// backslash, written as \xHH (AppendEscapedText), so no tab or control
// character reaches a field; other answers echo the query, which is then
// plain ASCII. With more-specifics, the answer is followed by one line per
// prefix announced inside the query's prefix, in prefix order:
//   QUERY  PREFIX  ORIGINS  more-specific
// With names (a source that holds AS names), every line with a prefix gets
// a fifth field: the names of its origins in their order, joined by " | ",
// each "NAME - Organisation, CC" as far as the database knows them ("-"
// for an AS it has no name for), escaped as an error's query is and with
// '|' written \x7c, so that the field splits back exactly.
//
// JSON, one object per line:
//   {"query":"8.8.8.8","prefix":"8.8.8.0/24","origins":[15169],"match":"longest"}
//   {"query":"11.0.0.1","prefix":null,"origins":[],"match":"unrouted"}
//   {"query":"bogus","prefix":null,"origins":[],"match":"error","error":"malformed address or prefix"}
// with "more_specifics":[{"prefix":...,"origins":[...]},...] when asked for,
// and with names "names": [{"as", "name", "organisation", "country"}, ...]
// in the order of "origins" (null for what the database does not know), also
// in each more-specific object; [] when unrouted or an error. The query of an error is the text
// as given, as a JSON string (invalid UTF-8 as U+FFFD, AppendJsonString).
//
// With rpki (a database with VRPs), each origin carries the state of the
// route (the answer's prefix, that origin), validated as "ostrel rpki" does
// (libRavek/RavekRoaIndex.hh): in text "15169:valid_64500:invalid" (the
// reason of an invalid state is left to JSON), in JSON a member
//   "rpki":[{"origin":15169,"state":"valid","reason":null,
//            "vrps":[{"prefix":"8.8.8.0/24","max_length":24,"asn":15169}]}]
// after "match" (and "names"), in the order of "origins": the VRPs that
// make the state, those of the origin that allow the length for valid,
// every covering one for invalid, none for not-found; [] when unrouted or
// an error, and in each more-specific object too. The state depends only
// on the entry, so its text is made once per entry and kept as the others;
// the entries of a run of 64 in prefix order are validated together, since
// neighbouring prefixes read neighbouring VRPs.
//
// The answer to a routed IPv4 address, the bulk case, allocates nothing:
// the text of each origin set is made once, when first used, and kept, for
// every writer that shares the cache.
#ifndef RAVEK_OSTREL_LOOKUP_HH
#define RAVEK_OSTREL_LOOKUP_HH

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekRoaIndex.hh>

#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// The VRPs of a database, one validation index per family, for the states
// of LookupOptions::rpki.
struct LookupRoas {
  RoaIndex<Ipv4Family> ipv4;
  RoaIndex<Ipv6Family> ipv6;

  // The indexes of db's VRPs (Database::HasVrps; none without).
  static LookupRoas Of(const Database& db);
  template <typename F>
  const RoaIndex<F>& Of() const
  {
    if constexpr (F::Bits == 32)
      return ipv4;
    else
      return ipv6;
  }
};

struct LookupOptions {
  bool json = false;
  // Add the prefixes announced inside the query's prefix.
  bool moreSpecifics = false;
  // Add the name, organisation and country of each origin (the source must
  // hold names: QueryEngine::HasNames).
  bool names = false;
  // Validate each origin against these VRPs (kept by reference; null: no
  // states).
  const LookupRoas* rpki = nullptr;
};

// The reason given for a query that is no address or prefix.
inline constexpr std::string_view kMalformedQuery = "malformed address or prefix";

enum class LookupOutcome : uint8_t {
  Routed,    // answered with a prefix
  Unrouted,  // answered "unrouted"
  Error,     // answered "error"
};

// Appends the origins as text ("15169_3356", "-" for none) or as a JSON
// array ("[15169,3356]").
void AppendOrigins(std::string& out, std::span<const uint32_t> origins, bool json);

// s without leading blanks (space, tab) and trailing blanks and carriage
// returns.
std::string_view TrimQuery(std::string_view s);

// The texts of answers, made once when first used and kept, for every
// LookupWriter of one engine and one set of options (json, names) that
// shares it, on any threads: per origin set its origins and its names, and
// per IPv4 entry the tail of its plain text answer. Memory does not grow
// with the writers: a text is made by the first writer to need it and used
// by all.
//
// Each text is a slot, an atomic pointer, null until its text is made. A
// writer that finds a slot null makes the text into its own arena (bytes
// that never move) and publishes it with a compare-and-swap (release); a
// writer that loses the race takes back its bytes and uses the winner's. A
// writer that finds a slot set (acquire) reads bytes written before the
// release that set it, never written again. The slot arrays are made once
// (std::call_once) with the size the first user gives.
class LookupTextCache {
public:
  LookupTextCache() = default;
  LookupTextCache(const LookupTextCache&) = delete;
  LookupTextCache& operator=(const LookupTextCache&) = delete;

  // Bytes for the texts of one writer: chunks that are never moved or
  // freed before the cache; used by one thread at a time. The arenas of the
  // writers lie side by side: each on cache lines of its own, so that one
  // writer's allocations never take the line from another's.
  class alignas(64) Arena {
  public:
    // n bytes at the end of the arena.
    char* Allocate(size_t n);
    // Gives back the n bytes of the last Allocate(n).
    void Undo(size_t n) { _used -= n; }

  private:
    std::vector<std::unique_ptr<char[]>> _chunks;
    size_t _used = 0, _size = 0;  // of the last chunk
  };
  // A new arena, kept with the cache (any thread).
  Arena& NewArena();

  // size slots, null, made on the first call (any thread; later calls must
  // give the same size). Once made, a call is one acquire load.
  struct Slots {
    std::atomic<const char*>* Ready(size_t size)
    {
      if (std::atomic<const char*>* made = ready.load(std::memory_order_acquire))
        return made;
      return Make(size);
    }
    std::atomic<const char*>* Make(size_t size);
    std::once_flag once;
    std::unique_ptr<std::atomic<const char*>[]> at;
    std::atomic<std::atomic<const char*>*> ready{nullptr};  // at, once made
  };

  // The origins of origin set id, family index fi (0: IPv4, 1: IPv6); each
  // slot's text is its length (4 bytes) and its bytes.
  Slots sets[2];
  // The names of the origins of each set, as sets.
  Slots names[2];
  // With rpki, per entry of each family the origins with their states: the
  // text field or the JSON member's array, a length (4 bytes) and bytes.
  Slots states[2];
  // The bytes of the states made, at most about kMaxStateText (every entry
  // of a full table in text, with VRPs in JSON about half of it), each
  // writer adding its own in steps of kStateBytesStep so that the writers
  // do not contend for the count; the entries whose states are made
  // together (LookupWriter::StatesText).
  std::atomic<size_t> stateBytes{0};
  static constexpr size_t kMaxStateText = size_t{128} << 20;
  static constexpr size_t kStateBytesStep = size_t{64} << 10;
  static constexpr uint32_t kStatesRun = 64;
  // Per IPv4 entry, the tail of its text answer (LookupWriter::Tail):
  // network (4 bytes), length (1), text length (1), text.
  Slots tails;
  // The bytes of all tails made: at most about kMaxTailText, so that the
  // cache stays within the size of the table's own. Each writer adds its
  // bytes in batches of kTailBytesBatch, and the counter has its cache line
  // to itself: the slot arrays beside it are read by every writer for
  // every answer.
  alignas(64) std::atomic<size_t> tailBytes{0};
  static constexpr size_t kMaxTailText = size_t{32} << 20;
  static constexpr size_t kTailBytesBatch = size_t{4} << 10;

private:
  alignas(64) std::mutex _arenasMutex;
  std::deque<Arena> _arenas;
};

class LookupWriter {
public:
  // Answers from engine (kept by reference) into out, its texts kept in
  // shared (kept by reference; when null, in a cache of its own). The
  // writers that share a cache share engine and options.
  LookupWriter(const QueryEngine& engine, OutputBuffer& out, LookupOptions options, LookupTextCache* shared = nullptr);

  // Writes the answer of query, blanks around it trimmed first. For an
  // error, *why (when given) says what is wrong with the query.
  LookupOutcome Answer(std::string_view query, std::string* why = nullptr);
  // Answer(query, why) for a query already trimmed that is no IPv4 address
  // (Ipv4Address::Parse says so): the parse is not made again.
  LookupOutcome AnswerOther(std::string_view query, std::string* why = nullptr);
  // Answers into out from now on.
  void SetOutput(OutputBuffer& out) { _out = &out; }
  // The engine answered from.
  const QueryEngine& Engine() const { return _engine; }
  // Writes an error answer for query with the reason.
  void AnswerError(std::string_view query, std::string_view reason);
  // Writes the answers of IPv4 addresses in order: queries[i], trimmed, is
  // the text of addrs[i]. The same bytes as Answer(queries[i]) for each;
  // the lookups of up to 64 of them go on together, so that their waits for
  // memory overlap.
  void AnswerAddresses(std::span<const std::string_view> queries, std::span<const uint32_t> addrs);
  // The same for IPv6 addresses (the source holds IPv6); those that carry
  // an IPv4 address are answered as it, as Answer does.
  void AnswerAddresses(std::span<const std::string_view> queries, std::span<const Ipv6Address> addrs);

private:
  // What answers a query: the entry (or NoEntry), its prefix and how it
  // relates to the query.
  template <typename F>
  struct Match {
    uint32_t entry;
    typename F::Key network;
    unsigned length;
    MatchKind kind;
  };

  // AnswerAddresses of either family.
  template <typename F>
  void AnswerKeys(std::span<const std::string_view> queries, std::span<const typename F::Key> addrs);
  template <typename F>
  LookupOutcome PutAnswer(std::string_view query, const typename F::Key& network, unsigned len, const Match<F>& match);
  template <typename F>
  LookupOutcome AnswerFamily(std::string_view query, const typename F::Key& network, unsigned len, bool isPrefix);
  template <typename F>
  std::string_view OriginsText(uint32_t entry);
  // The cached tail of the answer of match (an IPv4 longest match), or an
  // empty text when there is none (no room left, or too long).
  std::string_view Tail(const Match<Ipv4Family>& match);
  // Tail for a slot found null: makes the tail (with --rpki, those of the
  // entry's run) and gives it.
  std::string_view MakeTail(const Match<Ipv4Family>& match);
  // Publishes the tail of entry, the answer network/length with origins,
  // into its slot (an empty one when it is too long to cache).
  void PublishTail(uint32_t entry, uint32_t network, unsigned length, std::string_view origins);
  template <typename F>
  std::string_view NamesText(uint32_t entry);
  // The origins of entry with their states (LookupRoas), as text or JSON.
  template <typename F>
  std::string_view StatesText(uint32_t entry);
  // The text made by make() for slot id of count slots, cached in slots.
  template <typename Make>
  std::string_view CachedText(LookupTextCache::Slots& slots, size_t count, size_t id, Make&& make);
  // The text of the origin set of entry made by make(origins, out), cached
  // per set id in slots.
  template <typename F, typename Make>
  std::string_view CachedSetText(LookupTextCache::Slots& slots, uint32_t entry, Make&& make);
  // Publishes text, the text of slot (null), as a record of head and text
  // in the arena; returns the slot's record, the winner's when another
  // writer published first.
  const char* Publish(std::atomic<const char*>& slot, std::string_view head, std::string_view text);
  template <typename F>
  void PutPrefix(const typename F::Key& network, unsigned len);
  template <typename F>
  void PutMoreSpecifics(std::string_view query, const typename F::Key& network, unsigned len);
  void PutUnrouted(std::string_view query);
  // The JSON line of PutAnswer, with its "more_specifics" member when
  // asked for. The writer of the line is never handed to another function,
  // which lets the compiler keep its state in registers.
  template <typename F, bool MoreSpecifics>
  void PutJsonAnswer(std::string_view query, const typename F::Key& network, unsigned len, const Match<F>& match);

  const QueryEngine& _engine;
  OutputBuffer* _out;
  LookupOptions _options;
  std::unique_ptr<LookupTextCache> _own;  // when no cache is shared
  LookupTextCache* _cache;
  LookupTextCache::Arena* _arena;
  size_t _tailBytesPending = 0;  // made, not yet added to the cache's tailBytes
  std::string _scratch;
  size_t _stateBytes = 0;  // made since last added to the cache's count
};

}  // namespace Ravek::Ostrel

#endif
