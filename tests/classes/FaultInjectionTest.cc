// Damaged input and unwritable outputs at the edges of the databases and the
// catalogue: both database files and a RouteViews gzip file cut at every byte
// and with bytes flipped, the catalogue's JSON cut at every byte, and saves to
// places that cannot be written. Each read either fails as its class says,
// keeping what it says it keeps, or gives exactly what an independent reading
// of the same bytes gives: no crash, no hang, no made-up content.
// GCC 12 warns about std::function inside <regex> (the plain reader's) as
// maybe uninitialized when optimising with the sanitizers; a known false
// positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "OstrelTestUtil.hh"
#include "PlainRouteViewsLoader.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelASes.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"
#include "SerializationSupport.hh"

using namespace OstrelTest;
using Ravek::Ipv4Prefix;
using Ravek::Ostrel::AS2Ipv4NetDb;
using Ravek::Ostrel::ASes;
using Ravek::Ostrel::Ipv4Net2ASDb;
using SerializationSupport::AsSet;
using SerializationSupport::Bytes;

namespace {

std::string AsString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Flips of the lowest bit (a count or length one off), the highest bit (a
// count that claims far more than the data holds) and the whole byte.
const uint8_t kFlips[] = {0x01, 0x80, 0xff};

// Calls check(damaged, what) with bytes cut at every offset, and with every
// byte flipped by every mask of kFlips.
template <typename Check>
void ForEveryCutAndFlip(const Bytes& bytes, Check&& check)
{
  for (size_t n = 0; n < bytes.size(); ++n)
    check(Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)), "cut at " + std::to_string(n));
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (uint8_t mask : kFlips) {
      Bytes flipped = bytes;
      flipped[at] ^= mask;
      check(flipped, "byte " + std::to_string(at) + " xor " + std::to_string(mask));
    }
  }
}

// The prefix-to-origin file: the table reader's own outcome, read from the
// bytes by the independent decoder of the layout. A failed load keeps the
// sections before the damage, what was read whole of the damaged one, and
// the earlier content after it.
TEST(DamagedDatabaseFiles, PrefixToOriginFileReadsAsItsBytesSay)
{
  using namespace SerializationSupport;
  OstrelTest::TempDir dir;
  const Canon<AsSet> old = OldCanon<AsSet>();
  OstrelTest::WriteFile(dir / "old.db", AsString(Encode<AsSet>(ToRaw(old))));
  Ipv4Net2ASDb before;
  ASSERT_TRUE(before.Load(dir / "old.db"));

  ForEveryCutAndFlip(Encode<AsSet>(ToRaw(SmallCanon<AsSet>())), [&](const Bytes& bytes, const std::string& what) {
    SerializationSupport::WriteFile(dir / "damaged.db", bytes);
    const Decoded<AsSet> data = Decode<AsSet>(bytes);
    Ipv4Net2ASDb db = before;
    ASSERT_EQ(db.Load(dir / "damaged.db"), data.cut < 0) << what;
    ASSERT_TRUE(Canonical(db.Entries()) == AfterRead(old, data)) << what;
  });
}

// (AS, mask length, network) of every prefix of an AS-to-prefix database.
using ASEntries = std::set<std::tuple<uint32_t, unsigned, uint32_t>>;

ASEntries Entries(const AS2Ipv4NetDb& db)
{
  ASEntries out;
  for (const auto& [as, nets] : db.Nets()) {
    EXPECT_FALSE(nets.Empty()) << "AS " << as << " without prefixes";
    for (unsigned len = 0; len <= 32; ++len)
      for (const auto& entry : nets.HashMaps()[len])
        out.emplace(as, len, entry.first.Raw());
  }
  return out;
}

// The AS-to-prefix layout read by hand: AS count; per AS its number, group
// count, and per group a mask length (above 32 is damage), a prefix count and
// that many networks. What was read before a failure stays.
struct ASFileContent {
  ASEntries entries;
  bool complete = false;
};

