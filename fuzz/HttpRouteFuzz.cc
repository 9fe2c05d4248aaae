// The HTTP routes of "ostrel serve" (ostrel/service/HttpRouter.hh):
// arbitrary bytes as a method (up to the first newline) and a target (the
// rest up to the next one), and the rest as the body of POST /v1/lookup in
// pieces of the size the first byte says. Every answer has a status HTTP
// defines for it, a JSON body with "error" unless it is 200, JSON when it
// says so; the body's answers are one JSON object a line, the same
// whatever the pieces.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "FuzzSupport.hh"
#include "ostrel/service/HttpRouter.hh"

using namespace Ravek::Ostrel;

namespace {

std::string BodyAnswers(const std::shared_ptr<ServedDatabase>& served, std::string_view body, size_t piece)
{
  LookupBodyStream stream(served, {.json = true});
  std::string out;
  for (size_t at = 0; at < body.size(); at += piece)
    stream.Feed(body.substr(at, piece), out);
  stream.Finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  static const std::shared_ptr<ServedDatabase> served = [] {
    auto engine = std::make_shared<QueryEngine>();
    engine->UseCoalescedTable(OstrelFuzz::SmallDb());
    return std::make_shared<ServedDatabase>(std::move(engine), 1);
  }();
  const size_t piece = 1 + data[0] % 128;
  std::string_view input = OstrelFuzz::AsText(data + 1, size - 1);
  const auto line = [&input] {
    const size_t nl = input.find('\n');
    const std::string_view first = input.substr(0, nl);
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    return first;
  };
  const std::string_view method = line();
  const std::string_view target = line();
  const HttpReply reply = Route(method, target, {served, [] { return std::string("# none\n"); }});
  OSTREL_FUZZ_CHECK(reply.status == 200 || reply.status == 400 || reply.status == 404 || reply.status == 405 ||
                    reply.status == 414 || reply.status == 503);
  if (reply.status != 200)
    OSTREL_FUZZ_CHECK(nlohmann::json::parse(reply.body).contains("error"));
  else if (reply.contentType == "application/json" && !reply.streamLookup)
    OSTREL_FUZZ_CHECK(!nlohmann::json::parse(reply.body).is_discarded());
  const std::string whole = BodyAnswers(served, input, input.size() + 1);
  OSTREL_FUZZ_CHECK(BodyAnswers(served, input, piece) == whole);
  for (size_t at = 0; at < whole.size();) {
    const size_t end = whole.find('\n', at);
    OSTREL_FUZZ_CHECK(end != std::string::npos);
    OSTREL_FUZZ_CHECK(nlohmann::json::parse(whole.substr(at, end - at)).is_object());
    at = end + 1;
  }
  return 0;
}
