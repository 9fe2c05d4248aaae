// The MaxMind DB export read back with libmaxminddb, a reader that shares no
// code with the writer: a small table whose every case is spelled out
// (nesting, an origin-less prefix, ::/0 around the IPv4 ranges, the IPv4
// aliases, names and a name that is not UTF-8, the metadata); random tables
// of both families in every record size against the database's own longest
// match; the same bytes on every export; a write that cannot be made.
#include "ostrel/exports/MmdbWriter.hh"

#include <gtest/gtest.h>
#include <maxminddb.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "OstrelTestUtil.hh"
#include "RandomAnnouncedTable.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "TempDir.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// Checks exports from the outside: tables are written as an Ostrel database, opened again and
// exported, and the result is asked address by address. Reader turns what libmaxminddb finds into
// an optional Answer, which the tests compare with answers spelled out by hand or worked out by
// Expected from the database's longest match. The RPKI part reads its key with RpkiStates and
// compares it with StateByScan, which works on the VRPs the database was given. Provenance fixes
// the build time, from which the export takes its build_epoch. Random tables come from seeded
// generators, so a failure can be repeated.
DbProvenance Provenance()
{
  DbProvenance p;
  p.tool = "ostrel test";
  p.built = "2015-11-02T08:14:03Z";  // 1446452043
  return p;
}

// What a reader answers for an address: nothing, or the map's fields.
struct Answer {
  uint32_t as = 0;
  std::string organisation;  // empty when the key is absent
  std::vector<uint32_t> origins;
  std::string prefix;
  bool operator==(const Answer&) const = default;
};

// gtest prints a failed comparison with this. Argument-dependent lookup finds it, since Answer,
// the template argument, belongs to this namespace.
std::ostream& operator<<(std::ostream& os, const std::optional<Answer>& a)
{
  if (!a)
    return os << "not found";
  os << a->as << " '" << a->organisation << "' [";
  for (uint32_t o : a->origins)
    os << o << ' ';
  return os << "] " << a->prefix;
}

