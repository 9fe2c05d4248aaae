// "ostrel annotate": every line of a stream written back with the answer for
// the address in it, on the bulk engine (BulkEngine.hh) with one
// AnnotateAnswerer per worker, reloaded as BulkReload.hh says.
//
// The address of a line is the first token that is one (AddressToken.hh),
// or with a field number the first token of that field: fields split on
// runs of white space (space, tab, VT, FF), or on each delimiter byte. It is
// answered by the lookup answering path itself (a LookupWriter, its answer
// texts in a LookupTextCache shared by the workers), and its answer put
// after the line:
//
//   text  LINE D PREFIX D ORIGINS [D NAMES]   D the delimiter (a tab when
//                                             splitting on white space);
//                                             PREFIX and ORIGINS as lookup
//                                             gives them, both "-" when the
//                                             address is unrouted or the line
//                                             holds none; NAMES lookup's names
//                                             field ("-" as well), with the
//                                             delimiter byte written \xHH
//   json  {"line":LINE,"query":Q,"prefix":P,"origins":[...][,"names":[...]]}
//         as lookup's members; for a line without an address "query":null,
//         "prefix":null,"origins":[] (and "names":[]); LINE a JSON string
//         as JsonWriter writes one (invalid UTF-8 as U+FFFD)
//
// A CR before the newline is no part of the line: it is left out of the
// fields and of the line written back. Lines are never dropped or split:
// a line longer than BlockReader::MaxLineLength is written back whole with
// "-" fields (the reader hands it on in pieces, keepLongLines), and the last
// line of the input gets its newline. An address of a family the source
// does not hold (IPv6 on mkostreldb's files) is unrouted.
#ifndef RAVEK_OSTREL_BULKANNOTATE_HH
#define RAVEK_OSTREL_BULKANNOTATE_HH

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ostrel/bulk/AddressToken.hh"
#include "ostrel/bulk/BulkEngine.hh"
#include "ostrel/bulk/BulkReload.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

struct AnnotateOptions {
  bool json = false;
  bool names = false;  // the source holds names (QueryEngine::HasNames)
  unsigned field = 0;  // the field holding the address, from 1; 0: the first address token of the line
  char delimiter = 0;  // the byte splitting fields; 0: runs of white space
};

// What the lines came to, counted by every worker of a stream.
struct AnnotateCounts {
  std::atomic<uint64_t> lines{0};
  std::atomic<uint64_t> answered{0};        // an address with a prefix
  std::atomic<uint64_t> unrouted{0};        // an address nothing holds
  std::atomic<uint64_t> withoutAddress{0};  // no address (a line too long to look into included)
};

// The address that the options take from a line (without its newline and
// CR).
AddressToken AnnotatedAddress(std::string_view line, const AnnotateOptions& options);

// Annotates the lines of blocks with its own LookupWriter, its texts kept
// in shared (kept by reference); counts go to counts.
class AnnotateAnswerer final : public BulkAnswerer {
public:
  AnnotateAnswerer(const QueryEngine& engine, AnnotateOptions options, LookupTextCache& shared, AnnotateCounts& counts);
  void AnswerBlock(std::string_view text, BulkBlockOutput& out) override;
  void AnswerInput(const InputBlock& block, BulkBlockOutput& out) override;

private:
  // A line waiting for the answers of a run of IPv4 addresses.
  struct Pending {
    std::string_view line;
    bool asked;  // its address is in the run
  };
  void Annotate(std::string_view text, bool continued, bool unfinished, BulkBlockOutput& out);
  // AnnotatedAddress of a line of a block.
  AddressToken Address(std::string_view line) const;
  // Answers the run and writes the pending lines in order.
  void Flush();
  // Writes line and the answer of lookup's answer line to its address
  // (counted), or the fields of no address (counted by the caller).
  void Put(std::string_view line, std::string_view answer);
  void PutNone(std::string_view line);
  // The pieces of a line too long to look into: its head, further pieces,
  // and its end (the fields of no address).
  void PutPiece(std::string_view piece, bool first);
  void EndLongLine();

  AnnotateOptions _options;
  char _delimiter;  // in the output
  bool _plain;      // text, tab-separated, without names: the fields are lookup's text as it is
  bool _firstWord;  // -f 1 of white-space fields
  OutputBuffer _answers;  // lookup's answers of the run
  LookupWriter _writer;
  AnnotateCounts& _counts;
  OutputBuffer* _out = nullptr;
  static constexpr size_t kRun = 64;
  Pending _pending[kRun];
  std::string_view _queries[kRun];
  uint32_t _addrs[kRun];
  size_t _pendingCount = 0, _queryCount = 0;
  uint64_t _answered = 0, _unrouted = 0, _without = 0;
  std::string _scratch;
};

struct AnnotateStreamOptions {
  AnnotateOptions annotate;
  unsigned threads = 1;  // workers, at least 1
  size_t blockSize = BlockReader::kDefaultBlockSize;
};

struct AnnotateStreamResult : BulkStreamEnd {
  uint64_t lines = 0, answered = 0, unrouted = 0, withoutAddress = 0;
};

// Annotates every line of fd into out, in order, answered from source
// (reloaded under the stream; a refused file handed to onRefused).
AnnotateStreamResult AnnotateStream(const BulkSource& source, int fd, OutputBuffer& out,
                                    const AnnotateStreamOptions& options,
                                    const std::function<void(const Failure&)>& onRefused = {});

}  // namespace Ravek::Ostrel

#endif
