// The AS catalogue: one ASInfo record per AS number, in ascending order.
//
// Load() joins two files by AS number: a JSON document {"ASes": [record,
// ...]} (the records' JSON form is in RavekOstrelASInfo.hh) and an
// AS-to-prefix database file written by mkostreldb. An AS is catalogued only
// when the JSON document lists it; its prefixes are exactly those the
// database holds for it. MakePfList() turns the catalogue into one coalesced,
// sorted prefix list without the prefixes that overlap given exceptions.
//
// Failures are false results; two of them are also logged through
// SysLogger at LOG_ERR: "Failed to load ASInfo from JSON" (a record the JSON
// conversion rejects) and "Failed to load ASdb file '%s'" (a database that
// does not load or holds none of the catalogued ASes).
#ifndef RAVEK_OSTREL_ASES_HH
#define RAVEK_OSTREL_ASES_HH

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <libRavek/RavekIpv4Prefix.hh>

#include "RavekOstrelASInfo.hh"

namespace Ravek::Ostrel {

class ASes {
public:
  // Replaces the catalogue from the JSON file and the database file. What a
  // failure leaves: an empty catalogue when the JSON file cannot be opened,
  // read (a directory, say), parsed, names a member twice in one of its
  // objects (at any depth) or has no "ASes" array; the records before a
  // rejected record, with what their JSON gave them; every JSON record with
  // no prefixes when the database does not load or holds none of them.
  bool Load(const std::string& jsonFile, const std::string& asdbFile);

  // {"ASes": [record, ...]} in ascending AS order; JSON null when empty.
  nlohmann::json ToJson() const;

  std::map<uint32_t, ASInfo>& ASMap() { return _asMap; }
  const std::map<uint32_t, ASInfo>& ASMap() const { return _asMap; }

  // Replaces pfList by the coalesced, ascending list of every catalogued
  // prefix that neither covers nor lies inside any of exceptions; the same
  // vector may be passed as both arguments. True when the list is not empty.
  bool MakePfList(std::vector<Ipv4Prefix>& pfList, const std::vector<Ipv4Prefix>& exceptions) const;

private:
  bool FromJsonFile(const std::string& filePath);
  bool LoadASDb(const std::string& asdbFile);
  // Coalesces every record's table.
  void Coalesce();

  std::map<uint32_t, ASInfo> _asMap;
};

}  // namespace Ravek::Ostrel

#endif
