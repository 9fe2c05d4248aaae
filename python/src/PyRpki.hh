// Route origin validation from Python (docs/rpki.md): Database.has_vrps,
// Database.rpki() and the per-origin states of Database.lookup_all(), from
// the VRPs a database holds (ostrel/database/VrpSections.hh).
//
// The validation index of each family (RavekRoaIndex.hh) is built from the
// database's VRP records the first time a call needs it, with the GIL held,
// and kept while the database is open: O(v) for v VRPs in the database's
// order, about 8 bytes a VRP and 2 * sizeof(Key) + 8 bytes a VRP prefix.
// Each validation is then one walk of the index.
#ifndef OSTREL_PYTHON_PYRPKI_HH
#define OSTREL_PYTHON_PYRPKI_HH

#include <libRavek/RavekRoaIndex.hh>

#include "PyDatabase.hh"

namespace Ravek::Ostrel::Python {

struct RpkiIndexes {
  RoaIndex<Ipv4Family> ipv4;
  RoaIndex<Ipv6Family> ipv6;
};

// Whether the database holds VRPs.
bool HasVrps(const PyDatabase& db);

// ("valid" | "invalid" | "not-found", None | "as" | "length") for the route
// network/length with origin asn; db holds VRPs. A new reference, null with
// MemoryError set.
template <typename F>
PyObject* RpkiState(PyDatabase& db, const typename F::Key& network, unsigned length, uint32_t asn);

// The states of each origin of entry, in the order of its origins, as a
// tuple of RpkiState tuples; None when db holds no VRPs. A new reference,
// null with MemoryError set.
template <typename F>
PyObject* OriginStates(PyDatabase& db, uint32_t entry);

}  // namespace Ravek::Ostrel::Python

#endif
