// The Prometheus text of GET /metrics: requests by endpoint and status
// (a status not counted alone as "other"), the cumulative latency buckets,
// and the database's figures, the dates only when the database has them.
#include <string>

#include <gtest/gtest.h>

#include "ostrel/service/Metrics.hh"

namespace {

using namespace Ravek::Ostrel;

// Buckets are cumulative, so each counts the requests at or below its bound. 0.0002 s is above
// 0.0001 and first counted at 0.00025; 0.003 s brings the 0.005 bucket to 2, and the 10 s request
// makes +Inf 3, equal to the total count.
TEST(MetricsTest, Text)
{
  ServiceMetrics metrics;
  metrics.Request(Endpoint::kLookup, 200, 0.0002);
  metrics.Request(Endpoint::kLookup, 200, 0.003);
  metrics.Request(Endpoint::kOther, 418, 10);
  metrics.Queries(5);
  metrics.Opened();
  // The time passed to Text is 60 seconds after the build time, hence the age of 60. The VRP date
  // has no time of day and counts as midnight UTC, 86400 seconds after the build.
  ServedFigures served{true, "2026-01-04T00:00:00Z", "2026-01-05", 3, 1, true};
  const std::string text = metrics.Text(served, 1767484800 + 60);
  // The newline ending each string keeps a value of 1 from matching 10. The order of the lines is
  // not checked.
  for (const char* line : {
         "ostrel_http_requests_total{endpoint=\"lookup\",status=\"200\"} 2\n",
         "ostrel_http_requests_total{endpoint=\"other\",status=\"other\"} 1\n",
         "ostrel_request_duration_seconds_bucket{le=\"0.0001\"} 0\n",
         "ostrel_request_duration_seconds_bucket{le=\"0.00025\"} 1\n",
         "ostrel_request_duration_seconds_bucket{le=\"0.005\"} 2\n",
         "ostrel_request_duration_seconds_bucket{le=\"+Inf\"} 3\n",
         "ostrel_request_duration_seconds_count 3\n",
         "ostrel_queries_total 5\n",
         "ostrel_open_connections 1\n",
         "ostrel_database_ready 1\n",
         "ostrel_database_build_time_seconds 1767484800\n",
         "ostrel_database_age_seconds 60\n",
         "ostrel_database_vrp_date_seconds 1767571200\n",
         "ostrel_reloads_total 3\n",
         "ostrel_reload_failures_total 1\n",
         "ostrel_last_reload_refused 1\n",
       })
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // Without dates the series are left out entirely, not written as 0 or -1, while the ready figure
  // is still there as 0.
  const std::string bare = ServiceMetrics().Text({}, 0);
  EXPECT_EQ(bare.find("build_time"), std::string::npos);
  EXPECT_EQ(bare.find("vrp_date"), std::string::npos);
  EXPECT_NE(bare.find("ostrel_database_ready 0\n"), std::string::npos);
}

// The epoch itself gives 0, so a failure has to be -1. The whole text must match: a date alone, a
// missing Z or a character after it is refused.
TEST(MetricsTest, BuildTimes)
{
  EXPECT_EQ(BuildTimeSeconds("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(BuildTimeSeconds("2026-01-04T00:00:00Z"), 1767484800);
  for (const char* bad : {"", "2026-01-04", "2026-01-04T00:00:00", "2026-01-04T00:00:00Zx", "x"})
    EXPECT_EQ(BuildTimeSeconds(bad), -1) << bad;
}

}  // namespace
