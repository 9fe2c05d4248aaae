// ostrel dump: the table as RouteViews text (ostrel/queries/Reports.hh).
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel::Command {

namespace {

const char* const kUsage = R"(Usage: ostrel dump

Writes the table as RouteViews prefix-to-AS text, "network<TAB>length<TAB>
ASes", IPv4 then IPv6 in ascending prefix order, the ASes joined with "_"
("-" for none): for the Ostrel database every prefix as announced, so that
"ostrel dump | gzip > f.gz" and "ostrel build f.gz" rebuild the same table;
for -i the coalesced IPv4 table ("mkostreldb f.gz" rebuilds it).
)";

int RunDump(const GlobalOptions& opts, const std::vector<OptionValue>&,
            const std::vector<std::string>&)
{
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  const uint64_t lines = WriteRouteViews(engine, out);
  if (!CloseOutput(out))
    return kError;
  return lines == 0 ? kNotFound : kOk;
}

}  // namespace

const Subcommand kDumpCommand = {"dump", kUsage, nullptr, {}, false, RunDump};

}  // namespace Ravek::Ostrel::Command
