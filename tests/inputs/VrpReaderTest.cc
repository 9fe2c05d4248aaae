// The VRP readers: the JSON forms (numeric and "AS" ASes), the CSV form
// (CRLF, an extra column), gzip and bzip2 files, repeats kept once, the
// file's date and the figures of provenance; damaged and hostile files as a
// table of texts and the reason each gives; keepPartial; SLURM filters and
// assertions, and SLURM files refused.
#include "ostrel/inputs/VrpReader.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GzipWrite.hh"
#include "OstrelTestUtil.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// The parse is checked with EXPECT rather than ASSERT, because gtest's ASSERT macros return
// without a value and so can't stand in a function that returns one. After a failed parse the test
// therefore goes on with whatever network and length hold. The maxLength is taken as given, with
// no check against the prefix length.
Vrp<Ipv4Family> V4(const char* prefix, unsigned maxLength, uint32_t asn)
{
  ipv4addr_t network = 0;
  unsigned length = 0;
  EXPECT_TRUE(Ipv4Family::ParsePrefix(prefix, network, length)) << prefix;
  return {network, static_cast<uint8_t>(length), static_cast<uint8_t>(maxLength), asn};
}

// The IPv6 twin of V4. The two can't be one overload, since their parameters are the same and only
// the return type differs.
Vrp<Ipv6Family> V6(const char* prefix, unsigned maxLength, uint32_t asn)
{
  Ipv6Address network;
  unsigned length = 0;
  EXPECT_TRUE(Ipv6Family::ParsePrefix(prefix, network, length)) << prefix;
  return {network, static_cast<uint8_t>(length), static_cast<uint8_t>(maxLength), asn};
}

// The counts in the metadata (7 and 3) differ on purpose from the four entries of the array, so a
// reader that trusted them would fail ExpectFixture. The last entry repeats the first under
// another trust anchor, and the second carries a nested member that the reader has to step over.
const char* const kJson = R"({"metadata": {"buildtime": "2026-01-04T12:00:00Z", "roas": 7, "vrps": 3},
  "roas": [
    {"asn": 13335, "prefix": "1.1.1.0/24", "maxLength": 24, "ta": "apnic", "expires": 1700000000},
    {"asn": "AS64500", "prefix": "2001:db8::/32", "maxLength": 48, "ta": "ripe", "extra": {"x": [1, 2]}},
    {"asn": 0, "prefix": "10.0.0.0/8", "maxLength": 32},
    {"asn": 13335, "prefix": "1.1.1.0/24", "maxLength": 24, "ta": "arin"}
  ],
  "bgpsec_keys": []})";

// The same four entries as kJson, so that ExpectFixture serves both. The last line has no line end
// and must still be read.
const char* const kCsv =
  "ASN,IP Prefix,Max Length,Trust Anchor\r\n"
  "AS13335,1.1.1.0/24,24,apnic\r\n"
  "AS64500,2001:db8::/32,48,ripe\r\n"
  "AS0,10.0.0.0/8,32,ripe\r\n"
  "AS13335,1.1.1.0/24,24,apnic";

void ExpectFixture(const VrpFile& file)
{
  EXPECT_EQ(file.vrps.ipv4, (std::vector{V4("1.1.1.0/24", 24, 13335), V4("10.0.0.0/8", 32, 0)}));
  EXPECT_EQ(file.vrps.ipv6, (std::vector{V6("2001:db8::/32", 48, 64500)}));
  EXPECT_EQ(file.entries, 4u);
  EXPECT_EQ(file.skipped, 0u);
}

