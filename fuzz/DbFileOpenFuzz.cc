// DbFile on arbitrary bytes: Open never reads outside the file; a file that
// opens has every section inside it, in order and apart, and Verify(), the
// provenance and every typed access stay inside it too.
//
// The first input byte is a mode, the rest the file: bit 0 makes the header
// checksum right before opening (so that the fuzzer reaches the checks of the
// directory without solving XXH3), bit 1 also opens the bytes as a file
// through mmap and requires the same verdict. The file is copied into a
// buffer of exactly its size, aligned as a mapping is, so that the sanitizer
// catches any read past its end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "DbFileSupport.hh"
#include "FuzzSupport.hh"
#include "ostrel/database/DbFile.hh"

using namespace Ravek::Ostrel;

namespace {

struct Wide {
  uint64_t a, b, c;
};

template <typename T>
void Touch(const DbFile& db, DbSectionType type)
{
  if (auto array = db.Array<T>(type)) {
    volatile uint8_t sink = 0;
    for (const T& element : *array) {
      unsigned char bytes[sizeof(T)];
      std::memcpy(bytes, &element, sizeof(T));
      sink = sink ^ bytes[0] ^ bytes[sizeof(T) - 1];
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const unsigned mode = data[0];
  ++data;
  --size;
  std::byte* buffer = static_cast<std::byte*>(::operator new(size ? size : 1, std::align_val_t(64)));
  std::memcpy(buffer, data, size);
  if (mode & 1)
    OstrelTest::ResealHeader(buffer, size);

  DbFile db;
  const bool opened = db.OpenBytes({buffer, size}, "input");
  if (opened) {
    uint64_t end = 0;
    for (const auto& s : db.Sections()) {
      OSTREL_FUZZ_CHECK(s.offset % kDbSectionAlignment == 0 && s.offset >= end);
      OSTREL_FUZZ_CHECK(s.offset <= size && s.length <= size - s.offset);
      OSTREL_FUZZ_CHECK(s.elementSize > 0 && s.length == s.count * s.elementSize);
      end = s.offset + s.length;
      // Read here, in instrumented code: Verify() hashes with libxxhash,
      // which the sanitizer does not watch.
      volatile unsigned sink = 0;
      for (std::byte b : db.Bytes(s))
        sink = sink + std::to_integer<unsigned>(b);
      Touch<uint8_t>(db, static_cast<DbSectionType>(s.type));
      Touch<uint32_t>(db, static_cast<DbSectionType>(s.type));
      Touch<uint64_t>(db, static_cast<DbSectionType>(s.type));
      Touch<Wide>(db, static_cast<DbSectionType>(s.type));
    }
    OSTREL_FUZZ_CHECK(db.Find(DbSectionType::Provenance) != nullptr);
    const bool verified = db.Verify();
    OSTREL_FUZZ_CHECK(verified == db.Damage().empty());
    DbProvenance provenance;
    std::string json;
    if (db.Provenance(provenance))
      OSTREL_FUZZ_CHECK(provenance.ToJson(json));
  } else {
    OSTREL_FUZZ_CHECK(db.LastFailure().Failed() && !Describe(db.LastFailure()).empty() && !db.IsOpen());
  }

  if ((mode & 2) && size > 0) {
    // A file in memory (a disk file rewritten this often waits for writeback).
    static const int fd = memfd_create("dbfile", MFD_CLOEXEC);
    OSTREL_FUZZ_CHECK(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, buffer, size, 0) == static_cast<ssize_t>(size));
    DbFile mapped;
    OSTREL_FUZZ_CHECK(mapped.Open("/proc/self/fd/" + std::to_string(fd)) == opened);
    if (opened)
      OSTREL_FUZZ_CHECK(mapped.Verify() == db.Verify() && mapped.Sections().size() == db.Sections().size());
  }
  ::operator delete(buffer, std::align_val_t(64));
  return 0;
}
