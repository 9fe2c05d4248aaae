/*
 * Turns route origin validation results into Python tuples. Both entry points get their family's
 * index through IndexOf, which fills a slot held by the PyDatabase, and convert each result with
 * StateTuple. A database must be present by then, because IndexOf dereferences its pointer
 * unchecked: OriginStates tests HasVrps itself, RpkiState leaves that to its caller.
 */
#include "PyRpki.hh"

#include <memory>

namespace Ravek::Ostrel::Python {

namespace {

template <typename F>
const RoaIndex<F>& IndexOf(PyDatabase& db)
{
  std::shared_ptr<RpkiIndexes>& roas = db.Roas();
  if (roas == nullptr) {
    const Database& file = *db.Engine().GetDatabase();
    auto made = std::make_shared<RpkiIndexes>();
    made->ipv4 = RoaIndex<Ipv4Family>(DecodeVrps(file.VrpRecords<Ipv4Family>()));
    made->ipv6 = RoaIndex<Ipv6Family>(DecodeVrps(file.VrpRecords<Ipv6Family>()));
    // Stored only once both families are built, so an exception while decoding leaves the slot
    // null and the next call starts over.
    roas = std::move(made);
  }
  if constexpr (F::Bits == 32)
    return roas->ipv4;
  else
    return roas->ipv6;
}

PyObject* StateTuple(const RoaResult& result)
{
  PyObject* state = PyUnicode_FromString(RoaStateName(result.state));
  if (state == nullptr)
    return nullptr;
  // None is returned as a new reference too, so either branch yields one that the tuple can own.
  PyObject* reason = result.reason == RoaReason::None ? Py_NewRef(Py_None) : PyUnicode_FromString(RoaReasonName(result.reason));
  if (reason == nullptr) {
    Py_DECREF(state);
    return nullptr;
  }
  PyObject* tuple = PyTuple_New(2);
  if (tuple == nullptr) {
    Py_DECREF(state);
    Py_DECREF(reason);
    return nullptr;
  }
  // PyTuple_SET_ITEM steals the reference, so neither string is released here.
  PyTuple_SET_ITEM(tuple, 0, state);
  PyTuple_SET_ITEM(tuple, 1, reason);
  return tuple;
}

}  // namespace

bool HasVrps(const PyDatabase& db)
{
  const Database* file = db.Engine().GetDatabase();
  return file != nullptr && file->HasVrps();
}

template <typename F>
PyObject* RpkiState(PyDatabase& db, const typename F::Key& network, unsigned length, uint32_t asn)
{
  return StateTuple(IndexOf<F>(db).Validate(network, length, asn));
}

template <typename F>
PyObject* OriginStates(PyDatabase& db, uint32_t entry)
{
  if (!HasVrps(db))
    Py_RETURN_NONE;
  const auto& routes = db.Engine().Tables<F>().routes;
  if (entry >= routes.Size())
    return PyTuple_New(0);
  const RoaIndex<F>& index = IndexOf<F>(db);
  const std::span<const uint32_t> origins = routes.Origins(entry);
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(origins.size()));
  if (tuple == nullptr)
    return nullptr;
  for (size_t i = 0; i < origins.size(); ++i) {
    PyObject* state = StateTuple(index.Validate(routes.Network(entry), routes.Length(entry), origins[i]));
    if (state == nullptr) {
      // Releasing the tuple also releases the i states already placed; the slots not yet filled
      // are null and are skipped.
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), state);
  }
  return tuple;
}

#define OSTREL_PYTHON_RPKI_FAMILY(F)                                                   \
  template PyObject* RpkiState<F>(PyDatabase&, const F::Key&, unsigned, uint32_t);     \
  template PyObject* OriginStates<F>(PyDatabase&, uint32_t);

// The templates are defined in this source file, so other sources can link only against the
// families instantiated here.
OSTREL_PYTHON_RPKI_FAMILY(Ipv4Family)
OSTREL_PYTHON_RPKI_FAMILY(Ipv6Family)

}  // namespace Ravek::Ostrel::Python
