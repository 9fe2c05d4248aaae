// Database.lookup_arrays(addresses): the longest matches of a NumPy array of
// addresses as arrays (origin, prefix length, network, every origin).
#ifndef OSTREL_PYTHON_PYARRAYS_HH
#define OSTREL_PYTHON_PYARRAYS_HH

#include "PyDatabase.hh"

namespace Ravek::Ostrel::Python {

PyObject* LookupArrays(PyObject* self, PyObject* addresses);
extern const char* const kLookupArraysDoc;

}  // namespace Ravek::Ostrel::Python

#endif
