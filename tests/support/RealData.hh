// Where the tests and benchmarks on the real RouteViews tables find them.
#ifndef OSTREL_TEST_REAL_DATA_HH
#define OSTREL_TEST_REAL_DATA_HH

#include <cstdlib>
#include <string>

namespace OstrelTest {

// The folder of the real tables: $OSTREL_DATA_DIR when set and not empty,
// else ../shared/data beside the source tree. Callers skip when a table is
// not there.
inline std::string RealDataDir()
{
  if (const char* dir = std::getenv("OSTREL_DATA_DIR"); dir != nullptr && *dir != '\0')
    return dir;
#ifdef OSTREL_SOURCE_DIR
  return std::string(OSTREL_SOURCE_DIR) + "/../shared/data";
#else
  return "../shared/data";
#endif
}

}  // namespace OstrelTest

#endif
