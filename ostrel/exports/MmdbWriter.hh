// Exporting the Ostrel database as a MaxMind DB file (binary format 2.0),
// the format that IP-to-ASN readers in many languages take, in the layout of
// the widely deployed ASN databases, so that such a reader answers from our
// table without knowing about it.
//
//     MmdbOptions options;
//     MmdbReport report;
//     std::string error;
//     if (!WriteMmdb(db, "ostrel.mmdb", options, report, error)) { ... error ... }
//
// The file, in order:
//  - The search tree: a binary trie over the 128 bits of an IPv6 address,
//    node 0 its root, each node two records (bit 0, bit 1) of record_size
//    bits, big-endian: 24 (6 bytes a node), 28 (7 bytes; the high nibbles
//    of both records share the middle byte) or 32 (8 bytes), the smallest
//    that holds every record value. A record is a node number (below
//    node_count), node_count for "no data", or node_count + 16 + an offset
//    into the data section.
//  - 16 zero bytes, then the data section.
//  - "\xAB\xCD\xEFMaxMind.com" and the metadata map: database_type,
//    description {"en": ...}, languages ["en"], ip_version 6, record_size,
//    node_count, binary_format_major_version 2, binary_format_minor_version
//    0, build_epoch (the database's build time; the export of one database
//    is the same bytes every time).
//
// What an address finds: what "ostrel lookup" answers for it. IPv6
// addresses: the longest announced IPv6 prefix holding it. IPv4 addresses
// live under ::/96 (a.b.c.d is ::a.b.c.d) with the longest announced IPv4
// prefix; the IPv4-mapped ::ffff:0:0/96 leads to the same IPv4 subtree, so
// that a reader that looks an IPv4 address up through it finds it. Those two
// ranges belong to IPv4, as in the lookups (EmbeddedIpv4 in
// RavekSpecialPurpose.hh): announced IPv6 prefixes inside them are not
// exported, and one that covers them (::/0, say) answers around them. Every
// other range, those that carry IPv4 addresses in other ways (6to4
// 2002::/16, Teredo 2001::/32, NAT64 64:ff9b::/96) among them, is answered
// as announced in the IPv6 table. An address whose longest announced
// prefix has no origin has no data (the reader says "not found"), as has an
// address no announced prefix holds.
//
// The data of an announced prefix, a map:
//  - "autonomous_system_number": uint32, the smallest origin;
//  - "autonomous_system_organization": string, for a database with AS names
//    and a smallest origin that has a record: its organisation, or its name
//    when the organisation is empty (left out when both are);
//  - "ostrel_origins": array of uint32, every origin, ascending;
//  - "ostrel_prefix": string, the announced prefix ("192.0.2.0/24"; an IPv4
//    prefix as IPv4);
//  - "ostrel_rpki", only for a database with VRPs (docs/rpki.md): array of
//    strings, the RPKI state ("valid", "invalid", "not-found") of the
//    prefix with each origin, in the order of "ostrel_origins". Without
//    VRPs the file is what it was before the key existed.
// Readers ignore the keys they do not know. Each prefix's map is stored
// once however many tree records lead to it; the key strings, each
// organisation, each origin set and each RPKI state string are stored once and referenced by data
// section pointers after. Text that is not valid UTF-8 (a name) is written
// with U+FFFD for each bad sequence, as readers decode strings as UTF-8.
//
// database_type is kMmdbDatabaseType: it names this project and contains the
// type word that the geoip2 reader's asn() requires of an ASN database.
//
// Cost: the trie holds one node per bit of every exported prefix below the
// point where it leaves the others (1,023,666 nodes for the 2015
// tables of both families); the whole file is assembled in memory and then
// written.
#ifndef RAVEK_OSTREL_MMDB_WRITER_HH
#define RAVEK_OSTREL_MMDB_WRITER_HH

#include <cstdint>
#include <string>

#include <libRavek/RavekFailure.hh>

namespace Ravek::Ostrel {

class Database;

// The database_type of the export.
inline constexpr const char* kMmdbDatabaseType = "Ostrel-GeoLite2-ASN";

struct MmdbOptions {
  // The metadata's description "en"; empty: one naming the database's
  // table date, when it has one, and its tool.
  std::string description;
  // The smallest record size to use (24, 28 or 32): the writer takes the
  // smallest size from this one up that holds every record value.
  unsigned minimumRecordSize = 24;
};

struct MmdbReport {
  uint64_t nodeCount = 0;
  unsigned recordSize = 0;     // 24, 28 or 32
  uint64_t dataBytes = 0;      // the data section
  uint64_t fileBytes = 0;
  uint64_t ipv4Prefixes = 0;   // exported (with an origin)
  uint64_t ipv6Prefixes = 0;   // exported (with an origin, outside ::/96 and ::ffff:0:0/96)
  uint64_t buildEpoch = 0;
};

// The file's bytes for db, in out. False, with the failure as a record
// (status Refused, no path, the reason as the message), when the tree and
// data do not fit 32-bit records or minimumRecordSize is not 24, 28 or 32.
bool BuildMmdb(const Database& db, const MmdbOptions& options, std::string& out, MmdbReport& report,
               Failure& failure);

// Whether path may take the export of db: false, with the failure as a
// record (status Refused, path the output), when it is db's own file (the
// same file, however named), which the export would replace while reading
// it.
bool CheckMmdbOutput(const Database& db, const std::string& path, Failure& failure);

// BuildMmdb, written to path atomically (Ravek::AtomicFile): on any failure
// path is as it was, and the failure is a record naming the file and the
// reason: CheckMmdbOutput's, BuildMmdb's with path the output ("PATH:
// REASON"), or the output file's (AtomicFile::LastFailure: Unopened,
// Unwritable). Refuses db's own file (CheckMmdbOutput) before building
// anything.
bool WriteMmdb(const Database& db, const std::string& path, const MmdbOptions& options, MmdbReport& report,
               Failure& failure);

}  // namespace Ravek::Ostrel

#endif
