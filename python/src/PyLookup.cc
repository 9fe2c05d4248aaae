#include "PyLookup.hh"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace Ravek::Ostrel::Python {

const char* const kLookupDoc = R"(lookup($self, address, /)
--

The origin AS of an address and the announced prefix that holds it.

address is an IPv4 or IPv6 address as a str ("8.8.8.8", "2001:db8::1");
no blanks around it, no prefix length.

Returns (asn, prefix): the smallest origin AS number of the longest
announced prefix holding the address, and that prefix as a str
("8.8.8.0/24"); asn is None for a prefix announced without an origin AS.
(None, None) when no announced prefix holds the address. lookup_all()
gives every origin when a prefix has several.

Raises ValueError naming the text when it is not an address, and
TypeError when it is not a str.

>>> db.lookup("8.8.8.8")
(15169, '8.8.8.0/24')
)";

const char* const kLookupManyDoc = R"(lookup_many($self, addresses, /)
--

lookup() for many addresses at once, the lookups batched.

addresses is one of:

- an iterable of str (a list, a tuple, a generator, a pandas column's
  values): returns a list with, for each item in order, what lookup()
  returns for it -- (asn, prefix) or (None, None) -- and None (not a tuple)
  for an item that is not an address (a malformed text, a non-str such as
  NaN). Every item gets its answer: a malformed one never stops the call.
- a NumPy uint32 array of IPv4 addresses (one dimension), or a uint64
  array of shape (n, 2) of IPv6 addresses (the high 64 bits first), or
  what holds one (a pandas Series of uint32): returns a NumPy int64 array
  of the smallest origin of each (-1 where no prefix holds the address or
  its prefix has no origin AS). Arrays of str or of objects are taken as
  iterables of str.

The GIL is released while the addresses are looked up, so other Python
threads run meanwhile. NumPy is needed only for array arguments.

>>> db.lookup_many(["8.8.8.8", "bogus", "203.0.113.9"])
[(15169, '8.8.8.0/24'), None, (None, None)]
>>> db.lookup_many(numpy.array([0x08080808], dtype=numpy.uint32))
array([15169])
)";

