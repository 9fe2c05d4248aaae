// ostrel stats: the provenance and figures of the database
// (ostrel/queries/Reports.hh).
#include <unistd.h>

#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel::Command {

namespace {

// Registers the stats subcommand, whose handler opens the source the global options choose, writes
// its report to stdout and turns the outcome into an exit code.
const char* const kUsage = R"(Usage: ostrel stats [--json]

For the Ostrel database: its provenance (tool, build time, input files with
size, kind and XXH3-64 checksum, records read, lines skipped) and per
family the prefixes (in all and per mask length), origin ASes, origin sets,
multi-origin prefixes and prefixes without origin. For -i: the figures of
the coalesced IPv4 table, which a first line names as such.
)";

// Both vectors stay unnamed because nothing here reads them; what varies comes from opts alone.
int RunStats(const GlobalOptions& opts, const std::vector<OptionValue>&,
             const std::vector<std::string>&)
{
  QueryEngine engine;
  // Opening comes before the output buffer exists, so a failure here returns before any figures
  // are written.
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  WriteStats(engine, opts.json, out);
  // A report that cannot be closed properly ends in kError, even though WriteStats has already
  // run.
  return CloseOutput(out) ? kOk : kError;
}

}  // namespace

const Subcommand kStatsCommand = {"stats", kUsage, nullptr, {}, false, RunStats};

}  // namespace Ravek::Ostrel::Command