// Keeps the database open for as long as it lives. What Metadata returns refers into the object,
// while Lookup copies what it finds. Copying a Reader is ruled out because both copies would close
// the same MMDB_s.
class Reader {
public:
  explicit Reader(const std::string& path)
  {
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &_db);
    _open = status == MMDB_SUCCESS;
    // A constructor cannot use ASSERT, so a failed open is reported here, and _open keeps the
    // destructor from closing a database that did not open.
    EXPECT_TRUE(_open) << path << ": " << MMDB_strerror(status);
  }
  ~Reader()
  {
    if (_open)
      MMDB_close(&_db);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const MMDB_metadata_s& Metadata() const { return _db.metadata; }

  // An address without data gives nullopt and is no error. Once an entry is found, the AS, the
  // prefix and the origins must be there; the organisation may be missing.
  std::optional<Answer> Lookup(const std::string& address)
  {
    // gai receives the error of turning the text into an address, status that of searching the
    // database. Neither is set for an address that is simply not found.
    int gai = 0, status = 0;
    MMDB_lookup_result_s r = MMDB_lookup_string(&_db, address.c_str(), &gai, &status);
    EXPECT_EQ(gai, 0) << address;
    EXPECT_EQ(status, MMDB_SUCCESS) << address << ": " << MMDB_strerror(status);
    if (!r.found_entry)
      return std::nullopt;
    Answer a;
    MMDB_entry_data_s d;
    EXPECT_EQ(MMDB_get_value(&r.entry, &d, "autonomous_system_number", nullptr), MMDB_SUCCESS) << address;
    EXPECT_EQ(d.type, MMDB_DATA_TYPE_UINT32) << address;
    a.as = d.uint32;
    if (MMDB_get_value(&r.entry, &d, "autonomous_system_organization", nullptr) == MMDB_SUCCESS && d.has_data) {
      EXPECT_EQ(d.type, MMDB_DATA_TYPE_UTF8_STRING) << address;
      // Strings in the file have no terminating zero and d points into the mapping, so the bytes
      // are copied by length.
      a.organisation.assign(d.utf8_string, d.data_size);
    }
    EXPECT_EQ(MMDB_get_value(&r.entry, &d, "ostrel_prefix", nullptr), MMDB_SUCCESS) << address;
    a.prefix.assign(d.utf8_string, d.data_size);
    EXPECT_EQ(MMDB_get_value(&r.entry, &d, "ostrel_origins", nullptr), MMDB_SUCCESS) << address;
    EXPECT_EQ(d.type, MMDB_DATA_TYPE_ARRAY) << address;
    // For an array data_size is the number of elements, not of bytes. An element is fetched by a
    // path of strings ended by nullptr, with its index in decimal as the second step.
    for (uint32_t i = 0; i < d.data_size; ++i) {
      MMDB_entry_data_s o;
      const std::string index = std::to_string(i);
      EXPECT_EQ(MMDB_get_value(&r.entry, &o, "ostrel_origins", index.c_str(), nullptr), MMDB_SUCCESS);
      a.origins.push_back(o.uint32);
    }
    return a;
  }

private:
  MMDB_s _db{};
  bool _open = false;
};

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database of both families with names, written and opened in dir.
Database MakeDatabase(const OstrelTest::TempDir& dir, const AnnouncedRoutesView<Ipv4Family>& v4,
                      const AnnouncedRoutesView<Ipv6Family>& v6, std::span<const AsNameEntry> names = {})
{
  Failure failure;
  EXPECT_TRUE(Database::Write(dir / "t.db", v4, v6, names, Provenance(), failure)) << Describe(failure);
  Database db;
  EXPECT_TRUE(db.Open(dir / "t.db")) << Describe(db.LastFailure());
  return db;
}

template <typename F>
void AddPrefix(AnnouncedRoutesBuilder<F>& builder, const char* text, std::vector<uint32_t> origins)
{
  typename F::Key network;
  unsigned len;
  // On failure ASSERT returns from this helper alone; the test goes on without the prefix.
  ASSERT_TRUE(F::ParsePrefix(text, network, len)) << text;
  builder.Add(network, len, origins);
}

