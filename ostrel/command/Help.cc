// ostrel help [COMMAND]: the global usage, or a subcommand's help, the
// text of "ostrel --help" and of "ostrel COMMAND --help".
#include <iostream>
#include <string>
#include <vector>

#include "ostrel/command/Command.hh"

namespace Ravek::Ostrel::Command {

// Prints help from two sources: the fixed global text below when no command is named, or the text
// HelpText makes from the entry FindSubcommand returns. No database is opened, so help works where
// none has been built. The command list in this text is written by hand, not gathered from the
// Subcommand entries, so a new command has to be added here too. It stands outside the unnamed
// namespace, while kUsage is inside it, private to the file, which lets each command's file use
// that same name.
const char* const kGlobalUsage = R"(Usage: ostrel [-d DB | -i IPV42AS_DB -a AS2IPV4_DB] [--verify] [--json] COMMAND [ARGS]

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
  annotate [-f N] [FILE ...]
                         every line of a log written back with the prefix
                         and origins of the address in it;
                         "ostrel annotate --help"
  prefixes ASN ...       prefixes each AS announced, IPv4 then IPv6
  pflist [ASN ...] [--catalogue F]
                         router prefix list of what ASes announce;
                         "ostrel pflist --help"
  dump                   the table as RouteViews text
  stats                  provenance and figures of the database
  dates                  the dates of the database and the prefix counts
                         of each
  check [FILE]           verify every checksum and table of an Ostrel
                         database
  export --format mmdb -o FILE
                         write the table as a MaxMind DB file for IP-to-ASN
                         readers; "ostrel export --help"
  rpki [--as ASN] [--state S]
                         route origin validation state of every
                         announcement against the database's VRPs;
                         "ostrel rpki --help"
  serve --whois ADDR:PORT | --http ADDR:PORT
                         answer over bulk whois and HTTP JSON, reloading
                         the database when it is replaced;
                         "ostrel serve --help"
  help [COMMAND]         this text, or the help of COMMAND (the same as
                         "ostrel COMMAND --help")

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

namespace {

// Help for the help command itself, found like that of other commands: "ostrel help help" looks up
// kHelpCommand and arrives here.
const char* const kUsage = R"(Usage: ostrel help [COMMAND]

Writes the help of COMMAND, the text of "ostrel COMMAND --help", or without
COMMAND the text of "ostrel --help".

Exit status: 0, 2 for a command that ostrel does not have.
)";

int RunHelp(const GlobalOptions&, const std::vector<OptionValue>&, const std::vector<std::string>& args)
{
  if (args.empty()) {
    std::cout << kGlobalUsage;
    return kOk;
  }
  // The count is checked before the lookup, so "ostrel help dump stats" is refused as a whole
  // instead of showing dump and dropping stats, and with two unknown words the message is about
  // the count.
  if (args.size() > 1) {
    Error("help: one command at most (see 'ostrel help help')");
    return kError;
  }
  const Subcommand* command = FindSubcommand(args[0]);
  // FindSubcommand returns null for a word that is no command, so this return also guards the
  // dereference below. UnknownCommand supplies the exit status, which is passed on unchanged.
  if (command == nullptr)
    return UnknownCommand(args[0]);
  // The text comes from the entry found, so a command that FindSubcommand knows needs no change in
  // this function to have its help shown.
  std::cout << HelpText(*command);
  return kOk;
}

}  // namespace

// The empty braces mean no options of its own. The flag is true as in kLookupCommand, whose
// function also reads its arguments; kDumpCommand, kDatesCommand and kExportCommand, whose
// functions read none, pass false.
const Subcommand kHelpCommand = {"help", kUsage, nullptr, {}, true, RunHelp};

}  // namespace Ravek::Ostrel::Command
