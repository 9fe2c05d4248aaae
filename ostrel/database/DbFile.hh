// DbFile: an Ostrel database file opened for reading, memory-mapped and used
// in place (the format: docs/ostrel-db-format.md, ostrel/database/DbFormat.hh).
//
//     Ravek::Ostrel::DbFile db;
//     if (!db.Open("ostrel.db")) { ... Describe(db.LastFailure()) ... }
//     auto entries = db.Array<Entry>(DbSectionType::Ipv4Entries);
//
// Open() maps the file read-only and reads only its header and directory:
// the magic number, the version, the header checksum (which covers the
// directory), the file size, and every section's offset, length, element
// size and order against the file, in arithmetic that cannot overflow. A
// file that passes may be used in place: every section lies inside the
// mapping and no two overlap, whatever the bytes of the file. Sections are
// read only when used, so a query touches the header's page and the pages
// it reads. Verify() reads everything and checks every section's checksum.
//
// Without Verify(), a byte changed inside a section after writing goes
// unnoticed and may change an answer; it never makes a read leave the
// mapping. A database is replaced by renaming a new file over it, never
// written into: DbFileWriter (and "mv") do that, so a mapping stays whole
// while a newer file replaces it. A file that another program writes into
// while it is mapped ("cp new.db ostrel.db") gives reads a mix of both
// contents, and one that it truncates makes reads of the lost pages raise
// SIGBUS. ChangedInPlace() tells the first (a command checks it now and
// then); the signal is the program's to handle (the ostrel command ends
// with kDbChangedInUse), never this class's.
//
// A failure is a record (LastFailure(): what failed, the file, the offset
// where there is one, the reason) and its words (Describe() of the record)
// name the file, the check that failed and, where there is one, the
// offset: "ostrel.db: cut: the file has 4000 bytes where its header gives
// 8192" (status Cut, offset 4000). The object is movable, not copyable; the mapping lives as long as
// the object, and spans from it are valid until it is closed or destroyed.
#ifndef RAVEK_OSTREL_DBFILE_HH
#define RAVEK_OSTREL_DBFILE_HH

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <libRavek/RavekFailure.hh>

#include "ostrel/database/DbFormat.hh"

namespace Ravek::Ostrel {

// What a command says when the database it answers from was written into or
// truncated while it was mapped (DbFile::ChangedInPlace, or SIGBUS).
inline constexpr std::string_view kDbChangedInUse =
  "the database file changed or shrank while in use: replace it with 'mv' or 'ostrel build', never by writing "
  "into it";

// A section as the directory describes it (checked against the file).
struct DbSection {
  uint32_t index = 0;  // position in the directory
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t count = 0;
  uint32_t elementSize = 0;
  uint64_t checksum = 0;
};

class DbFile {
public:
  DbFile() = default;
  ~DbFile();
  DbFile(DbFile&& other) noexcept;
  DbFile& operator=(DbFile&& other) noexcept;
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  // Maps path and checks its header and directory. False, with LastFailure()
  // set, when the file cannot be read or is not an Ostrel database this reader
  // can use; the object is then closed.
  bool Open(const std::string& path);

  // Checks bytes that the caller keeps in memory (and unchanged) for as long
  // as this object uses them, as Open() checks a file; name stands for the
  // file in messages.
  bool OpenBytes(std::span<const std::byte> bytes, std::string name);

  // Releases the mapping; the object can be opened again.
  void Close();
  bool IsOpen() const { return _data != nullptr; }

  // Reads every section: checks its checksum, that the bytes between the
  // sections are zero, and that the provenance decodes. True when nothing is
  // damaged; otherwise Damage() lists every damaged part, one message each
  // ("ostrel.db: section 3 (ipv4 entries) at offset 4096: checksum
  // mismatch"), DamageFailures() the same as records (status Damaged, the
  // offset of the section or byte), and LastFailure() is the first.
  bool Verify();
  const std::vector<std::string>& Damage() const { return _damage; }
  const std::vector<Failure>& DamageFailures() const { return _damageFailures; }

  // Whether the file mapped by Open() was written into or truncated since:
  // its path still names that file (the same device and inode), but its size
  // or modification time is no longer what it was when mapped. A file
  // replaced by rename, or removed, is no change: the mapping holds the old
  // file whole. One stat(2) of the path; false after OpenBytes().
  bool ChangedInPlace() const;

  // Why the last Open() or Verify() failed: the record (status None when
  // nothing failed).
  const Failure& LastFailure() const { return _failure; }

  // The name given to Open().
  const std::string& Name() const { return _name; }

  uint16_t MajorVersion() const { return _major; }
  uint16_t MinorVersion() const { return _minor; }
  uint64_t Size() const { return _size; }

  // The sections, in directory order.
  const std::vector<DbSection>& Sections() const { return _sections; }
  // The section of a type; nullptr when the file has none.
  const DbSection* Find(uint32_t type) const;
  const DbSection* Find(DbSectionType type) const { return Find(static_cast<uint32_t>(type)); }

  // The whole file's bytes, in place.
  std::span<const std::byte> Data() const { return {_data, static_cast<size_t>(_size)}; }

  // A section's bytes, in place.
  std::span<const std::byte> Bytes(const DbSection& section) const
  {
    return {_data + section.offset, static_cast<size_t>(section.length)};
  }

  // A section's elements as an array of T, in place. nullopt when the file
  // has no such section, or when its element size is not sizeof(T) (or its
  // bytes are not aligned for T, which only happens with OpenBytes() of a
  // buffer less aligned than 64 bytes). T must be a type whose every byte
  // pattern is a value, such as a struct of fixed-width integers.
  template <typename T>
  std::optional<std::span<const T>> Array(DbSectionType type) const
  {
    static_assert(std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>,
                  "sections hold plain records");
    static_assert(alignof(T) <= kDbSectionAlignment, "sections are aligned to 64 bytes");
    const DbSection* section = Find(type);
    if (section == nullptr || section->elementSize != sizeof(T))
      return std::nullopt;
    const std::byte* begin = _data + section->offset;
    if (reinterpret_cast<std::uintptr_t>(begin) % alignof(T) != 0)
      return std::nullopt;
    return std::span<const T>(reinterpret_cast<const T*>(begin), static_cast<size_t>(section->count));
  }

  // The provenance section's text, and its decoding (false, with the reason
  // in *error, when it does not decode as version 1).
  std::string_view ProvenanceText() const;
  bool Provenance(DbProvenance& provenance, std::string* error = nullptr) const;

private:
  bool Check(std::string name);
  bool Fail(FailureStatus status, std::string reason, std::optional<uint64_t> offset = std::nullopt);
  std::string Describe(const DbSection& section) const;

  // The mapped file as Open() found it.
  struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;
  };

  const std::byte* _data = nullptr;
  uint64_t _size = 0;
  bool _mapped = false;
  Identity _identity;
  std::string _name;
  uint16_t _major = 0;
  uint16_t _minor = 0;
  uint64_t _directoryEnd = 0;
  std::vector<DbSection> _sections;
  Failure _failure;
  std::vector<std::string> _damage;
  std::vector<Failure> _damageFailures;
};

}  // namespace Ravek::Ostrel

#endif
