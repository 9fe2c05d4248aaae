#include "ostrel/database/Build.hh"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <numeric>
#include <memory>
#include <new>
#include <utility>

#include <xxhash.h>

#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekAtomicFile.hh>
#include <libRavek/RavekDecimal.hh>

#include "ostrel/inputs/AsNames.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/database/History.hh"
#include "ostrel/inputs/IpasnReader.hh"
#include "ostrel/inputs/MrtReader.hh"
#include "ostrel/inputs/RouteViewsReader.hh"
#include "ostrel/inputs/TableDate.hh"
#include "ostrel/inputs/VrpReader.hh"

namespace Ravek::Ostrel {

namespace {

using Clock = std::chrono::steady_clock;

// XXH3-64 of a file's bytes as they are read, and their count; the
// provenance's checksum and size of an input.
class RawHash {
public:
  RawHash() : _state(XXH3_createState(), XXH3_freeState)
  {
    if (_state == nullptr)
      throw std::bad_alloc();
    XXH3_64bits_reset(_state.get());
  }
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
  const BuildOptions& options;
  BuildProgress progress;

  void Read(size_t size)
  {
    progress.bytesRead += size;
    if (options.progress)
      options.progress(progress);
  }
};

struct StopReading {};

// An input kept in part must only have been cut: what a damaged stream or a
// malformed record gave before the damage was seen may already be wrong.
// A failure kept as its record, with the whole message as its reason (a
// message that goes on after what Describe() gives).
Failure WithMessage(Failure failure, std::string message)
{
  failure.reason = std::move(message);
  failure.wording = FailureWording::ReasonWhole;
  return failure;
}

bool RefusedThoughPartial(Failure& failure)
{
  failure = WithMessage(failure, Describe(failure) +
                                   "; it is damaged, not cut short, so nothing of it is kept, even when keeping "
                                   "partial inputs");
  return false;
}

// A failure of the build that concerns no one file: the reason is the
// message.
bool FailBuild(Failure& failure, std::string reason, const std::string& path = {})
{
  failure = {FailureStatus::Refused, path, std::nullopt, std::move(reason), FailureWording::ReasonWhole};
  return false;
}

// The routes of an MRT dump into tables of both families: the union of a
// prefix's origins within the dump, default routes and prefixes carried by
// too few of the dump's peers left out.
class MrtTables final : public MrtRouteSink {
public:
  explicit MrtTables(const BuildOptions& options) : _options(options) {}
  void Route(const MrtRoute<Ipv4Family>& route) override { Take(builder4, route); }
  void Route(const MrtRoute<Ipv6Family>& route) override { Take(builder6, route); }

  AnnouncedRoutesBuilder<Ipv4Family> builder4{AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union};
  AnnouncedRoutesBuilder<Ipv6Family> builder6{AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union};
  uint64_t defaultLeftOut = 0;
  uint64_t fewPeersLeftOut = 0;

private:
  template <typename F>
  void Take(AnnouncedRoutesBuilder<F>& builder, const MrtRoute<F>& route)
  {
    if (route.IsDefault() && !_options.defaultRoutes)
      ++defaultLeftOut;
    else if (route.peers < _options.minPeers)
      ++fewPeersLeftOut;
    else
      builder.Add(route.network, route.length, route.origins);
  }

  const BuildOptions& _options;
};

// One input, read in one pass: its first decompressed bytes say whether it
// is an MRT dump (an MRT record header) or text, the first line of text that
// is neither blank nor a comment whether it is a pyasn ipasn file
// (LooksLikeIpasn) or RouteViews text, and every byte goes to that reader.
// The text before that line is held until it decides: a file whose first
// kTextDecisionBytes hold no such whole line is read as RouteViews text.
// RouteViews text takes the steps of ReadRouteViewsText
// (libRavek/RavekRouteViewsScanner.hh) with the choice in between: the
// scanner into the tables, then EndRouteViewsText.
class InputReader {
public:
  explicit InputReader(const BuildOptions& options)
    : routeViews(options.defaultRoutes), mrtTables(options), ipasn(options.defaultRoutes, options.keepPartial),
      _mrt(mrtTables)
  {}

