// ostrel export: the table in another format; a MaxMind DB file
// (ostrel/exports/MmdbWriter.hh).
#include <string>
#include <vector>

#include "ostrel/command/Command.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/exports/MmdbWriter.hh"

namespace Ravek::Ostrel::Command {

namespace {

// Converts an Ostrel database into a MaxMind DB file. RunExport checks the options first, without
// touching a file, then opens the database, checks the output against it, and only then lets
// WriteMmdb write. It opens Database directly, not through OpenSource as dump and dates do, so it
// has to choose the default path and refuse the coalesced files itself.
const char* const kUsage = R"(Usage: ostrel export --format mmdb -o FILE

Writes the Ostrel database (-d) as a MaxMind DB file (format 2.0), in the
layout of the common ASN databases, so that programs that read IP-to-ASN
data from such a file answer from this table. Both families in one file:
every address finds what "ostrel lookup" answers: an IPv6 address its
longest announced IPv6 prefix, an IPv4 address its longest announced IPv4
prefix, looked up as IPv4, as ::ffff:a.b.c.d or as ::a.b.c.d (6to4,
Teredo and 64:ff9b::/96 addresses find the IPv6 table's prefixes). Each
prefix's data:
  autonomous_system_number        the origin (the smallest of several)
  autonomous_system_organization  with AS names: the organisation, else
                                  the name of that AS
  ostrel_origins                  every origin
  ostrel_prefix                   the announced prefix
An address whose longest announced prefix has no origin, or that no prefix
holds, is not found. database_type is "Ostrel-GeoLite2-ASN", which geoip2's
asn() accepts. FILE (-o, --output) is replaced atomically: on failure it
is as it was.

Example:
  $ ostrel export --format mmdb -o ostrel.mmdb
  $ mmdblookup --file ostrel.mmdb --ip 8.8.8.8 autonomous_system_number
    15169 <uint32>
)";

enum ExportOption { kFormat, kOutput };

// --format is pflist's too.
constexpr CommandOption kOptions[] = {
  {"format", 0, true, kFormat},
  {"output", 'o', true, kOutput},
};

int RunExport(const GlobalOptions& opts, const std::vector<OptionValue>& options,
              const std::vector<std::string>&)
{
  const std::string format = LastValue(options, kFormat);
  const std::string output = LastValue(options, kOutput);
  if (format != "mmdb") {
    // An empty format covers a missing --format as well as an empty value; "--format csv" gets the
    // second message, naming csv.
    Error(format.empty() ? "export: --format mmdb is required (see 'ostrel export --help')"
                         : "export: unknown format '" + format + "' (mmdb)");
    return kError;
  }
  if (output.empty()) {
    Error("export: -o FILE is required (see 'ostrel export --help')");
    return kError;
  }
  // Without this refusal -i and -a would be ignored, and the default database exported in their
  // place.
  if (!opts.ipv4Db.empty() || !opts.asDb.empty()) {
    Error("export: writes from an Ostrel database (-d), not from mkostreldb's coalesced files");
    return kError;
  }
  Database db;
  Failure failure;
  // The order matters: CheckMmdbOutput needs the opened database, and Verify, run only with
  // --verify, comes last so that an unusable output is refused before every checksum is read.
  if (!db.Open(opts.db.empty() ? kDefaultDb : opts.db) || !CheckMmdbOutput(db, output, failure) ||
      (opts.verify && !db.Verify())) {
    // CheckMmdbOutput reports through failure, while Open and Verify leave their reason in db;
    // whichever step stopped the chain, this picks the matching one.
    Error(Describe(failure.Failed() ? failure : db.LastFailure()));
    return kError;
  }
  // WriteMmdb needs somewhere to put its report; RunExport prints nothing from it.
  MmdbReport report;
  if (!WriteMmdb(db, output, MmdbOptions{}, report, failure)) {
    Error(Describe(failure));
    return kError;
  }
  return kOk;
}

}  // namespace

const Subcommand kExportCommand = {"export", kUsage, nullptr, kOptions, false, RunExport};

}  // namespace Ravek::Ostrel::Command
