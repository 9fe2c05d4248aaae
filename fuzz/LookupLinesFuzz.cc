// "ostrel lookup" reading queries from standard input: arbitrary bytes, the
// first choosing text or JSON answers and the size of the blocks read (small
// blocks make lines span them). Every line gets exactly one answer
// line, and in JSON every answer is one JSON object naming its query.
#include <algorithm>
#include <cstdio>
#include <string>

#include "FuzzSupport.hh"
#include "OstrelLookup.hh"

using Ravek::Ostrel::Command::ForEachLine;
using Ravek::Ostrel::Command::Lookup;
using Ravek::Ostrel::Command::Output;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const bool json = data[0] & 1;
  const size_t blockSize = 1 + (data[0] >> 1);
  std::string input(OstrelFuzz::AsText(data + 1, size - 1));
  static Lookup textLookup(OstrelFuzz::SmallDb(), false), jsonLookup(OstrelFuzz::SmallDb(), true);
  Lookup& lookup = json ? jsonLookup : textLookup;

  // fmemopen cannot open an empty buffer.
  std::FILE* in = input.empty() ? std::fopen("/dev/null", "r") : fmemopen(input.data(), input.size(), "r");
  char* answers = nullptr;
  size_t answersSize = 0;
  std::FILE* outFile = open_memstream(&answers, &answersSize);
  OSTREL_FUZZ_CHECK(in && outFile);
  uint64_t lines = 0;
  {
    Output out(outFile);
    bool found;
    OSTREL_FUZZ_CHECK(ForEachLine(in, [&](std::string_view line, uint64_t n) {
      OSTREL_FUZZ_CHECK(n == ++lines);
      OSTREL_FUZZ_CHECK(line.find('\n') == std::string_view::npos);
      lookup.Answer(line, out, found);
    }, blockSize));
    out.Flush();
    OSTREL_FUZZ_CHECK(!out.Failed());
  }
  std::fclose(in);
  std::fclose(outFile);

  std::string_view text(answers, answersSize);
  uint64_t expected = static_cast<uint64_t>(std::count(input.begin(), input.end(), '\n')) +
                      (!input.empty() && input.back() != '\n');
  OSTREL_FUZZ_CHECK(lines == expected);
  OSTREL_FUZZ_CHECK(static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n')) == lines);
  OSTREL_FUZZ_CHECK(text.empty() || text.back() == '\n');
  if (json) {
    for (size_t start = 0, nl; start < text.size(); start = nl + 1) {
      nl = text.find('\n', start);
      nlohmann::json answer = nlohmann::json::parse(text.substr(start, nl - start), nullptr, false);
      OSTREL_FUZZ_CHECK(answer.is_object() && answer.contains("query"));
    }
  }
  std::free(answers);
  return 0;
}
