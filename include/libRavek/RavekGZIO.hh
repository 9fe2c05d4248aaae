// Binary input and output over zlib gzFile handles.
//
// Primitive integers are big-endian: a uint8_t is 1 byte, a uint32_t 4, a
// uint64_t 8, counted as uncompressed bytes. A primitive returns the size of
// the value when it moved the whole value, 0 when a read meets the end of the
// data before the first byte, and -1 otherwise: a null handle (never
// touched), an error, or end of data in the middle of a value.
//
// The container helpers read and write arrays, maps, sets, ranges and pairs
// in the layout of RavekContainerIO.hh, and reach objects (table keys,
// tables) through their own GZReadable/GZWritable operations. They return the
// total number of uncompressed bytes moved as an int, or -1 after the first
// failure (a count must move exactly 8 bytes, any other value at least 1). A
// total above the int range is a failure too. A map or set reader empties its
// container before it looks at the handle.
#ifndef RAVEK_GZIO_HH
#define RAVEK_GZIO_HH

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "RavekContainerIO.hh"
#include "RavekGZIOCapable.hh"

namespace Ravek {

class GZIO {
  struct Source {
    gzFile gz;
    ContainerIO::ByteTally<int> tally{};
    bool Ready() const { return gz != nullptr; }
    template <class T>
    bool Get(T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return tally.Add(std::type_identity<T>{}, Read(gz, value));
      else
        return tally.Add(std::type_identity<T>{}, value.Read(gz));
    }
  };
  struct Sink {
    gzFile gz;
    ContainerIO::ByteTally<int> tally{};
    template <class T>
    bool Put(const T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return tally.Add(std::type_identity<T>{}, Write(gz, value));
      else
        return tally.Add(std::type_identity<T>{}, value.Write(gz));
    }
  };

public:
  static int Read(gzFile gz, uint8_t& value);
  static int Read(gzFile gz, uint32_t& value);
  static int Read(gzFile gz, uint64_t& value);
  static int Write(gzFile gz, uint8_t value);
  static int Write(gzFile gz, uint32_t value);
  static int Write(gzFile gz, const uint64_t& value);

  // A value through its own operations.
  static int Read(gzFile gz, GZReadable& value) { return value.Read(gz); }
  static int Write(gzFile gz, const GZWritable& value) { return value.Write(gz); }

  // Array reader: each container in index order, up to the first failure.
  template <class C, size_t N>
  static int Read(gzFile gz, std::array<C, N>& arr)
  {
    Source src{gz};
    return src.tally.Outcome(ContainerIO::ReadArray(src, arr));
  }
  template <class K, class V, class H, class E, class A>
  static int Read(gzFile gz, std::unordered_map<K, V, H, E, A>& map)
  {
    return PairAssocContRead(gz, map);
  }
  template <class K, class V, class C, class A>
  static int Read(gzFile gz, std::map<K, V, C, A>& map)
  {
    return PairAssocContRead(gz, map);
  }
  template <class T, class C, class A>
  static int Read(gzFile gz, std::set<T, C, A>& set)
  {
    return ContainerRead(gz, set);
  }
  // Map reader: count, then key/value pairs; the first value of a key stays.
  template <class M>
  static int PairAssocContRead(gzFile gz, M& map)
  {
    Source src{gz};
    return src.tally.Outcome(ContainerIO::ReadPairs(src, map));
  }
  // Set reader: count, then elements.
  template <class C>
  static int ContainerRead(gzFile gz, C& container)
  {
    Source src{gz};
    return src.tally.Outcome(ContainerIO::ReadElements(src, container));
  }

  // Array writer: each container in index order, up to the first failure.
  template <class C, size_t N>
  static int Write(gzFile gz, const std::array<C, N>& arr)
  {
    Sink sink{gz};
    return sink.tally.Outcome(gz != nullptr && ContainerIO::WriteArray(sink, arr));
  }
  template <class K, class V, class H, class E, class A>
  static int Write(gzFile gz, const std::unordered_map<K, V, H, E, A>& map)
  {
    return ContainerWrite(gz, map);
  }
  template <class K, class V, class C, class A>
  static int Write(gzFile gz, const std::map<K, V, C, A>& map)
  {
    return ContainerWrite(gz, map);
  }
  template <class T, class C, class A>
  static int Write(gzFile gz, const std::set<T, C, A>& set)
  {
    return ContainerWrite(gz, set);
  }
  // Container writer: count, then the elements through the range writer.
  template <class C>
  static int ContainerWrite(gzFile gz, const C& container)
  {
    Sink sink{gz};
    return sink.tally.Outcome(ContainerIO::WriteContainer(sink, container));
  }
  // Range writer: each element in iteration order.
  template <class It>
  static int Write(gzFile gz, It first, It last)
  {
    Sink sink{gz};
    return sink.tally.Outcome(gz != nullptr && ContainerIO::WriteRange(sink, first, last));
  }
  // Pair writer: first, then second.
  template <class A, class B>
  static int Write(gzFile gz, const std::pair<A, B>& pair)
  {
    Sink sink{gz};
    return sink.tally.Outcome(ContainerIO::WritePair(sink, pair));
  }
};

}  // namespace Ravek

#endif
