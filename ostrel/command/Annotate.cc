// ostrel annotate: every line of a log written back with the prefix and
// origins of the address in it (ostrel/bulk/BulkAnnotate.hh answers them).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/bulk/BulkAnnotate.hh"
#include "ostrel/command/Command.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel::Command {

namespace {

// A raw string literal, so \n and \xHH reach the reader as typed and a closing parenthesis right
// before a double quote would end the text early. The limits named here (1 to 1024 threads) repeat
// kMaxThreads and have to change along with it.
const char* const kUsage = R"(Usage: ostrel annotate [-f N | --field auto] [--delimiter C] [--names] [--quiet] [--threads N] [FILE ...]

Writes every line of the FILEs (or of standard input, also for "-") back
with the longest announced prefix holding the address in it and that
prefix's origins, as lookup answers the address.

Output, one line per line read:
  LINE  PREFIX  ORIGINS
the fields after LINE separated by the delimiter (a tab when splitting on
white space). ORIGINS are the AS numbers joined with "_"; both fields are
"-" when the address is unrouted or the line holds none. --names adds a
field: the names of the origins as lookup --names gives them, joined by
" | " ("-" for none; the delimiter byte in a name written \xHH).
--json: one object per line, {"line", "query", "prefix", "origins"} (and
"names"); "query": null, "prefix": null, "origins": [] for a line without
an address. A line that is not UTF-8 has its ill-formed bytes as U+FFFD.

The address: the first token of the line that is one (--field auto, the
default), tokens being runs of bytes other than white space, quotes and
, ; = ( ) < >; or with -f N the first token of the Nth field (from 1),
fields split on runs of white space or, with --delimiter C, on each C.
Taken as logs write them: 1.2.3.4, 1.2.3.4:443, [2001:db8::1]:443,
[2001:db8::1], ::ffff:1.2.3.4, in quotes or brackets or before a comma;
an IPv6 address without brackets never has a port (2001:db8::1:443 is an
address). A prefix (10.0.0.0/8) is answered as lookup answers a prefix.

A CR before the newline is left out of the line written back. A line
longer than 4096 bytes is written back whole with "-" fields. Answers are
written as soon as the next line is not yet there ("tail -f log |
ostrel annotate"). A database replaced by rename is reloaded as lookup
reloads it (at most once a second, and on SIGHUP). --threads N: N threads
(1 to 1024; default: the cores ostrel may run on); the output is the same.

At the end one line on standard error (not with --quiet):
  ostrel: annotate: N lines, N answered, N unrouted, N without an address

Exit status: 0 when every input was read to its end, 2 on an input,
output or database error.

Example:
  $ printf '8.8.8.8 - - "GET /"\n' | ostrel annotate -f 1
  8.8.8.8 - - "GET /"	8.8.8.0/24	15169
  ostrel: annotate: 1 lines, 1 answered, 0 unrouted, 0 without an address
)";

// Ids that tie an entry of kOptions to the Given and LastValue calls in RunAnnotate.
enum AnnotateOption { kField, kDelimiter, kNames, kQuiet, kThreads };

constexpr unsigned kMaxThreads = 1024;
// The largest N for -f, 1048576; the error message prints it from here.
constexpr unsigned kMaxField = 1u << 20;

constexpr CommandOption kOptions[] = {
  {"field", 'f', true, kField},
  {"delimiter", 0, true, kDelimiter},
  {"names", 0, false, kNames},
  {"quiet", 0, false, kQuiet},
  {"threads", 0, true, kThreads, OptionValueKind::kNumber},
};

// Settles all options before the database is opened, so a bad value ends with kError without any
// input read. The inputs then go one after another through one OutputBuffer, which keeps the
// answers in the order of the command line.
int RunAnnotate(const GlobalOptions& opts, const std::vector<OptionValue>& options,
                const std::vector<std::string>& args)
{
  AnnotateStreamOptions stream;
  // The default is set first; --threads below overwrites it.
  stream.threads = DefaultThreads();
  if (Given(options, kField)) {
    const std::string value = LastValue(options, kField);
    // "auto" skips the parse and leaves the field as AnnotateStreamOptions starts it, the same as
    // giving no -f. "0" is refused, since fields count from 1.
    if (value != "auto" && !ParseDecimal(value, {.min = 1, .max = kMaxField}, stream.annotate.field)) {
      Error("annotate: -f '" + value + "' is neither a field number from 1 to " + std::to_string(kMaxField) +
            " nor 'auto'");
      return kError;
    }
  }
  if (Given(options, kDelimiter)) {
    const std::string value = LastValue(options, kDelimiter);
    // The size is in bytes: an empty value, a two-byte UTF-8 character and a backslash followed by
    // t are all refused. A newline is refused because it already ends lines.
    if (value.size() != 1 || value[0] == '\n') {
      // Escaped, because the refused value may hold a newline or other bytes unfit for a message.
      std::string shown;
      AppendEscapedText(shown, value);
      Error("annotate: --delimiter '" + shown + "' is not one byte (other than a newline)");
      return kError;
    }
    stream.annotate.delimiter = value[0];
  }
  if (Given(options, kThreads)) {
    const std::string value = LastValue(options, kThreads);
    if (!ParseDecimal(value, {.min = 1, .max = kMaxThreads}, stream.threads)) {
      Error("--threads '" + value + "' is not a number of threads from 1 to " + std::to_string(kMaxThreads));
      return kError;
    }
  }
  stream.annotate.json = opts.json;
  stream.annotate.names = Given(options, kNames);
  const bool quiet = Given(options, kQuiet);
  StreamSource source;
  if (!OpenStreamSource(opts, QueryEngine::kNeedPrefixTable, true, source))
    return kError;
  // Asked before any input is read, so that --names with a database without names fails at once
  // and not after some output.
  if (stream.annotate.names && !source.bulk.Current()->HasNames()) {
    Error("--names: " + source.bulk.Current()->SourceName() +
          " holds no AS names (build it with 'ostrel build --names FILE ...')");
    return kError;
  }
  // No FILE means the single input "-", so standard input takes the same path through the loop as
  // a named file.
  const std::vector<std::string> inputs = args.empty() ? std::vector<std::string>{"-"} : args;
  OutputBuffer out(STDOUT_FILENO);
  // Totals over all inputs, for the one summary line at the end.
  uint64_t lines = 0, answered = 0, unrouted = 0, without = 0;
  // failed lets the remaining inputs go on and only alters the exit status; changed ends the loop.
  bool failed = false, changed = false;
  for (const std::string& input : inputs) {
    const bool isStdin = input == "-";
    std::string shown;
    AppendEscapedText(shown, input);
    const int fd = isStdin ? STDIN_FILENO : ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      out.Flush();
      Error("annotate: " + shown + ": cannot open: " + std::strerror(errno));
      failed = true;
      continue;
    }
    // source.bulk is the same for every input, so a database reloaded during one file also answers
    // the files after it.
    const AnnotateStreamResult r = AnnotateStream(source.bulk, fd, out, stream, WarnRefused);
    // Only descriptors opened here are closed. The read error is kept in r, so closing first does
    // not disturb the message below.
    if (!isStdin)
      ::close(fd);
    lines += r.lines;
    answered += r.answered;
    unrouted += r.unrouted;
    without += r.withoutAddress;
    // The answers made before the read error are flushed first, so they come out ahead of the
    // message. The next input is still tried.
    if (r.readError != 0 && !r.outputFailed) {
      out.Flush();
      Error("annotate: " + (isStdin ? std::string("standard input") : shown) +
            ": cannot read: " + std::strerror(r.readError));
      failed = true;
    }
    // The database was written into in place, so further answers could mix two files; no other
    // input is started.
    if (r.sourceChanged) {
      changed = true;
      break;
    }
    // Later inputs would write to the same failed output. CloseOutput below gives the result that
    // sets the exit status.
    if (r.outputFailed)
      break;
  }
  // Closed before the summary is written, so that the answers precede it when both go to one
  // terminal.
  const bool written = CloseOutput(out);
  // Takes precedence over the summary, which is left out here even without --quiet.
  if (changed) {
    Error(std::string(kDbChangedInUse));
    return kError;
  }
  if (!quiet)
    Error("annotate: " + std::to_string(lines) + " lines, " + std::to_string(answered) + " answered, " +
          std::to_string(unrouted) + " unrouted, " + std::to_string(without) + " without an address");
  // An input that could not be opened or read gives kError even when all the others were answered
  // in full.
  return failed || !written ? kError : kOk;
}

}  // namespace

// The nullptr is moreHelp and the true is takesArguments. No checkValue is given, so RunAnnotate
// checks the option values itself.
const Subcommand kAnnotateCommand = {"annotate", kUsage, nullptr, kOptions, true, RunAnnotate};

}  // namespace Ravek::Ostrel::Command
