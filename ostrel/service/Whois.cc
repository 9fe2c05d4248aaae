/*
 * Answers the lines of one whois session: either a single query with optional flags, or a bulk
 * session opened by "begin" and closed by "end". Answer cuts the text into lines and moves the
 * state from first line to bulk to closed; option lines change the columns for the queries after
 * them. In bulk, plain IPv4 addresses gather in a batch that is looked up together and flushed
 * before any other kind of line is handled, so rows keep the order of the queries. A "date" line
 * turns lookups to the tables resolved in _at, one query at a time.
 */
#include "ostrel/service/Whois.hh"

#include <algorithm>
#include <array>
#include <cstring>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekIpv4Address.hh>

#include "ostrel/bulk/BlockReader.hh"
#include "ostrel/bulk/LineScan.hh"
#include "ostrel/inputs/TableDate.hh"
#include "ostrel/inputs/VrpReader.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel {

namespace {

// The widths the columns are padded to, as whois clients print them.
constexpr size_t kAsWidth = 8, kIpWidth = 16, kPrefixWidth = 19, kCountryWidth = 2, kRegistryWidth = 8,
                 kAllocatedWidth = 10;

constexpr std::string_view kNa = "NA";

// Pads but never cuts: "15169" at width 8 gets three blanks and then " | ", while a longer text
// pushes the columns after it to the right.
void Column(std::string& out, std::string_view text, size_t width)
{
  out += text;
  if (text.size() < width)
    out.append(width - text.size(), ' ');
  out += " | ";
}

// Ends a row whose last column is not the name: its " | " and padding
// dropped.
void EndWithoutName(std::string& out)
{
  out.resize(out.find_last_not_of(" |") + 1);
  out += "\r\n";
}

// Only text is folded to lower case, by setting bit 0x20, so word must be given in lower case:
// "BEGIN" matches "begin".
bool EqualsWord(std::string_view text, std::string_view word)
{
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) { return (a | 0x20) == b; });
}

}  // namespace

std::string WhoisBanner(std::time_t now)
{
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  // UTC from gmtime_r is what makes the literal +0000 true. With a four-digit year the line takes
  // 57 bytes, which fits text with its terminator.
  const size_t n = std::strftime(text, sizeof text, "Bulk mode; one IP per line. [%Y-%m-%d %H:%M:%S +0000]\r\n", &tm);
  return std::string(text, n);
}

// Returns false for a word that is no option, which lets Answer try the line as a date or a query
// instead. "verbose" and "asnumber" are compared with the whole word, so they have no "no" form;
// "notrunc" is split into "no" and "trunc".
bool WhoisSession::Option(std::string_view word)
{
  // Each word and the column it sets; "no" before a word clears it.
  struct Word {
    std::string_view name;
    bool Columns::*column;
  };
  static constexpr std::array<Word, 5> kWords = {{
    {"prefix", &Columns::prefix},
    {"countrycode", &Columns::country},
    {"registry", &Columns::registry},
    {"allocdate", &Columns::allocated},
    {"asname", &Columns::name},
  }};
  const Columns before = _columns;
  const bool negated = word.size() > 2 && EqualsWord(word.substr(0, 2), "no");
  const std::string_view name = negated ? word.substr(2) : word;
  bool known = true;
  if (EqualsWord(word, "verbose")) {
    _verbose = true;
    // Turns on the five optional columns but carries truncate over, so an earlier "notrunc" still
    // holds.
    _columns = {true, true, true, true, true, _columns.truncate};
  } else if (EqualsWord(word, "asnumber")) {
    // The AS column is always there.
  } else if (EqualsWord(name, "trunc")) {
    _columns.truncate = !negated;
  } else if (EqualsWord(name, "header")) {
    // _header is 1 for on, 0 for off and -1 while neither was asked for, when Header follows
    // _verbose.
    _header = negated ? 0 : 1;
    _headerShown = -1;
  } else {
    known = false;
    for (const Word& w : kWords)
      if (EqualsWord(name, w.name)) {
        _columns.*w.column = !negated;
        known = true;
      }
  }
  // A header already written no longer fits the changed columns; forgetting it makes the next row
  // bring a new one.
  if (!(before == _columns))
    _headerShown = -1;
  return known;
}

