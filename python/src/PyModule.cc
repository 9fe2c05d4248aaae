// The extension module ostrel._ostrel: the Database class and its answers.
// The package ostrel (python/ostrel/__init__.py) re-exports all of it.
//
// Most methods are bound through pybind11; lookup() and lookup_many(), the
// calls made millions of times, are plain CPython METH_O methods
// (PyLookup.cc) added to the same class.
#include <pybind11/pybind11.h>

#include <limits>
#include <string>
#include <vector>

#include "PyDatabase.hh"
#include "PyArrays.hh"
#include "PyLookup.hh"
#include "PyRpki.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/inputs/VrpReader.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Reports.hh"

#ifndef OSTREL_VERSION
#error "OSTREL_VERSION must be defined as the project's version string"
#endif

namespace py = pybind11;

namespace Ravek::Ostrel::Python {
namespace {

// These three are set while the module is initialised and only read afterwards. gDatabaseType is a
// borrowed pointer to the class that pybind11 made; the other two hold the reference
// PyStructSequence_NewType() returned, so both types outlive a deletion of their names from the
// module.
PyTypeObject* gDatabaseType = nullptr;
PyTypeObject* gMatchType = nullptr;
PyTypeObject* gAsNameType = nullptr;

// The order here is the order in which MatchOf() lists its values for MakeStruct(), which fills
// fields by position: a field added or moved has to change in both places. The pair of nulls ends
// the array.
PyStructSequence_Field kMatchFields[] = {
  {"origins", "every origin AS number of the prefix, ascending (a tuple of int; empty when it has none)"},
  {"prefix", "the announced prefix that answers, a str; None when unrouted"},
  {"match", "'longest' (an address: the longest prefix holding it), 'exact' (a prefix announced itself), "
            "'covering' (a prefix not announced: the longest announced prefix holding it) or 'unrouted'"},
  // Not in the tuple: an attribute only, so that the tuple is the same with
  // VRPs or without.
  {"rpki", "the RPKI state of each origin, in the order of origins, a tuple of (state, reason) as "
           "Database.rpki() gives them; None when the database holds no VRPs"},
  {nullptr, nullptr},
};
// The closing 3 counts the leading fields that form the tuple, seen by len(), unpacking and
// comparison. rpki is the fourth, so it is reachable by name only; a new tuple field must stand
// before it and raise the count.
PyStructSequence_Desc kMatchDesc = {
  "ostrel.Match",
  "The answer of Database.lookup_all(): Match(origins, prefix, match), a tuple with named fields.",
  kMatchFields, 3};

PyStructSequence_Field kAsNameFields[] = {
  {"name", "the AS's name (a str), None when unknown"},
  {"organisation", "the organisation holding the AS (a str), None when unknown"},
  {"country", "its country, two capital letters (a str), None when unknown"},
  {nullptr, nullptr},
};
// The count equals the number of named fields, so unlike Match this type has no attribute outside
// its tuple.
PyStructSequence_Desc kAsNameDesc = {
  "ostrel.AsName",
  "The names of an AS from Database.names(): AsName(name, organisation, country), a tuple with named fields.",
  kAsNameFields, 3};

// An AS number argument: an int from 0 to 4294967295, or a str of one,
// optionally written "AS15169".
uint32_t AsNumberOf(py::handle object)
{
  uint32_t number = 0;
  if (PyUnicode_Check(object.ptr())) {
    std::string_view text;
    // A text that cannot be read and one that is no AS number end in the same ValueError, because
    // PyErr_Format() replaces an error already set.
    if (!TextOf(object.ptr(), text) || !ParseAsArgument(text, number)) {
      PyErr_Format(PyExc_ValueError, "malformed AS number %R: expected a number from 0 to 4294967295, "
                                     "optionally written 'AS15169'", object.ptr());
      throw py::error_already_set();
    }
    return number;
  }
  // bool is a subclass of int and would pass as AS 0 or 1, so it is refused by name.
  // PyIndex_Check() admits integer types other than int, such as NumPy's, and keeps out floats,
  // which would otherwise need rounding.
  if (PyBool_Check(object.ptr()) || !PyIndex_Check(object.ptr())) {
    PyErr_Format(PyExc_TypeError, "an AS number must be an int or a str such as 'AS15169', not %.100s",
                 Py_TYPE(object.ptr())->tp_name);
    throw py::error_already_set();
  }
  // Turns whatever has __index__ into a real int, as a new reference. Null means that the object's
  // own __index__ raised, and that exception is passed on.
  const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(object.ptr()));
  if (!value)
    throw py::error_already_set();
  int overflow = 0;
  // An int too big for a long long sets overflow to 1 or -1 and returns -1 without raising. 2**70
  // is therefore caught by overflow, -5 by the sign and 4294967296 by the upper bound, while
  // 4294967295 is still accepted.
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || n < 0 || n > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    PyErr_Format(PyExc_ValueError, "AS number %R out of range (0 to 4294967295)", object.ptr());
    throw py::error_already_set();
  }
  return static_cast<uint32_t>(n);
}

