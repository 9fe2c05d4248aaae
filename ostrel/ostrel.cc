// ostrel: queries the databases that mkostreldb builds.
//
//   ostrel [-i IPV42AS_DB] [-a AS2IPV4_DB] [--json] COMMAND [ARGS]
//
// Commands: lookup, prefixes, pflist, dump, stats, check (see Usage below). Exit
// status: 0 success, 1 some query found nothing, 2 error. Nothing here
// changes a database; every error names the file or value and the reason,
// on one line, also for an exception such as running out of memory
// ("ostrel: out of memory").
#include <errno.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <libRavek/RavekSysLogger.hh>

#include "OstrelLookup.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelASes.hh"
#include "RavekOstrelBuild.hh"
#include "RavekOstrelCommandMain.hh"
#include "RavekOstrelDbFile.hh"
#include "RavekOstrelIpv4LpmIndex.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

namespace {

using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::ipv4addr_t;
using Ravek::Ostrel::AS2Ipv4NetDb;
using Ravek::Ostrel::ASes;
using Ravek::Ostrel::CommandMain;
using Ravek::Ostrel::Ipv4Net2ASDb;
using Ravek::Ostrel::Command::ASSet;
using Ravek::Ostrel::Command::JoinASes;
using Ravek::Ostrel::Ipv4LpmIndex;
using Ravek::Ostrel::Ipv4LpmTrie;
using Ravek::Ostrel::Command::DumpJson;
using Ravek::Ostrel::Command::Lookup;
using Ravek::Ostrel::Command::Output;
using Ravek::Ostrel::Command::Trim;

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

constexpr int kOk = 0;
constexpr int kNotFound = 1;
constexpr int kError = 2;

const char* const kUsage = R"(Usage: ostrel [-i IPV42AS_DB] [-a AS2IPV4_DB] [--json] COMMAND [ARGS]

Answers from the databases that mkostreldb builds.

Commands:
  lookup [ADDRESS|PREFIX ...]  origin ASes of each address or prefix;
                               reads one per line from standard input if none
  prefixes ASN ...             prefixes each AS originates, ascending
  pflist --catalogue FILE      coalesced prefix list of a catalogue of ASes
  dump                         prefix-to-origin database as RouteViews text
  stats                        figures of the prefix-to-origin database
  check [FILE]                 verify every checksum of an Ostrel database
                               (default ostrel.db)

Options:
  -i, --ipv4-db FILE  prefix-to-origin database (default ipv42as.db)
  -a, --as-db FILE    AS-to-prefix database (default as2ipv4.db)
      --json          JSON output (for lookup, one object per line)
  -h, --help          this text; "ostrel COMMAND --help" for a command
      --version       version

Exit status: 0 success, 1 some query found nothing, 2 error.

Example:
  $ mkostreldb routeviews-pfx2as.gz && ostrel lookup 8.8.8.8
  8.8.8.8	8.8.8.0/24	15169
)";

const char* const kLookupUsage = R"(Usage: ostrel lookup [--json] [ADDRESS|PREFIX ...]

For an address: the longest matching prefix and its origin ASes.
For a prefix: its own entry, or else the longest entry that covers it
(marked "covering"). An address or prefix that no entry covers is
"unrouted". With no arguments, reads one address or prefix per line from
standard input and writes one answer per line, in order; a malformed line
is answered "error" and reported on standard error with its line number.

Output: QUERY<TAB>PREFIX<TAB>ASES[<TAB>covering], ASes joined with "_"
("-" for none), or QUERY<TAB>unrouted. With --json, one object per line:
{"query", "prefix", "origins", "match": "exact"|"longest"|"covering"|"unrouted"}.

Example:
  $ ostrel lookup 8.8.8.8 192.0.2.0/25
  8.8.8.8	8.8.8.0/24	15169
  192.0.2.0/25	192.0.2.0/24	64500	covering
)";

const char* const kPrefixesUsage = R"(Usage: ostrel prefixes [--json] ASN ...

The prefixes each AS originates, in ascending order, after a count line
"# AS15169: 39 prefixes". ASN is a number, optionally written AS15169.

Example:
  $ ostrel prefixes AS64500
  # AS64500: 1 prefixes
  192.0.2.0/24
)";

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

