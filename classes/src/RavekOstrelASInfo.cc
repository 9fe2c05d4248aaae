/*
 * Converts one AS record, its number, three texts and IPv4 prefixes, from and to a JSON object.
 * FromJson checks everything into local variables and assigns the members only at the end, so a
 * refused record leaves the object as it was. Only the number is required.
 */
#include "RavekOstrelASInfo.hh"

#include <vector>

namespace Ravek::Ostrel {

namespace {

// An optional string member: absent gives "", another type is an error.
bool OptionalString(const nlohmann::json& j, const char* key, std::string& out)
{
  auto it = j.find(key);
  if (it == j.end()) {
    out.clear();
    return true;
  }
  if (!it->is_string())
    return false;
  out = it->get_ref<const std::string&>();
  return true;
}

// Accepts 0 to 4294967295 and refuses 4294967296, -1 and 7018.0. The library's is_number_integer
// is also true for unsigned values, so these are taken by the first branch and the second sees
// signed ones only.
bool AsNumber(const nlohmann::json& j, uint32_t& number)
{
  uint64_t value;
  if (j.is_number_unsigned()) {
    value = j.get<uint64_t>();
  } else if (j.is_number_integer()) {
    int64_t signedValue = j.get<int64_t>();
    if (signedValue < 0)
      return false;
    value = static_cast<uint64_t>(signedValue);
  } else {
    return false;  // fractional, string, anything else
  }
  if (value > 0xffffffffu)
    return false;
  number = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

void ASInfo::Clear()
{
  _number = 0;
  _name.clear();
  _org.clear();
  _countryCode.clear();
  _nets.Clear();
}

bool ASInfo::FromJson(const nlohmann::json& j)
{
  if (!j.is_object())
    return false;
  auto numberIt = j.find("number");
  uint32_t number;
  if (numberIt == j.end() || !AsNumber(*numberIt, number))
    return false;
  std::string name, org, countryCode;
  if (!OptionalString(j, "name", name) || !OptionalString(j, "org", org) ||
      !OptionalString(j, "countryCode", countryCode))
    return false;
  // An absent "nets" gives an empty table, not the previous one, so one object can be reused for
  // record after record. A single bad element refuses the whole record; a repeated prefix is
  // stored once.
  Ipv4Routes<uint8_t> nets;
  auto netsIt = j.find("nets");
  if (netsIt != j.end()) {
    if (!netsIt->is_array())
      return false;
    for (const auto& element : *netsIt) {
      Ipv4Prefix prefix;
      if (!element.is_string() || !Ipv4Prefix::Parse(element.get_ref<const std::string&>(), prefix))
        return false;
      nets[prefix] = 1;
    }
  }
  _number = number;
  _name = std::move(name);
  _org = std::move(org);
  _countryCode = std::move(countryCode);
  _nets = std::move(nets);
  return true;
}

nlohmann::json ASInfo::ToJson() const
{
  std::vector<Ipv4Routes<uint8_t>::Entry> list;
  _nets.SortByKey(list, true);
  // Made an array at once, so that a record without prefixes writes [] and not null.
  nlohmann::json nets = nlohmann::json::array();
  for (const auto& entry : list)
    nets.push_back(entry.first.ToString());
  // Each element is a pair that begins with a string, which makes the library build an object from
  // this list rather than an array. Empty texts are written too.
  return nlohmann::json{
    {"number", _number}, {"name", _name}, {"org", _org}, {"countryCode", _countryCode}, {"nets", std::move(nets)}};
}

}  // namespace Ravek::Ostrel