TEST(MmdbWriterTest, SmallTableAnswersEveryCase)
{
  AnnouncedRoutesBuilder<Ipv4Family> b4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union);
  AddPrefix(b4, "10.0.0.0/8", {64500});
  // Given in descending order; the answers below list 64501 first and take it as the AS, with its
  // name.
  AddPrefix(b4, "10.1.0.0/16", {64502, 64501});
  AddPrefix(b4, "10.1.2.0/24", {});
  AddPrefix(b4, "192.0.2.0/24", {64503});
  AddPrefix(b4, "198.51.100.0/32", {64504});
  AnnouncedRoutesBuilder<Ipv6Family> b6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union);
  AddPrefix(b6, "::/0", {64510});
  AddPrefix(b6, "2001:db8::/32", {64511});
  AddPrefix(b6, "2001:db8:1::/48", {});
  AddPrefix(b6, "2002::/16", {64512});          // 6to4: answered as announced
  AddPrefix(b6, "::ffff:0:0/104", {64513});     // inside the IPv4-mapped range
  AddPrefix(b6, "2001:db8:ffff::1/128", {64514});
  AddPrefix(b6, "2001::/32", {64515});          // Teredo: answered as announced
  AddPrefix(b6, "64:ff9b::/96", {64516});       // NAT64: answered as announced
  AddPrefix(b6, "::/120", {64517});             // inside ::/96, the IPv4 tree
  const auto v4 = b4.Build();
  const auto v6 = b6.Build();
  // With an empty third field the second becomes the organisation, as for 64501. In the last name
  // c3 a9 is a good two-byte sequence, ff cannot occur in UTF-8 and e2 82 is a three-byte sequence
  // cut short: the answer keeps the first and has one U+FFFD for each of the other two.
  const std::vector<AsNameEntry> names = {
    {64500, "EXAMPLE", "Example Networks", "NL"},
    {64501, "ONLYNAME", "", "DE"},
    {64503, "BAD", "Caf\xc3\xa9 \xff\xe2\x82", "FR"},
  };
  OstrelTest::TempDir dir;
  const Database db = MakeDatabase(dir, v4, v6, names);
  MmdbReport report;
  Failure failure;
  ASSERT_TRUE(WriteMmdb(db, dir / "t.mmdb", {}, report, failure)) << Describe(failure);
  EXPECT_EQ(report.ipv4Prefixes, 4u);
  // Nine were added: 2001:db8:1::/48 has no origins, and ::ffff:0:0/104 and ::/120 lie where the
  // IPv4 tree answers. For IPv4 it is five less the one without origins.
  EXPECT_EQ(report.ipv6Prefixes, 6u);
  EXPECT_EQ(report.recordSize, 24u);
  EXPECT_EQ(report.fileBytes, ReadFile(dir / "t.mmdb").size());

  Reader reader(dir / "t.mmdb");
  const auto& m = reader.Metadata();
  EXPECT_STREQ(m.database_type, "Ostrel-GeoLite2-ASN");
  EXPECT_EQ(m.ip_version, 6);
  EXPECT_EQ(m.record_size, 24);
  EXPECT_EQ(m.node_count, report.nodeCount);
  EXPECT_EQ(m.binary_format_major_version, 2);
  EXPECT_EQ(m.binary_format_minor_version, 0);
  // The built time of the provenance, not the clock; otherwise two exports of one database could
  // differ.
  EXPECT_EQ(m.build_epoch, 1446452043u);
  ASSERT_EQ(m.languages.count, 1u);
  EXPECT_STREQ(m.languages.names[0], "en");
  ASSERT_EQ(m.description.count, 1u);
  EXPECT_STREQ(m.description.descriptions[0]->language, "en");
  EXPECT_NE(std::string(m.description.descriptions[0]->description).find("ostrel test"), std::string::npos);

  const Answer tenEight{64500, "Example Networks", {64500}, "10.0.0.0/8"};
  const Answer zero{64510, "", {64510}, "::/0"};
  const Answer sixToFour{64512, "", {64512}, "2002::/16"};
  const Answer teredo{64515, "", {64515}, "2001::/32"};
  const Answer nat64{64516, "", {64516}, "64:ff9b::/96"};
  const struct {
    const char* address;
    std::optional<Answer> want;
  } cases[] = {
    {"10.2.3.4", tenEight},
    {"10.0.0.0", tenEight},
    {"10.255.255.255", tenEight},
    {"::10.2.3.4", tenEight},
    {"::ffff:10.2.3.4", tenEight},
    {"2002:a02:304::", sixToFour},  // 6to4 of 10.2.3.4
    {"2002:a02:304:ffff:ffff:ffff:ffff:ffff", sixToFour},
    {"2001:0:a02:304::1", teredo},
    {"64:ff9b::10.2.3.4", nat64},
    {"64:ff9b::1:a02:304", zero},   // just after 64:ff9b::/96
    {"10.1.9.9", Answer{64501, "ONLYNAME", {64501, 64502}, "10.1.0.0/16"}},
    {"10.1.2.3", std::nullopt},   // its longest prefix has no origin
    {"10.1.3.0", Answer{64501, "ONLYNAME", {64501, 64502}, "10.1.0.0/16"}},
    {"11.0.0.1", std::nullopt},   // unrouted IPv4: ::/0 does not reach into ::/96
    {"0.0.0.0", std::nullopt},
    {"255.255.255.255", std::nullopt},
    {"192.0.2.255", Answer{64503, "Caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd", {64503}, "192.0.2.0/24"}},
    {"198.51.100.0", Answer{64504, "", {64504}, "198.51.100.0/32"}},
    {"198.51.100.1", std::nullopt},
    {"2001:db8::1", Answer{64511, "", {64511}, "2001:db8::/32"}},
    {"2001:db8:1::5", std::nullopt},
    {"2001:db8:ffff::1", Answer{64514, "", {64514}, "2001:db8:ffff::1/128"}},
    {"2001:db8:ffff::2", Answer{64511, "", {64511}, "2001:db8::/32"}},
    {"2002::1", sixToFour},       // 6to4 of 0.0.0.0
    {"::ffff:1.2.3.4", std::nullopt},
    {"::", std::nullopt},          // 0.0.0.0: ::/120 is not exported
    {"::1", std::nullopt},
    {"::0.0.0.255", std::nullopt},
    {"::1:0:0:1", zero},           // just outside ::/96
    {"::fffe:ffff:ffff", zero},
    {"::1:ffff:0:0", zero},        // just after ::ffff:0:0/96
    {"2001::", teredo},
    {"2000::", zero},
    {"2003::", zero},
    {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", zero},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reader.Lookup(c.address), c.want) << c.address;
}

// The answer the export should give for an address, from the database.
template <typename F>
std::optional<Answer> Expected(const Database& db, const typename F::Key& key)
{
  QueryEngine engine;
  engine.UseDatabase(db);
  const AnnouncedRoutesView<F>& routes = engine.Tables<F>().routes;
  const uint32_t entry = engine.Longest<F>(key);
  // Longest gives one entry, and no shorter one is tried when that has no origins: the export must
  // hide the covering prefix in the same way.
  if (entry == routes.NoEntry || routes.Origins(entry).empty())
    return std::nullopt;
  const auto origins = routes.Origins(entry);
  // organisation stays empty, so this fits databases written without names.
  Answer a;
  a.as = origins.front();
  a.origins.assign(origins.begin(), origins.end());
  a.prefix = routes.Prefix(entry).ToString();
  return a;
}

std::string Text(const Ipv6Address& a) { return a.ToString(); }
// uint32_t is the IPv4 key; with both overloads the templates can print a key of either family.
std::string Text(uint32_t a) { return Ipv4Address(a).ToString(); }

TEST(MmdbWriterTest, RandomTablesAnswerAsTheDatabaseInEveryRecordSize)
{
  OstrelTest::TempDir dir;
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    std::mt19937_64 rng(seed);
    const auto v4 = OstrelTest::RandomTable<Ipv4Family>(rng, 300 * seed);
    const auto v6 = OstrelTest::RandomTable<Ipv6Family>(rng, 200 * seed);
    const Database db = MakeDatabase(dir, v4, v6);
    // The option is a minimum. These tables are small enough for 24 bits, so the file is expected
    // to have just the size asked for.
    for (unsigned size : {24u, 28u, 32u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", record size " + std::to_string(size));
      MmdbReport report;
      Failure failure;
      MmdbOptions options;
      options.minimumRecordSize = size;
      ASSERT_TRUE(WriteMmdb(db, dir / "r.mmdb", options, report, failure)) << Describe(failure);
      Reader reader(dir / "r.mmdb");
      EXPECT_EQ(reader.Metadata().record_size, size);
      // Random addresses, and the first and last address of every prefix
      // and the addresses just outside it.
      std::vector<uint32_t> v4Keys;
      for (int i = 0; i < 300; ++i)
        v4Keys.push_back(OstrelTest::RandomKey<Ipv4Family>(rng));
      for (uint32_t i : v4.Entries()) {
        const uint32_t first = v4.Network(i), last = Ipv4Family::Last(first, v4.Length(i));
        v4Keys.insert(v4Keys.end(), {first, last, first - 1, last + 1});
      }
      for (uint32_t key : v4Keys) {
        // Both forms of the address, plain and IPv4-mapped, must give the answer of the IPv4
        // table.
        const auto want = Expected<Ipv4Family>(db, key);
        const std::string text = Text(key);
        EXPECT_EQ(reader.Lookup(text), want) << text;
        EXPECT_EQ(reader.Lookup("::ffff:" + text), want) << text;
      }
      std::vector<Ipv6Address> v6Keys;
      for (int i = 0; i < 300; ++i)
        v6Keys.push_back(OstrelTest::RandomKey<Ipv6Family>(rng));
      for (uint32_t i : v6.Entries()) {
        const auto first = v6.Network(i), last = Ipv6Family::Last(first, v6.Length(i));
        v6Keys.insert(v6Keys.end(), {first, last});
      }
      // The 6to4 addresses of the IPv4 keys: answered from the IPv6 table.
      for (uint32_t key : v4Keys)
        v6Keys.push_back(Ipv6Address(0x2002000000000000ull | uint64_t{key} << 16, 1));
      for (const auto& key : v6Keys) {
        // ::/96 and ::ffff:0:0/96 answer as IPv4 (RandomKey's are all in
        // 2001::/16, the prefixes' ends may not be).
        const bool ipv4Range = key.High() == 0 && ((key.Low() >> 32) == 0 || (key.Low() >> 32) == 0xffff);
        const auto want = ipv4Range ? Expected<Ipv4Family>(db, static_cast<uint32_t>(key.Low()))
                                    : Expected<Ipv6Family>(db, key);
        EXPECT_EQ(reader.Lookup(Text(key)), want) << Text(key);
      }
    }
  }
}