// Takes the letters after one "-", in either case. It stops at the first unknown letter, with the
// letters before it already applied.
bool WhoisSession::Flags(std::string_view flags)
{
  for (char c : flags) {
    switch (c | 0x20) {
      case 'v': Option("verbose"); break;
      case 'p': _columns.prefix = true; break;
      case 'c': _columns.country = true; break;
      case 'r': _columns.registry = true; break;
      case 'a': _columns.allocated = true; break;
      case 'u': _columns.truncate = false; break;
      default: return false;
    }
  }
  return true;
}

// Writes the header when it is on and the last one written was of another layout. _headerShown
// holds 0 for the address layout, 1 for the AS layout, which has no IP or prefix column, and -1
// for none, so a run of like queries gets one header. The columns must stay in step with those of
// Row.
void WhoisSession::Header(bool asRow, std::string& out)
{
  const bool on = _header == 1 || (_header == -1 && _verbose);
  if (!on || _headerShown == static_cast<int>(asRow))
    return;
  _headerShown = asRow;
  Column(out, "AS", kAsWidth);
  if (!asRow) {
    Column(out, "IP", kIpWidth);
    if (_columns.prefix)
      Column(out, "BGP Prefix", kPrefixWidth);
  }
  if (_columns.country)
    Column(out, "CC", kCountryWidth);
  if (_columns.registry)
    Column(out, "Registry", kRegistryWidth);
  if (_columns.allocated)
    Column(out, "Allocated", kAllocatedWidth);
  if (_columns.name)
    out += "AS Name\r\n";
  else
    EndWithoutName(out);
}

// Writes one row. An empty ip means an AS query, which leaves out the IP and prefix columns; known
// is false for rows without an origin, so that the 0 passed as asNumber is not looked up as a
// name.
void WhoisSession::Row(std::string_view as, std::string_view ip, std::string_view prefix, uint32_t asNumber,
                       bool known, const QueryEngine& engine, std::string& out)
{
  const std::optional<DatabaseAsName> names = known && engine.HasNames() ? engine.AsName(asNumber) : std::nullopt;
  // The columns before the name, written into one buffer and appended at
  // once: on the stack unless the query is long.
  const size_t most = as.size() + ip.size() + prefix.size() + (names ? names->country.size() : 0) + 96;
  // The 96 bytes added in most cover the padding: the six widths sum to 63 and the six separators
  // to 18, 81 in all. A new or wider column must keep within that sum, since the writes below are
  // not checked.
  char stack[256];
  std::string heap;
  char* const start = most <= sizeof stack ? stack : (heap.resize(most), heap.data());
  char* o = start;
  const auto column = [&o](std::string_view text, size_t width) {
    std::memcpy(o, text.data(), text.size());
    o += text.size();
    if (text.size() < width) {
      std::memset(o, ' ', width - text.size());
      o += width - text.size();
    }
    std::memcpy(o, " | ", 3);
    o += 3;
  };
  column(as, kAsWidth);
  if (!ip.empty()) {
    column(ip, kIpWidth);
    if (_columns.prefix)
      column(prefix, kPrefixWidth);
  }
  if (_columns.country)
    column(names && !names->country.empty() ? names->country : kNa, kCountryWidth);
  if (_columns.registry)
    column(kNa, kRegistryWidth);
  if (_columns.allocated)
    column(kNa, kAllocatedWidth);
  out.append(start, static_cast<size_t>(o - start));
  if (!_columns.name) {
    EndWithoutName(out);
    return;
  }
  // "NAME - Organisation, CC", as far as the database knows it.
  _scratch.clear();
  if (names) {
    _scratch = names->name;
    if (!names->organisation.empty())
      (_scratch += _scratch.empty() ? "" : " - ") += names->organisation;
    if (!names->country.empty())
      (_scratch += _scratch.empty() ? "" : ", ") += names->country;
  }
  if (_scratch.empty()) {
    out += kNa;
  } else {
    std::string escaped;
    AppendEscapedText(escaped, _scratch);
    const size_t start = out.size();
    // A bar inside a name would read as a column separator, so it is written as \x7c. The cut to
    // kNameWidth comes after this and counts the escaped bytes.
    for (char c : escaped)
      if (c == '|')
        out += "\\x7c";
      else
        out += c;
    if (_columns.truncate && out.size() - start > kNameWidth)
      out.resize(start + kNameWidth);
  }
  out += "\r\n";
}

