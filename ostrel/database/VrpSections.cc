/*
 * Converts VRPs to and from their stored records, and opens and verifies the two VRP sections of a
 * Database. EncodeVrps writes sorted, distinct records; DecodeVrps and CheckVrpRecords share the
 * WellFormed test, but the first skips a bad record where the second rejects the whole section.
 * OpenVrps must run before CheckVrps, which reads the arrays it leaves in _vrps.
 */
#include "ostrel/database/VrpSections.hh"

namespace Ravek::Ostrel {

namespace {

// The 0 fills the reserved bits, which CheckVrpRecords requires to be zero.
DbVrpRecord<Ipv4Family> Record(const Vrp<Ipv4Family>& v) { return {v.network, v.length, v.maxLength, 0, v.asn}; }
DbVrpRecord<Ipv6Family> Record(const Vrp<Ipv6Family>& v)
{
  return {v.network.High(), v.network.Low(), v.length, v.maxLength, 0, v.asn};
}
Ipv4Family::Key Network(const DbVrpRecord<Ipv4Family>& r) { return r.network; }
Ipv6Family::Key Network(const DbVrpRecord<Ipv6Family>& r) { return Ipv6Address(r.high, r.low); }

template <typename F>
bool WellFormed(const DbVrpRecord<F>& r)
{
  return r.length <= r.maxLength && r.maxLength <= F::Bits && F::Masked(Network(r), r.length) == Network(r);
}

template <typename F>
Vrp<F> VrpOf(const DbVrpRecord<F>& r)
{
  return {Network(r), r.length, r.maxLength, r.asn};
}

}  // namespace

template <typename F>
std::vector<DbVrpRecord<F>> EncodeVrps(std::span<const Vrp<F>> vrps)
{
  std::vector<Vrp<F>> sorted(vrps.begin(), vrps.end());
  SortUniqueVrps(sorted);
  std::vector<DbVrpRecord<F>> records;
  records.reserve(sorted.size());
  for (const Vrp<F>& v : sorted)
    records.push_back(Record(v));
  return records;
}

// Adds to *damaged without resetting it, so the caller sets the starting value and can total both
// families in one counter. A record whose only fault is its reserved bits is still decoded.
template <typename F>
std::vector<Vrp<F>> DecodeVrps(std::span<const DbVrpRecord<F>> records, uint64_t* damaged)
{
  std::vector<Vrp<F>> vrps;
  vrps.reserve(records.size());
  for (const DbVrpRecord<F>& r : records) {
    if (WellFormed(r))
      vrps.push_back(VrpOf(r));
    else if (damaged != nullptr)
      ++*damaged;
  }
  return vrps;
}

template <typename F>
bool CheckVrpRecords(std::span<const DbVrpRecord<F>> records, std::string& reason)
{
  const std::string section = std::string(F::Bits == 32 ? "ipv4" : "ipv6") + " VRPs: record ";
  for (size_t i = 0; i < records.size(); ++i) {
    const DbVrpRecord<F>& r = records[i];
    if (!WellFormed(r) || r.reserved != 0) {
      reason = section + std::to_string(i) +
               " is not a VRP (host bits set, a length above its maxLength, a maxLength above " +
               std::to_string(F::Bits) + ", or reserved bits set)";
      return false;
    }
    // The order is strict, so a duplicate fails as well. The record before has already passed
    // WellFormed in the previous round.
    if (i > 0 && !VrpLess(VrpOf(records[i - 1]), VrpOf(r))) {
      reason = section + std::to_string(i) + " is not above the one before it in VRP order";
      return false;
    }
  }
  return true;
}

template std::vector<DbVrpRecord<Ipv4Family>> EncodeVrps(std::span<const Vrp<Ipv4Family>>);
template std::vector<DbVrpRecord<Ipv6Family>> EncodeVrps(std::span<const Vrp<Ipv6Family>>);
template std::vector<Vrp<Ipv4Family>> DecodeVrps(std::span<const DbVrpRecord<Ipv4Family>>, uint64_t*);
template std::vector<Vrp<Ipv6Family>> DecodeVrps(std::span<const DbVrpRecord<Ipv6Family>>, uint64_t*);
template bool CheckVrpRecords(std::span<const DbVrpRecord<Ipv4Family>>, std::string&);
template bool CheckVrpRecords(std::span<const DbVrpRecord<Ipv6Family>>, std::string&);

}  // namespace Ravek::Ostrel

// Database's VRP sections, here beside their layout.
#include "ostrel/database/Database.hh"

namespace Ravek::Ostrel {

// Clears _vrps first and fills it only once both arrays are in hand, so a failure leaves no
// half-set state. Having neither section is valid; having just one is an error, even if the other
// family has no VRPs to store.
bool Database::OpenVrps()
{
  _vrps = {};
  const DbSection* ipv4 = _file.Find(DbSectionType::Ipv4Vrps);
  const DbSection* ipv6 = _file.Find(DbSectionType::Ipv6Vrps);
  if (ipv4 == nullptr && ipv6 == nullptr)
    return true;
  if (ipv4 == nullptr || ipv6 == nullptr)
    return Fail(ipv4 == nullptr ? "ipv6 VRPs without ipv4 VRPs" : "ipv4 VRPs without ipv6 VRPs");
  // DbFile checked each section's offset, length and element size against
  // the file; only a misaligned buffer fails here.
  const auto records4 = _file.Array<DbVrpRecord<Ipv4Family>>(DbSectionType::Ipv4Vrps);
  const auto records6 = _file.Array<DbVrpRecord<Ipv6Family>>(DbSectionType::Ipv6Vrps);
  if (!records4 || !records6)
    return Fail("VRPs: not arrays of VRP records in place");
  _vrps = {true, *records4, *records6};
  return true;
}

// Without VRP sections both arrays are empty and the check passes. IPv6 is checked only after IPv4
// passes, so at most one reason is reported.
bool Database::CheckVrps()
{
  std::string reason;
  if (CheckVrpRecords(_vrps.ipv4, reason) && CheckVrpRecords(_vrps.ipv6, reason))
    return true;
  Damaged(reason, std::nullopt);
  return false;
}

}  // namespace Ravek::Ostrel
