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

address is an IPv4 or IPv6 address as a str ("8.8.8.8", "2001:db8::1";
no blanks around it, no prefix length), an ipaddress.IPv4Address or
IPv6Address, or an int: an IPv4 address when 0 <= n < 2**32, else an IPv6
address when n < 2**128 (so an IPv6 address below 2**32, such as "::1",
is given as a str or an IPv6Address; int(ipaddress.ip_address(...)) of an
IPv4 address reads back as that address). An IPv6 address that carries an
IPv4 one, IPv4-mapped (::ffff:8.8.8.8) or IPv4-compatible (::8.8.8.8, also
:: and ::1), is answered as that IPv4 address, in every form and in
lookup_many() and lookup_arrays() too.

Returns (asn, prefix): the smallest origin AS number of the longest
announced prefix holding the address, and that prefix as a str
("8.8.8.0/24"); asn is None for a prefix announced without an origin AS.
(None, None) when no announced prefix holds the address. lookup_all()
gives every origin when a prefix has several.

Raises ValueError naming the text when it is not an address or the int
when it is beyond 2**128 - 1 or negative, and TypeError for any other
type.

>>> db.lookup("8.8.8.8")
(15169, '8.8.8.0/24')
)";

const char* const kLookupManyDoc = R"(lookup_many($self, addresses, /)
--

lookup() for many addresses at once, the lookups batched.

addresses is one of:

