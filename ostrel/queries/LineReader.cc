#include "ostrel/queries/LineReader.hh"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace Ravek::Ostrel {

namespace {

constexpr size_t kNone = ~size_t{0};

// The offset of the first newline among the 16 bytes at p, or kNone: most
// query lines are short, and this finds their end without a call, 8 bytes
// at a time.
size_t NewlineIn16(const char* p)
{
  constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
  for (size_t k = 0; k < 2; ++k) {
    uint64_t word;
    std::memcpy(&word, p + 8 * k, 8);
    if constexpr (std::endian::native == std::endian::big)
      word = __builtin_bswap64(word);  // the first byte lowest
    const uint64_t x = word ^ (kOnes * '\n');
    // The lowest zero byte of x is flagged exactly (a borrow only spreads
    // upwards from it).
    const uint64_t zero = (x - kOnes) & ~x & kHighs;
    if (zero != 0)
      return 8 * k + static_cast<size_t>(std::countr_zero(zero)) / 8;
  }
  return kNone;
}

}  // namespace

LineReader::LineReader(int fd, size_t blockSize)
  : _fd(fd), _blockSize(blockSize > 0 ? blockSize : 1), _data(new char[MaxLineLength + 1 + _blockSize])
{
  // A regular file never makes a read wait.
  struct stat st;
  _mayBlock = !(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

bool LineReader::Fill()
{
  // Keep the unfinished line (at most MaxLineLength bytes) at the start.
  const size_t kept = _size - _begin;
  if (_begin != 0 && kept != 0)
    std::memmove(_data.get(), _data.get() + _begin, kept);
  _begin = 0;
  _size = kept;
  if (_mayBlock && _wouldBlock) {
    pollfd p{_fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    if (ready == 0)
      _wouldBlock();
  }
  for (;;) {
    const ssize_t n = ::read(_fd, _data.get() + _size, _blockSize);
    if (n > 0) {
      _size += static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      _state = Status::End;
      return false;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left non-blocking: wait for input.
      if (_wouldBlock)
        _wouldBlock();
      pollfd p{_fd, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
        continue;
    }
    _errorNumber = errno;
    _state = Status::Error;
    return false;
  }
}

LineReader::Status LineReader::Next(std::string_view& line)
{
  if (_state != Status::Line)
    return _state;
  for (;;) {
    const char* base = _data.get();
    const size_t held = _size - _begin;
    const void* nl = _scanned < held ? std::memchr(base + _begin + _scanned, '\n', held - _scanned) : nullptr;
    if (nl != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - base);
      const size_t begin = _begin;
      _begin = end + 1;
      _scanned = 0;
      if (_skipping) {
        _skipping = false;
        continue;
      }
      ++_lineNumber;
      line = std::string_view(base + begin, end - begin);
      if (line.size() > MaxLineLength) {
        line = line.substr(0, MaxLineLength);
        return Status::TooLong;
      }
      return Status::Line;
    }
    _scanned = held;
    if (_skipping) {
      _begin = _size;
      _scanned = 0;
    } else if (held > MaxLineLength) {
      // Hand the line on now and drop the rest of it as it comes.
      ++_lineNumber;
      line = std::string_view(base + _begin, MaxLineLength);
      _begin = _size;
      _scanned = 0;
      _skipping = true;
      return Status::TooLong;
    }
    if (!Fill()) {
      const size_t rest = _size - _begin;
      if (_state == Status::End && rest != 0 && !_skipping) {
        // The last line, without a newline.
        ++_lineNumber;
        line = std::string_view(_data.get() + _begin, rest);
        _begin = _size;
        if (line.size() > MaxLineLength) {
          line = line.substr(0, MaxLineLength);
          return Status::TooLong;
        }
        return Status::Line;
      }
      return _state;
    }
  }
}

bool LineReader::NextHeld(std::string_view& line)
{
  const size_t held = _size - _begin;
  if (_state != Status::Line || _skipping || _scanned >= held)
    return false;
  // Only Next reads and moves the block: the lines handed on since stay put.
  const char* from = _data.get() + _begin;
  size_t length = _scanned == 0 && held >= 16 ? NewlineIn16(from) : kNone;
  if (length == kNone) {
    const size_t look = std::min(held, MaxLineLength + 1);
    const void* nl = _scanned < look ? std::memchr(from + _scanned, '\n', look - _scanned) : nullptr;
    if (nl == nullptr)
      return false;
    length = static_cast<size_t>(static_cast<const char*>(nl) - from);
  }
  line = std::string_view(from, length);
  _begin += length + 1;
  _scanned = 0;
  ++_lineNumber;
  return true;
}

}  // namespace Ravek::Ostrel