Writes the prefix-to-origin database as RouteViews prefix-to-AS text,
"network<TAB>length<TAB>ASes" in ascending prefix order, the ASes joined
with "_" ("-" for none), so that "ostrel dump | gzip > f.gz" and
"mkostreldb f.gz" rebuild the same database.
)";

const char* const kStatsUsage = R"(Usage: ostrel stats [--json]

Entries per mask length, number of origin ASes, multi-origin entries,
entries without origin, and the number of addresses covered.
)";

const char* const kCheckUsage = R"(Usage: ostrel check [FILE]

Verifies an Ostrel database (default ostrel.db): its header and section
directory, then the checksum of every section. Prints "ok" (status 0), or
names each damaged part on standard error (status 2), such as
  ostrel: ostrel.db: section 3 (ipv4 entries) at offset 4096: checksum mismatch
)";

struct GlobalOptions {
  std::string ipv4Db = "ipv42as.db";
  std::string asDb = "as2ipv4.db";
  bool json = false;
};

enum OptionCode { kOptJson = 1000, kOptVersion, kOptCatalogue, kOptExcept, kOptExceptFile, kOptFormat, kOptName };

void Error(const std::string& message)
{
  std::cerr << "ostrel: " << message << '\n';
}

// Flushes out; false, with the reason on standard error, when anything
// written failed to reach standard output (a full disk, a closed descriptor
// or pipe).
bool CloseOutput(Output& out)
{
  out.Flush();
  if (!out.Failed())
    return true;
  Error(std::string("writing standard output: ") + std::strerror(out.ErrorNumber()));
  return false;
}

// Whether the file opens for reading; when not, says why on standard error,
// naming the file as what it should be. A directory opens as a stream but
// cannot be read, so it is refused here as such.
bool Readable(const std::string& path, const std::string& what)
{
  std::string why;
  std::error_code ec;
  if (std::ifstream is(path); !is)
    why = std::strerror(errno);
  else if (std::filesystem::is_directory(path, ec))
    why = std::strerror(EISDIR);
  else
    return true;
  Error("cannot open " + what + " '" + path + "': " + why);
  return false;
}

// Loads one of the two databases; what names it in messages.
template <typename Db>
bool LoadDatabase(const std::string& path, Db& db, const char* what)
{
  if (!Readable(path, what + std::string(" database")))
    return false;
  if (!db.Load(path)) {
    Error("'" + path + "' is not a complete " + what + " database");
    return false;
  }
  return true;
}

bool LoadNetDb(const std::string& path, Ipv4Net2ASDb& db)
{
  return LoadDatabase(path, db, "prefix-to-origin");
}

bool LoadASDb(const std::string& path, AS2Ipv4NetDb& db)
{
  return LoadDatabase(path, db, "AS-to-prefix");
}

// An AS number: decimal 0 to 4294967295, optionally written "AS64500".
bool ParseASN(std::string_view text, uint32_t& as)
{
  if (text.size() > 2 && (text[0] == 'A' || text[0] == 'a') && (text[1] == 'S' || text[1] == 's'))
    text.remove_prefix(2);
  if (text.empty() || text.size() > 10)
    return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xffffffffu)
    return false;
  as = static_cast<uint32_t>(value);
  return true;
}

// ---- lookup ----

int RunLookup(const GlobalOptions& opts, const std::vector<std::string>& args)
{
  Ipv4Net2ASDb db;
  if (!LoadNetDb(opts.ipv4Db, db))
    return kError;
  Lookup lookup(db, opts.json);
  Output out;
  bool anyError = false, anyMissing = false;
  auto answer = [&](std::string_view query, const char* where, uint64_t n) {
    bool found = false;
    if (!lookup.Answer(query, out, found)) {
      anyError = true;
      out.Flush();
      Error(where + std::to_string(n) + ": malformed address or prefix '" + std::string(Trim(query)) + "'");
    } else if (!found) {
      anyMissing = true;
    }
  };

  if (!args.empty()) {
    for (size_t i = 0; i < args.size(); ++i)
      answer(args[i], "argument ", i + 1);
  } else {
    // Every line of standard input gets one answer.
    if (!Ravek::Ostrel::Command::ForEachLine(stdin, [&](std::string_view line, uint64_t n) { answer(line, "line ", n); })) {
      Error(std::string("reading standard input: ") + std::strerror(errno));
      anyError = true;
    }
  }
  if (!CloseOutput(out))
    return kError;
  return anyError ? kError : anyMissing ? kNotFound : kOk;
}

