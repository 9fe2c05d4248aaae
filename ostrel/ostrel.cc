// ostrel: answers from the Ostrel database (or from the coalesced files that
// mkostreldb writes). The command line only: the answers are written by the
// library (RavekOstrelQueryEngine.hh, RavekOstrelLookup.hh,
// RavekOstrelReports.hh).
//
//   ostrel [-d DB | -i IPV42AS_DB -a AS2IPV4_DB] [--verify] [--json] COMMAND [ARGS]
//
// Exit status: 0 success, 1 some query given as an argument found nothing,
// 2 error. Nothing here changes a database; every error names the file or
// value and the reason, on one line, also for an exception such as running
// out of memory ("ostrel: out of memory"). A reader of the output that
// leaves (EPIPE) ends the run at once with status 2 and no message.
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekSysLogger.hh>

#include "RavekOstrelASes.hh"
#include "RavekOstrelBuild.hh"
#include "RavekOstrelCommandMain.hh"
#include "RavekOstrelDbFile.hh"
#include "RavekOstrelLineReader.hh"
#include "RavekOstrelLookup.hh"
#include "RavekOstrelMmdbWriter.hh"
#include "RavekOstrelOutput.hh"
#include "RavekOstrelQueryEngine.hh"
#include "RavekOstrelReports.hh"

namespace {

using namespace Ravek::Ostrel;
using Ravek::Ipv4Prefix;

#ifndef OSTREL_VERSION
// The value must be a string literal, quotes included, because Run joins it to "ostrel " by
// literal concatenation when it calls RunBuildCommand. A build that defines the macro itself has
// to pass the quotes too.
#define OSTREL_VERSION "0"
#endif

// These three values are the documented exit status, so scripts depend on the numbers. When
// several apply in one run the error wins: a lookup with one unrouted and one malformed argument
// ends with 2, not 1.
constexpr int kOk = 0;
constexpr int kNotFound = 1;
constexpr int kError = 2;

// The defaults are relative names, so they are looked up in the working directory. The usage texts
// spell the same names out by hand and have to be changed along with these.
constexpr const char* kDefaultDb = "ostrel.db";
constexpr const char* kDefaultIpv4Db = "ipv42as.db";
constexpr const char* kDefaultAsDb = "as2ipv4.db";

// The usage texts are raw strings printed as they stand: tabs and line ends count, and a closing
// parenthesis directly followed by a double quote would end the literal early.
const char* const kUsage = R"(Usage: ostrel [-d DB | -i IPV42AS_DB -a AS2IPV4_DB] [--verify] [--json] COMMAND [ARGS]

Answers which AS originates an address or prefix, and what an AS announced,
from an Ostrel database (built with "ostrel build").

Commands:
  build [-o FILE] [--names FILE] INPUT...
                         build an Ostrel database (default ostrel.db) from
                         RouteViews prefix-to-AS files and MRT table dumps;
                         "ostrel build --help"
  lookup [QUERY ...]     origins of addresses and prefixes, IPv4 and IPv6;
                         reads one query per line from standard input when
                         none is given or for "-"
  prefixes ASN ...       prefixes each AS announced, IPv4 then IPv6
  pflist --catalogue F   coalesced prefix list of a catalogue of ASes
  dump                   the table as RouteViews text
  stats                  provenance and figures of the database
  check [FILE]           verify every checksum of an Ostrel database
  export --format mmdb -o FILE
                         write the table as a MaxMind DB file for IP-to-ASN
                         readers; "ostrel export --help"

Options:
  -d, --db FILE       the Ostrel database (default ostrel.db)
  -i, --ipv4-db FILE  answer from mkostreldb's coalesced IPv4 table instead
  -a, --as-db FILE    ... and its AS-to-prefix table (default as2ipv4.db)
      --verify        check every checksum of the database before answering
      --json          JSON output
  -h, --help          this text; "ostrel COMMAND --help" for a command
      --version       version

Without -d, -i or -a, ostrel uses ostrel.db in the working directory, or,
when there is none, ipv42as.db and as2ipv4.db there.

Exit status: 0 success, 1 some query given as an argument found nothing,
2 error.

Example:
  $ ostrel build routeviews-rv2-pfx2as.gz && ostrel lookup 8.8.8.8
  8.8.8.8	8.8.8.0/24	15169	longest
)";