// Each of the three parses gets its date from another source: the buildtime, the file name, then
// the option.
TEST(VrpReaderTest, ReadsBothJsonFormsAndCsv)
{
  VrpFile json;
  ASSERT_FALSE(ParseVrpText(kJson, "vrps.json", {}, json).Failed());
  ExpectFixture(json);
  EXPECT_EQ(json.format, VrpFormat::Json);
  EXPECT_EQ(json.generated, "2026-01-04T12:00:00Z");
  // The name "vrps.json" has no digits and no date is given, so the date can only come from the
  // first ten characters of the buildtime.
  EXPECT_EQ(json.date, 20260104u);

  VrpFile csv;
  const Failure f = ParseVrpText(kCsv, "export-20251231.csv", {}, csv);
  ASSERT_FALSE(f.Failed()) << Describe(f);
  ExpectFixture(csv);
  EXPECT_EQ(csv.format, VrpFormat::Csv);
  EXPECT_EQ(csv.date, 20251231u);

  // An extra trailing column (Expires), LF line ends.
  VrpFile wide;
  // A maxLength of 25 on a /24 is valid: it may exceed the prefix length, up to 32 for IPv4.
  // Neither the CSV nor its name has a date, so the option must supply it.
  ASSERT_FALSE(ParseVrpText("ASN,IP Prefix,Max Length,Trust Anchor,Expires\nAS1,192.0.2.0/24,25,ta,1700000000\n",
                            "v.csv", {.date = 20240229}, wide)
                 .Failed());
  EXPECT_EQ(wide.vrps.ipv4, (std::vector{V4("192.0.2.0/24", 25, 1)}));
  EXPECT_EQ(wide.date, 20240229u);
}

// The files are named vrps0 to vrps2, with no extension, so both the compression and the JSON or
// CSV form must be told from the content.
TEST(VrpReaderTest, ReadsFilesOfEveryEncodingAndHashesTheirBytes)
{
  OstrelTest::TempDir dir;
  const std::string bytes[] = {kJson, OstrelTest::Gzip(kJson), OstrelTest::Bzip2(kCsv)};
  uint64_t hashes[3] = {};
  for (size_t i = 0; i < 3; ++i) {
    const std::string path = dir / ("vrps" + std::to_string(i));
    OstrelTest::WriteFile(path, bytes[i]);
    VrpFile file;
    const Failure f = ReadVrpFile(path, {.date = 20260101}, file);
    ASSERT_FALSE(f.Failed()) << Describe(f);
    ExpectFixture(file);
    // The size is that of the file as stored, compressed or not, and not that of the unpacked
    // text.
    EXPECT_EQ(file.size, bytes[i].size());
    EXPECT_EQ(file.path, path);
    hashes[i] = file.hash;
  }
  // The first two files unpack to the same JSON, so their hashes can differ only if the hash is
  // taken over the stored bytes.
  EXPECT_NE(hashes[0], hashes[1]);
  EXPECT_NE(hashes[1], hashes[2]);

  // A cut gzip file is told as such, whatever its text.
  const std::string cut = dir / "cut.json.gz";
  const std::string gz = OstrelTest::Gzip(kJson);
  // A gzip file ends in eight bytes of checksum and length. Dropping five cuts into that trailer
  // only: the whole JSON can still be unpacked, and the file must be refused all the same.
  OstrelTest::WriteFile(cut, gz.substr(0, gz.size() - 5));
  VrpFile file;
  const Failure f = ReadVrpFile(cut, {}, file);
  EXPECT_EQ(f.status, FailureStatus::Cut) << Describe(f);
  EXPECT_EQ(ReadVrpFile(dir / "missing.json", {}, file).status, FailureStatus::Unopened);
}

// Each row parses a CSV with a good header and no entries, which is a valid file, so only the date
// decides whether the parse fails.
TEST(VrpReaderTest, TellsTheDate)
{
  struct Case {
    const char* name;
    uint32_t given;
    uint32_t date;  // 0: refused
  };
  // A given date is handed back as it is, even 7, which is no calendar date. Digits in the name
  // count only as a run of exactly eight that form a date from 1970 on, so 20260230 is passed over
  // for 20260301.
  const Case cases[] = {
    {"vrps-20260104.csv", 0, 20260104},
    {"/data/20251101/vrps.csv", 0, 0},          // only the file's own name counts
    {"vrps-20260230-20260301.csv", 0, 20260301},  // 30 February is no date
    {"vrps-202601041200.csv", 7, 7},            // 12 digits are no date
    {"vrps-19691231.csv", 0, 0},
    {"vrps.csv", 20240229, 20240229},
    {"vrps.csv", 0, 0},
  };
  for (const Case& c : cases) {
    VrpFile file;
    const Failure f = ParseVrpText("ASN,IP Prefix,Max Length,Trust Anchor\n", c.name, {.date = c.given}, file);
    // Failure is expected exactly when the row's date is 0. The file's date is compared only for
    // the other rows, as a refused parse promises nothing about it.
    EXPECT_EQ(f.Failed(), c.date == 0) << c.name << ": " << Describe(f);
    if (c.date != 0) {
      EXPECT_EQ(file.date, c.date) << c.name;
    }
  }
  VrpFile undated;
  // The reason must name the option that lets the user supply the date.
  EXPECT_NE(ParseVrpText("ASN,IP Prefix,Max Length,Trust Anchor\n", "v.csv", {}, undated).reason.find("--date"),
            std::string::npos);
  // 2000 is a leap year because it divides by 400, while 1900 divides by 100 but not by 400. The
  // text "2026-1-011" has the ten characters of a valid date with its second dash out of place, so
  // a check of length alone would let it through.
  uint32_t date = 0;
  EXPECT_TRUE(ParseVrpDate("2000-02-29", date));
  EXPECT_EQ(date, 20000229u);
  EXPECT_FALSE(ParseVrpDate("1900-02-29", date));
  EXPECT_FALSE(ParseVrpDate("2026-13-01", date));
  EXPECT_FALSE(ParseVrpDate("2026-1-011", date));
}