TEST(MmdbWriterTest, SameDatabaseSameBytes)
{
  std::mt19937_64 rng(7);
  const auto v4 = OstrelTest::RandomTable<Ipv4Family>(rng, 500);
  const auto v6 = OstrelTest::RandomTable<Ipv6Family>(rng, 300);
  OstrelTest::TempDir dir;
  const Database db = MakeDatabase(dir, v4, v6);
  std::string first, second;
  Failure failure;
  MmdbReport report;
  // BuildMmdb gives the bytes in a string, so the comparison needs no output file.
  ASSERT_TRUE(BuildMmdb(db, {}, first, report, failure)) << Describe(failure);
  ASSERT_TRUE(BuildMmdb(db, {}, second, report, failure)) << Describe(failure);
  EXPECT_EQ(first, second);
  EXPECT_EQ(report.fileBytes, first.size());
}

TEST(MmdbWriterTest, EmptyDatabaseFindsNothing)
{
  OstrelTest::TempDir dir;
  const Database db = MakeDatabase(dir, AnnouncedRoutes<Ipv4Family>(), AnnouncedRoutes<Ipv6Family>());
  MmdbReport report;
  Failure failure;
  ASSERT_TRUE(WriteMmdb(db, dir / "e.mmdb", {}, report, failure)) << Describe(failure);
  Reader reader(dir / "e.mmdb");
  // Lookup also expects a success status, so the export must be a file that the library can
  // search, not just one without answers.
  for (const char* address : {"1.2.3.4", "::ffff:1.2.3.4", "2001:db8::1", "::"})
    EXPECT_EQ(reader.Lookup(address), std::nullopt) << address;
}

