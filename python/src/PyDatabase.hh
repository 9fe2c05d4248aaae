// The Python module's view of an Ostrel database: a QueryEngine over the
// mapped file, and the Python objects its answers are made of, kept per
// announced prefix so that answering the same prefix again costs a
// reference count, not new objects.
//
// Everything here that touches a Python object runs with the GIL held. The
// lookups themselves (QueryEngine over the mapped file) read only the file
// and may run without it: the bulk calls release the GIL around them.
//
// Memory: the answer of an entry (the tuple (smallest origin, prefix), its
// prefix str and origin int) is made the first time the entry answers and
// kept while the database is open, at most one per announced prefix: about
// 150 bytes per prefix answered, plus 8 bytes per prefix of the table for
// the slots, allocated (as untouched zero pages) at the first answer of a
// family.
#ifndef OSTREL_PYTHON_PYDATABASE_HH
#define OSTREL_PYTHON_PYDATABASE_HH

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel::Python {

// The database could be read but is not one this reader answers from
// (damaged, cut, another format): raised as ostrel.DatabaseError, a
// ValueError.
class DatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Index of a family in per-family arrays: 0 for IPv4, 1 for IPv6.
template <typename F>
constexpr unsigned FamilyIndex = F::Bits == 32 ? 0 : 1;

struct RpkiIndexes;  // PyRpki.hh

class PyDatabase {
public:
  // Opens the database at path (the file system's bytes of the name) and,
  // with verify, checks every checksum and table first. Throws
  // pybind11::error_already_set with OSError (FileNotFoundError,
  // PermissionError, IsADirectoryError, ...) when the file cannot be opened
  // and DatabaseError when it is not a database that can be answered from.
  // shownPath is the name for messages and the OSError's filename.
  PyDatabase(const std::string& path, PyObject* shownPath, bool verify);
  ~PyDatabase();
  PyDatabase(const PyDatabase&) = delete;
  PyDatabase& operator=(const PyDatabase&) = delete;

  const QueryEngine& Engine() const { return _engine; }
  // The path as given (a str or bytes object), borrowed.
  PyObject* ShownPath() const { return _shownPath; }

  // The answer of entry of family F as lookup() gives it, a new reference:
  // (smallest origin or None, prefix) for an entry, (None, None) for
  // NoEntry. Null, with MemoryError set, when an object cannot be made.
  template <typename F>
  PyObject* Answer(uint32_t entry)
  {
    if (entry >= _engine.Tables<F>().routes.Size()) {
      Py_INCREF(_unrouted);
      return _unrouted;
    }
    PyObject** slots = Slots<F>();
    if (slots != nullptr && slots[entry] != nullptr) {
      Py_INCREF(slots[entry]);
      return slots[entry];
    }
    return MakeAnswer<F>(entry, slots);
  }
  // The slot array of family F (null when it could not be allocated): for
  // the bulk calls, which read the slots directly and prefetch them.
  template <typename F>
  PyObject** Slots()
  {
    Cache& cache = _answers[FamilyIndex<F>];
    if (cache.slots == nullptr && !cache.failed)
      Allocate(cache, _engine.Tables<F>().routes.Size());
    return cache.slots;
  }
  // Asks the processor to fetch what making the answer of entry reads.
  template <typename F>
  void PrefetchEntry(uint32_t entry) const
  {
    const auto& data = _engine.Tables<F>().routes.Data();
    if (entry < data.networks.size()) {
      __builtin_prefetch(&data.networks[entry]);
      __builtin_prefetch(&data.lengths[entry]);
      __builtin_prefetch(&data.originSetIds[entry]);
    }
  }
  // The answer of entry made and, when slots is given, kept there.
  template <typename F>
  PyObject* MakeAnswer(uint32_t entry, PyObject** slots);
  // The shared (None, None), borrowed.
  PyObject* Unrouted() const { return _unrouted; }
  // The VRP indexes (PyRpki.hh), null until their first use.
  std::shared_ptr<RpkiIndexes>& Roas() { return _roas; }

  // The smallest origin of entry as an int, None when it has none; a new
  // reference (null on MemoryError).
  template <typename F>
  PyObject* SmallestOrigin(uint32_t entry);
  // Every origin of entry, ascending, as a tuple of ints.
  template <typename F>
  PyObject* Origins(uint32_t entry) const;
  // The prefix of entry as a str.
  template <typename F>
  PyObject* PrefixText(uint32_t entry) const
  {
    const auto& routes = _engine.Tables<F>().routes;
    return MakePrefixText<F>(routes.Network(entry), routes.Length(entry));
  }
  template <typename F>
  static PyObject* MakePrefixText(const typename F::Key& network, unsigned length);

private:
  // Python objects per index, zero pages until first written.
  struct Cache {
    PyObject** slots = nullptr;
    size_t size = 0;
    bool failed = false;  // the allocation failed: answer without keeping
  };
  static void Allocate(Cache& cache, size_t size);
  static void Release(Cache& cache);

  QueryEngine _engine;
  PyObject* _shownPath = nullptr;
  PyObject* _unrouted = nullptr;
  Cache _answers[2];  // per entry: (origin, prefix)
  Cache _origins[2];  // per origin set id: the smallest origin, an int
  std::shared_ptr<RpkiIndexes> _roas;
};

// The text of a query argument: the characters of a str (ASCII in place,
// else its UTF-8; empty for a str that has none, with lone surrogates).
// False, with TypeError set, for anything else.
bool TextOf(PyObject* object, std::string_view& text);

// The database behind a Database object, or null with an exception set
// when its __init__ did not run (a subclass that skips it).
PyDatabase* Unwrap(PyObject* self);

}  // namespace Ravek::Ostrel::Python

#endif
