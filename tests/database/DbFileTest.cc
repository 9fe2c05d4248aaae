// DbFile and DbFileWriter: sections and provenance round trip; every changed
// byte of a written file is refused at open (header, directory) or found by
// Verify() (sections, padding); every cut, other formats and hostile
// directories (offsets and sizes that overflow, overlaps, unknown required
// types) are refused with their reason; writes replace a file whole and a
// failed write leaves it as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <libRavek/RavekFailure.hh>

#include "DbFileSupport.hh"
#include "GzipWrite.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/DbFile.hh"
#include "ostrel/database/DbFileWriter.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

using namespace Ravek::Ostrel;
using OstrelTest::InChild;
using OstrelTest::Names;
using OstrelTest::ReadFile;
using OstrelTest::TempDir;
using OstrelTest::WriteFile;

namespace {

using Bytes = std::vector<std::byte>;

// Two 8-byte fields make a 16-byte element, the size the ipv6 entries type calls for: 4-byte
// elements under that type are refused with "element size 4 where this type has 16". Changing the
// layout here would make the sample itself unwritable.
struct Record {
  uint64_t network;
  uint64_t origin;
};
// Compares the two fields, so that std::equal and EXPECT_EQ can check records read back from a
// file against those that were written.
bool operator==(const Record& a, const Record& b) { return a.network == b.network && a.origin == b.origin; }

// Two section types the reader has no name for. They differ in use: this one carries text and is
// the one later marked required, to show that an unknown type is refused then and passed over
// otherwise.
constexpr auto kUnknownType = static_cast<DbSectionType>(0x00070001);
constexpr auto kUnknownWideType = static_cast<DbSectionType>(0x00070002);

// Provenance chosen for its awkward values, compared whole after a round trip. Tests that need one
// bad field start from it and change that field.
DbProvenance SampleProvenance()
{
  DbProvenance p;
  p.tool = "ostrel 0.2.0";
  p.built = DbTimeText(1446365643);
  // The first checksum lies far above 2^53, so it survives only because it is stored as text and
  // not as a JSON number. The second name holds a two-byte UTF-8 letter, quotes and a tab, which
  // the JSON must escape or carry unchanged.
  p.inputs = {{"rib-20151101-pfx2as.gz", 1795463, "routeviews-pfx2as", 0x8e0f1b5c2a9d4e37},
              {"bj\xc3\xb6rk/\"quoted\"\tname", 0, "as-names", 0}};
  // The sum of the two prefix counts below: 574810 + 23013 = 597823.
  p.records = 597823;
  p.skippedLines = 2;
  p.ipv4Prefixes = 574810;
  p.ipv6Prefixes = 23013;
  // The largest figure the provenance accepts, 2^53 - 1 = 9007199254740991; one more is refused
  // both when writing and when reading. Larger whole numbers are not all exact in a double, which
  // is how many JSON readers hold them.
  p.originAses = (uint64_t{1} << 53) - 1;
  return p;
}

// The content of a small file: two arrays, an empty section, a page-aligned
// one and sections of types this reader does not know.
struct Sample {
  // Three elements of 16 bytes make 48, so 16 bytes of padding follow before the next multiple of
  // 64. The test of damaged padding depends on that gap.
  std::vector<Record> records{{0x0a000000, 64500}, {0x0a010000, 64501}, {0xc0000200, 4294967295u}};
  std::vector<uint64_t> wide{1, 2, 3, 0xffffffffffffffffull};
  std::string text = "unknown but harmless";
  std::vector<uint32_t> page = std::vector<uint32_t>(300, 0x01020304);

