// ostrel prefixes: the prefixes each AS announced (ostrel/queries/Reports.hh).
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

const char* const kUsage = R"(Usage: ostrel prefixes [--json] [--coalesced] [--with-as]
                       [--at DATE [--exact-date]] ASN ...

The prefixes each AS announced, IPv4 then IPv6, each ascending, one per
line and nothing else. ASN is a number, optionally written AS15169.
  --coalesced  the merged list: prefixes inside another dropped, adjacent
               halves joined
  --with-as    "ASN<TAB>prefix" lines
  --json       [{"as", "count", "prefixes"}, ...]
  --at DATE    (YYYY-MM-DD or YYYYMMDD) the prefixes as of that date: each
               family's table of the latest date of the database at or
               before it (--exact-date: of DATE itself); not with
               --coalesced
Exit status 1 when some AS has no prefix.

Example:
  $ ostrel prefixes AS64500
  192.0.2.0/24
  2001:db8::/32
)";

// The ids are looked up with Given and LastValue, so there is no switch to extend when one is
// added.
enum PrefixesOption { kCoalesced, kWithAs, kAt, kExactDate };

constexpr CommandOption kOptions[] = {
  {"coalesced", 0, false, kCoalesced},
  {"with-as", 0, false, kWithAs},
  {"at", 0, true, kAt},
  {"exact-date", 0, false, kExactDate},
};

// Arguments are parsed first, then the source is opened, then the option combinations are checked,
// and the output starts last. Special-purpose AS numbers are not refused here, unlike in pflist,
// since this reports what was announced and doesn't configure a router.
int RunPrefixes(const GlobalOptions& opts, const std::vector<OptionValue>& options,
                const std::vector<std::string>& args)
{
  const bool coalesced = Given(options, kCoalesced);
  const bool withAs = Given(options, kWithAs);
  if (args.empty()) {
    Error("prefixes: give at least one AS number (see 'ostrel prefixes --help')");
    return kError;
  }
  std::vector<uint32_t> numbers;
  if (!ParseAsArguments(args, numbers))
    return kError;
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedAsTable, engine))
    return kError;
  const bool at = Given(options, kAt);
  // --exact-date only narrows how --at picks its table, so alone it is an error rather than
  // silently ignored.
  if (Given(options, kExactDate) && !at) {
    Error("--exact-date needs --at DATE");
    return kError;
  }
  if (at && coalesced) {
    Error("--at: the prefixes as announced at a date, not --coalesced");
    return kError;
  }
  DatedTables tables;
  // When --at is given more than once, the last value counts. Without it, tables stays empty and
  // is not read.
  if (at && !OpenAtDate(engine, LastValue(options, kAt), Given(options, kExactDate), tables))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  // The overload is chosen by its first argument: the tables of the date, or the engine for the
  // database as it stands. In the dated call coalesced is always false, because the two together
  // were refused above.
  const bool all = at ? WritePrefixes(tables, numbers, {opts.json, coalesced, withAs}, out)
                      : WritePrefixes(engine, numbers, {opts.json, coalesced, withAs}, out);
  if (!CloseOutput(out))
    return kError;
  // One AS without prefixes is enough for kNotFound, even when the others were written in full. A
  // failed write has already returned kError by then.
  return all ? kOk : kNotFound;
}

}  // namespace

const Subcommand kPrefixesCommand = {"prefixes", kUsage, nullptr, kOptions, true, RunPrefixes};

}  // namespace Ravek::Ostrel::Command