namespace {

// Bulk calls release the GIL only when there is enough work for it to pay.
constexpr size_t kReleaseFrom = 512;

template <typename F>
using Key = typename F::Key;

// Why text is not an IPv4 prefix (text holds a '/'), in the module's words
// for the parser's reason.
std::string WhyNotIpv4Prefix(std::string_view text)
{
  Ipv4Prefix prefix;
  Ipv4ParseError error = Ipv4ParseError::None;
  Ipv4Prefix::Parse(text, prefix, error);
  switch (error) {
  case Ipv4ParseError::BadLength:
    return "the length is not a plain decimal number";
  case Ipv4ParseError::LengthTooLarge:
    return "length above 32";
  case Ipv4ParseError::Empty:
  case Ipv4ParseError::BadCharacter:
  case Ipv4ParseError::EmptyNumber:
  case Ipv4ParseError::TooFewNumbers:
  case Ipv4ParseError::TooManyNumbers:
  case Ipv4ParseError::LeadingZero:
  case Ipv4ParseError::NumberTooLarge:
  case Ipv4ParseError::MissingLength:
    return "not an IPv4 or IPv6 address before the '/'";
  case Ipv4ParseError::None:
  case Ipv4ParseError::HostBitsSet:
    break;
  }
  return "host bits set beyond the length";
}

// Sets ValueError for text, which is no address (or prefix, when allowed).
void RaiseMalformed(PyObject* object, std::string_view text, bool prefixAllowed)
{
  const bool slash = text.find('/') != std::string_view::npos;
  std::string why;
  if (slash && !prefixAllowed) {
    why = "a prefix, not an address (lookup_all() answers prefixes)";
  } else if (text.find(':') != std::string_view::npos) {
    Ipv6ParseError error = Ipv6ParseError::None;
    if (slash) {
      Ipv6Prefix prefix;
      Ipv6Prefix::Parse(text, prefix, error);
    } else {
      Ipv6Address address;
      Ipv6Address::Parse(text, address, error);
    }
    why = Describe(error);
  } else if (slash) {
    why = WhyNotIpv4Prefix(text);
  } else {
    why = "not an IPv4 or IPv6 address";
  }
  PyErr_Format(PyExc_ValueError, prefixAllowed ? "malformed address or prefix %R: %s" : "malformed address %R: %s",
               object, why.c_str());
}

// object as a NumPy array when it is one, or holds one (a pandas Series
// or Index, anything with __array__); None otherwise. NumPy is loaded when
// such an object exists, so it is looked for among the loaded modules and
// never imported here.
py::object AsNumpyArray(PyObject* object)
{
  if (PyList_CheckExact(object) || PyTuple_CheckExact(object))
    return py::none();
  PyObject* numpy = PyImport_GetModule(py::str("numpy").ptr());
  if (numpy == nullptr) {
    PyErr_Clear();
    return py::none();
  }
  const py::object module = py::reinterpret_steal<py::object>(numpy);
  if (py::isinstance<py::array>(object))
    return py::reinterpret_borrow<py::object>(object);
  if (PyObject_HasAttrString(object, "__array__") == 0 || PyIter_Check(object) != 0)
    return py::none();
  return module.attr("asarray")(py::handle(object));
}

// out[i] = the smallest origin of the longest entry holding the i-th of
// count addresses, -1 for none. keysAt(first, lanes, buffer) gives the
// addresses first to first + lanes - 1, in buffer or where they are. Reads
// only the database: runs without the GIL.
//
// Batches of BatchLanes addresses go down the trie together
// (LpmTrieView::Codes); the reads from each entry to its first origin are
// independent of one another, and the processor overlaps them as they
// come (prefetching them by hand, in stages, measured slower).
template <typename F, typename KeysAt>
void SmallestOrigins(const QueryEngine& engine, size_t count, KeysAt keysAt, int64_t* out)
{
  constexpr size_t kLanes = LpmTrieView<F>::BatchLanes;
  const FamilyTables<F>& tables = engine.Tables<F>();
  Key<F> buffer[kLanes];
  uint32_t entries[kLanes];
  for (size_t first = 0; first < count; first += kLanes) {
    const size_t lanes = std::min(kLanes, count - first);
    tables.trie.Codes(keysAt(first, lanes, buffer), entries);
    for (size_t i = 0; i < lanes; ++i) {
      const uint32_t entry = engine.EntryOfCode<F>(entries[i]);
      int64_t origin = -1;
      if (entry != AnnouncedRoutesView<F>::NoEntry) {
        const std::span<const uint32_t> origins = tables.routes.Origins(entry);
        if (!origins.empty())
          origin = origins.front();
      }
      out[first + i] = origin;
    }
  }
}

PyObject* LookupStrings(PyDatabase& db, PyObject* iterable);

// lookup_many of a NumPy array.
PyObject* LookupArray(PyDatabase& db, PyObject* object)
{
  try {
    const auto array = py::reinterpret_borrow<py::array>(object);
    const py::dtype dtype = array.dtype();
    const bool unsignedInt = dtype.kind() == 'u';
    // Arrays of str or of Python objects hold texts: answered as any iterable.
    if (dtype.kind() == 'U' || dtype.kind() == 'O')
      return LookupStrings(db, object);
    if (unsignedInt && dtype.itemsize() == 4 && array.ndim() == 1) {
      // Converted to native byte order and contiguous when it is not.
      const auto addresses = py::array_t<uint32_t, py::array::c_style | py::array::forcecast>::ensure(array);
      if (!addresses)
        throw py::error_already_set();
      py::array_t<int64_t> origins(addresses.size());
      const uint32_t* in = addresses.data();
      int64_t* out = origins.mutable_data();
      const size_t count = static_cast<size_t>(addresses.size());
      {
        py::gil_scoped_release unlocked;
        SmallestOrigins<Ipv4Family>(
          db.Engine(), count,
          [in](size_t first, size_t lanes, uint32_t*) { return std::span<const uint32_t>(in + first, lanes); }, out);
      }
      return origins.release().ptr();
    }
    if (unsignedInt && dtype.itemsize() == 8 && array.ndim() == 2 && array.shape(1) == 2) {
      const auto addresses = py::array_t<uint64_t, py::array::c_style | py::array::forcecast>::ensure(array);
      if (!addresses)
        throw py::error_already_set();
      py::array_t<int64_t> origins(addresses.shape(0));
      const uint64_t* in = addresses.data();
      int64_t* out = origins.mutable_data();
      const size_t count = static_cast<size_t>(addresses.shape(0));
      {
        py::gil_scoped_release unlocked;
        SmallestOrigins<Ipv6Family>(
          db.Engine(), count,
          [in](size_t first, size_t lanes, Ipv6Address* buffer) {
            for (size_t i = 0; i < lanes; ++i)
              buffer[i] = Ipv6Address(in[2 * (first + i)], in[2 * (first + i) + 1]);
            return std::span<const Ipv6Address>(buffer, lanes);
          },
          out);
      }
      return origins.release().ptr();
    }
    const std::string shape = py::str(array.attr("shape"));
    PyErr_Format(PyExc_TypeError,
                 "lookup_many() takes a uint32 array of IPv4 addresses or a (n, 2) uint64 array of IPv6 "
                 "addresses, not an array of %s with shape %s",
                 std::string(py::str(static_cast<const py::handle&>(dtype))).c_str(), shape.c_str());
    return nullptr;
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

// The family of an item of a bulk call: 4 or 6 with its key stored, 0 for
// anything that is not an address.
unsigned ParseItem(PyObject* item, std::vector<uint32_t>& keys4, std::vector<Ipv6Address>& keys6)
{
  std::string_view text;
  if (PyUnicode_Check(item) && PyUnicode_IS_COMPACT_ASCII(item)) {
    text = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(item)));
  } else if (!TextOf(item, text)) {
    PyErr_Clear();  // not a str
    return 0;
  }
  if (uint32_t key; Ipv4Address::Parse(text, key)) {
    keys4.push_back(key);
    return 4;
  }
  if (text.find(':') != std::string_view::npos) {
    if (Ipv6Address key; Ipv6Address::Parse(text, key)) {
      keys6.push_back(key);
      return 6;
    }
  }
  return 0;
}

// Entries of the longest matches of keys, through the batched trie walk.
// Each batch's entries are written once its walk is done, so entries may
// be where keys are: the IPv4 keys are overwritten by their entries, which
// spares a second array of fresh pages as long as the list.
template <typename F>
void LongestEntries(const QueryEngine& engine, std::span<const Key<F>> keys, uint32_t* entries)
{
  constexpr size_t kLanes = LpmTrieView<F>::BatchLanes;
  uint32_t codes[kLanes];
  for (size_t first = 0; first < keys.size(); first += kLanes) {
    const size_t lanes = std::min(kLanes, keys.size() - first);
    engine.Tables<F>().trie.Codes(keys.subspan(first, lanes), codes);
    for (size_t i = 0; i < lanes; ++i)
      entries[first + i] = engine.EntryOfCode<F>(codes[i]);
  }
}

// lookup_many of an iterable of str. The items are parsed with the GIL
// held, as their str objects are read, and only the walk runs without it:
// parsing without the GIL would need a reference to each item of a list
// (another thread may change the list meanwhile) and a second pass over the
// str objects, which for a long list are out of the cache by then; both
// cost more than the parse.
PyObject* LookupStrings(PyDatabase& db, PyObject* iterable)
{
  PyObject* sequence = PySequence_Fast(iterable, "lookup_many() takes an iterable of address strings or a NumPy array");
  if (sequence == nullptr)
    return nullptr;
  try {
    const size_t count = static_cast<size_t>(PySequence_Fast_GET_SIZE(sequence));
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    std::vector<uint8_t> families(count);
    std::vector<uint32_t> keys4;
    std::vector<Ipv6Address> keys6;
    keys4.reserve(count);
    for (size_t i = 0; i < count; ++i)
      families[i] = static_cast<uint8_t>(ParseItem(items[i], keys4, keys6));
    std::vector<uint32_t>& entries4 = keys4;  // walked in place
    std::vector<uint32_t> entries6(keys6.size());
    const QueryEngine& engine = db.Engine();
    const auto walk = [&] {
      LongestEntries<Ipv4Family>(engine, keys4, entries4.data());
      LongestEntries<Ipv6Family>(engine, keys6, entries6.data());
    };
    if (count >= kReleaseFrom) {
      py::gil_scoped_release unlocked;
      walk();
    } else {
      walk();
    }
    PyObject* answers = PyList_New(static_cast<Py_ssize_t>(count));
    if (answers == nullptr) {
      Py_DECREF(sequence);
      return nullptr;
    }
    // Making the answers of new entries allocates objects, and each
    // allocation may start a pass of the garbage collector, which would walk
    // the list filled so far: the list joins the collector once filled.
    PyObject_GC_UnTrack(answers);
    // The answers are kept per entry: the slots and the objects they hold
    // are read in an order as random as the addresses, so both are
    // prefetched some addresses ahead.
    constexpr size_t kSlotsAhead = 48, kObjectsAhead = 24;
    PyObject** const slots4 = db.Slots<Ipv4Family>();
    const uint32_t size4 = engine.Tables<Ipv4Family>().routes.Size();
    const auto slotOf = [&](size_t k) -> PyObject** {
      return slots4 != nullptr && k < entries4.size() && entries4[k] < size4 ? &slots4[entries4[k]] : nullptr;
    };
    size_t at4 = 0, at6 = 0;
    for (size_t i = 0; i < count; ++i) {
      PyObject* answer;
      if (families[i] == 4) {
        if (PyObject** ahead = slotOf(at4 + kSlotsAhead))
          __builtin_prefetch(ahead);
        if (PyObject** ahead = slotOf(at4 + kObjectsAhead); ahead != nullptr) {
          if (*ahead != nullptr)
            __builtin_prefetch(*ahead, 1);
          else
            db.PrefetchEntry<Ipv4Family>(entries4[at4 + kObjectsAhead]);
        }
        answer = db.Answer<Ipv4Family>(entries4[at4++]);
      } else if (families[i] == 6) {
        answer = db.Answer<Ipv6Family>(entries6[at6++]);
      } else {
        Py_INCREF(Py_None);
        answer = Py_None;
      }
      if (answer == nullptr) {
        Py_DECREF(answers);
        Py_DECREF(sequence);
        return nullptr;
      }
      PyList_SET_ITEM(answers, static_cast<Py_ssize_t>(i), answer);
    }
    PyObject_GC_Track(answers);
    Py_DECREF(sequence);
    return answers;
  } catch (const std::bad_alloc&) {
    Py_DECREF(sequence);
    return PyErr_NoMemory();
  }
}

}  // namespace

