// LineReader: the lines of a stream of queries (standard input of "ostrel
// lookup"), read from a file descriptor in blocks, in bounded memory, for
// both bulk and interactive use.
//
//  - A line is what lies between two newlines; the last line may lack one.
//    Lines are numbered from 1. A line of more than MaxLineLength bytes
//    (newline not counted) is handed on once as TooLong, with its first
//    MaxLineLength bytes, when that length is passed; the rest of it is
//    read and dropped up to its newline, so memory stays at one block and
//    one line whatever the input.
//  - Before a read that could wait for input (the descriptor is no regular
//    file, and poll(2) says nothing is ready), the reader calls the
//    would-block hook: a program that answers line by line flushes its
//    answers there, so that whoever writes the queries (a "tail -f" of a
//    log, a coprocess) gets each answer as soon as its line is complete,
//    while a run over a file or a full pipe reads on without flushing.
//  - Read errors end the lines (Status::Error, ErrorNumber()); EINTR is
//    retried.
//
//     LineReader reader(0);
//     reader.OnWouldBlock([&] { out.Flush(); });
//     std::string_view line;
//     for (LineReader::Status s; (s = reader.Next(line)) != LineReader::Status::End; ) ...
#ifndef RAVEK_OSTREL_LINEREADER_HH
#define RAVEK_OSTREL_LINEREADER_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace Ravek::Ostrel {

class LineReader {
public:
  static constexpr size_t MaxLineLength = 4096;
  static constexpr size_t kDefaultBlockSize = size_t{1} << 18;

  enum class Status {
    Line,     // a line, without its newline
    TooLong,  // a line longer than MaxLineLength: its first MaxLineLength bytes
    End,      // no more input
    Error,    // reading failed: ErrorNumber() says why
  };

  // Reads fd (not closed at the end) in blocks of up to blockSize bytes (at
  // least 1).
  explicit LineReader(int fd, size_t blockSize = kDefaultBlockSize);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Called before a read that would wait for input (see above).
  void OnWouldBlock(std::function<void()> hook) { _wouldBlock = std::move(hook); }

  // The next line in line, valid until the next call. After End or Error,
  // every later call says the same.
  Status Next(std::string_view& line);

  // The next line when it is held complete already (its newline read, at
  // most MaxLineLength bytes, no line being dropped): true and the line,
  // which stays valid, like every line NextHeld hands on after it, until the
  // next call of Next. Never reads (and so never waits); false when Next has
  // to take over. Lets a caller gather the lines at hand and answer them
  // together.
  bool NextHeld(std::string_view& line);

  // The number of the line last handed on.
  uint64_t LineNumber() const { return _lineNumber; }
  int ErrorNumber() const { return _errorNumber; }

private:
  // Reads more input after the _size - _begin bytes kept; false at the end
  // of the input or on an error (_state says which).
  bool Fill();

  int _fd;
  bool _mayBlock;
  size_t _blockSize;
  std::unique_ptr<char[]> _data;  // MaxLineLength + _blockSize bytes
  size_t _begin = 0;              // first byte not handed on
  size_t _size = 0;               // bytes held
  size_t _scanned = 0;            // bytes after _begin known to hold no newline
  bool _skipping = false;         // dropping the rest of a line that was too long
  Status _state = Status::Line;   // End or Error once reached
  uint64_t _lineNumber = 0;
  int _errorNumber = 0;
  std::function<void()> _wouldBlock;
};

}  // namespace Ravek::Ostrel

#endif
