/*
 * Builds a database file from RouteViews inputs and an optional names file, and runs the command
 * line for it. Each input is read into its own pair of tables, one per address family, while its
 * raw bytes feed a checksum and the progress count. The tables are then joined per family,
 * counted, and written with a provenance that lists the inputs. Writing is the last step that can
 * fail, so an earlier failure returns with the error text set before the output is touched. The
 * command parses its arguments, takes the build time from the environment, and turns the outcome
 * into one line on the error stream and an exit status.
 */
#include "RavekOstrelBuild.hh"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <new>
#include <utility>

#include <xxhash.h>

#include <libRavek/RavekAnnouncedRoutes.hh>

#include "RavekOstrelAsNames.hh"
#include "RavekOstrelDatabase.hh"
#include "RavekOstrelRouteViewsReader.hh"

namespace Ravek::Ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// XXH3-64 of a file's bytes as they are read, and their count; the
// provenance's checksum and size of an input.
class RawHash {
public:
  // The state is allocated by the xxHash library, so the library's own function frees it. The null
  // test has to come before the reset, which writes into the state.
  RawHash() : _state(XXH3_createState(), XXH3_freeState)
  {
    if (_state == nullptr)
      throw std::bad_alloc();
    XXH3_64bits_reset(_state.get());
  }
  // The blocks must come in file order, but where they are split makes no difference to the
  // digest.
  void Add(const unsigned char* data, size_t size)
  {
    XXH3_64bits_update(_state.get(), data, size);
    _size += size;
  }
  uint64_t Digest() const { return XXH3_64bits_digest(_state.get()); }
  uint64_t Size() const { return _size; }

private:
  std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> _state;
  uint64_t _size = 0;
};

// Counts what has been read for the progress callback.
struct ProgressCounter {
  // Held by reference, so the options must outlive the counter.
  const BuildOptions& options;
  BuildProgress progress;

  void Read(size_t size)
  {
    progress.bytesRead += size;
    if (options.progress)
      options.progress(progress);
  }
};

std::string ReportFailure(const std::string& path, const RouteViewsLoadReport& report)
{
  using Input = RouteViewsLoadReport::Input;
  using Status = CompressedTextResult::Status;
  // Whatever is neither unopened nor unreadable is described as damaged, so call this after a
  // failed read and not after a whole one.
  const Status status = report.input == Input::Unopened     ? Status::Unopened
                        : report.input == Input::Unreadable ? Status::Unreadable
                                                            : Status::Damaged;
  return DescribeFailure(path, status, report.problem, report.offset);
}

// One input's records into tables of both families (a repeated prefix keeps
// its last record), and its provenance.
bool ReadInput(const std::string& path, ProgressCounter& counter, AnnouncedRoutes<Ipv4Family>& ipv4,
               AnnouncedRoutes<Ipv6Family>& ipv6, DbInputFile& input, RouteViewsLoadReport& report,
               std::string& error)
{
  using Repeats4 = AnnouncedRoutesBuilder<Ipv4Family>::Repeats;
  using Repeats6 = AnnouncedRoutesBuilder<Ipv6Family>::Repeats;
  AnnouncedRoutesBuilder<Ipv4Family> builder4(Repeats4::KeepLast);
  AnnouncedRoutesBuilder<Ipv6Family> builder6(Repeats6::KeepLast);
  RawHash hash;
  const bool whole = ReadRouteViewsBothFamilies(
    path, [&](const RouteViewsRecord<Ipv4Family>& r) { builder4.Add(r.network, r.length, r.origins); },
    [&](const RouteViewsRecord<Ipv6Family>& r) { builder6.Add(r.network, r.length, r.origins); }, report,
    [&](const unsigned char* data, size_t size) {
      hash.Add(data, size);
      counter.Read(size);
    });
  if (!whole) {
    error = ReportFailure(path, report);
    return false;
  }
  // A file that was read whole but gave no record fails the build, so a wrong file given beside
  // good ones does not pass unnoticed.
  if (report.records == 0) {
    error = path + ": no RouteViews prefix-to-AS records of either family";
    if (report.skippedLines > 0)
      error += " (" + std::to_string(report.skippedLines) + " lines skipped, the first line " +
               std::to_string(report.firstSkippedLine) + ")";
    return false;
  }
  // The tables and the provenance entry are filled in after both checks, so on false they are as
  // the caller passed them.
  ipv4 = builder4.Build();
  ipv6 = builder6.Build();
  input = {path, hash.Size(), "routeviews-pfx2as", hash.Digest()};
  return true;
}

