// Binary input and output over POSIX file descriptors.
//
// Primitive integers are big-endian: a uint8_t is 1 byte, a uint32_t 4, a
// uint64_t 8. A primitive returns the size of the value when it moved the
// whole value, 0 when a read meets end of file before the first byte, and -1
// otherwise: a negative descriptor (never touched), an error, or end of file
// in the middle of a value. Short reads and writes are completed and calls
// interrupted by a signal are retried, so a value is never moved in part
// unless the descriptor fails (a non-blocking descriptor that would block
// fails too). Nothing is buffered: a reader consumes exactly the bytes of what
// it reads, and data after it stays on the descriptor; every primitive is one
// system call or more, so FILE* or iostreams are the faster channels.
//
// The container helpers read and write arrays, maps, sets, ranges and pairs
// in the layout of RavekContainerIO.hh, and reach objects (table keys,
// tables) through their own DescriptorReadable/DescriptorWritable
// operations. They return the total number of bytes moved, or -1 after the
// first failure (a count must move exactly 8 bytes, any other value at least
// 1). A map or set reader empties its container before it looks at the
// descriptor.
#ifndef RAVEK_DESCRIPTORIO_HH
#define RAVEK_DESCRIPTORIO_HH

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "RavekContainerIO.hh"
#include "RavekDescriptorIOCapable.hh"

namespace Ravek {

class DescriptorIO {
  struct Source {
    int fd;
    ContainerIO::ByteTally<ssize_t> tally{};
    bool Ready() const { return fd >= 0; }
    template <class T>
    bool Get(T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return tally.Add(std::type_identity<T>{}, Read(fd, value));
      else
        return tally.Add(std::type_identity<T>{}, value.Read(fd));
    }
  };
  struct Sink {
    int fd;
    ContainerIO::ByteTally<ssize_t> tally{};
    template <class T>
    bool Put(const T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        return tally.Add(std::type_identity<T>{}, Write(fd, value));
      else
        return tally.Add(std::type_identity<T>{}, value.Write(fd));
    }
  };

public:
  static ssize_t Read(int fd, uint8_t& value);
  static ssize_t Read(int fd, uint32_t& value);
  static ssize_t Read(int fd, uint64_t& value);
  static ssize_t Write(int fd, uint8_t value);
  static ssize_t Write(int fd, uint32_t value);
  static ssize_t Write(int fd, const uint64_t& value);

  // A value through its own operations.
  static ssize_t Read(int fd, DescriptorReadable& value) { return value.Read(fd); }
  static ssize_t Write(int fd, const DescriptorWritable& value) { return value.Write(fd); }

  // Array reader: each container in index order, up to the first failure.
  template <class C, size_t N>
  static ssize_t Read(int fd, std::array<C, N>& arr)
  {
    Source src{fd};
    return src.tally.Outcome(ContainerIO::ReadArray(src, arr));
  }
  template <class K, class V, class H, class E, class A>
  static ssize_t Read(int fd, std::unordered_map<K, V, H, E, A>& map)
  {
    return PairAssocContRead(fd, map);
  }
  template <class K, class V, class C, class A>
  static ssize_t Read(int fd, std::map<K, V, C, A>& map)
  {
    return PairAssocContRead(fd, map);
  }
  template <class T, class C, class A>
  static ssize_t Read(int fd, std::set<T, C, A>& set)
  {
    return ContainerRead(fd, set);
  }
  // Map reader: count, then key/value pairs; the first value of a key stays.
  template <class M>
  static ssize_t PairAssocContRead(int fd, M& map)
  {
    Source src{fd};
    return src.tally.Outcome(ContainerIO::ReadPairs(src, map));
  }
  // Set reader: count, then elements.
  template <class C>
  static ssize_t ContainerRead(int fd, C& container)
  {
    Source src{fd};
    return src.tally.Outcome(ContainerIO::ReadElements(src, container));
  }

  // Array writer: each container in index order, up to the first failure.
  template <class C, size_t N>
  static ssize_t Write(int fd, const std::array<C, N>& arr)
  {
    Sink sink{fd};
    return sink.tally.Outcome(fd >= 0 && ContainerIO::WriteArray(sink, arr));
  }
  template <class K, class V, class H, class E, class A>
  static ssize_t Write(int fd, const std::unordered_map<K, V, H, E, A>& map)
  {
    return ContainerWrite(fd, map);
  }
  template <class K, class V, class C, class A>
  static ssize_t Write(int fd, const std::map<K, V, C, A>& map)
  {
    return ContainerWrite(fd, map);
  }
  template <class T, class C, class A>
  static ssize_t Write(int fd, const std::set<T, C, A>& set)
  {
    return ContainerWrite(fd, set);
  }
  // Container writer: count, then the elements through the range writer.
  template <class C>
  static ssize_t ContainerWrite(int fd, const C& container)
  {
    Sink sink{fd};
    return sink.tally.Outcome(ContainerIO::WriteContainer(sink, container));
  }
  // Range writer: each element in iteration order.
  template <class It>
  static ssize_t Write(int fd, It first, It last)
  {
    Sink sink{fd};
    return sink.tally.Outcome(fd >= 0 && ContainerIO::WriteRange(sink, first, last));
  }
  // Pair writer: first, then second.
  template <class A, class B>
  static ssize_t Write(int fd, const std::pair<A, B>& pair)
  {
    Sink sink{fd};
    return sink.tally.Outcome(ContainerIO::WritePair(sink, pair));
  }
};

}  // namespace Ravek

#endif
