// What a file that is not an Ostrel database looks like: each input kind of
// the build, plain, gzip and bzip2, and MaxMind DB files, named with what to
// do; anything else stays Unknown, so that the database reader words it as
// before. Opening such a file as a database says the same.
#include "ostrel/inputs/InputKind.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GzipWrite.hh"
#include "MrtWrite.hh"
#include "OstrelTestUtil.hh"
#include "ostrel/database/DbFile.hh"

namespace {

using namespace Ravek::Ostrel;

InputKind Kind(const std::string& bytes)
{
  return RecognizeInput({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
}

TEST(InputKindTest, EachKindPlainOrCompressed)
{
  namespace Mrt = OstrelTest::Mrt;
  const std::string mrt = Mrt::Record(13, 1, std::string(20, '\0'));
  std::string longComments;
  for (int i = 0; i < 400; ++i)
    longComments += "; a comment line of the file's header\n";
  struct Case {
    std::string bytes;
    InputKind kind;
  };
  const std::vector<Case> cases = {
    {"1.0.0.0/24\t13335\n", InputKind::Ipasn},
    {"; IP-ASN32-DAT file\n\n2001:db8::/32\t64500\r\n", InputKind::Ipasn},
    {"1.0.0.0/24\t13335", InputKind::Ipasn},
    {"1.0.0.0\t24\t13335\n", InputKind::RouteViews},
    {"2001:db8::\t32\t64500_64501\n", InputKind::RouteViews},
    {mrt, InputKind::Mrt},
    {"hello\tworld\n", InputKind::Unknown},
    {"1.0.0.0 24 13335\n", InputKind::Unknown},
    {"x.y/24\t1\t2\n", InputKind::Unknown},
    {longComments + "1.0.0.0/24\t13335\n", InputKind::Unknown},  // the route line lies past the head read
    {std::string(64, '\0'), InputKind::Unknown},
    {"\x89PNG\r\n\x1a\n", InputKind::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 30));
    EXPECT_EQ(Kind(c.bytes), c.kind);
    EXPECT_EQ(Kind(OstrelTest::Gzip(c.bytes)), c.kind);
    EXPECT_EQ(Kind(OstrelTest::Bzip2(c.bytes)), c.kind);
  }
  // A MaxMind DB file: its metadata marker near its end.
  std::string mmdb(100000, '\x01');
  mmdb += std::string("\xab\xcd\xefMaxMind.com", 14) + "\xe9metadata";
  EXPECT_EQ(Kind(mmdb), InputKind::Mmdb);
  EXPECT_EQ(Kind(std::string("\xab\xcd\xefMaxMind.com", 14) + std::string(200000, '\x01')), InputKind::Unknown);
}

TEST(InputKindTest, OpeningOneAsADatabaseSaysWhatItIsAndWhatToDo)
{
  OstrelTest::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // after "PATH: "
  };
  const std::string build = ": build a database with 'ostrel build ";
  const std::vector<Case> cases = {
    {"ipasn.dat", "1.0.0.0/24\t13335\n", "a pyasn ipasn text file"},
    {"ipasn.dat.gz", OstrelTest::Gzip("1.0.0.0/24\t13335\n"), "a pyasn ipasn text file"},
    {"pfx2as.bz2", OstrelTest::Bzip2("1.0.0.0\t24\t13335\n"), "a RouteViews prefix-to-AS file"},
    {"rib.bz2", OstrelTest::Bzip2(OstrelTest::Mrt::Record(13, 1, std::string(20, '\0'))),
     "an MRT routing table dump"},
    {"x.mmdb", std::string(1000, '\0') + std::string("\xab\xcd\xefMaxMind.com", 14),
     "a MaxMind DB file: ostrel reads its own database; 'ostrel export --format mmdb' writes MaxMind DB files"},
    {"ipv42as.db", std::string(256, '\0'),
     "not an Ostrel database: its first 64 bytes are zero (a file of zeros, or another format with no magic "
     "number, such as mkostreldb's ipv42as.db)"},
    {"notes.txt", OstrelTest::Gzip("hello\n"), "not an Ostrel database: gzip-compressed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    OstrelTest::WriteFile(path, c.bytes);
    DbFile file;
    ASSERT_FALSE(file.Open(path));
    const bool builds = c.message.starts_with("a ") && !c.message.starts_with("a MaxMind");
    const bool mrt = c.message.starts_with("an MRT");
    EXPECT_EQ(Describe(file.LastFailure()), path + ": " + c.message + (builds || mrt ? build + path + "'" : ""));
  }
}

}  // namespace