  // The order of these calls is the order of the sections in the file, and tests address them by
  // index: 1 entries, 2 wide, 3 empty, 4 text, 5 page. Provenance takes index 0 although it is set
  // last. Adding or moving a call here shifts the indices, the expected offsets and the error
  // texts in many tests.
  void AddTo(DbFileWriter& writer) const
  {
    writer.AddArray(DbSectionType::Ipv6Entries, std::span<const Record>(records), kDbSectionRequired);
    writer.AddArray(kUnknownWideType, std::span<const uint64_t>(wide));
    // The element size is given although there are no bytes, so that a typed read finds the
    // section and returns an empty array, which is distinct from the refusal an absent section
    // gets.
    writer.AddSection(DbSectionType::Ipv4AsNumbers, {}, 4);
    writer.AddSection(kUnknownType, std::as_bytes(std::span(text)));
    // Asks for page alignment, which makes this the one section that may have more than 63 bytes
    // of padding in front of it. Being the last, it also ends the file.
    writer.AddArray(DbSectionType::Ipv6LpmLeaves, std::span<const uint32_t>(page), 0, kDbPageAlignment);
    writer.SetProvenance(SampleProvenance());
  }
};

// Writes the sample to path, replacing what is there. When error is given it receives the
// description of the writer's last failure, which is empty if there was none.
bool WriteSample(const std::string& path, std::string* error = nullptr)
{
  Sample sample;
  DbFileWriter writer;
  sample.AddTo(writer);
  const bool ok = writer.Write(path);
  if (error != nullptr)
    *error = Describe(writer.LastFailure());
  return ok;
}

Bytes ToBytes(const std::string& s)
{
  Bytes b(s.size());
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}

// Gets the bytes by writing a real file and reading it back, so the tests damage what the writer
// really produces. The writer gives the same bytes for the same content, so each call returns an
// equal image. EXPECT is used because an ASSERT cannot leave a function that returns a value.
Bytes SampleBytes()
{
  TempDir dir;
  EXPECT_TRUE(WriteSample(dir / "sample.db"));
  return ToBytes(ReadFile(dir / "sample.db"));
}

// Opens a copy of bytes in a buffer of exactly their size, so that the
// sanitizers see any read past the end.
bool OpenCopy(const Bytes& bytes, DbFile& db, std::unique_ptr<std::byte[]>& buffer)
{
  // The caller owns the buffer and must keep it for as long as db is read, since the sections are
  // views into it. The name "copy" given at the open is the path that failures then report.
  buffer = std::make_unique<std::byte[]>(bytes.size());
  std::memcpy(buffer.get(), bytes.data(), bytes.size());
  return db.OpenBytes({buffer.get(), bytes.size()}, "copy");
}

// Overwrites width bytes at offset at with value, lowest byte first, the byte order of the file's
// fields. The size of the buffer does not change, and the header checksum is left stale until
// Reseal().
void Put(Bytes& b, size_t at, uint64_t value, size_t width)
{
  OstrelTest::StoreLE(b.data() + at, value, width);
}

// Makes the header checksum match again after an edit. It covers the directory too, so without
// this call a changed field would be refused as plain damage and the rule under test would not be
// reached. Call it after the last edit of the header or directory.
void Reseal(Bytes& b)
{
  OstrelTest::ResealHeader(b.data(), b.size());
}

// Offset of a directory entry. Header and entries have 64 bytes each, so entry 1 is at 64 + 1 * 64
// = 128, the number that the messages about section 1 quote.
size_t EntryAt(size_t index) { return kDbHeaderSize + index * kDbEntrySize; }

// Writes the sample, then checks the file from three sides: the layout of its sections, typed and
// raw access to their content, and the provenance. The move comes at the end because it leaves db
// closed.
TEST(DbFileTest, SectionsAndProvenanceRoundTrip)
{
  TempDir dir;
  Sample sample;
  DbFileWriter writer;
  sample.AddTo(writer);
  ASSERT_TRUE(writer.Write(dir / "a.db")) << Describe(writer.LastFailure());

  DbFile db;
  ASSERT_TRUE(db.Open(dir / "a.db")) << Describe(db.LastFailure());
  EXPECT_TRUE(db.Verify()) << Describe(db.LastFailure());
  EXPECT_EQ(db.MajorVersion(), 1);
  EXPECT_EQ(db.MinorVersion(), 0);
  EXPECT_EQ(db.Size(), std::filesystem::file_size(dir / "a.db"));

  // The types in file order, provenance first, then the order of Sample::AddTo(). They are not
  // sorted by number: 0x00070002 comes before 0x00040020.
  const std::vector<uint32_t> types = {0x00000001, 0x00060001, 0x00070002, 0x00040020, 0x00070001, 0x00060012};
  ASSERT_EQ(db.Sections().size(), types.size());
  // Runs along the file as the end of what has been accounted for. It starts behind the directory,
  // at 64 + 6 * 64 = 448, which is already a multiple of 64, so the provenance begins right there.
  uint64_t end = kDbHeaderSize + types.size() * kDbEntrySize;
  for (size_t i = 0; i < types.size(); ++i) {
    const DbSection& s = db.Sections()[i];
    EXPECT_EQ(s.index, i);
    EXPECT_EQ(s.type, types[i]);
    EXPECT_EQ(s.offset % kDbSectionAlignment, 0u);
    EXPECT_GE(s.offset, end);
    // A gap as large as the alignment would mean that a nearer aligned offset was passed over.
    // Section 5 is allowed up to a page because it asked for page alignment.
    EXPECT_LT(s.offset - end, i == 5 ? kDbPageAlignment : kDbSectionAlignment) << "no more padding than aligns";
    end = s.offset + s.length;
  }
  // The file ends with its last section; no padding follows it.
  EXPECT_EQ(end, db.Size());
  EXPECT_EQ(db.Sections()[1].flags, kDbSectionRequired);
  EXPECT_EQ(db.Sections()[5].offset % kDbPageAlignment, 0u);

  auto records = db.Array<Record>(DbSectionType::Ipv6Entries);
  ASSERT_TRUE(records.has_value());
  EXPECT_TRUE(std::equal(records->begin(), records->end(), sample.records.begin(), sample.records.end()));
  auto wide = db.Array<uint64_t>(kUnknownWideType);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(std::vector<uint64_t>(wide->begin(), wide->end()), sample.wide);
  // An empty section has a value with no elements, whereas a missing one gives no value at all.
  // Both cases are checked, here and at the absent ipv4 entries.
  auto empty = db.Array<uint32_t>(DbSectionType::Ipv4AsNumbers);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto page = db.Array<uint32_t>(DbSectionType::Ipv6LpmLeaves);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::vector<uint32_t>(page->begin(), page->end()), sample.page);
  const DbSection* unknown = db.Find(kUnknownType);
  ASSERT_NE(unknown, nullptr);
  const auto text = db.Bytes(*unknown);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), text.size()), sample.text);

  // Typed access refuses another element size and absent sections.
  EXPECT_FALSE(db.Array<uint32_t>(DbSectionType::Ipv6Entries).has_value());
  EXPECT_FALSE(db.Array<uint32_t>(DbSectionType::Ipv4Entries).has_value());
  EXPECT_EQ(db.Find(DbSectionType::Ipv4Entries), nullptr);

  DbProvenance provenance;
  std::string error;
  ASSERT_TRUE(db.Provenance(provenance, &error)) << error;
  EXPECT_EQ(provenance, SampleProvenance());

  // The object moves with its mapping.
  DbFile moved = std::move(db);
  // Reads db after the move on purpose: the moved-from object must report itself closed and so no
  // longer claim the mapping that moved now holds.
  EXPECT_FALSE(db.IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  EXPECT_EQ(moved.Array<Record>(DbSectionType::Ipv6Entries)->front(), sample.records.front());
}

// A writer that was given nothing still produces a valid file, because it adds the provenance
// section itself. That section then reads back equal to a default DbProvenance.
TEST(DbFileTest, AFileWithNothingButProvenance)
{
  TempDir dir;
  DbFileWriter writer;
  ASSERT_TRUE(writer.Write(dir / "empty.db")) << Describe(writer.LastFailure());
  DbFile db;
  ASSERT_TRUE(db.Open(dir / "empty.db")) << Describe(db.LastFailure());
  EXPECT_TRUE(db.Verify());
  EXPECT_EQ(db.Sections().size(), 1u);
  DbProvenance provenance;
  EXPECT_TRUE(db.Provenance(provenance));
  EXPECT_EQ(provenance, DbProvenance());
}

// Sections are handed out as views into the caller's buffer, so their alignment in memory is that
// of the file offset plus that of the buffer. Array() has to check the address for each element
// type; the file opens all the same.
TEST(DbFileTest, ArraysOfAMisalignedBufferAreRefused)
{
  const Bytes bytes = SampleBytes();
  // Storage of 8-byte words gives a known alignment to start from. The division rounds down, so
  // the two extra words cover a remainder of up to 7 bytes and the shift of 4.
  std::vector<uint64_t> storage(bytes.size() / 8 + 2);
  // Section offsets are multiples of 64, so each section now starts 4 bytes past a multiple of 8.
  // That still suits uint32_t but not uint64_t, which is why the next two reads differ.
  auto* shifted = reinterpret_cast<std::byte*>(storage.data()) + 4;
  std::memcpy(shifted, bytes.data(), bytes.size());
  DbFile db;
  ASSERT_TRUE(db.OpenBytes({shifted, bytes.size()}, "shifted")) << Describe(db.LastFailure());
  EXPECT_TRUE(db.Array<uint32_t>(DbSectionType::Ipv6LpmLeaves).has_value());
  EXPECT_FALSE(db.Array<uint64_t>(kUnknownWideType).has_value());
}