// The family's table of several inputs: the union of the origins of a
// prefix found in more than one. A family that only one input has is that
// input's table.
template <typename F>
AnnouncedRoutes<F> Join(std::vector<AnnouncedRoutes<F>>& tables)
{
  // Pointers into the vector, which hold because nothing is added to or removed from it in this
  // function.
  std::vector<AnnouncedRoutes<F>*> used;
  for (auto& t : tables)
    if (t.Size() > 0)
      used.push_back(&t);
  if (used.empty())
    return AnnouncedRoutes<F>();
  // The single table is moved out and not rebuilt. The caller's element is left moved-from, so the
  // vector is good for nothing but clearing afterwards.
  if (used.size() == 1)
    return std::move(*used.front());
  AnnouncedRoutesBuilder<F> builder(AnnouncedRoutesBuilder<F>::Repeats::Union);
  for (auto* t : used) {
    builder.AddTable(*t);
    *t = AnnouncedRoutes<F>();  // its memory is no longer needed
  }
  return builder.Build();
}

uint64_t DistinctOrigins(const AnnouncedRoutesView<Ipv4Family>& ipv4, const AnnouncedRoutesView<Ipv6Family>& ipv6)
{
  // An AS that originates prefixes in both families counts once: {1, 2} and {2, 3} give 3. The
  // sort is needed because std::unique drops equal neighbours only.
  std::vector<uint32_t> all;
  const auto v4 = ipv4.Sets().AllNumbers();
  const auto v6 = ipv6.Sets().AllNumbers();
  all.reserve(v4.size() + v6.size());
  all.insert(all.end(), v4.begin(), v4.end());
  all.insert(all.end(), v6.begin(), v6.end());
  std::sort(all.begin(), all.end());
  return static_cast<uint64_t>(std::unique(all.begin(), all.end()) - all.begin());
}

uint64_t FileSize(const std::string& path)
{
  // Gives 0 for a path that cannot be examined or is not a regular file, such as a pipe. That is
  // no error here: for an input it just makes the progress total smaller.
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

}  // namespace

