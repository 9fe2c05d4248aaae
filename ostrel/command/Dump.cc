// ostrel dump: the table as RouteViews text (ostrel/queries/Reports.hh).
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel::Command {

namespace {

// Writes the whole prefix table as text, either as the engine holds it or as of one date. RunDump
// opens the source first, then settles the date, and both paths meet in one OutputBuffer and one
// line count, from which the exit status follows.
const char* const kUsage = R"(Usage: ostrel dump [--at DATE [--exact-date]]

Writes the table as RouteViews prefix-to-AS text, "network<TAB>length<TAB>
ASes", IPv4 then IPv6 in ascending prefix order, the ASes joined with "_"
("-" for none): for the Ostrel database every prefix as announced, so that
"ostrel dump | gzip > f.gz" and "ostrel build f.gz" rebuild the same table;
for -i the coalesced IPv4 table ("mkostreldb f.gz" rebuilds it).
--at DATE (YYYY-MM-DD or YYYYMMDD): each family's table as of that date
(the latest date of the database at or before it with a table of the
family; --exact-date: DATE itself), as "ostrel lookup --at" answers from;
without it, the tables of the latest date.
)";

enum DumpOption { kAt, kExactDate };

// Each entry gives the long name, the short letter (0 for none), whether a value follows, and the
// code that Given and LastValue search for.
constexpr CommandOption kOptions[] = {
  {"at", 0, true, kAt},
  {"exact-date", 0, false, kExactDate},
};

int RunDump(const GlobalOptions& opts, const std::vector<OptionValue>& options,
            const std::vector<std::string>&)
{
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  if (Given(options, kExactDate) && !Given(options, kAt)) {
    Error("--exact-date needs --at DATE");
    return kError;
  }
  DatedTables at;
  // The && keeps OpenAtDate from running without --at; the tables then stay default-constructed
  // and are not read below.
  if (Given(options, kAt) && !OpenAtDate(engine, LastValue(options, kAt), Given(options, kExactDate), at))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  const uint64_t lines = Given(options, kAt) ? WriteRouteViews(at, out) : WriteRouteViews(engine, out);
  if (!CloseOutput(out))
    return kError;
  // Reached only once the output has closed well, so a write error gives kError even when no line
  // was written; an empty table gives kNotFound.
  return lines == 0 ? kNotFound : kOk;
}

}  // namespace

const Subcommand kDumpCommand = {"dump", kUsage, nullptr, kOptions, false, RunDump};

}  // namespace Ravek::Ostrel::Command
