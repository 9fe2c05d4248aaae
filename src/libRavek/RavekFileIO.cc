/*
 * Transfers unsigned integers of 8, 32 and 64 bits to and from a stdio stream in big-endian byte
 * order. The public overloads only select the width; two templates do the work and return 1 for a
 * whole value, or 0 for a null stream or a short transfer.
 */
#include "RavekFileIO.hh"

#include "RavekBigEndian.hh"

namespace Ravek {

namespace {

template <class T>
size_t ReadBigEndian(FILE* fp, T& value)
{
  if (fp == nullptr)
    return 0;
  BigEndian::Bytes<T> bytes;
  // One item of the full width is requested, so a partial value counts as 0 and leaves value
  // unchanged, although its bytes are consumed.
  if (fread(bytes.data(), bytes.size(), 1, fp) != 1)
    return 0;
  value = BigEndian::Decode<T>(bytes);
  return 1;
}

template <class T>
size_t WriteBigEndian(FILE* fp, T value)
{
  if (fp == nullptr)
    return 0;
  const BigEndian::Bytes<T> bytes = BigEndian::Encode(value);
  return fwrite(bytes.data(), bytes.size(), 1, fp) == 1 ? 1 : 0;
}

}  // namespace

size_t FileIO::Read(FILE* fp, uint8_t& value) { return ReadBigEndian(fp, value); }
size_t FileIO::Read(FILE* fp, uint32_t& value) { return ReadBigEndian(fp, value); }
size_t FileIO::Read(FILE* fp, uint64_t& value) { return ReadBigEndian(fp, value); }
size_t FileIO::Write(FILE* fp, uint8_t value) { return WriteBigEndian(fp, value); }
size_t FileIO::Write(FILE* fp, uint32_t value) { return WriteBigEndian(fp, value); }
size_t FileIO::Write(FILE* fp, const uint64_t& value) { return WriteBigEndian(fp, value); }

}  // namespace Ravek