// Texts refused, and the words of the reason. JSON entries are named by
// their index in "roas", CSV lines by number.
TEST(VrpReaderTest, RefusesDamagedAndHostileTexts)
{
  // Opens the array with one good entry and leaves it open. Whatever a case appends is thus entry
  // 1, and the case must close the array and the object itself, unless broken JSON is its point.
  const std::string roa = R"({"roas": [{"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 24}, )";
  const std::string header = "ASN,IP Prefix,Max Length,Trust Anchor\n";
  struct Case {
    std::string text;
    const char* reason;
  };
  // Limits are tested from just outside where that is cheap: maxLength 33 for IPv4 and 129 for
  // IPv6, AS 4294967296, one past 32 bits, and a string of 1048586 bytes against a limit of
  // 1048576. A hundred brackets at the top are refused as no VRP file, but inside "roas" they meet
  // the depth limit of 64. A blank CSV line counts as a row with one field and is not ignored.
  const Case cases[] = {
    {roa + R"({"asn": 1, "prefix": "192.0.2.1/24", "maxLength": 24}]})", "roas[1]: the prefix \"192.0.2.1/24\" has host bits set"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 23}]})", "roas[1]: the maxLength 23 is below the prefix length 24"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 33}]})", "roas[1]: the maxLength 33 is above 32"},
    {roa + R"({"asn": 1, "prefix": "2001:db8::/32", "maxLength": 129}]})", "roas[1]: the maxLength 129 is above 128"},
    {roa + R"({"asn": 4294967296, "prefix": "192.0.2.0/24", "maxLength": 24}]})", "roas[1]: the AS 4294967296 is above 4294967295"},
    {roa + R"({"asn": -1, "prefix": "192.0.2.0/24", "maxLength": 24}]})", "roas[1]: the asn -1 is negative"},
    {roa + R"({"asn": 1.5, "prefix": "192.0.2.0/24", "maxLength": 24}]})", "roas[1]: the asn \"1.5\" is not a whole number"},
    {roa + R"({"asn": "as1", "prefix": "192.0.2.0/24", "maxLength": 24}]})", "roas[1]: the asn \"as1\" is not an AS number (AS13335)"},
    {roa + R"({"asn": "AS4294967296", "prefix": "192.0.2.0/24", "maxLength": 24}]})", "roas[1]: the asn \"AS4294967296\" is not an AS number"},
    {roa + R"({"asn": 1, "maxLength": 24}]})", "roas[1]: no \"prefix\""},
    {roa + R"({"prefix": "192.0.2.0/24", "maxLength": 24}]})", "roas[1]: no \"asn\""},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24"}]})", "roas[1]: no \"maxLength\""},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": "24"}]})", "roas[1]: the maxLength is a text"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 24, "expires": -5}]})", "roas[1]: the expires is a negative number"},
    {roa + R"({"asn": 1, "prefix": null, "maxLength": 24}]})", "roas[1]: the prefix is null"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 24, "ta": true}]})", "roas[1]: the ta is a boolean"},
    {roa + R"({"asn": 1, "prefix": ["192.0.2.0/24"], "maxLength": 24}]})", "roas[1]: the prefix is an array or object"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0", "maxLength": 24}]})", "roas[1]: the prefix \"192.0.2.0\" has no length"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/33", "maxLength": 24}]})", "roas[1]: the prefix \"192.0.2.0/33\" has a length"},
    {roa + R"({"asn": 1, "prefix": "300.0.2.0/24", "maxLength": 24}]})", "roas[1]: the prefix \"300.0.2.0/24\" is not an IPv4 prefix"},
    {roa + R"(7]})", "roas[1]: not an object"},
    {roa + R"([1, 2]]})", "roas[1]: not an object"},
    {roa + R"({"asn": 1, "asn": 2, "prefix": "192.0.2.0/24", "maxLength": 24}]})", "names the member \"asn\" twice"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 24}], "roas": []})", "names the member \"roas\" twice"},
    {roa + R"({"asn": 1, "prefix": "192.0.2.0/24", "maxLength": 24})", "not JSON: syntax error"},
    {R"({"roas": {}})", "\"roas\" is an object, not an array"},
    {R"({"roas": 1})", "\"roas\" is not an array"},
    {R"({"metadata": []})", "\"metadata\" is an array"},
    {R"({"metadata": {"buildtime": "yesterday"}, "roas": []})", "the buildtime \"yesterday\" does not begin with a date"},
    {R"({"vrps": []})", "not a VRP file"},
    {R"([])", "not a VRP file"},
    {std::string(100, '[') + std::string(100, ']'), "not a VRP file"},
    {"{\"roas\": [" + std::string(100, '[') + std::string(100, ']') + "]}", "nested deeper than 64"},
    {"{\"roas\": [], \"x\": \"" + std::string((1 << 20) + 10, 'a') + "\"}", "longer than 1048576 bytes"},
    {"", "not a VRP file: the text is empty"},
    {"ASN,Prefix,Max Length,Trust Anchor\n", "not a VRP file: neither JSON nor CSV"},
    {"ASN,IP Prefix,Max Length,Trust Anchor,Expires,More\n", "not a VRP file: neither JSON nor CSV"},
    {header + "AS1,192.0.2.0/24,24\n", "line 2: 3 fields, not 4"},
    {header + "AS1,192.0.2.0/24,24,ta,1\n", "line 2: 5 fields, not 4"},
    {header + "AS1,192.0.2.0/24,24,ta\n\n", "line 3: 1 fields, not 4"},
    {header + "1,192.0.2.0/24,24,ta\n", "line 2: the AS \"1\" is not an AS number"},
    {header + "AS1,192.0.2.0/24,x,ta\n", "line 2: the maxLength \"x\" is not a number"},
    {header + "AS1,192.0.2.0/24,24,\n", "line 2: no trust anchor"},
    {header + "AS1,192.0.2.128/24,24,ta\n", "line 2: the prefix \"192.0.2.128/24\" has host bits set"},
    {header + "AS1,2001:db8::/32,16,ta\r\n", "line 2: the maxLength 16 is below the prefix length 32"},
    {header + "AS1," + std::string(5000, '1') + "\n", "a line longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    VrpFile file;
    // The name carries a date, so a missing date can't be what makes a case fail.
    const Failure f = ParseVrpText(c.text, "vrps-20260101", {}, file);
    const std::string message = Describe(f);
    EXPECT_TRUE(f.Failed()) << c.reason;
    // Searching backwards from position 0 can match only at the start, so this asks that the
    // message begin with the file's name.
    EXPECT_EQ(message.rfind("vrps-20260101: ", 0), 0u) << message;
    // The reason need only occur somewhere in the message, so a case may give just its telling
    // part. The printed message is cut at 300 characters to keep the test log readable.
    EXPECT_NE(message.find(c.reason), std::string::npos) << "got: " << message.substr(0, 300) << "\nwant: " << c.reason;
  }
}

