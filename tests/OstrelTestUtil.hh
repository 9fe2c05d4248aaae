// Small helpers shared by the tests of the databases and the catalogue.
#ifndef OSTREL_TEST_UTIL_HH
#define OSTREL_TEST_UTIL_HH

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <libRavek/RavekIpv4Prefix.hh>

namespace OstrelTest {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
  TempDir()
  {
    char tmpl[] = "/tmp/ostreltest.XXXXXX";
    _path = mkdtemp(tmpl);
  }
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
  std::string _path;
};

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

inline Ravek::Ipv4Prefix P(const std::string& text)
{
  Ravek::Ipv4Prefix pfx;
  EXPECT_TRUE(Ravek::Ipv4Prefix::Parse(text, pfx)) << text;
  return pfx;
}

}  // namespace OstrelTest

#endif
