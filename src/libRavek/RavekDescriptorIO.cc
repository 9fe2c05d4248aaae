#include "RavekDescriptorIO.hh"

#include <unistd.h>

#include <cerrno>

#include "RavekBigEndian.hh"

namespace Ravek {

namespace {

// Reads exactly size bytes: size, 0 at end of file before the first byte,
// -1 on an error or at end of file after some bytes.
ssize_t ReadFully(int fd, unsigned char* buf, size_t size)
{
  if (fd < 0)
    return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buf + done, size - done);
    if (got > 0)
      done += static_cast<size_t>(got);
    else if (got == 0)
      return done == 0 ? 0 : -1;
    else if (errno != EINTR)
      return -1;
  }
  return static_cast<ssize_t>(size);
}

// Writes exactly size bytes: size, or -1 once write(2) fails (or accepts
// nothing, which would otherwise loop for ever).
ssize_t WriteFully(int fd, const unsigned char* buf, size_t size)
{
  if (fd < 0)
    return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, buf + done, size - done);
    if (put > 0)
      done += static_cast<size_t>(put);
    else if (put == 0 || errno != EINTR)
      return -1;
  }
  return static_cast<ssize_t>(size);
}

template <class T>
ssize_t ReadBigEndian(int fd, T& value)
{
  BigEndian::Bytes<T> bytes;
  const ssize_t got = ReadFully(fd, bytes.data(), bytes.size());
  if (got == static_cast<ssize_t>(bytes.size()))
    value = BigEndian::Decode<T>(bytes);
  return got;
}

template <class T>
ssize_t WriteBigEndian(int fd, T value)
{
  const BigEndian::Bytes<T> bytes = BigEndian::Encode(value);
  return WriteFully(fd, bytes.data(), bytes.size());
}

}  // namespace

ssize_t DescriptorIO::Read(int fd, uint8_t& value) { return ReadBigEndian(fd, value); }
ssize_t DescriptorIO::Read(int fd, uint32_t& value) { return ReadBigEndian(fd, value); }
ssize_t DescriptorIO::Read(int fd, uint64_t& value) { return ReadBigEndian(fd, value); }
ssize_t DescriptorIO::Write(int fd, uint8_t value) { return WriteBigEndian(fd, value); }
ssize_t DescriptorIO::Write(int fd, uint32_t value) { return WriteBigEndian(fd, value); }
ssize_t DescriptorIO::Write(int fd, const uint64_t& value) { return WriteBigEndian(fd, value); }

}  // namespace Ravek
