// The number of bytes a value takes in the binary layout shared by the five
// channel classes (StreamIO, FileIO, DescriptorIO, GZIO, BZ2IO), computed
// without writing anything: a uint8_t counts 1, a uint32_t 4, a uint64_t 8, a
// StreamedLengthCapable value its own StreamedLength(), a pair the sum of its
// halves, a range the sum over its elements, a map or set 8 (its count) plus
// the sum over its elements, a fixed array the sum over its containers.
#ifndef RAVEK_IOUTILS_HH
#define RAVEK_IOUTILS_HH

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "RavekContainerIO.hh"
#include "RavekStreamedLengthCapable.hh"

namespace Ravek {

class IOUtils {
public:
  static uint64_t StreamedLength(uint8_t) { return 1; }
  static uint64_t StreamedLength(uint32_t) { return 4; }
  static uint64_t StreamedLength(const uint64_t&) { return 8; }
  static uint64_t StreamedLength(const StreamedLengthCapable& value) { return value.StreamedLength(); }

  template <class A, class B>
  static uint64_t StreamedLength(const std::pair<A, B>& pair)
  {
    return StreamedLength(pair.first) + StreamedLength(pair.second);
  }

  template <class It>
  static uint64_t StreamedLength(It first, It last)
  {
    uint64_t length = 0;
    for (; first != last; ++first)
      length += StreamedLength(*first);
    return length;
  }

  // A counted container: its uint64_t count, then its elements.
  template <class C>
  static uint64_t ContainerStreamedLength(const C& container)
  {
    if constexpr (ContainerIO::Primitive<typename C::value_type>)
      return 8 + container.size() * sizeof(typename C::value_type);
    else
      return 8 + StreamedLength(container.begin(), container.end());
  }
  template <class K, class V, class H, class E, class A>
  static uint64_t StreamedLength(const std::unordered_map<K, V, H, E, A>& map)
  {
    return ContainerStreamedLength(map);
  }
  template <class K, class V, class C, class A>
  static uint64_t StreamedLength(const std::map<K, V, C, A>& map)
  {
    return ContainerStreamedLength(map);
  }
  template <class T, class C, class A>
  static uint64_t StreamedLength(const std::set<T, C, A>& set)
  {
    return ContainerStreamedLength(set);
  }

  template <class C, size_t N>
  static uint64_t StreamedLength(const std::array<C, N>& arr)
  {
    uint64_t length = 0;
    for (const auto& c : arr)
      length += StreamedLength(c);
    return length;
  }
};

}  // namespace Ravek

#endif