// The output layout described here is produced by LookupWriter and AnswerLines in the library, not
// in this file, so a change to the fields there needs the same change in this text.
const char* const kLookupUsage = R"(Usage: ostrel lookup [--json] [--more-specifics] [--names] [QUERY ...]

For an address: the longest announced prefix holding it and its origins
("longest"). For a prefix: the prefix itself when it was announced
("exact"), else the longest announced prefix holding it ("covering").
IPv4 and IPv6. A query nothing holds is "unrouted".

Output, tab-separated, one line per query:
  QUERY  PREFIX  ORIGINS  exact|longest|covering
  QUERY  unrouted
  QUERY  error
ORIGINS are the AS numbers joined with "_" ("-" for none). In an error
line, bytes outside printable ASCII and the backslash are written \xHH.
--more-specifics adds, after the answer, one line per prefix announced
inside the query's prefix: QUERY PREFIX ORIGINS more-specific.
--names (a database built with AS names) adds a fifth field: the names
of the origins in their order, "NAME - Organisation, CC", joined by " | "
("-" for an AS without a name; '|' in a name written \x7c).
--json: one object per line, {"query", "prefix", "origins", "match"}
(match "error" with an "error" key; "more_specifics" and "names", arrays
of {"prefix", "origins"} and {"as", "name", "organisation", "country"},
with the options).

Standard input (no QUERY, or "-"): one query per line; blank lines and
lines starting with '#' are skipped. Answers are written as soon as the
next line is not yet there, so a pipe or coprocess gets each answer when
its line is complete. A line longer than 4096 bytes is answered "error".
Errors are also reported on standard error with their line numbers.

Exit status: 0 when every query was answered (unrouted included) and
every QUERY argument was routed, 1 when a QUERY argument is unrouted,
2 on a malformed query or an input or output error.

Example:
  $ ostrel lookup 8.8.8.8 192.0.2.0/25
  8.8.8.8	8.8.8.0/24	15169	longest
  192.0.2.0/25	192.0.2.0/24	64500	covering
)";

const char* const kPrefixesUsage = R"(Usage: ostrel prefixes [--json] [--coalesced] [--with-as] ASN ...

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

// The format names and the default list name are repeated from elsewhere: the defaults stand in
// PflistOptions, and the names again in the error message of RunPflist. Adding a format means
// touching each of these places.
const char* const kPflistUsage = R"(Usage: ostrel pflist --catalogue FILE [--except PREFIX ...] [--except-file FILE]
                     [--format plain|json|cisco|juniper|bird] [--name NAME]

The coalesced, ascending prefix list of every AS of the catalogue FILE
(JSON: {"ASes": [{"number": 64500, ...}, ...]}), with the prefixes of the
AS-to-prefix database (-a), leaving out every prefix that covers or lies
inside an exception. --except-file reads one prefix per line ('#' starts a
comment). The list is named NAME (default "ostrel") in the router formats.

Example:
  $ ostrel pflist --catalogue customers.json --format cisco --name CUSTOMERS
  no ip prefix-list CUSTOMERS
  ip prefix-list CUSTOMERS permit 192.0.2.0/24
)";

const char* const kDumpUsage = R"(Usage: ostrel dump

Writes the table as RouteViews prefix-to-AS text, "network<TAB>length<TAB>
ASes", IPv4 then IPv6 in ascending prefix order, the ASes joined with "_"
("-" for none): for the Ostrel database every prefix as announced, so that
"ostrel dump | gzip > f.gz" and "ostrel build f.gz" rebuild the same table;
for -i the coalesced IPv4 table ("mkostreldb f.gz" rebuilds it).
)";

const char* const kStatsUsage = R"(Usage: ostrel stats [--json]

For the Ostrel database: its provenance (tool, build time, input files with
size, kind and XXH3-64 checksum, records read, lines skipped) and per
family the prefixes (in all and per mask length), origin ASes, origin sets,
multi-origin prefixes and prefixes without origin. For -i: the figures of
the coalesced IPv4 table, which a first line names as such.
)";

const char* const kCheckUsage = R"(Usage: ostrel check [FILE]

Verifies an Ostrel database (default: the -d file, else ostrel.db): its
header and section directory, then the checksum of every section. Prints
"ok" (status 0), or names each damaged part on standard error (status 2),
such as
  ostrel: ostrel.db: section 3 (ipv4 entries) at offset 4096: checksum mismatch
)";

