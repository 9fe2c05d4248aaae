/*
 * Transfers unsigned integers of 8, 32 and 64 bits to and from a gzip stream in big-endian byte
 * order. Results are byte counts for a whole value and -1 for a null handle or a failure; a read
 * gives 0 when the data ends before the first byte.
 */
#include "RavekGZIO.hh"

#include "RavekBigEndian.hh"

namespace Ravek {

namespace {

// gzread() fills the whole buffer unless the data ends or fails.
template <class T>
int ReadBigEndian(gzFile gz, T& value)
{
  if (gz == nullptr)
    return -1;
  BigEndian::Bytes<T> bytes;
  const int got = gzread(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
  // A short count such as 2 of 4 bytes is a truncated value and gives -1.
  if (got != static_cast<int>(bytes.size()))
    return got == 0 ? 0 : -1;
  value = BigEndian::Decode<T>(bytes);
  return got;
}

template <class T>
int WriteBigEndian(gzFile gz, T value)
{
  if (gz == nullptr)
    return -1;
  const BigEndian::Bytes<T> bytes = BigEndian::Encode(value);
  const int put = gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
  // gzwrite() reports an error as 0, which becomes -1 here.
  return put == static_cast<int>(bytes.size()) ? put : -1;
}

}  // namespace

int GZIO::Read(gzFile gz, uint8_t& value) { return ReadBigEndian(gz, value); }
int GZIO::Read(gzFile gz, uint32_t& value) { return ReadBigEndian(gz, value); }
int GZIO::Read(gzFile gz, uint64_t& value) { return ReadBigEndian(gz, value); }
int GZIO::Write(gzFile gz, uint8_t value) { return WriteBigEndian(gz, value); }
int GZIO::Write(gzFile gz, uint32_t value) { return WriteBigEndian(gz, value); }
int GZIO::Write(gzFile gz, const uint64_t& value) { return WriteBigEndian(gz, value); }

}  // namespace Ravek
