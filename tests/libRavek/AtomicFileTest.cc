// AtomicFile: a regular file is replaced whole through a temporary file
// renamed over it, keeping its mode, owner and group, links and other
// files of the pattern alone, and is never written into: a file whose
// directory takes no new file or which cannot be renamed over is left as it
// was, with a message that says why. Only what is not a regular file is
// written in place. A failure anywhere before the rename leaves the old file
// byte for byte and no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libRavek/RavekAtomicFile.hh>

#include "OstrelTestUtil.hh"

using OstrelTest::InChild;
using OstrelTest::InChildAsNobody;
using OstrelTest::Names;
using OstrelTest::ReadFile;
using OstrelTest::TempDir;
using OstrelTest::WriteFile;
using Ravek::AtomicFile;

namespace {

const std::string kOld = "the old content\n";
const std::string kNew = "the new content, longer than the old one\n";

// Writes content to path through an AtomicFile; error gets the words of its failure.
bool Save(const std::string& path, const std::string& content, std::string* error = nullptr)
{
  AtomicFile file;
  bool saved = file.Open(path);
  if (saved) {
    file.Stream().write(content.data(), static_cast<std::streamsize>(content.size()));
    saved = file.Commit();
  }
  if (error != nullptr)
    *error = Describe(file.LastFailure());
  return saved;
}


struct stat Stat(const std::string& path)
{
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

bool IsRoot() { return geteuid() == 0; }

// Lets nobody reach the temporary directory (mkdtemp makes it 0700).
void OpenToAll(const TempDir& dir) { ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); }

TEST(AtomicFile, ANewFileGetsTheModeACreateGives)
{
  TempDir dir;
  const mode_t saved = umask(022);
  for (mode_t mask : {022, 027, 077, 002, 0}) {
    umask(mask);
    const std::string path = dir / ("new-" + std::to_string(mask));
    ASSERT_TRUE(Save(path, kNew));
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_EQ(Stat(path).st_mode & 07777, 0666 & ~mask) << "umask " << std::oct << mask;
  }
  umask(saved);
}

TEST(AtomicFile, AReplacedFileIsANewFileWithTheOldMode)
{
  TempDir dir;
  for (mode_t mode : {0600, 0640, 0644, 0604, 0660, 0755, 0700}) {
    const std::string path = dir / "file";
    WriteFile(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const ino_t old = Stat(path).st_ino;
    std::string error;
    ASSERT_TRUE(Save(path, kNew, &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_EQ(Stat(path).st_mode & 07777, mode) << std::oct << mode;
    EXPECT_NE(Stat(path).st_ino, old) << "not replaced but rewritten";
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"file"});
    ASSERT_EQ(unlink(path.c_str()), 0);
  }
}

// Root may give the file back to its owner; a user may not, and the file is
// then the user's.
TEST(AtomicFile, OwnerAndGroupAreKeptWhereTheyMayBeSet)
{
  if (!IsRoot())
    GTEST_SKIP() << "only root may make files of other owners to replace";
  TempDir dir;
  OpenToAll(dir);
  const std::string path = dir / "file";
  WriteFile(path, kOld);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  ASSERT_TRUE(Save(path, kNew));
  EXPECT_EQ(Stat(path).st_uid, 65534u);
  EXPECT_EQ(Stat(path).st_gid, 65534u);

  const std::string shared = dir / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  WriteFile(shared + "/file", kOld);
  ASSERT_EQ(chmod((shared + "/file").c_str(), 0666), 0);
  EXPECT_TRUE(InChildAsNobody([&] { return Save(shared + "/file", kNew); }));
  EXPECT_EQ(ReadFile(shared + "/file"), kNew);
  EXPECT_EQ(Stat(shared + "/file").st_uid, 65534u);
  EXPECT_EQ(Stat(shared + "/file").st_mode & 07777, 0666u);
}

TEST(AtomicFile, LinksStayAndTheFileTheyLeadToIsReplaced)
{
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
  WriteFile(dir / "a/real", kOld);
  ASSERT_EQ(chmod((dir / "a/real").c_str(), 0640), 0);
  // chain -> b/link -> ../a/real, both relative to their own directories;
  // absolute -> the full path of a/real.
  ASSERT_EQ(symlink("../a/real", (dir / "b/link").c_str()), 0);
  ASSERT_EQ(symlink("b/link", (dir / "chain").c_str()), 0);
  ASSERT_EQ(symlink((dir / "a/real").c_str(), (dir / "absolute").c_str()), 0);
  const std::set<std::string> top = Names(dir.Path());
  for (const char* name : {"chain", "absolute"}) {
    SCOPED_TRACE(name);
    WriteFile(dir / "a/real", kOld);
    ASSERT_TRUE(Save(dir / name, kNew));
    EXPECT_EQ(ReadFile(dir / "a/real"), kNew);
    EXPECT_EQ(Stat(dir / "a/real").st_mode & 07777, 0640u);
    EXPECT_TRUE(S_ISLNK(Stat(dir / "chain").st_mode));
    EXPECT_TRUE(S_ISLNK(Stat(dir / "b/link").st_mode));
    EXPECT_TRUE(S_ISLNK(Stat(dir / "absolute").st_mode));
    EXPECT_EQ(std::filesystem::read_symlink(dir / "b/link"), "../a/real");
    EXPECT_EQ(Names(dir / "a"), std::set<std::string>{"real"});
    EXPECT_EQ(Names(dir / "b"), std::set<std::string>{"link"});
    EXPECT_EQ(Names(dir.Path()), top);
  }

  // A link to nothing creates the file it names.
  ASSERT_EQ(symlink("a/created", (dir / "dangling").c_str()), 0);
  ASSERT_TRUE(Save(dir / "dangling", kNew));
  EXPECT_TRUE(S_ISLNK(Stat(dir / "dangling").st_mode));
  EXPECT_EQ(ReadFile(dir / "a/created"), kNew);

  // Links in a circle lead nowhere.
  ASSERT_EQ(symlink("loop2", (dir / "loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir / "loop2").c_str()), 0);
  std::string error;
  EXPECT_FALSE(Save(dir / "loop1", kNew, &error));
  EXPECT_NE(error.find(std::generic_category().message(ELOOP)), std::string::npos) << error;
}

TEST(AtomicFile, OtherHardLinksKeepTheOldContent)
{
  TempDir dir;
  WriteFile(dir / "file", kOld);
  ASSERT_EQ(link((dir / "file").c_str(), (dir / "other").c_str()), 0);
  ASSERT_TRUE(Save(dir / "file", kNew));
  EXPECT_EQ(ReadFile(dir / "file"), kNew);
  EXPECT_EQ(ReadFile(dir / "other"), kOld);
  EXPECT_EQ(Stat(dir / "other").st_nlink, 1u);
}

TEST(AtomicFile, DevicesAreWrittenInPlace)
{
  if (access("/dev/full", W_OK) == 0) {
    AtomicFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    EXPECT_TRUE(full.InPlace());
    full.Stream() << kNew;
    EXPECT_FALSE(full.Commit());
    EXPECT_NE(Describe(full.LastFailure()).find(std::generic_category().message(ENOSPC)), std::string::npos)
      << Describe(full.LastFailure());
    EXPECT_TRUE(S_ISCHR(Stat("/dev/full").st_mode));
  }
  AtomicFile null;
  ASSERT_TRUE(null.Open("/dev/null"));
  EXPECT_TRUE(null.InPlace());
  null.Stream() << kNew;
  EXPECT_TRUE(null.Commit()) << Describe(null.LastFailure());
  EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode));
}

TEST(AtomicFile, AFifoIsWrittenInPlace)
{
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  const std::string content(300000, 'x');  // more than a pipe holds
  const bool saved = Save(fifo, content);
  reader.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(received, content);
  EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"fifo"});
}

// /dev/stdout of a program whose output goes to a file: the open file gets
// the content, as its holder expects, and is not swapped for a new one.
TEST(AtomicFile, DescriptorLinksWriteTheOpenFile)
{
  TempDir dir;
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    SCOPED_TRACE(prefix);
    WriteFile(dir / "out", kOld);
    const int fd = open((dir / "out").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    const ino_t inode = Stat(dir / "out").st_ino;
    AtomicFile file;
    ASSERT_TRUE(file.Open(prefix + std::to_string(fd)));
    EXPECT_TRUE(file.InPlace());
    file.Stream() << kNew;
    EXPECT_TRUE(file.Commit()) << Describe(file.LastFailure());
    EXPECT_EQ(Stat(dir / "out").st_ino, inode);
    std::string back(kNew.size() + 1, '\0');
    EXPECT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(kNew.size()));
    EXPECT_EQ(back.substr(0, kNew.size()), kNew);
    close(fd);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"out"});
  }
}