// With keepPartial a bad entry is dropped and counted and the parse still succeeds, but damage to
// the shape of a CSV line remains an error.
TEST(VrpReaderTest, KeepPartialSkipsAndCountsRefusedEntries)
{
  // Entry 0 has host bits set, entry 2 is not an object and entry 3 lacks its prefix and
  // maxLength. Entries 1 and 4 are good, the latter despite an unknown nested member.
  const char* json = R"({"roas": [{"asn": 1, "prefix": "192.0.2.1/24", "maxLength": 24},
    {"asn": 2, "prefix": "192.0.2.0/24", "maxLength": 24}, 5, {"asn": 3},
    {"asn": "AS3", "prefix": "2001:db8::/32", "maxLength": 40, "prefix2": {"a": [{}]}}]})";
  VrpFile file;
  const Failure f = ParseVrpText(json, "v-20260101.json", {.keepPartial = true}, file);
  ASSERT_FALSE(f.Failed()) << Describe(f);
  EXPECT_EQ(file.vrps.ipv4, (std::vector{V4("192.0.2.0/24", 24, 2)}));
  EXPECT_EQ(file.vrps.ipv6, (std::vector{V6("2001:db8::/32", 40, 3)}));
  // Refused entries count here too: 5 entries are 3 skipped and 2 kept.
  EXPECT_EQ(file.entries, 5u);
  EXPECT_EQ(file.skipped, 3u);

  VrpFile csv;
  ASSERT_FALSE(ParseVrpText("ASN,IP Prefix,Max Length,Trust Anchor\nAS1,192.0.2.1/24,24,a\nAS2,192.0.2.0/24,24,a\n",
                            "v-20260101.csv", {.keepPartial = true}, csv)
                 .Failed());
  EXPECT_EQ(csv.vrps.ipv4, (std::vector{V4("192.0.2.0/24", 24, 2)}));
  EXPECT_EQ(csv.skipped, 1u);
  // A line of the wrong shape still fails.
  EXPECT_TRUE(ParseVrpText("ASN,IP Prefix,Max Length,Trust Anchor\nAS1\n", "v-20260101.csv", {.keepPartial = true}, csv)
                .Failed());
}