// ---- prefixes ----

int RunPrefixes(const GlobalOptions& opts, const std::vector<std::string>& args)
{
  if (args.empty()) {
    Error("prefixes: give at least one AS number (see 'ostrel prefixes --help')");
    return kError;
  }
  std::vector<uint32_t> numbers;
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t as;
    if (!ParseASN(args[i], as)) {
      Error("argument " + std::to_string(i + 1) + ": malformed AS number '" + args[i] + "'");
      return kError;
    }
    numbers.push_back(as);
  }
  AS2Ipv4NetDb db;
  if (!LoadASDb(opts.asDb, db))
    return kError;
  Output out;
  bool anyMissing = false;
  nlohmann::json all = nlohmann::json::array();
  for (uint32_t as : numbers) {
    std::vector<Ipv4Prefix> keys;
    auto it = db.Nets().find(as);
    if (it != db.Nets().end())
      it->second.GetAllKeys(keys);
    anyMissing |= keys.empty();
    if (opts.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& k : keys)
        list.push_back(k.ToString());
      all.push_back({{"as", as}, {"count", keys.size()}, {"prefixes", std::move(list)}});
      continue;
    }
    out.Put("# AS" + std::to_string(as) + ": " + std::to_string(keys.size()) + " prefixes\n");
    for (const auto& k : keys) {
      out.Put(k.ToString());
      out.Put('\n');
    }
  }
  if (opts.json)
    out.Put(DumpJson(all, 2) + "\n");
  if (!CloseOutput(out))
    return kError;
  return anyMissing ? kNotFound : kOk;
}

// ---- pflist ----

struct PflistOptions {
  std::string catalogue;
  std::vector<std::string> except;
  std::vector<std::string> exceptFiles;
  std::string format = "plain";
  std::string name = "ostrel";
};

bool ReadExceptFile(const std::string& path, std::vector<Ipv4Prefix>& exceptions)
{
  if (!Readable(path, "exception file"))
    return false;
  std::ifstream is(path);
  std::string line;
  for (uint64_t lineNo = 1; std::getline(is, line); ++lineNo) {
    std::string_view text(line);
    if (size_t hash = text.find('#'); hash != std::string_view::npos)
      text = text.substr(0, hash);
    text = Trim(text);
    if (text.empty())
      continue;
    Ipv4Prefix prefix;
    if (!Ipv4Prefix::Parse(text, prefix)) {
      Error(path + ": line " + std::to_string(lineNo) + ": malformed prefix '" + std::string(text) + "'");
      return false;
    }
    exceptions.push_back(prefix);
  }
  if (is.bad()) {
    Error("reading exception file '" + path + "' failed");
    return false;
  }
  return true;
}

void WritePfList(Output& out, const std::vector<Ipv4Prefix>& list, const PflistOptions& o)
{
  if (o.format == "json") {
    nlohmann::json prefixes = nlohmann::json::array();
    for (const auto& p : list)
      prefixes.push_back(p.ToString());
    out.Put(DumpJson(nlohmann::json{{"name", o.name}, {"count", list.size()}, {"prefixes", std::move(prefixes)}}, 2));
    out.Put('\n');
  } else if (o.format == "cisco") {
    out.Put("no ip prefix-list " + o.name + "\n");
    for (const auto& p : list)
      out.Put("ip prefix-list " + o.name + " permit " + p.ToString() + "\n");
  } else if (o.format == "juniper") {
    out.Put("prefix-list " + o.name + " {\n");
    for (const auto& p : list)
      out.Put("    " + p.ToString() + ";\n");
    out.Put("}\n");
  } else if (o.format == "bird") {
    out.Put("define " + o.name + " = [");
    for (size_t i = 0; i < list.size(); ++i)
      out.Put((i ? ",\n    " : "\n    ") + list[i].ToString());
    out.Put("\n];\n");
  } else {
    for (const auto& p : list) {
      out.Put(p.ToString());
      out.Put('\n');
    }
  }
}