bool BuildDatabase(const BuildOptions& options, BuildReport& report, std::string& error)
{
  const Clock::time_point start = Clock::now();
  // Starts from an empty report, since the counts below are added up and the skippedLines test
  // relies on the 0.
  report = BuildReport();
  if (options.inputs.empty()) {
    error = "no input files";
    return false;
  }
  // The total is summed up before the first read, because the callback gets it together with each
  // count of bytes read.
  ProgressCounter counter{options, {}};
  for (const auto& path : options.inputs)
    counter.progress.bytesTotal += FileSize(path);
  if (!options.names.empty())
    counter.progress.bytesTotal += FileSize(options.names);

  DbProvenance provenance;
  provenance.tool = options.tool;
  provenance.built = DbTimeText(options.builtAt);
  std::vector<AnnouncedRoutes<Ipv4Family>> tables4;
  std::vector<AnnouncedRoutes<Ipv6Family>> tables6;
  for (const auto& path : options.inputs) {
    DbInputFile input;
    RouteViewsLoadReport read;
    // The empty tables are added first and filled in place, so the same index in both vectors
    // belongs to the same input.
    tables4.emplace_back();
    tables6.emplace_back();
    if (!ReadInput(path, counter, tables4.back(), tables6.back(), input, read, error))
      return false;
    provenance.inputs.push_back(std::move(input));
    report.records += read.records;
    // The total is still 0 here just until the first input with skipped lines, so that file and
    // line are the ones kept. The addition must stay below this test, or nothing would ever be
    // recorded.
    if (read.skippedLines > 0 && report.skippedLines == 0) {
      report.firstSkippedFile = path;
      report.firstSkippedLine = read.firstSkippedLine;
    }
    report.skippedLines += read.skippedLines;
  }

  // Stays empty when no names file was given, and is then written as such.
  AsNames names;
  if (!options.names.empty()) {
    RawHash hash;
    if (!ReadAsNames(options.names, names, error, [&](const unsigned char* data, size_t size) {
          hash.Add(data, size);
          counter.Read(size);
        }))
      return false;
    if (names.empty()) {
      error = options.names + ": no AS names";
      return false;
    }
    // Comes after the loop, so the names file is listed behind all RouteViews inputs, which keep
    // their order in the options.
    provenance.inputs.push_back({options.names, hash.Size(), "as-names", hash.Digest()});
  }

  const AnnouncedRoutes<Ipv4Family> ipv4 = Join(tables4);
  const AnnouncedRoutes<Ipv6Family> ipv6 = Join(tables6);
  // Joining may leave emptied or moved-from tables behind; they are dropped here, before the
  // database is written.
  tables4.clear();
  tables6.clear();
  if (ipv4.Size() == 0 && ipv6.Size() == 0) {
    error = "no prefixes in the inputs";
    return false;
  }
  report.ipv4Prefixes = ipv4.Size();
  report.ipv6Prefixes = ipv6.Size();
  report.originAses = DistinctOrigins(ipv4, ipv6);
  report.names = names.size();
  // The provenance repeats the report's counts and is moved into the write, so every field has to
  // be set by then.
  provenance.records = report.records;
  provenance.skippedLines = report.skippedLines;
  provenance.ipv4Prefixes = report.ipv4Prefixes;
  provenance.ipv6Prefixes = report.ipv6Prefixes;
  provenance.originAses = report.originAses;

  counter.progress.stage = BuildProgress::Stage::Writing;
  if (options.progress)
    options.progress(counter.progress);
  if (!Database::Write(options.output, ipv4, ipv6, names, std::move(provenance), error))
    return false;
  // Can be measured only now that the file has been written. It is 0 when the output is not a
  // regular file.
  report.outputSize = FileSize(options.output);
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

std::string BuildSummary(const std::string& output, const BuildReport& report)
{
  std::string line = output + ": " + std::to_string(report.records) + " records, ";
  if (report.skippedLines > 0)
    line += std::to_string(report.skippedLines) + " skipped lines (the first: " + report.firstSkippedFile + " line " +
            std::to_string(report.firstSkippedLine) + "), ";
  line += std::to_string(report.ipv4Prefixes) + " IPv4 prefixes, " + std::to_string(report.ipv6Prefixes) +
          " IPv6 prefixes, " + std::to_string(report.originAses) + " origin ASes, ";
  if (report.names > 0)
    line += std::to_string(report.names) + " AS names, ";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s, ", report.seconds);
  return line + seconds + std::to_string(report.outputSize) + " bytes";
}

bool BuildTime(const char* sourceDateEpoch, int64_t& seconds, std::string& error)
{
  if (sourceDateEpoch == nullptr) {
    // Only an unset variable means the current time; one that is set but empty is an error below.
    seconds = static_cast<int64_t>(std::time(nullptr));
    return true;
  }
  const std::string_view text(sourceDateEpoch);
  int64_t value = 0;
  bool ok = !text.empty() && text.size() <= 15;  // below 2^53: far beyond any date
  for (char c : text) {
    ok = ok && c >= '0' && c <= '9';
    // Once a character is refused, ok stays false and the value stays 0. A text of more than 15
    // characters starts out refused, so the value cannot overflow however long the text is.
    value = ok ? value * 10 + (c - '0') : 0;
  }
  // A number that DbTimeText turns into an empty text is refused as well, so the build never gets
  // a time it cannot write down.
  if (!ok || DbTimeText(value).empty()) {
    error = "SOURCE_DATE_EPOCH \"" + std::string(text) + "\" is not a number of seconds since 1970";
    return false;
  }
  seconds = value;
  return true;
}

namespace {

const char* const kBuildUsage = R"(Usage: ostrel build [-o FILE] [--names FILE] INPUT...

Builds an Ostrel database from RouteViews prefix-to-AS files of either
family (gzip, bzip2 or plain text): every announced prefix with its origin
ASes, the indexes that answer queries, and where it all came from. A prefix
found in several inputs gets the union of their origins; within one file,
its last line holds.

Options:
  -o, --output FILE  the database to write (default ostrel.db); replaced
                     whole, or left as it was when the build fails
      --names FILE   AS names, organisations and countries to include: an
                     AS names JSON ({"15169": "GOOGLE - Google Inc., US"})
                     or an AS catalogue ({"ASes": [...]}); gzip, bzip2 or
                     plain
  -h, --help         this text

Reports on standard error in one line: records, skipped lines, prefixes per
family, origin ASes, names, time and the file's size; with a progress bar
when standard error is a terminal and the build takes a while.
SOURCE_DATE_EPOCH, when set, is the build time recorded in the file (for
reproducible builds); otherwise the current time.

Exit status: 0 success, 2 error.

Example:
  $ ostrel build rib.20151101.pfx2as.gz rib6.20151101.pfx2as.gz
  ostrel.db: 621744 records, 574921 IPv4 prefixes, 24603 IPv6 prefixes, ...
)";

constexpr int kOk = 0;
constexpr int kError = 2;

// A progress bar on a terminal: drawn from a second into the build, redrawn
// at most ten times a second, cleared at the end.
class ProgressBar {
public:
  // The clock starts here, so the bar has to be made right before the build for its first second
  // to count.
  ProgressBar(std::ostream& err, bool terminal) : _err(err), _terminal(terminal), _start(Clock::now()) {}

  void Update(const BuildProgress& progress)
  {
    if (!_terminal)
      return;
    const Clock::time_point now = Clock::now();
    // A build that ends within a second draws nothing at all. After that, reading updates less
    // than 100 ms after the last drawing are dropped, while the writing stage passes, since it is
    // announced once and would otherwise be missed.
    if (now - _start < std::chrono::seconds(1) || (_drawn && now - _last < std::chrono::milliseconds(100) &&
                                                   progress.stage == BuildProgress::Stage::Reading))
      return;
    _last = now;
    _drawn = true;
    constexpr unsigned kWidth = 30;
    // At least 1, as the total is 0 when no input is a regular file and it is the divisor below.
    const uint64_t total = std::max<uint64_t>(progress.bytesTotal, 1);
    // Reading stops at 99, since a pipe adds to the bytes read but not to the total. With 50 of
    // 200 bytes read this gives 25, and 25 * 30 / 100 makes 7 marks and 23 dots.
    const unsigned percent = progress.stage == BuildProgress::Stage::Writing
                               ? 100
                               : static_cast<unsigned>(std::min<uint64_t>(progress.bytesRead * 100 / total, 99));
    const unsigned filled = percent * kWidth / 100;
    _err << "\rostrel build: " << (progress.stage == BuildProgress::Stage::Writing ? "writing " : "reading ") << '['
         << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << percent << '%' << std::flush;
  }

  void Clear()
  {
    // Returns to the start of the line and erases it, so the next message does not run into the
    // bar. When nothing was drawn, no control characters are written.
    if (_drawn)
      _err << "\r\033[K" << std::flush;
    _drawn = false;
  }

private:
  std::ostream& _err;
  bool _terminal;
  Clock::time_point _start;
  // Looked at only once _drawn is set, so its initial value does not matter.
  Clock::time_point _last;
  bool _drawn = false;
};

}  // namespace

