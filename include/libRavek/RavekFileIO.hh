// Binary input and output over stdio FILE* handles.
//
// Primitive integers are big-endian: a uint8_t is 1 byte, a uint32_t 4, a
// uint64_t 8. Every operation returns 1 on success and 0 on failure
// (including a null FILE*, which is never touched); a value is stored only
// when it was read whole.
//
// The container helpers read and write arrays, maps, sets, ranges and pairs
// in the layout of RavekContainerIO.hh, and reach objects (table keys,
// tables) through their own FileReadable/FileWritable operations. A map or
// set reader empties its container before it looks at the handle.
#ifndef RAVEK_FILEIO_HH
#define RAVEK_FILEIO_HH

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "RavekContainerIO.hh"
#include "RavekFileIOCapable.hh"

namespace Ravek {

class FileIO {
  struct Source {
    FILE* fp;
    bool Ready() const { return fp != nullptr; }
    template <class T>
    bool Get(T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return Read(fp, value) != 0;
      else
        return value.Read(fp) != 0;
    }
  };
  struct Sink {
    FILE* fp;
    template <class T>
    bool Put(const T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return Write(fp, value) != 0;
      else
        return value.Write(fp) != 0;
    }
  };
  static size_t Outcome(bool ok) { return ok ? 1 : 0; }

public:
  static size_t Read(FILE* fp, uint8_t& value);
  static size_t Read(FILE* fp, uint32_t& value);
  static size_t Read(FILE* fp, uint64_t& value);
  static size_t Write(FILE* fp, uint8_t value);
  static size_t Write(FILE* fp, uint32_t value);
  static size_t Write(FILE* fp, const uint64_t& value);

  // A value through its own operations.
  static size_t Read(FILE* fp, FileReadable& value) { return value.Read(fp); }
  static size_t Write(FILE* fp, const FileWritable& value) { return value.Write(fp); }

  // Array reader: each container in index order, up to the first failure.
  template <class C, size_t N>
  static size_t Read(FILE* fp, std::array<C, N>& arr)
  {
    Source src{fp};
    return Outcome(ContainerIO::ReadArray(src, arr));
  }
  template <class K, class V, class H, class E, class A>
  static size_t Read(FILE* fp, std::unordered_map<K, V, H, E, A>& map)
  {
    return PairAssocContRead(fp, map);
  }
  template <class K, class V, class C, class A>
  static size_t Read(FILE* fp, std::map<K, V, C, A>& map)
  {
    return PairAssocContRead(fp, map);
  }
  template <class T, class C, class A>
  static size_t Read(FILE* fp, std::set<T, C, A>& set)
  {
    return ContainerRead(fp, set);
  }
  // Map reader: count, then key/value pairs; the first value of a key stays.
  template <class M>
  static size_t PairAssocContRead(FILE* fp, M& map)
  {
    Source src{fp};
    return Outcome(ContainerIO::ReadPairs(src, map));
  }
  // Set reader: count, then elements.
  template <class C>
  static size_t ContainerRead(FILE* fp, C& container)
  {
    Source src{fp};
    return Outcome(ContainerIO::ReadElements(src, container));
  }

  // Array writer: each container in index order, up to the first failure.
  template <class C, size_t N>
  static size_t Write(FILE* fp, const std::array<C, N>& arr)
  {
    Sink sink{fp};
    return Outcome(fp != nullptr && ContainerIO::WriteArray(sink, arr));
  }
  template <class K, class V, class H, class E, class A>
  static size_t Write(FILE* fp, const std::unordered_map<K, V, H, E, A>& map)
  {
    return ContainerWrite(fp, map);
  }
  template <class K, class V, class C, class A>
  static size_t Write(FILE* fp, const std::map<K, V, C, A>& map)
  {
    return ContainerWrite(fp, map);
  }
  template <class T, class C, class A>
  static size_t Write(FILE* fp, const std::set<T, C, A>& set)
  {
    return ContainerWrite(fp, set);
  }
  // Container writer: count, then the elements through the range writer.
  template <class C>
  static size_t ContainerWrite(FILE* fp, const C& container)
  {
    Sink sink{fp};
    return Outcome(ContainerIO::WriteContainer(sink, container));
  }
  // Range writer: each element in iteration order.
  template <class It>
  static size_t Write(FILE* fp, It first, It last)
  {
    Sink sink{fp};
    return Outcome(fp != nullptr && ContainerIO::WriteRange(sink, first, last));
  }
  // Pair writer: first, then second.
  template <class A, class B>
  static size_t Write(FILE* fp, const std::pair<A, B>& pair)
  {
    Sink sink{fp};
    return Outcome(ContainerIO::WritePair(sink, pair));
  }
};

}  // namespace Ravek

#endif
