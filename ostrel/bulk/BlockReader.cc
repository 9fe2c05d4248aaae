#include "ostrel/bulk/BlockReader.hh"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ostrel/bulk/LineScan.hh"

namespace Ravek::Ostrel {

BlockReader::BlockReader(int fd, size_t blockSize)
  : _fd(fd), _blockSize(std::max<size_t>(blockSize, 1)), _carry(new char[MaxLineLength])
{
  // A regular file never makes a read wait.
  struct stat st;
  _mayBlock = !(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
}

bool BlockReader::Ready() const
{
  pollfd p{_fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
  }
  // An error is for the read to report.
  return ready != 0;
}

BlockReader::Status BlockReader::Next(InputBlock& block)
{
  if (_state != Status::Block)
    return _state;
  // A block: the carried line, at most _blockSize bytes read after it (or
  // more reads, each of at most _blockSize, until a line is whole), and the
  // newline put after a line cut for its length.
  const size_t capacity = _blockSize + MaxLineLength + 2;
  if (block._capacity < capacity) {
    block._data.reset(new char[capacity + LineScan::kReadPast]());
    block._capacity = capacity;
  }
  char* const data = block._data.get();
  std::memcpy(data, _carry.get(), _carried);
  size_t size = _carried;
  size_t whole = 0;  // the bytes of whole lines; the carried line has no newline
  _carried = 0;
  for (;;) {
    if (size - whole > MaxLineLength) {
      // The unfinished line is too long: it ends here, cut.
      data[whole + MaxLineLength + 1] = '\n';
      size = whole + MaxLineLength + 2;
      whole = size;
      _skipping = true;
    }
    if (whole != 0 && size >= _blockSize)
      break;
    if (_mayBlock && !Ready()) {
      if (whole != 0)
        break;  // answered now, before waiting
      if (_wouldBlock)
        _wouldBlock();
    }
    char* const from = data + size;
    const ssize_t n = ::read(_fd, from, std::min(_blockSize, capacity - 1 - size));
    if (n > 0) {
      size_t got = static_cast<size_t>(n);
      if (_skipping) {
        const char* nl = static_cast<const char*>(std::memchr(from, '\n', got));
        if (nl == nullptr)
          continue;
        const size_t dropped = static_cast<size_t>(nl + 1 - from);
        got -= dropped;
        std::memmove(from, nl + 1, got);
        _skipping = false;
      }
      size += got;
      if (const void* last = ::memrchr(from, '\n', got); last != nullptr)
        whole = static_cast<size_t>(static_cast<const char*>(last) + 1 - data);
      continue;
    }
    if (n == 0) {
      _state = Status::End;
      whole = size;  // the last line, with or without its newline
      break;
    }
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left non-blocking: hand on what is whole, or wait.
      if (whole != 0)
        break;
      if (_wouldBlock)
        _wouldBlock();
      pollfd p{_fd, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR)
        continue;
    }
    _errorNumber = errno;
    _state = Status::Error;
    size = whole;
    break;
  }
  if (_state == Status::Block) {
    _carried = size - whole;
    std::memcpy(_carry.get(), data + whole, _carried);
  }
  block._size = whole;
  return whole != 0 ? Status::Block : _state;
}

}  // namespace Ravek::Ostrel