// The database of self, for the methods bound through pybind11. They take
// self as a plain handle and check it here, so that an object whose
// __init__ never ran (Database.__new__(Database)) is refused like any
// other bad argument.
PyDatabase& Self(py::handle self)
{
  // Instances of subclasses pass. The type is tested before Unwrap() so that Unwrap() gets nothing
  // but Database objects from here.
  if (!PyObject_TypeCheck(self.ptr(), gDatabaseType)) {
    PyErr_Format(PyExc_TypeError, "an ostrel.Database method called on %.100s", Py_TYPE(self.ptr())->tp_name);
    throw py::error_already_set();
  }
  // Null comes with the exception already set, which the throw below carries to Python. The
  // reference returned is good for as long as self is alive, which the running call ensures.
  PyDatabase* db = Unwrap(self.ptr());
  if (db == nullptr)
    throw py::error_already_set();
  return *db;
}

// Bridges the two error styles: a null result of a CPython call becomes the C++ exception that
// pybind11 turns back into the pending Python one. Pass new references only; a borrowed one would
// be released once too often.
py::object Steal(PyObject* object)
{
  if (object == nullptr)
    throw py::error_already_set();
  return py::reinterpret_steal<py::object>(object);
}

// Takes over one reference to each field, whether it succeeds or throws, so callers pass new
// references and release nothing. A null field stands for an object that could not be made, with
// its exception set. The list must give a value for each field of the type, those outside the
// tuple included.
py::object MakeStruct(PyTypeObject* type, std::initializer_list<PyObject*> fields)
{
  PyObject* object = PyStructSequence_New(type);
  if (object == nullptr) {
    // Nothing has taken the fields over yet, so they are released here. Some may be null
    // themselves, hence Py_XDECREF.
    for (PyObject* field : fields)
      Py_XDECREF(field);
    throw py::error_already_set();
  }
  Py_ssize_t i = 0;
  bool failed = false;
  for (PyObject* field : fields) {
    // A failed field is only noted and its place filled with None. The loop goes on so that the
    // struct comes to own the remaining references too; leaving early would leak them.
    failed |= field == nullptr;
    PyStructSequence_SetItem(object, i++, field != nullptr ? field : Py_NewRef(Py_None));
  }
  if (failed) {
    // Releasing the struct releases all the fields it took over. The exception thrown next is the
    // one that the failed field left set.
    Py_DECREF(object);
    throw py::error_already_set();
  }
  return py::reinterpret_steal<py::object>(object);
}

