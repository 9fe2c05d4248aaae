// The small database the tests of the service answer from: 8.8.8.0/24
// (15169, named), 10.0.0.0/8 (64496 and 64497), 10.1.0.0/16 (64496) and
// 2001:db8::/32 (64500, its name holding '|').
#ifndef OSTREL_TESTS_SERVICE_SERVICETESTDB_HH
#define OSTREL_TESTS_SERVICE_SERVICETESTDB_HH

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/inputs/AsNames.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace ServiceTest {

// The database is written and opened on the first call; later calls return the same engine, which
// callers can share because it is const.
inline std::shared_ptr<const Ravek::Ostrel::QueryEngine> SmallEngine()
{
  using namespace Ravek;
  using namespace Ravek::Ostrel;
  // Declared before engine, so it is destroyed after it and the directory outlasts the static
  // pointer to the engine.
  static OstrelTest::TempDir dir;
  static const std::shared_ptr<const QueryEngine> engine = [] {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
    const uint32_t google[] = {15169}, ten[] = {64497, 64496}, tenOne[] = {64496}, doc[] = {64500};
    v4.Add(0x08080800, 24, google);
    v4.Add(0x0a000000, 8, ten);
    v4.Add(0x0a010000, 16, tenOne);
    v6.Add(Ipv6Address(0x20010db800000000ull, 0), 32, doc);
    // 64496 and 64497 have no entry, which gives the NA names in whois rows. The '|' would split a
    // row, so whois must write it as \x7c.
    const std::vector<AsNameEntry> names = {{15169, "GOOGLE", "Google LLC", "US"}, {64500, "DOC|NET", "", "ZZ"}};
    Failure failure;
    EXPECT_TRUE(Database::Write(dir / "small.db", v4.Build(), v6.Build(), names, {}, failure)) << Describe(failure);
    auto e = std::make_shared<QueryEngine>();
    EXPECT_TRUE(e->OpenDatabase(dir / "small.db", true)) << Describe(e->LastFailure());
    return e;
  }();
  return engine;
}

}  // namespace ServiceTest

#endif
