// DbFileWriter reads back what it wrote before the file replaces the old
// one: a byte that reaches the file changed (here: write(2), wrapped, flips
// one byte of what it is given) makes the write fail, anywhere in the file,
// and leaves the old file and no temporary file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "OstrelTestUtil.hh"
#include "ostrel/database/DbFile.hh"
#include "ostrel/database/DbFileWriter.hh"

using namespace Ravek::Ostrel;
using OstrelTest::Names;
using OstrelTest::ReadFile;
using OstrelTest::TempDir;

extern "C" {
ssize_t __real_write(int fd, const void* buf, size_t count);
}

namespace {

// While armed, the byte at position flipAt of everything written to
// descriptors above 2 reaches the file changed.
struct FlipPlan {
  bool armed = false;
  uint64_t flipAt = 0;
  uint64_t written = 0;
} plan;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* buf, size_t count)
{
  if (!plan.armed || fd <= 2 || count == 0 || plan.flipAt < plan.written || plan.flipAt >= plan.written + count) {
    const ssize_t put = __real_write(fd, buf, count);
    if (plan.armed && fd > 2 && put > 0)
      plan.written += static_cast<uint64_t>(put);
    return put;
  }
  std::vector<unsigned char> copy(static_cast<const unsigned char*>(buf), static_cast<const unsigned char*>(buf) + count);
  copy[plan.flipAt - plan.written] ^= 0x20;
  const ssize_t put = __real_write(fd, copy.data(), count);
  if (put > 0)
    plan.written += static_cast<uint64_t>(put);
  return put;
}

namespace {

TEST(DbFileWriteFaultTest, AByteChangedOnTheWayIsCaughtBeforeTheRename)
{
  TempDir dir;
  const std::string path = dir / "ostrel.db";
  std::vector<uint32_t> values(5000);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint32_t>(i * 2654435761u);
  DbFileWriter writer;
  writer.AddArray(DbSectionType::Ipv4AsNumbers, std::span<const uint32_t>(values), 0, kDbPageAlignment);
  DbProvenance provenance;
  provenance.tool = "test";
  writer.SetProvenance(provenance);
  ASSERT_TRUE(writer.Write(path)) << Describe(writer.LastFailure());
  const std::string old = ReadFile(path);
  DbFile db;
  ASSERT_TRUE(db.Open(path));
  const DbSection table = *db.Find(DbSectionType::Ipv4AsNumbers);
  const DbSection json = *db.Find(DbSectionType::Provenance);

  // The header, the directory, the provenance, the padding before the page
  // and the table: each is found, each by the check that covers it.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
    {0, "damaged magic number"},
    {kDbHeaderFileSizeAt, "header checksum mismatch"},
    {kDbHeaderSize + kDbEntryChecksumAt, "header checksum mismatch"},
    {json.offset + 3, "section 0 (provenance) at offset " + std::to_string(json.offset) + ": checksum mismatch"},
    {table.offset - 1, "(padding after section 0) is not zero"},
    {table.offset + table.length - 1, "section 1 (ipv4 AS numbers) at offset 4096: checksum mismatch"},
  };
  for (const auto& [at, reason] : cases) {
    SCOPED_TRACE("byte " + std::to_string(at));
    plan = FlipPlan{true, at, 0};
    const bool written = writer.Write(path);
    plan.armed = false;
    EXPECT_FALSE(written);
    EXPECT_NE(Describe(writer.LastFailure()).find("does not read back as written"), std::string::npos)
      << Describe(writer.LastFailure());
    EXPECT_NE(Describe(writer.LastFailure()).find(reason), std::string::npos) << Describe(writer.LastFailure());
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"ostrel.db"});
  }
  // Unarmed, the same writer writes the same file.
  ASSERT_TRUE(writer.Write(path)) << Describe(writer.LastFailure());
  EXPECT_EQ(ReadFile(path), old);
}

}  // namespace