// Any single changed byte: in the header or the directory the file is
// refused at open; elsewhere it opens and Verify() names the part that holds
// the byte. Every section of a file that opens is read whole, in bounds.
TEST(DbFileTest, EveryChangedByteIsFound)
{
  const Bytes original = SampleBytes();
  DbFile reference;
  std::unique_ptr<std::byte[]> referenceBuffer;
  ASSERT_TRUE(OpenCopy(original, reference, referenceBuffer));
  // The header checksum guards the bytes before this offset, 448 for six sections. From here on,
  // damage shows up when Verify() runs.
  const uint64_t directoryEnd = kDbHeaderSize + reference.Sections().size() * kDbEntrySize;

  for (size_t at = 0; at < original.size(); ++at) {
    // The lowest bit, the highest bit and all eight bits, so a check that looks at part of a byte
    // would be noticed.
    for (const unsigned flip : {0x01u, 0x80u, 0xffu}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      Bytes bytes = original;
      bytes[at] ^= static_cast<std::byte>(flip);
      DbFile db;
      std::unique_ptr<std::byte[]> buffer;
      const bool opened = OpenCopy(bytes, db, buffer);
      if (at < directoryEnd) {
        EXPECT_FALSE(opened);
        continue;
      }
      ASSERT_TRUE(opened) << Describe(db.LastFailure());
      // Being volatile, the sum must really be computed, so the compiler cannot drop the reads
      // that the sanitizers are to watch.
      volatile uint64_t sum = 0;
      for (const auto& s : db.Sections())
        for (std::byte b : db.Bytes(s))
          sum = sum + std::to_integer<uint64_t>(b);
      ASSERT_FALSE(db.Verify());
      // A byte lies in one section or in padding, and sections do not overlap, so a single change
      // must be reported once.
      EXPECT_EQ(db.Damage().size(), 1u);
      // Finds the section around the byte in the undamaged copy. The empty section can never
      // match, since no offset is both at or after its start and before its end. A pointer still
      // null afterwards means the byte is padding.
      const DbSection* holder = nullptr;
      for (const auto& s : reference.Sections())
        if (at >= s.offset && at < s.offset + s.length)
          holder = &s;
      const std::string expected =
        holder != nullptr ? "section " + std::to_string(holder->index) + " (" + DbSectionName(holder->type) +
                              ") at offset " + std::to_string(holder->offset) + ": checksum mismatch"
                          : "byte at offset " + std::to_string(at) + " (padding";
      EXPECT_NE(Describe(db.LastFailure()).find(expected), std::string::npos) << Describe(db.LastFailure());
    }
  }
}

// Verify() goes on after the first mismatch: both damaged sections are listed in file order, and
// LastFailure() keeps the first of them.
TEST(DbFileTest, VerifyNamesEveryDamagedSection)
{
  Bytes bytes = SampleBytes();
  DbFile db;
  std::unique_ptr<std::byte[]> buffer;
  ASSERT_TRUE(OpenCopy(bytes, db, buffer));
  // Copies of the entries, not references, because db is opened again below and its section list
  // is then replaced.
  const DbSection first = db.Sections()[1];
  const DbSection last = db.Sections()[5];
  bytes[first.offset] ^= std::byte{1};
  // The last byte of the last section is also the last byte of the file, so this shows that the
  // checksum runs to the very end.
  bytes[last.offset + last.length - 1] ^= std::byte{1};
  ASSERT_TRUE(OpenCopy(bytes, db, buffer));
  EXPECT_FALSE(db.Verify());
  ASSERT_EQ(db.Damage().size(), 2u);
  EXPECT_EQ(db.Damage()[0], "copy: section 1 (ipv6 entries) at offset " + std::to_string(first.offset) +
                              ": checksum mismatch");
  EXPECT_EQ(db.Damage()[1], "copy: section 5 (ipv6 longest-match leaves) at offset " + std::to_string(last.offset) +
                              ": checksum mismatch");
  EXPECT_EQ(Describe(db.LastFailure()), db.Damage()[0]);
}

// Tries each shorter length, so cuts inside the header, the directory, the sections and the
// padding all occur. The message must give the actual length in each case, even where the header
// is incomplete.
TEST(DbFileTest, EveryCutIsRefused)
{
  const Bytes original = SampleBytes();
  for (size_t length = 0; length < original.size(); ++length) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
    DbFile db;
    std::unique_ptr<std::byte[]> buffer;
    // Length 0 has its own reason, "empty file", and is therefore checked apart from the cuts.
    if (length == 0) {
      EXPECT_FALSE(db.OpenBytes({}, "copy"));
      EXPECT_NE(Describe(db.LastFailure()).find("empty file"), std::string::npos) << Describe(db.LastFailure());
      continue;
    }
    EXPECT_FALSE(OpenCopy(cut, db, buffer));
    const std::string error = Describe(db.LastFailure());
    EXPECT_NE(error.find("cut: the file has " + std::to_string(length) + " bytes"), std::string::npos) << error;
  }
  // A file with bytes appended is refused too.
  Bytes longer = original;
  // Even a single zero byte counts, although zeros are valid as padding between sections: the
  // length must equal the file size stored in the header.
  longer.push_back(std::byte{0});
  DbFile db;
  std::unique_ptr<std::byte[]> buffer;
  EXPECT_FALSE(OpenCopy(longer, db, buffer));
  EXPECT_NE(Describe(db.LastFailure()).find("bytes were appended"), std::string::npos) << Describe(db.LastFailure());
}

// What is not a database, each with its own reason.
TEST(DbFileTest, OtherFilesAreRefusedWithTheirReason)
{
  TempDir dir;
  ASSERT_TRUE(WriteSample(dir / "good.db"));
  Bytes newer = ToBytes(ReadFile(dir / "good.db"));
  // The major version becomes 2 and the header is resealed, so nothing but the version is wrong
  // with this file.
  Put(newer, kDbHeaderMajorAt, 2, 2);
  Reseal(newer);
  WriteFile(dir / "v2.db", std::string(reinterpret_cast<const char*>(newer.data()), newer.size()));
  WriteFile(dir / "empty.db", "");
  WriteFile(dir / "zeros.db", std::string(4096, '\0'));
  // A fixed seed gives the same noise on every run.
  std::mt19937 random(15);
  std::string noise(4096, '\0');
  for (char& c : noise)
    c = static_cast<char>(random());
  // With this second byte the noise cannot begin like gzip (1f 8b) or bzip2 ("BZ") data, so the
  // file must fall through to the general message about the missing magic number.
  noise[1] = 'x';
  WriteFile(dir / "random.db", noise);
  const std::string routes = "10.0.0.0\t8\t701\n192.0.2.0\t24\t64500\n";
  WriteFile(dir / "routes.txt", routes);
  WriteFile(dir / "routes.gz", OstrelTest::Gzip(routes));
  // Begins with an address just like the routes above but lacks their tab-separated fields, so it
  // has to be reported as text and not as a prefix-to-AS file. The same holds for its gzip form.
  const std::string notes = "10.0.0.0 is a network\n";
  WriteFile(dir / "notes.txt", notes);
  WriteFile(dir / "notes.gz", OstrelTest::Gzip(notes));
  // A bzip2 beginning followed by filler that is no valid stream, so the format has to be told
  // from the first bytes.
  WriteFile(dir / "routes.bz2", std::string("BZh91AY&SY") + std::string(40, '\x01'));
  std::string crlf = ReadFile(dir / "good.db");
  // Two bytes inside the magic number become one line feed, as a text-mode transfer does to a CR
  // LF pair. The file gets one byte shorter and the rest moves forward.
  crlf.replace(4, 2, "\n");
  WriteFile(dir / "crlf.db", crlf);
  // Builds a file of the older database class from the gzip routes, so it must come after
  // routes.gz is written. It is recognized by its first 64 bytes being zero.
  Ipv4Net2ASDb old;
  ASSERT_TRUE(old.LoadCAIDARouteViews(dir / "routes.gz"));
  ASSERT_TRUE(old.Save(dir / "ipv42as.db"));
  // No writer ever opens this pipe, so an Open() that waited for one would hang the test instead
  // of refusing the file.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");

  // Pairs a file name with a part of the expected message. missing.db is deliberately not created
  // above. In the notes.txt row, 31 30 2e 30 are the bytes of "10.0".
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"missing.db", "cannot open: No such file or directory"},
    {"folder", "is a directory"},
    {"fifo", "not a regular file"},
    {"empty.db", "empty file (0 bytes)"},
    {"zeros.db", "its first 64 bytes are zero (a file of zeros"},
    {"ipv42as.db", "its first 64 bytes are zero"},
    {"random.db", "not an Ostrel database: no magic number (it begins with "},
    {"notes.txt", "not an Ostrel database: text (it begins with 31 30 2e 30"},
    {"notes.gz", "gzip-compressed data"},
    {"routes.txt", "a RouteViews prefix-to-AS file: build a database with 'ostrel build " + dir / "routes.txt'"},
    {"routes.gz", "a RouteViews prefix-to-AS file: build a database with 'ostrel build " + dir / "routes.gz'"},
    {"routes.bz2", "bzip2-compressed data"},
    {"crlf.db", "damaged magic number (a transfer in text mode"},
    {"v2.db", "format version 2.0 (at offset 8): this reader reads version 1.x"},
  };
  for (const auto& [name, reason] : cases) {
    DbFile db;
    EXPECT_FALSE(db.Open(dir / name)) << name;
    // rfind() with position 0 matches at the start alone, so this asks that the message begin with
    // the path.
    EXPECT_EQ(Describe(db.LastFailure()).rfind(dir / name + ": ", 0), 0u) << Describe(db.LastFailure());
    EXPECT_NE(Describe(db.LastFailure()).find(reason), std::string::npos) << name << ": " << Describe(db.LastFailure());
    EXPECT_FALSE(db.IsOpen());
  }
}

