/*
 * Turns queries into answer lines, as text or JSON, in an output buffer. A single query is
 * trimmed, parsed and looked up in its family's tables, while a span of parsed addresses is looked
 * up in batches; both give the same kind of match to the writing code, except that plain IPv4
 * batches can copy a ready-made line ending instead. Texts for origin sets and line endings are
 * made on first use and published through atomic slots in a cache that several writers may share.
 * Each writer puts its texts in its own arena, so the shared state between writers is the slots,
 * the byte count and the list of arenas. A text that cannot be cached is returned from the
 * writer's scratch string and must be written out before the next text is asked for.
 */
#include "ostrel/queries/Lookup.hh"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include <libRavek/RavekIpv4Address.hh>

#include "ostrel/queries/JsonWriter.hh"
#include "ostrel/queries/MalformedQuery.hh"

namespace Ravek::Ostrel {

namespace {

constexpr std::string_view kMalformed = kMalformedQuery;

// Picks the slot arrays of a family. Origin set ids are looked up in one family's own table, so
// the same id in the other family means another set and must not share a slot.
template <typename F>
constexpr unsigned FamilyIndex()
{
  return F::Bits == 32 ? 0 : 1;
}

constexpr std::string_view MatchText(MatchKind kind)
{
  switch (kind) {
    case MatchKind::Exact: return "exact";
    case MatchKind::Longest: return "longest";
    case MatchKind::Covering: return "covering";
  }
  return "";
}

// "network/len" at out; returns the end (at most F::MaxPrefixText bytes).
template <typename F>
char* PrefixChars(const typename F::Key& network, unsigned len, char* out)
{
  // The length is written without leading zeros, and each test admits one more digit: 128 gives
  // 128 / 100 = 1, 12 % 10 = 2 and 128 % 10 = 8, while 8 passes neither test and gives one digit.
  out = F::ToChars(network, out);
  *out++ = '/';
  if (len >= 100)
    *out++ = static_cast<char>('0' + len / 100);
  if (len >= 10)
    *out++ = static_cast<char>('0' + len / 10 % 10);
  *out++ = static_cast<char>('0' + len % 10);
  return out;
}

// Bytes OutputBuffer::Reserve gives at most.
constexpr size_t kMaxReserve = 256;

// The longest cached tail of an answer (LookupWriter::Tail): what
// CopyUpTo64 copies.
constexpr size_t kMostTail = 64;

// The origins as text ("15169_3356", "-") or as a JSON array.
void AppendOrigins(std::string& out, std::span<const uint32_t> origins, bool json)
{
  // The JSON form of an empty set is an empty array; only the text form needs the "-" placeholder,
  // because a text field must not be blank.
  if (json) {
    JsonWriter<std::string> array(out);
    array.BeginArray();
    for (uint32_t as : origins)
      array.Unsigned(as);
    array.EndArray();
    return;
  }
  char digits[20];
  if (origins.empty())
    out.push_back('-');
  for (size_t i = 0; i < origins.size(); ++i) {
    if (i != 0)
      out.push_back('_');
    out.append(digits, FormatDecimal(origins[i], digits));
  }
}

// The names of the origins: text "NAME - Organisation, CC | ..." or a JSON
// array of {"as", "name", "organisation", "country"}.
void AppendNames(std::string& out, const QueryEngine& engine, std::span<const uint32_t> origins, bool json)
{
  if (json) {
    JsonWriter<std::string> array(out);
    array.BeginArray();
    for (uint32_t as : origins) {
      const std::optional<DatabaseAsName> names = engine.AsName(as);
      array.BeginObject();
      array.Key("as");
      array.Unsigned(as);
      const std::pair<std::string_view, std::string_view> fields[] = {
        {"name", names ? names->name : std::string_view()},
        {"organisation", names ? names->organisation : std::string_view()},
        {"country", names ? names->country : std::string_view()},
      };
      // A member the database has no value for is written as null, so each object has the same
      // four keys whether or not the AS is known.
      for (const auto& [key, value] : fields) {
        array.Key(key);
        if (value.empty())
          array.Null();
        else
          array.String(value);
      }
      array.EndObject();
    }
    array.EndArray();
    return;
  }
  for (size_t i = 0; i < origins.size(); ++i) {
    const std::optional<DatabaseAsName> names = engine.AsName(origins[i]);
    if (i != 0)
      out += " | ";
    // Joins only the parts that are known, with a separator only after something already written:
    // all three give "NAME - Org, CC", a missing name gives "Org, CC", and a country alone gives
    // "CC".
    std::string text;
    if (names) {
      text = names->name;
      if (!names->organisation.empty())
        text += (text.empty() ? "" : " - ") + std::string(names->organisation);
      if (!names->country.empty())
        text += (text.empty() ? "" : ", ") + std::string(names->country);
    }
    if (text.empty()) {
      out.push_back('-');
      continue;
    }
    // Remembers where this entry starts, so that the replacement below touches only its own bytes
    // and leaves the " | " separators written before it. Escaping comes first: done the other way
    // round, the backslash of "\x7c" would itself be escaped.
    const size_t from = out.size();
    AppendEscapedText(out, text);
    // '|' separates the entries.
    for (size_t k = out.find('|', from); k != std::string::npos; k = out.find('|', k))
      out.replace(k, 1, "\\x7c");
  }
}

}  // namespace

std::string_view TrimQuery(std::string_view s)
{
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

char* LookupTextCache::Arena::Allocate(size_t n)
{
  // Subtracting is exact since _used never passes _size. When n does not fit, the rest of the
  // current chunk is given up and a new one begun; earlier chunks stay where they are, because
  // published records point into them.
  if (_chunks.empty() || _size - _used < n) {
    constexpr size_t kChunk = size_t{64} << 10;
    // A text larger than 64 KiB gets a chunk of exactly its own size, so a request of any size
    // fits in one chunk.
    _size = std::max(kChunk, n);
    _chunks.push_back(std::make_unique_for_overwrite<char[]>(_size));
    _used = 0;
  }
  char* p = _chunks.back().get() + _used;
  _used += n;
  return p;
}

LookupTextCache::Arena& LookupTextCache::NewArena()
{
  // The lock covers only the adding of an arena, not its use. A deque keeps references to its
  // elements valid when it grows at the end, so the writers already running may go on using
  // theirs; a vector would move them.
  const std::lock_guard lock(_arenasMutex);
  return _arenas.emplace_back();
}

std::atomic<const char*>* LookupTextCache::Slots::Make(size_t n)
{
  // Threads that arrive together wait here until one has made the array, and n counts only for
  // that one. The array is value-initialised, so each slot starts null. The release store comes
  // last, so that a thread that sees the pointer in Ready also sees the null slots behind it.
  std::call_once(once, [&] {
    at = std::make_unique<std::atomic<const char*>[]>(n);
    ready.store(at.get(), std::memory_order_release);
  });
  return at.get();
}

// The members are initialised in the order the class declares them, and this order matters: _cache
// may take its pointer from _own, and _arena comes from _cache. The arena belongs to the cache, so
// texts made here remain usable by other writers after this one is gone.
LookupWriter::LookupWriter(const QueryEngine& engine, OutputBuffer& out, LookupOptions options,
                           LookupTextCache* shared)
  : _engine(engine),
    _out(&out),
    _options(options),
    _own(shared == nullptr ? std::make_unique<LookupTextCache>() : nullptr),
    _cache(shared == nullptr ? _own.get() : shared),
    _arena(&_cache->NewArena())
{}

// Copies head and text into one record and offers it to the slot. The record must be complete
// before the exchange, since other threads may read it from that moment on.
const char* LookupWriter::Publish(std::atomic<const char*>& slot, std::string_view head, std::string_view text)
{
  const size_t n = head.size() + text.size();
  char* record = _arena->Allocate(n);
  // An empty view may have no bytes at all (a null pointer) to copy.
  if (!head.empty())
    std::memcpy(record, head.data(), head.size());
  if (!text.empty())
    std::memcpy(record + head.size(), text.data(), text.size());
  const char* seen = nullptr;
  // The strong form is needed: a weak exchange may fail with the slot still null, and seen would
  // then be returned as null. On a real failure seen holds the winner's record, and the acquire
  // order makes its bytes readable here.
  if (slot.compare_exchange_strong(seen, record, std::memory_order_release, std::memory_order_acquire))
    return record;
  // Nothing else has been allocated from this arena since, so the bytes taken back are exactly
  // those of the losing record.
  _arena->Undo(n);
  return seen;
}

// Finds the slot by the entry's origin set id, so that all entries with the same origins share one
// text. The view returned points into the cache, or into _scratch when the text is not cached; the
// next call clears _scratch, so callers use one text before they ask for another.
template <typename F, typename Make>
std::string_view LookupWriter::CachedSetText(LookupTextCache::Slots& slots, uint32_t entry, Make&& make)
{
  const AnnouncedRoutesView<F>& routes = _engine.Tables<F>().routes;
  const uint32_t id = routes.OriginSetId(entry);
  _scratch.clear();
  // The id indexes the slot array, so it is checked before use. The answer is then made as for an
  // entry without origins.
  if (id >= routes.Sets().Count()) {
    // A damaged table: no set.
    make(std::span<const uint32_t>(), _scratch);
    return _scratch;
  }
  std::atomic<const char*>& slot = slots.Ready(routes.Sets().Count())[id];
  const char* record = slot.load(std::memory_order_acquire);
  if (record == nullptr) {
    make(routes.Origins(entry), _scratch);
    if (_scratch.size() > UINT32_MAX)
      return _scratch;  // too large to note: made again each time
    // The record starts with the length as 4 raw bytes, because the slot holds only a pointer.
    // Arena records follow each other without padding, so the length is read back with memcpy and
    // not through an integer pointer.
    const uint32_t length = static_cast<uint32_t>(_scratch.size());
    record = Publish(slot, std::string_view(reinterpret_cast<const char*>(&length), 4), _scratch);
  }
  uint32_t length;
  std::memcpy(&length, record, 4);
  return {record + 4, length};
}

template <typename F>
std::string_view LookupWriter::OriginsText(uint32_t entry)
{
  // The format is fixed by whichever writer makes the text first. Writers with different json
  // settings on one cache would get each other's format.
  return CachedSetText<F>(_cache->sets[FamilyIndex<F>()], entry, [this](std::span<const uint32_t> origins, std::string& out) {
    AppendOrigins(out, origins, _options.json);
  });
}

template <typename F>
std::string_view LookupWriter::NamesText(uint32_t entry)
{
  return CachedSetText<F>(_cache->names[FamilyIndex<F>()], entry, [this](std::span<const uint32_t> origins, std::string& out) {
    AppendNames(out, _engine, origins, _options.json);
  });
}

template <typename F>
void LookupWriter::PutPrefix(const typename F::Key& network, unsigned len)
{
  // Reserves room for the longest prefix of the family and commits only up to the end actually
  // written.
  _out->Commit(PrefixChars<F>(network, len, _out->Reserve(F::MaxPrefixText)));
}

void LookupWriter::PutUnrouted(std::string_view query)
{
  _out->Put(query);
  _out->Put("\tunrouted\n");
}

template <typename F>
void LookupWriter::PutMoreSpecifics(std::string_view query, const typename F::Key& network, unsigned len)
{
  const AnnouncedRoutesView<F>& routes = _engine.Tables<F>().routes;
  // Each line repeats the query, so that a line can be read without the one before it.
  for (uint32_t i : _engine.MoreSpecifics<F>(network, len)) {
    _out->Put(query);
    _out->Put('\t');
    PutPrefix<F>(routes.Network(i), routes.Length(i));
    _out->Put('\t');
    _out->Put(OriginsText<F>(i));
    _out->Put("\tmore-specific");
    if (_options.names) {
      _out->Put('\t');
      _out->Put(NamesText<F>(i));
    }
    _out->Put('\n');
  }
}

template <typename F>
LookupOutcome LookupWriter::AnswerFamily(std::string_view query, const typename F::Key& network, unsigned len,
                                         bool isPrefix)
{
  using Routes = AnnouncedRoutesView<F>;
  if (!isPrefix) {
    unsigned matchLength = 0;
    const uint32_t entry = _engine.Longest<F>(network, &matchLength);
    // The answer's prefix from the trie's code alone, so that the entry
    // itself is read only for its origin set.
    return PutAnswer<F>(query, network, len, {entry, F::Masked(network, matchLength), matchLength, MatchKind::Longest});
  }
  const typename Routes::Cover cover = _engine.Covering<F>(network, len);
  // The empty network and zero length stay in place when nothing covers the query; PutAnswer does
  // not read them for NoEntry.
  Match<F> match{cover.index, {}, 0, cover.exact ? MatchKind::Exact : MatchKind::Covering};
  if (cover.index != Routes::NoEntry) {
    const Routes& routes = _engine.Tables<F>().routes;
    match.network = routes.Network(cover.index);
    match.length = routes.Length(cover.index);
  }
  return PutAnswer<F>(query, network, len, match);
}

// Gives everything that follows the query in a plain text answer, newline included. It indexes the
// slot array directly, so AnswerKeys must have made the array with Ready and checked the entry
// against the table size first. An empty result sends the caller to PutAnswer.
std::string_view LookupWriter::Tail(const Match<Ipv4Family>& match)
{
  LookupTextCache& cache = *_cache;
  std::atomic<const char*>& slot = cache.tails.at[match.entry];
  const char* record = slot.load(std::memory_order_acquire);
  if (record == nullptr) {
    // Once the budget is used up, no new tails are made, but those already published are still
    // served. The check and the later addition are separate steps, so writers running side by side
    // can pass the limit by a little.
    if (cache.tailBytes.load(std::memory_order_relaxed) >= LookupTextCache::kMaxTailText)
      return {};
    const std::string_view origins = OriginsText<Ipv4Family>(match.entry);
    char prefix[Ipv4Family::MaxPrefixText];
    const auto prefixLength = static_cast<size_t>(PrefixChars<Ipv4Family>(match.network, match.length, prefix) - prefix);
    constexpr std::string_view kLongest = "\tlongest\n";
    const size_t length = 1 + prefixLength + 1 + origins.size() + kLongest.size();
    if (length > kMostTail)
      return {};
    char text[6 + kMostTail];
    std::memcpy(text, &match.network, 4);
    text[4] = static_cast<char>(match.length);
    text[5] = static_cast<char>(length);
    char* o = text + 6;
    *o++ = '\t';
    o = std::copy_n(prefix, prefixLength, o);
    *o++ = '\t';
    o = std::copy(origins.begin(), origins.end(), o);
    std::copy(kLongest.begin(), kLongest.end(), o);
    cache.tailBytes.fetch_add(6 + length, std::memory_order_relaxed);
    record = Publish(slot, {}, std::string_view(text, 6 + length));
  }
  // The slot is chosen by entry alone, so the record carries the prefix it was made for. If the
  // lookup found another prefix for this entry, the cached text would be wrong, and the answer is
  // built in full instead.
  uint32_t network;
  std::memcpy(&network, record, 4);
  if (network != match.network || static_cast<unsigned char>(record[4]) != match.length)
    return {};
  return {record + 6, static_cast<unsigned char>(record[5])};
}

void LookupWriter::AnswerAddresses(std::span<const std::string_view> queries, std::span<const uint32_t> addrs)
{
  AnswerKeys<Ipv4Family>(queries, addrs);
}

void LookupWriter::AnswerAddresses(std::span<const std::string_view> queries, std::span<const Ipv6Address> addrs)
{
  AnswerKeys<Ipv6Family>(queries, addrs);
}

// Looks up a batch, fetches ahead what its answers will read, then writes the answers in input
// order. queries must be at least as long as addrs, since both are read with the same index.
template <typename F>
void LookupWriter::AnswerKeys(std::span<const std::string_view> queries, std::span<const typename F::Key> addrs)
{
  using Routes = AnnouncedRoutesView<F>;
  constexpr bool kIpv4 = std::is_same_v<F, Ipv4Family>;
  const Routes& routes = _engine.Tables<F>().routes;
  constexpr size_t kLanes = LpmTrieView<F>::BatchLanes;
  uint32_t entries[kLanes];
  unsigned lengths[kLanes];
  // The tails are cached for IPv4 answers only.
  const bool plainText = kIpv4 && !_options.json && !_options.names && !_options.moreSpecifics;
  // Makes the slots before the loop, because Tail uses them without checking.
  std::atomic<const char*>* const tails = plainText ? _cache->tails.Ready(routes.Size()) : nullptr;
  std::atomic<const char*>* const sets = _cache->sets[FamilyIndex<F>()].Ready(routes.Sets().Count());
  // Entries index the slot arrays and the route table, so an index past the table is kept away
  // from the prefetches and from Tail.
  const auto routed = [&](uint32_t entry) { return entry != Routes::NoEntry && entry < routes.Size(); };
  for (size_t at = 0; at < addrs.size(); at += kLanes) {
    // The last batch may be short: with 64 lanes, 150 addresses go as 64, 64 and 22.
    const size_t n = std::min(kLanes, addrs.size() - at);
    _engine.Longest<F>(addrs.subspan(at, n), entries, lengths);
    // What the answers read next, fetched for all of them together: the
    // tails of plain text, else the origin set ids, then the texts of the
    // sets.
    // The loads of the slots for this are relaxed: nothing is read through
    // them.
    if (plainText) {
      for (size_t i = 0; i < n; ++i)
        if (routed(entries[i]))
          __builtin_prefetch(&tails[entries[i]]);
      // An entry without its tail yet reads its origin set id to make it.
      for (size_t i = 0; i < n; ++i) {
        if (!routed(entries[i]))
          continue;
        if (const char* t = tails[entries[i]].load(std::memory_order_relaxed); t != nullptr)
          __builtin_prefetch(t);
        else
          routes.PrefetchOriginSetId(entries[i]);
      }
    } else {
      // Each of the three loops reads what the one before it fetched: the set id, the slot, then
      // the text. Running each step over the whole batch gives the fetches time to overlap; one
      // loop doing all three would wait at every address.
      for (size_t i = 0; i < n; ++i)
        if (routed(entries[i]))
          routes.PrefetchOriginSetId(entries[i]);
      for (size_t i = 0; i < n; ++i) {
        if (!routed(entries[i]))
          continue;
        if (const uint32_t id = routes.OriginSetId(entries[i]); id < routes.Sets().Count())
          __builtin_prefetch(&sets[id]);
      }
      for (size_t i = 0; i < n; ++i) {
        if (!routed(entries[i]))
          continue;
        if (const uint32_t id = routes.OriginSetId(entries[i]); id < routes.Sets().Count())
          if (const char* t = sets[id].load(std::memory_order_relaxed); t != nullptr)
            __builtin_prefetch(t);
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const std::string_view query = queries[at + i];
      const Match<F> match{entries[i], F::Masked(addrs[at + i], lengths[i]), lengths[i], MatchKind::Longest};
      constexpr size_t kMostQuery = 128;
      static_assert(kMostQuery + kMostTail <= kMaxReserve);
      // Decided at compile time, since Tail accepts only IPv4 matches and the IPv6 instance would
      // not compile with this block.
      if constexpr (kIpv4) {
        if (plainText && query.size() <= kMostQuery) {
          // PutUnrouted or PutAnswer's text line, in one piece: the query,
          // then "\tunrouted\n" or the entry's cached tail.
          constexpr std::string_view kUnrouted = "\tunrouted\n";
          const std::string_view tail = entries[i] == Routes::NoEntry ? kUnrouted
                                        : routed(entries[i])          ? Tail(match)
                                                                      : std::string_view();
          if (!tail.empty()) {
            // Reserves the largest case, 128 + 64 = 192 bytes, which the assertion above holds
            // within what Reserve gives. Longer queries, which fit no such bound, go through
            // PutAnswer.
            char* o = CopyShort(_out->Reserve(kMostQuery + kMostTail), query);
            _out->Commit(CopyUpTo64(o, tail));
            continue;
          }
        }
      }
      PutAnswer<F>(query, addrs[at + i], F::Bits, match);
    }
  }
}

template <typename F>
LookupOutcome LookupWriter::PutAnswer(std::string_view query, const typename F::Key& network, unsigned len,
                                      const Match<F>& match)
{
  using Routes = AnnouncedRoutesView<F>;
  // From here on the entry alone tells routed from unrouted; the match's network, length and kind
  // are read only when there is an entry.
  const uint32_t entry = match.entry;
  const LookupOutcome outcome = entry == Routes::NoEntry ? LookupOutcome::Unrouted : LookupOutcome::Routed;
  if (_options.json) {
    if (_options.moreSpecifics)
      PutJsonAnswer<F, true>(query, network, len, match);
    else
      PutJsonAnswer<F, false>(query, network, len, match);
    return outcome;
  }
  if (entry == Routes::NoEntry) {
    PutUnrouted(query);
  } else {
    _out->Put(query);
    _out->Put('\t');
    PutPrefix<F>(match.network, match.length);
    _out->Put('\t');
    _out->Put(OriginsText<F>(entry));
    _out->Put('\t');
    _out->Put(MatchText(match.kind));
    if (_options.names) {
      _out->Put('\t');
      _out->Put(NamesText<F>(entry));
    }
    _out->Put('\n');
  }
  if (_options.moreSpecifics)
    PutMoreSpecifics<F>(query, network, len);
  return outcome;
}

// Whether more-specifics are wanted is a template parameter, so the common line is compiled
// without that loop.
template <typename F, bool MoreSpecifics>
void LookupWriter::PutJsonAnswer(std::string_view query, const typename F::Key& network, unsigned len,
                                 const Match<F>& match)
{
  using Routes = AnnouncedRoutesView<F>;
  const bool routed = match.entry != Routes::NoEntry;
  JsonWriter<OutputBuffer> json(*_out);
  json.BeginObject();
  // The query parsed as an address or a prefix: nothing in it to escape.
  json.Key("query");
  json.PlainString(query);
  json.Key("prefix");
  if (routed)
    json.PlainString(F::MaxPrefixText, [&](char* p) { return PrefixChars<F>(match.network, match.length, p); });
  else
    json.Null();
  json.Key("origins");
  // The cached text is already a JSON array, so it goes in as it stands; quoting it would turn the
  // array into a string.
  json.Raw(routed ? OriginsText<F>(match.entry) : std::string_view("[]"));
  json.Key("match");
  json.PlainString(routed ? MatchText(match.kind) : std::string_view("unrouted"));
  if (_options.names) {
    json.Key("names");
    json.Raw(routed ? NamesText<F>(match.entry) : std::string_view("[]"));
  }
  if constexpr (MoreSpecifics) {
    const Routes& routes = _engine.Tables<F>().routes;
    json.Key("more_specifics");
    json.BeginArray();
    for (uint32_t i : _engine.MoreSpecifics<F>(network, len)) {
      // {"prefix":"P","origins":[...],"names":[...]} in one piece when it
      // fits one, as the answer lines are written (tight); else member by
      // member.
      const std::string_view origins = OriginsText<F>(i);
      const std::string_view names = _options.names ? NamesText<F>(i) : std::string_view();
      constexpr std::string_view kPrefix = "{\"prefix\":\"", kOrigins = "\",\"origins\":", kNames = ",\"names\":";
      // An upper bound, not the exact size: it takes the longest prefix of the family and counts
      // the names key even when names are off. The last 1 is the closing brace. The limit of 200
      // stays below kMaxReserve.
      const size_t most = kPrefix.size() + F::MaxPrefixText + kOrigins.size() + origins.size() + kNames.size() +
                          names.size() + 1;
      if (most <= 200) {
        json.Raw(most, [&](char* p) {
          p = CopyShort(p, kPrefix);
          p = PrefixChars<F>(routes.Network(i), routes.Length(i), p);
          p = CopyShort(p, kOrigins);
          p = CopyShort(p, origins);
          if (_options.names) {
            p = CopyShort(p, kNames);
            p = CopyShort(p, names);
          }
          *p++ = '}';
          return p;
        });
        continue;
      }
      json.BeginObject();
      json.Key("prefix");
      json.PlainString(F::MaxPrefixText, [&](char* p) { return PrefixChars<F>(routes.Network(i), routes.Length(i), p); });
      json.Key("origins");
      // Asks for the text again right before writing it. A text too large to cache lies in
      // _scratch, and the call for the names above has cleared that since the first view was
      // taken.
      json.Raw(OriginsText<F>(i));
      if (_options.names) {
        json.Key("names");
        json.Raw(NamesText<F>(i));
      }
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
  _out->Put('\n');
}

void LookupWriter::AnswerError(std::string_view query, std::string_view reason)
{
  // The query did not parse or was refused, so unlike in PutJsonAnswer it may hold any bytes and
  // is written with String, which escapes. The other members keep the shape of an unrouted answer,
  // so a reader can handle both alike.
  if (_options.json) {
    JsonWriter<OutputBuffer> json(*_out);
    json.BeginObject();
    json.Key("query");
    json.String(query);
    json.Key("prefix");
    json.Null();
    json.Key("origins");
    json.Raw("[]");
    json.Key("match");
    json.PlainString("error");
    json.Key("error");
    json.String(reason);
    if (_options.names) {
      json.Key("names");
      json.Raw("[]");
    }
    json.EndObject();
    _out->Put('\n');
    return;
  }
  // The text line does not carry the reason; a caller of Answer gets it through why.
  _scratch.clear();
  AppendEscapedText(_scratch, query);
  _scratch += "\terror\n";
  _out->Put(_scratch);
}

LookupOutcome LookupWriter::Answer(std::string_view query, std::string* why)
{
  // The trimmed text is what is parsed and also what the answer echoes.
  query = TrimQuery(query);
  // The bulk case first: an IPv4 address.
  if (ipv4addr_t addr; Ipv4Address::Parse(query, addr))
    return AnswerFamily<Ipv4Family>(query, addr, 32, false);
  return AnswerOther(query, why);
}

LookupOutcome LookupWriter::AnswerOther(std::string_view query, std::string* why)
{
  DatabaseQuery q;
  std::string_view reason = kMalformed;
  // Both strings are declared out here because reason is only a view: it may point into either of
  // them and is read after the branches below have ended.
  std::string noFamily;
  std::string malformed;
  if (DatabaseQuery::Parse(query, q)) {
    if (_engine.HoldsFamily(q.family)) {
      if (q.family == 4)
        return AnswerFamily<Ipv4Family>(query, q.v4, q.length, q.isPrefix);
      return AnswerFamily<Ipv6Family>(query, q.v6, q.length, q.isPrefix);
    }
    noFamily = "IPv" + std::to_string(q.family) + ", but " + _engine.SourceName() + " holds IPv4 only";
    reason = noFamily;
  } else if (malformed = MalformedQueryReason(query); !malformed.empty()) {
    // The general reason set at the start stands unless a more precise one is found.
    reason = malformed;
  }
  AnswerError(query, reason);
  // Copies the text into the caller's string, since the strings behind reason end with this call.
  if (why != nullptr)
    *why = reason;
  return LookupOutcome::Error;
}

}  // namespace Ravek::Ostrel
