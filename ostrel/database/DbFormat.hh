// The Ostrel database file's container: constants of its layout, the section
// types, and the provenance record. docs/ostrel-db-format.md is the full
// description; DbFile (ostrel/database/DbFile.hh) reads such a file and
// DbFileWriter (ostrel/database/DbFileWriter.hh) writes one.
//
// In brief: a 64-byte header (magic number, version, sizes, a checksum over
// the header and the directory), a directory of 64-byte entries (type, flags,
// offset, length, element count and size, checksum), then the sections, each
// at a multiple of 64 bytes, with zero bytes between them. Integers are
// little-endian; checksums are XXH3-64.
#ifndef RAVEK_OSTREL_DBFORMAT_HH
#define RAVEK_OSTREL_DBFORMAT_HH

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ravek::Ostrel {

// ---- layout ----

// "\x89OST\r\n\x1a\n": the high first byte and the line endings change under
// a 7-bit or a text-mode transfer.
inline constexpr unsigned char kDbMagic[8] = {0x89, 'O', 'S', 'T', '\r', '\n', 0x1a, '\n'};
inline constexpr uint16_t kDbMajorVersion = 1;
inline constexpr uint16_t kDbMinorVersion = 0;
// The minor version of a file that holds the history sections (a database
// of several dates); a file without them is written as 1.0.
inline constexpr uint16_t kDbHistoryMinorVersion = 1;

inline constexpr uint32_t kDbHeaderSize = 64;     // as written; readers take 64 to 4096
inline constexpr uint32_t kDbEntrySize = 64;      // as written; readers take 64 to 4096
inline constexpr uint32_t kDbMaxHeaderSize = 4096;
inline constexpr uint32_t kDbMaxEntrySize = 4096;
inline constexpr uint32_t kDbMaxSections = 65536;
inline constexpr uint64_t kDbSectionAlignment = 64;  // every section starts at a multiple
inline constexpr uint64_t kDbPageAlignment = 4096;   // what writers may use for large arrays

// Header fields: byte offsets.
inline constexpr size_t kDbHeaderMajorAt = 8;
inline constexpr size_t kDbHeaderMinorAt = 10;
inline constexpr size_t kDbHeaderSizeAt = 12;
inline constexpr size_t kDbHeaderFileSizeAt = 16;
inline constexpr size_t kDbHeaderCountAt = 24;
inline constexpr size_t kDbHeaderEntrySizeAt = 28;
inline constexpr size_t kDbHeaderChecksumAt = 32;

// Directory entry fields: byte offsets within an entry.
inline constexpr size_t kDbEntryTypeAt = 0;
inline constexpr size_t kDbEntryFlagsAt = 4;
inline constexpr size_t kDbEntryOffsetAt = 8;
inline constexpr size_t kDbEntryLengthAt = 16;
inline constexpr size_t kDbEntryCountAt = 24;
inline constexpr size_t kDbEntryElementSizeAt = 32;
inline constexpr size_t kDbEntryChecksumAt = 40;

// Section flags.
inline constexpr uint32_t kDbSectionRequired = 1;  // a reader that does not know the type refuses the file

// ---- section types ----

// The high 16 bits name the address family (0: both, 4: IPv4, 6: IPv6), the
// low 16 bits what the section holds. Unknown types are valid values.
enum class DbSectionType : uint32_t {
  Provenance = 0x00000001,
  AsNameRecords = 0x00000100,
  AsNameText = 0x00000101,
  HistoryDates = 0x00000200,

  Ipv4Entries = 0x00040001,
  Ipv4OriginSetOffsets = 0x00040002,
  Ipv4OriginSetElements = 0x00040003,
  Ipv4EntryLengths = 0x00040004,
  Ipv4EntryOriginSets = 0x00040005,
  Ipv4EntryParents = 0x00040006,
  Ipv4LpmDirect = 0x00040010,
  Ipv4LpmNodes = 0x00040011,
  Ipv4LpmLeaves = 0x00040012,
  Ipv4AsNumbers = 0x00040020,
  Ipv4AsPrefixOffsets = 0x00040021,
  Ipv4AsPrefixIndices = 0x00040022,
  Ipv4Vrps = 0x00040030,
  Ipv4HistoryEntries = 0x00040040,
  Ipv4HistoryEntryLengths = 0x00040041,
  Ipv4HistoryEntryParents = 0x00040042,
  Ipv4HistoryRunOffsets = 0x00040043,
  Ipv4HistoryRuns = 0x00040044,
  Ipv4HistoryOriginSetOffsets = 0x00040045,
  Ipv4HistoryOriginSetElements = 0x00040046,

  Ipv6Entries = 0x00060001,
  Ipv6OriginSetOffsets = 0x00060002,
  Ipv6OriginSetElements = 0x00060003,
  Ipv6EntryLengths = 0x00060004,
  Ipv6EntryOriginSets = 0x00060005,
  Ipv6EntryParents = 0x00060006,
  Ipv6LpmDirect = 0x00060010,
  Ipv6LpmNodes = 0x00060011,
  Ipv6LpmLeaves = 0x00060012,
  Ipv6AsNumbers = 0x00060020,
  Ipv6AsPrefixOffsets = 0x00060021,
  Ipv6AsPrefixIndices = 0x00060022,
  Ipv6Vrps = 0x00060030,
  Ipv6HistoryEntries = 0x00060040,
  Ipv6HistoryEntryLengths = 0x00060041,
  Ipv6HistoryEntryParents = 0x00060042,
  Ipv6HistoryRunOffsets = 0x00060043,
  Ipv6HistoryRuns = 0x00060044,
  Ipv6HistoryOriginSetOffsets = 0x00060045,
  Ipv6HistoryOriginSetElements = 0x00060046,
};

// What a reader of this version knows of a type.
struct DbSectionKind {
  bool known = false;         // named in the format document
  uint32_t elementSize = 0;   // the element size its layout gives; 0 where not yet fixed
};
DbSectionKind DbSectionKindOf(uint32_t type);

// The section's name in messages: "provenance", "ipv4 entries", "ipv6
// longest-match nodes", or "type 0x00070001" for a type not in the list.
std::string DbSectionName(uint32_t type);
inline std::string DbSectionName(DbSectionType type) { return DbSectionName(static_cast<uint32_t>(type)); }

// ---- checksums ----

// XXH3-64 (seed 0) of bytes: the checksum of every part of the file.
uint64_t DbChecksum(const void* data, size_t size);

// The header checksum of a file's first bytes (header and directory, size
// bytes): XXH3-64 with the checksum field taken as zero. size must be at
// least kDbHeaderChecksumAt + 8. Throws std::bad_alloc when xxHash cannot
// allocate its small hashing state.
uint64_t DbHeaderChecksum(const unsigned char* data, size_t size);

// ---- provenance ----

// One input file the database was built from.
struct DbInputFile {
  std::string name;       // the name the builder was given
  uint64_t size = 0;      // bytes, as stored
  std::string kind;       // "routeviews-pfx2as", "mrt-table-dump", "as-names"
  uint64_t checksum = 0;  // XXH3-64 of the bytes as stored
  bool partial = false;   // cut, and only what was read before the cut was kept
  bool lastLineUnterminated = false;  // plain RouteViews text whose last line has no newline
  // The date of its table, "YYYY-MM-DD", and where it came from: "name"
  // (the file name), "mrt" (the dump's time) or "option" (the builder's
  // --date). Both empty for an undated input.
  std::string date{};
  std::string dateFrom{};

  bool operator==(const DbInputFile&) const = default;
};

// What the MRT dumps among the inputs gave, and the rules that chose their
// prefixes; present only in the provenance of a database built from one.
struct DbMrtFigures {
  uint64_t records = 0;          // MRT records read, skipped kinds included
  uint64_t ribEntries = 0;       // RIB entries read
  uint64_t minPeers = 1;         // a prefix was kept when at least this many peers of one dump carried it
  bool defaultRoutes = false;    // whether 0.0.0.0/0 and ::/0 were kept
  uint64_t defaultLeftOut = 0;   // default routes left out
  uint64_t fewPeersLeftOut = 0;  // prefixes left out for too few peers (once per dump)

  bool operator==(const DbMrtFigures&) const = default;
};

// One file of validated ROA payloads, or a SLURM file, that the database's
// VRPs came from.
struct DbVrpInput {
  std::string name;       // the name the builder was given
  std::string kind;       // "vrps-json", "vrps-csv", "slurm"
  uint64_t size = 0;      // bytes, as stored
  uint64_t checksum = 0;  // XXH3-64 of the bytes as stored
  uint64_t entries = 0;   // entries read (a SLURM file: prefix filters and assertions)
  uint64_t skipped = 0;   // entries refused and skipped (keepPartial)
  std::string generated;  // the export's own generation time as written; empty when none
  std::string date;       // "YYYY-MM-DD", the file's date; empty for SLURM

  bool operator==(const DbVrpInput&) const = default;
};

// The VRPs a database holds: their files and figures; present only in the
// provenance of a database built with VRPs.
struct DbRpkiFigures {
  std::vector<DbVrpInput> files;
  uint64_t ipv4Vrps = 0;      // distinct VRPs stored, after SLURM
  uint64_t ipv6Vrps = 0;
  uint64_t slurmRemoved = 0;  // VRPs the SLURM filters removed
  uint64_t slurmAdded = 0;    // VRPs the SLURM assertions added

  bool operator==(const DbRpkiFigures&) const = default;
};

// Where a database came from, and what it holds in figures. Stored as the
// provenance section's JSON (see the format document).
struct DbProvenance {
  std::string tool;       // "ostrel 0.2.0"
  std::string built;      // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string date;       // the date of the table, "YYYY-MM-DD"; empty when unknown
  std::vector<DbInputFile> inputs;
  uint64_t records = 0;
  uint64_t skippedLines = 0;
  uint64_t ipv4Prefixes = 0;
  uint64_t ipv6Prefixes = 0;
  uint64_t originAses = 0;
  std::optional<DbMrtFigures> mrt;
  std::optional<DbRpkiFigures> rpki;

  bool operator==(const DbProvenance&) const = default;

  // The section's JSON text. Numbers above 2^53 - 1 cannot be written
  // exactly and are refused: false, with the field named in *error.
  // Invalid UTF-8 in the strings is written as U+FFFD.
  bool ToJson(std::string& text, std::string* error = nullptr) const;
  // Decodes the section's JSON: false, with the reason in *error, when it is
  // not a JSON object of provenance version 1 with every key of the right
  // type. Unknown keys are ignored.
  static bool FromJson(std::string_view text, DbProvenance& provenance, std::string* error = nullptr);
  // The "version" of a provenance text; 0 when the text is not a JSON object
  // with a whole number "version" of 1 or more.
  static uint64_t Version(std::string_view text);
};

// A time as the "built" field writes it.
std::string DbTimeText(int64_t secondsSinceEpoch);

}  // namespace Ravek::Ostrel

#endif
