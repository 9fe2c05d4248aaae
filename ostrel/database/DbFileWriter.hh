// DbFileWriter: writes an Ostrel database file (docs/ostrel-db-format.md)
// from sections held in memory, whole or not at all.
//
//     Ravek::Ostrel::DbFileWriter writer;
//     writer.AddArray(DbSectionType::Ipv4Entries, std::span<const Entry>(entries));
//     writer.SetProvenance(provenance);
//     if (!writer.Write("ostrel.db")) { ... Describe(writer.LastFailure()) ... }
//
// Sections are borrowed, not copied: their bytes must stay valid and
// unchanged until Write() returns. The header precedes the sections and
// carries their checksums, so every section is in memory before the file is
// begun; the file is then written in one sequential pass.
//
// Write() lays the file out (the provenance section first, then the sections
// in the order added, each at a multiple of its alignment), computes every
// checksum and writes through AtomicFile to a temporary file beside the
// target. Before the temporary file replaces the target it is mapped and
// read back as DbFile does: the checks of Open(), then Verify(), and the
// directory compared with the one intended, and the check set with
// SetReadBackCheck() run on it. Only then is it fsync()ed and
// renamed over the target. On any failure LastFailure() names the step and
// the reason, and the target is as it was: a regular file is never written
// into, so a target whose directory takes no new file, or which cannot be
// renamed over, makes Write() fail and stays as it is. A target that is not
// a regular file (a pipe, /dev/stdout) is written in place, as AtomicFile
// does, and cannot be read back; a descriptor link to a regular file
// (/dev/fd/N) is read back through its path.
//
// A writer holds one file's sections; Write() may be called again (to
// another path, say) and writes the same file.
#ifndef RAVEK_OSTREL_DBFILEWRITER_HH
#define RAVEK_OSTREL_DBFILEWRITER_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <libRavek/RavekFailure.hh>

#include "ostrel/database/DbFormat.hh"

namespace Ravek::Ostrel {

class DbFile;

class DbFileWriter {
public:
  // Adds a section of count elements of elementSize bytes (bytes.size() must
  // be a multiple of elementSize), starting at a multiple of alignment (a
  // power of two from 64 to 2 MiB; kDbPageAlignment puts a large array on
  // its own pages). flags: kDbSectionRequired for a section that a reader
  // must understand. Mistakes (type 0 or the provenance type, a type added
  // twice, a size that is not a whole number of elements) make Write() fail.
  void AddSection(DbSectionType type, std::span<const std::byte> bytes, uint32_t elementSize = 1,
                  uint32_t flags = 0, uint64_t alignment = kDbSectionAlignment);

  // Adds an array of records. T has no padding bytes, so that the file's
  // bytes are the values and nothing else.
  template <typename T>
  void AddArray(DbSectionType type, std::span<const T> elements, uint32_t flags = 0,
                uint64_t alignment = kDbSectionAlignment)
  {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>,
                  "sections hold plain records");
    static_assert(std::has_unique_object_representations_v<T>, "a record without padding bytes");
    AddSection(type, std::as_bytes(elements), sizeof(T), flags, alignment);
  }

  // The minor version written in the header: kDbMinorVersion unless set (a
  // file that holds sections of a later minor version says so).
  void SetMinorVersion(uint16_t minor) { _minor = minor; }

  // The provenance section's content (a default one when never set).
  void SetProvenance(DbProvenance provenance) { _provenance = std::move(provenance); }

  // A check of the file read back, after the container's own checks and
  // before the file replaces the target: false, with the reason, fails the
  // write (a database checks its tables' invariants here).
  using ReadBackCheck = std::function<bool(const DbFile& file, std::string& reason)>;
  void SetReadBackCheck(ReadBackCheck check) { _check = std::move(check); }

  // Writes the file to path, replacing it atomically (see above). False, with
  // LastFailure() set, when anything failed; path is then as it was.
  bool Write(const std::string& path);

  // Why the last Write() failed, as a record (Describe() words it). The
  // record is AtomicFile's when the target cannot be opened or
  // written (Unopened, Unwritable); Refused for sections that make no valid
  // file; Unwritable, with the offset of the damage found, when the file
  // written does not read back as written.
  const Failure& LastFailure() const { return _failure; }

private:
  struct Pending {
    uint32_t type;
    uint32_t flags;
    std::span<const std::byte> bytes;
    uint32_t elementSize;
    uint64_t alignment;
  };
  std::vector<Pending> _sections;
  DbProvenance _provenance;
  ReadBackCheck _check;
  Failure _failure;
  uint16_t _minor = kDbMinorVersion;
};

}  // namespace Ravek::Ostrel

#endif