template <typename F>
py::object MatchOf(PyDatabase& db, const typename F::Key& key, unsigned length, bool isPrefix)
{
  const QueryEngine& engine = db.Engine();
  uint32_t entry;
  const char* kind;
  if (!isPrefix) {
    entry = engine.Longest<F>(key);
    kind = "longest";
  } else {
    const auto cover = engine.Covering<F>(key, length);
    entry = cover.index;
    kind = cover.exact ? "exact" : "covering";
  }
  // Any index outside the table counts as unrouted, the same test as in PyDatabase::Answer(). It
  // must come before Origins() and PrefixText(), which read the table at entry. The kind chosen
  // above is dropped in this case.
  if (entry >= engine.Tables<F>().routes.Size())
    return MakeStruct(gMatchType, {PyTuple_New(0), Py_NewRef(Py_None), PyUnicode_FromString("unrouted"),
                                   OriginStates<F>(db, entry)});
  return MakeStruct(gMatchType, {db.Origins<F>(entry), db.PrefixText<F>(entry), PyUnicode_FromString(kind),
                                 OriginStates<F>(db, entry)});
}

// Appends one (prefix, origins) pair per entry, in the order the engine gives them. The objects
// are made afresh and do not go into the answer slots, so a large result leaves nothing behind in
// the database once the list is freed. A failure part way throws, and the caller's list is dropped
// with what it holds.
template <typename F>
void AddMoreSpecifics(PyDatabase& db, const typename F::Key& network, unsigned length, py::list& out)
{
  for (uint32_t entry : db.Engine().MoreSpecifics<F>(network, length))
    out.append(py::make_tuple(Steal(db.PrefixText<F>(entry)), Steal(db.Origins<F>(entry))));
}

// The prefixes of family F that asNumber announced, or their coalesced
// list. Coalescing refuses prefixes that break the table's invariants,
// which only a damaged file holds: that is a DatabaseError naming the file.
template <typename F>
std::vector<PrefixValue<F>> PrefixesOf(const PyDatabase& db, uint32_t asNumber, bool coalesced)
{
  // Only std::invalid_argument is translated. Other exceptions, such as std::bad_alloc, pass
  // through to pybind11 unchanged.
  try {
    return db.Engine().PrefixesOf<F>(asNumber, coalesced);
  } catch (const std::invalid_argument& e) {
    throw DatabaseError(db.Engine().SourceName() + ": damaged table (" + e.what() +
                        "); 'ostrel check' finds the damage");
  }
}

// The prefixes of asNumber of both families (announced, or coalesced),
// IPv4 first, each ascending.
template <typename Add>
bool ForEachPrefix(const PyDatabase& db, uint32_t asNumber, bool coalesced, Add&& add)
{
  // The result tells callers whether add() ran at all, which is how they return None instead of an
  // empty set or list.
  bool any = false;
  for (const auto& p : PrefixesOf<Ipv4Family>(db, asNumber, coalesced)) {
    // The text is made from network and length, not from a table entry, because a coalesced prefix
    // need not be in the table: two adjacent /24 halves come back as a /23 that may never have
    // been announced.
    add(Steal(PyDatabase::MakePrefixText<Ipv4Family>(p.network, p.length)));
    any = true;
  }
  for (const auto& p : PrefixesOf<Ipv6Family>(db, asNumber, coalesced)) {
    add(Steal(PyDatabase::MakePrefixText<Ipv6Family>(p.network, p.length)));
    any = true;
  }
  return any;
}

