// The bulk engine: a stream of lines answered on every core, the answers
// written in input order. "ostrel lookup" answers standard input with it;
// whatever else answers lines in bulk (annotating a log, dated lookups, a
// service's connection) plugs in its own answerer.
//
//   reader (the calling thread)  BlockReader splits the input into blocks
//                                of whole lines;
//   N workers                    each answers whole blocks, one at a time,
//                                through its own BulkAnswerer into the
//                                block's own output (in memory);
//   writer (the calling thread)  emits the blocks' outputs strictly in
//                                input order into one OutputBuffer, with
//                                the block's notes (such as error reports)
//                                handed on at their place.
//
// Memory is bounded by the blocks in flight: two per worker, each a block of
// input (BlockReader's size) and its output, whatever the input (an output
// is held whole, so a block whose answers are far larger than its lines,
// such as more-specifics of short prefixes, holds them all). With one
// answerer everything runs in the calling thread, block after block, the
// answers going straight into the output: memory is one block.
//
// Streaming: before a read that could wait for input, every block read so
// far is answered and written and the output flushed (BlockReader's
// would-block hook), so that whoever writes the lines (a "tail -f" of a log,
// a coprocess, a terminal) gets each answer as soon as its line is complete;
// a run over a file or a full pipe reads on without flushing.
//
// The run stops reading at the first output failure (EPIPE, a full disk), at
// a read error (whole lines read before it are still answered), and when
// the stop check says so; the check is asked between blocks at most about
// once a second, and once at the end.
//
// Switching answerers (a database reloaded under a running stream): the
// block check, when given instead, is asked after every block read, before
// the block is answered, and may say to read on, to stop, or to switch.
// On a switch every block read before is answered and written first (the
// workers then hold no block), the switch hook gives the answerers to use
// from then on (as many as before), and the block just read is answered by
// them: a block is answered wholly by one set of answerers, and the blocks
// before the switch by the old set, those after by the new. What the
// reader holds (an unfinished line) is kept across a switch.
#ifndef RAVEK_OSTREL_BULKENGINE_HH
#define RAVEK_OSTREL_BULKENGINE_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/bulk/BlockReader.hh"
#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel {

// A note on one line, handed on by the writer in input order, after the
// output written before it: an error report, for instance.
struct BulkNote {
  uint64_t line;  // the line's number, from 1 (within its block while answered)
  std::string reason;
  std::string text;
};

// What answering one block came to: its output, its number of lines and its
// notes. Held in memory while blocks are answered side by side; with one
// worker the output goes straight to the engine's output and each note to
// its handler as it is made, so that nothing waits in memory.
class BulkBlockOutput {
public:
  BulkBlockOutput() : _text(OutputBuffer::InMemory{}, size_t{1} << 16) {}

  OutputBuffer& Text() { return *_target; }
  // Notes line (the number of the line within the block, from 1) with
  // reason and text, after the output written so far.
  void Note(uint64_t line, std::string_view reason, std::string_view text)
  {
    if (_direct != nullptr) {
      _direct(line, reason, text);
      return;
    }
    _notes.push_back({{line, std::string(reason), std::string(text)}, _text.Held().size()});
  }
  void SetLines(uint64_t lines) { _lines = lines; }

private:
  friend class BulkEngine;
  struct Placed {
    BulkNote note;
    size_t at;  // the bytes of output before it
  };
  OutputBuffer _text;
  OutputBuffer* _target = &_text;
  std::function<void(uint64_t, std::string_view, std::string_view)> _direct;
  std::vector<Placed> _notes;
  uint64_t _lines = 0;
};

// Answers blocks: one per worker, never called from two threads at once, so
// that it may keep caches without locks.
class BulkAnswerer {
public:
  virtual ~BulkAnswerer() = default;
  // Answers the lines of text (an InputBlock's whole lines, see
  // BlockReader; the last may lack its newline; LineScan::kReadPast bytes
  // readable after it) into out, notes included, and sets out's number of
  // lines.
  virtual void AnswerBlock(std::string_view text, BulkBlockOutput& out) = 0;
};

struct BulkOptions {
  size_t blockSize = BlockReader::kDefaultBlockSize;
};

struct BulkResult {
  uint64_t lines = 0;         // lines read and answered
  uint64_t notes = 0;         // notes handed on
  int readError = 0;          // errno of a failed read, 0 when the input was read to its end
  bool outputFailed = false;  // output failed (out tells why); reading stopped there
  bool stopped = false;       // the stop check said so; reading stopped there
};

// The number of cores this process may run on (its CPU affinity), at least
// 1: the default number of workers.
unsigned DefaultThreads();

class BulkEngine {
public:
  using NoteHandler = std::function<void(const BulkNote&)>;
  using StopCheck = std::function<bool()>;
  // What the block check says of the block just read.
  enum class Verdict { kGoOn, kStop, kSwitch };
  using BlockCheck = std::function<Verdict()>;
  // The answerers from a switch on, as many as before (kept by reference).
  using Switch = std::function<std::span<BulkAnswerer* const>()>;

  // Answers through answerers, one worker each (kept by reference; at least
  // one).
  BulkEngine(std::span<BulkAnswerer* const> answerers, BulkOptions options = {});

  // Answers every line of fd into out; each note (its line numbered in the
  // whole input) goes to onNote when given, in input order, after the output
  // of the lines before it was put into out. stop, when given, is asked as
  // said above.
  BulkResult Run(int fd, OutputBuffer& out, const NoteHandler& onNote = {}, const StopCheck& stop = {});
  // The same with the block check asked after every block read (its cost
  // is the caller's to keep low), and switchTo called on kSwitch, as said
  // above; kStop sets BulkResult::stopped. Nothing is asked at the end.
  BulkResult Run(int fd, OutputBuffer& out, const NoteHandler& onNote, const BlockCheck& check, const Switch& switchTo);

private:
  std::vector<BulkAnswerer*> _answerers;
  BulkOptions _options;
};

}  // namespace Ravek::Ostrel

#endif
