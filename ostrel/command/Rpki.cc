// ostrel rpki: the route origin validation state of every announcement
// against the database's VRPs (ostrel/queries/Rpki.hh).
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"
#include "ostrel/queries/Rpki.hh"

namespace Ravek::Ostrel::Command {

namespace {

const char* const kUsage = R"(Usage: ostrel rpki [--as ASN] [--state valid|invalid|not-found] [--json]

The route origin validation state (RFC 6811) of every announcement, each
prefix with each of its origins, against the VRPs the database holds
(ostrel build --vrps FILE ...): one per line, "PREFIX<TAB>ORIGIN<TAB>STATE
<TAB>REASON", in the database's prefix order, IPv4 then IPv6. STATE is
valid, invalid or not-found (no VRP covers the prefix); REASON is "as" (no
covering VRP has the origin's AS) or "length" (one has, but the prefix is
longer than its maxLength) for invalid, "-" otherwise. A VRP of AS 0 never
makes a route valid.
  --as ASN     only the announcements of this origin (ASN optionally
               written AS64500)
  --state S    only the announcements of this state
  --json       one JSON object a line: {"prefix", "origin", "state",
               "reason"}, reason null for valid and not-found
Exit status 2 when the database holds no VRPs.

Example:
  $ ostrel rpki --state invalid
  192.0.2.0/24	64500	invalid	as
)";

// These ids fill two optional filters in RpkiOptions, which narrow the report together when both
// are given.
enum RpkiOption { kAs, kState };

// The fifth field describes the kind of value. --state leaves it at its default, and neither row
// replaces the checks in RunRpki.
constexpr CommandOption kOptions[] = {
  {"as", 0, true, kAs, OptionValueKind::kNumber},
  {"state", 0, true, kState},
};

// Both filters are parsed before the database is opened, so a mistyped one is reported at once.
// The unnamed third parameter is unused because the command is declared as taking no arguments.
int RunRpki(const GlobalOptions& opts, const std::vector<OptionValue>& options, const std::vector<std::string>&)
{
  RpkiOptions rpki;
  rpki.json = opts.json;
  if (Given(options, kAs)) {
    const std::string value = LastValue(options, kAs);
    // emplace() engages the optional and the parser writes straight into it. That keeps "--as 0",
    // a filter for origin 0, apart from no --as at all, which leaves the optional empty. After a
    // failed parse the optional is still engaged, which does no harm because the function returns
    // here.
    if (!ParseAsArgument(value, rpki.asn.emplace()))
      return UsageFault(kRpkiCommand, std::cerr, "--as '" + value + "' is not an AS number from 0 to 4294967295");
  }
  if (Given(options, kState)) {
    const std::string value = LastValue(options, kState);
    if (!ParseRoaState(value, rpki.state.emplace()))
      return UsageFault(kRpkiCommand, std::cerr, "--state '" + value + "' is not valid, invalid or not-found");
  }
  QueryEngine engine;
  // The report walks prefixes with their origins, so it asks for the prefix table, where pflist
  // and prefixes ask for the AS table.
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  const Database* db = DatabaseWithVrps(engine, "rpki");
  // A null result ends the command without a further message, since "rpki" was passed along as the
  // prefix for one. The check also makes the dereference below valid.
  if (db == nullptr)
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  WriteRpkiReport(*db, rpki, out);
  // A report without a single line still counts as success: the status reflects the writing, not
  // whether something matched.
  return CloseOutput(out) ? kOk : kError;
}

}  // namespace

// RunRpki names this object above its definition, to hand it to UsageFault, and so relies on it
// being declared beforehand in an included header.
const Subcommand kRpkiCommand = {
  .name = "rpki",
  .usage = kUsage,
  .moreHelp = nullptr,
  .options = kOptions,
  .takesArguments = false,
  .run = RunRpki,
  .strict = false,
  .checkValue = nullptr,
};

}  // namespace Ravek::Ostrel::Command
