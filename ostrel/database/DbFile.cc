// DbFile: the checks of an Ostrel database's header and directory, in the
// order the format document gives them, and verification of its content.
#include "ostrel/database/DbFile.hh"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <utility>

#include "ostrel/inputs/InputKind.hh"

namespace Ravek::Ostrel {

namespace {

uint64_t LoadLE(const std::byte* p, size_t width)
{
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;)
    value = (value << 8) | std::to_integer<uint64_t>(p[i]);
  return value;
}
uint16_t Load16(const std::byte* p) { return static_cast<uint16_t>(LoadLE(p, 2)); }
uint32_t Load32(const std::byte* p) { return static_cast<uint32_t>(LoadLE(p, 4)); }
uint64_t Load64(const std::byte* p) { return LoadLE(p, 8); }

std::string HexBytes(const std::byte* p, size_t n)
{
  std::string text;
  char byte[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", std::to_integer<unsigned>(p[i]));
    text += byte;
  }
  return text;
}

std::string Hex32(uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Why bytes that do not start with the magic number are not a database,
// naming what they look like where that is clear.
std::string NotADatabase(const std::byte* p, size_t size)
{
  const size_t n = std::min<size_t>(size, sizeof kDbMagic);
  const auto at = [&](size_t i) { return i < size ? std::to_integer<unsigned>(p[i]) : 256u; };
  const std::string begins = "it begins with " + HexBytes(p, n) + ", an Ostrel database with " +
                             HexBytes(reinterpret_cast<const std::byte*>(kDbMagic), sizeof kDbMagic);
  if (at(0) == 0x1f && at(1) == 0x8b)
    return "not an Ostrel database: gzip-compressed data";
  if (at(0) == 'B' && at(1) == 'Z' && at(2) == 'h')
    return "not an Ostrel database: bzip2-compressed data";
  if (at(1) == 'O' && at(2) == 'S' && at(3) == 'T')
    return "damaged magic number (a transfer in text mode or over a 7-bit channel?): " + begins;
  const size_t zeros = std::min<size_t>(size, kDbHeaderSize);
  if (std::all_of(p, p + zeros, [](std::byte b) { return b == std::byte{0}; }))
    return "not an Ostrel database: its first " + std::to_string(zeros) +
           " bytes are zero (a file of zeros, or another format with no magic number, such as "
           "mkostreldb's ipv42as.db)";
  if (std::all_of(p, p + n, [](std::byte b) {
        const unsigned c = std::to_integer<unsigned>(b);
        return (c >= 0x20 && c < 0x7f) || c == '\t' || c == '\n' || c == '\r';
      }))
    return "not an Ostrel database: text (" + begins + ")";
  return "not an Ostrel database: no magic number (" + begins + ")";
}

}  // namespace

DbFile::~DbFile()
{
  Close();
}

DbFile::DbFile(DbFile&& other) noexcept
{
  *this = std::move(other);
}

DbFile& DbFile::operator=(DbFile&& other) noexcept
{
  if (this != &other) {
    Close();
    _data = std::exchange(other._data, nullptr);
    _size = std::exchange(other._size, 0);
    _mapped = std::exchange(other._mapped, false);
    _identity = other._identity;
    _name = std::move(other._name);
    _major = other._major;
    _minor = other._minor;
    _directoryEnd = other._directoryEnd;
    _sections = std::move(other._sections);
    _failure = std::move(other._failure);
    _damage = std::move(other._damage);
    _damageFailures = std::move(other._damageFailures);
  }
  return *this;
}

void DbFile::Close()
{
  if (_mapped && _data != nullptr)
    ::munmap(const_cast<std::byte*>(_data), static_cast<size_t>(_size));
  _data = nullptr;
  _size = 0;
  _mapped = false;
  _identity = {};
  _major = _minor = 0;
  _directoryEnd = 0;
  _sections.clear();
  _damage.clear();
  _damageFailures.clear();
}

// Every failure of Open() is worded "NAME: REASON" ("NAME: cannot open:
// REASON"): the reasons name the place in the file themselves.
bool DbFile::Fail(FailureStatus status, std::string reason, std::optional<uint64_t> offset)
{
  _failure = {status, _name, offset, std::move(reason), FailureWording::ReasonPlaced};
  Close();
  return false;
}

bool DbFile::Open(const std::string& path)
{
  Close();
  _name = path;
  _failure = {};
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return Fail(FailureStatus::Unopened, std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int e = errno;
    ::close(fd);
    return Fail(FailureStatus::Unreadable, std::string("cannot read its status: ") + std::strerror(e));
  }
  if (S_ISDIR(status.st_mode)) {
    ::close(fd);
    return Fail(FailureStatus::Unreadable, "is a directory, not an Ostrel database");
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return Fail(FailureStatus::Refused, "not a regular file: an Ostrel database is mapped into memory and must be a file");
  }
  if (status.st_size == 0) {
    ::close(fd);
    return Fail(FailureStatus::Malformed, "empty file (0 bytes), not an Ostrel database", 0);
  }
  const auto size = static_cast<uint64_t>(status.st_size);
  if (size > std::numeric_limits<size_t>::max()) {
    ::close(fd);
    return Fail(FailureStatus::Refused,
                "a file of " + std::to_string(size) + " bytes does not fit in this process's address space");
  }
  void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
  const int e = errno;
  ::close(fd);  // the mapping keeps the file
  if (map == MAP_FAILED)
    return Fail(FailureStatus::Unreadable, std::string("cannot map ") + std::to_string(size) + " bytes: " + std::strerror(e));
  _data = static_cast<const std::byte*>(map);
  _size = size;
  _mapped = true;
  _identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), size,
               static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<int64_t>(status.st_mtim.tv_nsec)};
  return Check(path);
}

