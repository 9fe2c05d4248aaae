// A small reader of RouteViews prefix-to-AS text (network TAB length TAB AS
// field; gzip or plain, through zlib's gzgets) for the tests and benchmarks
// on the real tables in ../shared/data. It is deliberately simple: a line
// whose network does not parse in the family, whose length is not 0 to the
// family's width or whose network has host bits set is skipped; the AS field
// is read as its digit runs (so "1_2" and "1,2" both give 1 and 2), and a
// run above 4294967295 is left out.
#ifndef OSTREL_PFX2AS_TEST_FILE_HH
#define OSTREL_PFX2AS_TEST_FILE_HH

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RealData.hh"

namespace PrefixTest {

template <typename F>
struct Pfx2AsRecord {
  typename F::Key network;
  unsigned length;
  std::vector<uint32_t> origins;
};

// The records of the file in file order, or false when it cannot be opened
// or read to its end.
template <typename F>
bool ReadPfx2As(const std::string& path, std::vector<Pfx2AsRecord<F>>& records)
{
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr)
    return false;
  gzbuffer(file, 1 << 16);
  char line[4096];
  while (gzgets(file, line, sizeof line) != nullptr) {
    std::string_view text(line);
    const size_t tab1 = text.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : text.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos)
      continue;
    Pfx2AsRecord<F> record;
    if (!F::ParseAddress(text.substr(0, tab1), record.network))
      continue;
    const std::string_view lengthText = text.substr(tab1 + 1, tab2 - tab1 - 1);
    if (lengthText.empty() || lengthText.size() > 3 || lengthText.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    record.length = static_cast<unsigned>(std::atoi(std::string(lengthText).c_str()));
    if (record.length > F::Bits || F::Masked(record.network, record.length) != record.network)
      continue;
    uint64_t number = 0;
    bool inNumber = false;
    for (char c : text.substr(tab2 + 1)) {
      if (c >= '0' && c <= '9') {
        if (number <= UINT32_MAX)
          number = number * 10 + static_cast<unsigned>(c - '0');
        inNumber = true;
      } else if (inNumber) {
        if (number <= UINT32_MAX)
          record.origins.push_back(static_cast<uint32_t>(number));
        number = 0;
        inNumber = false;
      }
    }
    if (inNumber && number <= UINT32_MAX)
      record.origins.push_back(static_cast<uint32_t>(number));
    records.push_back(std::move(record));
  }
  int error = Z_OK;
  gzerror(file, &error);
  const bool atEnd = gzeof(file) != 0;
  gzclose(file);
  return error == Z_OK && atEnd;
}

}  // namespace PrefixTest

#endif
