// ostrel prefixes: the prefixes each AS announced (ostrel/queries/Reports.hh).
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

const char* const kUsage = R"(Usage: ostrel prefixes [--json] [--coalesced] [--with-as] ASN ...

The prefixes each AS announced, IPv4 then IPv6, each ascending, one per
line and nothing else. ASN is a number, optionally written AS15169.
  --coalesced  the merged list: prefixes inside another dropped, adjacent
               halves joined
  --with-as    "ASN<TAB>prefix" lines
  --json       [{"as", "count", "prefixes"}, ...]
Exit status 1 when some AS has no prefix.

Example:
  $ ostrel prefixes AS64500
  192.0.2.0/24
  2001:db8::/32
)";

enum PrefixesOption { kCoalesced, kWithAs };

constexpr CommandOption kOptions[] = {
  {"coalesced", 0, false, kCoalesced},
  {"with-as", 0, false, kWithAs},
};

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
  OutputBuffer out(STDOUT_FILENO);
  const bool all = WritePrefixes(engine, numbers, {opts.json, coalesced, withAs}, out);
  if (!CloseOutput(out))
    return kError;
  return all ? kOk : kNotFound;
}

}  // namespace

const Subcommand kPrefixesCommand = {"prefixes", kUsage, nullptr, kOptions, true, RunPrefixes};

}  // namespace Ravek::Ostrel::Command