const char* const kExportUsage = R"(Usage: ostrel export --format mmdb -o FILE

Writes the Ostrel database (-d) as a MaxMind DB file (format 2.0), in the
layout of the common ASN databases, so that programs that read IP-to-ASN
data from such a file answer from this table. Both families in one file:
an IPv6 address finds its longest announced IPv6 prefix, an IPv4 address
its longest announced IPv4 prefix, looked up as IPv4, as ::ffff:a.b.c.d or
as 6to4 2002:aabb:ccdd::. Each prefix's data:
  autonomous_system_number        the origin (the smallest of several)
  autonomous_system_organization  with AS names: the organisation, else
                                  the name of that AS
  ostrel_origins                  every origin
  ostrel_prefix                   the announced prefix
An address whose longest announced prefix has no origin, or that no prefix
holds, is not found. database_type is "Ostrel-GeoLite2-ASN", which geoip2's
asn() accepts. FILE is replaced atomically: on failure it is as it was.

Example:
  $ ostrel export --format mmdb -o ostrel.mmdb
  $ mmdblookup --file ostrel.mmdb --ip 8.8.8.8 autonomous_system_number
    15169 <uint32>
)";

// An empty string means the option was not given. Neither field has a default, and RunExport
// refuses to start while either is empty.
struct ExportOptions {
  std::string format;
  std::string output;
};

// Filled by both option scans in Run, the one before the command word and the one after it, so the
// later value replaces the earlier: "ostrel -d a.db lookup -d b.db" reads b.db. An empty path
// means not given.
struct GlobalOptions {
  std::string db;
  // Setting either of these two paths is enough to choose the coalesced files over an Ostrel
  // database; OpenSource fills in the default name for the other.
  std::string ipv4Db;
  std::string asDb;
  bool verify = false;
  bool json = false;
  // This flag and the three after it are set by the scan after the command word alone, and Run
  // refuses them for a command that does not own them.
  bool moreSpecifics = false;
  bool names = false;
  bool coalesced = false;
  bool withAs = false;
};

// Values for long options without a short letter. They start at 1000, above any character code,
// because getopt_long returns them through the same int as the letters 'd' or 'h' and the '?' of a
// bad option; kOwnOptions uses the same numbers as keys.
enum OptionCode {
  kOptJson = 1000,
  kOptVersion,
  kOptVerify,
  kOptCatalogue,
  kOptExcept,
  kOptExceptFile,
  kOptFormat,
  kOptName,
  kOptMoreSpecifics,
  kOptNames,
  kOptCoalesced,
  kOptWithAs,
};

// Adds the program name and the line end, so callers pass the bare message without either.
void Error(const std::string& message)
{
  std::cerr << "ostrel: " << message << '\n';
}

// Ends the output: true when it all reached standard output. A reader that
// left (EPIPE) fails silently; any other failure is said once.
bool CloseOutput(OutputBuffer& out)
{
  // The last answers may still sit in the buffer until this flush, so a command that writes
  // through an OutputBuffer calls this before it settles on its exit status. A full disk thus
  // turns an otherwise complete lookup into status 2.
  if (out.Flush())
    return true;
  if (!out.BrokenPipe())
    Error(std::string("writing standard output: ") + std::strerror(out.ErrorNumber()));
  return false;
}