TEST(MmdbWriterTest, FailedWriteNamesTheFileAndLeavesItAsItWas)
{
  std::mt19937_64 rng(3);
  const auto v4 = OstrelTest::RandomTable<Ipv4Family>(rng, 50);
  OstrelTest::TempDir dir;
  const Database db = MakeDatabase(dir, v4, AnnouncedRoutes<Ipv6Family>());
  MmdbReport report;
  Failure failure;
  // The directory "missing" is not created, so no file can be made in it. The message names the
  // directory, failure.path the output asked for.
  EXPECT_FALSE(WriteMmdb(db, dir / "missing/x.mmdb", {}, report, failure));
  EXPECT_NE(Describe(failure).find(dir / "missing"), std::string::npos) << Describe(failure);
  EXPECT_EQ(failure.path, dir / "missing/x.mmdb");

  { std::ofstream(dir / "old.mmdb") << "old"; }
  MmdbOptions bad;
  // Not one of 24, 28 and 32. The refusal has to come before the old file is replaced, which the
  // comparison of its content shows.
  bad.minimumRecordSize = 20;
  EXPECT_FALSE(WriteMmdb(db, dir / "old.mmdb", bad, report, failure));
  EXPECT_NE(Describe(failure).find("record size 20"), std::string::npos) << Describe(failure);
  EXPECT_EQ(failure.status, FailureStatus::Refused);
  EXPECT_EQ(ReadFile(dir / "old.mmdb"), "old");
  ASSERT_TRUE(WriteMmdb(db, dir / "old.mmdb", {}, report, failure)) << Describe(failure);
  EXPECT_EQ(ReadFile(dir / "old.mmdb").size(), report.fileBytes);
}

