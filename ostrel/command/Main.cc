// ostrel: answers from the Ostrel database (or from the coalesced files that
// mkostreldb writes). The command line only: the answers are written by the
// library (ostrel/queries/QueryEngine.hh, ostrel/queries/Lookup.hh,
// ostrel/queries/Reports.hh).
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

#include "ostrel/database/Build.hh"
#include "libRavek/RavekCommandMain.hh"
#include "ostrel/command/DatabaseFault.hh"
#include "ostrel/database/DbFile.hh"
#include "ostrel/queries/LineReader.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/exports/MmdbWriter.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/lists/PrefixList.hh"
#include "ostrel/lists/ListBuilder.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/queries/Reports.hh"

namespace {

using namespace Ravek::Ostrel;

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

constexpr int kOk = 0;
constexpr int kNotFound = 1;
constexpr int kError = 2;

constexpr const char* kDefaultDb = "ostrel.db";
constexpr const char* kDefaultIpv4Db = "ipv42as.db";
constexpr const char* kDefaultAsDb = "as2ipv4.db";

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
  pflist [ASN ...] [--catalogue F]
                         router prefix list of what ASes announce;
                         "ostrel pflist --help"
  dump                   the table as RouteViews text
  stats                  provenance and figures of the database
  check [FILE]           verify every checksum and table of an Ostrel
                         database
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

const char* const kPflistUsage = R"(Usage: ostrel pflist [OPTIONS] [ASN ...] [--catalogue FILE]

The prefix list a router needs to accept what the ASes announce: from the
Ostrel database (-d), exactly the prefixes the ASes announced, IPv4 and
IPv6, and nothing else. ASN is a number, optionally written AS15169; the
ASes of a catalogue (JSON: {"ASes": [{"number": 64500, ...}, ...]}) are
added with --catalogue (only their numbers are read).