bool Exists(const std::string& path)
{
  // Only ENOENT counts as absent. A file that is there but cannot be examined, for instance
  // because a directory on its path denies access, counts as present, so that the later open fails
  // with the real reason instead of the program quietly moving on to another file.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Opens what the options name for a command that needs the prefix table
// (lookup, dump, stats) or the per-AS table (prefixes).
bool OpenSource(const GlobalOptions& opts, unsigned need, QueryEngine& engine)
{
  // One of -i and -a is enough to select the coalesced files, which is why both are tested here,
  // before the defaults are filled in below and the difference is lost.
  const bool coalesced = !opts.ipv4Db.empty() || !opts.asDb.empty();
  if (!opts.db.empty() && coalesced) {
    Error("-d names an Ostrel database, -i and -a mkostreldb's files: give one or the other");
    return false;
  }
  // With "-i my.db" alone, a command that needs the per-AS table reads as2ipv4.db from the working
  // directory, and the reverse holds for -a alone.
  std::string ipv4Db = opts.ipv4Db.empty() ? kDefaultIpv4Db : opts.ipv4Db;
  std::string asDb = opts.asDb.empty() ? kDefaultAsDb : opts.asDb;
  bool useDb = !opts.db.empty();
  if (!useDb && !coalesced) {
    // Only the file this command depends on is probed: the AS-to-prefix table for prefixes, the
    // IPv4 table for the others. Having just ipv42as.db is therefore enough for lookup but not for
    // prefixes.
    const bool needAs = need & QueryEngine::kNeedAsTable;
    // ostrel.db wins whenever it is present, even with the coalesced files beside it; to read
    // those in such a directory, -i or -a has to be given.
    if (Exists(kDefaultDb)) {
      useDb = true;
    } else if (!(needAs ? Exists(asDb) : Exists(ipv4Db))) {
      // Said here rather than left to the open below, which could name just one file, while the
      // user may supply either of two.
      Error(std::string("no database: neither '") + kDefaultDb + "' nor '" + (needAs ? asDb : ipv4Db) +
            "' is here (build one with 'ostrel build FILE')");
      return false;
    }
  }
  if (useDb) {
    if (!engine.OpenDatabase(opts.db.empty() ? kDefaultDb : opts.db, opts.verify)) {
      Error(engine.Error());
      return false;
    }
    return true;
  }
  // Reached only for the coalesced files, whether they were named or found by default. The request
  // is refused rather than ignored, so that nobody takes unchecked answers for verified ones.
  if (opts.verify) {
    Error("--verify: " + (need & QueryEngine::kNeedAsTable ? asDb : ipv4Db) +
          " is mkostreldb's coalesced table, which carries no checksums (use an Ostrel database)");
    return false;
  }
  if (!engine.OpenCoalescedFiles(ipv4Db, asDb, need)) {
    Error(engine.Error());
    return false;
  }
  return true;
}

// ---- lookup ----

int RunLookup(const GlobalOptions& opts, const std::vector<std::string>& args)
{
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  // Tested before any output exists, so a database without names gives one error and no partial
  // answers.
  if (opts.names && !engine.HasNames()) {
    Error("--names: " + engine.SourceName() + " holds no AS names (build it with 'ostrel build --names FILE ...')");
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  LookupWriter writer(engine, out, {opts.json, opts.moreSpecifics, opts.names});
  // Errors and misses are collected instead of ending the run: the remaining queries still get
  // their answers, and the exit status is worked out once at the end.
  bool anyError = false, anyUnrouted = false;
  const auto report = [&](const std::string& where, std::string_view why, std::string_view query) {
    std::string shown;
    AppendEscapedText(shown, query);
    // The answers so far first, so that a terminal shows both in order.
    out.Flush();
    // "line 3: malformed address or prefix 'bogus'", "argument 2: '2001:db8::1': IPv6, but ..."
    if (why == kMalformedQuery)
      Error(where + ": " + std::string(why) + " '" + shown + "'");
    else
      Error(where + ": '" + shown + "': " + std::string(why));
  };
  auto readStdin = [&]() {
    LineReader reader(STDIN_FILENO);
    const LookupStreamResult r = AnswerLines(writer, reader, out, [&](uint64_t line, std::string_view why, std::string_view q) {
      report("line " + std::to_string(line), why, q);
    });
    // Only errors are taken over from the stream. Unrouted input lines leave anyUnrouted alone,
    // since status 1 is kept for queries given as arguments.
    anyError |= r.errors != 0;
    // When the output has failed as well, the read error is left unsaid: CloseOutput reports that
    // failure, or keeps silent when the reader has left.
    if (r.readError != 0 && !r.outputFailed) {
      out.Flush();
      Error(std::string("reading standard input: ") + std::strerror(r.readError));
      anyError = true;
    }
  };
  if (args.empty()) {
    readStdin();
  } else {
    // Once the output has failed, further answers would go nowhere, so the remaining arguments are
    // skipped and CloseOutput turns the failure into status 2.
    for (size_t i = 0; i < args.size() && !out.Failed(); ++i) {
      if (args[i] == "-") {
        readStdin();
        continue;
      }
      std::string why;
      switch (writer.Answer(args[i], &why)) {
        case LookupOutcome::Routed: break;
        case LookupOutcome::Unrouted: anyUnrouted = true; break;
        case LookupOutcome::Error:
          anyError = true;
          // Arguments are counted from 1 in messages, so index 0 is shown as "argument 1". The
          // query is trimmed for display.
          report("argument " + std::to_string(i + 1), why, TrimQuery(args[i]));
          break;
      }
    }
  }
  if (!CloseOutput(out))
    return kError;
  return anyError ? kError : anyUnrouted ? kNotFound : kOk;
}

// ---- prefixes ----

int RunPrefixes(const GlobalOptions& opts, const std::vector<std::string>& args)
{
  if (args.empty()) {
    Error("prefixes: give at least one AS number (see 'ostrel prefixes --help')");
    return kError;
  }
  // All numbers are parsed before a database is opened or a line written: a typing error in the
  // third argument gives status 2 and no output for the first two.
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t as;
    if (!ParseAsArgument(args[i], as)) {
      std::string shown;
      AppendEscapedText(shown, args[i]);
      Error("argument " + std::to_string(i + 1) + ": malformed AS number '" + shown + "'");
      return kError;
    }
    numbers.push_back(as);
  }
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedAsTable, engine))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  // False when some AS has no prefix. The others have been written by then, so status 1 can come
  // with useful output.
  const bool all = WritePrefixes(engine, numbers, {opts.json, opts.coalesced, opts.withAs}, out);
  if (!CloseOutput(out))
    return kError;
  return all ? kOk : kNotFound;
}

