// ostrel build: the command line of the database build (BuildDatabase,
// ostrel/database/Build.hh), its help text, and the progress bar it draws on
// a terminal. It opens no database: its command line is read strictly
// (Subcommand::strict), its own options only, -o FILE, -oFILE, --output FILE
// and --output=FILE alike.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/command/Command.hh"
#include "ostrel/database/Build.hh"
#include "ostrel/inputs/AsNames.hh"
#include "ostrel/inputs/VrpReader.hh"

namespace Ravek::Ostrel::Command {

namespace {

using Clock = std::chrono::steady_clock;

// A raw string literal: quotes and braces need no escapes, but a closing parenthesis right before
// a double quote would end it. The bounds and defaults named in the text are kept by hand and have
// to follow the code.
const char* const kUsage = R"(Usage: ostrel build [-o FILE] [--names FILE] INPUT...

Builds an Ostrel database from RouteViews prefix-to-AS files of either
family, pyasn ipasn files ("PREFIX<TAB>ASN" lines, both families) and MRT
routing table dumps (TABLE_DUMP_V2 and TABLE_DUMP, both families), in any
mix; gzip, bzip2 or uncompressed, told apart by content:
every announced prefix with its origin ASes, the indexes that answer
queries, and where it all came from. A prefix found in several inputs gets
the union of their origins; within a RouteViews file its last line holds,
within an MRT dump the union over the peers that carry it, within an ipasn
file the union of its lines' ASes. A RouteViews AS field is AS numbers
joined by '_' or ',' (or '-' for none); a line with any other is skipped.
An ipasn line that is not a route (host bits, an AS above 4294967295, not
two tab-separated fields) fails the build, naming the line; ';' comment
lines and blank lines are ignored. A plain-text input whose last line has no newline is
read, with a warning that it may be cut.

The database holds the date of its table (a UTC day): the date in the
RouteViews files' names (the first run of exactly 8 digits that is a
date: rib-20140513-pfx2as.gz), the day of an MRT dump's PEER_INDEX_TABLE
(TABLE_DUMP_V2) or first record (TABLE_DUMP), or --date; pyasn ipasn files
have none. A build of undated inputs has no date; an undated input beside
dated ones needs --date. Inputs of several dates make a database of several
dates: one table per date, "ostrel lookup --at DATE" answering at any of
them, and every other answer as of the latest (the report gives the
dates).

Options:
  -o, --output FILE   the database to write (default ostrel.db); replaced
                      whole, or left as it was when the build fails
      --names FILE    AS names, organisations and countries to include: an
                      AS names JSON ({"15169": "GOOGLE - Google Inc., US"})
                      or an AS catalogue ({"ASes": [...]}); gzip, bzip2 or
                      plain
      --vrps FILE     validated ROA payloads to store for "ostrel rpki": an
                      rpki-client or Routinator JSON export or a Routinator
                      CSV export, gzip, bzip2 or plain; may be given more
                      than once (the VRPs are merged, each kept once). A
                      VRP entry that is not one (host bits, a bad
                      maxLength or AS, a missing member) fails the build,
                      naming the file and the entry or line
      --slurm FILE    local exceptions (RFC 8416 SLURM) applied to the VRPs:
                      prefix filters remove VRPs, prefix assertions add them
      --date DATE     the date of every input's table, YYYY-MM-DD or
                      YYYYMMDD, in place of the one in a RouteViews file's
                      name or an MRT dump's timestamp; also the date of a
                      VRP file that gives none (no metadata.buildtime, no
                      date in its name)
      --min-peers N   MRT dumps: keep only prefixes that at least N peers of
                      the dump carry (default 1); peers are counted in each
                      dump on its own. RouteViews files carry no peers, so
                      N does not apply to them; N above 1 needs an MRT input
      --default-routes
                      keep the default routes 0.0.0.0/0 and ::/0 of every
                      input, RouteViews files and MRT dumps alike (left out
                      by default, and counted in the report)
      --keep-partial  an input that is cut (it ends inside a compressed
                      stream, or an uncompressed MRT dump inside its last
                      record) gives the records read before the cut instead
                      of failing the build; a warning names it, where the
                      cut is and the records kept. Other damage (a failed
                      checksum, stray bytes, a malformed record) is refused
                      even so. VRP entries that are refused, and ipasn
                      lines that are not routes, are skipped and counted
                      instead
  -h, --help          this text

Reports on standard error in one line: records (MRT records with their RIB
entries) and what was left out of them, skipped lines, prefixes per
family, origin ASes, names, VRPs per family, time and the file's size; with a progress bar
when standard error is a terminal and the build takes a while.
SOURCE_DATE_EPOCH, when set, is the build time recorded in the file (for
reproducible builds); otherwise the current time.

Exit status: 0 success, 2 error.

Examples:
  $ ostrel build rib.20151101.pfx2as.gz rib6.20151101.pfx2as.gz
  ostrel.db: 621744 records, 574921 IPv4 prefixes, 24603 IPv6 prefixes, ...
  $ ostrel build -o pyasn.db ipasn_20140523.dat.gz
  pyasn.db: 512000 records, 511000 IPv4 prefixes, 0 IPv6 prefixes, ...
  $ ostrel build --min-peers 2 rib.20140523.0600.bz2 rib6.20140523.0600.bz2
  ostrel.db: 530000 MRT records (16000000 RIB entries; 2 default routes ...
)";

// Ids that kOptions attaches to the option names. CheckValue and Build look options up by id, so
// the order here does not have to match the table.
enum BuildOption { kOutput, kNames, kMinPeers, kDefaultRoutes, kKeepPartial, kVrps, kSlurm, kDate };

// The boolean says whether the option takes a value: --default-routes and --keep-partial are plain
// switches, the others are followed by one.
constexpr CommandOption kOptions[] = {
  {"output", 'o', true, kOutput, OptionValueKind::kFile},
  {"names", 0, true, kNames, OptionValueKind::kFile},
  {"min-peers", 0, true, kMinPeers, OptionValueKind::kNumber},
  {"default-routes", 0, false, kDefaultRoutes},
  {"keep-partial", 0, false, kKeepPartial},
  {"vrps", 0, true, kVrps, OptionValueKind::kFile},
  {"slurm", 0, true, kSlurm, OptionValueKind::kFile},
  {"date", 0, true, kDate, OptionValueKind::kText},
};

// A number of peers: decimal digits only, 1 to 2^32 - 1.
bool ParseMinPeers(const std::string& text, uint32_t& peers)
{
  // The upper bound is the largest value peers can hold, so a larger number is refused and not
  // wrapped around. 0 is refused too.
  return ParseDecimal(text, {.min = 1, .max = UINT32_MAX, .leadingZeros = true}, peers);
}

// Returns the message for a value that is refused, or an empty string for one that is accepted.
// Only --min-peers and --date have a form to check here; file names pass and are left to the
// build.
std::string CheckValue(int id, const std::string& value)
{
  // Filled by the parsers and then dropped: only their verdict counts here. Build parses the same
  // text again to keep the number.
  uint32_t peers, date;
  if (id == kMinPeers && !ParseMinPeers(value, peers))
    return "--min-peers '" + value + "' is not a number of peers from 1 to 4294967295";
  // Uses the same parser as Build, so a date accepted here cannot be refused there.
  if (id == kDate && !ParseVrpDate(value, date))
    return "--date '" + value + "' is not a date YYYY-MM-DD or YYYYMMDD";
  return "";
}

// A progress bar on a terminal: drawn from a second into the build, redrawn
// at most ten times a second, cleared at the end.
class ProgressBar {
public:
  // The clock starts at construction, so the bar has to be made just before the build for its one
  // second of silence to count from there. err is held by reference and must outlive the bar.
  ProgressBar(std::ostream& err, bool terminal) : _err(err), _terminal(terminal), _start(Clock::now()) {}

