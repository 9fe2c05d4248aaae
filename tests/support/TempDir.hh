// A fresh temporary directory for a test, a fuzz target or a benchmark,
// removed with everything in it when it goes.
#ifndef OSTREL_TEST_TEMP_DIR_HH
#define OSTREL_TEST_TEMP_DIR_HH

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace OstrelTest {

class TempDir {
public:
  TempDir()
  {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostreltest.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed in " + std::filesystem::temp_directory_path().string());
    _path = tmpl;
  }
  ~TempDir()
  {
    std::error_code ec;
    std::filesystem::remove_all(_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return _path + "/" + name; }
  const std::string& Path() const { return _path; }

private:
  std::string _path;
};

}  // namespace OstrelTest

#endif