int RunBuildCommand(const std::vector<std::string>& args, const std::string& tool, std::ostream& out,
                    std::ostream& err, bool terminal)
{
  BuildOptions options;
  options.tool = tool;
  const auto usageError = [&](const std::string& message) {
    err << "ostrel: build: " << message << "\nTry 'ostrel build --help'.\n";
    return kError;
  };
  bool optionsEnd = false;
  // Starts at 1 because args[0] is the command's own name, as in argv.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and counts as an input, as does everything after
    // "--".
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // Acts at once, so the arguments behind it are not checked, while a mistake before it is
    // reported first.
    if (arg == "-h" || arg == "--help") {
      out << kBuildUsage;
      return kOk;
    }
    // -o FILE, -oFILE, --output FILE, --output=FILE; --names likewise.
    std::string* target = nullptr;
    std::string value;
    bool attached = false;
    // The short form takes the rest of the argument as it is: "-oa.db" names "a.db", and "-o=a.db"
    // names "=a.db".
    if (arg.rfind("-o", 0) == 0 && arg.rfind("--", 0) != 0) {
      target = &options.output;
      attached = arg.size() > 2;
      value = arg.substr(2);
    } else {
      for (auto [name, field] : {std::pair{"--output", &options.output}, std::pair{"--names", &options.names}}) {
        const std::string option(name);
        // Matches the whole name or the name up to "=", so "--outputs" is an unknown option.
        // "--output=" counts as attached with an empty value, which is refused below and does not
        // take the next argument.
        if (arg == option || arg.rfind(option + "=", 0) == 0) {
          target = field;
          attached = arg.size() > option.size();
          value = attached ? arg.substr(option.size() + 1) : "";
        }
      }
    }
    if (target == nullptr)
      return usageError("unknown option '" + arg + "'");
    if (!attached) {
      if (i + 1 >= args.size())
        return usageError("option '" + arg + "' needs a file");
      // The next argument is taken even if it begins with a dash: "-o --names" writes to a file
      // called "--names". The reference arg was bound before i moves on, so the message below
      // still names the option.
      value = args[++i];
    }
    if (value.empty())
      return usageError("option '" + arg + "' needs a file, not an empty name");
    *target = value;
  }
  if (options.inputs.empty())
    return usageError("no input files");

  std::string error;
  // Checked before the build, so a bad value fails without any input being read.
  if (!BuildTime(std::getenv("SOURCE_DATE_EPOCH"), options.builtAt, error)) {
    err << "ostrel: " << error << '\n';
    return kError;
  }
  ProgressBar bar(err, terminal);
  // The callback refers to the local bar, which lives until the build has returned.
  options.progress = [&](const BuildProgress& progress) { bar.Update(progress); };
  BuildReport report;
  const bool built = BuildDatabase(options, report, error);
  // Done for success and failure alike, and before either line is written to the same stream.
  bar.Clear();
  if (!built) {
    err << "ostrel: " << error << '\n';
    return kError;
  }
  err << BuildSummary(options.output, report) << '\n';
  return kOk;
}

int RunBuildCommand(int argc, char* argv[], const std::string& tool)
{
  // Standard error is the stream tested, as the bar is drawn there; redirecting standard output
  // does not turn it off.
  return RunBuildCommand(std::vector<std::string>(argv, argv + argc), tool, std::cout, std::cerr,
                         isatty(STDERR_FILENO) == 1);
}

}  // namespace Ravek::Ostrel
