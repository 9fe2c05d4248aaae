// Route origin validation of a database's announcements against the VRPs
// it holds (ostrel/database/VrpSections.hh, libRavek/RavekRoaIndex.hh): the
// report of "ostrel rpki" and the figures "ostrel stats" adds.
//
// Every announcement is a (prefix, origin) pair: a prefix with several
// origins gives one pair per origin, each validated on its own, and a prefix
// without origin none. The report walks them in the database's prefix order,
// IPv4 then IPv6, each prefix's origins ascending. Building the index reads
// every VRP record once (O(v log v) at worst, O(v) for records in order, as
// a database stores them); each pair then costs one walk of the index.
#ifndef RAVEK_OSTREL_RPKI_HH
#define RAVEK_OSTREL_RPKI_HH

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libRavek/RavekRoaIndex.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/JsonWriter.hh"
#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel {

struct RpkiOptions {
  std::optional<uint32_t> asn;        // only the pairs of this origin
  std::optional<RoaState> state;      // only the pairs of this state
  bool json = false;
};

// "valid", "invalid", "not-found" as a state; false for anything else.
bool ParseRoaState(std::string_view text, RoaState& state);

// The pairs options asks for, one a line: text "PREFIX<TAB>ORIGIN<TAB>STATE
// <TAB>REASON" (REASON "-" for valid and not-found, else "as" or "length"),
// JSON lines {"prefix": "192.0.2.0/24", "origin": 64500, "state": "invalid",
// "reason": "as"} (reason null for valid and not-found). db must hold VRPs
// (HasVrps). Returns the number of lines.
uint64_t WriteRpkiReport(const Database& db, const RpkiOptions& options, OutputBuffer& out);

// The pairs of each state of one family.
struct RpkiCounts {
  uint64_t valid = 0;
  uint64_t invalid = 0;
  uint64_t notFound = 0;
  uint64_t vrps = 0;     // VRPs of the family in the database
  uint64_t damaged = 0;  // VRP records left out as not well formed
};
template <typename F>
RpkiCounts CountRpkiStates(const Database& db);

// What stats adds for a database with VRPs: text rows (label, value), the
// VRP files of the provenance (when given) then per family the VRPs and
// the pairs of each state; and the same figures as the JSON member "rpki".
std::vector<std::pair<std::string, std::string>> RpkiStatsRows(const Database& db, const DbProvenance* provenance);
void RpkiStatsJson(JsonWriter<OutputBuffer>& json, const Database& db);

}  // namespace Ravek::Ostrel

#endif
