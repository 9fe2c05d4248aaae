// LineBlocks: bytes that arrive in pieces (a socket's reads, a request
// body's chunks) gathered into blocks of whole lines, cut as BlockReader
// cuts them, so that the bulk answerers (ostrel/bulk) read them as they read
// a block of standard input.
//
//  - Every line of WholeLines() ends in a newline; the bytes of an
//    unfinished line stay for the next piece.
//  - A line longer than BlockReader::MaxLineLength bytes keeps its first
//    MaxLineLength + 1 bytes; the rest is dropped up to its newline. Its
//    reader still sees a line longer than MaxLineLength.
//  - LineScan::kReadPast bytes after WholeLines() are readable.
//
// Memory: what Append was given since the last Consume, plus one unfinished
// line of at most MaxLineLength + 1 bytes.
#ifndef RAVEK_OSTREL_SERVICE_LINEBLOCKS_HH
#define RAVEK_OSTREL_SERVICE_LINEBLOCKS_HH

#include <cstddef>
#include <string>
#include <string_view>

namespace Ravek::Ostrel {

class LineBlocks {
public:
  // Takes the bytes of the next piece.
  void Append(std::string_view bytes);
  // Ends the input: an unfinished line becomes a whole one.
  void Finish();
  // The whole lines held, each with its newline.
  std::string_view WholeLines() const { return {_data.data(), _whole}; }
  // Drops the whole lines; the unfinished one stays.
  void Consume();
  // Bytes held of the unfinished line.
  size_t Unfinished() const { return _data.size() - _whole - _pad; }

private:
  void Unpad();
  void Pad();

  std::string _data;      // whole lines, the unfinished one, then _pad bytes
  size_t _whole = 0;      // bytes of whole lines at the start
  size_t _pad = 0;        // readable bytes after the text
  bool _dropping = false; // the current line was cut: drop up to its newline
};

}  // namespace Ravek::Ostrel

#endif
