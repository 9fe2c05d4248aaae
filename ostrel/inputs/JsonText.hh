// The streamed reading of JSON text that the JSON readers of outside data
// share (the names reader, the VRP readers): a file's text decoded a block
// at a time on a thread of its own (FileText), fed byte by byte to
// nlohmann's SAX parser (JsonByteIterator) with every token's length
// bounded (JsonBytes), so that no file is ever held whole nor as a document.
#ifndef RAVEK_OSTREL_JSONTEXT_HH
#define RAVEK_OSTREL_JSONTEXT_HH

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <string_view>

#include <nlohmann/json.hpp>

#include "libRavek/RavekCompressedText.hh"

namespace Ravek::Ostrel::JsonText {

// A JSON text is read as a stream of blocks, never held whole, and every
// piece of it that the parser keeps is bounded: a string or a number (a
// token the parser holds whole) of at most kMaxToken bytes, and (the
// readers' own check) at most kMaxDepth nested arrays and objects. So a file
// of a few megabytes that inflates to gigabytes of blanks or one huge string
// is read in a few megabytes of memory, or refused.
constexpr size_t kMaxToken = size_t{1} << 20;
constexpr unsigned kMaxDepth = 64;

// The next block of text (false at its end); blocks are never empty and stay
// valid until the next call.
using TextBlocks = std::function<bool(const char*&, size_t&)>;

// The bytes of a text for the JSON parser, one at a time, with the length of
// the token each is part of. A token longer than kMaxToken ends the text
// there, so that the parser stops with a syntax error, which the reader
// turns into its own reason (Overlong).
class JsonBytes {
public:
  explicit JsonBytes(const TextBlocks& blocks) : _blocks(blocks) {}

  bool AtEnd()
  {
    if (_at == _size && !_overlong && _blocks(_data, _size))
      _at = 0;
    return _at == _size || _overlong;
  }
  const char& Current() const { return _data[_at]; }
  void Advance()
  {
    Watch(_data[_at]);
    ++_at;
    ++_offset;
  }

  bool Overlong() const { return _overlong; }
  uint64_t TokenStart() const { return _tokenStart; }

private:
  // Counts the bytes the parser holds as one token: from the start of a
  // string (with its escapes) or of a number or literal to the start of the
  // next one, blanks and punctuation in between included (the parser keeps
  // them with the token before for its messages).
  void Watch(char c)
  {
    if (_inString) {
      if (_escape)
        _escape = false;
      else if (c == '\\')
        _escape = true;
      else if (c == '"')
        _inString = false;
    } else if (c == '"') {
      Start();
      _inString = true;
    } else if (kDelimiters[static_cast<unsigned char>(c)]) {
      _inScalar = false;
    } else if (!_inScalar) {
      Start();
      _inScalar = true;
    }
    if (++_token > kMaxToken)
      _overlong = true;
  }
  void Start()
  {
    _token = 0;
    _tokenStart = _offset;
  }

  // The bytes that end a number or literal: blanks and punctuation.
  static constexpr std::array<bool, 256> kDelimiters = [] {
    std::array<bool, 256> table{};
    for (const char c : {' ', '\t', '\n', '\r', '{', '}', '[', ']', ',', ':'})
      table[static_cast<unsigned char>(c)] = true;
    return table;
  }();

  const TextBlocks& _blocks;
  const char* _data = nullptr;
  size_t _size = 0;
  size_t _at = 0;
  uint64_t _offset = 0;
  uint64_t _tokenStart = 0;
  size_t _token = 0;
  bool _inString = false;
  bool _escape = false;
  bool _inScalar = false;
  bool _overlong = false;
};

// JsonBytes as the input iterator the parser reads through; a default
// iterator is the end.
class JsonByteIterator {
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  JsonByteIterator() = default;
  explicit JsonByteIterator(JsonBytes& bytes) : _bytes(&bytes) {}

  reference operator*() const { return _bytes->Current(); }
  JsonByteIterator& operator++()
  {
    _bytes->Advance();
    return *this;
  }
  // Only ever compared with the end.
  bool operator==(const JsonByteIterator& other) const { return AtEnd() == other.AtEnd(); }

private:
  bool AtEnd() const { return _bytes == nullptr || _bytes->AtEnd(); }

