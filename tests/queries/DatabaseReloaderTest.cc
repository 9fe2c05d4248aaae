// DatabaseReloader: a database replaced by rename is picked up, a damaged
// replacement refused (the old one answering on, the same file not tried
// again until asked), a file written into in place told, a requested reload
// made at once, and an engine held across a reload answering from its own
// table.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "OstrelTestUtil.hh"
#include "TempDir.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/DatabaseReloader.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using Event = DatabaseReloader::Event;

constexpr uint32_t k8888 = 0x08080808;

// A database holding 8.8.8.0/24 originated by origin, written to path by
// rename (Database::Write).
void WriteDb(const std::string& path, uint32_t origin)
{
  AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
  const uint32_t origins[] = {origin};
  v4.Add(0x08080800, 24, origins);
  Failure failure;
  ASSERT_TRUE(Database::Write(path, v4.Build(), AnnouncedRoutes<Ipv6Family>(), {}, failure)) << Describe(failure);
}

// The origin that engine gives 8.8.8.8, 0 when unrouted.
uint32_t OriginOf(const QueryEngine& engine)
{
  const uint32_t entry = engine.Longest<Ipv4Family>(k8888);
  if (entry == AnnouncedRoutesView<Ipv4Family>::NoEntry)
    return 0;
  const auto origins = engine.Tables<Ipv4Family>().routes.Origins(entry);
  return origins.empty() ? 0 : origins[0];
}

// Every Poll() looks at the path; the once-a-second limit of the default
// is shown with an interval of an hour.
constexpr std::chrono::milliseconds kEveryPoll{0};
constexpr std::chrono::milliseconds kAnHour = std::chrono::hours(1);

// A database at live.db answering 8.8.8.8 with 15169, and its reloader,
// opened.
struct LiveDb {
  LiveDb(bool verify, std::chrono::milliseconds interval) : path(dir / "live.db"), reloader(path, verify, interval)
  {
    WriteDb(path, 15169);
    opened = reloader.Open();
  }
  OstrelTest::TempDir dir;
  std::string path;
  DatabaseReloader reloader;
  bool opened = false;
};

TEST(DatabaseReloaderTest, PicksUpARenamedReplacement)
{
  LiveDb live(false, kEveryPoll);
  ASSERT_TRUE(live.opened) << Describe(live.reloader.LastFailure());
  const std::string& path = live.path;
  DatabaseReloader& reloader = live.reloader;
  EXPECT_EQ(OriginOf(*reloader.Current()), 15169u);
  EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
  WriteDb(path, 64500);
  EXPECT_EQ(reloader.Poll(), Event::kReloaded);
  EXPECT_EQ(OriginOf(*reloader.Current()), 64500u);
  EXPECT_EQ(reloader.Reloads(), 1u);
  EXPECT_EQ(reloader.ReloadFailures(), 0u);
  EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
  // Removed: the mapping holds the file whole.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
  EXPECT_EQ(OriginOf(*reloader.Current()), 64500u);
}

