// Binary input and output over iostreams.
//
// Primitive integers are big-endian: a uint8_t is 1 byte, a uint32_t 4, a
// uint64_t 8. Every operation returns the stream; failbit or badbit set is
// failure, and a value is stored only when it was read whole.
//
// The container helpers read and write arrays, maps, sets, ranges and pairs
// in the layout of RavekContainerIO.hh. Objects (table keys, tables) are
// reached through their own StreamReadable/StreamWritable operations. An
// array (a whole table) is neither read nor written when the stream is
// already failed: the stream and the array are left as they are. A map or set
// reader empties its container before it looks at the stream.
#ifndef RAVEK_STREAMIO_HH
#define RAVEK_STREAMIO_HH

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <unordered_map>
#include <utility>

#include "RavekContainerIO.hh"
#include "RavekStreamIOCapable.hh"

namespace Ravek {

class StreamIO {
  struct Source {
    std::istream& is;
    bool Ready() const { return !is.fail(); }
    template <class T>
    bool Get(T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        Read(is, value);
      else
        value.Read(is);
      return !is.fail();
    }
  };
  struct Sink {
    std::ostream& os;
    template <class T>
    bool Put(const T& value)
    {
      if constexpr (ContainerIO::Primitive<T>)
        Write(os, value);
      else
        value.Write(os);
      return !os.fail();
    }
  };

public:
  static std::istream& Read(std::istream& is, uint8_t& value);
  static std::istream& Read(std::istream& is, uint32_t& value);
  static std::istream& Read(std::istream& is, uint64_t& value);
  static std::ostream& Write(std::ostream& os, uint8_t value);
  static std::ostream& Write(std::ostream& os, uint32_t value);
  static std::ostream& Write(std::ostream& os, const uint64_t& value);

  // A value through its own operations.
  static std::istream& Read(std::istream& is, StreamReadable& value) { return value.Read(is); }
  static std::ostream& Write(std::ostream& os, const StreamWritable& value) { return value.Write(os); }

  // Array reader: each container in index order, up to the first failure.
  template <class C, size_t N>
  static std::istream& Read(std::istream& is, std::array<C, N>& arr)
  {
    if (is.fail())
      return is;
    Source src{is};
    ContainerIO::ReadArray(src, arr);
    return is;
  }
  template <class K, class V, class H, class E, class A>
  static std::istream& Read(std::istream& is, std::unordered_map<K, V, H, E, A>& map)
  {
    return PairAssocContRead(is, map);
  }
  template <class K, class V, class C, class A>
  static std::istream& Read(std::istream& is, std::map<K, V, C, A>& map)
  {
    return PairAssocContRead(is, map);
  }
  template <class T, class C, class A>
  static std::istream& Read(std::istream& is, std::set<T, C, A>& set)
  {
    return ContainerRead(is, set);
  }
  // Map reader: count, then key/value pairs; the first value of a key stays.
  template <class M>
  static std::istream& PairAssocContRead(std::istream& is, M& map)
  {
    Source src{is};
    ContainerIO::ReadPairs(src, map);
    return is;
  }
  // Set reader: count, then elements.
  template <class C>
  static std::istream& ContainerRead(std::istream& is, C& container)
  {
    Source src{is};
    ContainerIO::ReadElements(src, container);
    return is;
  }

  // Array writer: each container in index order, up to the first failure.
  template <class C, size_t N>
  static std::ostream& Write(std::ostream& os, const std::array<C, N>& arr)
  {
    if (os.fail())
      return os;
    Sink sink{os};
    ContainerIO::WriteArray(sink, arr);
    return os;
  }
  template <class K, class V, class H, class E, class A>
  static std::ostream& Write(std::ostream& os, const std::unordered_map<K, V, H, E, A>& map)
  {
    return ContainerWrite(os, map);
  }
  template <class K, class V, class C, class A>
  static std::ostream& Write(std::ostream& os, const std::map<K, V, C, A>& map)
  {
    return ContainerWrite(os, map);
  }
  template <class T, class C, class A>
  static std::ostream& Write(std::ostream& os, const std::set<T, C, A>& set)
  {
    return ContainerWrite(os, set);
  }
  // Container writer: count, then the elements through the range writer.
  template <class C>
  static std::ostream& ContainerWrite(std::ostream& os, const C& container)
  {
    Sink sink{os};
    ContainerIO::WriteContainer(sink, container);
    return os;
  }
  // Range writer: each element in iteration order.
  template <class It>
  static std::ostream& Write(std::ostream& os, It first, It last)
  {
    Sink sink{os};
    ContainerIO::WriteRange(sink, first, last);
    return os;
  }
  // Pair writer: first, then second.
  template <class A, class B>
  static std::ostream& Write(std::ostream& os, const std::pair<A, B>& pair)
  {
    Sink sink{os};
    ContainerIO::WritePair(sink, pair);
    return os;
  }
};

}  // namespace Ravek

#endif
