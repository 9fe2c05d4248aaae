// The folders the build was configured with, compiled into this one file so
// that every other file of the tests compiles with the same flags (and so
// shares one precompiled header).
#include <cstdlib>
#include <string>

#include "RealData.hh"

namespace OstrelTest {

std::string SourceDir() { return OSTREL_SOURCE_DIR; }

std::string RealDataDir()
{
  if (const char* dir = std::getenv("OSTREL_DATA_DIR"); dir != nullptr && *dir != '\0')
    return dir;
  return SourceDir() + "/../shared/data";
}

}  // namespace OstrelTest
