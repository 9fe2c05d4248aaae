// The answers of "ostrel lookup" at a date: "--at DATE" (and
// "--exact-date"), and every lookup in a database of several dates. The
// lines are LookupWriter's (ostrel/queries/Lookup.hh) with the date answered
// from, YYYY-MM-DD, as a last field of every text line (unrouted and error
// lines too) and a "date" member last in every JSON object:
//   8.8.8.8  8.8.8.0/24  15169  longest  2014-05-13
//   192.0.2.1  unrouted  2014-05-13
//   {"query":"8.8.8.8","prefix":"8.8.8.0/24","origins":[15169],"match":"longest","date":"2014-05-13"}
//
// Each family answers as of the date asked: from the latest date of the
// database at or before it that holds a table of that family
// (DatabaseHistory::DateIndexAt), or with exact only from that date itself.
// A database of several dates answers from its history (History.hh), one of
// one date from its tables, when that date is at or before the one asked.
// A query of a family without a table then is an error line naming the
// date.
#ifndef RAVEK_OSTREL_DATEDLOOKUP_HH
#define RAVEK_OSTREL_DATEDLOOKUP_HH

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/database/Database.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel {

// The dates a database holds, ascending (YYYYMMDD): the history's, else the
// date of its one table, else none (a database of undated inputs).
std::vector<DbHistoryDate> DatabaseDates(const Database& db);

// The prefixes of each family's table on one date of a database: per
// family (0: IPv4, 1: IPv6) their number, nullopt for a family without a
// table that day.
struct DatePrefixCounts {
  uint32_t date;  // YYYYMMDD
  std::optional<uint64_t> prefixes[2];
};

// The prefix counts of every date of db (DatabaseDates), ascending; empty
// for a database without a date. One walk over the runs of the history,
// whatever the number of dates.
std::vector<DatePrefixCounts> CountPrefixesByDate(const Database& db);

// The tables a query at a date answers from, resolved once: per family (0:
// IPv4, 1: IPv6) whether it has a table at the date, the history's date
// index and the date answered from.
struct DatedTables {
  const Database* db = nullptr;
  std::string name;       // the database's, in messages
  bool history = false;   // answered from the history (else from the one table)
  bool has[2] = {false, false};
  uint32_t index[2] = {0, 0};
  uint32_t dateOf[2] = {0, 0};
  uint32_t asked = 0;     // the date asked
  uint32_t shown = 0;     // the latest date at or before it: the date of error lines

  // For db (kept by reference) at date (YYYYMMDD; 0: its latest date). False,
  // with the reason, when the database has no date, the date is before its
  // first, or exact and not one of its dates.
  static bool Resolve(const Database& db, const std::string& name, uint32_t date, bool exact, DatedTables& out,
                      std::string& error);

  // What answers network/len of family F at the date: the longest prefix
  // announced then that holds it or is it (found false for none, and for a
  // family without a table at the date).
  template <typename F>
  struct Cover {
    bool found = false;
    bool exact = false;
    typename F::Key prefix{};
    unsigned length = 0;
    std::span<const uint32_t> origins;
  };
  template <typename F>
  Cover<F> Covering(const typename F::Key& network, unsigned len) const;

  // Calls each(network, length, origins) for every prefix of family F in
  // its table at the date, in prefix order; nothing without a table.
  template <typename F, typename Each>
  void ForEach(Each&& each) const
  {
    constexpr unsigned fi = F::Bits == 32 ? 0 : 1;
    if (!has[fi])
      return;
    if (history) {
      const HistoryFamilyView<F>& h = db->History().Family<F>();
      for (uint32_t i = 0; i < h.Size(); ++i)
        if (const DbHistoryRun* run = h.RunAt(i, index[fi]))
          each(h.Prefixes().Network(i), h.Prefixes().Length(i), h.Origins(*run));
    } else {
      const AnnouncedRoutesView<F>& routes = db->Family<F>().routes;
      for (uint32_t i : routes.Entries())
        each(routes.Network(i), routes.Length(i), routes.Origins(i));
    }
  }
};

// "as of 2014-05-20: the IPv4 table of 2014-05-13, the IPv6 table of
// 2014-05-13" ("none" for a family without a table by then).
std::string DescribeDatedTables(const DatedTables& at);

class DatedLookup {
public:
  // Answers from db (kept by reference; name is its name in messages) at
  // date (YYYYMMDD; 0: its latest date), as JSON or text. False, with the
  // reason, when it cannot (DatedTables::Resolve).
  bool Open(const Database& db, const std::string& name, uint32_t date, bool exact, bool json,
            std::string& error);
  // Answers from the tables at a date already resolved.
  void Open(DatedTables at, bool json)
  {
    _at = std::move(at);
    _json = json;
  }

  // Writes the answer of query (blanks around it trimmed) into out. For an
  // error, *why (when given) says what is wrong with the query.
  LookupOutcome Answer(std::string_view query, OutputBuffer& out, std::string* why = nullptr);

  // Writes an error line for query (a line that is no query: too long, for
  // one) with reason into out.
  void AnswerError(std::string_view query, std::string_view reason, OutputBuffer& out)
  {
    PutError(query, reason, _at.shown, out);
  }

private:
  template <typename F>
  LookupOutcome AnswerFamily(std::string_view query, const typename F::Key& network, unsigned len, bool isPrefix,
                             OutputBuffer& out, std::string* why);
  // One answer line: prefix empty for none, reason only for an error.
  void PutLine(std::string_view query, std::string_view prefix, std::span<const uint32_t> origins,
               std::string_view match, std::string_view reason, uint32_t date, OutputBuffer& out);
  void PutError(std::string_view query, std::string_view reason, uint32_t date, OutputBuffer& out);

  DatedTables _at;
  bool _json = false;
  std::string _line;
};

}  // namespace Ravek::Ostrel

#endif