py::object NameText(std::string_view text)
{
  // An empty text means unknown, which Python sees as None, not as an empty str.
  if (text.empty())
    return py::none();
  // Names come from outside: bytes that are not UTF-8 read as U+FFFD.
  return Steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// The path argument as the file system's bytes (str, bytes or os.PathLike).
// A NUL byte would cut the name the system sees: ValueError, as open() says.
std::string FileSystemPath(py::handle path, py::object& shown)
{
  // Gives a str or bytes object and raises TypeError for anything else, so what is not bytes below
  // is a str. The caller keeps it in shown as the name for messages and for the path property.
  shown = Steal(PyOS_FSPath(path.ptr()));
  std::string name;
  if (PyBytes_Check(shown.ptr())) {
    // Copied by size, not up to the first NUL, so that the test below can see a NUL inside the
    // name.
    name.assign(PyBytes_AS_STRING(shown.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(shown.ptr())));
  } else {
    const py::object encoded = Steal(PyUnicode_EncodeFSDefault(shown.ptr()));
    name.assign(PyBytes_AS_STRING(encoded.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  }
  if (name.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    throw py::error_already_set();
  }
  return name;
}

// Method descriptors keep a pointer to their PyMethodDef, so this array must have static storage
// and must not be copied into a temporary. It has no null entry at the end because the module
// walks it with a range-for.
PyMethodDef kRawMethods[] = {
  {"lookup", Lookup, METH_O, kLookupDoc},
  {"lookup_many", LookupMany, METH_O, kLookupManyDoc},
  {"lookup_arrays", LookupArrays, METH_O, kLookupArraysDoc},
};

const char* const kModuleDoc = R"(Ostrel databases from Python: which AS originates an address, which
prefixes an AS announced, for IPv4 and IPv6.

Open a database that "ostrel build" wrote and ask it:

    >>> import ostrel
    >>> db = ostrel.Database("ostrel.db")
    >>> db.lookup("8.8.8.8")
    (15169, '8.8.8.0/24')
    >>> db.get_as_prefixes(15169)
    {'8.8.8.0/24', ...}

The calls of pyasn (lookup, get_as_prefixes, get_as_prefixes_effective,
get_as_size, get_as_size_v6) have the same shapes, so a script switches
by replacing pyasn.pyasn(file) with ostrel.Database(file). See
help(ostrel.Database) for every call.
)";

const char* const kDatabaseDoc = R"(Database(path, *, verify=False)

An Ostrel database file, as "ostrel build" writes it, opened for queries.

path is a str, bytes or os.PathLike. The file is memory-mapped: opening
reads only its header and directory, and each query reads the pages it
needs, so opening is quick whatever the size. With verify=True every
checksum and every table is checked first (reads the whole file): without
it a byte changed inside a table after the file was written can change an
answer (never make a query read outside the file or crash).

Raises OSError (FileNotFoundError, PermissionError, IsADirectoryError, ...)
when the file cannot be opened, and ostrel.DatabaseError (a ValueError)
when it is not an Ostrel database this module can answer from: another
kind of file, cut short, a damaged header, or with verify=True any damage.
A file that "ostrel build" reads (a pyasn ipasn file, a RouteViews
prefix-to-AS file, an MRT dump) or a MaxMind DB file is named as such, with
what to do: "ipasn.dat: a pyasn ipasn text file: build a database with
'ostrel build ipasn.dat'".

Addresses and prefixes are strs of either family ("192.0.2.1",
"2001:db8::/32"), given exactly: no blanks, no host bits set in a prefix.
A malformed one raises ValueError naming it. AS numbers are ints (or strs
such as "AS15169").

A Database is read-only: any number of threads may query it at once and
get the same answers as one thread would. lookup_many() releases the GIL
while it looks addresses up. Answers are made of objects kept per announced
prefix, so repeated answers cost no new objects; they stay while the
Database lives (about 150 bytes per prefix answered).
)";

// Database.has_vrps and Database.rpki().
void AddRpki(py::class_<PyDatabase>& database)
{
  database.def_property_readonly(
    "has_vrps", [](py::handle self) { return HasVrps(Self(self)); },
    "Whether the database holds VRPs (it was built with 'ostrel build --vrps FILE').");
  database.def(
    "rpki",
    [](py::handle self, py::handle prefix, py::handle asn) {
      PyDatabase& db = Self(self);
      DatabaseQuery q;
      // true lets an address through as well as a prefix. Both arguments are checked before the
      // database is, so a malformed one is reported as such even where there are no VRPs.
      if (!ParseQuery(prefix.ptr(), true, q))
        throw py::error_already_set();
      const uint32_t origin = AsNumberOf(asn);
      if (!HasVrps(db)) {
        PyErr_Format(PyExc_ValueError, "%R holds no VRPs; build the database with them: "
                                       "ostrel build --vrps FILE ... INPUT ...", db.ShownPath());
        throw py::error_already_set();
      }
      // The query is not passed through QueryEngine::Answered() as in lookup_all(): the prefix is
      // judged in the family it was parsed as.
      return q.family == 4 ? Steal(RpkiState<Ipv4Family>(db, q.v4, q.length, origin))
                           : Steal(RpkiState<Ipv6Family>(db, q.v6, q.length, origin));
    },
    R"(rpki(self, prefix, asn, /)
--

The RPKI state of a route (prefix, origin AS) against the database's VRPs.

Route origin validation as RFC 6811 gives it, as 'ostrel rpki' answers:
returns (state, reason), state 'valid', 'invalid' or 'not-found', reason
None for valid and not-found, else 'as' (no covering VRP of this AS) or
'length' (the prefix is longer than the maxLength of every covering VRP
of this AS). AS 0 is never valid. prefix is a prefix of either family (an
address is its /32 or /128), whether announced or not. A malformed prefix
or AS number raises ValueError naming it, and so does a database without
VRPs (has_vrps is False).

>>> db.rpki("193.0.0.0/21", 3333)
('valid', None)
>>> db.rpki("193.0.0.0/21", 64500)
('invalid', 'as')
)");
}

}  // namespace
}  // namespace Ravek::Ostrel::Python