// A failure at open is a record: its status, the file, and the offset where
// the check that failed found the fault; Describe() words it "PATH: ...".
TEST(DbFileTest, OpenFailuresAreRecordsWithTheirPlace)
{
  TempDir dir;
  const Bytes good = SampleBytes();
  // Writes an edited image under a name in the test's folder, so that it is opened through Open()
  // and the failure carries a real path.
  const auto save = [&](const std::string& name, const Bytes& bytes) {
    WriteFile(dir / name, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  };
  Bytes newer = good;
  Put(newer, kDbHeaderMajorAt, 2, 2);
  Reseal(newer);
  save("v2.db", newer);
  save("cut.db", Bytes(good.begin(), good.end() - 100));
  Bytes appended = good;
  // resize() adds eight zero bytes. The fault is expected at good.size(), the first byte that does
  // not belong to the file.
  appended.resize(good.size() + 8);
  save("appended.db", appended);
  Bytes header = good;
  header[kDbHeaderSize + 3] ^= std::byte{1};  // in the directory: the header checksum no longer holds
  save("header.db", header);
  Bytes entry = good;
  // An element size of 0 in entry 2. The expected offset is the start of that entry, 64 + 2 * 64 =
  // 192, not the field inside it; a bad version, by contrast, is reported at its own field.
  Put(entry, EntryAt(2) + kDbEntryElementSizeAt, 0, 4);
  Reseal(entry);
  save("entry.db", entry);
  WriteFile(dir / "empty.db", "");
  std::filesystem::create_directory(dir / "folder");

  using S = FailureStatus;
  struct Row {
    const char* name;
    FailureStatus status;
    std::optional<uint64_t> offset;
  };
  // The missing file and the folder have no offset, since no byte of content could be read. For
  // the cut file the offset is its shortened length, the place where the bytes run out.
  const Row rows[] = {
    {"missing.db", S::Unopened, std::nullopt},
    {"folder", S::Unreadable, std::nullopt},
    {"empty.db", S::Malformed, 0},
    {"v2.db", S::Refused, kDbHeaderMajorAt},
    {"cut.db", S::Cut, good.size() - 100},
    {"appended.db", S::Malformed, good.size()},
    {"header.db", S::Damaged, 0},
    {"entry.db", S::Malformed, EntryAt(2)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DbFile db;
    EXPECT_FALSE(db.Open(dir / row.name));
    const Failure& failure = db.LastFailure();
    EXPECT_EQ(failure.status, row.status);
    EXPECT_EQ(failure.path, dir / row.name);
    EXPECT_EQ(failure.offset, row.offset);
    EXPECT_EQ(Describe(failure).rfind(dir / row.name + ": ", 0), 0u) << Describe(failure);
  }
  // A later successful open clears the record.
  save("good.db", good);
  DbFile db;
  // The same object fails first and then succeeds, so a record left over from the first open would
  // show in the checks below.
  EXPECT_FALSE(db.Open(dir / "v2.db"));
  ASSERT_TRUE(db.Open(dir / "good.db"));
  EXPECT_FALSE(db.LastFailure().Failed());
  EXPECT_EQ(Describe(db.LastFailure()), "");
}

// A damaged section found by Verify() is a record at the section's offset,
// a byte of padding that is not zero one at that byte.
TEST(DbFileTest, DamageIsRecordedAtItsOffset)
{
  Bytes bytes = SampleBytes();
  DbFile db;
  std::unique_ptr<std::byte[]> buffer;
  ASSERT_TRUE(OpenCopy(bytes, db, buffer));
  // Copies again, because the second OpenCopy() replaces the section list they come from.
  const DbSection entries = db.Sections()[1];
  const DbSection wide = db.Sections()[2];
  const uint64_t padding = entries.offset + entries.length;  // before the next section, at a multiple of 64
  ASSERT_LT(padding, wide.offset);
  // Byte 5 of the section is changed, yet the damage is expected at the section's start: a
  // checksum covers the whole section and cannot tell which byte differs.
  bytes[entries.offset + 5] ^= std::byte{1};
  bytes[padding] = std::byte{7};
  ASSERT_TRUE(OpenCopy(bytes, db, buffer));
  EXPECT_FALSE(db.Verify());
  ASSERT_EQ(db.DamageFailures().size(), 2u);
  // In file order, the section before the padding behind it. DamageFailures() and Damage() must
  // run in parallel, with entry i of one describing entry i of the other.
  const uint64_t offsets[] = {entries.offset, padding};
  for (size_t i = 0; i < 2; ++i) {
    const Failure& failure = db.DamageFailures()[i];
    EXPECT_EQ(failure.status, FailureStatus::Damaged);
    EXPECT_EQ(failure.path, "copy");
    EXPECT_EQ(failure.offset, offsets[i]);
    EXPECT_EQ(Describe(failure), db.Damage()[i]);
  }
  EXPECT_EQ(db.LastFailure().offset, entries.offset);
}

// A write that cannot create its file, or whose file does not read back,
// is a record naming the target.
TEST(DbFileTest, WriteFailuresAreRecords)
{
  TempDir dir;
  // The child below runs as another user, who must be able to pass through this folder to reach
  // the read-only one inside.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string ro = dir / "ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  // Root is not held back by permission bits, so as root the write would succeed. The child works
  // as an unprivileged user and returns its verdict as a bool, which the parent then checks.
  EXPECT_TRUE(OstrelTest::InChildAsNobody([&] {
    DbFileWriter writer;
    Sample().AddTo(writer);
    if (writer.Write(ro + "/x.db"))
      return false;
    const Failure& failure = writer.LastFailure();
    // No offset is set, since no file came to exist. The wording names the folder instead of
    // opening with the target's path; the path is still found in the record.
    return failure.status == FailureStatus::Unopened && failure.path == ro + "/x.db" && !failure.offset &&
           Describe(failure) == "cannot create a file in '" + ro + "/': Permission denied";
  }));

  DbFileWriter missing;
  EXPECT_FALSE(missing.Write(dir / "no-such-dir/x.db"));
  EXPECT_EQ(missing.LastFailure().status, FailureStatus::Unopened);
  EXPECT_EQ(missing.LastFailure().path, dir / "no-such-dir/x.db");

  DbFileWriter refused;
  // Even with no bytes to divide, an element size of 0 is refused. The call itself reports
  // nothing; the mistake comes out at Write(), and the record then names the target.
  refused.AddSection(DbSectionType::Ipv4Entries, {}, 0);
  EXPECT_FALSE(refused.Write(dir / "x.db"));
  EXPECT_EQ(refused.LastFailure().status, FailureStatus::Refused);
  EXPECT_EQ(refused.LastFailure().path, dir / "x.db");
  EXPECT_EQ(Describe(refused.LastFailure()).rfind(dir / "x.db" + ": ", 0), 0u) << Describe(refused.LastFailure());
  chmod(ro.c_str(), 0755);
}

// Directories that a careless or hostile writer could make: each field set
// to a value that breaks one rule, the header checksum made to match.
TEST(DbFileTest, HostileDirectoriesAreRefused)
{
  const Bytes original = SampleBytes();
  DbFile reference;
  std::unique_ptr<std::byte[]> referenceBuffer;
  ASSERT_TRUE(OpenCopy(original, reference, referenceBuffer));
  const uint64_t size = original.size();
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Copies of entries 0 and 1, from which the bad values are computed. Section 1 holds 3 elements
  // of 16 bytes, 48 in all.
  const DbSection s0 = reference.Sections()[0];
  const DbSection s1 = reference.Sections()[1];

  struct Case {
    std::string name;
    std::function<void(Bytes&)> change;
    std::string reason;
  };
  // Returns a change that overwrites one field of one entry. It captures by value because the
  // returned function runs later, when the arguments here are gone.
  const auto entry = [](size_t index, size_t field, uint64_t value, size_t width) {
    return [=](Bytes& b) { Put(b, EntryAt(index) + field, value, width); };
  };
  // Several values are chosen for 64-bit arithmetic. With length max, offset + length wraps round
  // to offset - 1, which would look in bounds if simply added. The offset past the end, (size +
  // 64) / 64 * 64, is the first multiple of 64 above size, so the alignment rule holds and the
  // bounds check must refuse it. A count of 65536 needs a directory of 4 MiB, more than the file
  // has.
  const std::vector<Case> cases = {
    {"header size 0", [](Bytes& b) { Put(b, kDbHeaderSizeAt, 0, 4); }, "header size 0 (at offset 12)"},
    {"header size odd", [](Bytes& b) { Put(b, kDbHeaderSizeAt, 68, 4); }, "header size 68"},
    {"header size huge", [](Bytes& b) { Put(b, kDbHeaderSizeAt, 0xfffffff8u, 4); }, "header size 4294967288"},
    {"entry size 8", [](Bytes& b) { Put(b, kDbHeaderEntrySizeAt, 8, 4); }, "directory entry size 8 (at offset 28)"},
    {"entry size huge", [](Bytes& b) { Put(b, kDbHeaderEntrySizeAt, 0xfffffff8u, 4); }, "directory entry size"},
    {"count huge", [](Bytes& b) { Put(b, kDbHeaderCountAt, 0xffffffffu, 4); }, "section count 4294967295 (at offset 24)"},
    {"count past the file", [](Bytes& b) { Put(b, kDbHeaderCountAt, 65536, 4); }, "ends inside the section directory"},
    {"file size larger", [=](Bytes& b) { Put(b, kDbHeaderFileSizeAt, size + 1, 8); }, "cut: the file has"},
    {"file size max", [=](Bytes& b) { Put(b, kDbHeaderFileSizeAt, max, 8); }, "cut: the file has"},
    {"file size smaller", [=](Bytes& b) { Put(b, kDbHeaderFileSizeAt, size - 1, 8); }, "bytes were appended"},
    {"type 0", entry(1, kDbEntryTypeAt, 0, 4), "section 1 (type 0x00000000, directory entry at offset 128): type 0"},
    {"offset unaligned", entry(1, kDbEntryOffsetAt, s1.offset + 8, 8), "is not a multiple of 64"},
    {"offset in the directory", entry(1, kDbEntryOffsetAt, 0, 8), "lies inside the header or the directory"},
    {"offset past the end", entry(1, kDbEntryOffsetAt, (size + 64) / 64 * 64, 8), "reach past the end of the file"},
    {"offset max", entry(1, kDbEntryOffsetAt, max - 63, 8), "reach past the end of the file"},
    {"length max", entry(1, kDbEntryLengthAt, max, 8), "reach past the end of the file"},
    {"length to one past the end", entry(1, kDbEntryLengthAt, size - s1.offset + 1, 8), "reach past the end"},
    {"element size 0", entry(1, kDbEntryElementSizeAt, 0, 4), "element size 0"},
    {"count overflows", entry(1, kDbEntryCountAt, (max / 8) + 2, 8), "do not make its length"},
    {"count too small", entry(1, kDbEntryCountAt, s1.count - 1, 8), "do not make its length"},
    {"length not whole", entry(1, kDbEntryLengthAt, s1.length - 1, 8), "do not make its length"},
    {"overlap", entry(2, kDbEntryOffsetAt, s1.offset, 8), "overlaps the section before it"},
    {"out of order", entry(2, kDbEntryOffsetAt, reference.Sections()[0].offset, 8), "overlaps the section before it"},
    {"type twice", entry(2, kDbEntryTypeAt, s1.type, 4), "a second section of this type"},
    {"wrong element size of a known type",
     [=](Bytes& b) {
       // One element as long as the section keeps count times element size equal to the length.
       // That general rule still holds, so the refusal must come from the element size fixed for
       // this type.
       Put(b, EntryAt(0) + kDbEntryElementSizeAt, s0.length, 4);
       Put(b, EntryAt(0) + kDbEntryCountAt, 1, 8);
     },
     "section 0 (provenance, directory entry at offset 64): element size " + std::to_string(s0.length) +
       " where this type has 1"},
    {"unknown required type", entry(4, kDbEntryFlagsAt, kDbSectionRequired, 4),
     "type 0x00070001 is unknown to this reader and marked required"},
    {"no provenance", entry(0, kDbEntryTypeAt, 0x00000002, 4), "no provenance section"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = original;
    c.change(bytes);
    // Runs after each change, so that the checksum fits and the reader gets as far as the field
    // that was changed.
    Reseal(bytes);
    DbFile db;
    std::unique_ptr<std::byte[]> buffer;
    EXPECT_FALSE(OpenCopy(bytes, db, buffer));
    EXPECT_NE(Describe(db.LastFailure()).find(c.reason), std::string::npos) << Describe(db.LastFailure());
  }
}

// What a later minor version may add is passed over: unknown sections, flags
// and reserved fields.
TEST(DbFileTest, LaterMinorVersionsAreRead)
{
  Bytes bytes = SampleBytes();
  Put(bytes, kDbHeaderMinorAt, 7, 2);
  Put(bytes, 40, 0x1234, 8);                                  // reserved header field
  // Sets the required flag together with flag bits that have no meaning here. The type of section
  // 1 is known, so being required does not make the reader refuse it.
  Put(bytes, EntryAt(1) + kDbEntryFlagsAt, 0xfffffffe | kDbSectionRequired, 4);
  Put(bytes, EntryAt(4) + kDbEntryFlagsAt, 0x80000000u, 4);   // unknown type, not required
  Put(bytes, EntryAt(2) + 48, 0xfeedfacecafebeefull, 8);     // reserved entry field
  Reseal(bytes);
  DbFile db;
  std::unique_ptr<std::byte[]> buffer;
  ASSERT_TRUE(OpenCopy(bytes, db, buffer)) << Describe(db.LastFailure());
  EXPECT_EQ(db.MinorVersion(), 7);
  // Fields and flags that were passed over at open must not be reported as damage either.
  EXPECT_TRUE(db.Verify()) << Describe(db.LastFailure());
}

// Checks the JSON form without a database file: what is written, what is left out, the largest
// figures, and the reason given for each kind of malformed text.
TEST(DbFileTest, ProvenanceJson)
{
  DbProvenance p = SampleProvenance();
  // The byte ff cannot occur in UTF-8. Writing does not fail on it but puts U+FFFD, the bytes ef
  // bf bd, in its place, so this name does not read back as it was.
  p.inputs[1].name = "bad\xff utf-8";
  std::string text;
  ASSERT_TRUE(p.ToJson(text));
  DbProvenance back;
  std::string error;
  ASSERT_TRUE(DbProvenance::FromJson(text, back, &error)) << error;
  EXPECT_EQ(back.inputs[1].name, "bad\xef\xbf\xbd utf-8");
  EXPECT_EQ(back.inputs[0].checksum, 0x8e0f1b5c2a9d4e37u);
  // The checksum is a string of 16 lowercase hexadecimal digits; shorter or uppercase forms are
  // refused further down.
  EXPECT_NE(text.find("\"xxh3\":\"8e0f1b5c2a9d4e37\""), std::string::npos) << text;
  EXPECT_EQ(DbProvenance::Version(text), 1u);

  // The MRT figures and a partial input: written only when there, read back
  // as written.
  EXPECT_EQ(text.find("\"mrt\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"partial\""), std::string::npos) << text;
  DbProvenance withMrt = SampleProvenance();
  withMrt.inputs.push_back({"rib.20140523.0600.bz2", 77, "mrt-table-dump", 5, true});
  // The order of the values is the order of the struct's members, while the JSON below lists its
  // keys alphabetically. Compare by key: 9070 is records, 269914 rib_entries, 2 min_peers, 1
  // default_routes_left_out.
  withMrt.mrt = DbMrtFigures{9070, 269914, 2, true, 1, (uint64_t{1} << 53) - 1};
  ASSERT_TRUE(withMrt.ToJson(text, &error)) << error;
  EXPECT_NE(text.find(R"("mrt":{"default_routes":true,"default_routes_left_out":1,"few_peers_left_out":9007199254740991,"min_peers":2,"records":9070,"rib_entries":269914})"),
            std::string::npos) << text;
  ASSERT_TRUE(DbProvenance::FromJson(text, back, &error)) << error;
  EXPECT_EQ(back, withMrt);
  // One above the limit that few_peers_left_out has just met. The error must name the figure with
  // its parent, "mrt.rib_entries", to tell it from the outer ones.
  withMrt.mrt->ribEntries = uint64_t{1} << 53;
  EXPECT_FALSE(withMrt.ToJson(text, &error));
  EXPECT_NE(error.find("mrt.rib_entries"), std::string::npos) << error;

  p.records = uint64_t{1} << 53;
  EXPECT_FALSE(p.ToJson(text, &error));
  EXPECT_NE(error.find("records"), std::string::npos) << error;

  const std::string figures = R"("figures":{"records":1,"skipped_lines":0,"prefixes":{"ipv4":1,"ipv6":0},"origin_ases":1})";
  const std::string input = R"({"name":"a","size":1,"kind":"k","xxh3":"0123456789abcdef"})";
  // Puts a document together from its version, the content of the inputs array and the figures
  // member, so that each case below can spoil one part and keep the others valid. The tool and
  // built values are arbitrary strings, which the reader accepts.
  const auto doc = [&](const std::string& version, const std::string& in, const std::string& fig) {
    return "{\"version\":" + version + ",\"tool\":\"t\",\"built\":\"b\",\"inputs\":[" + in + "]," + fig + "}";
  };
  ASSERT_TRUE(DbProvenance::FromJson(doc("1", input, figures), back, &error)) << error;
  // A member the reader does not know is passed over, provided the version is still 1.
  ASSERT_TRUE(DbProvenance::FromJson(doc("1", input, figures + ",\"later\":[1,2]"), back, &error)) << error;
  // The version 1.0 is refused although it equals 1, because it is not written as a whole number,
  // and 9007199254740992 is 2^53, one too many. The cases with "mrt" cut off the last brace of
  // figures and add the member before closing it again, since it belongs inside that object.
  const std::vector<std::pair<std::string, std::string>> refused = {
    {"[1]", "not a JSON object"},
    {"{\"version\":1", "not a JSON object"},
    {"{\"name\":\"\xff\"}", "not a JSON object in UTF-8"},
    {doc("2", input, figures), "provenance version 2 is unknown"},
    {doc("1.0", input, figures), "\"version\" is missing or not a whole number"},
    {doc("-1", input, figures), "\"version\" is missing"},
    {doc("1", input, R"("figures":{"records":9007199254740992,"skipped_lines":0,"prefixes":{"ipv4":1,"ipv6":0},"origin_ases":1})"),
     "\"records\" is missing or not a whole number"},
    {doc("1", input, R"("figures":{"records":1,"skipped_lines":0,"prefixes":[],"origin_ases":1})"),
     "\"prefixes\" is missing or not an object"},
    {doc("1", R"({"name":"a","size":1,"kind":"k","xxh3":"0123456789ABCDEF"})", figures), "not 16 lowercase"},
    {doc("1", R"({"name":"a","size":1,"kind":"k","xxh3":"0123"})", figures), "not 16 lowercase"},
    {doc("1", R"({"name":1,"size":1,"kind":"k","xxh3":"0123456789abcdef"})", figures), "\"name\" is missing"},
    {doc("1", "7", figures), "an element of \"inputs\" is not an object"},
    {doc("1", R"({"name":"a","size":1,"kind":"k","xxh3":"0123456789abcdef","partial":1})", figures),
     "\"partial\" is missing or not true or false"},
    {doc("1", input, figures.substr(0, figures.size() - 1) + R"(,"mrt":[]})"), "\"mrt\" is missing or not an object"},
    {doc("1", input,
         figures.substr(0, figures.size() - 1) +
           R"(,"mrt":{"records":1,"rib_entries":1,"min_peers":1,"default_routes":0,"default_routes_left_out":0,"few_peers_left_out":0}})"),
     "\"default_routes\" is missing or not true or false"},
    {doc("1", input, figures.substr(0, figures.size() - 1) + R"(,"mrt":{"records":1}})"),
     "\"rib_entries\" is missing"},
  };
  for (const auto& [json, reason] : refused) {
    EXPECT_FALSE(DbProvenance::FromJson(json, back, &error)) << json;
    EXPECT_NE(error.find(reason), std::string::npos) << json << ": " << error;
  }
  // Version() reads the version without needing the other members, so it also works on documents
  // FromJson() refuses. A result of 0 stands for a missing version as well as a written 0.
  EXPECT_EQ(DbProvenance::Version("{\"version\":2}"), 2u);
  EXPECT_EQ(DbProvenance::Version("{\"version\":0}"), 0u);
  EXPECT_EQ(DbProvenance::Version("{}"), 0u);
}

// A provenance section that does not decode is damage that Verify() reports,
// unless it is of a later version.
TEST(DbFileTest, VerifyDecodesTheProvenance)
{
  for (const auto& [json, damaged] : std::vector<std::pair<std::string, bool>>{
         {"{\"version\":1}", true}, {"not json", true}, {"{\"version\":3,\"anything\":[]}", false}}) {
    SCOPED_TRACE(json);
    Bytes bytes = SampleBytes();
    DbFile db;
    std::unique_ptr<std::byte[]> buffer;
    // Opened once undamaged, to learn where the provenance lies and how long it is.
    ASSERT_TRUE(OpenCopy(bytes, db, buffer));
    const DbSection s = db.Sections()[0];
    // The replacement is written over the old text in place, so it must not be longer; a longer
    // one would run into the padding or the next section.
    ASSERT_LE(json.size(), s.length);
    // Fills the rest with spaces, which JSON allows after a value. The section keeps its length,
    // and the directory stays right apart from the checksum.
    for (size_t i = 0; i < s.length; ++i)
      bytes[s.offset + i] = static_cast<std::byte>(i < json.size() ? json[i] : ' ');
    // The section's own checksum is renewed first and the header's after it, as the header
    // checksum covers the directory entry changed here. With both valid, a failure of Verify() can
    // come from nothing but decoding.
    Put(bytes, EntryAt(0) + kDbEntryChecksumAt, DbChecksum(bytes.data() + s.offset, s.length), 8);
    Reseal(bytes);
    ASSERT_TRUE(OpenCopy(bytes, db, buffer)) << Describe(db.LastFailure());
    EXPECT_EQ(db.Verify(), !damaged) << Describe(db.LastFailure());
    if (damaged) {
      // The provenance is the first section, right behind the directory: 64 + 6 * 64 = 448. Adding
      // a section to the sample moves it by 64.
      EXPECT_NE(Describe(db.LastFailure()).find("section 0 (provenance) at offset 448: "), std::string::npos)
        << Describe(db.LastFailure());
    }
  }
}

// Writing over an existing file swaps in the new one and leaves nothing else in the folder. A
// reader that has the old file open goes on seeing the old content.
TEST(DbFileTest, WritesReplaceTheFileWhole)
{
  TempDir dir;
  const std::string path = dir / "ostrel.db";
  ASSERT_TRUE(WriteSample(path));
  const std::string first = ReadFile(path);

  // Another content over it.
  std::vector<uint32_t> other = {7, 8, 9};
  DbFileWriter writer;
  // Three elements under a type the sample leaves empty, so a reader can tell the two contents
  // apart by this section.
  writer.AddArray(DbSectionType::Ipv4AsNumbers, std::span<const uint32_t>(other));
  ASSERT_TRUE(writer.Write(path)) << Describe(writer.LastFailure());
  DbFile db;
  ASSERT_TRUE(db.Open(path)) << Describe(db.LastFailure());
  EXPECT_EQ(db.Array<uint32_t>(DbSectionType::Ipv4AsNumbers)->size(), 3u);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"ostrel.db"});
  // Written again, the same bytes.
  ASSERT_TRUE(writer.Write(dir / "again.db"));
  // Equal content gives equal bytes, even from a second Write() of the same writer. Nothing that
  // varies from run to run, such as the time of writing, goes into the file unasked.
  EXPECT_EQ(ReadFile(dir / "again.db"), ReadFile(path));

  // The mapping of the old file stays valid while a new one replaces it.
  ASSERT_TRUE(WriteSample(path));
  // db was opened before the replacement and must still see its own 9; in the new file this
  // section is empty. This works because the old file's data lives on while it is mapped, even
  // without a name.
  EXPECT_EQ((*db.Array<uint32_t>(DbSectionType::Ipv4AsNumbers))[2], 9u);
  EXPECT_TRUE(db.Verify());
  EXPECT_EQ(ReadFile(path), first);
}

// Each case makes Write() fail at a different stage. Afterwards the old file must have the same
// bytes and the folder no other name in it.
TEST(DbFileTest, AFailedWriteLeavesTheOldFile)
{
  TempDir dir;
  const std::string path = dir / "ostrel.db";
  ASSERT_TRUE(WriteSample(path));
  const std::string old = ReadFile(path);
  // Three 4-byte values, 12 bytes in all. That is the "12 bytes" of the message about 5-byte
  // elements.
  std::vector<uint32_t> values(3);
  const auto span = std::span<const uint32_t>(values);
  const auto bytes = std::as_bytes(span);

  // A case spoils the writer through add and names a part of the message expected from Write().
  // The add calls themselves report nothing.
  struct Case {
    std::string name;
    std::function<void(DbFileWriter&)> add;
    std::string reason;
  };
  // Adding a provenance section by hand counts as twice, since the writer brings its own. The
  // alignment 32 is below the 64 that sections have, and 96 is no multiple of it.
  const std::vector<Case> cases = {
    {"type 0", [&](DbFileWriter& w) { w.AddArray(static_cast<DbSectionType>(0), span); }, "type 0"},
    {"twice", [&](DbFileWriter& w) { w.AddArray(DbSectionType::Ipv4Entries, span); w.AddArray(DbSectionType::Ipv4Entries, span); },
     "section ipv4 entries (0x00040001) is added twice"},
    {"provenance", [&](DbFileWriter& w) { w.AddSection(DbSectionType::Provenance, bytes); }, "is added twice"},
    {"element size 0", [&](DbFileWriter& w) { w.AddSection(DbSectionType::Ipv4Entries, bytes, 0); }, "whole number"},
    {"not whole", [&](DbFileWriter& w) { w.AddSection(DbSectionType::Ipv4Entries, bytes, 5); },
     "12 bytes are not a whole number of 5-byte elements"},
    {"element size of the family", [&](DbFileWriter& w) { w.AddArray(DbSectionType::Ipv6Entries, span); },
     "element size 4 where this type has 16"},
    {"element size of the names", [&](DbFileWriter& w) { w.AddArray(DbSectionType::AsNameRecords, span); },
     "element size 4 where this type has 16"},
    {"alignment 32", [&](DbFileWriter& w) { w.AddArray(DbSectionType::Ipv4Entries, span, 0, 32); }, "alignment 32"},
    {"alignment 96", [&](DbFileWriter& w) { w.AddArray(DbSectionType::Ipv4Entries, span, 0, 96); }, "alignment 96"},
    {"figure too large", [&](DbFileWriter& w) { DbProvenance p; p.originAses = ~uint64_t{0}; w.SetProvenance(p); },
     "origin_ases is above 2^53-1"},
    {"missing directory", [&](DbFileWriter&) {}, "no-such-dir"},
    {"read-back check",
     [&](DbFileWriter& w) {
       w.AddArray(DbSectionType::Ipv4AsNumbers, span);
       // The check is given the new file, opened, before it takes the place of the old one;
       // returning false calls the replacement off, and the reason ends up in the message. It sees
       // two sections, the array and the provenance.
       w.SetReadBackCheck([](const DbFile& file, std::string& reason) {
         reason = "the check saw " + std::to_string(file.Sections().size()) + " sections";
         return false;
       });
     },
     "does not read back as written: the check saw 2 sections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbFileWriter writer;
    c.add(writer);
    // This case needs a target whose folder does not exist. The others aim at the existing file,
    // which is checked after every case.
    const std::string target = c.name == "missing directory" ? dir / "no-such-dir/x.db" : path;
    EXPECT_FALSE(writer.Write(target));
    EXPECT_NE(Describe(writer.LastFailure()).find(c.reason), std::string::npos) << Describe(writer.LastFailure());
    EXPECT_EQ(ReadFile(path), old);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"ostrel.db"});
  }

  // A write that fails halfway (the file size limit) leaves the old file
  // and no temporary file.
  std::vector<uint64_t> big(1 << 16, 42);
  const int status = InChild([&] {
    // The array takes 65536 * 8 = 524288 bytes, well over this limit, so the write breaks off
    // partway. The limit applies to a whole process, hence the child: the parent must still be
    // able to write its files.
    const rlimit limit{100000, 100000};
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with EFBIG, the error the writer has to report.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
      return 2;
    DbFileWriter writer;
    writer.AddArray(kUnknownWideType, std::span<const uint64_t>(big));
    if (writer.Write(path))
      return 3;
    // The exit codes tell the steps apart: 2 for the setup, 3 for a write that succeeded, 4 for
    // another reason than EFBIG.
    return Describe(writer.LastFailure()).find(std::generic_category().message(EFBIG)) != std::string::npos ? 0 : 4;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"ostrel.db"});
}