  -4, -6                     one family only (default: both, each as its
                             own list where the format separates them)
  -A, --aggregate            fewer lines with ranges that accept exactly
                             the same prefixes (192.0.2.0/24 and
                             192.0.3.0/24 give 192.0.2.0/23 ge 24 le 24)
  -R, --allow-more-specifics N
                             also accept every prefix inside an
                             announcement down to length N (operators
                             use 24 for IPv4, 48 for IPv6)
  -m, --max-length N         leave out announcements longer than N
      --except PREFIX        leave out the announcements that overlap
                             PREFIX: that lie inside it or hold it; an
                             address is its host prefix (/32, /128)
      --except-file FILE     the same for each prefix or address of FILE,
                             one per line ('#' starts a comment)
      --except-inside        leave out only the announcements inside an
                             exception, not those that hold one
      --format FORMAT        plain (default), json, cisco, cisco-xr,
                             arista, juniper, juniper-rfl, nokia,
                             mikrotik, bird, openbgpd, template
      --template TEXT        the text of each entry for --format template
      --name NAME            the list's name (default "ostrel"); letters,
                             digits and '_' pass in every format (the
                             rules of each are below)
      --json                 the same as --format json

With both families, -R and -m take a length per family, IPV4,IPV6 (such
as -R 24,48); with -4 or -6 one length.

An exception leaves out every announcement it overlaps, the safe reading:
"--except 8.8.8.8/32" leaves out 8.0.0.0/8 when that was announced, not
only 8.8.8.0/24. With --except-inside, 8.0.0.0/8 stays.

Formats: plain is one entry per line, "192.0.2.0/24" or, for a range,
"192.0.2.0/23{24,24}" (the prefixes inside 192.0.2.0/23 of lengths 24 to
24), after "# " comment lines. json is one object {"name", "ases",
"comments", "ipv4", "ipv6"}, each family an array of {"prefix", "exact"}
with "ge" and "le" for a range. The other formats are below. The
comments name the ASes, the database with its build time and inputs, and
the options.

An empty list (the ASes announced nothing left in a family asked for) is
still a valid list that denies everything, such as
"ip prefix-list NAME seq 5 deny 0.0.0.0/0 le 32", with a comment saying
that it is empty. From mkostreldb's coalesced files (-a), the list holds
their coalesced IPv4 prefixes, not what was announced, and says so.

Exit status: 0, 1 when the whole list is empty, 2 on error.

Example:
  $ ostrel pflist -4 -A --format cisco --name CUSTOMERS AS64500
  ! ASes: AS64500
  ! ...
  no ip prefix-list CUSTOMERS
  ip prefix-list CUSTOMERS seq 5 permit 192.0.2.0/23 ge 24 le 24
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
header and section directory, the checksum of every section, then every
table's structure: the checks of --verify, every one. Prints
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

struct ExportOptions {
  std::string format;
  std::string output;
};

struct GlobalOptions {
  std::string db;
  std::string ipv4Db;
  std::string asDb;
  bool verify = false;
  bool json = false;
  bool moreSpecifics = false;
  bool names = false;
  bool coalesced = false;
  bool withAs = false;
};

enum OptionCode {
  kOptJson = 1000,
  kOptVersion,
  kOptVerify,
  kOptCatalogue,
  kOptExcept,
  kOptExceptFile,
  kOptFormat,
  kOptName,
  kOptTemplate,
  kOptExceptInside,
  kOptMoreSpecifics,
  kOptNames,
  kOptCoalesced,
  kOptWithAs,
};

void Error(const std::string& message)
{
  std::cerr << "ostrel: " << message << '\n';
}

// Ends the output: true when it all reached standard output. A reader that
// left (EPIPE) fails silently; any other failure is said once.
bool CloseOutput(OutputBuffer& out)
{
  if (out.Flush())
    return true;
  if (!out.BrokenPipe())
    Error(std::string("writing standard output: ") + std::strerror(out.ErrorNumber()));
  return false;
}

bool Exists(const std::string& path)
{
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Opens what the options name for a command that needs the prefix table
// (lookup, dump, stats) or the per-AS table (prefixes).
bool OpenSource(const GlobalOptions& opts, unsigned need, QueryEngine& engine)
{
  const bool coalesced = !opts.ipv4Db.empty() || !opts.asDb.empty();
  if (!opts.db.empty() && coalesced) {
    Error("-d names an Ostrel database, -i and -a mkostreldb's files: give one or the other");
    return false;
  }
  std::string ipv4Db = opts.ipv4Db.empty() ? kDefaultIpv4Db : opts.ipv4Db;
  std::string asDb = opts.asDb.empty() ? kDefaultAsDb : opts.asDb;
  bool useDb = !opts.db.empty();
  if (!useDb && !coalesced) {
    const bool needAs = need & QueryEngine::kNeedAsTable;
    if (Exists(kDefaultDb)) {
      useDb = true;
    } else if (!(needAs ? Exists(asDb) : Exists(ipv4Db))) {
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
  if (opts.names && !engine.HasNames()) {
    Error("--names: " + engine.SourceName() + " holds no AS names (build it with 'ostrel build --names FILE ...')");
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  LookupWriter writer(engine, out, {opts.json, opts.moreSpecifics, opts.names});
  bool anyError = false, anyUnrouted = false, changed = false;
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
    anyError |= r.errors != 0;
    changed |= r.sourceChanged;
    if (r.readError != 0 && !r.outputFailed) {
      out.Flush();
      Error(std::string("reading standard input: ") + std::strerror(r.readError));
      anyError = true;
    }
  };
  if (args.empty()) {
    readStdin();
  } else {
    for (size_t i = 0; i < args.size() && !out.Failed() && !changed; ++i) {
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
          report("argument " + std::to_string(i + 1), why, TrimQuery(args[i]));
          break;
      }
    }
  }
  // A database written into meanwhile may have given answers from a mix.
  if (changed || engine.SourceChangedInPlace()) {
    CloseOutput(out);
    Error(std::string(kDbChangedInUse));
    return kError;
  }
  if (!CloseOutput(out))
    return kError;
  return anyError ? kError : anyUnrouted ? kNotFound : kOk;
}

// ---- prefixes ----

// The AS number arguments, appended to numbers; false, with the first bad
// one said, when one is no AS number.
bool ParseAsArguments(const std::vector<std::string>& args, std::vector<uint32_t>& numbers)
{
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t as;
    if (!ParseAsArgument(args[i], as)) {
      std::string shown;
      AppendEscapedText(shown, args[i]);
      Error("argument " + std::to_string(i + 1) + ": malformed AS number '" + shown + "'");
      return false;
    }
    numbers.push_back(as);
  }
  return true;
}

int RunPrefixes(const GlobalOptions& opts, const std::vector<std::string>& args)
{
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
  const bool all = WritePrefixes(engine, numbers, {opts.json, opts.coalesced, opts.withAs}, out);
  if (!CloseOutput(out))
    return kError;
  return all ? kOk : kNotFound;
}

// ---- pflist ----

struct PflistOptions {
  std::string catalogue;
  std::vector<std::string> except;
  std::vector<std::string> exceptFiles;
  bool exceptInside = false;
  std::string format = "plain";
  std::string name = "ostrel";
  std::string templateText;
  bool ipv4 = false;  // -4
  bool ipv6 = false;  // -6
  bool aggregate = false;
  std::string moreSpecifics;  // -R as given
  std::string maxLength;      // -m as given
};

// A length option's value: one length per family asked for, "N" for one,
// "N4,N6" for both. False with the reason said.
bool ParseLengths(const char* option, const std::string& text, const PrefixListOptions& list, unsigned& v4, unsigned& v6)
{
  const auto number = [](std::string_view t, unsigned& n) {
    if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    n = static_cast<unsigned>(std::stoul(std::string(t)));
    return true;
  };
  std::string shown;
  AppendEscapedText(shown, text);
  const size_t comma = text.find(',');
  const bool both = list.ipv4 && list.ipv6;
  if (both && comma == std::string::npos) {
    Error(std::string("pflist: ") + option + " " + shown +
          ": give one length per family, IPV4,IPV6 (such as 24,48), or one with -4 or -6");
    return false;
  }
  if (!both && comma != std::string::npos) {
    Error(std::string("pflist: ") + option + " " + shown + ": one length with " + (list.ipv4 ? "-4" : "-6"));
    return false;
  }
  unsigned a = 0, b = 0;
  const bool ok = both ? number(std::string_view(text).substr(0, comma), a) && number(std::string_view(text).substr(comma + 1), b)
                       : number(text, a);
  if (!ok) {
    Error(std::string("pflist: ") + option + ": malformed length '" + shown + "'");
    return false;
  }
  if (both) {
    v4 = a;
    v6 = b;
  } else {
    (list.ipv4 ? v4 : v6) = a;
  }
  if (v4 > Ravek::Ipv4Family::Bits || v6 > Ravek::Ipv6Family::Bits) {
    Error(std::string("pflist: ") + option + " " + shown + ": a length is at most 32 for IPv4 and 128 for IPv6");
    return false;
  }
  return true;
}

int RunPflist(const GlobalOptions& opts, const PflistOptions& o, const std::vector<std::string>& args)
{
  PrefixListStyle style;
  if (!ParsePrefixListFormat(o.format, style.format)) {
    std::string shown;
    AppendEscapedText(shown, o.format);
    Error("pflist: unknown format '" + shown +
          "' (plain, json, cisco, cisco-xr, arista, juniper, juniper-rfl, nokia, mikrotik, bird, openbgpd or template)");
    return kError;
  }
  style.name = o.name;
  style.templateText = o.templateText;
  std::string error;
  // The name and template first, before anything is read.
  if (!CheckPrefixListStyle(PrefixList{}, style, error)) {
    Error("pflist: " + error);
    return kError;
  }
  std::vector<uint32_t> ases;
  if (!ParseAsArguments(args, ases))
    return kError;
  if (!o.catalogue.empty() && !ReadCatalogueAses(o.catalogue, ases, error)) {
    Error(error);
    return kError;
  }
  if (args.empty() && o.catalogue.empty()) {
    Error("pflist: give AS numbers or --catalogue FILE (see 'ostrel pflist --help')");
    return kError;
  }
  PrefixListOptions options;
  options.aggregate = o.aggregate;
  options.exceptInside = o.exceptInside;
  for (const auto& text : o.except) {
    if (!ParseExceptionPrefix(text, options.exceptions)) {
      std::string shown;
      AppendEscapedText(shown, text);
      Error("pflist: --except: malformed prefix or address '" + shown + "'");
      return kError;
    }
  }
  for (const auto& path : o.exceptFiles) {
    if (!ReadExceptFile(path, options.exceptions, error)) {
      Error(error);
      return kError;
    }
  }
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedAsTable, engine))
    return kError;
  const bool coalesced = BuiltFromCoalesced(engine);
  if (coalesced && o.ipv6) {
    Error("pflist: -6: " + engine.SourceName() + " holds no IPv6 prefixes (use an Ostrel database)");
    return kError;
  }
  // Both families unless one is asked for; the coalesced files hold IPv4
  // only.
  options.ipv4 = o.ipv4 || !o.ipv6;
  options.ipv6 = !coalesced && (o.ipv6 || !o.ipv4);
  if ((!o.moreSpecifics.empty() &&
       !ParseLengths("-R", o.moreSpecifics, options, options.moreSpecifics4, options.moreSpecifics6)) ||
      (!o.maxLength.empty() && !ParseLengths("-m", o.maxLength, options, options.maxLength4, options.maxLength6)))
    return kError;
  if (coalesced)
    Error("pflist: warning: " + engine.SourceName() +
          " holds mkostreldb's coalesced prefixes, not the prefixes as announced: the list accepts those "
          "(build an Ostrel database for the announcements)");
  const PrefixList list = BuildPrefixList(engine, ases, options);
  if (!CheckPrefixListStyle(list, style, error)) {
    Error("pflist: " + error);
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  WritePrefixList(list, style, out);
  if (!CloseOutput(out))
    return kError;
  return list.Empty() ? kNotFound : kOk;
}

// ---- dump and stats ----

int RunDump(const GlobalOptions& opts)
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
  // The checks of --verify, every one.
  Database db;
  if (!db.Open(!args.empty() ? args[0] : !opts.db.empty() ? opts.db : kDefaultDb)) {
    Error(db.Error());
    return kError;
  }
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
  if (o.format != "mmdb") {
    Error(o.format.empty() ? "export: --format mmdb is required (see 'ostrel export --help')"
                           : "export: unknown format '" + o.format + "' (mmdb)");
    return kError;
  }
  if (o.output.empty()) {
    Error("export: -o FILE is required (see 'ostrel export --help')");
    return kError;
  }
  if (!opts.ipv4Db.empty() || !opts.asDb.empty()) {
    Error("export: writes from an Ostrel database (-d), not from mkostreldb's coalesced files");
    return kError;
  }
  Database db;
  std::string error;
  if (!db.Open(opts.db.empty() ? kDefaultDb : opts.db) || !CheckMmdbOutput(db, o.output, error) ||
      (opts.verify && !db.Verify())) {
    Error(error.empty() ? db.Error() : error);
    return kError;
  }
  MmdbReport report;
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
  {"template", required_argument, nullptr, kOptTemplate},
  {"except-inside", no_argument, nullptr, kOptExceptInside},
  {"aggregate", no_argument, nullptr, 'A'},
  {"allow-more-specifics", required_argument, nullptr, 'R'},
  {"max-length", required_argument, nullptr, 'm'},
  {"output", required_argument, nullptr, 'o'},
  {nullptr, 0, nullptr, 0},
};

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
  {kOptTemplate, {"pflist", "--template"}},            {kOptExceptInside, {"pflist", "--except-inside"}},
  {'A', {"pflist", "-A"}},                             {'R', {"pflist", "-R"}},
  {'m', {"pflist", "-m"}},                             {'4', {"pflist", "-4"}},
  {'6', {"pflist", "-6"}},
};