  JsonBytes* _bytes = nullptr;
};

// The text of a file as TextBlocks: a thread of its own decodes the file
// (ReadCompressedText hands its text on rather than being asked for it) and
// hands each block to the reader, one block ahead at most.
class FileText {
public:
  FileText(const std::string& path, const RawBytesObserver& raw)
  {
    _thread = std::thread([this, &path, &raw] { Run(path, raw); });
  }
  ~FileText() { Stop(&FileText::_cancelled); }
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;

  bool Next(const char*& data, size_t& size)
  {
    std::unique_lock<std::mutex> lock(_mutex);
    _handed.wait(lock, [this] { return _full || _done; });
    if (!_full)
      return false;
    _mine.swap(_block);
    _full = false;
    _free.notify_one();
    data = _mine.data();
    size = _mine.size();
    return true;
  }

  // Decodes the rest of the file, handing nothing on, and says whether it
  // was whole; rethrows what the decoding threw (std::bad_alloc).
  CompressedTextResult Finish()
  {
    Stop(&FileText::_draining);
    if (_failure)
      std::rethrow_exception(_failure);
    return _result;
  }

private:
  struct Cancelled {};

  void Run(const std::string& path, const RawBytesObserver& raw)
  {
    CompressedTextResult result;
    std::exception_ptr failure;
    try {
      result = ReadCompressedText(path, [this](const char* data, size_t size) { Hand(data, size); }, raw);
    } catch (const Cancelled&) {
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(_mutex);
    _result = std::move(result);
    _failure = failure;
    _done = true;
    _handed.notify_one();
  }

  void Hand(const char* data, size_t size)
  {
    std::unique_lock<std::mutex> lock(_mutex);
    _free.wait(lock, [this] { return !_full || _draining || _cancelled; });
    if (_cancelled)
      throw Cancelled();  // ReadCompressedText lets it through, closing the file
    if (_draining)
      return;
    _block.assign(data, data + size);
    _full = true;
    _handed.notify_one();
  }

  void Stop(bool FileText::*how)
  {
    if (!_thread.joinable())
      return;
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      this->*how = true;
      _free.notify_one();
    }
    _thread.join();
  }

  std::mutex _mutex;
  std::condition_variable _handed;  // a block is there, or the decoding is done
  std::condition_variable _free;    // the block was taken, or the reader stops
  std::vector<char> _block;
  std::vector<char> _mine;
  bool _full = false;
  bool _done = false;
  bool _draining = false;
  bool _cancelled = false;
  CompressedTextResult _result;
  std::exception_ptr _failure;
  std::thread _thread;
};

// The bytes of text as TextBlocks: one block, none for an empty text. text
// must outlive the result.
inline TextBlocks WholeText(std::string_view text)
{
  return [text, given = text.empty()](const char*& data, size_t& size) mutable {
    if (given)
      return false;
    given = true;
    data = text.data();
    size = text.size();
    return true;
  };
}

// The nesting a SAX reader keeps: depth counts the arrays and objects open,
// skip is the depth of the one passed over with all it holds (0 for none).
// Deeper counts one more and says whether that is within kMaxDepth;
// Shallower counts one less, ending a pass-over that began at this depth.
inline bool Deeper(unsigned& depth) { return ++depth <= kMaxDepth; }
inline void Shallower(unsigned& depth, unsigned& skip)
{
  if (skip == depth)
    skip = 0;
  --depth;
}
inline std::string TooDeep() { return "arrays and objects nested deeper than " + std::to_string(kMaxDepth); }

// How many bytes the parser had read when a parse_error event came: the
// byte offset of the fault (parse_error's byte counts from 1; an error that
// is not a parse_error, a number too large for a double, gives position).
inline uint64_t ErrorOffset(std::size_t position, const nlohmann::detail::exception& e)
{
  const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e);
  const size_t byte = parse != nullptr ? parse->byte : position;
  return byte > 0 ? byte - 1 : 0;
}

}  // namespace Ravek::Ostrel::JsonText

#endif
