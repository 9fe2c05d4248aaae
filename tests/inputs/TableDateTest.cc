// The date of a table: from a file name (the first run of exactly eight
// digits that is a calendar date), from a time (its UTC day, checked
// against the C library's gmtime_r for every day of 1970 to 2100), and its
// text.
#include "ostrel/inputs/TableDate.hh"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ostrel/inputs/VrpReader.hh"

namespace {

using namespace Ravek::Ostrel;

TEST(TableDateTest, DateInAFileName)
{
  struct Case {
    const char* name;
    uint32_t date;
  };
  const Case cases[] = {
    {"routeviews-rv2-20140513-1200.pfx2as.gz", 20140513},
    {"rib-20140513-pfx2as.gz", 20140513},
    {"rib6.20151101.pfx2as", 20151101},
    {"/data/2019/rib-20080501-pfx2as.gz", 20080501},  // the directory's digits do not count
    {"/data/20140513/rib-pfx2as.gz", 0},
    {"rib-20140231-pfx2as.gz", 0},                     // no 31 February
    {"rib-20140231-20140513.gz", 20140513},            // the first run that is a date
    {"rib-20000229.gz", 20000229},                     // a leap day
    {"rib-19000229.gz", 0},                            // not one
    {"rib-201405130.gz", 0},                           // nine digits
    {"rib-2014051-pfx2as.gz", 0},                      // seven
    {"rib-20140513-20151101.gz", 20140513},            // two runs: the first
    {"rib-201405131-20151101.gz", 20151101},           // a nine-digit run, then a date
    {"rib-2014-05-13.gz", 0},                          // not eight digits in a run
    {"rib-19691231.gz", 0},                            // before 1970
    {"ipasn.dat.gz", 0},
    {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DateInFileName(c.name), c.date) << c.name;
}

TEST(TableDateTest, TheUtcDayOfATime)
{
  EXPECT_EQ(DateOfTime(0), 19700101u);
  EXPECT_EQ(DateOfTime(86399), 19700101u);
  EXPECT_EQ(DateOfTime(86400), 19700102u);
  EXPECT_EQ(DateOfTime(-1), 19691231u);
  EXPECT_EQ(DateOfTime(1400824800), 20140523u);   // 2014-05-23T06:00:00Z
  EXPECT_EQ(DateOfTime(1209624298), 20080501u);   // 2008-05-01T06:44:58Z
  EXPECT_EQ(DateOfTime(951782400), 20000229u);    // 2000-02-29T00:00:00Z
  EXPECT_EQ(DateOfTime(4294967295), 21060207u);   // the last MRT timestamp
  for (int64_t t = 0; t < int64_t{4102444800}; t += 86400 - 3600) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&time, &tm), nullptr);
    const uint32_t want = static_cast<uint32_t>((tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
    ASSERT_EQ(DateOfTime(t), want) << t;
  }
}

TEST(TableDateTest, Text)
{
  EXPECT_EQ(DateText(20140513), "2014-05-13");
  EXPECT_EQ(DateText(19700101), "1970-01-01");
  EXPECT_EQ(DateText(0), "");
}

}  // namespace
