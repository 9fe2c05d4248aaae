// Validated ROA payloads (VRPs) as relying-party software exports them, and
// local exceptions to them (SLURM, RFC 8416), read for route origin
// validation (libRavek/RavekRoaIndex.hh).
//
// A VRP file is gzip, bzip2 or plain text (ReadCompressedText), and its
// decoded text tells its form: a text whose first byte that is not a blank
// is '{' is JSON, anything else CSV.
//  - JSON: {"metadata": {"buildtime": "2026-01-04T12:00:00Z", ...},
//    "roas": [{"asn": 13335, "prefix": "1.1.1.0/24", "maxLength": 24,
//    "ta": "apnic", "expires": 1700000000}, ...]}. "asn" is a number
//    (rpki-client) or a text "AS13335" (Routinator); either is taken in any
//    entry. "asn", "prefix" and "maxLength" are required; "ta" and
//    "expires", when there, must be a text and a number; other members of an
//    entry, of "metadata" and of the top object are passed over. "roas" is
//    required, "metadata" not.
//  - CSV (Routinator): the header "ASN,IP Prefix,Max Length,Trust Anchor",
//    optionally with one more column (Expires, say), then one line per VRP
//    with as many fields: "AS13335,1.1.1.0/24,24,apnic". Lines end in LF or
//    CRLF; the last one may have no end. The fourth field must not be empty;
//    the fifth is taken as it is.
// An entry is refused when its prefix does not parse or has host bits set,
// its maxLength is below the prefix's length or above the family's width
// (32, 128), its AS is not a number from 0 to 4294967295 (AS 0 is taken: it
// marks space that no route may originate from, RFC 7607), or a required
// member is missing; the failure names the file, the entry (roas[N], from 0)
// or the line (from 1), and why. With keepPartial such entries are skipped
// and counted instead; a text that is not JSON, a CSV line with the wrong
// number of fields or a bad header, and a file that is not whole still fail.
// A VRP given twice is kept once.
//
// Each VRP file has a date (YYYYMMDD): the date of "metadata.buildtime",
// else the first run of exactly 8 digits in the file's name that is a
// calendar date (vrps-20260104.json), else the date the caller gives. A file
// with none of them is refused.
//
// A SLURM file (RFC 8416) is JSON, gzip, bzip2 or plain, of at most 64 MiB
// decoded: {"slurmVersion": 1, "validationOutputFilters": {"prefixFilters":
// [...], "bgpsecFilters": [...]}, "locallyAddedAssertions":
// {"prefixAssertions": [...], "bgpsecAssertions": [...]}}, every member
// required and none other allowed. A prefix filter ({"prefix"} and/or
// {"asn"}, "comment" optional) removes every VRP whose prefix lies inside
// the filter's prefix (itself included) and whose AS is the filter's AS,
// whichever of the two it gives; a prefix assertion ({"asn", "prefix",
// "maxPrefixLength" optional, "comment" optional}) adds a VRP, maxLength the
// prefix's length when not given. Filters apply to the VRPs read, then the
// assertions are added. BGPsec is out of scope: the BGPsec filters and
// assertions are checked for their shape ("asn" and/or "SKI"; "asn", "SKI"
// and "routerPublicKey") and otherwise ignored.
#ifndef RAVEK_OSTREL_VRPREADER_HH
#define RAVEK_OSTREL_VRPREADER_HH

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libRavek/RavekAddressFamily.hh"
#include "libRavek/RavekFailure.hh"
#include "libRavek/RavekRoaIndex.hh"

namespace Ravek::Ostrel {

// VRPs of both families, each in VRP order without repeats once read.
struct VrpSet {
  std::vector<Vrp<Ipv4Family>> ipv4;
  std::vector<Vrp<Ipv6Family>> ipv6;

  uint64_t Size() const { return ipv4.size() + ipv6.size(); }
  // Sorts both families in VRP order and drops repeats.
  void Normalise();
};

enum class VrpFormat : uint8_t { Json, Csv };
// "json", "csv".
const char* VrpFormatName(VrpFormat format);

struct VrpReadOptions {
  bool keepPartial = false;  // skip and count refused entries
  uint32_t date = 0;         // YYYYMMDD when neither the file nor its name gives one; 0: none
};

// A VRP file read.
struct VrpFile {
  std::string path;
  VrpFormat format = VrpFormat::Json;
  uint64_t size = 0;       // bytes of the file as stored
  uint64_t hash = 0;       // XXH3-64 of those bytes
  uint64_t entries = 0;    // entries read, skipped ones included
  uint64_t skipped = 0;    // entries refused and skipped (keepPartial)
  std::string generated;   // "metadata.buildtime" as written; empty when none
  uint32_t date = 0;       // YYYYMMDD
  VrpSet vrps;
};

// Reads the VRP file at path. A Failure that Failed() names the file and
// why (Describe); out is then unspecified.
Failure ReadVrpFile(const std::string& path, const VrpReadOptions& options, VrpFile& out);
// The same over a text held in memory; name stands for the file in messages
// and its dates. size and hash stay 0.
Failure ParseVrpText(std::string_view text, const std::string& name, const VrpReadOptions& options, VrpFile& out);

// A date as YYYYMMDD or YYYY-MM-DD (a calendar date of a year from 1970 to
// 9999) as the number YYYYMMDD; false for anything else.
bool ParseVrpDate(std::string_view text, uint32_t& date);
// The first run of exactly 8 digits in the last component of path that is
// a date (ParseVrpDate); 0 for none.
uint32_t DateInFileName(std::string_view path);

template <typename F>
struct SlurmPrefixFilter {
  bool hasPrefix = false;
  typename F::Key network{};
  uint8_t length = 0;
  bool hasAsn = false;
  uint32_t asn = 0;
};

struct Slurm {
  std::vector<SlurmPrefixFilter<Ipv4Family>> ipv4Filters;
  std::vector<SlurmPrefixFilter<Ipv6Family>> ipv6Filters;
  // A filter with an AS and no prefix applies to both families: it is in
  // both lists.
  VrpSet assertions;
  uint64_t bgpsecFilters = 0;
  uint64_t bgpsecAssertions = 0;
  uint64_t prefixFilters = 0;
};

struct SlurmEffect {
  uint64_t removed = 0;  // VRPs the filters took away
  uint64_t added = 0;    // VRPs the assertions added that were not there
};

// Reads the SLURM file at path; hash and size, when given, get the XXH3-64
// and the size of its bytes as stored.
Failure ReadSlurmFile(const std::string& path, Slurm& out, uint64_t* hash = nullptr, uint64_t* size = nullptr);
Failure ParseSlurmText(std::string_view text, const std::string& name, Slurm& out);
// Applies slurm to vrps (normalised): filters first, then assertions.
SlurmEffect ApplySlurm(const Slurm& slurm, VrpSet& vrps);

}  // namespace Ravek::Ostrel

#endif
