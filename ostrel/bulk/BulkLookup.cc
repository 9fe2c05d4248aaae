#include "ostrel/bulk/BulkLookup.hh"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <libRavek/RavekIpv4Address.hh>

#include "ostrel/bulk/LineScan.hh"

namespace Ravek::Ostrel {

namespace {

// The bytes of an over-long line echoed as its query.
constexpr size_t kLongLineEcho = 32;

}  // namespace

LookupAnswerer::LookupAnswerer(const QueryEngine& engine, LookupOptions options, LookupTextCache* shared)
  : _unused(OutputBuffer::InMemory{}, 256), _writer(engine, _unused, options, shared)
{}

void LookupAnswerer::AnswerBlock(std::string_view text, BulkBlockOutput& out)
{
  _writer.SetOutput(out.Text());
  // Runs of addresses of one family are answered together, so that the
  // waits for memory of their lookups overlap; a run holds IPv4 addresses
  // (addrs) or IPv6 ones (addrs6), and ends where a line of another kind
  // comes. An IPv6 address joins a run only when the source holds IPv6, so
  // that its answer is the one AnswerOther would give.
  constexpr size_t kRun = LpmTrieView<Ipv4Family>::BatchLanes;
  static_assert(LpmTrieView<Ipv6Family>::BatchLanes == kRun);
  std::string_view run[kRun];
  uint32_t addrs[kRun];
  Ipv6Address addrs6[kRun];
  size_t runLength = 0;
  bool run6 = false;
  const auto answerRun = [&] {
    if (run6)
      _writer.AnswerAddresses(std::span(run, runLength), std::span(addrs6, runLength));
    else
      _writer.AnswerAddresses(std::span(run, runLength), std::span(addrs, runLength));
    runLength = 0;
  };
  const auto join = [&](std::string_view query) {
    run[runLength++] = query;
    if (runLength == kRun)
      answerRun();
  };
  const bool holds6 = _writer.Engine().HoldsFamily(6);
  std::string why;
  uint64_t line = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const size_t length = LineScan::LineLength(p, end);
    const std::string_view whole(p, length);
    p = length == static_cast<size_t>(end - p) ? end : p + length + 1;
    ++line;
    if (whole.size() > BlockReader::MaxLineLength) {
      answerRun();
      std::string echo(whole.substr(0, kLongLineEcho));
      echo += "...";
      why = "line longer than " + std::to_string(BlockReader::MaxLineLength) + " bytes";
      _writer.AnswerError(echo, why);
      out.Note(line, why, echo);
      continue;
    }
    const std::string_view query = LineScan::Trim(whole);
    if (query.empty() || query.front() == '#')
      continue;
    if (uint32_t addr; Ipv4Address::Parse(query, addr)) {
      if (run6) {
        answerRun();
        run6 = false;
      }
      addrs[runLength] = addr;
      join(query);
      continue;
    }
    if (holds6 && query.find(':') != std::string_view::npos && query.find('/') == std::string_view::npos) {
      if (Ipv6Address addr; Ipv6Address::Parse(query, addr)) {
        if (!run6) {
          answerRun();
          run6 = true;
        }
        addrs6[runLength] = addr;
        join(query);
        continue;
      }
    }
    answerRun();
    if (_writer.AnswerOther(query, &why) == LookupOutcome::Error)
      out.Note(line, why, query);
  }
  answerRun();
  out.SetLines(line);
  _writer.SetOutput(_unused);
}

namespace {

// One LookupAnswerer per worker over one engine, sharing one cache of texts.
class LookupAnswererSet final : public BulkAnswererSet {
public:
  LookupAnswererSet(const QueryEngine& engine, const LookupOptions& options, unsigned threads)
  {
    for (unsigned i = 0; i < threads; ++i)
      _workers.push_back(_answerers.emplace_back(std::make_unique<LookupAnswerer>(engine, options, &_texts)).get());
  }
  std::span<BulkAnswerer* const> Answerers() const override { return _workers; }

private:
  LookupTextCache _texts;  // outlives the answerers
  std::vector<std::unique_ptr<LookupAnswerer>> _answerers;
  std::vector<BulkAnswerer*> _workers;
};

}  // namespace

LookupStreamResult AnswerLookupStream(const QueryEngine& engine, int fd, OutputBuffer& out,
                                      const LookupStreamOptions& options,
                                      const std::function<void(uint64_t, std::string_view, std::string_view)>& report)
{
  // Held, not owned.
  return AnswerLookupStream(BulkSource{std::shared_ptr<const QueryEngine>(std::shared_ptr<void>(), &engine)}, fd, out,
                            options, report);
}

LookupStreamResult AnswerLookupStream(const BulkSource& source, int fd, OutputBuffer& out,
                                      const LookupStreamOptions& options,
                                      const std::function<void(uint64_t, std::string_view, std::string_view)>& report,
                                      const std::function<void(const Failure&)>& onRefused)
{
  // More-specifics make answers far larger than their queries (a /8 holds
  // thousands of prefixes): a block's answers would be held whole in memory
  // before their turn to be written, which costs more than the lookups
  // gain from more threads. One worker writes them as they are made.
  const unsigned threads = options.lookup.moreSpecifics ? 1 : std::max(1u, options.threads);
  const BulkReloadResult r = RunReloading(
    source,
    [&](const QueryEngine& engine) { return std::make_unique<LookupAnswererSet>(engine, options.lookup, threads); },
    fd, out, {options.blockSize},
    [&](const BulkNote& note) {
      if (report)
        report(note.line, note.reason, note.text);
    },
    onRefused);
  LookupStreamResult result;
  result.lines = r.bulk.lines;
  result.errors = r.bulk.notes;
  result.readError = r.bulk.readError;
  result.outputFailed = r.bulk.outputFailed;
  result.sourceChanged = r.changedInPlace;
  result.reloads = r.reloads;
  return result;
}

}  // namespace Ravek::Ostrel
