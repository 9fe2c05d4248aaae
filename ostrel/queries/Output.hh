// Output of the query commands: a large buffer in front of a file
// descriptor, and the text pieces every format needs (numbers, JSON
// strings, queries echoed with their odd bytes made visible).
//
// OutputBuffer collects output in one block (1 MiB by default) and writes it
// with write(2) when the block is full, on Flush(), and on destruction.
// The first failed write ends all output: the error is kept (ErrorNumber(),
// BrokenPipe() for EPIPE, the reader of a pipe gone), later output is
// dropped, and the caller decides what to say. A program whose output may
// go to a pipe ignores SIGPIPE, so that a reader that leaves shows as
// EPIPE here instead of killing the process. Writes are retried after
// EINTR, and after EAGAIN (a descriptor left non-blocking by another
// program) once poll(2) says it takes more.
//
// An OutputBuffer made with InMemory writes nowhere: it grows to hold what
// is put into it, Held() shows it and Clear() empties it. The bulk engine
// (ostrel/bulk) answers each block of input into one, and the block's
// writer copies it out in input order.
#ifndef RAVEK_OSTREL_OUTPUT_HH
#define RAVEK_OSTREL_OUTPUT_HH

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace Ravek::Ostrel {

class OutputBuffer {
public:
  static constexpr size_t kDefaultCapacity = size_t{1} << 20;

  // Output to fd (not closed at the end), in blocks of capacity bytes (at
  // least 256).
  explicit OutputBuffer(int fd = 1, size_t capacity = kDefaultCapacity);
  struct InMemory {};
  // Output kept in memory, capacity bytes (at least 256) to start with.
  OutputBuffer(InMemory, size_t capacity);
  // Writes what is pending; an error then is lost (call Flush() first to
  // know it).
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void Put(std::string_view s)
  {
    if (s.size() <= _capacity - _size) {
      std::memcpy(_data.get() + _size, s.data(), s.size());
      _size += s.size();
    } else {
      PutLarge(s);
    }
  }
  void Put(char c)
  {
    if (_size == _capacity)
      Drain();
    _data[_size++] = c;
  }
  // Put(s) for a large s, such as a block of answers made elsewhere: what
  // is pending written first, then s straight from where it is (no copy),
  // when s is at least a quarter of the buffer.
  void PutBlock(std::string_view s);
  // Room for n bytes (n at most 256): write up to n bytes at the pointer
  // returned, then Commit(end of what was written).
  char* Reserve(size_t n)
  {
    if (n > _capacity - _size)
      Drain();
    return _data.get() + _size;
  }
  void Commit(char* end) { _size = static_cast<size_t>(end - _data.get()); }

  // Writes everything pending; false when output has failed (now or before).
  bool Flush();
  // Whether output waits in the buffer.
  bool Pending() const { return _size != 0; }
  bool Failed() const { return _error != 0; }
  int ErrorNumber() const { return _error; }
  bool BrokenPipe() const;
  int Descriptor() const { return _fd; }
  // What is held (in memory, or not yet written).
  std::string_view Held() const { return {_data.get(), _size}; }
  // Drops what is held.
  void Clear() { _size = 0; }

private:
  void PutLarge(std::string_view s);
  // Writes the buffer out (or drops it once output has failed).
  void Drain();
  bool WriteAll(const char* data, size_t size);

  // Room for n more bytes in memory (InMemory).
  void Grow(size_t n);

  int _fd;  // -1: InMemory
  size_t _capacity;
  size_t _size = 0;
  int _error = 0;
  std::unique_ptr<char[]> _data;
};

// ---- text pieces ----

// Decimal digits of n at out; returns the end. At most 20 bytes.
char* FormatDecimal(uint64_t n, char* out);

// Copies s to out; returns the end. Texts up to 16 bytes, such as queries
// and most origin sets, go as two overlapping copies of fixed size.
inline char* CopyShort(char* out, std::string_view s)
{
  const size_t n = s.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(out, s.data(), 8);
    std::memcpy(out + n - 8, s.data() + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(out, s.data(), 4);
    std::memcpy(out + n - 4, s.data() + n - 4, 4);
  } else {
    std::memcpy(out, s.data(), n);
  }
  return out + n;
}

// Copies s (at most 64 bytes, such as a cached answer's tail) to out;
// returns the end: overlapping copies of fixed size.
inline char* CopyUpTo64(char* out, std::string_view s)
{
  const size_t n = s.size();
  if (n <= 16)
    return CopyShort(out, s);
  if (n <= 32) {
    std::memcpy(out, s.data(), 16);
    std::memcpy(out + n - 16, s.data() + n - 16, 16);
  } else {
    std::memcpy(out, s.data(), 32);
    std::memcpy(out + n - 32, s.data() + n - 32, 32);
  }
  return out + n;
}

// Appends s for a text field: printable ASCII (0x20 to 0x7e) as it is,
// except the backslash, and every other byte (tab, control, non-ASCII,
// backslash) as \xHH (lower-case hex), so that no tab, newline or control
// character reaches the output and the bytes can be told back.
void AppendEscapedText(std::string& out, std::string_view s);

// Appends s as a JSON string, quotes included: '"' and '\' escaped, control
// characters as \n, \t, \r, \b, \f or \u00XX, valid UTF-8 as it is, and
// every maximal ill-formed subsequence of bytes as U+FFFD (so that the
// output is always valid UTF-8 JSON, whatever the input).
void AppendJsonString(std::string& out, std::string_view s);
// The same, into out.
void PutJsonString(OutputBuffer& out, std::string_view s);

}  // namespace Ravek::Ostrel

#endif