ASFileContent DecodeASFile(const Bytes& bytes)
{
  SerializationSupport::Cursor in{bytes};
  ASFileContent content;
  uint64_t ases, as, groups, len, count, network;
  if (!in.Get(ases, 4))
    return content;
  for (uint64_t i = 0; i < ases; ++i) {
    if (!in.Get(as, 4) || !in.Get(groups, 1))
      return content;
    for (uint64_t g = 0; g < groups; ++g) {
      if (!in.Get(len, 1) || !in.Get(count, 4) || len > 32)
        return content;
      for (uint64_t n = 0; n < count; ++n) {
        if (!in.Get(network, 4))
          return content;
        content.entries.emplace(static_cast<uint32_t>(as), static_cast<unsigned>(len),
                                static_cast<uint32_t>(network) & Ipv4Prefix::Mask(static_cast<uint8_t>(len)));
      }
    }
  }
  content.complete = true;
  return content;
}

// An AS-to-prefix database of three ASes, through the prefix-to-origin one.
AS2Ipv4NetDb SmallASDb(const OstrelTest::TempDir& dir)
{
  Ipv4Net2ASDb::NetASes table;
  table[P("10.0.0.0/8")] = {100, 200};
  table[P("10.2.0.0/16")] = {300};
  table[P("192.0.2.0/24")] = {100};
  table[P("203.0.113.0/25")] = {300};
  table[P("198.51.100.7/32")] = {200};
  std::ostringstream os;
  table.Write(os);
  OstrelTest::WriteFile(dir / "net.db", os.str());
  Ipv4Net2ASDb net;
  EXPECT_TRUE(net.Load(dir / "net.db"));
  AS2Ipv4NetDb db;
  EXPECT_TRUE(db.Load(net));
  return db;
}

TEST(DamagedDatabaseFiles, ASToPrefixFileReadsAsItsBytesSay)
{
  OstrelTest::TempDir dir;
  const AS2Ipv4NetDb before = SmallASDb(dir);
  ASSERT_TRUE(before.Save(dir / "as.db"));
  const Bytes full = AsBytes(ReadFile(dir / "as.db"));
  ASSERT_TRUE(DecodeASFile(full).complete);

  ForEveryCutAndFlip(full, [&](const Bytes& bytes, const std::string& what) {
    SerializationSupport::WriteFile(dir / "damaged.db", bytes);
    const ASFileContent content = DecodeASFile(bytes);
    AS2Ipv4NetDb db = before;
    ASSERT_EQ(db.Load(dir / "damaged.db"), content.complete) << what;
    ASSERT_EQ(Entries(db), content.entries) << what;
  });
}

// The catalogue's JSON cut anywhere does not parse: the load fails and leaves
// an empty catalogue.
TEST(DamagedCatalogue, JsonCutAtEveryByteLoadsNothing)
{
  OstrelTest::TempDir dir;
  ASSERT_TRUE(SmallASDb(dir).Save(dir / "as.db"));
  const std::string json =
      R"({"ASes": [{"number": 100, "name": "HUNDRED", "nets": ["10.0.0.0/8"]},)"
      R"( {"number": 300, "org": "Org \u00e9", "countryCode": "NL"}], "other": [1, 2.5, null, true]})";
  ASes ases;
  OstrelTest::WriteFile(dir / "full.json", json);
  ASSERT_TRUE(ases.Load(dir / "full.json", dir / "as.db"));
  ASSERT_EQ(ases.ASMap().size(), 2u);
  for (size_t n = 0; n < json.size(); ++n) {
    SerializationSupport::WriteFile(dir / "cut.json", AsBytes(json.substr(0, n)));
    ASSERT_FALSE(ases.Load(dir / "cut.json", dir / "as.db")) << "cut at " << n;
    ASSERT_TRUE(ases.ASMap().empty()) << "cut at " << n;
  }
}