// ChangedInPlace() tells a file written into or truncated under the mapping
// from one replaced by rename or removed, which leave the mapping whole.
// Only the file's status is read: the mapping is not touched after the
// change (a truncated one would fault).
TEST(DbFileTest, ChangedInPlaceTellsAWriteIntoTheMappedFile)
{
  TempDir dir;
  const std::string path = dir / "ostrel.db";
  const std::string other = dir / "other.db";
  // What is done to the path while it is mapped, and whether the mapped file itself was altered by
  // it.
  struct Case {
    const char* name;
    std::function<void()> change;
    bool changed;
  };
  // The modification time of path, moved by a second, so that a clock that
  // does not move between two writes cannot hide the change.
  const auto touchLater = [&] {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Keeps the access time and moves the modification time one second on; nothing else about the
    // file is set.
    const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec + 1, status.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  // Rename and unlink change which file the name leads to, not the mapped one, so they expect
  // false. Truncating, growing, rewriting and touching act on the mapped file itself and expect
  // true, even when the bytes end up the same.
  const Case cases[] = {
    {"nothing", [] {}, false},
    {"replaced by rename", [&] { ASSERT_TRUE(WriteSample(path)); }, false},
    {"renamed over by mv", [&] { ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0); }, false},
    {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, false},
    {"truncated", [&] { ASSERT_EQ(::truncate(path.c_str(), 4096), 0); }, true},
    {"truncated to nothing", [&] { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }, true},
    {"grown", [&] { ASSERT_EQ(::truncate(path.c_str(), 1 << 20), 0); }, true},
    {"the same bytes written again (cp)",
     [&] {
       // The content is read in full before WriteFile() opens the path for writing. touchLater()
       // follows because size and bytes stay equal, which leaves the time as the sign of the
       // change.
       const std::string bytes = ReadFile(path);
       WriteFile(path, bytes);
       touchLater();
     },
     true},
    {"only the time (touch)", touchLater, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are made anew for each case, as the one before may have removed, truncated or
    // renamed them.
    ASSERT_TRUE(WriteSample(path));
    ASSERT_TRUE(WriteSample(other));
    const struct stat before = [&] {
      struct stat status {};
      // EXPECT, since this lambda returns a value and an ASSERT can leave void functions only.
      EXPECT_EQ(::stat(path.c_str(), &status), 0);
      return status;
    }();
    DbFile db;
    ASSERT_TRUE(db.Open(path)) << Describe(db.LastFailure());
    c.change();
    EXPECT_EQ(db.ChangedInPlace(), c.changed);
    if (std::string(c.name) == "the same bytes written again (cp)") {
      struct stat after {};
      ASSERT_EQ(::stat(path.c_str(), &after), 0);
      // The same inode number proves that the rewrite went into the mapped file. Had WriteFile()
      // put a new file in its place, the case would repeat the rename and not test a write.
      EXPECT_EQ(after.st_ino, before.st_ino) << "WriteFile must write into the file";
    }
  }
  // Nothing mapped, nothing changed.
  DbFile closed;
  EXPECT_FALSE(closed.ChangedInPlace());
  // Must outlive inMemory, which is given a view of this string and no copy.
  const std::string bytes = ReadFile(other);
  DbFile inMemory;
  (void)inMemory.OpenBytes(std::as_bytes(std::span(bytes)), other);
  // The name passed to OpenBytes() is that of a file that exists, but it serves as a label: with
  // no mapping there is nothing to compare.
  EXPECT_FALSE(inMemory.ChangedInPlace());
}

// A target that is not a regular file is written in place and not read back.
TEST(DbFileTest, WritesToADevice)
{
  // The writer is given nothing, so just the header, one directory entry and the default
  // provenance go out. Reading back from /dev/null yields no bytes, so a read-back check would
  // fail here.
  DbFileWriter writer;
  EXPECT_TRUE(writer.Write("/dev/null")) << Describe(writer.LastFailure());
}

}  // namespace
