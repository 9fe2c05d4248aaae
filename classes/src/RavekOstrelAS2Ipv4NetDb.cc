/*
 * Holds, for each AS number, the IPv4 prefixes it originates, and moves that table to and from a
 * binary stream. Loading from an Ipv4Net2ASDb turns its prefix-to-AS table round; Write and Read
 * mirror each other field by field, and the path forms of Save and Load wrap them with a file. A
 * load empties the table before filling it, but a path that cannot be opened leaves the old
 * content in place.
 */
#include "RavekOstrelAS2Ipv4NetDb.hh"

#include <algorithm>
#include <fstream>
#include <vector>

#include <libRavek/RavekAtomicFile.hh>
#include <libRavek/RavekStreamIO.hh>

namespace Ravek::Ostrel {

bool AS2Ipv4NetDb::Load(const Ipv4Net2ASDb& db)
{
  _asNets.clear();
  // Every (AS, prefix) pair first, grouped by AS and mask length, so that
  // each table is sized once before it is filled: growing tens of thousands
  // of small hash maps by rehashing costs more than the entries themselves.
  struct Origin {
    uint32_t as;
    uint8_t maskLen;
    ipv4addr_t network;
  };
  std::vector<Origin> origins;
  const auto& hashMaps = db.Entries().HashMaps();
  for (size_t len = 0; len < hashMaps.size(); ++len)
    for (const auto& [network, ases] : hashMaps[len])
      for (uint32_t as : ases)
        origins.push_back(Origin{as, static_cast<uint8_t>(len), network.Raw()});
  // Origins (64500, /24), (64496, /24), (64500, /16) come out as 64496 /24, 64500 /16, 64500 /24.
  // The loops below rely on this: each AS is one run, and within it each mask length is one run
  // whose length is the table size to reserve.
  std::sort(origins.begin(), origins.end(), [](const Origin& o1, const Origin& o2) {
    return o1.as != o2.as ? o1.as < o2.as : o1.maskLen < o2.maskLen;
  });

  size_t asCount = 0;
  for (size_t i = 0; i < origins.size(); ++i)
    asCount += i == 0 || origins[i].as != origins[i - 1].as;
  _asNets.reserve(asCount);
  for (size_t i = 0; i < origins.size();) {
    Ipv4Routes<uint8_t>& nets = _asNets[origins[i].as];
    const uint32_t as = origins[i].as;
    while (i < origins.size() && origins[i].as == as) {
      const uint8_t maskLen = origins[i].maskLen;
      size_t end = i;
      while (end < origins.size() && origins[end].as == as && origins[end].maskLen == maskLen)
        ++end;
      nets.Reserve(maskLen, end - i);
      for (; i < end; ++i)
        nets[Ipv4Prefix(Ipv4Address(origins[i].network), maskLen)] = 1;
    }
  }
  // False when no prefix of db has an origin AS.
  return !_asNets.empty();
}

// The layout is the AS count, then for each AS its number and its count of non-empty mask lengths,
// then for each of those the length, the number of prefixes and their addresses. Read takes the
// same fields in the same order and widths, so the two must change together, and a change makes
// files already saved unreadable.
std::ostream& AS2Ipv4NetDb::Write(std::ostream& os) const
{
  if (!StreamIO::Write(os, static_cast<uint32_t>(_asNets.size())))
    return os;
  for (const auto& [as, nets] : _asNets) {
    const auto& hashMaps = nets.HashMaps();
    // At most 33 groups, lengths 0 to 32, so a byte is enough. The count must agree with the
    // lengths that the loop below does not pass over.
    uint8_t groups = 0;
    for (const auto& hm : hashMaps)
      groups += hm.empty() ? 0 : 1;
    if (!StreamIO::Write(os, as) || !StreamIO::Write(os, groups))
      return os;
    for (size_t len = 0; len < hashMaps.size(); ++len) {
      const auto& hm = hashMaps[len];
      if (hm.empty())
        continue;
      if (!StreamIO::Write(os, static_cast<uint8_t>(len)) || !StreamIO::Write(os, static_cast<uint32_t>(hm.size())))
        return os;
      for (const auto& entry : hm)
        if (!entry.first.Write(os))
          return os;
    }
  }
  return os;
}

std::istream& AS2Ipv4NetDb::Read(std::istream& is)
{
  _asNets.clear();
  uint32_t asCount = 0;
  // A count of 0 is a valid, empty table: the stream stays good.
  if (!StreamIO::Read(is, asCount) || asCount == 0)
    return is;
  for (uint32_t i = 0; i < asCount; ++i) {
    uint32_t as = 0;
    uint8_t groups = 0;
    if (!StreamIO::Read(is, as) || !StreamIO::Read(is, groups))
      return is;
    for (uint8_t g = 0; g < groups; ++g) {
      uint8_t maskLen = 0;
      uint32_t count = 0;
      if (!StreamIO::Read(is, maskLen) || !StreamIO::Read(is, count))
        return is;
      if (maskLen > 32) {
        // No table can hold such a prefix: the file is damaged or not ours.
        is.setstate(std::ios::failbit);
        return is;
      }
      for (uint32_t n = 0; n < count; ++n) {
        Ipv4Address network;
        if (!network.Read(is))
          return is;
        // An AS gets its entry with its first prefix, so one with no groups leaves none. When a
        // later read fails, the prefixes stored up to then stay in the table.
        _asNets[as][Ipv4Prefix(network, maskLen)] = 1;
      }
    }
  }
  return is;
}

bool AS2Ipv4NetDb::Load(const std::string& path)
{
  std::ifstream is(path);
  if (!is)
    return false;
  return static_cast<bool>(Read(is));
}

bool AS2Ipv4NetDb::Save(const std::string& path) const
{
  AtomicFile file;
  if (!file.Open(path))
    return false;
  Write(file.Stream());
  return file.Commit();
}

}  // namespace Ravek::Ostrel
