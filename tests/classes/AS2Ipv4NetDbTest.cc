// AS-to-prefix database: inversion, byte layout, file round trips, damaged
// files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"
#include "OstrelTestUtil.hh"

using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;
using Ravek::Ostrel::AS2Ipv4NetDb;
using Ravek::Ostrel::Ipv4Net2ASDb;
using namespace OstrelTest;

namespace {

// A prefix-to-origin database with the given entries, through its file form.
Ipv4Net2ASDb MakeDb(const TempDir& dir, const std::vector<std::pair<const char*, std::set<uint32_t>>>& entries)
{
  // The entries go through Write and then Load, so the database under test gets its content the
  // way it would from a real file.
  Ipv4Net2ASDb::NetASes table;
  for (const auto& [text, ases] : entries)
    table[P(text)] = ases;
  // Opening truncates, so a second call with the same directory overwrites net.db. Databases
  // loaded earlier are compared after such a call and must still hold their content.
  std::ofstream os(dir / "net.db", std::ios::binary);
  table.Write(os);
  // The stream is closed before Load opens the same path, since bytes still in its buffer would
  // otherwise be missing from the file.
  os.close();
  Ipv4Net2ASDb db;
  // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile in
  // a function that returns one.
  EXPECT_TRUE(db.Load(dir / "net.db"));
  return db;
}

using Flat = std::set<std::pair<uint32_t, Ipv4Prefix>>;

// Turns the per-AS tables into one set of (AS, prefix) pairs, so whole databases compare with ==
// and a mismatch prints as pairs. An AS with an empty table leaves no pair here, which is why
// tests also check Size() or Nets().empty().
Flat Flatten(const AS2Ipv4NetDb& db)
{
  Flat out;
  for (const auto& [as, nets] : db.Nets()) {
    std::vector<Ipv4Prefix> keys;
    nets.GetAllKeys(keys);
    for (const auto& k : keys) {
      out.emplace(as, k);
      uint8_t value = 0;
      EXPECT_TRUE(nets.Find(k, value));
      EXPECT_EQ(value, 1);
    }
  }
  return out;
}

// Takes ints so that values above 127, such as 192, can stand in the braces without a narrowing
// error. Appending byte by byte also keeps zero bytes, at which a C string would end.
std::string Bytes(std::initializer_list<int> bytes)
{
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

TEST(AS2Ipv4NetDb, InvertsEveryOriginOfAPrefix)
{
  TempDir dir;
  Ipv4Net2ASDb net = MakeDb(dir, {{"10.0.0.0/8", {100, 200}}, {"192.0.2.0/24", {200}}, {"198.51.100.0/24", {}}});
  AS2Ipv4NetDb db;
  ASSERT_TRUE(db.Load(net));
  EXPECT_EQ(Flatten(db), (Flat{{100, P("10.0.0.0/8")}, {200, P("10.0.0.0/8")}, {200, P("192.0.2.0/24")}}));
  EXPECT_EQ(db.Size(), 2u);  // the prefix without origin belongs to no AS
}

TEST(AS2Ipv4NetDb, EmptySourceAndEmptyObject)
{
  TempDir dir;
  AS2Ipv4NetDb db;
  Ipv4Net2ASDb empty;
  // An empty source database is a failure, while the file of an empty object, loaded further down,
  // is a success.
  EXPECT_FALSE(db.Load(empty));
  EXPECT_TRUE(db.Nets().empty());

  ASSERT_TRUE(db.Save(dir / "empty.db"));
  // Just the four-byte AS count, here 0.
  EXPECT_EQ(ReadFile(dir / "empty.db"), Bytes({0, 0, 0, 0}));
  EXPECT_TRUE(db.Load(dir / "empty.db"));
  EXPECT_TRUE(db.Nets().empty());
}

TEST(AS2Ipv4NetDb, GroupLayoutIsBigEndianByAscendingMaskLength)
{
  TempDir dir;
  // The /24 is given first, but the /16 group must be written first. 65551 is 65536 + 15, so its
  // four bytes are 0, 1, 0, 0x0f and a swapped byte order would show.
  Ipv4Net2ASDb net = MakeDb(dir, {{"192.0.2.0/24", {65551}}, {"10.1.0.0/16", {65551}}});
  AS2Ipv4NetDb db;
  ASSERT_TRUE(db.Load(net));
  std::ostringstream os;
  ASSERT_TRUE(db.Write(os));
  EXPECT_EQ(os.str(), Bytes({0, 0, 0, 1,         // one AS
                             0, 1, 0, 0x0f,      // AS 65551
                             2,                  // two groups
                             16, 0, 0, 0, 1,     // /16, one prefix
                             10, 1, 0, 0,        //
                             24, 0, 0, 0, 1,     // /24, one prefix
                             192, 0, 2, 0}));
}

TEST(AS2Ipv4NetDb, FileRoundTripAndReplacement)
{
  TempDir dir;
  // Covers the shortest and longest masks, a prefix nested in another, a shared prefix and an AS
  // number above the signed 32-bit range.
  Ipv4Net2ASDb net = MakeDb(dir, {{"0.0.0.0/0", {1}},
                                  {"10.0.0.0/8", {100, 200}},
                                  {"10.0.0.0/16", {300}},
                                  {"192.0.2.1/32", {4200000000u}},
                                  {"203.0.113.0/24", {100}}});
  AS2Ipv4NetDb db;
  ASSERT_TRUE(db.Load(net));
  ASSERT_TRUE(db.Save(dir / "as.db"));
  AS2Ipv4NetDb back;
  // Old content is replaced, not merged.
  Ipv4Net2ASDb other = MakeDb(dir, {{"198.51.100.0/24", {999}}});
  // Puts AS 999 into the object first, so the comparison after the next Load fails if any old
  // content survives.
  ASSERT_TRUE(back.Load(other));
  ASSERT_TRUE(back.Load(dir / "as.db"));
  EXPECT_EQ(Flatten(back), Flatten(db));
  // Five ASes (1, 100, 200, 300 and 4200000000) for six pairs, since Size() counts ASes and not
  // prefixes.
  EXPECT_EQ(back.Size(), 5u);

  // Trailing bytes are not looked at.
  WriteFile(dir / "trailing.db", ReadFile(dir / "as.db") + "garbage");
  ASSERT_TRUE(back.Load(dir / "trailing.db"));
  EXPECT_EQ(Flatten(back), Flatten(db));

  // A missing file keeps the content.
  EXPECT_FALSE(back.Load(dir / "missing.db"));
  EXPECT_EQ(Flatten(back), Flatten(db));
}

TEST(AS2Ipv4NetDb, GroupsWithoutPrefixesCreateNoAS)
{
  std::istringstream is(Bytes({0, 0, 0, 2,                 // two ASes
                               0, 0, 0, 7, 0,              // AS 7, no group
                               0, 0, 0, 8, 1, 24, 0, 0, 0, 0}));  // AS 8, a /24 group of 0 prefixes
  AS2Ipv4NetDb db;
  // Succeeds although the header announces two ASes: an AS gets an entry only once a prefix is
  // read for it.
  EXPECT_TRUE(db.Read(is));
  EXPECT_TRUE(db.Nets().empty());
}

TEST(AS2Ipv4NetDb, RepeatedAddressesCollapseAndHostBitsAreMasked)
{
  std::istringstream is(Bytes({0, 0, 0, 1, 0, 0, 0, 9, 1, 24, 0, 0, 0, 2, 192, 0, 2, 0, 192, 0, 2, 77}));
  AS2Ipv4NetDb db;
  EXPECT_TRUE(db.Read(is));
  EXPECT_EQ(Flatten(db), (Flat{{9, P("192.0.2.0/24")}}));
}

TEST(AS2Ipv4NetDb, MaskLengthAbove32FailsAndKeepsEarlierGroups)
{
  std::istringstream is(Bytes({0, 0, 0, 1, 0, 0, 0, 9, 2,  //
                               24, 0, 0, 0, 1, 192, 0, 2, 0,  //
                               33, 0, 0, 0, 1, 192, 0, 2, 1}));
  AS2Ipv4NetDb db;
  EXPECT_FALSE(db.Read(is));
  // All announced bytes are present, so the stream would still be good by itself. Read has to set
  // the fail state for the bad length.
  EXPECT_TRUE(is.fail());
  EXPECT_EQ(Flatten(db), (Flat{{9, P("192.0.2.0/24")}}));
}

TEST(AS2Ipv4NetDb, FileCutAtEveryOffsetFailsAndKeepsAPrefixOfTheContent)
{
  TempDir dir;
  Ipv4Net2ASDb net = MakeDb(dir, {{"10.0.0.0/8", {100, 200}},
                                  {"10.2.0.0/16", {300}},
                                  {"192.0.2.0/24", {100}},
                                  {"203.0.113.0/25", {300}}});
  AS2Ipv4NetDb db;
  ASSERT_TRUE(db.Load(net));
  ASSERT_TRUE(db.Save(dir / "full.db"));
  const std::string bytes = ReadFile(dir / "full.db");
  const Flat full = Flatten(db);
  size_t lastSize = 0;
  // Runs from the empty file to the file short of its last byte, so each cut must fail.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    WriteFile(dir / "cut.db", bytes.substr(0, cut));
    AS2Ipv4NetDb partial;
    // Filled with the full content first, so that anything left over from before the failed Load
    // can be noticed. Five pairs surviving an early cut would clash with the smaller counts
    // expected later.
    ASSERT_TRUE(partial.Load(net));
    EXPECT_FALSE(partial.Load(dir / "cut.db")) << "cut at " << cut;
    Flat got = Flatten(partial);
    for (const auto& e : got)
      EXPECT_TRUE(full.count(e)) << "cut at " << cut;
    EXPECT_GE(got.size(), lastSize) << "cut at " << cut;  // more bytes never read less
    lastSize = got.size();
  }
  // Five pairs in full, so the longest cut must give four.
  EXPECT_EQ(lastSize, full.size() - 1);  // the last address is cut off
}

TEST(AS2Ipv4NetDb, SaveFailuresAreReported)
{
  TempDir dir;
  Ipv4Net2ASDb net = MakeDb(dir, {{"10.0.0.0/8", {100}}});
  AS2Ipv4NetDb db;
  ASSERT_TRUE(db.Load(net));
  EXPECT_FALSE(db.Save(dir / "missing-dir/as.db"));
  // The bytes reach the device only when the file is flushed at close.
  if (access("/dev/full", W_OK) == 0) {
    // This device can be opened, but writing to it fails for lack of space. Save therefore has to
    // check the result of the flush and not just that of the open.
    EXPECT_FALSE(db.Save("/dev/full"));
  }
  // Saving over a larger file leaves no trace of it.
  WriteFile(dir / "big.db", std::string(10000, 'x'));
  ASSERT_TRUE(db.Save(dir / "big.db"));
  AS2Ipv4NetDb back;
  EXPECT_TRUE(back.Load(dir / "big.db"));
  // AS count (4), AS number and group count (5), mask length and prefix count (5), one address
  // (4): 18 bytes, with none of the 10000 left.
  EXPECT_EQ(ReadFile(dir / "big.db").size(), 4u + 5u + 5u + 4u);
}