// ---- pflist ----

struct PflistOptions {
  std::string catalogue;
  // --except and --except-file may be repeated and add up; for the single-valued options the last
  // one given counts.
  std::vector<std::string> except;
  std::vector<std::string> exceptFiles;
  std::string format = "plain";
  std::string name = "ostrel";
};

// Tries the file before ASes::Load does, so that the message can name the file, its role (what)
// and the system's reason. The handle is closed again at once, so a success says nothing about the
// contents.
bool Readable(const std::string& path, const std::string& what)
{
  // On Linux, fopen in mode "r" succeeds on a directory and only reading fails, hence the separate
  // fstat test, which supplies the EISDIR text.
  std::FILE* f = std::fopen(path.c_str(), "r");
  std::string why;
  struct stat st;
  if (f == nullptr)
    why = std::strerror(errno);
  else if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode))
    why = std::strerror(EISDIR);
  if (f != nullptr)
    std::fclose(f);
  if (why.empty())
    return true;
  Error("cannot open " + what + " '" + path + "': " + why);
  return false;
}

int RunPflist(const GlobalOptions& opts, const PflistOptions& o)
{
  // The options are checked from here on before any file is opened, so a wrong format or name is
  // reported even when the files are missing too.
  if (o.catalogue.empty()) {
    Error("pflist: --catalogue FILE is required (see 'ostrel pflist --help')");
    return kError;
  }
  PfListFormat format;
  if (!ParsePfListFormat(o.format, format)) {
    Error("pflist: unknown format '" + o.format + "' (plain, json, cisco, juniper or bird)");
    return kError;
  }
  // The name has to stand as one bare word in a router configuration, so whitespace, quotes,
  // semicolons, braces and square brackets are refused: "MY LIST" fails on its space,
  // "CUSTOMERS-V4" passes. The rule holds for every format, plain and json included.
  if (o.name.empty() || o.name.find_first_of(" \t\n\"'{};[]") != std::string::npos) {
    Error("pflist: list name '" + o.name + "' must be one word without quotes or brackets");
    return kError;
  }
  // Exceptions and the resulting list are both of type Ipv4Prefix, so this command works on IPv4
  // alone. The prefixes of --except and of the files go into this one vector, and their order on
  // the command line makes no difference between the two options.
  std::vector<Ipv4Prefix> exceptions;
  for (const auto& text : o.except) {
    Ipv4Prefix prefix;
    if (!Ipv4Prefix::Parse(text, prefix)) {
      Error("--except: malformed prefix '" + text + "'");
      return kError;
    }
    exceptions.push_back(prefix);
  }
  for (const auto& path : o.exceptFiles) {
    std::string error;
    if (!ReadExceptFile(path, exceptions, error)) {
      Error(error);
      return kError;
    }
  }
  const std::string asDb = opts.asDb.empty() ? kDefaultAsDb : opts.asDb;
  // The catalogue is tried first and the || stops at the first failure, so just one of the two
  // files is reported.
  if (!Readable(o.catalogue, "catalogue") || !Readable(asDb, "AS-to-prefix database"))
    return kError;
  ASes ases;
  if (!ases.Load(o.catalogue, asDb)) {
    // The catalogue says what failed on standard error (see Run).
    Error("cannot load catalogue '" + o.catalogue + "' with AS-to-prefix database '" + asDb + "'");
    return kError;
  }
  std::vector<Ipv4Prefix> list;
  // The list is written even when this returns false, so that a router format still yields its
  // output; the result only decides between status 0 and 1.
  bool found = ases.MakePfList(list, exceptions);
  OutputBuffer out(STDOUT_FILENO);
  WritePfList(out, list, format, o.name);
  if (!CloseOutput(out))
    return kError;
  return found ? kOk : kNotFound;
}