bool DbFile::OpenBytes(std::span<const std::byte> bytes, std::string name)
{
  Close();
  _name = std::move(name);
  _failure = {};
  if (bytes.empty())
    return Fail(FailureStatus::Malformed, "empty file (0 bytes), not an Ostrel database", 0);
  _data = bytes.data();
  _size = bytes.size();
  return Check(_name);
}

// The checks at open, in the order of the format document. Every value read
// from the file is bounded before it takes part in arithmetic, so nothing
// below overflows: sizes are below 2^64 and the header's fields below 2^32.
bool DbFile::Check(std::string name)
{
  _name = std::move(name);
  if constexpr (std::endian::native != std::endian::little)
    return Fail(FailureStatus::Refused, "this reader runs on a big-endian machine: an Ostrel database is little-endian and used in place");
  const std::byte* p = _data;
  const uint64_t size = _size;

  if (std::memcmp(p, kDbMagic, std::min<uint64_t>(size, sizeof kDbMagic)) != 0) {
    // A file that the build reads, or a MaxMind DB file, is named with
    // what to do instead.
    const InputKind kind = RecognizeInput({p, static_cast<size_t>(size)});
    if (kind != InputKind::Unknown)
      return Fail(FailureStatus::Malformed, DescribeInputKind(kind, _name), 0);
    return Fail(FailureStatus::Malformed, NotADatabase(p, static_cast<size_t>(size)), 0);
  }
  if (size < kDbHeaderSize)
    return Fail(FailureStatus::Cut,
                "cut: the file has " + std::to_string(size) + " bytes and ends inside the " +
                  std::to_string(kDbHeaderSize) + "-byte header",
                size);

  _major = Load16(p + kDbHeaderMajorAt);
  _minor = Load16(p + kDbHeaderMinorAt);
  if (_major != kDbMajorVersion)
    return Fail(FailureStatus::Refused,
                "format version " + std::to_string(_major) + "." + std::to_string(_minor) +
                  " (at offset 8): this reader reads version " + std::to_string(kDbMajorVersion) + ".x",
                kDbHeaderMajorAt);

  const uint32_t headerSize = Load32(p + kDbHeaderSizeAt);
  const uint32_t entrySize = Load32(p + kDbHeaderEntrySizeAt);
  const uint32_t count = Load32(p + kDbHeaderCountAt);
  const auto validSize = [](uint32_t v, uint32_t min, uint32_t max) { return v >= min && v <= max && v % 8 == 0; };
  if (!validSize(headerSize, kDbHeaderSize, kDbMaxHeaderSize))
    return Fail(FailureStatus::Malformed,
                "header size " + std::to_string(headerSize) + " (at offset 12) is not a multiple of 8 from " +
                  std::to_string(kDbHeaderSize) + " to " + std::to_string(kDbMaxHeaderSize),
                kDbHeaderSizeAt);
  if (!validSize(entrySize, kDbEntrySize, kDbMaxEntrySize))
    return Fail(FailureStatus::Malformed,
                "directory entry size " + std::to_string(entrySize) + " (at offset 28) is not a multiple of 8 from " +
                  std::to_string(kDbEntrySize) + " to " + std::to_string(kDbMaxEntrySize),
                kDbHeaderEntrySizeAt);
  if (count > kDbMaxSections)
    return Fail(FailureStatus::Malformed,
                "section count " + std::to_string(count) + " (at offset 24) is above " + std::to_string(kDbMaxSections),
                kDbHeaderCountAt);
  const uint64_t directoryEnd = uint64_t{headerSize} + uint64_t{count} * entrySize;  // < 2^29
  if (directoryEnd > size)
    return Fail(FailureStatus::Cut,
                "cut: the file has " + std::to_string(size) + " bytes and ends inside the section directory (bytes " +
                  std::to_string(headerSize) + " to " + std::to_string(directoryEnd - 1) + ")",
                size);

  const uint64_t stored = Load64(p + kDbHeaderChecksumAt);
  const uint64_t computed =
    DbHeaderChecksum(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(directoryEnd));
  if (stored != computed)
    return Fail(FailureStatus::Damaged,
                "header checksum mismatch: the header or the section directory (bytes 0 to " +
                  std::to_string(directoryEnd - 1) + ") is damaged",
                0);

  const uint64_t fileSize = Load64(p + kDbHeaderFileSizeAt);
  if (fileSize > size)
    return Fail(FailureStatus::Cut,
                "cut: the file has " + std::to_string(size) + " bytes where its header gives " +
                  std::to_string(fileSize),
                size);
  if (fileSize < size)
    return Fail(FailureStatus::Malformed,
                "the file has " + std::to_string(size) + " bytes where its header gives " + std::to_string(fileSize) +
                  ": bytes were appended",
                fileSize);

  std::vector<DbSection> sections;
  sections.reserve(count);
  std::set<uint32_t> types;
  uint64_t previousEnd = directoryEnd;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t{headerSize} + uint64_t{i} * entrySize;
    const std::byte* e = p + at;
    DbSection s;
    s.index = i;
    s.type = Load32(e + kDbEntryTypeAt);
    s.flags = Load32(e + kDbEntryFlagsAt);
    s.offset = Load64(e + kDbEntryOffsetAt);
    s.length = Load64(e + kDbEntryLengthAt);
    s.count = Load64(e + kDbEntryCountAt);
    s.elementSize = Load32(e + kDbEntryElementSizeAt);
    s.checksum = Load64(e + kDbEntryChecksumAt);
    const auto bad = [&](FailureStatus status, const std::string& reason) { return Fail(status, reason, at); };
    const auto what = [&] {
      return "section " + std::to_string(i) + " (" + DbSectionName(s.type) + ", directory entry at offset " +
             std::to_string(at) + ")";
    };
    if (s.type == 0)
      return bad(FailureStatus::Malformed, what() + ": type 0 is not a section type");
    if (s.offset % kDbSectionAlignment != 0)
      return bad(FailureStatus::Malformed, what() + ": offset " + std::to_string(s.offset) + " is not a multiple of " +
                  std::to_string(kDbSectionAlignment));
    if (s.offset < directoryEnd)
      return bad(FailureStatus::Malformed, what() + ": offset " + std::to_string(s.offset) + " lies inside the header or the directory (which end at " +
                  std::to_string(directoryEnd) + ")");
    if (s.offset > size || s.length > size - s.offset)
      return bad(FailureStatus::Malformed, what() + ": " + std::to_string(s.length) + " bytes at offset " + std::to_string(s.offset) +
                  " reach past the end of the file (" + std::to_string(size) + " bytes)");
    if (s.elementSize == 0)
      return bad(FailureStatus::Malformed, what() + ": element size 0");
    if (s.length % s.elementSize != 0 || s.length / s.elementSize != s.count)
      return bad(FailureStatus::Malformed, what() + ": " + std::to_string(s.count) + " elements of " + std::to_string(s.elementSize) +
                  " bytes do not make its length, " + std::to_string(s.length) + " bytes");
    if (s.offset < previousEnd)
      return bad(FailureStatus::Malformed, what() + ": offset " + std::to_string(s.offset) + " overlaps the section before it (which ends at " +
                  std::to_string(previousEnd) + ")");
    if (!types.insert(s.type).second)
      return bad(FailureStatus::Malformed, what() + ": a second section of this type");
    const DbSectionKind kind = DbSectionKindOf(s.type);
    if (kind.known && kind.elementSize != 0 && kind.elementSize != s.elementSize)
      return bad(FailureStatus::Malformed, what() + ": element size " + std::to_string(s.elementSize) + " where this type has " +
                  std::to_string(kind.elementSize));
    if (!kind.known && (s.flags & kDbSectionRequired) != 0)
      return bad(FailureStatus::Refused, what() + ": type " + Hex32(s.type) +
                  " is unknown to this reader and marked required (a newer version of the format?)");
    previousEnd = s.offset + s.length;
    sections.push_back(s);
  }
  if (types.count(static_cast<uint32_t>(DbSectionType::Provenance)) == 0)
    return Fail(FailureStatus::Malformed, "no provenance section");

  _directoryEnd = directoryEnd;
  _sections = std::move(sections);
  return true;
}