// A RouteViews gzip file cut at every byte, and with every byte flipped: the
// header, the compressed data, the trailer. The load succeeds exactly when
// the independent reading of the gzip format finds the file whole, and then
// gives what reading the lines of its text gives; otherwise it loads nothing,
// however many records came before the damage.
TEST(DamagedRouteViewsFile, LoadsOnlyWhatTheIndependentReaderFindsWhole)
{
  std::string text;
  for (uint32_t i = 0; i < 40; ++i)
    text += Ravek::Ipv4Address(0x0a000000u + i * 0x300).ToString() + "\t" + std::to_string(22 + i % 3) + "\t" +
            (i % 5 == 0 ? "64500_" + std::to_string(i) : std::to_string(64500 + i % 7)) + "\n";
  OstrelTest::TempDir dir;
  const std::string path = dir / "t.gz";
  gzFile gz = gzopen(path.c_str(), "wb9");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  const Bytes full = AsBytes(ReadFile(path));

  // What nothing checks: the fixed header's six bytes of time, extra flags
  // and system, its flag bit FTEXT (0x01), and the padding bits after the
  // last deflate block, in the byte before the trailer.
  size_t stillLoading = 0;
  ForEveryCutAndFlip(full, [&](const Bytes& damaged, const std::string& what) {
    SerializationSupport::WriteFile(path, damaged);
    Ipv4Net2ASDb db;
    Ipv4Net2ASDb::NetASes plain;
    LineCounts counts;
    const bool loaded = db.LoadCAIDARouteViews(path);
    ASSERT_EQ(loaded, LineReferenceLoad(path, plain, counts)) << what;
    ASSERT_TRUE(db.Entries() == plain) << what;
    ASSERT_EQ(loaded, !db.Entries().Empty()) << what;
    if (loaded) {
      ASSERT_EQ(damaged.size(), full.size()) << what;
      const auto at = static_cast<size_t>(std::mismatch(full.begin(), full.end(), damaged.begin()).first - full.begin());
      ASSERT_TRUE((at == 3 && (damaged[3] ^ full[3]) == 0x01) || (at >= 4 && at < 10) || at == full.size() - 9) << what;
      ++stillLoading;
    }
  });
  EXPECT_GE(stillLoading, 6 * std::size(kFlips) + 1);
}

// ---------------------------------------------------------------------------
// Saves to places that cannot be written.

TEST(UnwritableOutputs, SavesFailAndLeaveWhatIsThere)
{
  OstrelTest::TempDir dir;
  const AS2Ipv4NetDb asDb = SmallASDb(dir);
  Ipv4Net2ASDb netDb;
  ASSERT_TRUE(netDb.Load(dir / "net.db"));
  const std::vector<std::pair<const char*, std::function<bool(const std::string&)>>> saves = {
      {"prefix-to-origin", [&netDb](const std::string& path) { return netDb.Save(path); }},
      {"AS-to-prefix", [&asDb](const std::string& path) { return asDb.Save(path); }},
  };
  const std::string old = "earlier content";
  ASSERT_EQ(chmod((dir / ".").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "rw").c_str(), 0777), 0);
  ASSERT_EQ(chmod((dir / "rw").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "ro").c_str(), 0755), 0);
  OstrelTest::WriteFile(dir / "ro/old.db", old);
  ASSERT_EQ(chmod((dir / "ro/old.db").c_str(), 0444), 0);
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0555), 0);

  for (const auto& entry : saves) {
    // Named apart: clang 14 cannot capture structured bindings in lambdas.
    const char* what = entry.first;
    const auto& save = entry.second;
    SCOPED_TRACE(what);
    EXPECT_FALSE(save(dir / "rw")) << "a directory";
    EXPECT_FALSE(InChildAsNobody([&] { return save(dir / "ro/new.db"); })) << "a read-only directory";
    EXPECT_FALSE(InChildAsNobody([&] { return save(dir / "ro/old.db"); })) << "a read-only file";
    EXPECT_TRUE(InChildAsNobody([&] { return save(dir / "rw/new.db"); })) << "a writable directory, for contrast";
    EXPECT_NE(access((dir / "ro/new.db").c_str(), F_OK), 0);
    EXPECT_EQ(ReadFile(dir / "ro/old.db"), old);
    ASSERT_EQ(unlink((dir / "rw/new.db").c_str()), 0);
  }
  chmod((dir / "ro").c_str(), 0755);  // so that the directory can be removed
}

}  // namespace