  // Called for each progress report of the build. Most of its work is deciding whether to draw; a
  // drawn bar starts with a carriage return and has no newline, so each one overwrites the last.
  void Update(const BuildProgress& progress)
  {
    // Without a terminal nothing is drawn, which keeps carriage returns out of a log file.
    if (!_terminal)
      return;
    const Clock::time_point now = Clock::now();
    // Nothing is drawn in the first second, whatever the stage. After that the 100 ms limit holds
    // only while reading, so the change to writing shows at once even if the bar was drawn a
    // moment ago. _last is looked at only once _drawn is set.
    if (now - _start < std::chrono::seconds(1) || (_drawn && now - _last < std::chrono::milliseconds(100) &&
                                                   progress.stage == BuildProgress::Stage::Reading))
      return;
    _last = now;
    _drawn = true;
    constexpr unsigned kWidth = 30;
    // At least 1, since the percentage is divided by it and the inputs may come to zero bytes.
    const uint64_t total = std::max<uint64_t>(progress.bytesTotal, 1);
    // Reading stops at 99 even when all bytes are read, and 100 is kept for writing. With 50 of
    // 200 bytes read this gives 25; with 200 of 200 it gives 99.
    const unsigned percent = progress.stage == BuildProgress::Stage::Writing
                               ? 100
                               : static_cast<unsigned>(std::min<uint64_t>(progress.bytesRead * 100 / total, 99));
    // Rounded down: 25 percent fills 7 of the 30 places, 99 percent fills 29, and only 100 fills
    // them all. As percent never exceeds 100, kWidth - filled below cannot go under zero.
    const unsigned filled = percent * kWidth / 100;
    _err << "\rostrel build: " << (progress.stage == BuildProgress::Stage::Writing ? "writing " : "reading ") << '['
         << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << percent << '%' << std::flush;
  }

