#include "RavekOstrelASes.hh"

#include <syslog.h>

#include <algorithm>
#include <fstream>
#include <utility>

#include <libRavek/RavekSysLogger.hh>

#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "libRavek/RavekCatalogueReader.hh"

namespace Ravek::Ostrel {

namespace {

// The exceptions as sorted, disjoint address ranges. A prefix overlaps an
// exception exactly when their ranges intersect (two prefixes are either
// nested or disjoint), so one binary search answers what a walk over every
// exception would.
class ExceptionRanges {
public:
  explicit ExceptionRanges(const std::vector<Ipv4Prefix>& exceptions)
  {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    ranges.reserve(exceptions.size());
    for (const auto& e : exceptions)
      ranges.emplace_back(e.First(), e.Last());
    std::sort(ranges.begin(), ranges.end());
    for (const auto& r : ranges) {
      if (!_ranges.empty() && r.first <= _ranges.back().second)
        _ranges.back().second = std::max(_ranges.back().second, r.second);
      else
        _ranges.push_back(r);
    }
  }

  bool Overlaps(const Ipv4Prefix& prefix) const
  {
    // The first range that ends at or after the prefix's first address.
    auto it = std::lower_bound(_ranges.begin(), _ranges.end(), prefix.First(),
                               [](const std::pair<uint32_t, uint32_t>& r, uint32_t addr) { return r.second < addr; });
    return it != _ranges.end() && it->first <= prefix.Last();
  }

private:
  std::vector<std::pair<uint32_t, uint32_t>> _ranges;
};

}  // namespace

bool ASes::Load(const std::string& jsonFile, const std::string& asdbFile)
{
  if (!FromJsonFile(jsonFile))
    return false;
  for (auto& [number, info] : _asMap)
    info.Nets().Clear();
  if (LoadASDb(asdbFile))
    return true;
  SysLogger::Log(__FILE_NAME__, __LINE__, __PRETTY_FUNCTION__, LOG_ERR, "Failed to load ASdb file '%s'",
                 asdbFile.c_str());
  return false;
}

bool ASes::FromJsonFile(const std::string& filePath)
{
  _asMap.clear();
  std::ifstream is(filePath);
  if (!is)
    return false;
  const CatalogueReading reading = ReadCatalogue(is, AsRecordFields::Full, [this](AsRecord& record) {
    ASInfo info;
    info.Number(record.number);
    info.Name(record.name);
    info.Org(record.org);
    info.CountryCode(record.countryCode);
    info.Nets() = std::move(record.nets);
    _asMap.insert_or_assign(info.Number(), std::move(info));
  });
  switch (reading.fault) {
    case CatalogueReading::Fault::None:
      return true;
    case CatalogueReading::Fault::NotARecord:
      SysLogger::Log(__FILE_NAME__, __LINE__, __PRETTY_FUNCTION__, LOG_ERR, "Failed to load ASInfo from JSON");
      return false;
    default:
      // Which records a file that is not a catalogue holds, it does not
      // say: none are kept. This covers an object that names a member
      // twice, since which of its values is meant the file does not say.
      _asMap.clear();
      return false;
  }
}

bool ASes::LoadASDb(const std::string& asdbFile)
{
  AS2Ipv4NetDb asdb;
  if (!asdb.Load(asdbFile))
    return false;
  bool found = false;
  const auto& nets = asdb.Nets();
  for (auto& [number, info] : _asMap) {
    auto it = nets.find(number);
    if (it != nets.end()) {
      info.Nets(it->second);
      found = true;
    }
  }
  return found;
}

nlohmann::json ASes::ToJson() const
{
  nlohmann::json j;
  if (_asMap.empty())
    return j;
  j["ASes"] = nlohmann::json::array();
  size_t i = 0;
  for (const auto& [number, info] : _asMap)
    j["ASes"][i++] = info.ToJson();
  return j;
}

void ASes::Coalesce()
{
  // One run is final (RavekIpv4Routes.hh): a second would change nothing.
  for (auto& [number, info] : _asMap)
    info.Nets().Coalesce();
}

bool ASes::MakePfList(std::vector<Ipv4Prefix>& pfList, const std::vector<Ipv4Prefix>& exceptions) const
{
  const ExceptionRanges excluded(exceptions);
  Ipv4Routes<uint8_t> merged;
  // Whether a prefix is accepted depends only on the prefix and the
  // exceptions, so the records' tables are walked in their own order.
  for (const auto& [number, info] : _asMap) {
    const auto& hashMaps = info.Nets().HashMaps();
    for (size_t len = 0; len < hashMaps.size(); ++len) {
      for (const auto& entry : hashMaps[len]) {
        Ipv4Prefix prefix(entry.first, static_cast<uint8_t>(len));
        if (!excluded.Overlaps(prefix))
          merged[prefix] = 1;
      }
    }
  }
  // Every exception test is done: pfList may be the exceptions vector.
  pfList.clear();
  merged.Coalesce();
  std::vector<Ipv4Routes<uint8_t>::Entry> list;
  merged.SortByKey(list, true);
  pfList.reserve(list.size());
  for (const auto& entry : list)
    pfList.push_back(entry.first);
  return !pfList.empty();
}

}  // namespace Ravek::Ostrel