// A failed export is a record: the output it concerns and what failed.
TEST(MmdbWriterTest, FailuresAreRecords)
{
  std::mt19937_64 rng(3);
  const auto v4 = OstrelTest::RandomTable<Ipv4Family>(rng, 50);
  OstrelTest::TempDir dir;
  // The exports below run in a child as another user, who must be able to pass through this
  // directory.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const Database db = MakeDatabase(dir, v4, AnnouncedRoutes<Ipv6Family>());
  const std::string ro = dir / "ro";
  // No write permission for anybody. Root would ignore that, which is why the child has to run as
  // an ordinary user.
  ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
  struct Row {
    std::string path;
    unsigned recordSize;
    FailureStatus status;
    std::string message;
  };
  // The first message names the directory, with its slash, since creating a file there is what
  // fails. The last row gives the open database as the output, which has to be refused before
  // anything is written.
  const Row rows[] = {
    {ro + "/x.mmdb", 24, FailureStatus::Unopened, "cannot create a file in '" + ro + "/': Permission denied"},
    {dir / "x.mmdb", 20, FailureStatus::Refused, dir / "x.mmdb: record size 20 (24, 28 or 32)"},
    {db.File().Name(), 24, FailureStatus::Refused,
     "the output '" + db.File().Name() + "' is the database '" + db.File().Name() +
         "' being exported: writing it would replace what the export reads; nothing was written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    // The child gives its result as a bool, so the lambda compares instead of using EXPECT; an
    // export that succeeds counts as wrong.
    EXPECT_TRUE(OstrelTest::InChildAsNobody([&] {
      MmdbOptions options;
      options.minimumRecordSize = row.recordSize;
      MmdbReport report;
      Failure failure;
      if (WriteMmdb(db, row.path, options, report, failure))
        return false;
      return failure.status == row.status && failure.path == row.path && !failure.offset &&
             Describe(failure) == row.message;
    }));
  }
  // Reached after a failed row too, as the loop uses EXPECT, which does not return.
  chmod(ro.c_str(), 0755);
}

}  // namespace