  // Returns to the start of the line and erases to its end, so that the next message does not land
  // behind the bar. Does nothing when no bar was drawn, so a short build writes no escape codes.
  void Clear()
  {
    if (_drawn)
      _err << "\r\033[K" << std::flush;
    // A second call then writes nothing more.
    _drawn = false;
  }

private:
  std::ostream& _err;
  bool _terminal;
  Clock::time_point _start;
  // Time of the last drawing; has no meaning until _drawn is set.
  Clock::time_point _last;
  bool _drawn = false;
};

// Builds what the command line asks: options as read (kOptions), args the
// inputs.
int Build(const std::vector<OptionValue>& given, const std::vector<std::string>& args, const std::string& tool,
          std::ostream& err, bool terminal)
{
  // Both ways in, RunBuild and RunBuildCommand, come through here, so the check for inputs is made
  // once for both.
  if (args.empty())
    return UsageFault(kBuildCommand, err, "no input files");
  BuildOptions options;
  options.tool = tool;
  options.inputs = args;
  // Assigned only when given, so that without -o the default name in BuildOptions stays.
  if (Given(given, kOutput))
    options.output = LastValue(given, kOutput);
  options.names = LastValue(given, kNames);
  if (Given(given, kMinPeers) && !ParseMinPeers(LastValue(given, kMinPeers), options.minPeers))
    return kError;  // never: CheckValue took it as it was read
  options.defaultRoutes = Given(given, kDefaultRoutes);
  options.keepPartial = Given(given, kKeepPartial);
  // Every --vrps counts, so the options are walked in order and not asked for the last one:
  // "--vrps a --vrps b" gives a and b.
  for (const OptionValue& option : given)
    if (option.id == kVrps)
      options.vrps.push_back(option.value);
  options.slurm = LastValue(given, kSlurm);
  if (Given(given, kDate) && !ParseVrpDate(LastValue(given, kDate), options.vrpDate))
    return kError;  // never: CheckValue took it as it was read
  // One --date serves both as the date of the tables and as that of VRP files without their own.
  // When it is not given, both hold the initial value of vrpDate.
  options.date = options.vrpDate;
  // Exceptions are applied to VRPs, so a SLURM file without any VRP file is a usage error, found
  // before any input is read.
  if (options.vrps.empty() && !options.slurm.empty())
    return UsageFault(kBuildCommand, err, "--slurm needs --vrps");

  std::string error;
  // getenv gives null when the variable is not set, and that is passed on as it is. A refused
  // value ends the command before the build starts.
  if (!BuildTime(std::getenv("SOURCE_DATE_EPOCH"), options.builtAt, error)) {
    err << "ostrel: " << error << '\n';
    return kError;
  }
  ProgressBar bar(err, terminal);
  // The callback holds bar by reference, so bar must live until BuildDatabase has returned.
  options.progress = [&](const BuildProgress& progress) { bar.Update(progress); };
  BuildReport report;
  Failure failure;
  const bool built = BuildDatabase(options, report, failure);
  // Cleared before the result is looked at, because the error message and the summary are both
  // written to the same stream as the bar.
  bar.Clear();
  if (!built) {
    const std::string message = Describe(failure);
    err << "ostrel: " << message << '\n';
    // The input the error names, when it is a names file, is a slip for
    // --names. Only that one is looked at again: a failure before any
    // reading (the output is an input) reads nothing.
    for (const std::string& input : args)
      if (message.starts_with(input + ": ") && LooksLikeAsNames(input)) {
        // Reached only when the message begins with this input's name followed by a colon and a
        // blank, and the file looks like AS names. The hint comes in addition to the error and
        // does not alter the status.
        err << "ostrel: build: " << input << " looks like an AS names file (JSON); give it with --names " << input
            << '\n';
        // One hint is enough, also when the same file was given twice.
        break;
      }
    return kError;
  }
  // The database has been written by now: cut and unterminated inputs are warned about, and the
  // status stays kOk.
  for (const std::string& partial : report.partial)
    err << "ostrel: warning: " << partial << '\n';
  for (const std::string& unterminated : report.unterminated)
    err << "ostrel: warning: " << unterminated << '\n';
  // Comes last, after the warnings, so that the report is the closing line of a successful build.
  err << BuildSummary(options.output, report) << '\n';
  return kOk;
}

// The entry used through kBuildCommand. The global options are ignored, as the build opens no
// database. The bar goes to standard error, so that is the stream tested for a terminal, not
// standard output.
int RunBuild(const GlobalOptions&, const std::vector<OptionValue>& options, const std::vector<std::string>& args)
{
  return Build(options, args, kTool, std::cerr, isatty(STDERR_FILENO) == 1);
}

}  // namespace

