// The JSON text of a query that is not UTF-8.
#include <string>

#include <gtest/gtest.h>

#include "ostrel/queries/Output.hh"

namespace {

TEST(OstrelLookupTest, JsonOfBytesThatAreNotUtf8)
{
  std::string json;
  Ravek::Ostrel::AppendJsonString(json, std::string("\xff" "8.8.8.8\xc3"));
  EXPECT_EQ(json, "\"\xef\xbf\xbd" "8.8.8.8\xef\xbf\xbd\"");
}

}  // namespace
