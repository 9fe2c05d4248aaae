// The bulk whois protocol of "ostrel serve": the lines a client sends on one
// TCP connection and the rows they are answered with, apart from any socket
// (the server feeds it the whole lines it reads, LineBlocks.hh).
//
//  - The first line that is not blank decides: "begin" starts bulk mode,
//    answered at once with the one line
//      Bulk mode; one IP per line. [YYYY-MM-DD HH:MM:SS +0000]
//    anything else is one query, optionally with flags before it
//    (" -v 8.8.8.8": -v verbose, -p prefix, -c country code, -r registry,
//    -a allocation date, -u no truncation), answered, and the connection
//    closes.
//  - In bulk mode each line is an option word (verbose, prefix, asnumber,
//    countrycode, registry, allocdate, asname, notrunc, header, and their
//    "no" forms such as noasname, noheader), "end" (the connection closes),
//    or a query: an address or prefix of either family, or an AS number
//    written AS15169. Words are case-insensitive; blanks around a line and a
//    carriage return before its newline are dropped; blank lines are
//    skipped.
//  - Rows, columns separated by " | " and padded as whois clients print
//    them: AS | IP | BGP Prefix | CC | Registry | Allocated | AS Name, each
//    column but AS and IP present when its option is on (verbose turns all
//    on), AS Name on by default. IP is the query as sent. A prefix with
//    several origins gives one row per origin, in ascending order; an
//    unrouted query the row with NA in every column but IP. An AS query
//    gives AS | CC | Registry | Allocated | AS Name, the same way. CC and AS
//    Name come from the database's AS names ("NAME - Organisation, CC"),
//    NA when it has none; Registry and Allocated are NA (the database holds
//    neither). The name is ASCII: every other byte, and '|', written \xHH.
//    Without notrunc a name is cut to kNameWidth bytes.
//  - A header row (the active columns' titles) comes before the next row
//    in verbose mode or after "header", once until the columns change.
//  - In bulk mode, "date YYYY-MM-DD" (or YYYYMMDD) answers the queries after
//    it as of that date, as "ostrel lookup --at" does (each family from its
//    latest table at or before it); "date" alone goes back to the latest.
//    A date the database cannot answer gives an error line with the reason.
//  - A line that is no option and no query gives
//      Error: no ASN or IP match on line N.
//    N counting every line of the connection from 1.
#ifndef RAVEK_OSTREL_SERVICE_WHOIS_HH
#define RAVEK_OSTREL_SERVICE_WHOIS_HH

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// The "Bulk mode" line for the time now, with its CRLF.
std::string WhoisBanner(std::time_t now);

class WhoisSession {
public:
  // An AS name without notrunc is cut to this many bytes.
  static constexpr size_t kNameWidth = 64;

  // Answers the whole lines of lines (each ending in '\n') from engine,
  // appending the rows to out; now is the time of the banner. False once
  // the connection is to close (after a single query or "end"); the lines
  // after that are not read.
  bool Answer(std::string_view lines, const QueryEngine& engine, std::string& out, std::time_t now);
  // Whether the session is in bulk mode.
  bool Bulk() const { return _state == State::kBulk; }
  // Queries answered (rows or an error line).
  uint64_t Queries() const { return _queries; }

  // The columns shown.
  struct Columns {
    bool prefix = false, country = false, registry = false, allocated = false, name = true;
    bool truncate = true;
    bool operator==(const Columns&) const = default;
  };

private:
  enum class State : uint8_t { kFirst, kBulk, kClosed };

  // Applies an option word; false when word is none.
  bool Option(std::string_view word);
  // Sets the columns of one-letter flags; false on an unknown one.
  bool Flags(std::string_view flags);
  void Query(std::string_view query, const QueryEngine& engine, std::string& out);
  template <typename F>
  void AddressRows(std::string_view query, const typename F::Key& key, unsigned len, bool isPrefix,
                   const QueryEngine& engine, std::string& out);
  // The rows of query, answered by entry (or NoEntry).
  template <typename F>
  void EntryRows(std::string_view query, uint32_t entry, const QueryEngine& engine, std::string& out);
  // The rows of query answered as of the session's date.
  template <typename F>
  void DatedRows(std::string_view query, const typename F::Key& key, unsigned len, const QueryEngine& engine,
                 std::string& out);
  // The rows of a prefix (its text, empty when its column is not shown) and
  // its origins.
  void OriginRows(std::string_view query, std::string_view prefix, std::span<const uint32_t> origins,
                  const QueryEngine& engine, std::string& out);
  // A "date" line: true with the date set (or cleared), false after an
  // error line.
  bool DateOption(std::string_view value, const QueryEngine& engine, std::string& out);
  // Answers the IPv4 addresses held back, together (QueryEngine::Longest of
  // many), so that the waits for memory of their lookups overlap.
  void FlushAddresses(const QueryEngine& engine, std::string& out);
  void Row(std::string_view as, std::string_view ip, std::string_view prefix, uint32_t asNumber, bool known,
           const QueryEngine& engine, std::string& out);
  void Header(bool asRow, std::string& out);

  State _state = State::kFirst;
  Columns _columns;
  bool _verbose = false;
  int _header = -1;           // -1: as verbose says; 0 off; 1 on
  int _headerShown = -1;      // the shape shown since the columns changed: -1 none, 0 address rows, 1 AS rows
  uint64_t _line = 0;
  // The date asked for with "date" (YYYYMMDD; 0: none) and its tables,
  // resolved again for every piece of lines: the engine may be a newer
  // file than the last piece's.
  uint32_t _date = 0;
  DatedTables _at;
  uint64_t _queries = 0;
  std::string _scratch;
  // IPv4 addresses of bulk mode held back until kBatch are there or another
  // line comes, the queries viewing the lines being answered.
  static constexpr size_t kBatch = 64;
  std::string_view _batchQueries[kBatch];
  uint32_t _batchAddrs[kBatch];
  size_t _batch = 0;
};

}  // namespace Ravek::Ostrel

#endif