// A file of mode 0444 is not the writer's to change: not as a user, nor as
// nobody when the test runs as root.
TEST(AtomicFile, AFileThatMayNotBeWrittenIsAFailure)
{
  TempDir dir;
  OpenToAll(dir);
  WriteFile(dir / "file", kOld);
  ASSERT_EQ(chmod((dir / "file").c_str(), 0444), 0);
  EXPECT_FALSE(InChildAsNobody([&] {
    std::string error;
    return Save(dir / "file", kNew, &error) || error.empty();
  }));
  EXPECT_EQ(ReadFile(dir / "file"), kOld);
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"file"});
}

// A writable file in a directory that takes no new file is never written
// into: a failure halfway would leave it cut. The save fails, says why and
// that the file is unchanged.
TEST(AtomicFile, AFileWhoseDirectoryTakesNoNewFileIsLeftAsItWas)
{
  TempDir dir;
  OpenToAll(dir);
  const std::string ro = dir / "ro";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  WriteFile(ro + "/file", kOld);
  ASSERT_EQ(chmod((ro + "/file").c_str(), 0666), 0);
  ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
  const struct stat before = Stat(ro + "/file");
  EXPECT_TRUE(InChildAsNobody([&] {
    AtomicFile file;
    if (file.Open(ro + "/file"))
      return false;
    const std::string& error = Describe(file.LastFailure());
    return error == "cannot create a temporary file in '" + ro + "/' to replace '" + ro +
                      "/file' (a file is only ever replaced by renaming a new one over it): Permission denied; '" +
                      ro + "/file' is unchanged";
  }));
  EXPECT_EQ(ReadFile(ro + "/file"), kOld);
  EXPECT_EQ(Stat(ro + "/file").st_ino, before.st_ino);
  EXPECT_EQ(Stat(ro + "/file").st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Names(ro), std::set<std::string>{"file"});
  // Without a file nothing is there to keep: the message says only why.
  EXPECT_TRUE(InChildAsNobody([&] {
    std::string error;
    return !Save(ro + "/new", kNew, &error) && error == "cannot create a file in '" + ro + "/': Permission denied";
  }));
  EXPECT_EQ(Names(ro), std::set<std::string>{"file"});
  chmod(ro.c_str(), 0755);
}