int RunPflist(const GlobalOptions& opts, const PflistOptions& o)
{
  if (o.catalogue.empty()) {
    Error("pflist: --catalogue FILE is required (see 'ostrel pflist --help')");
    return kError;
  }
  static const std::set<std::string> kFormats = {"plain", "json", "cisco", "juniper", "bird"};
  if (!kFormats.count(o.format)) {
    Error("pflist: unknown format '" + o.format + "' (plain, json, cisco, juniper or bird)");
    return kError;
  }
  if (o.name.empty() || o.name.find_first_of(" \t\n\"'{};[]") != std::string::npos) {
    Error("pflist: list name '" + o.name + "' must be one word without quotes or brackets");
    return kError;
  }
  std::vector<Ipv4Prefix> exceptions;
  for (const auto& text : o.except) {
    Ipv4Prefix prefix;
    if (!Ipv4Prefix::Parse(text, prefix)) {
      Error("--except: malformed prefix '" + text + "'");
      return kError;
    }
    exceptions.push_back(prefix);
  }
  for (const auto& path : o.exceptFiles)
    if (!ReadExceptFile(path, exceptions))
      return kError;

  if (!Readable(o.catalogue, "catalogue") || !Readable(opts.asDb, "AS-to-prefix database"))
    return kError;
  ASes ases;
  if (!ases.Load(o.catalogue, opts.asDb)) {
    // The catalogue says what failed on standard error (see main).
    Error("cannot load catalogue '" + o.catalogue + "' with AS-to-prefix database '" + opts.asDb + "'");
    return kError;
  }
  std::vector<Ipv4Prefix> list;
  bool found = ases.MakePfList(list, exceptions);
  Output out;
  WritePfList(out, list, o);
  if (!CloseOutput(out))
    return kError;
  return found ? kOk : kNotFound;
}

// ---- dump and stats ----

int RunDump(const GlobalOptions& opts)
{
  Ipv4Net2ASDb db;
  if (!LoadNetDb(opts.ipv4Db, db))
    return kError;
  std::vector<std::pair<Ipv4Prefix, ASSet>> list;
  db.Entries().SortByKey(list, true);
  Output out;
  for (const auto& [prefix, ases] : list) {
    out.Put(prefix.Network().ToString());
    out.Put('\t');
    out.Put(std::to_string(prefix.MaskLength()));
    out.Put('\t');
    out.Put(JoinASes(ases));
    out.Put('\n');
  }
  if (!CloseOutput(out))
    return kError;
  return list.empty() ? kNotFound : kOk;
}

int RunStats(const GlobalOptions& opts)
{
  Ipv4Net2ASDb db;
  if (!LoadNetDb(opts.ipv4Db, db))
    return kError;
  const auto& table = db.Entries();
  std::vector<std::pair<uint8_t, uint32_t>> sizes;
  table.HashSizes(sizes);
  std::set<uint32_t> origins;
  uint32_t multiOrigin = 0, noOrigin = 0;
  for (const auto& hm : table.HashMaps()) {
    for (const auto& [network, ases] : hm) {
      origins.insert(ases.begin(), ases.end());
      multiOrigin += ases.size() > 1;
      noOrigin += ases.empty();
    }
  }
  uint32_t covered = table.AddressesCovered();
  Output out;
  if (opts.json) {
    nlohmann::json perLength = nlohmann::json::object();
    for (const auto& [len, count] : sizes)
      if (count)
        perLength[std::to_string(len)] = count;
    out.Put(nlohmann::json{{"entries", table.Size()},
                           {"entriesPerMaskLength", perLength},
                           {"originASes", origins.size()},
                           {"multiOriginEntries", multiOrigin},
                           {"entriesWithoutOrigin", noOrigin},
                           {"addressesCovered", covered}}
              .dump(2));
    out.Put('\n');
  } else {
    out.Put("entries                 " + std::to_string(table.Size()) + "\n");
    for (const auto& [len, count] : sizes)
      if (count)
        out.Put("  /" + std::to_string(len) + (len < 10 ? "                   " : "                  ") +
                std::to_string(count) + "\n");
    out.Put("origin ASes             " + std::to_string(origins.size()) + "\n");
    out.Put("multi-origin entries    " + std::to_string(multiOrigin) + "\n");
    out.Put("entries without origin  " + std::to_string(noOrigin) + "\n");
    out.Put("addresses covered       " + std::to_string(covered) + "\n");
  }
  return CloseOutput(out) ? kOk : kError;
}

