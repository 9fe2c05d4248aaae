// Byte-level edits of Ostrel database files for the tests and the fuzz
// target: little-endian fields, and the header checksum made right after a
// field was changed, so that the check of the changed field itself is what
// a reader meets.
#ifndef OSTREL_DBFILE_SUPPORT_HH
#define OSTREL_DBFILE_SUPPORT_HH

#include <cstddef>
#include <cstdint>

#include "ostrel/database/DbFormat.hh"

namespace OstrelTest {

inline uint64_t LoadLE(const std::byte* p, size_t width)
{
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = (value << 8) | std::to_integer<uint64_t>(p[i]);
  return value;
}

inline void StoreLE(std::byte* p, uint64_t value, size_t width)
{
  for (size_t i = 0; i < width; ++i, value >>= 8)
    p[i] = static_cast<std::byte>(value & 0xff);
}

// Recomputes the header checksum of a file of size bytes, where the header
// and the directory its fields give fit in the file.
inline void ResealHeader(std::byte* p, size_t size)
{
  using namespace Ravek::Ostrel;
  if (size < kDbHeaderSize)
    return;
  const uint64_t end = LoadLE(p + kDbHeaderSizeAt, 4) + LoadLE(p + kDbHeaderCountAt, 4) * LoadLE(p + kDbHeaderEntrySizeAt, 4);
  if (end >= kDbHeaderSize && end <= size)
    StoreLE(p + kDbHeaderChecksumAt, DbHeaderChecksum(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end)), 8);
}

}  // namespace OstrelTest

#endif
