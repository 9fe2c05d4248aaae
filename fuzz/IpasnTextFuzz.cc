// The ipasn reader on arbitrary text: the same routes, counts and bad line
// whether the text comes in one block or cut in two at any byte; with bad
// lines skipped, every line that is neither blank nor a comment is a route
// or a skipped line, and the reading never stops; the decision of the
// build (LooksLikeIpasn) is the same for the whole text and for any longer
// beginning of it that holds the first route line.
#include <algorithm>
#include <string>
#include <string_view>

#include "FuzzSupport.hh"
#include "ostrel/inputs/IpasnReader.hh"

namespace {

using Ravek::Ostrel::IpasnTables;

struct Read {
  bool whole = false;
  uint64_t records = 0, skipped = 0, first = 0, badLine = 0;
  uint32_t v4 = 0, v6 = 0;
  bool operator==(const Read&) const = default;
};

Read ReadText(std::string_view text, size_t cut, bool skipBad)
{
  IpasnTables tables(false, skipBad);
  bool whole = tables.Scan(text.data(), cut);
  if (whole)
    whole = tables.Scan(text.data() + cut, text.size() - cut);
  if (whole)
    whole = tables.End();
  return {whole,
          tables.records,
          tables.skippedLines,
          tables.firstSkippedLine,
          tables.Fault() ? tables.Fault()->line : 0,
          tables.builder4.Build().Size(),
          tables.builder6.Build().Size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string_view text = OstrelFuzz::AsText(data, size);
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const bool skipBad : {false, true}) {
    const Read once = ReadText(text, size, skipBad);
    OSTREL_FUZZ_CHECK(once == ReadText(text, cut, skipBad));
    OSTREL_FUZZ_CHECK(once.whole == (once.badLine == 0));
    OSTREL_FUZZ_CHECK(!skipBad || once.whole);
    OSTREL_FUZZ_CHECK(once.v4 + once.v6 <= once.records);
    if (skipBad) {
      uint64_t lines = 0;
      size_t start = 0;
      while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
          end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
          line.remove_suffix(1);
        lines += !line.empty() && line.front() != ';';
        start = end + 1;
      }
      OSTREL_FUZZ_CHECK(once.records + once.skipped == lines);
      OSTREL_FUZZ_CHECK((once.skipped == 0) == (once.first == 0));
    }
  }
  const auto whole = Ravek::Ostrel::LooksLikeIpasn(text, true);
  OSTREL_FUZZ_CHECK(whole.has_value());
  const auto head = Ravek::Ostrel::LooksLikeIpasn(text.substr(0, cut), false);
  OSTREL_FUZZ_CHECK(!head || *head == *whole);
  return 0;
}
