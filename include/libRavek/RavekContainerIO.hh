// The container readers and writers behind the five channel classes
// (StreamIO, FileIO, DescriptorIO, GZIO, BZ2IO): one set of loops, driven by a
// small channel adapter that each class defines for itself.
//
// An adapter moves one primitive integer (uint8_t, uint32_t, uint64_t) or one
// object (through the object's own read or write operation for the channel)
// and says whether that worked by the channel's rules; it also keeps whatever
// the channel reports in the end (a running byte count for the descriptor,
// gzip and bzip2 channels):
//
//   struct Adapter {
//     bool Ready() const;                  // the handle is usable at all
//     template <class T> bool Get(T& v);   // readers
//     template <class T> bool Put(const T& v);  // writers
//   };
//
// Layout of the containers, identical on every channel:
//   std::array<C, N>  the N containers in index order, nothing else
//   map, set          uint64_t count, then count elements (a map element is
//                     its key, then its value), in the container's iteration
//                     order
//   std::pair         first, then second
//
// Every loop stops at the first failure, and a container is left with what
// was completely read before it: the map and set readers empty the container
// first, then check the handle, then insert each element only once it has
// been read whole (a map keeps the first value of a repeated key; a set
// collapses repeated elements). A count read from the input is never used to
// reserve memory, so a damaged count costs no more than the data behind it.
#ifndef RAVEK_CONTAINERIO_HH
#define RAVEK_CONTAINERIO_HH

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace Ravek::ContainerIO {

template <class T>
concept Primitive = std::same_as<T, uint8_t> || std::same_as<T, uint32_t> || std::same_as<T, uint64_t>;

template <class T, template <class...> class Tmpl>
inline constexpr bool IsSpecialization = false;
template <template <class...> class Tmpl, class... Args>
inline constexpr bool IsSpecialization<Tmpl<Args...>, Tmpl> = true;

template <class T>
inline constexpr bool IsStdArray = false;
template <class T, size_t N>
inline constexpr bool IsStdArray<std::array<T, N>> = true;

// Associative containers of key/value pairs, and of single elements.
template <class T>
concept PairAssociative = IsSpecialization<T, std::map> || IsSpecialization<T, std::unordered_map>;
template <class T>
concept SetAssociative = IsSpecialization<T, std::set> || IsSpecialization<T, std::unordered_set>;

template <class T>
concept Pair = IsSpecialization<T, std::pair>;

template <class Ch, class T>
bool ReadValue(Ch& ch, T& value);
template <class Ch, class T>
bool WriteValue(Ch& ch, const T& value);

// Each container of the array in index order.
template <class Ch, class C, size_t N>
bool ReadArray(Ch& ch, std::array<C, N>& arr)
{
  for (auto& c : arr)
    if (!ReadValue(ch, c))
      return false;
  return true;
}

// Count, then count key/value pairs; a pair is inserted only when its key is
// not present yet.
template <class Ch, class M>
bool ReadPairs(Ch& ch, M& map)
{
  map.clear();
  if (!ch.Ready())
    return false;
  uint64_t count = 0;
  if (!ch.Get(count))
    return false;
  for (uint64_t i = 0; i < count; ++i) {
    typename M::key_type key{};
    typename M::mapped_type value{};
    if (!ReadValue(ch, key) || !ReadValue(ch, value))
      return false;
    map.emplace(std::move(key), std::move(value));
  }
  return true;
}

// Count, then count elements, each inserted (repeats collapse).
template <class Ch, class C>
bool ReadElements(Ch& ch, C& container)
{
  container.clear();
  if (!ch.Ready())
    return false;
  uint64_t count = 0;
  if (!ch.Get(count))
    return false;
  for (uint64_t i = 0; i < count; ++i) {
    typename C::value_type element{};
    if (!ReadValue(ch, element))
      return false;
    container.insert(std::move(element));
  }
  return true;
}

template <class Ch, class T>
bool ReadValue(Ch& ch, T& value)
{
  if constexpr (IsStdArray<T>)
    return ReadArray(ch, value);
  else if constexpr (PairAssociative<T>)
    return ReadPairs(ch, value);
  else if constexpr (SetAssociative<T>)
    return ReadElements(ch, value);
  else
    return ch.Get(value);  // a primitive, or an object through its own read
}

template <class Ch, class C, size_t N>
bool WriteArray(Ch& ch, const std::array<C, N>& arr)
{
  for (const auto& c : arr)
    if (!WriteValue(ch, c))
      return false;
  return true;
}

template <class Ch, class It>
bool WriteRange(Ch& ch, It first, It last)
{
  for (; first != last; ++first)
    if (!WriteValue(ch, *first))
      return false;
  return true;
}

template <class Ch, class C>
bool WriteContainer(Ch& ch, const C& container)
{
  const uint64_t count = container.size();
  if (!ch.Put(count))
    return false;
  return WriteRange(ch, container.begin(), container.end());
}

template <class Ch, class A, class B>
bool WritePair(Ch& ch, const std::pair<A, B>& pair)
{
  return WriteValue(ch, pair.first) && WriteValue(ch, pair.second);
}

template <class Ch, class T>
bool WriteValue(Ch& ch, const T& value)
{
  if constexpr (IsStdArray<T>)
    return WriteArray(ch, value);
  else if constexpr (PairAssociative<T> || SetAssociative<T>)
    return WriteContainer(ch, value);
  else if constexpr (Pair<T>)
    return WritePair(ch, value);
  else
    return ch.Put(value);  // a primitive, or an object through its own write
}

// The running byte count of the descriptor, gzip and bzip2 channels, summed
// in their result type. A uint64_t (every count) must move exactly 8 bytes,
// anything else at least 1. A total that would not fit the result type is a
// failure (only the int of the gzip and bzip2 channels can get there).
template <class Result>
class ByteTally {
public:
  template <class T>
  bool Add(std::type_identity<T>, int64_t moved)
  {
    const bool whole = std::same_as<T, uint64_t> ? moved == 8 : moved >= 1;
    if (!whole || moved > std::numeric_limits<Result>::max() - _total)
      return false;
    _total += static_cast<Result>(moved);
    return true;
  }
  Result Total() const { return _total; }
  // The total after success, -1 after a failure.
  Result Outcome(bool ok) const { return ok ? _total : static_cast<Result>(-1); }

private:
  Result _total = 0;
};

}  // namespace Ravek::ContainerIO

#endif
