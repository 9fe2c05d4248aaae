// The input side of the text reader (ReadCompressedText and its decoders,
// src/libRavek/RavekGzipText.cc, src/libRavek/RavekCompressedText.cc): a file read whole in large blocks, whose
// first bytes can be looked at before the decoder that suits them reads the
// file from its start.
#ifndef RAVEK_OSTREL_INPUTFILE_HH
#define RAVEK_OSTREL_INPUTFILE_HH

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "libRavek/RavekCompressedText.hh"

namespace Ravek::Ostrel::TextInput {

// read(2) retried when interrupted.
class InputFile {
public:
  explicit InputFile(const std::string& path) : _fd(open(path.c_str(), O_RDONLY | O_CLOEXEC))
  {
    if (_fd >= 0)
      posix_fadvise(_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  ~InputFile()
  {
    if (_fd >= 0)
      close(_fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool IsOpen() const { return _fd >= 0; }

  // Reads the first bytes of the file (up to kPeek, fewer only when the file
  // is shorter) without consuming them: Read hands them out first. Returns
  // how many there are, or -1 on an error.
  static constexpr size_t kPeek = 4;
  ssize_t Peek(const unsigned char*& bytes)
  {
    while (_peeked < kPeek) {
      ssize_t got = ReadFd(_peek + _peeked, kPeek - _peeked);
      if (got < 0)
        return -1;
      if (got == 0)
        break;
      _peeked += static_cast<size_t>(got);
    }
    bytes = _peek;
    return static_cast<ssize_t>(_peeked);
  }

  // Bytes read into buf (0 at the end of the file), or -1 on an error.
  ssize_t Read(unsigned char* buf, size_t size)
  {
    ssize_t got;
    if (_handed < _peeked && size > 0) {
      const size_t n = std::min(size, _peeked - _handed);
      std::memcpy(buf, _peek + _handed, n);
      _handed += n;
      got = static_cast<ssize_t>(n);
    } else {
      got = ReadFd(buf, size);
    }
    if (got > 0 && _observer != nullptr && *_observer)
      (*_observer)(buf, static_cast<size_t>(got));
    return got;
  }

  // Shows every byte Read hands out to observer too (kept by the caller).
  void Observe(const RawBytesObserver* observer) { _observer = observer; }

private:
  ssize_t ReadFd(unsigned char* buf, size_t size)
  {
    ssize_t got;
    do
      got = read(_fd, buf, size);
    while (got < 0 && errno == EINTR);
    return got;
  }

  int _fd;
  unsigned char _peek[kPeek] = {};
  size_t _peeked = 0;
  size_t _handed = 0;
  const RawBytesObserver* _observer = nullptr;
};

using Consumer = std::function<void(const char*, size_t)>;

inline CompressedTextResult Failed(CompressedTextResult::Status status, std::string problem, uint64_t offset = 0)
{
  CompressedTextResult result;
  result.status = status;
  result.problem = std::move(problem);
  result.offset = offset;
  return result;
}

// The file ends inside a member or stream: damage of the one kind that
// leaves what came before it as it was written (a cut download).
inline CompressedTextResult Cut(std::string problem, uint64_t offset)
{
  CompressedTextResult result = Failed(CompressedTextResult::Status::Damaged, std::move(problem), offset);
  result.cut = true;
  return result;
}

// The decoders, each reading the open file from its start.
CompressedTextResult DecodeGzip(InputFile& file, const Consumer& consume);
CompressedTextResult DecodeBzip2(InputFile& file, const Consumer& consume);

}  // namespace Ravek::Ostrel::TextInput

#endif
