/*
 * Answers address and prefix queries from the tables a database held at a date, and counts its
 * prefixes date by date. DatedTables::Resolve settles once, for both families, which table
 * answers, and every later lookup reads that result, so a query costs no further date search.
 * DatedLookup::Open must have succeeded before Answer is called: Answer parses the query, picks
 * the family, asks DatedTables::Covering for the longest match and hands the parts to PutLine,
 * which lays out text or JSON. The database is held by pointer and must outlive both objects.
 */
#include "ostrel/queries/DatedLookup.hh"

#include "ostrel/inputs/TableDate.hh"
#include "ostrel/inputs/VrpReader.hh"
#include "ostrel/queries/JsonWriter.hh"
#include "ostrel/queries/MalformedQuery.hh"

namespace Ravek::Ostrel {

namespace {

// Position of family F in the two-element arrays of DatedTables (has, index, dateOf), fixed at
// compile time.
template <typename F>
constexpr unsigned FamilyIndex()
{
  return F::Bits == 32 ? 0 : 1;
}

template <typename F>
void AppendPrefix(std::string& out, const typename F::Key& network, unsigned len)
{
  char text[F::MaxPrefixText];
  // ToChars returns the end of what it wrote, and append takes that range, so no terminating zero
  // is needed.
  char* end = F::ToChars(network, text);
  out.append(text, end);
  out += '/';
  out += std::to_string(len);
}

}  // namespace

std::vector<DbHistoryDate> DatabaseDates(const Database& db)
{
  if (db.HasHistory())
    return {db.History().dates.begin(), db.History().dates.end()};
  DbProvenance provenance;
  uint32_t date = 0;
  // Without a history, the date comes from the provenance text; if that is absent or does not
  // parse, the database counts as undated and the list is empty.
  if (!db.File().Provenance(provenance) || !ParseVrpDate(provenance.date, date))
    return {};
  // A family bit is set only when its table has routes. For a database of IPv4 routes alone, an
  // IPv6 query thus ends as an error line and not as "unrouted".
  return {{date, (db.Family<Ipv4Family>().routes.Size() > 0 ? kHistoryIpv4 : 0) |
                   (db.Family<Ipv6Family>().routes.Size() > 0 ? kHistoryIpv6 : 0)}};
}

namespace {

// The number of history entries of family F held on each of dates date
// indexes: +1 at the first date of each run, -1 after its last, summed up.
// A run outside the dates (a damaged file) counts on none.
template <typename F>
std::vector<uint64_t> HistoryCounts(const HistoryFamilyView<F>& family, size_t dates)
{
  // One slot more than there are dates, so that a run reaching the last date has a place for its
  // -1. With 3 dates and the runs 0..1 and 1..2, change becomes +1, +1, -1, -1 and the counts 1,
  // 2, 1.
  std::vector<int64_t> change(dates + 1, 0);
  for (uint32_t i = 0; i < family.Size(); ++i)
    for (const DbHistoryRun& run : family.Runs(i))
      if (run.first <= run.last && run.last < dates) {
        ++change[run.first];
        --change[run.last + 1];
      }
  std::vector<uint64_t> counts(dates);
  int64_t held = 0;
  for (size_t d = 0; d < dates; ++d) {
    held += change[d];
    // The sum never drops below zero, as each run's -1 lies after its +1, so the cast keeps the
    // value.
    counts[d] = static_cast<uint64_t>(held);
  }
  return counts;
}

}  // namespace

std::vector<DatePrefixCounts> CountPrefixesByDate(const Database& db)
{
  const std::vector<DbHistoryDate> dates = DatabaseDates(db);
  std::vector<DatePrefixCounts> out;
  out.reserve(dates.size());
  std::vector<uint64_t> held[2];
  if (db.HasHistory()) {
    held[0] = HistoryCounts(db.History().ipv4, dates.size());
    held[1] = HistoryCounts(db.History().ipv6, dates.size());
  } else {
    held[0].assign(dates.size(), db.Family<Ipv4Family>().routes.Size());
    held[1].assign(dates.size(), db.Family<Ipv6Family>().routes.Size());
  }
  for (size_t d = 0; d < dates.size(); ++d) {
    DatePrefixCounts counts{dates[d].date, {}};
    // A family without a table on this date stays nullopt, which callers can tell from a table of
    // zero prefixes.
    if (dates[d].families & kHistoryIpv4)
      counts.prefixes[0] = held[0][d];
    if (dates[d].families & kHistoryIpv6)
      counts.prefixes[1] = held[1][d];
    out.push_back(counts);
  }
  return out;
}

bool DatedTables::Resolve(const Database& db, const std::string& name, uint32_t date, bool exact, DatedTables& out,
                          std::string& error)
{
  const std::vector<DbHistoryDate> dates = DatabaseDates(db);
  if (dates.empty()) {
    error = name + " has no date: it was built from undated inputs (give 'ostrel build --date DATE')";
    return false;
  }
  // Filled apart and moved into out at the very end, so a failed call leaves out as it was.
  DatedTables at;
  at.db = &db;
  at.name = name;
  at.history = db.HasHistory();
  at.asked = date != 0 ? date : dates.back().date;
  if (at.asked < dates.front().date) {
    error = DateText(at.asked) + " is before the first date of " + name + ", " + DateText(dates.front().date);
    return false;
  }
  // The history's rule applies to a database of one date as well: its dates
  // are that one.
  const DatabaseHistory view{dates, {}, {}};
  // The families are resolved separately and may land on different dates. With both tables on
  // 20140506 but only IPv4 on 20140513, asking for 20140515 without exact gives index 1 for IPv4
  // and 0 for IPv6.
  const auto at4 = view.DateIndexAt<Ipv4Family>(at.asked, exact);
  const auto at6 = view.DateIndexAt<Ipv6Family>(at.asked, exact);
  for (const DbHistoryDate& d : dates)
    if (d.date <= at.asked)
      at.shown = d.date;
  // This tests the date alone. When the date exists but one family has no table on it, Resolve
  // still succeeds and queries of that family get error lines.
  if (exact && at.shown != at.asked) {
    error = name + " holds no table of " + DateText(at.asked) + " (its " + std::to_string(dates.size()) +
            (dates.size() == 1 ? " date: " + DateText(dates.front().date)
                               : " dates run from " + DateText(dates.front().date) + " to " +
                                   DateText(dates.back().date)) +
            ")";
    return false;
  }
  at.has[0] = at4.has_value();
  at.has[1] = at6.has_value();
  // The 0 for a missing table is only a filler: has must be checked before index is used, as
  // Covering and ForEach do. The date falls back to shown so that error lines still carry one.
  at.index[0] = at4.value_or(0);
  at.index[1] = at6.value_or(0);
  at.dateOf[0] = at4 ? dates[*at4].date : at.shown;
  at.dateOf[1] = at6 ? dates[*at6].date : at.shown;
  out = std::move(at);
  return true;
}

// The origins in the result are a span, not a copy, so use them while the database is still open.
template <typename F>
DatedTables::Cover<F> DatedTables::Covering(const typename F::Key& network, unsigned len) const
{
  constexpr unsigned fi = FamilyIndex<F>();
  Cover<F> cover;
  if (!has[fi])
    return cover;
  if (history) {
    const HistoryFamilyView<F>& h = db->History().Family<F>();
    const auto match = h.Covering(network, len, index[fi]);
    if (match.Found())
      cover = {true, match.exact, h.Prefixes().Network(match.entry), h.Prefixes().Length(match.entry),
               h.Origins(*match.run)};
  } else {
    const AnnouncedRoutesView<F>& routes = db->Family<F>().routes;
    if (const auto c = routes.Covering(network, len); c.Found())
      cover = {true, c.exact, routes.Network(c.index), routes.Length(c.index), routes.Origins(c.index)};
  }
  return cover;
}

// The template's body is in this source file, so callers elsewhere link against these
// instantiations; a further family would need its own line.
template DatedTables::Cover<Ipv4Family> DatedTables::Covering<Ipv4Family>(const Ipv4Family::Key&, unsigned) const;
template DatedTables::Cover<Ipv6Family> DatedTables::Covering<Ipv6Family>(const Ipv6Family::Key&, unsigned) const;

std::string DescribeDatedTables(const DatedTables& at)
{
  const auto table = [&](unsigned fi) { return at.has[fi] ? DateText(at.dateOf[fi]) : std::string("none"); };
  return "as of " + DateText(at.asked) + ": the IPv4 table of " + table(0) + ", the IPv6 table of " + table(1);
}

bool DatedLookup::Open(const Database& db, const std::string& name, uint32_t date, bool exact, bool json,
                       std::string& error)
{
  // Set even when Resolve then fails, whereas _at keeps its earlier tables in that case.
  _json = json;
  return DatedTables::Resolve(db, name, date, exact, _at, error);
}

void DatedLookup::PutLine(std::string_view query, std::string_view prefix, std::span<const uint32_t> origins,
                          std::string_view match, std::string_view reason, uint32_t date, OutputBuffer& out)
{
  // A non-empty reason is what marks an error line, so callers must not pass an empty one for an
  // error.
  const bool error = !reason.empty();
  // _line is reused between answers to keep its capacity, so one DatedLookup must not answer on
  // two threads at once.
  _line.clear();
  if (_json) {
    JsonWriter<std::string> json(_line);
    json.BeginObject();
    json.Key("query");
    json.String(query);
    json.Key("prefix");
    if (prefix.empty())
      json.Null();
    else
      json.PlainString(prefix);
    json.Key("origins");
    std::string array;
    AppendOrigins(array, origins, true);
    json.Raw(array);
    json.Key("match");
    json.PlainString(match);
    if (error) {
      json.Key("error");
      json.String(reason);
    }
    json.Key("date");
    json.PlainString(DateText(date));
    json.EndObject();
  } else {
    // A failed query can hold any bytes, tabs and control characters among them, which would break
    // the fields of the line. The reason itself appears only in JSON; text callers get it through
    // Answer's why.
    if (error)
      AppendEscapedText(_line, query);
    else
      _line += query;
    _line += '\t';
    // Without a prefix, both the prefix and the origins fields are left out, so such a line has
    // three fields instead of five.
    if (!prefix.empty()) {
      _line += prefix;
      _line += '\t';
      AppendOrigins(_line, origins, false);
      _line += '\t';
    }
    _line += match;
    _line += '\t';
    _line += DateText(date);
  }
  _line += '\n';
  out.Put(_line);
}

void DatedLookup::PutError(std::string_view query, std::string_view reason, uint32_t date, OutputBuffer& out)
{
  PutLine(query, {}, {}, "error", reason, date, out);
}

template <typename F>
LookupOutcome DatedLookup::AnswerFamily(std::string_view query, const typename F::Key& network, unsigned len,
                                        bool isPrefix, OutputBuffer& out, std::string* why)
{
  constexpr unsigned fi = FamilyIndex<F>();
  const uint32_t date = _at.dateOf[fi];
  // Reported as an error because "unrouted" would claim that a table was searched.
  if (!_at.has[fi]) {
    const std::string reason = "IPv" + std::to_string(F::Bits == 32 ? 4 : 6) + ": " + _at.name +
                               " holds no table of it at or before " + DateText(_at.asked);
    PutError(query, reason, date, out);
    if (why != nullptr)
      *why = reason;
    return LookupOutcome::Error;
  }
  const DatedTables::Cover<F> cover = _at.Covering<F>(network, len);
  const std::string_view kind = !cover.found ? "unrouted" : !isPrefix ? "longest" : cover.exact ? "exact" : "covering";
  std::string text;
  if (cover.found)
    AppendPrefix<F>(text, cover.prefix, cover.length);
  PutLine(query, text, cover.origins, kind, {}, date, out);
  return cover.found ? LookupOutcome::Routed : LookupOutcome::Unrouted;
}

LookupOutcome DatedLookup::Answer(std::string_view query, OutputBuffer& out, std::string* why)
{
  query = TrimQuery(query);
  DatabaseQuery q;
  if (DatabaseQuery::Parse(query, q)) {
    // The family is read after this step, so the lookup follows the query as Answered returns it,
    // while the line repeats the trimmed input.
    q = QueryEngine::Answered(q);
    if (q.family == 4)
      return AnswerFamily<Ipv4Family>(query, q.v4, q.length, q.isPrefix, out, why);
    return AnswerFamily<Ipv6Family>(query, q.v6, q.length, q.isPrefix, out, why);
  }
  std::string reason = MalformedQueryReason(query);
  // Keeps the reason non-empty, without which PutLine would not treat the line as an error.
  if (reason.empty())
    reason = std::string(kMalformedQuery);
  // No family is known for a query that does not parse, so the line carries the common date shown.
  PutError(query, reason, _at.shown, out);
  if (why != nullptr)
    *why = reason;
  return LookupOutcome::Error;
}

}  // namespace Ravek::Ostrel
