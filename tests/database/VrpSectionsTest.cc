// VRPs in the Ostrel database: a build with VRP files of both forms and a
// SLURM file stores what the readers give after SLURM, with each file's
// provenance; a build without them has no VRP sections and no "rpki"
// provenance; a failed VRP file fails the build and leaves the output as it
// was; a hostile directory entry of a VRP section (a count or an offset past
// the file, one section of the two) is refused at open, never followed;
// damaged records are left out by DecodeVrps and refused by Verify().
#include "ostrel/database/VrpSections.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "DbFileSupport.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/Build.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/inputs/VrpReader.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// The tests that need a file start from a Built, which writes these literal inputs into its own
// temporary directory; a test then adds the VRP files, the SLURM file and the date it needs and
// calls Build. The result is judged through Database: the VRP records and the provenance text. The
// directory test goes on from a good build, finds an entry in its bytes with Entry, edits it and
// opens the copy. The last test hands records straight to DecodeVrps and CheckVrpRecords.
const char* const kRoutes = "192.0.2.0\t24\t64500\n198.51.100.0\t24\t64501\n2001:db8::\t32\t64502\n";
// The first entry is also in kCsv, so a build with both files must store it once; the last one is
// there for the filter of kSlurm to remove.
const char* const kJson = R"({"metadata": {"buildtime": "2026-01-04T10:00:00Z"}, "roas": [
  {"asn": 64500, "prefix": "192.0.2.0/23", "maxLength": 24, "ta": "ripe"},
  {"asn": 64502, "prefix": "2001:db8::/32", "maxLength": 48, "ta": "ripe"},
  {"asn": 64503, "prefix": "203.0.113.0/24", "maxLength": 24, "ta": "ripe"}]})";
const char* const kCsv = "ASN,IP Prefix,Max Length,Trust Anchor\nAS0,198.51.100.0/24,32,arin\nAS64500,192.0.2.0/23,24,arin\n";
// The filter names an AS and no prefix, so it works by origin alone. The assertion gives no
// maximum length, and the test expects the prefix length, 24, in its place.
const char* const kSlurm = R"({"slurmVersion": 1,
  "validationOutputFilters": {"prefixFilters": [{"asn": 64503}], "bgpsecFilters": []},
  "locallyAddedAssertions": {"prefixAssertions": [{"asn": 64501, "prefix": "198.51.100.0/24"}], "bgpsecAssertions": []}})";

// No VRP option is set here, so a Built used as it is gives a database without them. A test may
// change the options and build again to the same output.
struct Built {
  OstrelTest::TempDir dir;
  std::string output;
  BuildOptions options;

  Built()
  {
    OstrelTest::WriteFile(dir / "routes.txt", kRoutes);
    OstrelTest::WriteFile(dir / "vrps.json", kJson);
    OstrelTest::WriteFile(dir / "vrps.csv", kCsv);
    OstrelTest::WriteFile(dir / "local.slurm", kSlurm);
    output = dir / "out.db";
    options.inputs = {dir / "routes.txt"};
    options.output = output;
    options.tool = "test";
  }
  bool Build(Failure& failure)
  {
    BuildReport report;
    return BuildDatabase(options, report, failure);
  }
};

// Uses EXPECT because a gtest ASSERT can stand only in a function returning void; a prefix that
// does not parse is reported and a Vrp still returned.
Vrp<Ipv4Family> V4(const char* prefix, unsigned maxLength, uint32_t asn)
{
  ipv4addr_t network = 0;
  unsigned length = 0;
  EXPECT_TRUE(Ipv4Family::ParsePrefix(prefix, network, length));
  return {network, static_cast<uint8_t>(length), static_cast<uint8_t>(maxLength), asn};
}

