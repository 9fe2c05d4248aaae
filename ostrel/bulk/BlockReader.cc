#include "ostrel/bulk/BlockReader.hh"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ostrel/bulk/LineScan.hh"

namespace Ravek::Ostrel {

namespace {

// The bytes at the end of text[0, size) that begin a UTF-8 sequence the
// bytes after could finish (0 to 3): a lead byte followed by fewer
// continuation bytes than it announces.
size_t OpenSequence(const char* text, size_t size)
{
  for (size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto c = static_cast<unsigned char>(text[size - back]);
    if ((c & 0xc0) == 0x80)
      continue;  // a continuation byte: look further back
    const size_t length = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 1;
    return length > back && c >= 0xc2 ? back : 0;
  }
  return 0;
}

}  // namespace

BlockReader::BlockReader(int fd, size_t blockSize, bool keepLongLines)
  : _fd(fd), _blockSize(std::max<size_t>(blockSize, 1)), _carry(new char[MaxLineLength]),
    _keepLongLines(keepLongLines)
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
  block._continued = _inLongLine;
  block._unfinished = false;
  for (;;) {
    if (_keepLongLines && size - whole > MaxLineLength) {
      // A long line: handed on as far as read, but for the start of a
      // UTF-8 sequence left open or a CR (which may end the line), kept
      // for the next piece.
      const size_t open = data[size - 1] == '\r' ? 1 : OpenSequence(data, size);
      _carried = open;
      std::memcpy(_carry.get(), data + size - open, open);
      block._size = size - open;
      block._unfinished = true;
      // Continued next time: after the piece when the block began inside
      // the line or this piece begins it.
      _inLongLine = true;
      return Status::Block;
    }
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
  // A block of whole lines ends whatever long line it continued; so does
  // the end of the input, with an empty block when nothing is left of it.
  if (whole != 0 || (_inLongLine && _state != Status::Block)) {
    const bool closing = whole == 0;
    _inLongLine = false;
    if (closing) {
      block._size = 0;
      return Status::Block;
    }
  }
  block._size = whole;
  return whole != 0 ? Status::Block : _state;
}

}  // namespace Ravek::Ostrel