// ---- check ----

int RunCheck(const std::vector<std::string>& args)
{
  if (args.size() > 1) {
    Error("check: one database at a time ('" + args[1] + "' is one too many)");
    return kError;
  }
  Ravek::Ostrel::DbFile db;
  if (!db.Open(args.empty() ? "ostrel.db" : args[0])) {
    Error(db.Error());
    return kError;
  }
  if (!db.Verify()) {
    for (const auto& damage : db.Damage())
      Error(damage);
    return kError;
  }
  Output out;
  out.Put("ok\n");
  return CloseOutput(out) ? kOk : kError;
}

// ---- command line ----

const option kGlobalOptions[] = {
  {"ipv4-db", required_argument, nullptr, 'i'}, {"as-db", required_argument, nullptr, 'a'},
  {"json", no_argument, nullptr, kOptJson},     {"help", no_argument, nullptr, 'h'},
  {"version", no_argument, nullptr, kOptVersion}, {nullptr, 0, nullptr, 0},
};

const option kCommandOptions[] = {
  {"ipv4-db", required_argument, nullptr, 'i'},
  {"as-db", required_argument, nullptr, 'a'},
  {"json", no_argument, nullptr, kOptJson},
  {"help", no_argument, nullptr, 'h'},
  {"catalogue", required_argument, nullptr, kOptCatalogue},
  {"except", required_argument, nullptr, kOptExcept},
  {"except-file", required_argument, nullptr, kOptExceptFile},
  {"format", required_argument, nullptr, kOptFormat},
  {"name", required_argument, nullptr, kOptName},
  {nullptr, 0, nullptr, 0},
};

const std::map<std::string, const char*> kCommandUsage = {
  {"lookup", kLookupUsage}, {"prefixes", kPrefixesUsage}, {"pflist", kPflistUsage},
  {"dump", kDumpUsage},     {"stats", kStatsUsage},     {"check", kCheckUsage},
};

int Run(int argc, char* argv[])
{
  // The catalogue reports load failures through the logger: show them here.
  Ravek::SysLogger::SetSink([](const Ravek::SysLogger::Record& r) { Error(r.message); });

  GlobalOptions opts;
  opterr = 1;
  int opt;
  // Options before the command; '+' stops at the command word.
  while ((opt = getopt_long(argc, argv, "+i:a:h", kGlobalOptions, nullptr)) != -1) {
    switch (opt) {
      case 'i': opts.ipv4Db = optarg; break;
      case 'a': opts.asDb = optarg; break;
      case kOptJson: opts.json = true; break;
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
  bool pflistOption = false;
  while ((opt = getopt_long(subArgc, subArgv, "i:a:h", kCommandOptions, nullptr)) != -1) {
    switch (opt) {
      case 'i': opts.ipv4Db = optarg; break;
      case 'a': opts.asDb = optarg; break;
      case kOptJson: opts.json = true; break;
      case 'h': std::cout << usage->second; return kOk;
      case kOptCatalogue: pflist.catalogue = optarg; pflistOption = true; break;
      case kOptExcept: pflist.except.push_back(optarg); pflistOption = true; break;
      case kOptExceptFile: pflist.exceptFiles.push_back(optarg); pflistOption = true; break;
      case kOptFormat: pflist.format = optarg; pflistOption = true; break;
      case kOptName: pflist.name = optarg; pflistOption = true; break;
      default: std::cerr << "Try 'ostrel " << command << " --help'.\n"; return kError;
    }
  }
  if (pflistOption && command != "pflist") {
    Error(command + ": --catalogue, --except, --except-file, --format and --name belong to pflist");
    return kError;
  }
  std::vector<std::string> args(subArgv + optind, subArgv + subArgc);
  if (opts.json && command == "pflist")
    pflist.format = "json";
  if (!args.empty() && (command == "pflist" || command == "dump" || command == "stats")) {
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
    return RunCheck(args);
  return RunStats(opts);
}

}  // namespace

int main(int argc, char* argv[])
{
  return CommandMain("ostrel", kError, [&] { return Run(argc, argv); });
}
