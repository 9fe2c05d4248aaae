// ostrel lookup: the origins of addresses and prefixes, from the arguments or
// one per line from standard input (ostrel/queries/Lookup.hh answers them).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/command/Command.hh"
#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel::Command {

namespace {

const char* const kUsage = R"(Usage: ostrel lookup [--json] [--more-specifics] [--names] [--threads N] [QUERY ...]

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
The first 10 errors are also reported on standard error, with their line
numbers (or argument numbers); after them one line at the end counts the
ones not shown. --threads N answers standard input with N threads (1 to
1024; default: the number of cores ostrel may run on; with
--more-specifics one); the output is the same for every N.
While standard input is read, a database replaced by rename is reloaded:
the path is looked at at most once a second, and at once on SIGHUP; the
lines read after the look are answered from the new file. A new file
that fails its checks is one warning, and the old one answers on.

Exit status: 0 when every query was answered (unrouted included) and
every QUERY argument was routed, 1 when a QUERY argument is unrouted,
2 on a malformed query or an input or output error.

Example:
  $ ostrel lookup 8.8.8.8 192.0.2.0/25
  8.8.8.8	8.8.8.0/24	15169	longest
  192.0.2.0/25	192.0.2.0/24	64500	covering
)";

enum LookupOption { kMoreSpecifics, kNames, kThreads };

// The most threads --threads takes.
constexpr unsigned kMaxThreads = 1024;

// The errors reported on standard error one by one; the rest are counted.
constexpr uint64_t kErrorsShown = 10;

// The queries answered "error", for the messages on standard error: the
// first kErrorsShown said one by one, the others counted by where they came
// from and said in one line at the end, so that a stream of bad input
// (random bytes, the wrong file) cannot write without bound.
class ErrorReports {
public:
  // Whether the next error is to be shown; when not, it is counted as one
  // of standard input's (fromInput) or of the arguments'.
  bool Show(bool fromInput)
  {
    if (_shown < kErrorsShown) {
      ++_shown;
      return true;
    }
    ++(fromInput ? _hiddenInput : _hiddenArguments);
    return false;
  }

  // "standard input: 15 more lines answered "error" not shown (25 in all)",
  // or empty when every error was shown.
  std::string Summary() const
  {
    const uint64_t hidden = _hiddenInput + _hiddenArguments;
    if (hidden == 0)
      return "";
    const char* const where = _hiddenArguments == 0 ? "standard input: "
                              : _hiddenInput == 0   ? "arguments: "
                                                    : "standard input and arguments: ";
    const char* const what = _hiddenArguments != 0 ? (hidden == 1 ? " more query" : " more queries")
                                                   : (hidden == 1 ? " more line" : " more lines");
    return where + std::to_string(hidden) + what + " answered \"error\" not shown (" +
           std::to_string(hidden + _shown) + " in all)";
  }

private:
  uint64_t _shown = 0;
  uint64_t _hiddenInput = 0;
  uint64_t _hiddenArguments = 0;
};

constexpr CommandOption kOptions[] = {
  {"more-specifics", 0, false, kMoreSpecifics},
  {"names", 0, false, kNames},
  {"threads", 0, true, kThreads, OptionValueKind::kNumber},
};

int RunLookup(const GlobalOptions& opts, const std::vector<OptionValue>& options,
              const std::vector<std::string>& args)
{
  const bool moreSpecifics = Given(options, kMoreSpecifics);
  const bool names = Given(options, kNames);
  unsigned threads = DefaultThreads();
  if (Given(options, kThreads)) {
    const std::string value = LastValue(options, kThreads);
    if (!ParseDecimal(value, {.min = 1, .max = kMaxThreads}, threads)) {
      Error("--threads '" + value + "' is not a number of threads from 1 to " + std::to_string(kMaxThreads));
      return kError;
    }
  }
  // Standard input is a stream, answered from a database reloaded under it.
  const bool streams = args.empty() || std::find(args.begin(), args.end(), "-") != args.end();
  StreamSource source;
  if (!OpenStreamSource(opts, QueryEngine::kNeedPrefixTable, streams, source))
    return kError;
  std::shared_ptr<const QueryEngine> engine = source.bulk.Current();
  if (names && !engine->HasNames()) {
    Error("--names: " + engine->SourceName() + " holds no AS names (build it with 'ostrel build --names FILE ...')");
    return kError;
  }
  OutputBuffer out(STDOUT_FILENO);
  std::optional<LookupWriter> writer;
  writer.emplace(*engine, out, LookupOptions{opts.json, moreSpecifics, names});
  bool anyError = false, anyUnrouted = false, changed = false;
  ErrorReports reports;
  const auto report = [&](bool fromInput, const std::string& where, std::string_view why, std::string_view query) {
    if (!reports.Show(fromInput))
      return;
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
    const LookupStreamOptions streamOptions{{opts.json, moreSpecifics, names}, threads};
    const LookupStreamResult r = AnswerLookupStream(
      source.bulk, STDIN_FILENO, out, streamOptions,
      [&](uint64_t line, std::string_view why, std::string_view q) {
        report(true, "line " + std::to_string(line), why, q);
      },
      WarnRefused);
    anyError |= r.errors != 0;
    changed |= r.sourceChanged;
    if (r.reloads != 0) {
      // The arguments after "-" are answered from the file reloaded.
      engine = source.bulk.Current();
      writer.emplace(*engine, out, LookupOptions{opts.json, moreSpecifics, names});
    }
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
      switch (writer->Answer(args[i], &why)) {
        case LookupOutcome::Routed: break;
        case LookupOutcome::Unrouted: anyUnrouted = true; break;
        case LookupOutcome::Error:
          anyError = true;
          report(false, "argument " + std::to_string(i + 1), why, TrimQuery(args[i]));
          break;
      }
    }
  }
  // A database written into meanwhile may have given answers from a mix.
  const bool mixed = changed || engine->SourceChangedInPlace();
  // The answers first, then the count of the errors not shown.
  const bool written = CloseOutput(out);
  if (const std::string hidden = reports.Summary(); !hidden.empty())
    Error(hidden);
  if (mixed) {
    Error(std::string(kDbChangedInUse));
    return kError;
  }
  if (!written)
    return kError;
  return anyError ? kError : anyUnrouted ? kNotFound : kOk;
}

}  // namespace

const Subcommand kLookupCommand = {"lookup", kUsage, nullptr, kOptions, true, RunLookup};

}  // namespace Ravek::Ostrel::Command