  // Reads the file; true when it was read whole. raw sees its bytes.
  bool Read(const std::string& path, const RawBytesObserver& raw)
  {
    try {
      const CompressedTextResult input =
        ReadCompressedText(path, [this](const char* data, size_t size) { Consume(data, size); }, raw);
      if (kind == Kind::Undecided)
        Decide(true);  // shorter than an MRT header: text
      if (kind == Kind::Text)
        DecideText(true);
      if (kind == Kind::Mrt) {
        _mrt.End(input);
      } else if (kind == Kind::Ipasn) {
        ipasnReport = input;
        if (input.status == TextStatus::Whole && !ipasn.End())
          ipasnReport.status = TextStatus::Damaged;  // a bad line: Fault() says which
        lastLineUnterminated = ipasnReport.status == TextStatus::Whole && input.encoding == TextEncoding::Plain &&
                               ipasn.lastLineUnterminated;
      } else {
        const bool whole = EndRouteViewsText(_scanner, routeViews, input, routeViewsReport);
        // Plain text has nothing that proves where it ends; a compressed
        // stream does.
        lastLineUnterminated = whole && input.encoding == TextEncoding::Plain && _scanner.LastLineUnterminated();
      }
    } catch (const StopReading&) {
      // The MRT parser found the dump malformed, or an ipasn line was bad;
      // the MRT report, or the ipasn tables' fault, says why.
      ipasnReport.status = TextStatus::Damaged;
    }
    if (kind == Kind::Mrt)
      return _mrt.Report().Whole();
    if (kind == Kind::Ipasn)
      return ipasnReport.status == TextStatus::Whole;
    return routeViewsReport.input == TextStatus::Whole;
  }

  const MrtReadReport& Mrt() const { return _mrt.Report(); }

  // Text: not an MRT dump, not yet known to be which text.
  enum class Kind : uint8_t { Undecided, Text, RouteViews, Ipasn, Mrt };
  Kind kind = Kind::Undecided;
  RouteViewsTables routeViews;
  RouteViewsLoadReport routeViewsReport;
  bool lastLineUnterminated = false;  // a plain text file whose last line has no '\n'
  MrtTables mrtTables;
  IpasnTables ipasn;
  CompressedTextResult ipasnReport;  // how reading an ipasn file ended; Damaged for a bad line too

private:
  void Consume(const char* data, size_t size)
  {
    if (kind == Kind::Undecided) {
      const size_t take = std::min(size, kMrtHeaderBytes - _head.size());
      _head.append(data, take);
      data += take;
      size -= take;
      if (_head.size() < kMrtHeaderBytes)
        return;
      Decide(false);
    }
    if (kind == Kind::Text) {
      _head.append(data, size);
      DecideText(false);
      return;
    }
    Pass(data, size);
  }

  void Decide(bool atEnd)
  {
    if (LooksLikeMrt(_head)) {
      kind = Kind::Mrt;
      Pass(_head.data(), _head.size());
    } else {
      kind = Kind::Text;
      DecideText(atEnd);
    }
  }

  // The held text once its first route line is whole (or the text ends, or
  // holds too much to wait for it) goes to the reader it names.
  void DecideText(bool atEnd)
  {
    const std::optional<bool> ipasnText = LooksLikeIpasn(_head, atEnd || _head.size() >= kTextDecisionBytes);
    if (!ipasnText)
      return;
    kind = *ipasnText ? Kind::Ipasn : Kind::RouteViews;
    std::string head = std::move(_head);
    _head.clear();
    Pass(head.data(), head.size());
  }

  void Pass(const char* data, size_t size)
  {
    if (kind == Kind::RouteViews)
      _scanner.Scan(data, size, routeViews);
    else if (kind == Kind::Ipasn) {
      if (!ipasn.Scan(data, size))
        throw StopReading{};
    } else if (!_mrt.Feed(data, size))
      throw StopReading{};
  }