template <typename F>
void WhoisSession::AddressRows(std::string_view query, const typename F::Key& key, unsigned len, bool isPrefix,
                               const QueryEngine& engine, std::string& out)
{
  EntryRows<F>(query, isPrefix ? engine.Covering<F>(key, len).index : engine.Longest<F>(key), engine, out);
}

// Answers the waiting addresses in the order they came and empties the batch. They are counted in
// _queries here, as they do not pass through Query.
void WhoisSession::FlushAddresses(const QueryEngine& engine, std::string& out)
{
  if (_batch == 0)
    return;
  uint32_t entries[kBatch];
  unsigned lengths[kBatch];
  engine.Longest<Ipv4Family>(std::span<const uint32_t>(_batchAddrs, _batch), entries, lengths);
  // What the rows read next, fetched for all of them together: the origin
  // set ids (and the prefixes when shown), then the origins of each set.
  const AnnouncedRoutesView<Ipv4Family>& routes = engine.Tables<Ipv4Family>().routes;
  for (size_t i = 0; i < _batch; ++i)
    if (entries[i] != AnnouncedRoutesView<Ipv4Family>::NoEntry) {
      routes.PrefetchOriginSetId(entries[i]);
      if (_columns.prefix)
        __builtin_prefetch(&routes.Network(entries[i]));
    }
  // A separate pass, to give the ids requested above time to arrive before they are used to find
  // the origins.
  for (size_t i = 0; i < _batch; ++i)
    if (entries[i] != AnnouncedRoutesView<Ipv4Family>::NoEntry)
      __builtin_prefetch(routes.Origins(entries[i]).data());
  for (size_t i = 0; i < _batch; ++i)
    EntryRows<Ipv4Family>(_batchQueries[i], entries[i], engine, out);
  _queries += _batch;
  _batch = 0;
}

template <typename F>
void WhoisSession::EntryRows(std::string_view query, uint32_t entry, const QueryEngine& engine, std::string& out)
{
  using Routes = AnnouncedRoutesView<F>;
  const Routes& routes = engine.Tables<F>().routes;
  Header(false, out);
  if (entry == Routes::NoEntry) {
    Row(kNa, query, kNa, 0, false, engine, out);
    return;
  }
  // The prefix's text only when its column is shown: the rows read nothing
  // of the entry but its origins then.
  char text[F::MaxPrefixText + F::MaxAddressText + 8];
  char* end = text;
  if (_columns.prefix) {
    end = F::ToChars(routes.Network(entry), text);
    *end++ = '/';
    end = FormatDecimal(routes.Length(entry), end);
  }
  OriginRows(query, std::string_view(text, static_cast<size_t>(end - text)), routes.Origins(entry), engine, out);
}

// Writes one row per origin, so a prefix announced by two ASes gives two rows with the same query
// and prefix. Without origins the prefix is still shown, beside an AS of NA.
void WhoisSession::OriginRows(std::string_view query, std::string_view prefix, std::span<const uint32_t> origins,
                              const QueryEngine& engine, std::string& out)
{
  if (origins.empty()) {
    Row(kNa, query, prefix, 0, false, engine, out);
    return;
  }
  for (uint32_t as : origins) {
    char number[24];
    const std::string_view asText(number, static_cast<size_t>(FormatDecimal(as, number) - number));
    Row(asText, query, prefix, as, true, engine, out);
  }
}