// In a sticky directory (as /tmp) a user may write another user's file but
// not rename over it: the save fails, says why, removes its temporary file
// and leaves the file as it was.
TEST(AtomicFile, AFileThatCannotBeRenamedOverIsLeftAsItWas)
{
  if (!IsRoot())
    GTEST_SKIP() << "needs files of two users: run as root";
  TempDir dir;
  OpenToAll(dir);
  const std::string sticky = dir / "sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  WriteFile(sticky + "/file", kOld);
  ASSERT_EQ(chmod((sticky + "/file").c_str(), 0666), 0);
  const ino_t inode = Stat(sticky + "/file").st_ino;
  EXPECT_TRUE(InChildAsNobody([&] {
    std::string error;
    return !Save(sticky + "/file", kNew, &error) &&
           error.find("' over '" + sticky + "/file' (the directory is sticky: only the file's owner may replace it): "
                      "Operation not permitted; '" + sticky + "/file' is unchanged") != std::string::npos;
  }));
  EXPECT_EQ(ReadFile(sticky + "/file"), kOld);
  EXPECT_EQ(Stat(sticky + "/file").st_ino, inode);
  EXPECT_EQ(Stat(sticky + "/file").st_uid, 0u);
  EXPECT_EQ(Names(sticky), std::set<std::string>{"file"});
}