  static constexpr size_t kTextDecisionBytes = size_t{1} << 20;

  std::string _head;  // the first bytes, until they decide
  RouteViewsScanner _scanner{static_cast<uint8_t>(Ipv6Family::Bits), ASFieldRule::Strict};
  MrtParser _mrt;
};

// How reading a text input (a RouteViews or an ipasn file) went.
struct TextRead {
  Failure failure;  // the text input's: None when whole
  bool cut = false;
  uint64_t records = 0;
  uint64_t skippedLines = 0;
  uint64_t firstSkippedLine = 0;
};

// Whether a text input gives its records: whole with at least one (none is
// refused with the reason none), or, with keepPartial, only cut with some
// read before the cut (partial then says so).
bool TextInputKept(bool whole, const TextRead& read, const char* none, const BuildOptions& options,
                   std::string& partial, Failure& failure)
{
  if (!whole) {
    failure = read.failure;
    if (!options.keepPartial || (failure.status != FailureStatus::Damaged && failure.status != FailureStatus::Cut))
      return false;
    if (!read.cut)
      return RefusedThoughPartial(failure);
    if (read.records == 0)
      return false;
    partial = Describe(failure) + "; the " + std::to_string(read.records) + " records read before it are kept";
  } else if (read.records == 0) {
    std::string reason = none;
    if (read.skippedLines > 0)
      reason += " (" + std::to_string(read.skippedLines) + " lines skipped, the first line " +
                std::to_string(read.firstSkippedLine) + ")";
    failure = {FailureStatus::Refused, read.failure.path, std::nullopt, std::move(reason),
               FailureWording::ReasonPlaced};
    return false;
  }
  return true;
}

// A text input's figures (a RouteViews or an ipasn file) into the report and
// its provenance.
void TextFigures(const std::string& path, uint64_t records, uint64_t skippedLines, uint64_t firstSkippedLine,
                 uint64_t defaultLeftOut, bool lastLineUnterminated, DbInputFile& input, BuildReport& report)
{
  if (lastLineUnterminated) {
    input.lastLineUnterminated = true;
    report.unterminated.push_back(path + ": the last line has no newline: the file may be cut");
  }
  report.records += records;
  report.defaultLeftOut += defaultLeftOut;
  report.routeViewsDefaultLeftOut += defaultLeftOut;
  if (skippedLines > 0 && report.skippedLines == 0) {
    report.firstSkippedFile = path;
    report.firstSkippedLine = firstSkippedLine;
  }
  report.skippedLines += skippedLines;
}

// The date of an input's table (ostrel/inputs/TableDate.hh) and where it
// came from into its provenance.
void SetInputDate(const std::string& path, const InputReader& reader, const BuildOptions& options,
                  DbInputFile& input)
{
  uint32_t date = 0;
  const char* from = "";
  if (options.date != 0) {
    date = options.date;
    from = "option";
  } else if (reader.kind == InputReader::Kind::Mrt) {
    if (reader.Mrt().tableTime) {
      date = DateOfTime(*reader.Mrt().tableTime);
      from = "mrt";
    }
  } else if (reader.kind == InputReader::Kind::RouteViews) {
    date = DateInFileName(path);
    from = "name";
  }
  if (date != 0) {
    input.date = DateText(date);
    input.dateFrom = from;
  }
}

// The family's table of several inputs: the union of the origins of a
// prefix found in more than one. A family that only one input has is that
// input's table.
template <typename F>
AnnouncedRoutes<F> Join(std::vector<AnnouncedRoutes<F>>& tables)
{
  std::vector<AnnouncedRoutes<F>*> used;
  for (auto& t : tables)
    if (t.Size() > 0)
      used.push_back(&t);
  if (used.empty())
    return AnnouncedRoutes<F>();
  if (used.size() == 1)
    return std::move(*used.front());
  AnnouncedRoutesBuilder<F> builder(AnnouncedRoutesBuilder<F>::Repeats::Union);
  for (auto* t : used) {
    builder.AddTable(*t);
    *t = AnnouncedRoutes<F>();  // its memory is no longer needed
  }
  return builder.Build();
}

// The date of the database: the latest date of its dated inputs, none when
// no input has one. An undated input beside dated ones is refused, naming
// both (a date option dates them all alike).
bool TableDate(const std::vector<DbInputFile>& inputs, std::string& date, Failure& failure)
{
  const DbInputFile* dated = nullptr;
  const DbInputFile* undated = nullptr;
  for (const DbInputFile& input : inputs) {
    if (input.date.empty())
      undated = undated != nullptr ? undated : &input;
    else if (dated == nullptr || dated->date < input.date)
      dated = &input;
  }
  if (dated != nullptr && undated != nullptr)
    return FailBuild(failure,
                     undated->name + ": the table has no date (neither its name nor its content gives one), but " +
                       dated->name + " is of " + dated->date + "; give --date DATE for the date of every input",
                     undated->name);
  date = dated != nullptr ? dated->date : "";
  return true;
}

// The tables of one date's inputs, joined when the date is folded.
struct DateTables {
  std::vector<AnnouncedRoutes<Ipv4Family>> tables4;
  std::vector<AnnouncedRoutes<Ipv6Family>> tables6;
  void Add(AnnouncedRoutes<Ipv4Family> table4, AnnouncedRoutes<Ipv6Family> table6)
  {
    tables4.push_back(std::move(table4));
    tables6.push_back(std::move(table6));
  }
};

// The dates of a build, folded in date order: each date's joined tables
// into the history of each family, and the latest table of each family
// kept for the file's 1.0 sections.
struct HistoryFold {
  std::vector<DbHistoryDate> dates;
  HistoryBuilder<Ipv4Family> builder4;
  HistoryBuilder<Ipv6Family> builder6;
  AnnouncedRoutes<Ipv4Family> latest4;
  AnnouncedRoutes<Ipv6Family> latest6;

