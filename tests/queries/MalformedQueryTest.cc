// The wording of why a lookup query is malformed: AS numbers and host bits
// said as such, anything else left to the generic reason.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/queries/MalformedQuery.hh"

namespace {

using Ravek::Ostrel::MalformedQueryReason;

TEST(MalformedQueryTest, ReasonsOfTheQueriesThatCanBeToldBetter)
{
  const std::string as = "an AS number, not an address or prefix (its prefixes: 'ostrel prefixes AS";
  const std::vector<std::pair<std::string, std::string>> cases = {
    {"AS15169", as + "15169')"},
    {"as15169", as + "15169')"},
    {"15169", as + "15169')"},
    {"AS0", as + "0')"},
    {"AS4294967295", as + "4294967295')"},
    {"AS4294967296", ""},  // no AS number
    {"AS", ""},
    {"ASX1", ""},
    {"AS-1", ""},
    {"192.0.2.1/24", "host bits set beyond /24 (the prefix is 192.0.2.0/24)"},
    {"10.0.0.1/8", "host bits set beyond /8 (the prefix is 10.0.0.0/8)"},
    {"0.0.0.1/0", "host bits set beyond /0 (the prefix is 0.0.0.0/0)"},
    {"2001:db8::1/32", "host bits set beyond /32 (the prefix is 2001:db8::/32)"},
    {"2001:db8:0:1::/63", "host bits set beyond /63 (the prefix is 2001:db8::/63)"},
    {"192.0.2.0/33", ""},  // a length too long: malformed
    {"192.0.2.0/", ""},
    {"192.0.2/24", ""},
    {"2001:db8::1/129", ""},
    {"8.8.8", ""},
    {"bogus", ""},
    {"", ""},
  };
  for (const auto& [query, want] : cases)
    EXPECT_EQ(MalformedQueryReason(query), want) << query;
}

}  // namespace