namespace {

// The "ostrel_rpki" strings of the map an address finds; nullopt when the
// map has no such key (or the address finds none).
std::optional<std::vector<std::string>> RpkiStates(const std::string& path, const std::string& address)
{
  MMDB_s mmdb{};
  EXPECT_EQ(MMDB_open(path.c_str(), MMDB_MODE_MMAP, &mmdb), MMDB_SUCCESS) << path;
  int gai = 0, status = 0;
  MMDB_lookup_result_s r = MMDB_lookup_string(&mmdb, address.c_str(), &gai, &status);
  std::optional<std::vector<std::string>> states;
  MMDB_entry_data_s d;
  if (r.found_entry && MMDB_get_value(&r.entry, &d, "ostrel_rpki", nullptr) == MMDB_SUCCESS && d.has_data) {
    EXPECT_EQ(d.type, MMDB_DATA_TYPE_ARRAY) << address;
    // From here an array without elements gives an empty vector, distinct from the nullopt of a
    // missing key.
    states.emplace();
    for (uint32_t i = 0; i < d.data_size; ++i) {
      MMDB_entry_data_s s;
      const std::string index = std::to_string(i);
      EXPECT_EQ(MMDB_get_value(&r.entry, &s, "ostrel_rpki", index.c_str(), nullptr), MMDB_SUCCESS);
      EXPECT_EQ(s.type, MMDB_DATA_TYPE_UTF8_STRING);
      states->emplace_back(s.utf8_string, s.data_size);
    }
  }
  // Has to come after the strings are copied, since they lie in the mapping that this ends.
  MMDB_close(&mmdb);
  return states;
}

// RFC 6811 by a scan of every VRP.
template <typename F>
std::string StateByScan(std::span<const Vrp<F>> vrps, const typename F::Key& network, unsigned length, uint32_t as)
{
  bool covered = false;
  for (const Vrp<F>& v : vrps) {
    if (length < v.length || F::Masked(network, v.length) != v.network)
      continue;
    covered = true;
    if (as != 0 && v.asn == as && length <= v.maxLength)
      return "valid";
  }
  return covered ? "invalid" : "not-found";
}

// VRPs over a table: for some entries (not short ones) one at the prefix or a cover of it,
// of one of its origins or another AS, with a random maxLength.
template <typename F>
std::vector<Vrp<F>> RandomVrps(std::mt19937_64& rng, const AnnouncedRoutesView<F>& table)
{
  std::vector<Vrp<F>> vrps;
  for (uint32_t i : table.Entries()) {
    // Short prefixes left without, so that some announcements are not
    // covered at all.
    if (rng() % 2 == 0 || table.Length(i) < F::Bits / 4)
      continue;
    const auto origins = table.Origins(i);
    // Shortens the prefix by 0 to 2 bits, so a /24 gives a /24, /23 or /22; the minimum keeps the
    // subtraction from going below 0.
    const unsigned length = table.Length(i) - std::min<unsigned>(table.Length(i), static_cast<unsigned>(rng() % 3));
    // About three times in four an origin of the entry, otherwise an AS from 0 to 4, which gives
    // covered announcements that are not valid.
    const uint32_t as = !origins.empty() && rng() % 4 != 0 ? origins[rng() % origins.size()]
                                                           : static_cast<uint32_t>(rng() % 5);
    // At least length and at most F::Bits, as a VRP record needs: 31 plus 3 is cut to 32.
    const unsigned maxLength = std::min<unsigned>(F::Bits, length + static_cast<unsigned>(rng() % 4));
    // Masked again, since bits inside the old length may be host bits of the shorter one.
    vrps.push_back({F::Masked(table.Network(i), length), static_cast<uint8_t>(length), static_cast<uint8_t>(maxLength), as});
  }
  return vrps;
}

// Compares the entries whose own network address finds them and skips the rest, so checked tells
// the caller how many were really compared. seen gathers the expected states, which lets the
// caller see that the random VRPs gave every kind.
template <typename F>
void ExpectRpkiOfEveryEntry(const std::string& path, const AnnouncedRoutesView<F>& table,
                            std::span<const Vrp<F>> vrps, std::set<std::string>& seen, size_t& checked)
{
  for (uint32_t i : table.Entries()) {
    const auto origins = table.Origins(i);
    if (origins.empty())
      continue;
    // if constexpr, because the IPv4 key is a plain uint32_t without High and Low.
    if constexpr (F::Bits == 128) {
      const auto key = table.Network(i);
      if (key.High() == 0 && ((key.Low() >> 32) == 0 || (key.Low() >> 32) == 0xffff))
        continue;  // ::/96 and ::ffff:0:0/96, the IPv4 tree's
    }
    // The first address of the entry finds it unless a longer entry
    // begins there too; the last address likewise.
    const std::string address = Text(table.Network(i));
    Reader reader(path);
    const std::optional<Answer> answer = reader.Lookup(address);
    if (!answer || answer->prefix != F::MakePrefix(table.Network(i), table.Length(i)).ToString())
      continue;
    std::vector<std::string> want;
    // One state for each origin, in the order of the origins; comparing the vectors checks that
    // order as well.
    for (uint32_t origin : origins)
      want.push_back(StateByScan<F>(vrps, table.Network(i), table.Length(i), origin));
    EXPECT_EQ(RpkiStates(path, address), want) << answer->prefix;
    seen.insert(want.begin(), want.end());
    ++checked;
  }
}

}  // namespace

