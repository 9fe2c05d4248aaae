// The whois lines of "ostrel serve" (ostrel/service/Whois.hh): arbitrary
// bytes, the first choosing the size of the pieces they arrive in. The
// answers are the same whatever the pieces, every line of them is
// printable ASCII ending in CRLF, and a session closed stays closed.
#include <string>
#include <string_view>

#include "FuzzSupport.hh"
#include "ostrel/service/LineBlocks.hh"
#include "ostrel/service/Whois.hh"

using namespace Ravek::Ostrel;

namespace {

std::string Answers(std::string_view input, size_t piece, const QueryEngine& engine)
{
  WhoisSession session;
  LineBlocks blocks;
  std::string out;
  bool open = true;
  for (size_t at = 0; at < input.size(); at += piece) {
    blocks.Append(input.substr(at, piece));
    const bool now = session.Answer(blocks.WholeLines(), engine, out, 0);
    OSTREL_FUZZ_CHECK(open || !now);
    open = now;
    blocks.Consume();
  }
  blocks.Finish();
  session.Answer(blocks.WholeLines(), engine, out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1)
    return 0;
  static const QueryEngine engine = [] {
    QueryEngine e;
    e.UseCoalescedTable(OstrelFuzz::SmallDb());
    return e;
  }();
  const size_t piece = 1 + data[0] % 64;
  const std::string_view input = OstrelFuzz::AsText(data + 1, size - 1);
  const std::string whole = Answers(input, input.size() + 1, engine);
  OSTREL_FUZZ_CHECK(Answers(input, piece, engine) == whole);
  for (size_t at = 0; at < whole.size();) {
    const size_t end = whole.find("\r\n", at);
    OSTREL_FUZZ_CHECK(end != std::string::npos);
    for (size_t i = at; i < end; ++i)
      OSTREL_FUZZ_CHECK(whole[i] >= 0x20 && whole[i] < 0x7f);
    at = end + 2;
  }
  return 0;
}
