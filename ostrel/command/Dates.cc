// ostrel dates: the dates of the database and the prefix counts of each
// (ostrel/queries/Reports.hh).
#include <unistd.h>

#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel::Command {

namespace {

// Answers the dates subcommand in one pass: RunDates opens the source that the global options
// choose, has CountPrefixesByDate collect all rows, then writes them through one OutputBuffer.
// Both refusals come before that buffer exists, so a failing run puts no partial table on standard
// output.
const char* const kUsage = R"(Usage: ostrel dates [--json]

Lists the dates of the Ostrel database, one per line, ascending, with the
number of prefixes of its IPv4 and IPv6 tables on each:
"DATE<TAB>IPV4<TAB>IPV6", DATE as YYYY-MM-DD, "-" for a family without a
table that day. --json: one object per line, {"date": "YYYY-MM-DD",
"ipv4": N, "ipv6": N}, null for a family without a table.
A database built from undated inputs holds no date: build it with one
(ostrel build --date YYYY-MM-DD ...). mkostreldb's coalesced files (-i,
-a) hold none either.
)";

int RunDates(const GlobalOptions& opts, const std::vector<OptionValue>&, const std::vector<std::string>&)
{
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  const Database* db = engine.GetDatabase();
  // A source can open well and still have no Database behind it, as with the coalesced files; this
  // test must stay ahead of the dereference of db below.
  if (db == nullptr) {
    Error("dates: " + engine.SourceName() + " holds mkostreldb's coalesced prefixes, of no date: give an Ostrel "
          "database (-d)");
    return kError;
  }
  const std::vector<DatePrefixCounts> dates = CountPrefixesByDate(*db);
  // An undated database ends with kError and a hint, not with empty output and success.
  if (dates.empty()) {
    Error("dates: " + engine.SourceName() + " holds no date: it was built from undated inputs (give one: "
          "ostrel build --date YYYY-MM-DD ...)");
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  WriteDates(dates, opts.json, out);
  // Rows may still fail to reach standard output, so the result of closing decides the status.
  return CloseOutput(out) ? kOk : kError;
}

}  // namespace

const Subcommand kDatesCommand = {"dates", kUsage, nullptr, {}, false, RunDates};

}  // namespace Ravek::Ostrel::Command