// A file mounted on its own (a bind-mounted file, as containers get them)
// cannot be renamed over either: the save fails and the file keeps its
// content. The mount lives in a mount namespace of a child process, so it
// ends with the child.
TEST(AtomicFile, AFileMountedOnItsOwnIsLeftAsItWas)
{
  TempDir dir;
  WriteFile(dir / "source", kOld);
  WriteFile(dir / "file", "under the mount\n");
  const int kNoMounts = 77;
  const int status = InChild([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((dir / "source").c_str(), (dir / "file").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return kNoMounts;
    std::string error;
    if (Save(dir / "file", kNew, &error) || ReadFile(dir / "file") != kOld)
      return 1;
    if (error.find("(it is a mount point: a file mounted on its own cannot be replaced)") == std::string::npos ||
        error.find("; '" + (dir / "file") + "' is unchanged") == std::string::npos)
      return 2;
    return Names(dir.Path()) == std::set<std::string>{"file", "source"} ? 0 : 3;
  });
  if (status == kNoMounts)
    GTEST_SKIP() << "no private mount namespace here (needs root or a user namespace)";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir / "source"), kOld);
  EXPECT_EQ(ReadFile(dir / "file"), "under the mount\n");
}

// SameFile compares files, not names: through links, hard links and
// relative names; never a file with nothing, nor a device with itself.
TEST(AtomicFile, SameFileComparesTheFilesThemselves)
{
  TempDir dir;
  WriteFile(dir / "file", kOld);
  WriteFile(dir / "other", kOld);
  ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(symlink("link", (dir / "link2").c_str()), 0);
  ASSERT_EQ(link((dir / "file").c_str(), (dir / "hard").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
    {dir / "file", dir / "file", true},
    {dir / "file", dir / "link", true},
    {dir / "link2", dir / "file", true},
    {dir / "hard", dir / "file", true},
    {dir / "sub/../file", dir / "file", true},
    {dir / "file", dir / "other", false},
    {dir / "file", dir / "missing", false},
    {dir / "missing", dir / "missing", false},
    {dir / "sub", dir / "sub", false},
    {"/dev/null", "/dev/null", false},
    {dir / "file", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AtomicFile::SameFile(c.a, c.b), c.same) << c.a << " and " << c.b;
  // A descriptor link leads to the open file.
  const int fd = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(AtomicFile::SameFile("/dev/fd/" + std::to_string(fd), dir / "hard"));
  close(fd);
}

TEST(AtomicFile, PathsThatCannotBeWrittenCreateNothing)
{
  TempDir dir;
  WriteFile(dir / "file", kOld);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
  const std::set<std::string> before = Names(dir.Path());
  for (const std::string& path :
       {dir / "missing/x", dir / "sub", dir / "sub/", dir / "new/", dir / "file/x", std::string()}) {
    std::string error;
    EXPECT_FALSE(Save(path, kNew, &error)) << path;
    EXPECT_NE(error, "") << path;
    EXPECT_EQ(Names(dir.Path()), before) << path;
    EXPECT_TRUE(Names(dir / "sub").empty()) << path;
  }
  EXPECT_EQ(ReadFile(dir / "file"), kOld);
}

TEST(AtomicFile, UntilTheCommitThePathHoldsTheOldFile)
{
  TempDir dir;
  const std::string path = dir / "file";
  WriteFile(path, kOld);
  {
    AtomicFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_FALSE(file.InPlace());
    const std::string temporary = file.TemporaryPath();
    EXPECT_EQ(temporary.rfind(dir.Path() + "/", 0), 0u) << temporary;
    EXPECT_TRUE(AtomicFile::IsTemporaryName(std::filesystem::path(temporary).filename().string(), "file"));
    file.Stream() << kNew;
    file.Stream().flush();
    EXPECT_EQ(ReadFile(temporary), kNew);
    EXPECT_EQ(ReadFile(path), kOld);
    ASSERT_TRUE(file.Commit()) << Describe(file.LastFailure());
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_FALSE(file.Commit()) << "a second commit";
  }
  // Given up, by Discard() or by the destructor: the path keeps its file.
  for (bool discard : {true, false}) {
    std::string temporary;
    {
      AtomicFile file;
      ASSERT_TRUE(file.Open(path));
      temporary = file.TemporaryPath();
      file.Stream() << kOld;
      file.Stream().flush();
      if (discard) {
        file.Discard();
        EXPECT_FALSE(file.Commit());
        EXPECT_TRUE(file.Stream().bad());
      }
    }
    EXPECT_EQ(ReadFile(path), kNew);
    EXPECT_FALSE(std::filesystem::exists(temporary));
  }
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"file"});

  AtomicFile unopened;
  EXPECT_TRUE(unopened.Stream().bad());
  EXPECT_EQ(unopened.Descriptor(), -1);
  EXPECT_FALSE(unopened.Commit());
  ASSERT_TRUE(unopened.Open(dir / "once"));
  EXPECT_FALSE(unopened.Open(dir / "twice"));
}