// The counterpart of AddressRows and EntryRows for a date: the cover comes from _at, and a single
// address is asked for as its full length, 32 for IPv4. AS names still come from the engine.
template <typename F>
void WhoisSession::DatedRows(std::string_view query, const typename F::Key& key, unsigned len,
                             const QueryEngine& engine, std::string& out)
{
  Header(false, out);
  const DatedTables::Cover<F> cover = _at.Covering<F>(key, len);
  if (!cover.found) {
    Row(kNa, query, kNa, 0, false, engine, out);
    return;
  }
  char text[F::MaxPrefixText + F::MaxAddressText + 8];
  char* end = text;
  if (_columns.prefix) {
    end = F::ToChars(cover.prefix, text);
    *end++ = '/';
    end = FormatDecimal(cover.length, end);
  }
  OriginRows(query, std::string_view(text, static_cast<size_t>(end - text)), cover.origins, engine, out);
}

// Handles what follows the word "date". Nothing after it returns to the current tables, and so
// does a date that fails, after an error line that counts as a query; _date is set only once
// Resolve has filled _at.
bool WhoisSession::DateOption(std::string_view value, const QueryEngine& engine, std::string& out)
{
  value = LineScan::Trim(value);
  std::string reason;
  uint32_t date = 0;
  if (value.empty()) {
    _date = 0;
    return true;
  }
  if (!ParseVrpDate(value, date)) {
    reason = "not a date YYYY-MM-DD";
  } else if (const Database* db = engine.GetDatabase(); db == nullptr) {
    reason = "the served files are of no date";
  } else if (DatedTables::Resolve(*db, engine.SourceName(), date, false, _at, reason)) {
    _date = date;
    return true;
  }
  _date = 0;
  ++_queries;
  std::string shown;
  // The value is the client's own text, so it is escaped before it is echoed.
  AppendEscapedText(shown, value);
  out += "Error: date '" + shown + "': " + reason + " on line " + std::to_string(_line) + ".\r\n";
  return false;
}

void WhoisSession::Query(std::string_view query, const QueryEngine& engine, std::string& out)
{
  ++_queries;
  if (_date != 0 && _at.db == nullptr) {
    out += "Error: the database reloaded cannot answer as of " + DateText(_date) + " on line " + std::to_string(_line) +
           ".\r\n";
    return;
  }
  // A line that is neither address nor prefix falls through to the AS form below, which is
  // answered the same with or without a date.
  if (_date != 0) {
    if (uint32_t addr; Ipv4Address::Parse(query, addr))
      return DatedRows<Ipv4Family>(query, addr, 32, engine, out);
    if (DatabaseQuery q; DatabaseQuery::Parse(query, q)) {
      q = QueryEngine::Answered(q);
      if (q.family == 4)
        return DatedRows<Ipv4Family>(query, q.v4, q.length, engine, out);
      return DatedRows<Ipv6Family>(query, q.v6, q.length, engine, out);
    }
  }
  if (uint32_t addr; Ipv4Address::Parse(query, addr))
    return AddressRows<Ipv4Family>(query, addr, 32, false, engine, out);
  // Answered may rewrite the query, so the family is checked on its result, and the length and
  // address used below are taken from it too.
  if (DatabaseQuery q; DatabaseQuery::Parse(query, q) && engine.HoldsFamily((q = QueryEngine::Answered(q)).family)) {
    if (q.family == 4)
      return AddressRows<Ipv4Family>(query, q.v4, q.length, q.isPrefix, engine, out);
    return AddressRows<Ipv6Family>(query, q.v6, q.length, q.isPrefix, engine, out);
  }
  // For "AS15169" the row shows "15169", the digits as typed. A bare "15169" does not take this
  // branch, as the two letters are required.
  if (uint32_t as; query.size() > 2 && EqualsWord(query.substr(0, 2), "as") && ParseAsArgument(query, as)) {
    Header(true, out);
    Row(query.substr(2), {}, {}, as, true, engine, out);
    return;
  }
  out += "Error: no ASN or IP match on line " + std::to_string(_line) + ".\r\n";
}

