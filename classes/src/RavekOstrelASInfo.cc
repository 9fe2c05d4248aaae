/*
 * Turns one AS record into JSON and back. FromJson reads into a separate reader and moves the
 * result into the members after the whole record was accepted, so a refused record leaves the
 * object as it was.
 */
#include "RavekOstrelASInfo.hh"

#include <utility>
#include <vector>

#include "libRavek/RavekCatalogueReader.hh"

namespace Ravek::Ostrel {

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
  AsRecordReader reader(AsRecordFields::Full);
  if (!FeedAsRecord(j, reader))
    return false;
  AsRecord& record = reader.Record();
  _number = record.number;
  _name = std::move(record.name);
  _org = std::move(record.org);
  _countryCode = std::move(record.countryCode);
  _nets = std::move(record.nets);
  return true;
}

nlohmann::json ASInfo::ToJson() const
{
  std::vector<Ipv4Routes<uint8_t>::Entry> list;
  // The prefixes lie in hash maps, so sorting them gives the JSON list a fixed order.
  _nets.SortByKey(list, true);
  nlohmann::json nets = nlohmann::json::array();
  for (const auto& entry : list)
    nets.push_back(entry.first.ToString());
  return nlohmann::json{
    {"number", _number}, {"name", _name}, {"org", _org}, {"countryCode", _countryCode}, {"nets", std::move(nets)}};
}

}  // namespace Ravek::Ostrel