- an iterable of addresses as lookup() takes them: str, int,
  ipaddress.IPv4Address or IPv6Address, mixed at will (a list, a tuple, a
  generator, a pandas column's values): returns a list with, for each item
  in order, what lookup() returns for it -- (asn, prefix) or (None, None)
  -- and None (not a tuple) for a str that is not an address. A malformed
  str never stops the call; an item of any other type (None, a float such
  as NaN, bytes) raises TypeError, and an int beyond the addresses
  ValueError, naming the item's index: no answer stands for it silently.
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

// The family an IPv6 address is answered in: 4 for one that carries an IPv4
// address (QueryEngine::AnsweredAsIpv4), key4 that address; else 6, key6
// the address.
int FamilyOfIpv6(const Ipv6Address& addr, uint32_t& key4, Ipv6Address& key6)
{
  if (QueryEngine::AnsweredAsIpv4(addr, key4))
    return 4;
  key6 = addr;
  return 6;
}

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

// The smallest origin of entry of routes, -1 for none (or no entry).
template <typename F>
int64_t SmallestOrigin(const AnnouncedRoutesView<F>& routes, uint32_t entry)
{
  if (entry == AnnouncedRoutesView<F>::NoEntry)
    return -1;
  const std::span<const uint32_t> origins = routes.Origins(entry);
  return origins.empty() ? -1 : int64_t{origins.front()};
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
// IPv6 addresses that carry IPv4 ones are answered as those
// (QueryEngine::AnsweredAsIpv4), after their batch.
template <typename F, typename KeysAt>
void SmallestOrigins(const QueryEngine& engine, size_t count, KeysAt keysAt, int64_t* out)
{
  constexpr size_t kLanes = LpmTrieView<F>::BatchLanes;
  const FamilyTables<F>& tables = engine.Tables<F>();
  Key<F> buffer[kLanes];
  uint32_t entries[kLanes];
  for (size_t first = 0; first < count; first += kLanes) {
    const size_t lanes = std::min(kLanes, count - first);
    const std::span<const Key<F>> keys = keysAt(first, lanes, buffer);
    tables.trie.Codes(keys, entries);
    for (size_t i = 0; i < lanes; ++i)
      out[first + i] = SmallestOrigin<F>(tables.routes, engine.EntryOfCode<F>(entries[i]));
    if constexpr (F::Bits == 128) {
      for (size_t i = 0; i < lanes; ++i)
        if (uint32_t v4; QueryEngine::AnsweredAsIpv4(keys[i], v4)) [[unlikely]]
          out[first + i] = SmallestOrigin<Ipv4Family>(engine.Tables<Ipv4Family>().routes, engine.Longest<Ipv4Family>(v4));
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

// An address given as an object, not a str: a Python int, IPv4 when
// 0 <= n < 2**32 and IPv6 when 2**32 <= n < 2**128 (so that an IPv6 address
// below 2**32, "::1" say, is given as a str or an ipaddress.IPv6Address),
// or an ipaddress.IPv4Address or IPv6Address. 4 or 6 with the key set (4
// also for an IPv6 address that carries an IPv4 one: FamilyOfIpv6); 0
// when the object is none of these (no error set); -1 with ValueError set
// for an int out of that range (what names the object, such as "item 3",
// leads the message).
int AddressOfObject(PyObject* object, const std::string& what, uint32_t& key4, Ipv6Address& key6)
{
  if (!PyLong_Check(object) || PyBool_Check(object)) {
    // ipaddress is loaded when an object of it exists: looked for among the
    // loaded modules, never imported here.
    PyObject* module = PyImport_GetModule(py::str("ipaddress").ptr());
    if (module == nullptr) {
      PyErr_Clear();
      return 0;
    }
    const py::object ipaddress = py::reinterpret_steal<py::object>(module);
    const int family = PyObject_IsInstance(object, ipaddress.attr("IPv4Address").ptr()) == 1   ? 4
                       : PyObject_IsInstance(object, ipaddress.attr("IPv6Address").ptr()) == 1 ? 6
                                                                                               : 0;
    PyErr_Clear();
    if (family == 0)
      return 0;
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Long(object));
    if (!number)
      throw py::error_already_set();
    const unsigned long long low = PyLong_AsUnsignedLongLongMask(number.ptr());
    if (family == 4) {
      key4 = static_cast<uint32_t>(low);
      return 4;
    }
    const py::object high = py::reinterpret_steal<py::object>(PyNumber_Rshift(number.ptr(), py::int_(64).ptr()));
    if (!high)
      throw py::error_already_set();
    return FamilyOfIpv6(Ipv6Address(PyLong_AsUnsignedLongLongMask(high.ptr()), low), key4, key6);
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (overflow == 0 && value >= 0 && value < (1LL << 32)) {
    key4 = static_cast<uint32_t>(value);
    return 4;
  }
  if (overflow == 0 && value >= 0)
    return FamilyOfIpv6(Ipv6Address(0, static_cast<uint64_t>(value)), key4, key6);
  if (overflow > 0) {
    const py::object high = py::reinterpret_steal<py::object>(PyNumber_Rshift(object, py::int_(64).ptr()));
    if (!high)
      throw py::error_already_set();
    const unsigned long long h = PyLong_AsUnsignedLongLong(high.ptr());
    if (!PyErr_Occurred())
      return FamilyOfIpv6(Ipv6Address(h, PyLong_AsUnsignedLongLongMask(object)), key4, key6);
    PyErr_Clear();
  }
  const std::string shown = py::str(py::handle(object));
  PyErr_Format(PyExc_ValueError, "%s: the int %.100s is no address (IPv4 from 0 to 2**32 - 1, IPv6 to 2**128 - 1)",
               what.c_str(), shown.c_str());
  return -1;
}

// ParseItem of an item that is not a str: an address object, or TypeError
// naming the item's index and type. Kept out of line, so that the loop
// over a list of str stays as small as it was.
[[gnu::noinline, gnu::cold]] int ItemOfObject(PyObject* item, size_t index, std::vector<uint32_t>& keys4, std::vector<Ipv6Address>& keys6)
{
  uint32_t key4 = 0;
  Ipv6Address key6;
  const std::string what = "lookup_many(): item " + std::to_string(index);
  const int family = AddressOfObject(item, what, key4, key6);
  if (family == 4)
    keys4.push_back(key4);
  else if (family == 6)
    keys6.push_back(key6);
  else if (family == 0)
    PyErr_Format(PyExc_TypeError, "%s is a %.100s, not an address (a str, an int or an ipaddress address)",
                 what.c_str(), Py_TYPE(item)->tp_name);
  return family == 0 ? -1 : family;
}

// The family of an item of a bulk call: 4 or 6 with its key stored, 0 for
// a str that is not an address; -1, with TypeError or ValueError naming the
// item's index set, for an object that is neither a str nor an address
// object (AddressOfObject).
int ParseItem(PyObject* item, size_t index, std::vector<uint32_t>& keys4, std::vector<Ipv6Address>& keys6)
{
  std::string_view text;
  if (PyUnicode_Check(item) && PyUnicode_IS_COMPACT_ASCII(item)) {
    text = std::string_view(static_cast<const char*>(PyUnicode_DATA(item)),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(item)));
  } else if (!PyUnicode_Check(item)) {
    return ItemOfObject(item, index, keys4, keys6);
  } else if (!TextOf(item, text)) {
    return -1;
  }
  if (uint32_t key; Ipv4Address::Parse(text, key)) {
    keys4.push_back(key);
    return 4;
  }
  if (text.find(':') != std::string_view::npos) {
    if (Ipv6Address key; Ipv6Address::Parse(text, key)) {
      uint32_t key4;
      if (FamilyOfIpv6(key, key4, key) == 4) [[unlikely]] {
        keys4.push_back(key4);
        return 4;
      }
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
    for (size_t i = 0; i < count; ++i) {
      const int family = ParseItem(items[i], i, keys4, keys6);
      if (family < 0) [[unlikely]] {
        Py_DECREF(sequence);
        return nullptr;
      }
      families[i] = static_cast<uint8_t>(family);
    }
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
  } catch (py::error_already_set& e) {
    e.restore();
    Py_DECREF(sequence);
    return nullptr;
  } catch (const std::bad_alloc&) {
    Py_DECREF(sequence);
    return PyErr_NoMemory();
  }
}

// lookup() of an address given as an object, not a str (AddressOfObject);
// TypeError for any other object.
PyObject* LookupObject(PyDatabase& db, PyObject* address)
{
  try {
    uint32_t key4 = 0;
    Ipv6Address key6;
    switch (AddressOfObject(address, "lookup()", key4, key6)) {
      case 4:
        return db.Answer<Ipv4Family>(db.Engine().Longest<Ipv4Family>(key4));
      case 6:
        return db.Answer<Ipv6Family>(db.Engine().Longest<Ipv6Family>(key6));
      case 0:
        PyErr_Format(PyExc_TypeError, "an address must be a str, an int or an ipaddress address, not %.100s",
                     Py_TYPE(address)->tp_name);
        return nullptr;
      default:
        return nullptr;
    }
  } catch (py::error_already_set& e) {
    e.restore();
    return nullptr;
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
  if (!PyUnicode_Check(address))
    return LookupObject(*db, address);
  std::string_view text;
  if (!TextOf(address, text))
    return nullptr;
  if (uint32_t key; Ipv4Address::Parse(text, key))
    return db->Answer<Ipv4Family>(db->Engine().Longest<Ipv4Family>(key));
  if (Ipv6Address key; text.find(':') != std::string_view::npos && Ipv6Address::Parse(text, key)) {
    uint32_t key4;
    if (FamilyOfIpv6(key, key4, key) == 4)
      return db->Answer<Ipv4Family>(db->Engine().Longest<Ipv4Family>(key4));
    return db->Answer<Ipv6Family>(db->Engine().Longest<Ipv6Family>(key));
  }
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
