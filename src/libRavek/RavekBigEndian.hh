// The byte form of the primitive integers on every channel: big-endian
// (network order), 1, 4 or 8 bytes. Private to the library sources.
#ifndef RAVEK_BIGENDIAN_HH
#define RAVEK_BIGENDIAN_HH

#include <array>
#include <cstddef>
#include <cstdint>

namespace Ravek::BigEndian {

template <class T>
using Bytes = std::array<unsigned char, sizeof(T)>;

template <class T>
inline Bytes<T> Encode(T value)
{
  Bytes<T> bytes;
  for (size_t i = sizeof(T); i-- > 0;) {
    bytes[i] = static_cast<unsigned char>(value & 0xffu);
    value = static_cast<T>(static_cast<uint64_t>(value) >> 8);
  }
  return bytes;
}

template <class T>
inline T Decode(const Bytes<T>& bytes)
{
  T value = 0;
  for (unsigned char b : bytes)
    value = static_cast<T>((static_cast<uint64_t>(value) << 8) | b);
  return value;
}

}  // namespace Ravek::BigEndian

#endif
