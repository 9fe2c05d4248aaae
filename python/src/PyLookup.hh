// The lookups of the Python module that are written against the CPython API
// directly, for speed: lookup() and lookup_many() as METH_O methods (one
// argument, no argument conversion layer), and the parsing of queries with
// the reasons a text is refused.
#ifndef OSTREL_PYTHON_PYLOOKUP_HH
#define OSTREL_PYTHON_PYLOOKUP_HH

#include "PyDatabase.hh"

namespace Ravek::Ostrel::Python {

// Database.lookup(address) and Database.lookup_many(addresses).
PyObject* Lookup(PyObject* self, PyObject* address);
PyObject* LookupMany(PyObject* self, PyObject* addresses);
extern const char* const kLookupDoc;
extern const char* const kLookupManyDoc;

// Parses an address or (when prefixes are allowed) a prefix of either
// family from a str; false, with TypeError or a ValueError naming the text
// and the reason set, when it is none.
bool ParseQuery(PyObject* object, bool prefixAllowed, DatabaseQuery& query);

}  // namespace Ravek::Ostrel::Python

#endif