// Runs once at import. The struct types, the exception and gDatabaseType are all in place before
// Python code can reach a method that uses them. An exception thrown on the way makes the import
// fail.
PYBIND11_MODULE(_ostrel, m)
{
  using namespace Ravek;
  using namespace Ravek::Ostrel;
  using namespace Ravek::Ostrel::Python;
  m.doc() = kModuleDoc;
  // Each docstring starts with its own text signature ("name($self, arg,
  // /)" and "--"), which help() and inspect.signature() read.
  py::options options;
  // The setting lasts as long as the options object, so it covers each def() down to the end of
  // this function, including those made inside AddRpki().
  options.disable_function_signatures();
  m.attr("__version__") = OSTREL_VERSION;

  gMatchType = PyStructSequence_NewType(&kMatchDesc);
  gAsNameType = PyStructSequence_NewType(&kAsNameDesc);
  if (gMatchType == nullptr || gAsNameType == nullptr)
    throw py::error_already_set();
  // Borrowing adds a reference for the module, and the one from PyStructSequence_NewType() stays
  // with the global pointer.
  m.attr("Match") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(gMatchType));
  m.attr("AsName") = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(gAsNameType));

  // From here on a DatabaseError thrown in C++, by the constructor or by PrefixesOf(), reaches
  // Python as this type. Its base makes it caught by "except ValueError" too.
  py::register_exception<DatabaseError>(m, "DatabaseError", PyExc_ValueError);
  m.attr("DatabaseError").attr("__module__") = "ostrel";
  m.attr("DatabaseError").attr("__doc__") =
    "The file is not an Ostrel database that can be answered from: another kind of file, a file cut "
    "short, a damaged header or directory, or (opened with verify=True) any damage. A ValueError.";

  py::class_<PyDatabase> database(m, "Database", kDatabaseDoc);
  // Shown as ostrel.Database in signatures and help().
  database.attr("__module__") = "ostrel";
  // Must be set before any method is called, since Self() compares against it.
  gDatabaseType = reinterpret_cast<PyTypeObject*>(database.ptr());

  database.def(py::init([](py::handle path, bool verify) {
                 // Declared outside the call so that the path object stays alive while the
                 // constructor uses the bare pointer to it. FileSystemPath() fills it, so it has
                 // to run before shown.ptr() is taken.
                 py::object shown;
                 const std::string name = FileSystemPath(path, shown);
                 return std::make_unique<PyDatabase>(name, shown.ptr(), verify);
               }),
               py::arg("path"), py::kw_only(), py::arg("verify") = false,
               "__init__(self, /, path, *, verify=False)\n--\n\nOpens the database at path (see help(ostrel.Database)).");

  // By reference: the descriptor made below stores the address of def.
  for (PyMethodDef& def : kRawMethods) {
    // A method descriptor checks that self is an instance of the class before it calls the
    // function. This is why Lookup() and LookupMany() can start with Unwrap() and do not need the
    // type test of Self().
    const py::object method =
      Steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(database.ptr()), &def));
    database.attr(def.ml_name) = method;
  }

  database.def(
    "lookup_all",
    [](py::handle self, py::handle query) {
      PyDatabase& db = Self(self);
      DatabaseQuery q;
      if (!ParseQuery(query.ptr(), true, q))
        throw py::error_already_set();
      // Rewrites a query that carries IPv4 before the family is looked at, so that it searches the
      // IPv4 table. An IPv6 prefix of /120 inside the mapped range becomes a /24, its length less
      // the 96 leading bits.
      q = QueryEngine::Answered(q);
      return q.family == 4 ? MatchOf<Ipv4Family>(db, q.v4, q.length, q.isPrefix)
                           : MatchOf<Ipv6Family>(db, q.v6, q.length, q.isPrefix);
    },
    R"(lookup_all(self, query, /)
--

Every origin of an address or a prefix, and how the answer matches it.

query is an address ("8.8.8.8") or a prefix ("193.0.0.0/22") of either
family. Returns ostrel.Match(origins, prefix, match):

- an address: the longest announced prefix holding it, match 'longest';
- a prefix that was announced: itself, match 'exact';
- a prefix that was not: the longest announced prefix holding it,
  match 'covering';
- nothing holds it: Match((), None, 'unrouted').

An IPv6 address that carries an IPv4 one (::ffff:8.8.8.8, ::8.8.8.8) is
answered as that IPv4 address, and an IPv6 prefix of /96 or longer inside
::ffff:0:0/96 or ::/96 as the IPv4 prefix it stands for
(::ffff:8.8.8.0/120 is 8.8.8.0/24).

origins holds every origin AS number of the prefix, ascending (empty for a
prefix announced without one). On a database with VRPs (has_vrps), the
attribute rpki (not part of the tuple) holds the RPKI state of each origin
of that prefix, in the same order, as (state, reason) pairs as rpki()
gives them; it is None on a database without VRPs.

>>> db.lookup_all("193.0.0.0/22")
ostrel.Match(origins=(3333,), prefix='193.0.0.0/21', match='covering')
)");

  database.def(
    "more_specifics",
    [](py::handle self, py::handle prefix) {
      PyDatabase& db = Self(self);
      DatabaseQuery q;
      if (!ParseQuery(prefix.ptr(), true, q))
        throw py::error_already_set();
      // The same rewriting as in lookup_all(), needed before the family picks the table. isPrefix
      // is not looked at afterwards: an address goes on with its full length, and no announced
      // prefix is longer than that.
      q = QueryEngine::Answered(q);
      py::list out;
      if (q.family == 4)
        AddMoreSpecifics<Ipv4Family>(db, q.v4, q.length, out);
      else
        AddMoreSpecifics<Ipv6Family>(db, q.v6, q.length, out);
      return out;
    },
    R"(more_specifics(self, prefix, /)
--

The prefixes announced strictly inside a prefix.

Returns a list of (prefix, origins) in prefix order (network ascending,
then length), origins a tuple of every origin AS, ascending. The prefix
itself is not included, announced or not; an address counts as its /32
or /128 (nothing lies inside). Empty when nothing was announced inside. An
IPv6 prefix of /96 or longer inside ::ffff:0:0/96 or ::/96 is the IPv4
prefix it stands for, as in lookup_all().

>>> db.more_specifics("193.0.0.0/16")
[('193.0.0.0/21', (3333,)), ('193.0.10.0/23', (3333,)), ...]
)");

  database.def(
    "get_as_prefixes",
    [](py::handle self, py::handle asn) -> py::object {
      PyDatabase& db = Self(self);
      py::set prefixes;
      // false asks for the prefixes as announced. Each str is moved into the set, and a false
      // result, meaning no prefix in either family, becomes None.
      if (!ForEachPrefix(db, AsNumberOf(asn), false, [&](py::object p) { prefixes.add(std::move(p)); }))
        return py::none();
      return prefixes;
    },
    R"(get_as_prefixes(self, asn, /)
--

The prefixes an AS announced, as a set of str, both families.

Every prefix with asn among its origins, as it was announced (nothing
merged); None when the AS announced none. As pyasn's get_as_prefixes.

>>> db.get_as_prefixes(3333)
{'193.0.0.0/21', '193.0.10.0/23', '2001:67c:2e8::/48', ...}
)");

  database.def(
    "get_as_prefixes_effective",
    [](py::handle self, py::handle asn) -> py::object {
      PyDatabase& db = Self(self);
      py::list prefixes;
      // true asks for the coalesced prefixes. A list keeps the order of ForEachPrefix(), IPv4
      // before IPv6, which a set would lose.
      if (!ForEachPrefix(db, AsNumberOf(asn), true, [&](py::object p) { prefixes.append(std::move(p)); }))
        return py::none();
      return prefixes;
    },
    R"(get_as_prefixes_effective(self, asn, /)
--

The prefixes of an AS collapsed: the smallest list covering the same addresses.

Of the prefixes the AS announced, every prefix inside another is dropped
and two adjacent halves are joined into their parent, as long as any join
is left. Returns a list of str, IPv4 first then IPv6, each ascending; None
when the AS announced none.

>>> db.get_as_prefixes_effective(64500)
['192.0.2.0/23', '2001:db8::/32']
)");

  database.def(
    "get_as_size",
    [](py::handle self, py::handle asn) {
      PyDatabase& db = Self(self);
      uint64_t size = 0;
      // Coalesced prefixes do not overlap, so their sizes can simply be added: a /21 and a
      // separate /23 give 2048 + 512 = 2560. With the announced ones, a /23 inside the /21 would
      // count twice. The sum needs 64 bits because a /0 alone is 2**32.
      for (const auto& p : PrefixesOf<Ipv4Family>(db, AsNumberOf(asn), true))
        size += uint64_t{1} << (32 - p.length);
      return size;
    },
    R"(get_as_size(self, asn, /)
--

The number of IPv4 addresses the prefixes of an AS cover.

Each address counted once (the effective prefixes of
get_as_prefixes_effective()); 0 for an AS without IPv4 prefixes.
)");

  database.def(
    "get_as_size_v6",
    [](py::handle self, py::handle asn) -> py::object {
      PyDatabase& db = Self(self);
      __extension__ using Uint128 = unsigned __int128;
      Uint128 size = 0;
      // The prefixes are coalesced and so disjoint. Two /1 halves would have been joined into
      // ::/0, which means that any list without ::/0 adds up to less than 2**128 and fits the sum.
      for (const auto& p : PrefixesOf<Ipv6Family>(db, AsNumberOf(asn), true)) {
        // ::/0 alone is the whole space, 2**128, which needs one bit more.
        if (p.length == 0)
          return py::int_(1).attr("__lshift__")(128);
        // The length is at least 1 here, so the shift stays below the type's 128 bits, where a
        // shift by 128 would be undefined.
        size += Uint128{1} << (128 - p.length);
      }
      // A Python int is built from two 64-bit halves, as (high << 64) | low. For a single /32 the
      // sum is 2**96, so high is 2**32 and low is 0.
      const py::int_ high(static_cast<uint64_t>(size >> 64));
      const py::int_ low(static_cast<uint64_t>(size));
      return high.attr("__lshift__")(64).attr("__or__")(low);
    },
    R"(get_as_size_v6(self, asn, /)
--

The number of IPv6 addresses the prefixes of an AS cover, an int.

Each address counted once (the effective prefixes); 0 for an AS without
IPv6 prefixes. A /32 alone is 2**96.
)");

  database.def(
    "names",
    [](py::handle self, py::handle asn) -> py::object {
      PyDatabase& db = Self(self);
      const uint32_t number = AsNumberOf(asn);
      const std::optional<DatabaseAsName> names = db.Engine().AsName(number);
      // No record for the AS gives a plain None. A record with some parts empty still gives an
      // AsName, with None in those places.
      if (!names)
        return py::none();
      const py::object name = NameText(names->name);
      const py::object organisation = NameText(names->organisation);
      const py::object country = NameText(names->country);
      // MakeStruct() takes over a reference to each value while the three local objects release
      // their own at the end, so each needs one more. The order is that of kAsNameFields.
      return MakeStruct(gAsNameType, {name.inc_ref().ptr(), organisation.inc_ref().ptr(), country.inc_ref().ptr()});
    },
    R"(names(self, asn, /)
--

The name, organisation and country of an AS, from a database built with names.

Returns ostrel.AsName(name, organisation, country), each a str or None
when unknown; None when the database holds no names (has_names is False)
or none for this AS.

>>> db.names(15169)
ostrel.AsName(name='GOOGLE', organisation='Google Inc.', country='US')
)");

  // Has to be called while options is alive, or pybind11 would put its own signatures in front of
  // these docstrings.
  AddRpki(database);

  database.def_property_readonly(
    "has_names", [](py::handle self) { return Self(self).Engine().HasNames(); },
    "Whether the database holds AS names (it was built with 'ostrel build --names').");
  database.def_property_readonly(
    "date",
    [](py::handle self) -> py::object {
      const Database* file = Self(self).Engine().GetDatabase();
      DbProvenance provenance;
      uint32_t date = 0;
      // Evaluated left to right: provenance is read only when there is a database, and its date is
      // parsed only when the provenance was read. A failure at any step means no date, not an
      // error.
      if (file == nullptr || !file->File().Provenance(provenance) || !ParseVrpDate(provenance.date, date))
        return py::none();
      // The date is one decimal number, year * 10000 + month * 100 + day: final digits 1231 give
      // 1231 / 100 = 12 for the month and 1231 % 100 = 31 for the day.
      return py::module_::import("datetime").attr("date")(date / 10000, date / 100 % 100, date % 100);
    },
    "The date of the database's table (a datetime.date: the UTC day its inputs were taken, 'ostrel build'\n"
    "says how), or None when it has none.");
  database.def_property_readonly(
    "dates",
    [](py::handle self) -> py::object {
      py::list dates;
      // Without a database behind the engine the list stays empty, where the date property gives
      // None.
      if (const Database* file = Self(self).Engine().GetDatabase()) {
        // Looked up once, before the loop, and called for each date, whose number is laid out as
        // in the date property.
        const py::object make = py::module_::import("datetime").attr("date");
        for (const DbHistoryDate& d : DatabaseDates(*file))
          dates.append(make(d.date / 10000, d.date / 100 % 100, d.date % 100));
      }
      return dates;
    },
    "The dates of the database's tables, ascending (a list of datetime.date): every date of a database\n"
    "built from tables of several dates, the one date of a dated table, none for undated inputs.");
  // ShownPath() is borrowed from the database, so the property takes a reference of its own for
  // the caller. The type is that of the path given, str or bytes.
  database.def_property_readonly(
    "path", [](py::handle self) { return py::reinterpret_borrow<py::object>(Self(self).ShownPath()); },
    "The path the database was opened from, as given.");
  database.def("__repr__", [](py::handle self) {
    // Going through Self() means that repr() of an object whose __init__ did not run raises
    // instead of reading a database that is not there.
    const PyDatabase& db = Self(self);
    const QueryEngine& engine = db.Engine();
    return "<ostrel.Database " + std::string(py::repr(db.ShownPath())) + ": " +
           std::to_string(engine.Tables<Ipv4Family>().routes.Size()) + " IPv4 prefixes, " +
           std::to_string(engine.Tables<Ipv6Family>().routes.Size()) + " IPv6 prefixes>";
  }, "__repr__(self, /)\n--\n\nThe path and the prefix counts of each family.");
}
