#include "PyArrays.hh"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace Ravek::Ostrel::Python {

const char* const kLookupArraysDoc = R"(lookup_arrays($self, addresses, /)
--

The longest announced prefix of each address of a NumPy array, as arrays.

addresses is one of:

- a uint32 array of one dimension: IPv4 addresses;
- a uint64 array of shape (n, 2): IPv6 addresses, the high 64 bits first
  (as lookup_many() takes them);
- an S16 array of one dimension: IPv6 addresses as 16 bytes in network
  order (ipaddress.IPv6Address(...).packed).

Any strides and byte order are taken. Returns a dict of arrays, n the
number of addresses:

- "origin": int64, the smallest origin AS (what lookup_many() gives), -1
  where no prefix holds the address or its prefix has no origin;
- "prefix_length": int16, the length of the longest prefix, -1 where none;
- "network": the prefix's network, in the dtype and shape of addresses,
  0 where none;
- "origins": uint32, every origin of each address's prefix, ascending,
  one address after another; those of address i are
  origins[origin_offsets[i]:origin_offsets[i + 1]];
- "origin_offsets": int64, n + 1 of them.

An IPv6 address that carries an IPv4 one (::ffff:8.8.8.8, ::8.8.8.8) is
answered as that IPv4 address: its network is the IPv4 network in the
address's block (::ffff:8.8.8.0) and its prefix_length 96 + the IPv4
length (120 for 8.8.8.0/24).

"origin", "prefix_length", "origin_offsets" and "origins" (unless the
origins outnumber the addresses) are views of one block of memory, freed
once none of them is left: to keep one alone, keep a copy of it
(r["origin"].copy()).

The GIL is released while the addresses are looked up. Raises TypeError
for an array of any other dtype or shape.

>>> r = db.lookup_arrays(numpy.array([0x08080808], dtype=numpy.uint32))
>>> r["origin"], r["prefix_length"], r["network"]
(array([15169]), array([24], dtype=int16), array([134744064], dtype=uint32))
)";