TEST(AtomicFile, TheDescriptorTakesWritesToo)
{
  TempDir dir;
  AtomicFile file;
  ASSERT_TRUE(file.Open(dir / "file"));
  file.Stream() << "stream ";
  file.Stream().write(nullptr, 0);  // an empty section of a caller's buffer
  file.Stream().flush();
  ASSERT_EQ(write(file.Descriptor(), "descriptor", 10), 10);
  ASSERT_TRUE(file.Commit()) << Describe(file.LastFailure());
  EXPECT_EQ(ReadFile(dir / "file"), "stream descriptor");
}

TEST(AtomicFile, TemporaryFilesOfOtherRunsAreLeftAlone)
{
  TempDir dir;
  const std::vector<std::string> others = {"file.tmp.Ab12Cd", "file.tmp.zzzzzz", "file.tmp.000000"};
  for (const std::string& name : others)
    WriteFile(dir / name, name);
  ASSERT_TRUE(Save(dir / "file", kOld));
  ASSERT_TRUE(Save(dir / "file", kNew));
  for (const std::string& name : others)
    EXPECT_EQ(ReadFile(dir / name), name);
  EXPECT_EQ(Names(dir.Path()).size(), others.size() + 1);
}

TEST(AtomicFile, TemporaryNames)
{
  const std::string longName(250, 'n');
  const struct {
    std::string name, target;
    bool temporary;
  } cases[] = {
      {"file.tmp.Ab12Cd", "file", true},
      {"ipv42as.db.tmp.x9X9x9", "ipv42as.db", true},
      {"file.tmp.Ab12C", "file", false},
      {"file.tmp.Ab12Cde", "file", false},
      {"file.tmp.Ab-2Cd", "file", false},
      {"file.tmp.Ab12Cd", "other", false},
      {"file.tmp.Ab12Cd", "fil", false},
      {".file.tmp.Ab12Cd", "file", false},
      {"file.Ab12Cd", "file", false},
      {std::string(244, 'n') + ".tmp.Ab12Cd", longName, true},
      {longName + ".tmp.Ab12Cd", longName, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AtomicFile::IsTemporaryName(c.name, c.target), c.temporary) << c.name << " for " << c.target;

  // A name near the limit still gets a valid temporary name.
  TempDir dir;
  AtomicFile file;
  ASSERT_TRUE(file.Open(dir / longName)) << Describe(file.LastFailure());
  const std::string temporary = std::filesystem::path(file.TemporaryPath()).filename().string();
  EXPECT_EQ(temporary.size(), 255u);
  EXPECT_TRUE(AtomicFile::IsTemporaryName(temporary, longName));
  file.Stream() << kNew;
  ASSERT_TRUE(file.Commit()) << Describe(file.LastFailure());
  EXPECT_EQ(ReadFile(dir / longName), kNew);
}

// Writes that fail with EFBIG (a file-size limit, SIGXFSZ ignored): false,
// the reason said, the old file as it was, no temporary file left.
TEST(AtomicFile, AWriteThatFailsLeavesTheOldFile)
{
  TempDir dir;
  WriteFile(dir / "file", kOld);
  const std::string big(1 << 20, 'b');
  for (const char* name : {"file", "new"}) {
    SCOPED_TRACE(name);
    const int status = InChild([&] {
      const rlimit limit{65536, 65536};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || signal(SIGXFSZ, SIG_IGN) == SIG_ERR)
        return 2;
      std::string error;
      if (Save(dir / name, big, &error))
        return 3;
      if (error.find(std::generic_category().message(EFBIG)) == std::string::npos)
        return 4;
      // An old file is said to be unchanged; a new one is not there to be.
      const bool unchanged = error.find("; '" + (dir / "file") + "' is unchanged") != std::string::npos;
      return unchanged == (std::string(name) == "file") ? 0 : 5;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir / "file"), kOld);
    EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"file"});
  }
}

}  // namespace
