// Binary input and output over bzip2 BZFILE* handles (from BZ2_bzopen,
// BZ2_bzdopen, BZ2_bzReadOpen or BZ2_bzWriteOpen). BZFILE is void in bzlib.h,
// so every operation carries a BZ prefix to keep it apart from overloads on
// other pointers.
//
// Primitive integers are big-endian: a uint8_t is 1 byte, a uint32_t 4, a
// uint64_t 8, counted as uncompressed bytes. A primitive returns the size of
// the value when it moved the whole value, 0 when a read meets the end of the
// data before the first byte, and -1 otherwise: a null handle (never
// touched), an error, or end of data in the middle of a value.
//
// The container helpers read and write arrays, maps, sets, ranges and pairs
// in the layout of RavekContainerIO.hh, and reach objects (table keys,
// tables) through their own BZ2Readable/BZ2Writable operations. They return
// the total number of uncompressed bytes moved as an int, or -1 after the
// first failure (a count must move exactly 8 bytes, any other value at least
// 1). A total above the int range is a failure too. A map or set reader
// empties its container before it looks at the handle.
#ifndef RAVEK_BZ2IO_HH
#define RAVEK_BZ2IO_HH

#include <cstdio>
#include <bzlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "RavekBZ2IOCapable.hh"
#include "RavekContainerIO.hh"

namespace Ravek {

class BZ2IO {
  struct Source {
    BZFILE* bz;
    ContainerIO::ByteTally<int> tally{};
    bool Ready() const { return bz != nullptr; }
    template <class T>
    bool Get(T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return tally.Add(std::type_identity<T>{}, BZRead(bz, value));
      else
        return tally.Add(std::type_identity<T>{}, value.BZRead(bz));
    }
  };
  struct Sink {
    BZFILE* bz;
    ContainerIO::ByteTally<int> tally{};
    template <class T>
    bool Put(const T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return tally.Add(std::type_identity<T>{}, BZWrite(bz, value));
      else
        return tally.Add(std::type_identity<T>{}, value.BZWrite(bz));
    }
  };

public:
  static int BZRead(BZFILE* bz, uint8_t& value);
  static int BZRead(BZFILE* bz, uint32_t& value);
  static int BZRead(BZFILE* bz, uint64_t& value);
  static int BZWrite(BZFILE* bz, uint8_t value);
  static int BZWrite(BZFILE* bz, uint32_t value);
  static int BZWrite(BZFILE* bz, const uint64_t& value);

  // A value through its own operations.
  static int BZRead(BZFILE* bz, BZ2Readable& value) { return value.BZRead(bz); }
  static int BZWrite(BZFILE* bz, const BZ2Writable& value) { return value.BZWrite(bz); }

  // Array reader: each container in index order, up to the first failure.
  template <class C, size_t N>
  static int BZRead(BZFILE* bz, std::array<C, N>& arr)
  {
    Source src{bz};
    return src.tally.Outcome(ContainerIO::ReadArray(src, arr));
  }
  template <class K, class V, class H, class E, class A>
  static int BZRead(BZFILE* bz, std::unordered_map<K, V, H, E, A>& map)
  {
    return PairAssocContBZRead(bz, map);
  }
  template <class K, class V, class C, class A>
  static int BZRead(BZFILE* bz, std::map<K, V, C, A>& map)
  {
    return PairAssocContBZRead(bz, map);
  }
  template <class T, class C, class A>
  static int BZRead(BZFILE* bz, std::set<T, C, A>& set)
  {
    return ContainerBZRead(bz, set);
  }
  // Map reader: count, then key/value pairs; the first value of a key stays.
  template <class M>
  static int PairAssocContBZRead(BZFILE* bz, M& map)
  {
    Source src{bz};
    return src.tally.Outcome(ContainerIO::ReadPairs(src, map));
  }
  // Set reader: count, then elements.
  template <class C>
  static int ContainerBZRead(BZFILE* bz, C& container)
  {
    Source src{bz};
    return src.tally.Outcome(ContainerIO::ReadElements(src, container));
  }

  // Array writer: each container in index order, up to the first failure.
  template <class C, size_t N>
  static int BZWrite(BZFILE* bz, const std::array<C, N>& arr)
  {
    Sink sink{bz};
    return sink.tally.Outcome(bz != nullptr && ContainerIO::WriteArray(sink, arr));
  }
  template <class K, class V, class H, class E, class A>
  static int BZWrite(BZFILE* bz, const std::unordered_map<K, V, H, E, A>& map)
  {
    return ContainerBZWrite(bz, map);
  }
  template <class K, class V, class C, class A>
  static int BZWrite(BZFILE* bz, const std::map<K, V, C, A>& map)
  {
    return ContainerBZWrite(bz, map);
  }
  template <class T, class C, class A>
  static int BZWrite(BZFILE* bz, const std::set<T, C, A>& set)
  {
    return ContainerBZWrite(bz, set);
  }
  // Container writer: count, then the elements through the range writer.
  template <class C>
  static int ContainerBZWrite(BZFILE* bz, const C& container)
  {
    Sink sink{bz};
    return sink.tally.Outcome(ContainerIO::WriteContainer(sink, container));
  }
  // Range writer: each element in iteration order.
  template <class It>
  static int BZWrite(BZFILE* bz, It first, It last)
  {
    Sink sink{bz};
    return sink.tally.Outcome(bz != nullptr && ContainerIO::WriteRange(sink, first, last));
  }
  // Pair writer: first, then second.
  template <class A, class B>
  static int BZWrite(BZFILE* bz, const std::pair<A, B>& pair)
  {
    Sink sink{bz};
    return sink.tally.Outcome(ContainerIO::WritePair(sink, pair));
  }
};

}  // namespace Ravek

#endif
