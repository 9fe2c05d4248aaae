// The parts of the ostrel command that its subcommands share: the exit
// statuses, the global options, the messages on standard error, opening the
// database the options name, and the one reader of a subcommand's command
// line.
//
// Each subcommand lives in a file of its own. Build.cc, Help.cc, Lookup.cc, Annotate.cc,
// Prefixes.cc, Pflist.cc, Dump.cc, Stats.cc, Dates.cc, Check.cc and Export.cc each
// define a Subcommand: its name, its help text, the table of the options
// that are its own and its run function. Main.cc reads the options before
// the command word and hands the rest to RunSubcommand.
#ifndef RAVEK_OSTREL_COMMAND_COMMAND_HH
#define RAVEK_OSTREL_COMMAND_COMMAND_HH

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ostrel/bulk/BulkReload.hh"

namespace Ravek::Ostrel {
class Database;
class OutputBuffer;
class QueryEngine;
struct DatedTables;
}  // namespace Ravek::Ostrel

namespace Ravek::Ostrel::Command {

// Exit statuses: success, some query given as an argument found nothing,
// error.
constexpr int kOk = 0;
constexpr int kNotFound = 1;
constexpr int kError = 2;

// "ostrel VERSION": what --version says and the tool a build records.
extern const char* const kTool;

// The files used when the options name none, in the working directory.
constexpr const char* kDefaultDb = "ostrel.db";
constexpr const char* kDefaultIpv4Db = "ipv42as.db";
constexpr const char* kDefaultAsDb = "as2ipv4.db";

// The options every subcommand takes, before the command word or among its
// own options.
struct GlobalOptions {
  std::string db;      // -d
  std::string ipv4Db;  // -i
  std::string asDb;    // -a
  bool verify = false;
  bool json = false;
};

// "ostrel: MESSAGE" on standard error.
void Error(const std::string& message);

// Sets field to the value of the file option being read (optarg); an empty
// name is an error, never the default, and so is a second value (the
// option given twice, before or after the command word): false after
// saying so.
bool FileOption(const char* option, std::string& field);

// Ends the output: true when it all reached standard output. A reader that
// left (EPIPE) fails silently; any other failure is said once.
bool CloseOutput(OutputBuffer& out);

// Opens what the options name for a subcommand that needs the prefix table
// (QueryEngine::kNeedPrefixTable: lookup, dump, stats) or the per-AS table
// (kNeedAsTable: prefixes, pflist). False, with the reason said, when there
// is none or it cannot be opened.
bool OpenSource(const GlobalOptions& opts, unsigned need, QueryEngine& engine);

// The database of engine with its VRPs (Database::HasVrps), or null after
// saying, after prefix ("rpki", "pflist: --rpki"), that the source holds
// none and how to build one with them.
const Database* DatabaseWithVrps(const QueryEngine& engine, const std::string& prefix);

// What a stream of lines (lookup's standard input, annotate) answers from.
// For the Ostrel database, a reloader: a new file renamed over it is
// answered from once it passes the checks of opening (BulkReload.hh), and
// SIGHUP asks for a reload at once; the handler of SIGHUP is installed for
// as long as the source lives (it only sets a flag). The coalesced files are
// read whole when opened and answered from as they were.
struct StreamSource {
  StreamSource() = default;
  StreamSource(const StreamSource&) = delete;
  StreamSource& operator=(const StreamSource&) = delete;
  ~StreamSource();
  std::unique_ptr<DatabaseReloader> reloader;  // null for the coalesced files
  BulkSource bulk;
};

// Opens what the options name for a stream, as OpenSource does (the same
// messages), with a reloader for the database when reload is true (a run
// that reads a stream): false, with the reason said, when there is none.
bool OpenStreamSource(const GlobalOptions& opts, unsigned need, bool reload, StreamSource& source);

// "ostrel: warning: PATH: REASON; not reloaded: ..." for a new database
// file refused under a running stream.
void WarnRefused(const Failure& failure);

// The AS number arguments, appended to numbers; false, with the first bad
// one said, when one is no AS number.
bool ParseAsArguments(const std::vector<std::string>& args, std::vector<uint32_t>& numbers);

// What the value of an option is, as a strict reader's messages name it
// ("option '-o' needs a file"). A file is never an empty name.
enum class OptionValueKind { kText, kFile, kNumber };

// One option of a subcommand's own. Messages name it by its letter when it
// has one ("-o"), else by its long name ("--catalogue").
struct CommandOption {
  const char* name;  // the long name without "--"; nullptr for a letter only
  char letter;       // the short option; 0 for a long name only
  bool takesValue;
  int id;            // the subcommand's own number for it
  OptionValueKind value = OptionValueKind::kText;
};

// An option as given on the command line: its id and its value ("" for an
// option without one), in the order given.
struct OptionValue {
  int id;
  std::string value;
};

// Whether the option id was given.
bool Given(const std::vector<OptionValue>& options, int id);
// The value the option id was given last, or "" when it was not given.
std::string LastValue(const std::vector<OptionValue>& options, int id);

struct Subcommand {
  const char* name;
  const char* usage;                         // the text of "ostrel NAME --help"
  const char* (*moreHelp)();                 // more help after a blank line; may be null
  std::span<const CommandOption> options;    // its own options
  bool takesArguments;                       // false: any argument is an error
  int (*run)(const GlobalOptions& global, const std::vector<OptionValue>& options,
             const std::vector<std::string>& args);
  // Read strictly (build): only its own options and -h/--help, none of the
  // global ones nor another subcommand's; a long name spelled whole, never
  // abbreviated, and a letter alone in its argument, though its value may
  // follow it there (-oFILE); options and arguments taken in the order
  // given, whatever the environment asks of getopt (POSIXLY_CORRECT); each
  // value checked as it is read, a file for an empty name and any value by
  // checkValue; every fault said as a usage fault (UsageFault).
  bool strict = false;
  // The fault in the value of the option id, or "" when it is good; may be
  // null. Strict reading only.
  std::string (*checkValue)(int id, const std::string& value) = nullptr;
};

// A subcommand's command line as read: its own options in the order given,
// and its arguments.
struct CommandLine {
  std::vector<OptionValue> options;
  std::vector<std::string> args;
};

// "ostrel: NAME: MESSAGE" and "Try 'ostrel NAME --help'." on err; kError.
int UsageFault(const Subcommand& command, std::ostream& err, const std::string& message);

// Reads the command line of command, argv the command word and what follows
// it (main's argv from the command on): true, with line filled, when the
// subcommand is to run; false when the reading ended it, status then the
// exit status (kOk after the help text on out, kError after a fault said on
// err). -h/--help is taken by every subcommand, and options may come before
// or after the arguments. Unless the subcommand reads strictly, the options
// of every subcommand are known, so that one given to another subcommand is
// named as such ("lookup: --catalogue belongs to pflist"); -d, -i, -a and
// --json set global; and getopt_long's own messages, as those of an empty
// -d, -i or -a (FileOption), go to standard error whatever err is.
bool ReadCommandLine(const Subcommand& command, GlobalOptions& global, int argc, char* argv[], std::ostream& out,
                     std::ostream& err, CommandLine& line, int& status);

// The tables of the database at the date of --at (value: the option's
// value, YYYY-MM-DD or YYYYMMDD; empty: the database's latest date) and
// --exact-date (ostrel/queries/DatedLookup.hh). False, with the message
// given, when the value is no date or the database cannot answer at it.
bool OpenAtDate(const QueryEngine& engine, const std::string& value, bool exact, DatedTables& at);

// The subcommands whose options are known to each other's command lines,
// in the order they are offered to getopt_long.
extern const Subcommand kLookupCommand;
extern const Subcommand kPrefixesCommand;
extern const Subcommand kPflistCommand;
extern const Subcommand kDumpCommand;
extern const Subcommand kStatsCommand;
extern const Subcommand kCheckCommand;
extern const Subcommand kExportCommand;
extern const Subcommand kRpkiCommand;
extern const Subcommand kAnnotateCommand;
extern const Subcommand kServeCommand;
extern const Subcommand kDatesCommand;
// build, which reads strictly.
extern const Subcommand kBuildCommand;

// help, which names the others.
extern const Subcommand kHelpCommand;

// The text of "ostrel --help" (Help.cc).
extern const char* const kGlobalUsage;

// The subcommand named command, or nullptr.
const Subcommand* FindSubcommand(const std::string& command);

// The subcommand whose name is nearest command by edit distance, when it is
// near enough to be a slip (at most 1 edit for a name of up to 4 letters, 2
// for a longer one); nullptr otherwise.
const Subcommand* NearestSubcommand(const std::string& command);

// "ostrel: unknown command 'lokup'; did you mean 'lookup'?" (the
// suggestion when NearestSubcommand has one, else "(see 'ostrel --help')")
// on standard error; kError.
int UnknownCommand(const std::string& command);

// What "ostrel NAME --help" writes: the usage, and the more help after a
// blank line.
std::string HelpText(const Subcommand& command);

// Reads the command line of a subcommand (ReadCommandLine, on standard
// output and standard error) and runs it.
int RunSubcommand(const Subcommand& command, GlobalOptions& global, int argc, char* argv[]);

// "ostrel build [-o FILE] [--names FILE] [--min-peers N] [--default-routes]
// [--keep-partial] INPUT...", the command line read as kBuildCommand's: args
// are the command word and its arguments (main's argv from "build" on),
// tool the provenance's tool ("ostrel 0.3.0"). Options: -o/--output FILE,
// --names FILE, --min-peers N (1 to 4294967295; above 1 it needs an MRT
// input), --default-routes, --keep-partial, -h/--help; "--" ends them.
// Reads SOURCE_DATE_EPOCH from the environment. Writes the help text to
// out; one line per input kept in part ("ostrel: warning: ..."), the
// summary line (BuildSummary), any error ("ostrel: ...") and, when terminal
// is true and the build takes more than a second, a progress bar (redrawn
// with \r and cleared at the end) to err. Returns kOk on success, kError on
// any failure (usage faults included). kBuildCommand runs it with kTool on
// standard output and standard error, with the progress bar when standard
// error is a terminal.
int RunBuildCommand(const std::vector<std::string>& args, const std::string& tool, std::ostream& out,
                    std::ostream& err, bool terminal);

}  // namespace Ravek::Ostrel::Command

#endif
