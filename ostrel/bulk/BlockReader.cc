#include "ostrel/bulk/BlockReader.hh"

#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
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

std::atomic<bool> gMapFiles{false};
// The one input mapping: claimed by the reader that maps, its bounds
// published before any of its pages is read, for a signal handler.
std::atomic<bool> gMapClaimed{false};
std::atomic<uintptr_t> gMapBegin{0};
std::atomic<uintptr_t> gMapEnd{0};

// Read-ahead asked of the kernel this many blocks at a time, when the
// reader comes within half of it of the end of what was asked.
constexpr size_t kAdviseBlocks = 8;
// The pages of blocks answered are let go of in steps of this many bytes
// (each a TLB shootdown on the workers' cores).
constexpr size_t kReleaseBytes = size_t{2} << 20;

}  // namespace

void BlockReader::MapRegularFiles(bool on)
{
  gMapFiles.store(on, std::memory_order_relaxed);
}

bool BlockReader::InMapping(const void* address)
{
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  return a >= gMapBegin.load(std::memory_order_relaxed) && a < gMapEnd.load(std::memory_order_relaxed);
}

BlockReader::BlockReader(int fd, size_t blockSize, bool keepLongLines)
  : _fd(fd), _blockSize(std::max<size_t>(blockSize, 1)), _carry(new char[MaxLineLength]),
    _keepLongLines(keepLongLines)
{
  // A regular file never makes a read wait.
  struct stat st;
  _mayBlock = !(::fstat(fd, &st) == 0 && S_ISREG(st.st_mode));
  Map();
}

BlockReader::~BlockReader()
{
  if (_mapping)
    (void)::lseek(_fd, static_cast<off_t>(_pos), SEEK_SET);
  if (_map != nullptr) {
    gMapEnd.store(0, std::memory_order_relaxed);
    gMapBegin.store(0, std::memory_order_relaxed);
    ::munmap(_map, _mapLength);
    gMapClaimed.store(false, std::memory_order_release);
  }
}

void BlockReader::Map()
{
  // Long lines kept whole go in pieces through the read path (annotate).
  if (_mayBlock || _keepLongLines || !gMapFiles.load(std::memory_order_relaxed))
    return;
  struct stat st;
  const off_t offset = ::lseek(_fd, 0, SEEK_CUR);
  if (offset < 0 || ::fstat(_fd, &st) != 0 || st.st_size <= offset)
    return;
  bool free = false;
  if (!gMapClaimed.compare_exchange_strong(free, true, std::memory_order_acquire))
    return;
  // From the page holding the offset to the size now: the pages past that
  // size, should the file grow, are read with read(2). The bytes after the
  // end in the last page read as zeros.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t from = static_cast<size_t>(offset) / page * page;
  const size_t length = static_cast<size_t>(st.st_size) - from;
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, _fd, static_cast<off_t>(from));
  if (map == MAP_FAILED) {
    gMapClaimed.store(false, std::memory_order_release);
    return;
  }
  ::madvise(map, length, MADV_SEQUENTIAL);
  _map = static_cast<char*>(map);
  _mapLength = (length + page - 1) / page * page;
  _mapOffset = from;
  _mapEnd = static_cast<size_t>(st.st_size);
  _pos = static_cast<size_t>(offset);
  _advised = from;
  _mapping = true;
  gMapBegin.store(reinterpret_cast<uintptr_t>(_map), std::memory_order_relaxed);
  gMapEnd.store(reinterpret_cast<uintptr_t>(_map) + _mapLength, std::memory_order_relaxed);
}

char* BlockReader::Room(InputBlock& block) const
{
  // The carried line, at most _blockSize bytes read after it (or more
  // reads, each of at most _blockSize, until a line is whole), and the
  // newline put after a line cut for its length.
  const size_t capacity = _blockSize + MaxLineLength + 2;
  if (block._capacity < capacity) {
    block._data.reset(new char[capacity + LineScan::kReadPast]());
    block._capacity = capacity;
  }
  block._text = block._data.get();
  return block._data.get();
}

void BlockReader::Release(const InputBlock& block)
{
  const char* const text = block._text;
  if (text == nullptr || text < _map || text >= _map + _mapLength)
    return;
  // Its pages, and those of every block before it, are no longer read: off
  // the process's resident set (the page cache keeps them). Unmapped pages
  // would be read again from the file were they touched.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t done = static_cast<size_t>(text + block._size - _map) / page * page;
  if (done >= _released + kReleaseBytes) {
    ::madvise(_map + _released, done - _released, MADV_DONTNEED);
    _released = done;
  }
}

bool BlockReader::NextMapped(InputBlock& block)
{
  const size_t avail = _mapEnd - _pos;
  if (avail == 0)
    return false;
  const char* const p = _map + (_pos - _mapOffset);
  // Whole lines up to the block size, or the first line when it is longer
  // (up to MaxLineLength).
  const size_t window = std::min(_blockSize, avail);
  const size_t look = std::min(avail, MaxLineLength + 1);
  const char* nl = static_cast<const char*>(::memrchr(p, '\n', window));
  if (nl == nullptr && window < look)
    nl = static_cast<const char*>(std::memchr(p + window, '\n', look - window));
  if (nl != nullptr) {
    const size_t end = static_cast<size_t>(nl + 1 - _map) + _mapOffset;
    // The last lines, without kReadPast bytes of the mapping after them,
    // are read.
    if (end - _mapOffset + LineScan::kReadPast > _mapLength)
      return false;
    block._text = p;
    block._size = end - _pos;
    block._continued = block._unfinished = false;
    _pos = end;
    if (_advised < _mapEnd && _advised < _pos + kAdviseBlocks / 2 * _blockSize) {
      const size_t from = std::max(_advised, _pos) - _mapOffset;
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      const size_t at = from / page * page;
      const size_t length = std::min(kAdviseBlocks * _blockSize, _mapLength - at);
      ::madvise(_map + at, length, MADV_WILLNEED);
      _advised = _mapOffset + at + length;
    }
    return true;
  }
  // An unfinished line up to the mapped size: read on, as the file may
  // have grown.
  if (look == avail)
    return false;
  // A line too long: cut, copied, the rest of it dropped.
  char* const data = Room(block);
  std::memcpy(data, p, MaxLineLength + 1);
  data[MaxLineLength + 1] = '\n';
  block._size = MaxLineLength + 2;
  if (const void* after = std::memchr(p + look, '\n', avail - look); after != nullptr) {
    _pos = static_cast<size_t>(static_cast<const char*>(after) + 1 - _map) + _mapOffset;
  } else {
    _pos = _mapEnd;
    _skipping = true;
  }
  return true;
}

void BlockReader::EndMapped()
{
  _mapping = false;
  if (::lseek(_fd, static_cast<off_t>(_pos), SEEK_SET) < 0) {
    _errorNumber = errno;
    _state = Status::Error;
  }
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
  if (_map != nullptr)
    Release(block);
  if (_mapping) {
    if (NextMapped(block))
      return Status::Block;
    EndMapped();
    if (_state != Status::Block)
      return _state;
  }
  char* const data = Room(block);
  const size_t capacity = _blockSize + MaxLineLength + 2;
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