// The filters cover the three forms: by prefix, by AS, and by both. The first assertion leaves out
// maxPrefixLength, and the second writes its prefix in capitals, which must parse to the same
// address as 2001:db8::/32.
const char* const kSlurm = R"({
  "slurmVersion": 1,
  "validationOutputFilters": {
    "prefixFilters": [
      {"prefix": "192.0.2.0/24", "comment": "every VRP inside"},
      {"asn": 64496},
      {"prefix": "198.51.100.0/24", "asn": 64497}
    ],
    "bgpsecFilters": [{"asn": 64496}, {"SKI": "Zm9v", "comment": "a key"}]
  },
  "locallyAddedAssertions": {
    "prefixAssertions": [
      {"asn": 64499, "prefix": "203.0.113.0/24", "comment": "mine"},
      {"asn": 64499, "prefix": "2001:DB8::/32", "maxPrefixLength": 48}
    ],
    "bgpsecAssertions": [{"asn": 64496, "SKI": "Zm9v", "routerPublicKey": "YmFy"}]
  }
})";

TEST(VrpReaderTest, SlurmFiltersThenAdds)
{
  Slurm slurm;
  const Failure f = ParseSlurmText(kSlurm, "local.slurm", slurm);
  ASSERT_FALSE(f.Failed()) << Describe(f);
  // The filters and assertions for BGPsec are read and counted, but the effect checked below
  // concerns VRPs alone.
  EXPECT_EQ(slurm.prefixFilters, 3u);
  EXPECT_EQ(slurm.bgpsecFilters, 2u);
  EXPECT_EQ(slurm.bgpsecAssertions, 1u);

  VrpSet vrps;
  vrps.ipv4 = {V4("192.0.2.0/24", 24, 1),    V4("192.0.2.128/25", 25, 2), V4("192.0.0.0/16", 24, 3),
               V4("198.51.100.0/24", 24, 64497), V4("198.51.100.0/25", 25, 64497), V4("198.51.100.0/24", 24, 64498),
               V4("10.0.0.0/8", 8, 64496),   V4("203.0.113.0/24", 24, 64499)};
  vrps.ipv6 = {V6("2001:db8::/32", 32, 64496), V6("2001:db8::/32", 32, 64500)};
  vrps.Normalise();
  const SlurmEffect effect = ApplySlurm(slurm, vrps);
  EXPECT_EQ(vrps.ipv4, (std::vector{V4("192.0.0.0/16", 24, 3), V4("198.51.100.0/24", 24, 64498),
                                    V4("203.0.113.0/24", 24, 64499)}));
  // The added VRP stands before the kept one of the same prefix: the order follows the AS (64499,
  // 64500) and not the maxLength (48, 32).
  EXPECT_EQ(vrps.ipv6, (std::vector{V6("2001:db8::/32", 48, 64499), V6("2001:db8::/32", 32, 64500)}));
  EXPECT_EQ(effect.removed, 6u);
  EXPECT_EQ(effect.added, 1u);  // 203.0.113.0/24 AS64499 was there already
}