TEST(MmdbWriterTest, RpkiStatesOfEachOriginWithVrpsAndNoKeyWithout)
{
  OstrelTest::TempDir dir;
  std::mt19937_64 rng(6811);
  const auto v4 = OstrelTest::RandomTable<Ipv4Family>(rng, 400);
  const auto v6 = OstrelTest::RandomTable<Ipv6Family>(rng, 300);
  const std::vector<Vrp<Ipv4Family>> vrps4 = RandomVrps<Ipv4Family>(rng, v4);
  const std::vector<Vrp<Ipv6Family>> vrps6 = RandomVrps<Ipv6Family>(rng, v6);
  Failure failure;
  // The true asks for VRP sections whatever the lists hold; e.db below has it with two empty
  // lists.
  ASSERT_TRUE(Database::Write(dir / "v.db", v4, v6, {}, Provenance(), failure, {true, vrps4, vrps6}))
    << Describe(failure);
  Database db;
  ASSERT_TRUE(db.Open(dir / "v.db")) << Describe(db.LastFailure());
  MmdbReport report;
  ASSERT_TRUE(WriteMmdb(db, dir / "v.mmdb", {}, report, failure)) << Describe(failure);
  std::set<std::string> seen;
  size_t checked = 0;
  // The family is named because a std::span parameter cannot be deduced from a std::vector.
  ExpectRpkiOfEveryEntry<Ipv4Family>(dir / "v.mmdb", v4, vrps4, seen, checked);
  ExpectRpkiOfEveryEntry<Ipv6Family>(dir / "v.mmdb", v6, vrps6, seen, checked);
  EXPECT_GT(checked, 300u);
  EXPECT_EQ(seen, (std::set<std::string>{"valid", "invalid", "not-found"}));

  // Without VRPs: no key, and the bytes of the database without them.
  const Database plain = MakeDatabase(dir, v4, v6);
  ASSERT_TRUE(WriteMmdb(plain, dir / "p.mmdb", {}, report, failure)) << Describe(failure);
  for (uint32_t i = 0; i < v4.Size(); ++i)
    EXPECT_EQ(RpkiStates(dir / "p.mmdb", Text(v4.Network(i))), std::nullopt);
  // A database with empty VRP sections: every announcement not-found.
  ASSERT_TRUE(Database::Write(dir / "e.db", v4, v6, {}, Provenance(), failure, {true, {}, {}})) << Describe(failure);
  Database empty;
  ASSERT_TRUE(empty.Open(dir / "e.db")) << Describe(empty.LastFailure());
  ASSERT_TRUE(WriteMmdb(empty, dir / "e.mmdb", {}, report, failure)) << Describe(failure);
  // seen still holds the three states from above and would spoil the comparison. checked just
  // counts on and is not read again.
  seen.clear();
  ExpectRpkiOfEveryEntry<Ipv4Family>(dir / "e.mmdb", v4, {}, seen, checked);
  EXPECT_EQ(seen, std::set<std::string>{"not-found"});
}
