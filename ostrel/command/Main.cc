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
//
// This file reads the options before the command word and hands the rest
// to the subcommand: each has a file of its own, with its options, its help
// text and its Run function (Command.hh).
#include <getopt.h>
#include <signal.h>

#include <iostream>
#include <string>

#include <libRavek/RavekSysLogger.hh>

#include "libRavek/RavekCommandMain.hh"
#include "ostrel/command/Command.hh"
#include "ostrel/command/DatabaseFault.hh"

namespace {

using namespace Ravek::Ostrel::Command;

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
  rpki [--as ASN] [--state S]
                         route origin validation state of every
                         announcement against the database's VRPs;
                         "ostrel rpki --help"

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

enum GlobalOptionCode {
  kOptJson = 1000,
  kOptVersion,
  kOptVerify,
};

const option kGlobalOptions[] = {
  {"db", required_argument, nullptr, 'd'},        {"ipv4-db", required_argument, nullptr, 'i'},
  {"as-db", required_argument, nullptr, 'a'},     {"json", no_argument, nullptr, kOptJson},
  {"verify", no_argument, nullptr, kOptVerify},   {"help", no_argument, nullptr, 'h'},
  {"version", no_argument, nullptr, kOptVersion}, {nullptr, 0, nullptr, 0},
};

int Run(int argc, char* argv[])
{
  // A reader of standard output that leaves shows as EPIPE, which ends the
  // run with status 2, instead of a silent death by signal.
  ::signal(SIGPIPE, SIG_IGN);
  // A database truncated under the mapping ends the run with one line.
  Ravek::Ostrel::EndRunOnDatabaseFault(kError);
  // The catalogue reports load failures through the logger: show them here.
  Ravek::SysLogger::SetSink([](const Ravek::SysLogger::Record& r) { Error(r.message); });

  GlobalOptions opts;
  opterr = 1;
  int opt;
  // Options before the command; '+' stops at the command word.
  while ((opt = getopt_long(argc, argv, "+d:i:a:h", kGlobalOptions, nullptr)) != -1) {
    switch (opt) {
      case 'd': if (!FileOption("-d", opts.db)) return kError; break;
      case 'i': if (!FileOption("-i", opts.ipv4Db)) return kError; break;
      case 'a': if (!FileOption("-a", opts.asDb)) return kError; break;
      case kOptJson: opts.json = true; break;
      case kOptVerify: opts.verify = true; break;
      case 'h': std::cout << kUsage; return kOk;
      case kOptVersion: std::cout << kTool << '\n'; return kOk;
      default: std::cerr << "Try 'ostrel --help'.\n"; return kError;
    }
  }
  if (optind >= argc) {
    std::cerr << kUsage;
    return kError;
  }
  const std::string command = argv[optind];
  const Subcommand* subcommand = FindSubcommand(command);
  if (subcommand == nullptr) {
    Error("unknown command '" + command + "' (see 'ostrel --help')");
    return kError;
  }
  return RunSubcommand(*subcommand, opts, argc - optind, argv + optind);
}

}  // namespace

int main(int argc, char* argv[])
{
  return Ravek::Ostrel::CommandMain("ostrel", kError, [&] { return Run(argc, argv); });
}
