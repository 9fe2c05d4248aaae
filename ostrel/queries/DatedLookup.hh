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
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/database/Database.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel {

// The dates a database holds, ascending (YYYYMMDD): the history's, else the
// date of its one table, else none (a database of undated inputs).
std::vector<DbHistoryDate> DatabaseDates(const Database& db);

class DatedLookup {
public:
  // Answers from db (kept by reference; name is its name in messages) at
  // date (YYYYMMDD; 0: its latest date), as JSON or text. False, with the
  // reason, when it cannot: the database has no date, the date is before
  // its first, or exact and not one of its dates.
  bool Open(const Database& db, const std::string& name, uint32_t date, bool exact, bool json,
            std::string& error);

  // Writes the answer of query (blanks around it trimmed) into out. For an
  // error, *why (when given) says what is wrong with the query.
  LookupOutcome Answer(std::string_view query, OutputBuffer& out, std::string* why = nullptr);

  // Answers the lines of fd as "ostrel lookup" does standard input: blank
  // lines and '#' lines skipped, a line longer than 4096 bytes an error.
  // error(line, why, query) is called for every error line. False, with
  // errno's value in *readError, when reading fails.
  struct StreamResult {
    uint64_t errors = 0;
    int readError = 0;
  };
  StreamResult AnswerStream(int fd, OutputBuffer& out,
                            const std::function<void(uint64_t, std::string_view, std::string_view)>& error);

private:
  template <typename F>
  LookupOutcome AnswerFamily(std::string_view query, const typename F::Key& network, unsigned len, bool isPrefix,
                             OutputBuffer& out, std::string* why);
  // One answer line: prefix empty for none, reason only for an error.
  void PutLine(std::string_view query, std::string_view prefix, std::span<const uint32_t> origins,
               std::string_view match, std::string_view reason, uint32_t date, OutputBuffer& out);
  void PutError(std::string_view query, std::string_view reason, uint32_t date, OutputBuffer& out);

  const Database* _db = nullptr;
  std::string _name;
  bool _json = false;
  bool _history = false;
  // Per family (0: IPv4, 1: IPv6): whether it has a table at the date, the
  // history's date index and the date answered from.
  bool _has[2] = {false, false};
  uint32_t _index[2] = {0, 0};
  uint32_t _dateOf[2] = {0, 0};
  uint32_t _asked = 0;   // the date asked
  uint32_t _shown = 0;   // the date of error lines: the latest date at or before the one asked
  std::string _line;
};

}  // namespace Ravek::Ostrel

#endif
