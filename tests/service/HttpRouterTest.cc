// The HTTP routes of "ostrel serve": the status of every kind of request,
// the lookup objects those of "ostrel --json lookup", the body of POST
// /v1/lookup answered in pieces of any size as the lookup answers it whole,
// no database served.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "ServiceTestDb.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/service/HttpRouter.hh"

namespace {

using namespace Ravek::Ostrel;

RouterContext Context()
{
  static const std::shared_ptr<ServedDatabase> served =
    std::make_shared<ServedDatabase>(ServiceTest::SmallEngine(), 1);
  return {served, [] { return std::string("# metrics\n"); }};
}

// What "ostrel --json lookup" writes for query.
std::string LookupJson(const std::string& query, LookupOptions options = {})
{
  options.json = true;
  return OstrelTest::CaptureOutput([&](OutputBuffer& out) {
    LookupWriter writer(*ServiceTest::SmallEngine(), out, options);
    writer.Answer(query);
  });
}

TEST(HttpRouterTest, Statuses)
{
  const struct {
    const char* method;
    const char* target;
    unsigned status;
  } cases[] = {
    {"GET", "/v1/lookup/8.8.8.8", 200},
    {"HEAD", "/v1/lookup/8.8.8.8", 200},
    {"GET", "/v1/lookup/11.0.0.1", 200},          // unrouted
    {"GET", "/v1/lookup/10.1.0.0/16", 200},       // a prefix in the path
    {"GET", "/v1/lookup/2001%3adb8::/32", 200},   // percent-encoded
    {"GET", "/v1/lookup/bogus", 400},
    {"GET", "/v1/lookup/8.8.8.8%zz", 400},
    {"GET", "/v1/lookup/8.8.8.8?names=2", 400},
    {"GET", "/v1/lookup/8.8.8.8?colour=red", 400},
    {"GET", "/v1/lookup/", 404},
    {"GET", "/v1/lookup", 405},
    {"POST", "/v1/lookup/8.8.8.8", 405},
    {"POST", "/v1/lookup", 200},
    {"PUT", "/v1/lookup", 405},
    {"GET", "/v1/prefixes/AS64496", 200},
    {"GET", "/v1/prefixes/65536000000", 400},
    {"GET", "/v1/pflist?as=AS15169", 200},
    {"GET", "/v1/pflist?as=AS15169&format=cisco&aggregate=1&max_length=24,48", 200},
    {"GET", "/v1/pflist?as=AS15169&format=nonesuch", 400},
    {"GET", "/v1/pflist?as=AS15169&max_length=24", 400},
    {"GET", "/v1/pflist", 400},
    {"GET", "/v1/pflist?as=AS64500", 400},        // documentation AS
    {"GET", "/v1/stats", 200},
    {"GET", "/healthz", 200},
    {"GET", "/readyz", 200},
    {"GET", "/metrics", 200},
    {"DELETE", "/healthz", 405},
    {"GET", "/nowhere", 404},
    {"GET", "*", 400},
    {"BREW", "/healthz", 405},
  };
  for (const auto& c : cases) {
    const HttpReply reply = Route(c.method, c.target, Context());
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << ": " << reply.body;
    if (reply.status != 200) {
      EXPECT_TRUE(nlohmann::json::parse(reply.body).contains("error")) << reply.body;
    }
    if (reply.status == 405) {
      EXPECT_FALSE(reply.allow.empty());
    }
  }
  std::string long_target = "/v1/lookup/";
  long_target.append(kMaxTarget, '1');
  EXPECT_EQ(Route("GET", long_target, Context()).status, 414u);
}

TEST(HttpRouterTest, LookupIsTheLookupObject)
{
  for (const std::string q : {"8.8.8.8", "11.0.0.1", "10.1.0.0/16", "2001:db8::/32", "bogus"})
    EXPECT_EQ(Route("GET", "/v1/lookup/" + q, Context()).body, LookupJson(q)) << q;
  EXPECT_EQ(Route("GET", "/v1/lookup/10.0.0.0/8?more_specifics=1&names=1", Context()).body,
            LookupJson("10.0.0.0/8", {.moreSpecifics = true, .names = true}));
}

TEST(HttpRouterTest, NoDatabase)
{
  const RouterContext none{nullptr, {}};
  EXPECT_EQ(Route("GET", "/readyz", none).status, 503u);
  EXPECT_EQ(Route("GET", "/v1/lookup/8.8.8.8", none).status, 503u);
  EXPECT_EQ(Route("GET", "/healthz", none).status, 200u);
}

// The answers of a body in pieces of any size are those of each line
// answered alone, blank and comment lines skipped, the last line without
// its newline answered too.
TEST(HttpRouterTest, BodyInPieces)
{
  std::string body = "8.8.8.8\n\n# comment\r\n10.1.2.3\r\n2001:db8::1\nbogus\n";
  body.append(5000, 'x');
  body += "\n \t11.0.0.1 \n10.0.0.0/8";
  std::string want;
  for (const std::string q : {"8.8.8.8", "10.1.2.3", "2001:db8::1", "bogus"})
    want += LookupJson(q);
  want += "{\"query\":\"";
  want.append(32, 'x');
  want += "...\",\"prefix\":null,\"origins\":[],\"match\":\"error\",\"error\":\"line longer than 4096 bytes\"}\n";
  want += LookupJson("11.0.0.1") + LookupJson("10.0.0.0/8");
  for (size_t piece : {1, 3, 64, 4097, 100000}) {
    LookupBodyStream stream(Context().served, {.json = true});
    std::string out;
    for (size_t at = 0; at < body.size(); at += piece)
      stream.Feed(std::string_view(body).substr(at, piece), out);
    stream.Finish(out);
    EXPECT_EQ(out, want) << piece;
  }
}

}  // namespace