TEST(VrpReaderTest, RefusesSlurmOfTheWrongShape)
{
  // Well-formed halves, so that a case built from them has its fault only in what it adds or
  // leaves out.
  const std::string filters = R"("validationOutputFilters": {"prefixFilters": [], "bgpsecFilters": []})";
  const std::string assertions = R"("locallyAddedAssertions": {"prefixAssertions": [], "bgpsecAssertions": []})";
  // Builds a complete SLURM text around the lists under test. The third argument goes into
  // bgpsecFilters; bgpsecAssertions is always empty here.
  const auto with = [&](const std::string& prefixFilters, const std::string& prefixAssertions,
                        const std::string& bgpsec = "[]") {
    return R"({"slurmVersion": 1, "validationOutputFilters": {"prefixFilters": )" + prefixFilters +
           R"(, "bgpsecFilters": )" + bgpsec + R"(}, "locallyAddedAssertions": {"prefixAssertions": )" +
           prefixAssertions + R"(, "bgpsecAssertions": []}})";
  };
  struct Case {
    std::string text;
    const char* reason;
  };
  // SLURM is read more strictly than VRP JSON: an unknown member is an error, where the "extra" of
  // kJson is passed over. That holds per object, so maxPrefixLength is accepted in an assertion
  // but refused in a filter. All four lists may be empty, as in the halves above, yet a missing
  // one is refused.
  const Case cases[] = {
    {"{\"slurmVersion\": 2, " + filters + ", " + assertions + "}", "slurmVersion is not 1"},
    {"{\"slurmVersion\": 1, " + filters + "}", "the top has no \"locallyAddedAssertions\""},
    {"{\"slurmVersion\": 1, \"x\": 1, " + filters + ", " + assertions + "}", "the member \"x\", which SLURM does not know"},
    {R"({"slurmVersion": 1, "validationOutputFilters": {"prefixFilters": []}, )" + assertions + "}",
     "validationOutputFilters has no \"bgpsecFilters\""},
    {with("{}", "[]"), "validationOutputFilters.prefixFilters is not an array"},
    {with("[{}]", "[]"), "prefixFilters[0] has neither \"prefix\" nor \"asn\""},
    {with(R"([{"prefix": "192.0.2.1/24"}])", "[]"), "prefixFilters[0]: the prefix \"192.0.2.1/24\" has host bits set"},
    {with(R"([{"asn": -3}])", "[]"), "prefixFilters[0].asn is not an AS number"},
    {with(R"([{"asn": 1, "maxPrefixLength": 3}])", "[]"), "the member \"maxPrefixLength\", which SLURM does not know"},
    {with("[]", R"([{"prefix": "192.0.2.0/24"}])"), "prefixAssertions[0] has no \"asn\""},
    {with("[]", R"([{"asn": 1, "prefix": "192.0.2.0/24", "maxPrefixLength": 20}])"),
     "prefixAssertions[0]: the maxPrefixLength 20 is below the prefix length 24"},
    {with("[]", R"([{"asn": 1, "prefix": "192.0.2.0/24", "comment": 5}])"), "prefixAssertions[0].comment is not a text"},
    {with("[]", "[]", R"([{"comment": "x"}])"), "bgpsecFilters[0] has neither \"asn\" nor \"SKI\""},
    {with("[]", "[]", R"([{"SKI": 1}])"), "bgpsecFilters[0].SKI is not a text"},
    {R"({"slurmVersion": 1, "slurmVersion": 1})", "names the member \"slurmVersion\" twice"},
    {"{\"slurmVersion\": 1,", "not JSON: syntax error"},
  };
  for (const Case& c : cases) {
    Slurm slurm;
    // There is no separate check that the parse failed; finding the reason in the message stands
    // for it.
    const std::string message = Describe(ParseSlurmText(c.text, "local.slurm", slurm));
    EXPECT_NE(message.find(c.reason), std::string::npos) << "got: " << message << "\nwant: " << c.reason;
  }
}

}  // namespace
