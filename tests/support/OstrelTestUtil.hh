// Small helpers shared by the tests of the databases and the catalogue.
#ifndef OSTREL_TEST_UTIL_HH
#define OSTREL_TEST_UTIL_HH

#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <libRavek/RavekIpv4Prefix.hh>

#include "TempDir.hh"

namespace OstrelTest {

using OstrelTest::TempDir;  // TempDir.hh

inline std::string ReadFile(const std::string& path)
{
  std::ifstream is(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(is), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
  std::ofstream os(path, std::ios::binary);
  os << bytes;
}

// The names in a directory.
inline std::set<std::string> Names(const std::string& dir)
{
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

inline Ravek::Ipv4Prefix P(const std::string& text)
{
  Ravek::Ipv4Prefix pfx;
  EXPECT_TRUE(Ravek::Ipv4Prefix::Parse(text, pfx)) << text;
  return pfx;
}

// Runs body in a child process and returns its exit status (-1 when it did
// not exit but was killed). body returns the status; gtest assertions do not
// reach this process from there, so the child reports through the status.
inline int InChild(const std::function<int()>& body)
{
  const pid_t pid = fork();
  if (pid == 0)
    _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs op in a child process, as nobody when this process is root (root is
// not held back by permissions); true when op returned true.
inline bool InChildAsNobody(const std::function<bool()>& op)
{
  const int status = InChild([&] {
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      return 2;
    return op() ? 0 : 1;
  });
  EXPECT_TRUE(status == 0 || status == 1) << "child status " << status;
  return status == 0;
}

}  // namespace OstrelTest

#endif
