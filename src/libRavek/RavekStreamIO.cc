/*
 * Reads and writes unsigned integers of 8, 32 and 64 bits as fixed-width big-endian bytes, so that
 * the stream content does not depend on the host's byte order. The overloads forward to two
 * templates that convert through BigEndian.
 */
#include "RavekStreamIO.hh"

#include "RavekBigEndian.hh"

namespace Ravek {

namespace {

// With fewer bytes left than T needs, the stream fails and value keeps its old content, so callers
// must test the stream first.
template <class T>
std::istream& ReadBigEndian(std::istream& is, T& value)
{
  BigEndian::Bytes<T> bytes;
  if (is.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
    value = BigEndian::Decode<T>(bytes);
  return is;
}

template <class T>
std::ostream& WriteBigEndian(std::ostream& os, T value)
{
  const BigEndian::Bytes<T> bytes = BigEndian::Encode(value);
  return os.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

std::istream& StreamIO::Read(std::istream& is, uint8_t& value) { return ReadBigEndian(is, value); }
std::istream& StreamIO::Read(std::istream& is, uint32_t& value) { return ReadBigEndian(is, value); }
std::istream& StreamIO::Read(std::istream& is, uint64_t& value) { return ReadBigEndian(is, value); }
std::ostream& StreamIO::Write(std::ostream& os, uint8_t value) { return WriteBigEndian(os, value); }
std::ostream& StreamIO::Write(std::ostream& os, uint32_t value) { return WriteBigEndian(os, value); }
std::ostream& StreamIO::Write(std::ostream& os, const uint64_t& value) { return WriteBigEndian(os, value); }

}  // namespace Ravek