  void Fold(uint32_t date, DateTables& tables)
  {
    AnnouncedRoutes<Ipv4Family> table4 = Join(tables.tables4);
    AnnouncedRoutes<Ipv6Family> table6 = Join(tables.tables6);
    tables = {};
    const uint32_t d = static_cast<uint32_t>(dates.size());
    // A build of one date (the usual one) makes no history: the first
    // date's tables, the latest ones so far, go into it when a second date
    // comes.
    if (d == 1) {
      if ((dates[0].families & kHistoryIpv4) != 0)
        builder4.Fold(0, latest4);
      if ((dates[0].families & kHistoryIpv6) != 0)
        builder6.Fold(0, latest6);
    }
    dates.push_back({date, (table4.Size() > 0 ? kHistoryIpv4 : 0) | (table6.Size() > 0 ? kHistoryIpv6 : 0)});
    if (d == 0) {
      latest4 = std::move(table4);
      latest6 = std::move(table6);
      return;
    }
    if (table4.Size() > 0) {
      builder4.Fold(d, table4);
      latest4 = std::move(table4);
    }
    if (table6.Size() > 0) {
      builder6.Fold(d, table6);
      latest6 = std::move(table6);
    }
  }
};

// One input's records into tables of both families, its provenance and its
// figures in the report. False, with the failure, when the input cannot be
// used.
bool ReadInput(const std::string& path, const BuildOptions& options, ProgressCounter& counter,
               AnnouncedRoutes<Ipv4Family>& ipv4, AnnouncedRoutes<Ipv6Family>& ipv6, DbInputFile& input,
               BuildReport& report, Failure& failure)
{
  InputReader reader(options);
  RawHash hash;
  const bool whole = reader.Read(path, [&](const unsigned char* data, size_t size) {
    hash.Add(data, size);
    counter.Read(size);
  });
  input = {path, hash.Size(), "", hash.Digest(), !whole};
  std::string partial;
  if (reader.kind == InputReader::Kind::Mrt) {
    using Outcome = MrtReadReport::Outcome;
    const MrtReadReport& read = reader.Mrt();
    if (!whole) {
      failure = WithMessage(MrtFileFailure(path, read), DescribeMrtFailure(path, read));
      const bool damage = read.outcome == Outcome::Damaged || read.outcome == Outcome::Malformed;
      if (!options.keepPartial || !damage)
        return false;
      if (!read.cut)
        return RefusedThoughPartial(failure);
      if (read.routes4 + read.routes6 == 0)
        return false;
      partial = Describe(failure) + "; those " + std::to_string(read.records) + " records are kept";
    } else if (read.routes4 + read.routes6 == 0) {
      failure = {FailureStatus::Refused, path, std::nullopt,
                 "no RIB records of either family in the MRT dump (" + DescribeMrtRead(read) + ")",
                 FailureWording::ReasonPlaced};
      return false;
    }
    ipv4 = reader.mrtTables.builder4.Build();
    ipv6 = reader.mrtTables.builder6.Build();
    input.kind = "mrt-table-dump";
    ++report.mrtInputs;
    report.mrtRecords += read.records;
    report.skippedMrtRecords += read.skippedRecords;
    report.ribEntries += read.ribEntries;
    report.defaultLeftOut += reader.mrtTables.defaultLeftOut;
    report.fewPeersLeftOut += reader.mrtTables.fewPeersLeftOut;
  } else if (reader.kind == InputReader::Kind::Ipasn) {
    const IpasnTables& read = reader.ipasn;
    if (!whole) {
      if (const auto& bad = read.Fault()) {
        failure = {FailureStatus::Refused, path, std::nullopt,
                   "line " + std::to_string(bad->line) + ": " + bad->reason +
                     " (a pyasn ipasn file; --keep-partial skips such lines)",
                   FailureWording::ReasonPlaced};
        return false;
      }
    }
    const TextRead text{TextFailure(path, reader.ipasnReport), reader.ipasnReport.cut, read.records,
                        read.skippedLines, read.firstSkippedLine};
    if (!TextInputKept(whole, text, "no routes in the pyasn ipasn file", options, partial, failure))
      return false;
    ipv4 = reader.ipasn.builder4.Build();
    ipv6 = reader.ipasn.builder6.Build();
    input.kind = "pyasn-ipasn";
    TextFigures(path, read.records, read.skippedLines, read.firstSkippedLine, read.DefaultLeftOut(),
                reader.lastLineUnterminated, input, report);
    ++report.ipasnInputs;
  } else {
    const RouteViewsLoadReport& read = reader.routeViewsReport;
    const TextRead text{TextFailure(path, read), read.cut, read.records, read.skippedLines,
                        read.firstSkippedLine};
    if (!TextInputKept(whole, text, "no RouteViews prefix-to-AS records of either family", options, partial,
                       failure))
      return false;
    ipv4 = reader.routeViews.builder4.Build();
    ipv6 = reader.routeViews.builder6.Build();
    input.kind = "routeviews-pfx2as";
    TextFigures(path, read.records, read.skippedLines, read.firstSkippedLine, reader.routeViews.DefaultLeftOut(),
                reader.lastLineUnterminated, input, report);
    ++report.routeViewsInputs;
  }
  if (!partial.empty())
    report.partial.push_back(std::move(partial));
  SetInputDate(path, reader, options, input);
  failure = {};
  return true;
}

uint64_t DistinctOrigins(const AnnouncedRoutesView<Ipv4Family>& ipv4, const AnnouncedRoutesView<Ipv6Family>& ipv6)
{
  std::vector<uint32_t> all;
  const auto v4 = ipv4.Sets().AllNumbers();
  const auto v6 = ipv6.Sets().AllNumbers();
  all.reserve(v4.size() + v6.size());
  all.insert(all.end(), v4.begin(), v4.end());
  all.insert(all.end(), v6.begin(), v6.end());
  std::sort(all.begin(), all.end());
  return static_cast<uint64_t>(std::unique(all.begin(), all.end()) - all.begin());
}

// "1 default route and 12 prefixes under 2 peers", the parts that are not 0.
std::string LeftOut(uint64_t defaults, uint64_t fewPeers, uint32_t minPeers)
{
  std::string text;
  if (defaults > 0)
    text = std::to_string(defaults) + (defaults == 1 ? " default route" : " default routes");
  if (fewPeers > 0)
    text += (text.empty() ? "" : " and ") + std::to_string(fewPeers) + (fewPeers == 1 ? " prefix" : " prefixes") +
            " under " + std::to_string(minPeers) + " peers";
  return text;
}

uint64_t FileSize(const std::string& path)
{
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

std::string OutputIsInput(const std::string& output, const std::string& input, const char* what)
{
  const std::string same = output == input ? "" : " (the same file)";
  return "the output '" + output + "' is the " + what + " '" + input + "'" + same +
         ": writing it would replace what the build reads; nothing was read or written";
}

}  // namespace

bool BuildDatabase(const BuildOptions& options, BuildReport& report, Failure& failure)
{
  const Clock::time_point start = Clock::now();
  report = BuildReport();
  report.minPeers = options.minPeers;
  if (options.inputs.empty())
    return FailBuild(failure, "no input files");
  // An output that is one of the inputs would replace it: refused before
  // anything is read. The files are compared, not their names.
  for (const auto& path : options.inputs) {
    if (AtomicFile::SameFile(options.output, path))
      return FailBuild(failure, OutputIsInput(options.output, path, "input"), options.output);
  }
  if (!options.names.empty() && AtomicFile::SameFile(options.output, options.names))
    return FailBuild(failure, OutputIsInput(options.output, options.names, "names file"), options.output);
  for (const auto& path : options.vrps)
    if (AtomicFile::SameFile(options.output, path))
      return FailBuild(failure, OutputIsInput(options.output, path, "VRP file"), options.output);
  if (!options.slurm.empty() && AtomicFile::SameFile(options.output, options.slurm))
    return FailBuild(failure, OutputIsInput(options.output, options.slurm, "SLURM file"), options.output);
  ProgressCounter counter{options, {}};
  for (const auto& path : options.inputs)
    counter.progress.bytesTotal += FileSize(path);
  if (!options.names.empty())
    counter.progress.bytesTotal += FileSize(options.names);

  DbProvenance provenance;
  provenance.tool = options.tool;
  provenance.built = DbTimeText(options.builtAt);
  // The VRP files are read beside the inputs, the names and the joining of
  // the tables, on a thread of their own: their JSON costs more than the
  // inputs do. A failure of those is told first; the thread is waited for
  // either way.
  VrpSet vrps;
  DbRpkiFigures rpki;
  BuildReport vrpReport;
  Failure vrpFailure;
  std::future<bool> vrpsRead;
  if (!options.vrps.empty())
    vrpsRead = std::async(std::launch::async,
                          [&] { return ReadBuildVrps(options, vrps, rpki, vrpReport, vrpFailure); });
  // The inputs are read in the order of the dates in their names (stably,
  // so inputs of one date keep their order), and a date's tables are joined
  // and folded into the history as soon as no input left can be of it: the
  // build holds the history and the tables of one date, never all dates'.
  std::vector<size_t> order(options.inputs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::vector<uint32_t> nameDates(options.inputs.size(), 0);
  if (options.date == 0)
    for (size_t i = 0; i < nameDates.size(); ++i)
      nameDates[i] = DateInFileName(options.inputs[i]);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return nameDates[a] < nameDates[b]; });
  provenance.inputs.resize(options.inputs.size());
  std::map<uint32_t, DateTables> pending;  // by date; 0: undated
  HistoryFold history;
  for (size_t k = 0; k < order.size(); ++k) {
    const std::string& path = options.inputs[order[k]];
    AnnouncedRoutes<Ipv4Family> table4;
    AnnouncedRoutes<Ipv6Family> table6;
    DbInputFile& input = provenance.inputs[order[k]];
    if (!ReadInput(path, options, counter, table4, table6, input, report, failure))
      return false;
    uint32_t date = 0;
    if (!input.date.empty() && !ParseVrpDate(input.date, date))
      return FailBuild(failure, "no date: " + input.date, path);  // never: the date is written by SetInputDate
    if (!history.dates.empty() && date != 0 && date <= history.dates.back().date)
      return FailBuild(failure,
                       path + ": its table is of " + input.date + ", but the inputs are read in the order of the "
                         "dates in their names and the tables up to " + DateText(history.dates.back().date) +
                         " are merged already; give it a name with its date",
                       path);
    pending[date].Add(std::move(table4), std::move(table6));
    // Dates below the next input's name date are whole.
    const uint32_t next = k + 1 < order.size() ? nameDates[order[k + 1]] : UINT32_MAX;
    while (!pending.empty() && pending.begin()->first != 0 && pending.begin()->first < next &&
           next != 0) {
      history.Fold(pending.begin()->first, pending.begin()->second);
      pending.erase(pending.begin());
    }
  }
  if (!TableDate(provenance.inputs, provenance.date, failure))
    return false;
  // Undated inputs: one table of them all, as ever.
  for (auto& [date, tables] : pending)
    history.Fold(date, tables);
  pending.clear();
  if (options.minPeers > 1 && report.mrtInputs == 0)
    return FailBuild(failure, "a minimum of " + std::to_string(options.minPeers) +
                                " peers needs an MRT dump among the inputs (RouteViews files carry no peers)");

