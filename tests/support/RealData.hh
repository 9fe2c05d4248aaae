// Where the tests and benchmarks find the source tree and the real RouteViews
// tables (defined in TestPaths.cc).
#ifndef OSTREL_TEST_REAL_DATA_HH
#define OSTREL_TEST_REAL_DATA_HH

#include <string>

namespace OstrelTest {

// The source folder this build was configured from.
std::string SourceDir();

// The folder of the real tables: $OSTREL_DATA_DIR when set and not empty,
// else ../shared/data beside the source tree. Callers skip when a table is
// not there.
std::string RealDataDir();

}  // namespace OstrelTest

#endif
