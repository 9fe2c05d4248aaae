// The VRP sections of an Ostrel database (docs/ostrel-db-format.md, "VRPs"):
// one per family, optional (not required: an older reader skips them), both
// present or both absent. Each is an array of records in VRP order (network,
// length, AS, maxLength ascending), each VRP once:
//   IPv4, 12 bytes: u32 network, u8 length, u8 maxLength, u16 reserved (0), u32 AS
//   IPv6, 24 bytes: u64 high, u64 low (the network), u8 length, u8 maxLength,
//                   u16 reserved (0), u32 AS
// A record is well formed when no network bit past length is set and length
// <= maxLength <= the family's width. Opening checks only the sections'
// sizes (DbFile checks every section's offset and length against the file);
// DecodeVrps checks each record it decodes, and Verify() every record and
// the order.
#ifndef RAVEK_OSTREL_VRPSECTIONS_HH
#define RAVEK_OSTREL_VRPSECTIONS_HH

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libRavek/RavekAddressFamily.hh"
#include "libRavek/RavekRoaIndex.hh"

namespace Ravek::Ostrel {

template <typename F>
struct DbVrpRecord;

template <>
struct DbVrpRecord<Ipv4Family> {
  uint32_t network;
  uint8_t length;
  uint8_t maxLength;
  uint16_t reserved;
  uint32_t asn;
};

template <>
struct DbVrpRecord<Ipv6Family> {
  uint64_t high;
  uint64_t low;
  uint8_t length;
  uint8_t maxLength;
  uint16_t reserved;
  uint32_t asn;
};

static_assert(sizeof(DbVrpRecord<Ipv4Family>) == 12 && sizeof(DbVrpRecord<Ipv6Family>) == 24);

// The VRPs to write: both families' sections, in any order with repeats
// (they are sorted and made unique); present false writes no section.
struct DatabaseVrps {
  bool present = false;
  std::span<const Vrp<Ipv4Family>> ipv4;
  std::span<const Vrp<Ipv6Family>> ipv6;
};

// The records of vrps, in VRP order, each once.
template <typename F>
std::vector<DbVrpRecord<F>> EncodeVrps(std::span<const Vrp<F>> vrps);

// The VRPs of records, the ones that are not well formed left out and
// counted in *damaged (when given).
template <typename F>
std::vector<Vrp<F>> DecodeVrps(std::span<const DbVrpRecord<F>> records, uint64_t* damaged = nullptr);

// Every record well formed, reserved zero, in strictly ascending VRP order;
// false with the first record that is not and why.
template <typename F>
bool CheckVrpRecords(std::span<const DbVrpRecord<F>> records, std::string& reason);

}  // namespace Ravek::Ostrel

#endif
