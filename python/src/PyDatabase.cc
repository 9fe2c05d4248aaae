#include "PyDatabase.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <pybind11/pybind11.h>

namespace Ravek::Ostrel::Python {

namespace {

// Raises the OSError of opening path when the file system refuses it (or it
// is a directory); returns otherwise.
void RaiseIfUnopenable(const std::string& path, PyObject* shownPath)
{
  int error = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
  } else {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
      error = EISDIR;
    ::close(fd);
  }
  if (error == 0)
    return;
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, shownPath);
  throw pybind11::error_already_set();
}

}  // namespace

PyDatabase::PyDatabase(const std::string& path, PyObject* shownPath, bool verify)
{
  if (!_engine.OpenDatabase(path, verify)) {
    RaiseIfUnopenable(path, shownPath);
    throw DatabaseError(Describe(_engine.LastFailure()));
  }
  _unrouted = PyTuple_Pack(2, Py_None, Py_None);
  if (_unrouted == nullptr)
    throw pybind11::error_already_set();
  Py_INCREF(shownPath);
  _shownPath = shownPath;
}

PyDatabase::~PyDatabase()
{
  for (Cache* caches : {_answers, _origins})
    for (unsigned fi = 0; fi < 2; ++fi)
      Release(caches[fi]);
  Py_XDECREF(_unrouted);
  Py_XDECREF(_shownPath);
}

void PyDatabase::Allocate(Cache& cache, size_t size)
{
  // calloc of a large block maps zero pages: only the slots written cost
  // memory.
  cache.slots = static_cast<PyObject**>(std::calloc(size == 0 ? 1 : size, sizeof(PyObject*)));
  cache.size = size;
  cache.failed = cache.slots == nullptr;
}

void PyDatabase::Release(Cache& cache)
{
  if (cache.slots == nullptr)
    return;
  for (size_t i = 0; i < cache.size; ++i)
    Py_XDECREF(cache.slots[i]);
  std::free(cache.slots);
  cache.slots = nullptr;
}

template <typename F>
PyObject* PyDatabase::SmallestOrigin(uint32_t entry)
{
  const auto& routes = _engine.Tables<F>().routes;
  const std::span<const uint32_t> origins = routes.Origins(entry);
  if (origins.empty())
    Py_RETURN_NONE;
  // One int per origin set, shared by the entries of the set.
  const uint32_t set = routes.OriginSetId(entry);
  Cache& cache = _origins[FamilyIndex<F>];
  if (cache.slots == nullptr && !cache.failed)
    Allocate(cache, routes.Sets().Count());
  if (cache.slots == nullptr || set >= cache.size)
    return PyLong_FromUnsignedLong(origins.front());
  if (cache.slots[set] == nullptr) {
    cache.slots[set] = PyLong_FromUnsignedLong(origins.front());
    if (cache.slots[set] == nullptr)
      return nullptr;
  }
  Py_INCREF(cache.slots[set]);
  return cache.slots[set];
}

template <typename F>
PyObject* PyDatabase::MakeAnswer(uint32_t entry, PyObject** slots)
{
  PyObject* origin = SmallestOrigin<F>(entry);
  if (origin == nullptr)
    return nullptr;
  PyObject* prefix = PrefixText<F>(entry);
  if (prefix == nullptr) {
    Py_DECREF(origin);
    return nullptr;
  }
  PyObject* answer = PyTuple_New(2);
  if (answer == nullptr) {
    Py_DECREF(origin);
    Py_DECREF(prefix);
    return nullptr;
  }
  PyTuple_SET_ITEM(answer, 0, origin);
  PyTuple_SET_ITEM(answer, 1, prefix);
  // An int (or None) and a str: never part of a reference cycle. Left to
  // the garbage collector, the answers kept would be walked by each of its
  // full passes.
  PyObject_GC_UnTrack(answer);
  if (slots != nullptr) {
    Py_INCREF(answer);
    slots[entry] = answer;
  }
  return answer;
}

template <typename F>
PyObject* PyDatabase::Origins(uint32_t entry) const
{
  const std::span<const uint32_t> origins = _engine.Tables<F>().routes.Origins(entry);
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(origins.size()));
  if (tuple == nullptr)
    return nullptr;
  for (size_t i = 0; i < origins.size(); ++i) {
    PyObject* number = PyLong_FromUnsignedLong(origins[i]);
    if (number == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), number);
  }
  return tuple;
}

template <typename F>
PyObject* PyDatabase::MakePrefixText(const typename F::Key& network, unsigned length)
{
  // ToChars may write up to MaxAddressText bytes past its start.
  char text[F::MaxPrefixText + 16];
  char* end = F::ToChars(network, text);
  *end++ = '/';
  end = std::to_chars(end, text + sizeof text, length).ptr;
  const Py_ssize_t size = end - text;
  // An ASCII str filled in place: no decoding.
  PyObject* str = PyUnicode_New(size, 127);
  if (str != nullptr)
    std::memcpy(PyUnicode_DATA(str), text, static_cast<size_t>(size));
  return str;
}

#define OSTREL_PYTHON_FAMILY(F)                                                \
  template PyObject* PyDatabase::SmallestOrigin<F>(uint32_t);                  \
  template PyObject* PyDatabase::MakeAnswer<F>(uint32_t, PyObject**);          \
  template PyObject* PyDatabase::Origins<F>(uint32_t) const;                   \
  template PyObject* PyDatabase::MakePrefixText<F>(const F::Key&, unsigned);

OSTREL_PYTHON_FAMILY(Ipv4Family)
OSTREL_PYTHON_FAMILY(Ipv6Family)

bool TextOf(PyObject* object, std::string_view& text)
{
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "an address must be a str, not %.100s", Py_TYPE(object)->tp_name);
    return false;
  }
  if (PyUnicode_IS_COMPACT_ASCII(object)) {
    text = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                            static_cast<size_t>(PyUnicode_GET_LENGTH(object)));
    return true;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) {
    // A str that has no UTF-8 (lone surrogates) is no address either: its
    // callers refuse the empty text, naming the str.
    PyErr_Clear();
    text = {};
    return true;
  }
  text = std::string_view(data, static_cast<size_t>(size));
  return true;
}

PyDatabase* Unwrap(PyObject* self)
{
  auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
  const pybind11::detail::value_and_holder held = instance->get_value_and_holder(nullptr, false);
  if (!held || !held.holder_constructed()) {
    PyErr_SetString(PyExc_ValueError, "the Database was not opened (its __init__ did not run)");
    return nullptr;
  }
  return held.value_ptr<PyDatabase>();
}

}  // namespace Ravek::Ostrel::Python