TEST(DatabaseReloaderTest, RefusesADamagedReplacementAndAnswersOn)
{
  struct Case {
    const char* name;
    bool verify;
    // Damages the bytes of a good database file.
    void (*damage)(std::string& bytes);
    const char* reason;  // a part of the failure's words
  };
  const Case cases[] = {
    {"cut", false, [](std::string& b) { b.resize(b.size() / 2); }, "cut"},
    {"not a database", false, [](std::string& b) { b.assign("8.8.8.0/24 15169\n"); }, "live.db"},
    {"a section byte, verified", true, [](std::string& b) { b[b.size() - 1] ^= 0x5a; }, "live.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveDb live(c.verify, kEveryPoll);
    ASSERT_TRUE(live.opened) << Describe(live.reloader.LastFailure());
    const std::string& path = live.path;
    DatabaseReloader& reloader = live.reloader;
    const std::string fresh = live.dir / "new.db";
    WriteDb(fresh, 64500);
    std::string bytes = OstrelTest::ReadFile(fresh);
    c.damage(bytes);
    OstrelTest::WriteFile(fresh, bytes);
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
      EXPECT_EQ(reloader.Poll(), Event::kRefused);
    EXPECT_TRUE(reloader.LastFailure().Failed());
    EXPECT_NE(Describe(reloader.LastFailure()).find(c.reason), std::string::npos) << Describe(reloader.LastFailure());
    EXPECT_EQ(OriginOf(*reloader.Current()), 15169u);
    EXPECT_EQ(reloader.ReloadFailures(), 1u);
    // The same file is not tried again every second...
      EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
    EXPECT_EQ(reloader.ReloadFailures(), 1u);
    // ...but when asked, and when the path changes again.
    reloader.RequestReload();
    EXPECT_EQ(reloader.Poll(), Event::kRefused);
    EXPECT_EQ(reloader.ReloadFailures(), 2u);
    WriteDb(path, 64501);
    EXPECT_EQ(reloader.Poll(), Event::kReloaded);
    EXPECT_FALSE(reloader.LastFailure().Failed());
    EXPECT_EQ(OriginOf(*reloader.Current()), 64501u);
    EXPECT_EQ(reloader.Reloads(), 1u);
  }
}

TEST(DatabaseReloaderTest, TellsAFileWrittenIntoInPlace)
{
  LiveDb live(false, kEveryPoll);
  ASSERT_TRUE(live.opened) << Describe(live.reloader.LastFailure());
  const std::string& path = live.path;
  DatabaseReloader& reloader = live.reloader;
  // Grown by a byte: the same inode, another size.
  {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    std::fputc(0, f);
    std::fclose(f);
  }
  // Forced or not, it is told (and told again: the run is to end).
  EXPECT_EQ(reloader.Poll(true), Event::kChangedInPlace);
  EXPECT_EQ(reloader.Poll(), Event::kChangedInPlace);
  reloader.RequestReload();
  EXPECT_EQ(reloader.Poll(), Event::kChangedInPlace);
  EXPECT_EQ(reloader.Reloads(), 0u);
}

TEST(DatabaseReloaderTest, ARequestedReloadIsMadeAtOnce)
{
  LiveDb live(true, kAnHour);
  ASSERT_TRUE(live.opened) << Describe(live.reloader.LastFailure());
  const std::string& path = live.path;
  DatabaseReloader& reloader = live.reloader;
  EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
  // Replaced: not looked at before the interval is over...
  WriteDb(path, 64500);
  EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
  EXPECT_EQ(OriginOf(*reloader.Current()), 15169u);
  // ...unless asked (a signal handler's RequestReload) or forced.
  reloader.RequestReload();
  EXPECT_EQ(reloader.Poll(), Event::kReloaded);
  EXPECT_EQ(OriginOf(*reloader.Current()), 64500u);
  WriteDb(path, 64501);
  EXPECT_EQ(reloader.Poll(true), Event::kReloaded);
  EXPECT_EQ(OriginOf(*reloader.Current()), 64501u);
  // The same file, reopened when asked.
  reloader.RequestReload();
  EXPECT_EQ(reloader.Poll(), Event::kReloaded);
  EXPECT_EQ(reloader.Reloads(), 3u);
  EXPECT_EQ(OriginOf(*reloader.Current()), 64501u);
  // The request is used up.
  EXPECT_EQ(reloader.Poll(), Event::kUnchanged);
}

TEST(DatabaseReloaderTest, AnEngineHeldAcrossAReloadAnswersFromItsTable)
{
  LiveDb live(false, kEveryPoll);
  ASSERT_TRUE(live.opened) << Describe(live.reloader.LastFailure());
  const std::string& path = live.path;
  DatabaseReloader& reloader = live.reloader;
  const std::shared_ptr<const QueryEngine> held = reloader.Current();
  // Replaced twice, the file held removed from the directory meanwhile.
  WriteDb(path, 64500);
  ASSERT_EQ(reloader.Poll(true), Event::kReloaded);
  WriteDb(path, 64501);
  ASSERT_EQ(reloader.Poll(true), Event::kReloaded);
  EXPECT_EQ(OriginOf(*held), 15169u);
  EXPECT_EQ(OriginOf(*reloader.Current()), 64501u);
  EXPECT_FALSE(held->SourceChangedInPlace());
  // Readers on other threads while the reloads go on: each answers from
  // the engine it loaded, whole.
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<uint64_t> bad{0};
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::shared_ptr<const QueryEngine> engine = reloader.Current();
        const uint32_t origin = OriginOf(*engine);
        if (origin != 64501 && origin != 64502)
          ++bad;
      }
    });
  for (int i = 0; i < 20; ++i) {
    WriteDb(path, i % 2 == 0 ? 64502 : 64501);
    EXPECT_EQ(reloader.Poll(true), Event::kReloaded);
  }
  done = true;
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(bad.load(), 0u);
}

TEST(DatabaseReloaderTest, AFirstOpenThatFailsSaysWhy)
{
  OstrelTest::TempDir dir;
  DatabaseReloader reloader(dir / "none.db", false);
  EXPECT_FALSE(reloader.Open());
  EXPECT_NE(Describe(reloader.LastFailure()).find("none.db"), std::string::npos);
  EXPECT_EQ(reloader.Current(), nullptr);
}

}  // namespace