// Build names this object above its definition, to report usage errors. With checkValue set,
// malformed --min-peers and --date values are refused while the command line is read.
const Subcommand kBuildCommand = {
  .name = "build",
  .usage = kUsage,
  .moreHelp = nullptr,
  .options = kOptions,
  .takesArguments = true,
  .run = RunBuild,
  .strict = true,
  .checkValue = CheckValue,
};

// The same build with the tool name, the streams and the terminal flag chosen by the caller. It
// reads the command line itself and then joins RunBuild's path at Build.
int RunBuildCommand(const std::vector<std::string>& args, const std::string& tool, std::ostream& out,
                    std::ostream& err, bool terminal)
{
  // argv needs writable char pointers, which the const args cannot give. The pointers lead into
  // these strings, so copies must not be altered or go away while argv is in use.
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies)
    argv.push_back(arg.data());
  // The closing null follows the convention for argv and is not counted in the size passed below.
  argv.push_back(nullptr);
  GlobalOptions global;
  CommandLine line;
  int status;
  // On false there is nothing to build, and status holds what to return; it has no value before
  // this call.
  if (!ReadCommandLine(kBuildCommand, global, static_cast<int>(copies.size()), argv.data(), out, err, line, status))
    return status;
  // global was needed only for the reading and is not passed on.
  return Build(line.options, line.args, tool, err, terminal);
}

}  // namespace Ravek::Ostrel::Command