namespace {

// One block of memory that answer arrays are views of, each of its slices
// aligned to a cache line: one allocation instead of several, and fewer
// and larger blocks, which the allocator tends to keep for the next call of
// about the same size, where more of them that come and go are handed back
// to the system and faulted in afresh each time.
class Block {
public:
  // Room for slices of the given sizes in bytes, in order.
  explicit Block(std::initializer_list<size_t> sizes)
  {
    size_t total = 0;
    for (const size_t size : sizes) {
      _offsets.push_back(total);
      total += (size + kAlign - 1) / kAlign * kAlign;
    }
    _bytes = py::array_t<uint8_t>(static_cast<py::ssize_t>(total + kAlign));
    const auto start = reinterpret_cast<uintptr_t>(_bytes.mutable_data());
    _base = _bytes.mutable_data() + ((kAlign - start % kAlign) % kAlign);
  }
  void* Slice(size_t index) const { return _base + _offsets[index]; }
  // The slice index as an array of dtype and shape, a view of the block.
  py::array View(size_t index, const py::dtype& dtype, std::vector<py::ssize_t> shape) const
  {
    return py::array(dtype, std::move(shape), Slice(index), _bytes);
  }

private:
  static constexpr size_t kAlign = 64;
  py::array_t<uint8_t> _bytes;
  uint8_t* _base = nullptr;
  std::vector<size_t> _offsets;
};

// The arrays of the answers of family F; network is the array of the
// networks (of the input's dtype and shape), write(out, i, key) writes the
// i-th network.
template <typename F, typename KeysAt, typename WriteNetwork>
py::dict Answers(const QueryEngine& engine, size_t count, KeysAt keysAt, py::array network, WriteNetwork write)
{
  const auto n = static_cast<py::ssize_t>(count);
  // The arrays of one number per address share a block; the networks, as
  // large again for IPv6, have their own. Most prefixes have one origin:
  // the origins go into a slice of count, cut to what was written, and into
  // more only past that.
  const Block block({count * sizeof(int64_t), (count + 1) * sizeof(int64_t), count * sizeof(int16_t),
                     count * sizeof(uint32_t)});
  auto* originOut = static_cast<int64_t*>(block.Slice(0));
  auto* offsetsOut = static_cast<int64_t*>(block.Slice(1));
  auto* lengthOut = static_cast<int16_t*>(block.Slice(2));
  auto* originsOut = static_cast<uint32_t*>(block.Slice(3));
  void* networkOut = network.mutable_data();
  std::vector<uint32_t> more;
  size_t written = 0;
  {
    py::gil_scoped_release unlocked;
    // Batches of addresses go down the trie together (as lookup_many()
    // walks them), and each batch is answered in two passes: the first
    // reads each address's origin set and smallest origin, a small loop
    // whose reads, independent of one another, the processor overlaps
    // across the batch; the second writes the other arrays from what the
    // first left in the cache. Of an entry only its origin set is read:
    // its length is the trie's, its network the address masked to it,
    // which spares two reads per address from arrays as large as the
    // table. An IPv6 address that carries an IPv4 one is answered as it
    // (QueryEngine::AnsweredAsIpv4): its network is the IPv4 network in
    // the address's block (::ffff:8.8.8.0), its length 96 + the IPv4
    // length.
    constexpr size_t kLanes = LpmTrieView<F>::BatchLanes;
    typename F::Key buffer[kLanes];
    uint32_t codes[kLanes];
    std::span<const uint32_t> sets[kLanes];
    // Of each lane: the length of its entry in the family it is answered
    // in, -1 for none; whether it is answered as IPv4, and as which
    // address (IPv6 lanes only).
    int16_t lengths[kLanes];
    bool asIpv4[kLanes];
    uint32_t carried4[kLanes];
    offsetsOut[0] = 0;
    // The answer of address i to lane, from the entry of family G at code:
    // G is F, or IPv4 for an IPv6 address that carries an IPv4 one.
    const auto resolve = [&]<typename G>(size_t i, size_t lane, uint32_t code) {
      unsigned len = 0;
      const uint32_t entry = engine.EntryOfCode<G>(code, &len);
      if (entry == AnnouncedRoutesView<G>::NoEntry) {
        sets[lane] = {};
        lengths[lane] = -1;
        originOut[i] = -1;
        return;
      }
      const std::span<const uint32_t> set = engine.Tables<G>().routes.Origins(entry);
      sets[lane] = set;
      originOut[i] = set.empty() ? -1 : int64_t{set.front()};
      lengths[lane] = static_cast<int16_t>(len);
    };
    for (size_t first = 0; first < count; first += kLanes) {
      const size_t lanes = std::min(kLanes, count - first);
      const std::span<const typename F::Key> keys = keysAt(first, lanes, buffer);
      engine.Tables<F>().trie.Codes(keys, codes);
      bool carried = false;  // some address of the batch carries an IPv4 one
      if constexpr (F::Bits == 128) {
        for (const Ipv6Address& key : keys)
          if (uint32_t v4; QueryEngine::AnsweredAsIpv4(key, v4))
            carried = true;
      }
      for (size_t lane = 0; lane < lanes; ++lane) {
        if constexpr (F::Bits == 128) {
          asIpv4[lane] = carried && QueryEngine::AnsweredAsIpv4(keys[lane], carried4[lane]);
          if (asIpv4[lane]) [[unlikely]] {
            resolve.template operator()<Ipv4Family>(first + lane, lane, engine.Tables<Ipv4Family>().trie.Code(carried4[lane]));
            continue;
          }
        }
        resolve.template operator()<F>(first + lane, lane, codes[lane]);
      }
      for (size_t lane = 0; lane < lanes; ++lane) {
        const size_t i = first + lane;
        const int16_t len = lengths[lane];
        if (len < 0) {
          lengthOut[i] = -1;
          write(networkOut, i, typename F::Key{});
        } else if (F::Bits == 128 && asIpv4[lane]) [[unlikely]] {
          const typename F::Key& key = keys[lane];
          lengthOut[i] = static_cast<int16_t>(96 + len);
          if constexpr (F::Bits == 128)
            write(networkOut, i, Ipv6Address(key.High(), (key.Low() & ~uint64_t{0xffffffff}) | Ipv4Family::Masked(carried4[lane], static_cast<unsigned>(len))));
        } else {
          lengthOut[i] = len;
          write(networkOut, i, F::Masked(keys[lane], static_cast<unsigned>(len)));
        }
        for (const uint32_t as : sets[lane]) {
          if (written < count)
            originsOut[written] = as;
          else
            more.push_back(as);
          ++written;
        }
        offsetsOut[i + 1] = static_cast<int64_t>(written);
      }
    }
  }
  py::array origins;
  if (more.empty()) {
    origins = block.View(3, py::dtype::of<uint32_t>(), {static_cast<py::ssize_t>(written)});
  } else {
    py::array_t<uint32_t> all(static_cast<py::ssize_t>(written));
    std::memcpy(all.mutable_data(), originsOut, count * sizeof(uint32_t));
    std::memcpy(all.mutable_data() + count, more.data(), more.size() * sizeof(uint32_t));
    origins = std::move(all);
  }
  py::dict result;
  result["origin"] = block.View(0, py::dtype::of<int64_t>(), {n});
  result["prefix_length"] = block.View(2, py::dtype::of<int16_t>(), {n});
  result["network"] = network;
  result["origins"] = origins;
  result["origin_offsets"] = block.View(1, py::dtype::of<int64_t>(), {n + 1});
  return result;
}

py::dict LookupArraysOf(const QueryEngine& engine, const py::array& array)
{
  const py::dtype dtype = array.dtype();
  if (dtype.kind() == 'u' && dtype.itemsize() == 4 && array.ndim() == 1) {
    const auto in = py::array_t<uint32_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!in)
      throw py::error_already_set();
    const size_t count = static_cast<size_t>(in.size());
    const uint32_t* keys = in.data();
    return Answers<Ipv4Family>(
      engine, count, [keys](size_t first, size_t lanes, uint32_t*) { return std::span<const uint32_t>(keys + first, lanes); },
      py::array_t<uint32_t>(static_cast<py::ssize_t>(count)),
      [](void* out, size_t i, uint32_t network) { static_cast<uint32_t*>(out)[i] = network; });
  }
  if (dtype.kind() == 'u' && dtype.itemsize() == 8 && array.ndim() == 2 && array.shape(1) == 2) {
    const auto in = py::array_t<uint64_t, py::array::c_style | py::array::forcecast>::ensure(array);
    if (!in)
      throw py::error_already_set();
    const size_t count = static_cast<size_t>(in.shape(0));
    const uint64_t* words = in.data();
    return Answers<Ipv6Family>(
      engine, count,
      [words](size_t first, size_t lanes, Ipv6Address* buffer) {
        for (size_t i = 0; i < lanes; ++i)
          buffer[i] = Ipv6Address(words[2 * (first + i)], words[2 * (first + i) + 1]);
        return std::span<const Ipv6Address>(buffer, lanes);
      },
      py::array_t<uint64_t>({static_cast<py::ssize_t>(count), py::ssize_t{2}}),
      [](void* out, size_t i, const Ipv6Address& network) {
        static_cast<uint64_t*>(out)[2 * i] = network.High();
        static_cast<uint64_t*>(out)[2 * i + 1] = network.Low();
      });
  }
  if (dtype.kind() == 'S' && dtype.itemsize() == 16 && array.ndim() == 1) {
    const py::array in = py::module_::import("numpy").attr("ascontiguousarray")(array);
    const size_t count = static_cast<size_t>(in.size());
    const auto* bytes = static_cast<const uint8_t*>(in.data());
    return Answers<Ipv6Family>(
      engine, count,
      [bytes](size_t first, size_t lanes, Ipv6Address* buffer) {
        for (size_t i = 0; i < lanes; ++i)
          buffer[i] = Ipv6Address::FromBytes(bytes + 16 * (first + i));
        return std::span<const Ipv6Address>(buffer, lanes);
      },
      py::array(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)}),
      [](void* out, size_t i, const Ipv6Address& network) {
        const std::array<uint8_t, 16> b = network.Bytes();
        std::memcpy(static_cast<uint8_t*>(out) + 16 * i, b.data(), 16);
      });
  }
  const std::string shape = py::str(array.attr("shape"));
  throw py::type_error("lookup_arrays() takes a uint32 array of IPv4 addresses, a (n, 2) uint64 array or an S16 "
                       "array of IPv6 addresses, not an array of " +
                       std::string(py::str(static_cast<const py::handle&>(dtype))) + " with shape " + shape);
}

}  // namespace

PyObject* LookupArrays(PyObject* self, PyObject* addresses)
{
  PyDatabase* db = Unwrap(self);
  if (db == nullptr)
    return nullptr;
  try {
    if (!py::isinstance<py::array>(addresses)) {
      PyErr_Format(PyExc_TypeError, "lookup_arrays() takes a NumPy array, not %.100s", Py_TYPE(addresses)->tp_name);
      return nullptr;
    }
    return LookupArraysOf(db->Engine(), py::reinterpret_borrow<py::array>(addresses)).release().ptr();
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (py::builtin_exception& e) {
    e.set_error();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace Ravek::Ostrel::Python