  AsNames names;
  if (!options.names.empty()) {
    RawHash hash;
    if (!ReadAsNames(options.names, names, failure, [&](const unsigned char* data, size_t size) {
          hash.Add(data, size);
          counter.Read(size);
        }))
      return false;
    if (names.empty()) {
      failure = {FailureStatus::Refused, options.names, std::nullopt, "no AS names", FailureWording::ReasonPlaced};
      return false;
    }
    provenance.inputs.push_back({options.names, hash.Size(), "as-names", hash.Digest()});
  }

  const AnnouncedRoutes<Ipv4Family>& ipv4 = history.latest4;
  const AnnouncedRoutes<Ipv6Family>& ipv6 = history.latest6;
  const bool dated = history.dates.size() > 1;
  HistoryBuilder<Ipv4Family>::Built history4;
  HistoryBuilder<Ipv6Family>::Built history6;
  if (dated) {
    history4 = history.builder4.Finish();
    history6 = history.builder6.Finish();
    report.dates = history.dates.size();
    report.firstDate = history.dates.front().date;
    report.lastDate = history.dates.back().date;
    provenance.date = DateText(report.lastDate);
  }
  if (ipv4.Size() == 0 && ipv6.Size() == 0) {
    std::string reason = "no prefixes in the inputs";
    if (report.defaultLeftOut + report.fewPeersLeftOut > 0)
      reason += " (" + LeftOut(report.defaultLeftOut, report.fewPeersLeftOut, report.minPeers) + " left out)";
    return FailBuild(failure, std::move(reason));
  }
  report.ipv4Prefixes = ipv4.Size();
  report.ipv6Prefixes = ipv6.Size();
  report.originAses = DistinctOrigins(ipv4, ipv6);
  report.names = names.size();
  provenance.records = report.records + report.mrtRecords;
  provenance.skippedLines = report.skippedLines;
  provenance.ipv4Prefixes = report.ipv4Prefixes;
  provenance.ipv6Prefixes = report.ipv6Prefixes;
  provenance.originAses = report.originAses;
  if (report.mrtInputs > 0)
    provenance.mrt = DbMrtFigures{report.mrtRecords,
                                  report.ribEntries,
                                  options.minPeers,
                                  options.defaultRoutes,
                                  report.defaultLeftOut - report.routeViewsDefaultLeftOut,  // the dumps' only
                                  report.fewPeersLeftOut};

