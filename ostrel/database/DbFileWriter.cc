// DbFileWriter: lays out, checksums, writes and reads back an Ostrel
// database file.
#include "ostrel/database/DbFileWriter.hh"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <set>

#include <libRavek/RavekAtomicFile.hh>

#include "ostrel/database/DbFile.hh"

namespace Ravek::Ostrel {

namespace {

constexpr uint64_t kMaxAlignment = uint64_t{1} << 21;

void StoreLE(unsigned char* p, uint64_t value, size_t width)
{
  for (size_t i = 0; i < width; ++i, value >>= 8)
    p[i] = static_cast<unsigned char>(value & 0xff);
}

std::string Hex32(uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Zero bytes for padding, written in pieces of at most this size.
constexpr size_t kZeroChunk = 4096;
const char kZeros[kZeroChunk] = {};

void WriteZeros(std::ostream& os, uint64_t count)
{
  while (count > 0) {
    const size_t n = count < kZeroChunk ? static_cast<size_t>(count) : kZeroChunk;
    os.write(kZeros, static_cast<std::streamsize>(n));
    count -= n;
  }
}

// The section as it goes into the file.
struct Placed {
  uint32_t type;
  uint32_t flags;
  std::span<const std::byte> bytes;
  uint32_t elementSize;
  uint64_t offset;
  uint64_t checksum;
};

// Whether the file at path reads back as the one intended: it passes the
// checks at open and Verify(), and its directory is the one written.
bool ReadBack(const std::string& path, const std::vector<Placed>& sections, uint64_t size,
              const DbFileWriter::ReadBackCheck& check, std::string& reason, std::optional<uint64_t>& offset)
{
  DbFile file;
  if (!file.Open(path) || !file.Verify()) {
    // The reason without the name of the file read (a temporary one).
    const std::string error = Describe(file.LastFailure());
    reason = error.substr(std::min(error.size(), path.size() + 2));
    offset = file.LastFailure().offset;
    return false;
  }
  bool same = file.Size() == size && file.Sections().size() == sections.size();
  for (size_t i = 0; same && i < sections.size(); ++i) {
    const DbSection& s = file.Sections()[i];
    same = s.type == sections[i].type && s.offset == sections[i].offset &&
           s.length == sections[i].bytes.size() && s.checksum == sections[i].checksum;
  }
  if (!same) {
    reason = "the directory read back is not the one written";
    return false;
  }
  return !check || check(file, reason);
}

}  // namespace

void DbFileWriter::AddSection(DbSectionType type, std::span<const std::byte> bytes, uint32_t elementSize,
                              uint32_t flags, uint64_t alignment)
{
  _sections.push_back({static_cast<uint32_t>(type), flags, bytes, elementSize, alignment});
}

bool DbFileWriter::Write(const std::string& path)
{
  const auto failWith = [&](Failure failure) {
    _failure = std::move(failure);
    return false;
  };
  const auto fail = [&](const std::string& reason, FailureStatus status = FailureStatus::Refused,
                        std::optional<uint64_t> offset = std::nullopt) {
    return failWith({status, path, offset, reason, FailureWording::ReasonPlaced});
  };
  failWith({});

  std::string provenance;
  std::string reason;
  if (!_provenance.ToJson(provenance, &reason))
    return fail(reason);

  // The provenance first: it is small and read by every command that reports
  // on the database.
  std::vector<Pending> pending;
  pending.push_back({static_cast<uint32_t>(DbSectionType::Provenance), 0, std::as_bytes(std::span(provenance)), 1,
                     kDbSectionAlignment});
  std::set<uint32_t> types = {static_cast<uint32_t>(DbSectionType::Provenance)};
  for (const auto& s : _sections) {
    const std::string what = "section " + DbSectionName(s.type) + " (" + Hex32(s.type) + ")";
    if (s.type == 0)
      return fail("type 0 is not a section type");
    if (!types.insert(s.type).second)
      return fail(what + " is added twice (or is the provenance, which the writer makes)");
    if (s.elementSize == 0 || s.bytes.size() % s.elementSize != 0)
      return fail(what + ": " + std::to_string(s.bytes.size()) + " bytes are not a whole number of " +
                  std::to_string(s.elementSize) + "-byte elements");
    if (!std::has_single_bit(s.alignment) || s.alignment < kDbSectionAlignment || s.alignment > kMaxAlignment)
      return fail(what + ": alignment " + std::to_string(s.alignment) + " is not a power of two from " +
                  std::to_string(kDbSectionAlignment) + " to " + std::to_string(kMaxAlignment));
    const DbSectionKind kind = DbSectionKindOf(s.type);
    if (kind.known && kind.elementSize != 0 && kind.elementSize != s.elementSize)
      return fail(what + ": element size " + std::to_string(s.elementSize) + " where this type has " +
                  std::to_string(kind.elementSize));
    pending.push_back(s);
  }
  if (pending.size() > kDbMaxSections)
    return fail("more than " + std::to_string(kDbMaxSections) + " sections");

  // Layout and checksums.
  const uint64_t directoryEnd = kDbHeaderSize + uint64_t{kDbEntrySize} * pending.size();
  std::vector<Placed> placed;
  placed.reserve(pending.size());
  uint64_t end = directoryEnd;
  for (const auto& s : pending) {
    const uint64_t offset = (end + s.alignment - 1) / s.alignment * s.alignment;
    placed.push_back({s.type, s.flags, s.bytes, s.elementSize, offset, DbChecksum(s.bytes.data(), s.bytes.size())});
    end = offset + s.bytes.size();
  }
  const uint64_t fileSize = end;

  std::vector<unsigned char> head(static_cast<size_t>(directoryEnd), 0);
  std::memcpy(head.data(), kDbMagic, sizeof kDbMagic);
  StoreLE(&head[kDbHeaderMajorAt], kDbMajorVersion, 2);
  StoreLE(&head[kDbHeaderMinorAt], _minor, 2);
  StoreLE(&head[kDbHeaderSizeAt], kDbHeaderSize, 4);
  StoreLE(&head[kDbHeaderFileSizeAt], fileSize, 8);
  StoreLE(&head[kDbHeaderCountAt], placed.size(), 4);
  StoreLE(&head[kDbHeaderEntrySizeAt], kDbEntrySize, 4);
  for (size_t i = 0; i < placed.size(); ++i) {
    unsigned char* e = &head[kDbHeaderSize + i * kDbEntrySize];
    const Placed& s = placed[i];
    StoreLE(e + kDbEntryTypeAt, s.type, 4);
    StoreLE(e + kDbEntryFlagsAt, s.flags, 4);
    StoreLE(e + kDbEntryOffsetAt, s.offset, 8);
    StoreLE(e + kDbEntryLengthAt, s.bytes.size(), 8);
    StoreLE(e + kDbEntryCountAt, s.bytes.size() / s.elementSize, 8);
    StoreLE(e + kDbEntryElementSizeAt, s.elementSize, 4);
    StoreLE(e + kDbEntryChecksumAt, s.checksum, 8);
  }
  StoreLE(&head[kDbHeaderChecksumAt], DbHeaderChecksum(head.data(), head.size()), 8);

  // One sequential pass.
  AtomicFile file;
  if (!file.Open(path))
    return failWith(file.LastFailure());
  std::ostream& os = file.Stream();
  os.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  uint64_t at = directoryEnd;
  for (const auto& s : placed) {
    WriteZeros(os, s.offset - at);
    if (!s.bytes.empty())  // an empty span may have no address at all
      os.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    at = s.offset + s.bytes.size();
  }
  os.flush();
  if (!os) {
    // Commit() refuses a stream that failed, removes the temporary file and
    // gives the reason of the failed write.
    file.Commit();
    return file.LastFailure().Failed() ? failWith(file.LastFailure()) : fail("writing failed", FailureStatus::Unwritable);
  }

  // Read the file back before it replaces the old one: through the
  // temporary file, or through the path when a descriptor link leads to a
  // regular file written in place. A pipe or a device cannot be read back.
  std::string written = file.TemporaryPath();
  struct stat status {};
  if (written.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    written = path;
  std::optional<uint64_t> damageAt;
  if (!written.empty() && !ReadBack(written, placed, fileSize, _check, reason, damageAt))
    return fail("the file written does not read back as written: " + reason, FailureStatus::Unwritable, damageAt);

  if (!file.Commit())
    return failWith(file.LastFailure());
  return true;
}

}  // namespace Ravek::Ostrel
