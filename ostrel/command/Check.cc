// ostrel check: every checksum of an Ostrel database
// (ostrel/database/DbFile.hh).
#include <unistd.h>

#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel::Command {

namespace {

const char* const kUsage = R"(Usage: ostrel check [FILE]

Verifies an Ostrel database (default: the -d file, else ostrel.db): its
header and section directory, the checksum of every section, then every
table's structure: the checks of --verify, every one. Prints
"ok" (status 0), or names each damaged part on standard error (status 2),
such as
  ostrel: ostrel.db: section 3 (ipv4 entries) at offset 4096: checksum mismatch
)";

// The options vector is unnamed because kCheckCommand has no options of its own, so it arrives
// empty.
int RunCheck(const GlobalOptions& opts, const std::vector<OptionValue>&,
             const std::vector<std::string>& args)
{
  if (args.size() > 1) {
    Error("check: one database at a time ('" + args[1] + "' is one too many)");
    return kError;
  }
  // The checks of --verify, every one.
  Database db;
  // An argument wins over -d: with -d a.db and the argument b.db, only b.db is opened.
  if (!db.Open(!args.empty() ? args[0] : !opts.db.empty() ? opts.db : kDefaultDb)) {
    Error(Describe(db.LastFailure()));
    return kError;
  }
  if (!db.Verify()) {
    // One line for each entry, so a single run can report several damaged parts.
    for (const auto& damage : db.Damage())
      Error(damage);
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  out.Put("ok\n");
  // "ok" may still be buffered here, so a failed flush gives kError even though the database
  // verified.
  return CloseOutput(out) ? kOk : kError;
}

}  // namespace

// takesArguments lets FILE past ReadCommandLine, which sets no upper limit; RunCheck itself
// refuses a second one.
const Subcommand kCheckCommand = {"check", kUsage, nullptr, {}, true, RunCheck};

}  // namespace Ravek::Ostrel::Command
