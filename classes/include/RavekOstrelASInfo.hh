// One autonomous system of the AS catalogue: its number, name, organisation,
// country code and the prefixes it originates (a prefix table used as a set).
//
// JSON form of a record, the one form read by FromJson and written by ToJson:
//   {"number": 15169, "name": "GOOGLE", "org": "Google Inc.",
//    "countryCode": "US", "nets": ["8.8.8.0/24", ...]}
// "number" (an unsigned integer up to 4294967295) is required; the three
// strings and "nets" (prefix texts "a.b.c.d/len") are optional and empty
// when absent; other members are ignored. ToJson writes all five members,
// "nets" in ascending prefix order.
#ifndef RAVEK_OSTREL_ASINFO_HH
#define RAVEK_OSTREL_ASINFO_HH

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include <libRavek/RavekIpv4Routes.hh>

namespace Ravek::Ostrel {

class ASInfo {
public:
  uint32_t Number() const { return _number; }
  uint32_t Number(uint32_t number) { return _number = number; }
  const std::string& Name() const { return _name; }
  const std::string& Name(const std::string& name) { return _name = name; }
  const std::string& Org() const { return _org; }
  const std::string& Org(const std::string org) { return _org = org; }
  const std::string& CountryCode() const { return _countryCode; }
  const std::string& CountryCode(const std::string& countryCode) { return _countryCode = countryCode; }
  const Ipv4Routes<uint8_t>& Nets() const { return _nets; }
  Ipv4Routes<uint8_t>& Nets() { return _nets; }
  // Replaces the prefixes by a copy of nets (no merge).
  Ipv4Routes<uint8_t>& Nets(const Ipv4Routes<uint8_t>& nets) { return _nets = nets; }

  // Resets every field: number 0, empty strings, no prefixes.
  void Clear();

  // Fills the record from one JSON value in the form above. Total: for any
  // other value it returns false, throws nothing and leaves the record as
  // it was.
  bool FromJson(const nlohmann::json& j);
  nlohmann::json ToJson() const;

private:
  uint32_t _number = 0;
  std::string _name;
  std::string _org;
  std::string _countryCode;
  Ipv4Routes<uint8_t> _nets;
};

}  // namespace Ravek::Ostrel

#endif
