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
  // Runs of IPv4 addresses are answered together, so that the waits for
  // memory of their lookups overlap.
  constexpr size_t kRun = LpmTrieView<Ipv4Family>::BatchLanes;
  std::string_view run[kRun];
  uint32_t addrs[kRun];
  size_t runLength = 0;
  const auto answerRun = [&] {
    _writer.AnswerAddresses(std::span(run, runLength), std::span(addrs, runLength));
    runLength = 0;
  };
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
    if (Ipv4Address::Parse(query, addrs[runLength])) {
      run[runLength++] = query;
      if (runLength == kRun)
        answerRun();
      continue;
    }
    answerRun();
    if (_writer.AnswerOther(query, &why) == LookupOutcome::Error)
      out.Note(line, why, query);
  }
  answerRun();
  out.SetLines(line);
  _writer.SetOutput(_unused);
}

LookupStreamResult AnswerLookupStream(const QueryEngine& engine, int fd, OutputBuffer& out,
                                      const LookupStreamOptions& options,
                                      const std::function<void(uint64_t, std::string_view, std::string_view)>& report)
{
  std::vector<BulkAnswerer*> workers;
  // More-specifics make answers far larger than their queries (a /8 holds
  // thousands of prefixes): a block's answers would be held whole in memory
  // before their turn to be written, which costs more than the lookups
  // gain from more threads. One worker writes them as they are made.
  const unsigned threads = options.lookup.moreSpecifics ? 1 : std::max(1u, options.threads);
  LookupTextCache texts;  // outlives the answerers
  std::vector<std::unique_ptr<LookupAnswerer>> answerers;
  for (unsigned i = 0; i < threads; ++i)
    workers.push_back(answerers.emplace_back(std::make_unique<LookupAnswerer>(engine, options.lookup, &texts)).get());
  BulkEngine bulk(workers, {options.blockSize});
  const BulkResult r = bulk.Run(
    fd, out,
    [&](const BulkNote& note) {
      if (report)
        report(note.line, note.reason, note.text);
    },
    [&] { return engine.SourceChangedInPlace(); });
  LookupStreamResult result;
  result.lines = r.lines;
  result.errors = r.notes;
  result.readError = r.readError;
  result.outputFailed = r.outputFailed;
  result.sourceChanged = r.stopped;
  return result;
}

}  // namespace Ravek::Ostrel
