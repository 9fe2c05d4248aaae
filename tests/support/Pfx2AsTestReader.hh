// RouteViews prefix-to-AS text of either address family, read and written
// the plain way for the tests and benchmarks of the routing structures: one
// record per line, "network TAB length TAB AS-field", gzip or plain text
// (zlib reads both). The reader is deliberately simple and separate from the
// library's loaders; it checks the prefix strictly (the family's prefix
// parser, so host bits set are refused) and takes every digit run of the AS
// field as an origin.
#ifndef OSTREL_PFX2AS_TEST_READER_HH
#define OSTREL_PFX2AS_TEST_READER_HH

#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>

namespace OstrelTest {

template <typename _familyT>
struct Pfx2AsRecord {
  typename _familyT::Key network;
  uint8_t length = 0;
  std::set<uint32_t> origins;
};

// Appends the records of the file at path to records, in file order (a
// prefix that repeats appears again). Lines that are not a prefix of the
// family with an AS field are counted in skipped. False when the file cannot
// be opened or its compressed data is damaged.
template <typename _familyT>
bool ReadPfx2As(const std::string& path, std::vector<Pfx2AsRecord<_familyT>>& records, size_t& skipped)
{
  gzFile in = gzopen(path.c_str(), "rb");
  if (in == nullptr)
    return false;
  gzbuffer(in, 1 << 17);
  char buffer[4096];
  std::string line;
  bool ok = true;
  for (;;) {
    line.clear();
    bool got = false;
    while (gzgets(in, buffer, sizeof buffer) != nullptr) {
      got = true;
      line += buffer;
      if (!line.empty() && line.back() == '\n')
        break;
    }
    if (!got)
      break;
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n')
      text.remove_suffix(1);
    const size_t tab1 = text.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : text.find('\t', tab1 + 1);
    Pfx2AsRecord<_familyT> record;
    unsigned length = 0;
    if (tab2 == std::string_view::npos ||
        !_familyT::ParsePrefix(std::string(text.substr(0, tab1)) + "/" + std::string(text.substr(tab1 + 1, tab2 - tab1 - 1)),
                               record.network, length)) {
      ++skipped;
      continue;
    }
    record.length = static_cast<uint8_t>(length);
    uint64_t as = 0;
    bool inNumber = false;
    for (char c : text.substr(tab2 + 1)) {
      if (c >= '0' && c <= '9') {
        as = as * 10 + static_cast<unsigned>(c - '0');
        inNumber = true;
      } else if (inNumber) {
        record.origins.insert(static_cast<uint32_t>(as));
        as = 0;
        inNumber = false;
      }
    }
    if (inNumber)
      record.origins.insert(static_cast<uint32_t>(as));
    records.push_back(std::move(record));
  }
  int error = Z_OK;
  gzerror(in, &error);
  if (error != Z_OK && error != Z_STREAM_END)
    ok = false;
  gzclose(in);
  return ok;
}

// Writes records to path as gzip text, origins joined with "_". False when
// the file cannot be written.
template <typename _familyT>
bool WritePfx2As(const std::string& path, const std::vector<Pfx2AsRecord<_familyT>>& records)
{
  gzFile out = gzopen(path.c_str(), "wb");
  if (out == nullptr)
    return false;
  std::string text;
  char address[_familyT::MaxAddressText];
  for (const auto& r : records) {
    text.append(address, _familyT::ToChars(r.network, address));
    text += '\t';
    text += std::to_string(r.length);
    char separator = '\t';
    for (uint32_t as : r.origins) {
      text += separator;
      text += std::to_string(as);
      separator = '_';
    }
    text += '\n';
  }
  const bool written = gzwrite(out, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
  return gzclose(out) == Z_OK && written;
}

}  // namespace OstrelTest

#endif