TEST(VrpSectionsTest, ABuildStoresTheVrpsAfterSlurmWithTheirProvenance)
{
  Built b;
  b.options.vrps = {b.dir / "vrps.json", b.dir / "vrps.csv"};
  b.options.slurm = b.dir / "local.slurm";
  // Year, month and day in one number. It dates the CSV file, while the JSON file keeps the date
  // of its own buildtime.
  b.options.vrpDate = 20251101;
  Failure failure;
  ASSERT_TRUE(b.Build(failure)) << Describe(failure);
  Database db;
  ASSERT_TRUE(db.Open(b.output)) << Describe(db.LastFailure());
  ASSERT_TRUE(db.Verify()) << Describe(db.LastFailure());
  ASSERT_TRUE(db.HasVrps());
  EXPECT_EQ(DecodeVrps(db.VrpRecords<Ipv4Family>()),
            (std::vector{V4("192.0.2.0/23", 24, 64500), V4("198.51.100.0/24", 32, 0), V4("198.51.100.0/24", 24, 64501)}));
  ASSERT_EQ(db.VrpRecords<Ipv6Family>().size(), 1u);
  EXPECT_EQ(db.VrpRecords<Ipv6Family>()[0].maxLength, 48);

  DbProvenance provenance;
  std::string error;
  ASSERT_TRUE(DbProvenance::FromJson(db.File().ProvenanceText(), provenance, &error)) << error;
  ASSERT_TRUE(provenance.rpki.has_value());
  const DbRpkiFigures& rpki = *provenance.rpki;
  EXPECT_EQ(rpki.ipv4Vrps, 3u);
  EXPECT_EQ(rpki.ipv6Vrps, 1u);
  EXPECT_EQ(rpki.slurmRemoved, 1u);
  EXPECT_EQ(rpki.slurmAdded, 1u);
  // An ASSERT, since the lines below index the vector. The VRP files come in the order of
  // options.vrps, then the SLURM file.
  ASSERT_EQ(rpki.files.size(), 3u);
  EXPECT_EQ(rpki.files[0].kind, "vrps-json");
  EXPECT_EQ(rpki.files[0].date, "2026-01-04");
  EXPECT_EQ(rpki.files[0].generated, "2026-01-04T10:00:00Z");
  EXPECT_EQ(rpki.files[0].entries, 3u);
  EXPECT_EQ(rpki.files[0].size, std::strlen(kJson));
  EXPECT_EQ(rpki.files[1].kind, "vrps-csv");
  EXPECT_EQ(rpki.files[1].date, "2025-11-01");  // the caller's
  EXPECT_EQ(rpki.files[1].generated, "");
  EXPECT_EQ(rpki.files[2].kind, "slurm");
  EXPECT_EQ(rpki.files[2].entries, 2u);
  EXPECT_EQ(rpki.files[2].checksum, DbChecksum(kSlurm, std::strlen(kSlurm)));
  // The provenance reads back as it was written.
  std::string text;
  ASSERT_TRUE(provenance.ToJson(text));
  EXPECT_EQ(text, db.File().ProvenanceText());
}

TEST(VrpSectionsTest, ABuildWithoutVrpsHasNoneAndNoRpkiProvenance)
{
  Built b;
  Failure failure;
  ASSERT_TRUE(b.Build(failure)) << Describe(failure);
  Database db;
  ASSERT_TRUE(db.Open(b.output)) << Describe(db.LastFailure());
  EXPECT_FALSE(db.HasVrps());
  EXPECT_EQ(db.File().Find(DbSectionType::Ipv4Vrps), nullptr);
  EXPECT_EQ(db.File().ProvenanceText().find("rpki"), std::string::npos);
}

TEST(VrpSectionsTest, ARefusedVrpFileFailsTheBuildAndLeavesTheOutput)
{
  Built b;
  OstrelTest::WriteFile(b.output, "old");
  OstrelTest::WriteFile(b.dir / "bad.csv", "ASN,IP Prefix,Max Length,Trust Anchor\nAS1,192.0.2.1/24,24,x\n");
  b.options.vrps = {b.dir / "bad.csv"};
  b.options.vrpDate = 20260101;
  Failure failure;
  EXPECT_FALSE(b.Build(failure));
  EXPECT_EQ(Describe(failure),
            b.dir / "bad.csv" + ": malformed: line 2: the prefix \"192.0.2.1/24\" has host bits set");
  EXPECT_EQ(failure.path, b.dir / "bad.csv");
  EXPECT_EQ(OstrelTest::ReadFile(b.output), "old");
  // Skipped and counted with keepPartial.
  b.options.keepPartial = true;
  BuildReport report;
  // Called directly for the report, which Build discards. The file's one record is skipped, so
  // both families end up with no VRPs.
  ASSERT_TRUE(BuildDatabase(b.options, report, failure)) << Describe(failure);
  EXPECT_EQ(report.skippedVrps, 1u);
  EXPECT_NE(BuildSummary("out.db", report).find("0 IPv4 VRPs, 0 IPv6 VRPs (1 skipped), "), std::string::npos);
  // No date at all.
  b.options.vrpDate = 0;
  // Well formed, but with no time of its own, and vrpDate is 0 now. keepPartial is still set and
  // does not excuse a missing date.
  OstrelTest::WriteFile(b.dir / "undated.csv", "ASN,IP Prefix,Max Length,Trust Anchor\n");
  b.options.vrps = {b.dir / "undated.csv"};
  EXPECT_FALSE(b.Build(failure));
  EXPECT_NE(Describe(failure).find("no date"), std::string::npos) << Describe(failure);
}

// The directory entry of a section in a file's bytes.
std::byte* Entry(std::vector<std::byte>& bytes, DbSectionType type)
{
  using OstrelTest::LoadLE;
  // Start, count and stride are read from the file's own header. The pointer returned lies inside
  // bytes and is good until the vector is resized or destroyed.
  const uint64_t headerSize = LoadLE(bytes.data() + kDbHeaderSizeAt, 4);
  const uint64_t count = LoadLE(bytes.data() + kDbHeaderCountAt, 4);
  const uint64_t entrySize = LoadLE(bytes.data() + kDbHeaderEntrySizeAt, 4);
  for (uint64_t i = 0; i < count; ++i) {
    std::byte* entry = bytes.data() + headerSize + i * entrySize;
    if (LoadLE(entry + kDbEntryTypeAt, 4) == static_cast<uint32_t>(type))
      return entry;
  }
  return nullptr;
}