  if (vrpsRead.valid()) {
    if (!vrpsRead.get()) {
      failure = std::move(vrpFailure);
      return false;
    }
    report.hasVrps = true;
    report.ipv4Vrps = vrpReport.ipv4Vrps;
    report.ipv6Vrps = vrpReport.ipv6Vrps;
    report.skippedVrps = vrpReport.skippedVrps;
    provenance.rpki = std::move(rpki);
  }

  counter.progress.stage = BuildProgress::Stage::Writing;
  if (options.progress)
    options.progress(counter.progress);
  DatabaseHistoryData historyData;
  if (dated)
    historyData = {history.dates, history4.View(), history6.View()};
  if (!Database::Write(options.output, ipv4, ipv6, names, std::move(provenance), failure,
                       {report.hasVrps, vrps.ipv4, vrps.ipv6}, historyData))
    return false;
  report.outputSize = FileSize(options.output);
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return true;
}

std::string BuildSummary(const std::string& output, const BuildReport& report)
{
  std::string line = output + ": ";
  if (report.routeViewsInputs + report.ipasnInputs > 0 || report.mrtInputs == 0) {
    line += std::to_string(report.records) + " records";
    if (report.routeViewsDefaultLeftOut > 0)
      line += " (" + LeftOut(report.routeViewsDefaultLeftOut, 0, report.minPeers) + " left out)";
    line += ", ";
  }
  if (report.skippedLines > 0)
    line += std::to_string(report.skippedLines) + " skipped lines (the first: " + report.firstSkippedFile + " line " +
            std::to_string(report.firstSkippedLine) + "), ";
  if (report.mrtInputs > 0) {
    line += std::to_string(report.mrtRecords) + " MRT records (" + std::to_string(report.ribEntries) + " RIB entries";
    if (report.skippedMrtRecords > 0)
      line += ", " + std::to_string(report.skippedMrtRecords) + " skipped";
    if (const uint64_t defaults = report.defaultLeftOut - report.routeViewsDefaultLeftOut;
        defaults + report.fewPeersLeftOut > 0)
      line += "; " + LeftOut(defaults, report.fewPeersLeftOut, report.minPeers) + " left out";
    line += "), ";
  }
  if (report.dates > 1)
    line += std::to_string(report.dates) + " dates (" + DateText(report.firstDate) + " to " +
            DateText(report.lastDate) + "; the latest: ";
  line += std::to_string(report.ipv4Prefixes) + " IPv4 prefixes, " + std::to_string(report.ipv6Prefixes) +
          " IPv6 prefixes, " + std::to_string(report.originAses) + " origin ASes" + (report.dates > 1 ? "), " : ", ");
  if (report.names > 0)
    line += std::to_string(report.names) + " AS names, ";
  if (report.hasVrps)
    line += std::to_string(report.ipv4Vrps) + " IPv4 VRPs, " + std::to_string(report.ipv6Vrps) + " IPv6 VRPs" +
            (report.skippedVrps > 0 ? " (" + std::to_string(report.skippedVrps) + " skipped), " : ", ");
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s, ", report.seconds);
  return line + seconds + std::to_string(report.outputSize) + " bytes";
}

bool BuildTime(const char* sourceDateEpoch, int64_t& seconds, std::string& error)
{
  if (sourceDateEpoch == nullptr) {
    seconds = static_cast<int64_t>(std::time(nullptr));
    return true;
  }
  const std::string_view text(sourceDateEpoch);
  int64_t value = 0;
  // At most 15 digits, below 2^53: far beyond any date.
  const bool ok = ParseDecimal(text, {.maxDigits = 15, .leadingZeros = true}, value);
  if (!ok || DbTimeText(value).empty()) {
    error = "SOURCE_DATE_EPOCH \"" + std::string(text) + "\" is not a number of seconds since 1970";
    return false;
  }
  seconds = value;
  return true;
}

}  // namespace Ravek::Ostrel
