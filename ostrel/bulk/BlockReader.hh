// BlockReader: a stream of lines (standard input of "ostrel lookup", a log
// to annotate) read from a file descriptor into blocks of whole lines, the
// unit of work of the bulk engine (BulkEngine.hh).
//
//  - A line is what lies between two newlines; the last line of the input
//    may lack one. A block holds whole lines only: every line of it ends in
//    a newline, except the last line of the input when it has none. The
//    bytes of an unfinished line are kept for the next block.
//  - A line longer than MaxLineLength bytes (newline not counted) is cut:
//    its first MaxLineLength + 1 bytes and a newline go into the block when
//    that length is passed, and the rest of it is read and dropped up to its
//    newline. Its reader still sees a line longer than MaxLineLength, the
//    line is still one line, and memory stays at one block whatever the
//    input.
//  - With keepLongLines (a reader that writes each line back, as annotate
//    does), a line longer than MaxLineLength is handed on whole instead, in
//    pieces: a block ends with the line's bytes read so far once they pass
//    MaxLineLength (Unfinished()), and the next blocks begin with the rest
//    (Continued()), as many as it takes, until its newline. A piece never
//    ends inside a UTF-8 sequence that the next bytes could finish, nor
//    with a CR (up to 3 bytes are kept for the next piece). Memory stays at one block. When
//    the input ends (or fails) inside such a line, the last block continues
//    it, empty when nothing is left.
//  - Before a read that could wait for input (the descriptor is no regular
//    file, and poll(2) says nothing is ready) the reader hands on the whole
//    lines it holds, so that they can be answered now; when it holds none,
//    it calls the would-block hook first (where answers are flushed), then
//    waits.
//  - Read errors end the input: the whole lines read before the error are
//    handed on, the unfinished one dropped. EINTR is retried.
//  - A regular file, once MapRegularFiles(true) was called, is mapped
//    instead of read, from the descriptor's offset up to its size at the
//    start: the blocks are views into the mapping (no copy), except the
//    last lines, those within LineScan::kReadPast of the mapped size, and
//    a cut line, which are read or copied as above. After the mapped part
//    the file is read on with read(2), so that what was appended meanwhile
//    is read too; the descriptor's offset is left past what was handed on
//    (the end of the input, once read to it). A view stays valid until the
//    reader is destroyed; its pages leave the resident set once the block
//    is handed back to Next. Lines longer than MaxLineLength in a view are
//    handed on whole (they are still longer than MaxLineLength). Only one
//    reader at a time maps (the others read): its mapping is the one
//    InMapping() knows of. A file truncated while mapped: see
//    MapRegularFiles.
#ifndef RAVEK_OSTREL_BLOCKREADER_HH
#define RAVEK_OSTREL_BLOCKREADER_HH

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace Ravek::Ostrel {

// The bytes of one block: whole lines, see BlockReader. LineScan::kReadPast
// bytes after the text may be read (their values are of no meaning).
class InputBlock {
public:
  std::string_view Text() const { return {_text, _size}; }
  // keepLongLines only: the first line of the text is the rest (or a
  // further piece) of a line begun in an earlier block; it ends at the
  // first newline, or goes on in the next block when there is none and
  // Unfinished() is set.
  bool Continued() const { return _continued; }
  // keepLongLines only: the last line of the text (with no newline) goes on
  // in the next block.
  bool Unfinished() const { return _unfinished; }

private:
  friend class BlockReader;
  const char* _text = nullptr;  // _data, or a view into the reader's mapping
  std::unique_ptr<char[]> _data;
  size_t _capacity = 0;
  size_t _size = 0;
  bool _continued = false;
  bool _unfinished = false;
};

class BlockReader {
public:
  static constexpr size_t MaxLineLength = 4096;
  static constexpr size_t kDefaultBlockSize = size_t{1} << 18;

  enum class Status {
    Block,  // a block of at least one line (or the empty end of a long line: see above)
    End,    // no more input
    Error,  // reading failed: ErrorNumber() says why
  };

  // Reads fd (not closed at the end) in blocks of about blockSize bytes (at
  // least 1; a block holds at least one line, so it may be longer, by at
  // most MaxLineLength + 1 bytes).
  explicit BlockReader(int fd, size_t blockSize = kDefaultBlockSize, bool keepLongLines = false);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Called before a read that would wait for input when no whole line is
  // held (see above).
  void OnWouldBlock(std::function<void()> hook) { _wouldBlock = std::move(hook); }

  // The next block into block (its memory reused). After End or Error,
  // every later call says the same. The text block held, and that of every
  // block handed on before it, is no longer read once block is handed back.
  Status Next(InputBlock& block);
  int ErrorNumber() const { return _errorNumber; }

  ~BlockReader();

  // Whether readers made from now on map regular files. A file truncated
  // while mapped raises SIGBUS on a read of a page past its new end; only a
  // process with a SIGBUS handler that tells such a fault apart with
  // InMapping (the ostrel command's) turns mapping on. Off by default.
  static void MapRegularFiles(bool on);
  // Whether address lies in the input mapping of a reader alive now.
  // Async-signal-safe.
  static bool InMapping(const void* address);

private:
  // Whether a read now would find input (or an error) at once.
  bool Ready() const;
  // Maps the file from the descriptor's offset when that is to be done.
  void Map();
  // The next block from the mapping; false when the rest is to be read.
  bool NextMapped(InputBlock& block);
  // Ends the mapped part: what follows pos is read.
  void EndMapped();
  // Lets go of the mapped pages up to the end of block's text.
  void Release(const InputBlock& block);
  // Room for a block read or copied into block.
  char* Room(InputBlock& block) const;

  int _fd;
  // The mapping: the file's bytes [_mapOffset, _mapEnd) at _map, each
  // offset o at _map + (o - _mapOffset); _mapLength bytes readable.
  char* _map = nullptr;
  size_t _mapLength = 0;
  size_t _mapOffset = 0;
  size_t _mapEnd = 0;
  size_t _pos = 0;      // the file offset of the next byte to hand on
  size_t _advised = 0;  // the file offset up to which read-ahead was asked
  size_t _released = 0;  // the bytes of the mapping let go of
  bool _mapping = false;  // blocks come from the mapping
  bool _mayBlock;
  size_t _blockSize;
  std::unique_ptr<char[]> _carry;  // the unfinished line, at most MaxLineLength bytes
  size_t _carried = 0;
  bool _skipping = false;  // dropping the rest of a line that was too long
  bool _keepLongLines;
  bool _inLongLine = false;  // keepLongLines: handing on the pieces of a long line
  Status _state = Status::Block;
  int _errorNumber = 0;
  std::function<void()> _wouldBlock;
};

}  // namespace Ravek::Ostrel

#endif