TEST(VrpSectionsTest, HostileDirectoryEntriesAreRefusedAtOpen)
{
  Built b;
  b.options.vrps = {b.dir / "vrps.json"};
  Failure failure;
  ASSERT_TRUE(b.Build(failure)) << Describe(failure);
  const std::string file = OstrelTest::ReadFile(b.output);
  struct Edit {
    const char* what;
    DbSectionType type;
    size_t at;
    uint64_t value;
    size_t width;
    const char* reason;  // a part of the message
  };
  // Each row spoils one field of one entry. The last changes the type of the IPv6 entry, so that
  // the IPv4 section is left without its partner.
  const Edit edits[] = {
    {"a count past the file", DbSectionType::Ipv4Vrps, kDbEntryCountAt, uint64_t{1} << 40, 8, "ipv4 VRPs"},
    {"a length past the file", DbSectionType::Ipv6Vrps, kDbEntryLengthAt, uint64_t{1} << 40, 8, "ipv6 VRPs"},
    {"an offset past the file", DbSectionType::Ipv4Vrps, kDbEntryOffsetAt, uint64_t{1} << 50, 8, "ipv4 VRPs"},
    {"another element size", DbSectionType::Ipv6Vrps, kDbEntryElementSizeAt, 12, 4, "ipv6 VRPs"},
    {"one section of the two", DbSectionType::Ipv6Vrps, kDbEntryTypeAt, 0x00060031, 4, "ipv4 VRPs without ipv6 VRPs"},
  };
  for (const Edit& e : edits) {
    // A fresh copy for each row, so that the edits do not add up.
    std::vector<std::byte> bytes(file.size());
    std::memcpy(bytes.data(), file.data(), file.size());
    std::byte* entry = Entry(bytes, e.type);
    ASSERT_NE(entry, nullptr) << e.what;
    OstrelTest::StoreLE(entry + e.at, e.value, e.width);
    // Has to follow the edit. The refusal must then be about the edited section, which the check
    // on e.reason makes sure of.
    OstrelTest::ResealHeader(bytes.data(), bytes.size());
    const std::string path = b.dir / "hostile.db";
    OstrelTest::WriteFile(path, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Database db;
    EXPECT_FALSE(db.Open(path)) << e.what;
    EXPECT_NE(Describe(db.LastFailure()).find(e.reason), std::string::npos)
      << e.what << ": " << Describe(db.LastFailure());
    EXPECT_FALSE(db.HasVrps());
  }
}

TEST(VrpSectionsTest, DamagedRecordsAreLeftOutAndRefusedByTheCheck)
{
  std::vector<DbVrpRecord<Ipv4Family>> records = {
    {0xc0000200u, 23, 24, 0, 64500},  // good
    {0xc0000201u, 24, 24, 0, 1},      // host bits
    {0xc0000300u, 24, 23, 0, 1},      // maxLength below length
    {0xc0000400u, 24, 33, 0, 1},      // maxLength above 32
    {0xc0000500u, 24, 24, 0, 1},      // good
  };
  uint64_t damaged = 0;
  EXPECT_EQ(DecodeVrps(std::span<const DbVrpRecord<Ipv4Family>>(records), &damaged).size(), 2u);
  EXPECT_EQ(damaged, 3u);
  std::string reason;
  EXPECT_FALSE(CheckVrpRecords(std::span<const DbVrpRecord<Ipv4Family>>(records), reason));
  // Records count from 0 and the first bad one is named, here the one with host bits. rfind at
  // position 0 tests how the text starts.
  EXPECT_EQ(reason.rfind("ipv4 VRPs: record 1 is not a VRP", 0), 0u) << reason;
  // Both records are good by themselves, so the order alone gets them refused.
  const std::vector<DbVrpRecord<Ipv4Family>> unordered = {{0xc0000500u, 24, 24, 0, 1}, {0xc0000200u, 23, 24, 0, 1}};
  EXPECT_FALSE(CheckVrpRecords(std::span<const DbVrpRecord<Ipv4Family>>(unordered), reason));
  EXPECT_NE(reason.find("record 1 is not above the one before it"), std::string::npos);
  // The fourth field is the reserved one and has to be 0; the others are good.
  const std::vector<DbVrpRecord<Ipv4Family>> reserved = {{0xc0000500u, 24, 24, 1, 1}};
  EXPECT_FALSE(CheckVrpRecords(std::span<const DbVrpRecord<Ipv4Family>>(reserved), reason));
}

}  // namespace
