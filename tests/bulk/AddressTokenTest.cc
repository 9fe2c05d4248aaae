// The address in a log line: a table of line shapes and the query found in
// each (the first token that is an address), the tricky ones included: a
// port after IPv4 and none after IPv6, brackets, quotes, a trailing comma,
// the ::ffff: form, prefixes, no address at all; and the tokens themselves.
#include <string>

#include <gtest/gtest.h>

#include <libRavek/RavekIpv4Address.hh>

#include "ostrel/bulk/AddressToken.hh"

namespace {

using namespace Ravek::Ostrel;
using Kind = AddressToken::Kind;

TEST(AddressTokenTest, FindsTheFirstAddressOfALine)
{
  struct Case {
    const char* line;
    const char* query;  // "" for none
    Kind kind;
  };
  const Case cases[] = {
    {"8.8.8.8", "8.8.8.8", Kind::kIpv4},
    {"8.8.8.8 - - [04/Jan/2027:19:00:00 +0000] \"GET / HTTP/1.1\" 200", "8.8.8.8", Kind::kIpv4},
    {"Jan  4 19:00:00 host sshd[123]: Failed password from 203.0.113.9 port 22", "203.0.113.9", Kind::kIpv4},
    {"conn 1.2.3.4:443 -> 5.6.7.8:80", "1.2.3.4", Kind::kIpv4},
    {"client 1.2.3.4: closed", "1.2.3.4", Kind::kIpv4},
    {"peer=[2001:db8::1]:443", "2001:db8::1", Kind::kOther},
    {"peer [2001:db8::1] said", "2001:db8::1", Kind::kOther},
    {"[192.0.2.1]:25", "192.0.2.1", Kind::kIpv4},
    {"2001:db8::1:443", "2001:db8::1:443", Kind::kOther},  // no port after IPv6
    {"from ::ffff:1.2.3.4 ok", "::ffff:1.2.3.4", Kind::kOther},
    {"\"1.2.3.4\"", "1.2.3.4", Kind::kIpv4},
    {"'2001:db8::5'", "2001:db8::5", Kind::kOther},
    {"1.2.3.4,5.6.7.8", "1.2.3.4", Kind::kIpv4},
    {"{\"ip\":\"9.9.9.9\",\"n\":1}", "9.9.9.9", Kind::kIpv4},
    {"src=10.1.2.3;dst=10.4.5.6", "10.1.2.3", Kind::kIpv4},
    {"(172.16.0.1)", "172.16.0.1", Kind::kIpv4},
    {"<::1>", "::1", Kind::kOther},
    {"route 10.0.0.0/8 via x", "10.0.0.0/8", Kind::kOther},
    {"2001:db8::/32", "2001:db8::/32", Kind::kOther},
    {"10.0.0.1/8", "", Kind::kNone},  // host bits set: no prefix
    {"ab 12:34:56 1.2.3.4", "1.2.3.4", Kind::kIpv4},  // a time is no address
    {"deadbeef cafe::1", "cafe::1", Kind::kOther},
    {"01.2.3.4 1.2.3.4.5 x1.2.3.4 1.2.3.4x", "", Kind::kNone},
    {"1.2.3.4:123456", "", Kind::kNone},  // no port of six digits
    {"[1.2.3.4]x", "", Kind::kNone},
    {"[1.2.3.4", "", Kind::kNone},
    {"::ffff:1.2.3.4:80", "", Kind::kNone},  // IPv6 takes no port
    {"no address here", "", Kind::kNone},
    {"", "", Kind::kNone},
    {"   \t  ", "", Kind::kNone},
    {"1.2.3.4\r", "1.2.3.4", Kind::kIpv4},
    {"x \xff\xfe 1.2.3.4", "1.2.3.4", Kind::kIpv4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const AddressToken token = FindAddress(c.line);
    EXPECT_EQ(token.kind, c.kind);
    EXPECT_EQ(token.text, c.query);
    if (c.kind == Kind::kIpv4) {
      uint32_t want = 0;
      ASSERT_TRUE(Ravek::Ipv4Address::Parse(c.query, want));
      EXPECT_EQ(token.ipv4, want);
    }
  }
}

TEST(AddressTokenTest, ATokenIsARunBetweenSeparators)
{
  const std::pair<const char*, const char*> cases[] = {
    {"  a=b", "a"},       {"\"[::1]:80\",", "[::1]:80"}, {"(x)", "x"}, {"", ""},
    {" ,;=()<>'\" ", ""}, {"a\tb", "a"},                 {"\r\n", ""},
  };
  for (const auto& [text, token] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FirstToken(text), token);
  }
  for (const char c : std::string_view(" \t\r\n\v\f\"',;=()<>"))
    EXPECT_TRUE(IsTokenSeparator(c)) << int(c);
  for (const char c : std::string_view("[]{}:./-_|!#@aZ09\x80\xff"))
    EXPECT_FALSE(IsTokenSeparator(c)) << int(c);
}

}  // namespace