int Run(int argc, char* argv[])
{
  // A reader of standard output that leaves shows as EPIPE, which ends the
  // run with status 2, instead of a silent death by signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A database truncated under the mapping ends the run with one line.
  EndRunOnDatabaseFault(kError);
  // The catalogue reports load failures through the logger: show them here.
  Ravek::SysLogger::SetSink([](const Ravek::SysLogger::Record& r) { Error(r.message); });

  GlobalOptions opts;
  // A file option names a file: an empty name is an error, never the default.
  const auto fileOption = [](const char* option, std::string& field) {
    if (*optarg == '\0') {
      Error(std::string("option '") + option + "' needs a file, not an empty name");
      return false;
    }
    field = optarg;
    return true;
  };
  opterr = 1;
  int opt;
  // Options before the command; '+' stops at the command word.
  while ((opt = getopt_long(argc, argv, "+d:i:a:h", kGlobalOptions, nullptr)) != -1) {
    switch (opt) {
      case 'd': if (!fileOption("-d", opts.db)) return kError; break;
      case 'i': if (!fileOption("-i", opts.ipv4Db)) return kError; break;
      case 'a': if (!fileOption("-a", opts.asDb)) return kError; break;
      case kOptJson: opts.json = true; break;
      case kOptVerify: opts.verify = true; break;
      case 'h': std::cout << kUsage; return kOk;
      case kOptVersion: std::cout << "ostrel " << OSTREL_VERSION << '\n'; return kOk;
      default: std::cerr << "Try 'ostrel --help'.\n"; return kError;
    }
  }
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
  char** subArgv = argv + optind;
  optind = 0;  // restart scanning (glibc: 0 also resets its state)
  PflistOptions pflist;
  ExportOptions exportOptions;
  while ((opt = getopt_long(subArgc, subArgv, "d:i:a:o:hAR:m:46", kCommandOptions, nullptr)) != -1) {
    if (opt == kOptFormat && command == "export") {
      exportOptions.format = optarg;
      continue;
    }
    if (auto own = kOwnOptions.find(opt); own != kOwnOptions.end() && command != own->second.first) {
      Error(command + ": " + own->second.second + " belongs to " + own->second.first +
            (opt == kOptFormat ? " (and export)" : ""));
      return kError;
    }
    switch (opt) {
      case 'd': if (!fileOption("-d", opts.db)) return kError; break;
      case 'i': if (!fileOption("-i", opts.ipv4Db)) return kError; break;
      case 'a': if (!fileOption("-a", opts.asDb)) return kError; break;
      case kOptJson: opts.json = true; break;
      case 'h':
        std::cout << usage->second;
        if (command == "pflist")
          std::cout << '\n' << PrefixListFormatHelp();
        return kOk;
      case kOptMoreSpecifics: opts.moreSpecifics = true; break;
      case kOptNames: opts.names = true; break;
      case kOptCoalesced: opts.coalesced = true; break;
      case kOptWithAs: opts.withAs = true; break;
      case kOptCatalogue: pflist.catalogue = optarg; break;
      case kOptExcept: pflist.except.push_back(optarg); break;
      case kOptExceptFile: pflist.exceptFiles.push_back(optarg); break;
      case kOptFormat: pflist.format = optarg; break;
      case kOptName: pflist.name = optarg; break;
      case kOptTemplate: pflist.templateText = optarg; break;
      case kOptExceptInside: pflist.exceptInside = true; break;
      case 'A': pflist.aggregate = true; break;
      case 'R': pflist.moreSpecifics = optarg; break;
      case 'm': pflist.maxLength = optarg; break;
      case '4': pflist.ipv4 = true; break;
      case '6': pflist.ipv6 = true; break;
      case 'o': exportOptions.output = optarg; break;
      default: std::cerr << "Try 'ostrel " << command << " --help'.\n"; return kError;
    }
  }
  std::vector<std::string> args(subArgv + optind, subArgv + subArgc);
  if (opts.json && command == "pflist")
    pflist.format = "json";
  if (!args.empty() && (command == "dump" || command == "stats" || command == "export")) {
    Error(command + ": unexpected argument '" + args[0] + "'");
    return kError;
  }

  if (command == "lookup")
    return RunLookup(opts, args);
  if (command == "prefixes")
    return RunPrefixes(opts, args);
  if (command == "pflist")
    return RunPflist(opts, pflist, args);
  if (command == "dump")
    return RunDump(opts);
  if (command == "check")
    return RunCheck(opts, args);
  if (command == "export")
    return RunExport(opts, exportOptions);
  return RunStats(opts);
}

}  // namespace

int main(int argc, char* argv[])
{
  return CommandMain("ostrel", kError, [&] { return Run(argc, argv); });
}