bool DbFile::ChangedInPlace() const
{
  if (!_mapped || _data == nullptr)
    return false;
  struct stat status {};
  if (::stat(_name.c_str(), &status) != 0 || static_cast<uint64_t>(status.st_dev) != _identity.device ||
      static_cast<uint64_t>(status.st_ino) != _identity.inode)
    return false;
  return static_cast<uint64_t>(status.st_size) != _identity.size ||
         static_cast<int64_t>(status.st_mtim.tv_sec) != _identity.mtimeSeconds ||
         static_cast<int64_t>(status.st_mtim.tv_nsec) != _identity.mtimeNanoseconds;
}

const DbSection* DbFile::Find(uint32_t type) const
{
  for (const auto& s : _sections)
    if (s.type == type)
      return &s;
  return nullptr;
}

std::string DbFile::Describe(const DbSection& section) const
{
  return "section " + std::to_string(section.index) + " (" + DbSectionName(section.type) + ") at offset " +
         std::to_string(section.offset);
}

bool DbFile::Verify()
{
  _damage.clear();
  _damageFailures.clear();
  if (!IsOpen()) {
    _failure = _name.empty() ? Failure{FailureStatus::Refused, "", {}, "no database is open", FailureWording::ReasonWhole}
                             : Failure{FailureStatus::Refused, _name, {}, "not open", FailureWording::ReasonPlaced};
    return false;
  }
  const auto damaged = [&](uint64_t offset, const std::string& what) {
    _damageFailures.push_back({FailureStatus::Damaged, _name, offset, what, FailureWording::ReasonPlaced});
    _damage.push_back(Ravek::Ostrel::Describe(_damageFailures.back()));
  };
  // Bytes outside the header, the directory and the sections are zero.
  const auto checkGap = [&](uint64_t from, uint64_t to, const std::string& where) {
    const std::byte* begin = _data + from;
    const std::byte* end = _data + to;
    const std::byte* nonzero = std::find_if(begin, end, [](std::byte b) { return b != std::byte{0}; });
    if (nonzero != end)
      damaged(static_cast<uint64_t>(nonzero - _data), "byte at offset " + std::to_string(nonzero - _data) + " (padding " + where + ") is not zero");
  };
  uint64_t previousEnd = _directoryEnd;
  std::string previous = "after the directory";
  bool provenanceIntact = true;
  for (const auto& s : _sections) {
    checkGap(previousEnd, s.offset, previous);
    const auto bytes = Bytes(s);
    if (DbChecksum(bytes.data(), bytes.size()) != s.checksum) {
      damaged(s.offset, Describe(s) + ": checksum mismatch");
      if (s.type == static_cast<uint32_t>(DbSectionType::Provenance))
        provenanceIntact = false;
    }
    previousEnd = s.offset + s.length;
    previous = "after section " + std::to_string(s.index);
  }
  checkGap(previousEnd, _size, previous);

  // The provenance is a versioned JSON object, and decodes when its version
  // is one this reader knows (a later version's text is shown as it is).
  // Bytes known to be damaged need no second report.
  if (const DbSection* s = Find(DbSectionType::Provenance); s != nullptr && provenanceIntact) {
    DbProvenance provenance;
    std::string reason;
    const uint64_t version = DbProvenance::Version(ProvenanceText());
    if (version == 0)
      damaged(s->offset, Describe(*s) + ": not a JSON object in UTF-8 with a \"version\" number");
    else if (version == 1 && !DbProvenance::FromJson(ProvenanceText(), provenance, &reason))
      damaged(s->offset, Describe(*s) + ": " + reason);
  }
  _failure = _damageFailures.empty() ? Failure{} : _damageFailures.front();
  return _damage.empty();
}

std::string_view DbFile::ProvenanceText() const
{
  const DbSection* s = Find(DbSectionType::Provenance);
  if (s == nullptr)
    return {};
  return {reinterpret_cast<const char*>(_data + s->offset), static_cast<size_t>(s->length)};
}

bool DbFile::Provenance(DbProvenance& provenance, std::string* error) const
{
  if (!IsOpen()) {
    if (error != nullptr)
      *error = "no database is open";
    return false;
  }
  return DbProvenance::FromJson(ProvenanceText(), provenance, error);
}

}  // namespace Ravek::Ostrel
