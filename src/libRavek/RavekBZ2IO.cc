/*
 * Moves 1-, 4- and 8-byte unsigned integers through a bzip2 stream as bare big-endian bytes, each
 * public overload passing its argument's type to one shared template that fixes the width.
 */
#include "RavekBZ2IO.hh"

#include "RavekBigEndian.hh"

namespace Ravek {

namespace {

// BZ2_bzread() fills the whole buffer unless the data ends or fails.
template <class T>
int ReadBigEndian(BZFILE* bz, T& value)
{
  if (bz == nullptr)
    return -1;
  BigEndian::Bytes<T> bytes;
  const int got = BZ2_bzread(bz, bytes.data(), static_cast<int>(bytes.size()));
  // Zero means the data ended before the first byte; a partial value, say 2 of 4 bytes, gives -1.
  // Either way value keeps its old contents.
  if (got != static_cast<int>(bytes.size()))
    return got == 0 ? 0 : -1;
  value = BigEndian::Decode<T>(bytes);
  return got;
}

template <class T>
int WriteBigEndian(BZFILE* bz, T value)
{
  if (bz == nullptr)
    return -1;
  // A uint32_t of 258 becomes the bytes 0, 0, 1, 2 on any host.
  BigEndian::Bytes<T> bytes = BigEndian::Encode(value);
  const int put = BZ2_bzwrite(bz, bytes.data(), static_cast<int>(bytes.size()));
  return put == static_cast<int>(bytes.size()) ? put : -1;
}

}  // namespace

// No type or length is stored, so reads must use the same widths in the same order as the writes.
int BZ2IO::BZRead(BZFILE* bz, uint8_t& value) { return ReadBigEndian(bz, value); }
int BZ2IO::BZRead(BZFILE* bz, uint32_t& value) { return ReadBigEndian(bz, value); }
int BZ2IO::BZRead(BZFILE* bz, uint64_t& value) { return ReadBigEndian(bz, value); }
int BZ2IO::BZWrite(BZFILE* bz, uint8_t value) { return WriteBigEndian(bz, value); }
int BZ2IO::BZWrite(BZFILE* bz, uint32_t value) { return WriteBigEndian(bz, value); }
int BZ2IO::BZWrite(BZFILE* bz, const uint64_t& value) { return WriteBigEndian(bz, value); }

}  // namespace Ravek
