// "ostrel lookup" over a stream of query lines: the bulk engine
// (BulkEngine.hh) with one LookupWriter per worker, all sharing one cache
// of answer texts (LookupTextCache): each text is made once for all.
//
// Blank lines (after trimming) and lines whose first character other than a
// blank is '#' get no answer, every other line one answer; a line longer
// than BlockReader::MaxLineLength is answered "error" with its first 32
// bytes and "..." as the query. The runs of addresses of one family among
// a block's lines are answered together (LookupWriter::AnswerAddresses):
// the same output as line by line, in the same order, for any number of
// workers and any block size. With more-specifics there is one worker, whose answers go
// straight to the output: they are far larger than the queries.
#ifndef RAVEK_OSTREL_BULKLOOKUP_HH
#define RAVEK_OSTREL_BULKLOOKUP_HH

#include <cstdint>
#include <functional>
#include <string_view>

#include "ostrel/bulk/BulkEngine.hh"
#include "ostrel/bulk/BulkReload.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// Answers the lookup lines of blocks with its own LookupWriter, its texts
// kept in shared (kept by reference; when null, a cache of its own).
class LookupAnswerer final : public BulkAnswerer {
public:
  LookupAnswerer(const QueryEngine& engine, LookupOptions options, LookupTextCache* shared = nullptr);
  // text: an InputBlock's (LineScan::kReadPast bytes readable after it).
  void AnswerBlock(std::string_view text, BulkBlockOutput& out) override;

private:
  OutputBuffer _unused;  // the writer's output until a block gives one
  LookupWriter _writer;
};

// What a stream of queries came to.
struct LookupStreamResult {
  uint64_t lines = 0;   // lines read
  uint64_t errors = 0;  // lines answered "error"
  int readError = 0;    // errno of a failed read, 0 when the input was read to its end
  bool outputFailed = false;  // output failed (out tells why); reading stopped there
  bool sourceChanged = false; // the database was written into meanwhile; reading stopped there
  uint64_t reloads = 0;       // new files answered from (a reloading source)
};

struct LookupStreamOptions {
  LookupOptions lookup;
  unsigned threads = 1;  // workers, at least 1; with more-specifics always 1
  size_t blockSize = BlockReader::kDefaultBlockSize;
};

// Answers every line of fd into out, in order, as said above; each error
// line is also handed to report(line number, reason, query) when given, in
// input order, after the answers before it were put into out. Stops at the
// first failure of the output (such as EPIPE) without reading further.
// Between blocks, at most about once a second, and once at the end, asks
// whether the database was written into meanwhile
// (QueryEngine::SourceChangedInPlace); when it was, stops there with
// sourceChanged set, since answers may come from a mix of two files.
LookupStreamResult AnswerLookupStream(
  const QueryEngine& engine, int fd, OutputBuffer& out, const LookupStreamOptions& options,
  const std::function<void(uint64_t, std::string_view, std::string_view)>& report = {});
// The same from source, reloaded under the stream as BulkReload.hh says
// (a refused file handed to onRefused).
LookupStreamResult AnswerLookupStream(
  const BulkSource& source, int fd, OutputBuffer& out, const LookupStreamOptions& options,
  const std::function<void(uint64_t, std::string_view, std::string_view)>& report = {},
  const std::function<void(const Failure&)>& onRefused = {});

}  // namespace Ravek::Ostrel

#endif