bool ParseQuery(PyObject* object, bool prefixAllowed, DatabaseQuery& query)
{
  std::string_view text;
  if (!TextOf(object, text))
    return false;
  if (DatabaseQuery::Parse(text, query) && (prefixAllowed || !query.isPrefix))
    return true;
  RaiseMalformed(object, text, prefixAllowed);
  return false;
}

PyObject* Lookup(PyObject* self, PyObject* address)
{
  PyDatabase* db = Unwrap(self);
  if (db == nullptr)
    return nullptr;
  std::string_view text;
  if (!TextOf(address, text))
    return nullptr;
  if (uint32_t key; Ipv4Address::Parse(text, key))
    return db->Answer<Ipv4Family>(db->Engine().Longest<Ipv4Family>(key));
  if (Ipv6Address key; text.find(':') != std::string_view::npos && Ipv6Address::Parse(text, key))
    return db->Answer<Ipv6Family>(db->Engine().Longest<Ipv6Family>(key));
  RaiseMalformed(address, text, false);
  return nullptr;
}

PyObject* LookupMany(PyObject* self, PyObject* addresses)
{
  PyDatabase* db = Unwrap(self);
  if (db == nullptr)
    return nullptr;
  if (PyUnicode_Check(addresses) || PyBytes_Check(addresses)) {
    PyErr_SetString(PyExc_TypeError, "lookup_many() takes an iterable of addresses, not one address (use lookup())");
    return nullptr;
  }
  try {
    if (const py::object array = AsNumpyArray(addresses); !array.is_none())
      return LookupArray(*db, array.ptr());
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
  }
  return LookupStrings(*db, addresses);
}

}  // namespace Ravek::Ostrel::Python