// Returns false once the session is closed. The last line of a piece counts as whole even without
// its newline, so callers must not split a line between two calls. Blank lines get no answer but
// are counted in _line, which runs on across calls.
bool WhoisSession::Answer(std::string_view lines, const QueryEngine& engine, std::string& out, std::time_t now)
{
  if (_date != 0) {
    // The tables of the date in this engine (a file reloaded since the last
    // piece has its own).
    std::string reason;
    const Database* db = engine.GetDatabase();
    // _date is kept on failure, so each later call tries again with the engine it is given.
    if (db == nullptr || !DatedTables::Resolve(*db, engine.SourceName(), _date, false, _at, reason))
      _at = {};  // the queries get error lines until another "date"
  }
  const char* p = lines.data();
  const char* const end = p + lines.size();
  while (p != end && _state != State::kClosed) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* const lineEnd = nl == nullptr ? end : nl;
    std::string_view line(p, static_cast<size_t>(lineEnd - p));
    p = nl == nullptr ? end : nl + 1;
    ++_line;
    if (line.size() > BlockReader::MaxLineLength) {
      // The addresses waiting came before this line, so their rows must be written before its
      // error.
      FlushAddresses(engine, out);
      ++_queries;
      out += "Error: no ASN or IP match on line " + std::to_string(_line) + ".\r\n";
      if (_state == State::kFirst)
        _state = State::kClosed;
      continue;
    }
    line = LineScan::Trim(line);
    if (line.empty())
      continue;
    if (_state == State::kFirst) {
      if (EqualsWord(line, "begin")) {
        _state = State::kBulk;
        out += WhoisBanner(now);
        continue;
      }
      // One query, flags before it: " -v 8.8.8.8".
      _state = State::kClosed;
      // The state is already closed here, so whatever follows the one query in this piece is left
      // unread.
      bool flagsKnown = true;
      while (!line.empty() && line.front() == '-') {
        const size_t blank = line.find_first_of(" \t");
        flagsKnown &= Flags(line.substr(1, blank == std::string_view::npos ? std::string_view::npos : blank - 1));
        line = blank == std::string_view::npos ? std::string_view() : LineScan::Trim(line.substr(blank));
      }
      if (!flagsKnown || line.empty()) {
        ++_queries;
        out += "Error: no ASN or IP match on line " + std::to_string(_line) + ".\r\n";
        continue;
      }
      Query(line, engine, out);
      continue;
    }
    // With a date set, addresses skip the batch, which reads only the current tables, and reach
    // Query below.
    if (uint32_t addr; _date == 0 && Ipv4Address::Parse(line, addr)) {
      _batchQueries[_batch] = line;
      _batchAddrs[_batch] = addr;
      if (++_batch == kBatch)
        FlushAddresses(engine, out);
      continue;
    }
    // Any other line after the addresses before it.
    FlushAddresses(engine, out);
    if (EqualsWord(line, "end")) {
      _state = State::kClosed;
      continue;
    }
    if (Option(line))
      continue;
    // The word must end there or be followed by a blank; "dates" goes on to Query. The length test
    // comes first so that line[4] exists when it is read.
    if (line.size() >= 4 && EqualsWord(line.substr(0, 4), "date") &&
        (line.size() == 4 || line[4] == ' ' || line[4] == '\t')) {
      DateOption(line.substr(4), engine, out);
      continue;
    }
    Query(line, engine, out);
  }
  // Leaves no address waiting for the next call, which may bring another engine, and lets a client
  // that sent less than a full batch have its rows.
  FlushAddresses(engine, out);
  return _state != State::kClosed;
}

}  // namespace Ravek::Ostrel
