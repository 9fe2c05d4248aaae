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
      case 'h': std::cout << kGlobalUsage; return kOk;
      case kOptVersion: std::cout << kTool << '\n'; return kOk;
      default: std::cerr << "Try 'ostrel --help'.\n"; return kError;
    }
  }
  if (optind >= argc) {
    std::cerr << kGlobalUsage;
    return kError;
  }
  const std::string command = argv[optind];
  const Subcommand* subcommand = FindSubcommand(command);
  if (subcommand == nullptr)
    return UnknownCommand(command);
  return RunSubcommand(*subcommand, opts, argc - optind, argv + optind);
}

}  // namespace

int main(int argc, char* argv[])
{
  return Ravek::Ostrel::CommandMain("ostrel", kError, [&] { return Run(argc, argv); });
}
