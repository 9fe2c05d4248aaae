// Saves of both databases replace their file whole or not at all: a save
// killed at random moments, a save that runs out of room, two processes
// saving to the same paths at once, and the file behind a link with its
// mode. The file is always exactly the old bytes or the new ones; what a
// killed save may leave beside it is a temporary file of the documented
// pattern, which later saves leave alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libRavek/RavekAtomicFile.hh>

#include "OstrelTestUtil.hh"
#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"
#include "Sanitized.hh"

using namespace OstrelTest;
using Ravek::AtomicFile;
using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::Ostrel::AS2Ipv4NetDb;
using Ravek::Ostrel::Ipv4Net2ASDb;

namespace {

// Two tables of each database, and a save of either to a path.
struct Tables {
  Ipv4Net2ASDb net[2];
  AS2Ipv4NetDb as[2];
};

// A prefix-to-origin database of random prefixes (/8 to /32) and origin sets
// of one to three ASes, through its file form.
Ipv4Net2ASDb RandomDb(const TempDir& dir, uint32_t seed, size_t entries)
{
  std::mt19937 rng(seed);
  Ipv4Net2ASDb::NetASes table;
  for (size_t i = 0; i < entries; ++i) {
    std::set<uint32_t>& ases = table[Ipv4Prefix(Ipv4Address(static_cast<uint32_t>(rng())), 8 + rng() % 25)];
    for (uint32_t n = 1 + rng() % 3; n > 0; --n)
      ases.insert(1 + rng() % 70000);
  }
  {
    std::ofstream os(dir / "random.db", std::ios::binary);
    table.Write(os);
  }
  Ipv4Net2ASDb db;
  EXPECT_TRUE(db.Load(dir / "random.db"));
  std::filesystem::remove(dir / "random.db");
  return db;
}

Tables MakeTables(const TempDir& dir, size_t entries)
{
  Tables tables;
  for (int i = 0; i < 2; ++i) {
    tables.net[i] = RandomDb(dir, 100 + i, entries);
    EXPECT_TRUE(tables.as[i].Load(tables.net[i]));
  }
  return tables;
}

struct Database {
  const char* name;
  std::function<bool(const Tables&, int, const std::string&)> save;
};

const Database kDatabases[] = {
    {"prefix-to-origin", [](const Tables& t, int i, const std::string& path) { return t.net[i].Save(path); }},
    {"AS-to-prefix", [](const Tables& t, int i, const std::string& path) { return t.as[i].Save(path); }},
};

// The bytes of each table of a database as a save writes them.
std::vector<std::string> SavedBytes(const Database& db, const Tables& tables, const TempDir& dir)
{
  std::vector<std::string> bytes;
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(db.save(tables, i, dir / "reference.db"));
    bytes.push_back(ReadFile(dir / "reference.db"));
  }
  std::filesystem::remove(dir / "reference.db");
  EXPECT_NE(bytes[0], bytes[1]);
  return bytes;
}


// A child saves the two tables in turns, for ever; it is killed at a seeded
// random moment within a few saves' time, ten times per database. The
// file is always one table or the other, whole; beside it there can be only
// the temporary files of killed saves, which a later save leaves alone.
TEST(DatabaseSave, AKilledSaveLeavesTheOldOrTheNewFile)
{
  if (OstrelTest::kSanitized)
    GTEST_SKIP() << "many saves of a large table; the optimised build runs this";
  TempDir dir;
  const Tables tables = MakeTables(dir, 100000);
  std::mt19937 rng(20240513);
  for (const Database& db : kDatabases) {
    SCOPED_TRACE(db.name);
    const std::vector<std::string> bytes = SavedBytes(db, tables, dir);
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::string path = out + "/db";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(db.save(tables, 0, path));
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    int killedMidway = 0;  // rounds that left a temporary file
    size_t leftovers = 0;
    for (int round = 0; round < 10; ++round) {
      const pid_t pid = fork();
      if (pid == 0) {
        for (int i = 1;; ++i)
          db.save(tables, i % 2, path);
      }
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (3 * saveTime.count() + 1)));
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
      const std::string now = ReadFile(path);
      ASSERT_TRUE(now == bytes[0] || now == bytes[1]) << "round " << round << ": " << now.size() << " bytes";
      std::set<std::string> names = Names(out);
      ASSERT_EQ(names.erase("db"), 1u);
      for (const std::string& name : names)
        EXPECT_TRUE(AtomicFile::IsTemporaryName(name, "db")) << name;
      killedMidway += names.size() > leftovers;
      leftovers = names.size();
    }
    // Some kills came while a temporary file was being written.
    EXPECT_GT(killedMidway, 0);

    const std::set<std::string> left = Names(out);
    ASSERT_TRUE(db.save(tables, 1, path));
    EXPECT_TRUE(ReadFile(path) == bytes[1]);
    EXPECT_EQ(Names(out), left);
    std::filesystem::remove_all(out);
  }
}