// ---- dump and stats ----

int RunDump(const GlobalOptions& opts)
{
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  // The number of lines written doubles as the result: an empty table ends with status 1, like a
  // query that found nothing.
  const uint64_t lines = WriteRouteViews(engine, out);
  if (!CloseOutput(out))
    return kError;
  return lines == 0 ? kNotFound : kOk;
}

int RunStats(const GlobalOptions& opts)
{
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedPrefixTable, engine))
    return kError;
  OutputBuffer out(STDOUT_FILENO);
  WriteStats(engine, opts.json, out);
  return CloseOutput(out) ? kOk : kError;
}

// ---- check ----

int RunCheck(const GlobalOptions& opts, const std::vector<std::string>& args)
{
  if (args.size() > 1) {
    Error("check: one database at a time ('" + args[1] + "' is one too many)");
    return kError;
  }
  DbFile db;
  // A FILE argument goes before -d, and -d before the default name.
  if (!db.Open(!args.empty() ? args[0] : !opts.db.empty() ? opts.db : kDefaultDb)) {
    Error(db.Error());
    return kError;
  }
  // Open has dealt with a file that cannot be opened as a database at all; Verify goes on to
  // collect the damage, and each entry becomes an error line of its own, so one run shows the
  // whole extent.
  if (!db.Verify()) {
    for (const auto& damage : db.Damage())
      Error(damage);
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  out.Put("ok\n");
  return CloseOutput(out) ? kOk : kError;
}

// ---- export ----

int RunExport(const GlobalOptions& opts, const ExportOptions& o)
{
  // An absent --format gets its own message, because "unknown format ''" would not tell the user
  // what to add.
  if (o.format != "mmdb") {
    Error(o.format.empty() ? "export: --format mmdb is required (see 'ostrel export --help')"
                           : "export: unknown format '" + o.format + "' (mmdb)");
    return kError;
  }
  if (o.output.empty()) {
    Error("export: -o FILE is required (see 'ostrel export --help')");
    return kError;
  }
  // Refused instead of ignored: otherwise "-i FILE" would silently export ostrel.db, not the table
  // the user named.
  if (!opts.ipv4Db.empty() || !opts.asDb.empty()) {
    Error("export: writes from an Ostrel database (-d), not from mkostreldb's coalesced files");
    return kError;
  }
  Database db;
  // Both the open and, with --verify, the checksums have to succeed before WriteMmdb is called, so
  // a database found damaged leaves the output file untouched. The || also keeps Verify from
  // running on a database that did not open.
  if (!db.Open(opts.db.empty() ? kDefaultDb : opts.db) || (opts.verify && !db.Verify())) {
    Error(db.Error());
    return kError;
  }
  MmdbReport report;
  std::string error;
  if (!WriteMmdb(db, o.output, MmdbOptions{}, report, error)) {
    Error(error);
    return kError;
  }
  return kOk;
}

// ---- command line ----

const option kGlobalOptions[] = {
  {"db", required_argument, nullptr, 'd'},        {"ipv4-db", required_argument, nullptr, 'i'},
  {"as-db", required_argument, nullptr, 'a'},     {"json", no_argument, nullptr, kOptJson},
  {"verify", no_argument, nullptr, kOptVerify},   {"help", no_argument, nullptr, 'h'},
  {"version", no_argument, nullptr, kOptVersion}, {nullptr, 0, nullptr, 0},
};

// One table serves all commands, and Run sorts out which option fits which command. --verify and
// --version are not in it, so they must stand before the command word. getopt_long accepts
// unambiguous abbreviations, and a new name here can make one ambiguous; an exact match such as
// --name still beats --names.
const option kCommandOptions[] = {
  {"db", required_argument, nullptr, 'd'},
  {"ipv4-db", required_argument, nullptr, 'i'},
  {"as-db", required_argument, nullptr, 'a'},
  {"json", no_argument, nullptr, kOptJson},
  {"help", no_argument, nullptr, 'h'},
  {"more-specifics", no_argument, nullptr, kOptMoreSpecifics},
  {"names", no_argument, nullptr, kOptNames},
  {"coalesced", no_argument, nullptr, kOptCoalesced},
  {"with-as", no_argument, nullptr, kOptWithAs},
  {"catalogue", required_argument, nullptr, kOptCatalogue},
  {"except", required_argument, nullptr, kOptExcept},
  {"except-file", required_argument, nullptr, kOptExceptFile},
  {"format", required_argument, nullptr, kOptFormat},
  {"name", required_argument, nullptr, kOptName},
  {"output", required_argument, nullptr, 'o'},
  {nullptr, 0, nullptr, 0},
};

// Also the list of known commands: Run rejects a word that is not a key here. A new command needs
// its own branch at the end of Run as well, because whatever falls through there is run as stats.
// build has no entry since Run hands it over before the search.
const std::map<std::string, const char*> kCommandUsage = {
  {"lookup", kLookupUsage}, {"prefixes", kPrefixesUsage}, {"pflist", kPflistUsage},
  {"dump", kDumpUsage},     {"stats", kStatsUsage},       {"check", kCheckUsage},
  {"export", kExportUsage},
};

// Options that belong to one command only.
const std::map<int, std::pair<const char*, const char*>> kOwnOptions = {
  {kOptMoreSpecifics, {"lookup", "--more-specifics"}}, {kOptNames, {"lookup", "--names"}},
  {kOptCoalesced, {"prefixes", "--coalesced"}},        {kOptWithAs, {"prefixes", "--with-as"}},
  {kOptCatalogue, {"pflist", "--catalogue"}},          {kOptExcept, {"pflist", "--except"}},
  {kOptExceptFile, {"pflist", "--except-file"}},       {kOptFormat, {"pflist", "--format"}},
  {kOptName, {"pflist", "--name"}},                    {'o', {"export", "-o"}},
};

// Scans the options in two passes around the command word, both filling the same GlobalOptions,
// then checks the arguments and passes them to one Run function, whose result is the exit status.
// Handing over build and rejecting unknown commands come between the passes, so the second one can
// rely on a known command and its usage text.
int Run(int argc, char* argv[])
{
  // A reader of standard output that leaves shows as EPIPE, which ends the
  // run with status 2, instead of a silent death by signal.
  ::signal(SIGPIPE, SIG_IGN);
  // The catalogue reports load failures through the logger: show them here.
  Ravek::SysLogger::SetSink([](const Ravek::SysLogger::Record& r) { Error(r.message); });

  GlobalOptions opts;
  // getopt_long prints its own message for a bad option, so the default branches of both scans add
  // only the hint about --help.
  opterr = 1;
  int opt;
  // Options before the command; '+' stops at the command word.
  while ((opt = getopt_long(argc, argv, "+d:i:a:h", kGlobalOptions, nullptr)) != -1) {
    switch (opt) {
      case 'd': opts.db = optarg; break;
      case 'i': opts.ipv4Db = optarg; break;
      case 'a': opts.asDb = optarg; break;
      case kOptJson: opts.json = true; break;
      case kOptVerify: opts.verify = true; break;
      case 'h': std::cout << kUsage; return kOk;
      case kOptVersion: std::cout << "ostrel " << OSTREL_VERSION << '\n'; return kOk;
      default: std::cerr << "Try 'ostrel --help'.\n"; return kError;
    }
  }
  // A missing command is an error, so the usage goes to standard error with status 2; when asked
  // for with -h it goes to standard output with status 0.
  if (optind >= argc) {
    std::cerr << kUsage;
    return kError;
  }
  const std::string command = argv[optind];
  // build writes a database and opens none: its options are its own.
  if (command == "build")
    return Ravek::Ostrel::RunBuildCommand(argc - optind, argv + optind, "ostrel " OSTREL_VERSION);
  auto usage = kCommandUsage.find(command);
  if (usage == kCommandUsage.end()) {
    Error("unknown command '" + command + "' (see 'ostrel --help')");
    return kError;
  }

  // The command's own options may come before or after its arguments.
  int subArgc = argc - optind;
  // The command word stays in front as element 0, which getopt_long takes for the program name and
  // skips. Its messages in the second scan therefore begin with the command, such as "lookup:".
  char** subArgv = argv + optind;
  optind = 0;  // restart scanning (glibc: 0 also resets its state)
  PflistOptions pflist;
  ExportOptions exportOptions;
  while ((opt = getopt_long(subArgc, subArgv, "d:i:a:o:h", kCommandOptions, nullptr)) != -1) {
    // kOwnOptions can name just one owner per option and gives --format to pflist, so the use by
    // export has to be taken out before the ownership test below would reject it.
    if (opt == kOptFormat && command == "export") {
      exportOptions.format = optarg;
      continue;
    }
    // Options that several commands share, and the '?' of a bad option, have no entry and go on to
    // the switch. An option of another command is an error rather than being ignored.
    if (auto own = kOwnOptions.find(opt); own != kOwnOptions.end() && command != own->second.first) {
      // Wrapped in a std::string so that the text is compared; two const char pointers would
      // compare addresses.
      if (own->second.first == std::string("pflist"))
        Error(command + ": --catalogue, --except, --except-file, --format and --name belong to pflist" +
              (opt == kOptFormat ? " (--format also to export)" : ""));
      else
        Error(command + ": " + own->second.second + " belongs to " + own->second.first);
      return kError;
    }
    switch (opt) {
      case 'd': opts.db = optarg; break;
      case 'i': opts.ipv4Db = optarg; break;
      case 'a': opts.asDb = optarg; break;
      case kOptJson: opts.json = true; break;
      case 'h': std::cout << usage->second; return kOk;
      case kOptMoreSpecifics: opts.moreSpecifics = true; break;
      case kOptNames: opts.names = true; break;
      case kOptCoalesced: opts.coalesced = true; break;
      case kOptWithAs: opts.withAs = true; break;
      case kOptCatalogue: pflist.catalogue = optarg; break;
      case kOptExcept: pflist.except.push_back(optarg); break;
      case kOptExceptFile: pflist.exceptFiles.push_back(optarg); break;
      case kOptFormat: pflist.format = optarg; break;
      case kOptName: pflist.name = optarg; break;
      case 'o': exportOptions.output = optarg; break;
      default: std::cerr << "Try 'ostrel " << command << " --help'.\n"; return kError;
    }
  }
  // After the scan optind is the index in subArgv of the first argument that is not an option, and
  // the reordering has put all of them from there to the end.
  std::vector<std::string> args(subArgv + optind, subArgv + subArgc);
  // Applied after the scan, so --json beats --format in either order: "pflist --json --format
  // cisco" writes JSON.
  if (opts.json && command == "pflist")
    pflist.format = "json";
  // These four take options only. A stray word is refused because it is probably a file meant for
  // -d, which would otherwise be ignored while another database answered.
  if (!args.empty() && (command == "pflist" || command == "dump" || command == "stats" || command == "export")) {
    Error(command + ": unexpected argument '" + args[0] + "'");
    return kError;
  }

  if (command == "lookup")
    return RunLookup(opts, args);
  if (command == "prefixes")
    return RunPrefixes(opts, args);
  if (command == "pflist")
    return RunPflist(opts, pflist);
  if (command == "dump")
    return RunDump(opts);
  if (command == "check")
    return RunCheck(opts, args);
  if (command == "export")
    return RunExport(opts, exportOptions);
  // Only stats is left at this point, since unknown words were rejected against kCommandUsage and
  // build has returned.
  return RunStats(opts);
}

}  // namespace

int main(int argc, char* argv[])
{
  // Run is passed as a callable, with the name for the messages and the error status, so that an
  // exception leaving it ends like any other error.
  return CommandMain("ostrel", kError, [&] { return Run(argc, argv); });
}