// Writes that fail with EFBIG part-way (a file-size limit below the table's
// size, SIGXFSZ ignored): the save is false, the old file is byte for byte
// as it was, and no temporary file is left; a new path is not created.
TEST(DatabaseSave, ASaveThatRunsOutOfRoomLeavesTheOldFile)
{
  TempDir dir;
  const Tables tables = MakeTables(dir, 5000);
  for (const Database& db : kDatabases) {
    SCOPED_TRACE(db.name);
    const std::vector<std::string> bytes = SavedBytes(db, tables, dir);
    const std::string out = dir / "out";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_TRUE(db.save(tables, 0, out + "/db"));
    for (const char* name : {"db", "new.db"}) {
      const int status = InChild([&] {
        const rlim_t size = bytes[1].size() / 2;
        const rlimit limit{size, size};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
          return 2;
        return db.save(tables, 1, out + "/" + name) ? 1 : 0;
      });
      EXPECT_EQ(status, 0) << name;
      EXPECT_TRUE(ReadFile(out + "/db") == bytes[0]) << name;
      EXPECT_EQ(Names(out), std::set<std::string>{"db"}) << name;
    }
    std::filesystem::remove_all(out);
  }
}

// Two runs that save both databases to the same two paths, many times at
// once, while this process reads the paths: every read, and each file at
// the end, is exactly one run's table.
TEST(DatabaseSave, TwoRunsSavingAtOnceLeaveWholeFiles)
{
  TempDir dir;
  const Tables tables = MakeTables(dir, 5000);
  std::vector<std::string> bytes[2];
  for (int d = 0; d < 2; ++d)
    bytes[d] = SavedBytes(kDatabases[d], tables, dir);
  const std::string paths[2] = {dir / "ipv42as.db", dir / "as2ipv4.db"};
  for (int d = 0; d < 2; ++d)
    ASSERT_TRUE(kDatabases[d].save(tables, 0, paths[d]));

  pid_t runs[2];
  for (int run = 0; run < 2; ++run) {
    runs[run] = fork();
    if (runs[run] == 0) {
      bool saved = true;
      for (int i = 0; i < 25; ++i)
        for (int d = 0; d < 2; ++d)
          saved = kDatabases[d].save(tables, run, paths[d]) && saved;
      _exit(saved ? 0 : 1);
    }
    ASSERT_GT(runs[run], 0);
  }
  int reads = 0;
  for (int running = 2; running > 0;) {
    for (int d = 0; d < 2; ++d) {
      const std::string now = ReadFile(paths[d]);
      ASSERT_TRUE(now == bytes[d][0] || now == bytes[d][1]) << kDatabases[d].name << ": " << now.size() << " bytes";
      ++reads;
    }
    for (pid_t& pid : runs) {
      int status = 0;
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        pid = -1;
        --running;
      }
    }
  }
  EXPECT_GT(reads, 2);
  for (int d = 0; d < 2; ++d) {
    const std::string now = ReadFile(paths[d]);
    EXPECT_TRUE(now == bytes[d][0] || now == bytes[d][1]) << kDatabases[d].name;
  }
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"ipv42as.db", "as2ipv4.db"}));
}

// A database saved through a symbolic link replaces the file behind it,
// which keeps its mode; another hard link keeps the old table.
TEST(DatabaseSave, TheFileBehindALinkIsReplacedWithItsMode)
{
  TempDir dir;
  const Tables tables = MakeTables(dir, 100);
  for (const Database& db : kDatabases) {
    SCOPED_TRACE(db.name);
    const std::vector<std::string> bytes = SavedBytes(db, tables, dir);
    ASSERT_TRUE(db.save(tables, 0, dir / "real.db"));
    ASSERT_EQ(chmod((dir / "real.db").c_str(), 0640), 0);
    ASSERT_EQ(symlink("real.db", (dir / "link.db").c_str()), 0);
    ASSERT_EQ(link((dir / "real.db").c_str(), (dir / "yesterday.db").c_str()), 0);
    ASSERT_TRUE(db.save(tables, 1, dir / "link.db"));
    EXPECT_TRUE(ReadFile(dir / "real.db") == bytes[1]);
    EXPECT_TRUE(ReadFile(dir / "yesterday.db") == bytes[0]);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.db"));
    struct stat status {};
    ASSERT_EQ(stat((dir / "real.db").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"real.db", "link.db", "yesterday.db"}));
    for (const char* name : {"real.db", "link.db", "yesterday.db"})
      std::filesystem::remove(dir / name);
  }
}

}  // namespace
