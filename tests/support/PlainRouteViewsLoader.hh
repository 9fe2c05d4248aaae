// The RouteViews loader written the plain ways, for the tests to compare the
// real loader with:
//  - ReferenceLoad reads tokens: formatted extraction three tokens at a time
//    whatever the lines. On a well-formed file (every line that is not blank
//    a valid record) this is the table the loader must give. bench/loader.sh
//    times it for comparison.
//  - LineReferenceLoad reads lines: std::getline, then the fields of each
//    line by formatted extraction. It gives the loader's table and line
//    counts on any file.
// Both read the gzip file with the independent reading of GzipOracle.hh, and
// nothing from a file that is not whole.
// Both use std::regex for the AS numbers, operator[] for every record, then
// one Coalesce().
#ifndef OSTREL_PLAIN_ROUTEVIEWS_LOADER_HH
#define OSTREL_PLAIN_ROUTEVIEWS_LOADER_HH

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <locale>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "GzipOracle.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

namespace OstrelTest {

namespace PlainDetail {

// Every digit run of the field, those above 32 bits left out.
inline std::set<uint32_t> RegexASNumbers(std::string asField)
{
  static const std::regex s_rgx("([0-9]+)", std::regex::ECMAScript | std::regex::optimize);
  std::set<uint32_t> set;
  std::smatch match;
  while (std::regex_search(asField, match, s_rgx)) {
    try {
      unsigned long value = std::stoul(match.str());
      if (value <= UINT32_MAX)
        set.insert(static_cast<uint32_t>(value));
    } catch (const std::out_of_range&) {
    }
    asField = match.suffix().str();
  }
  return set;
}

inline bool Finish(Ravek::Ostrel::Ipv4Net2ASDb::NetASes& table)
{
  if (table.Empty())
    return false;
  table.Coalesce();
  return true;
}

// The decompressed text of a whole gzip file; false for any other file.
inline bool ReadWholeGzip(const std::string& path, std::string& text)
{
  std::ifstream file(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  GzipDecoding decoding = DecodeGzip(bytes);
  text = std::move(decoding.text);
  return file && decoding.whole;
}

}  // namespace PlainDetail

// Token reading: networks that are not strict dotted quads and AS numbers
// above 32 bits are left out, as the loader does.
inline bool ReferenceLoad(const std::string& path, Ravek::Ostrel::Ipv4Net2ASDb::NetASes& table)
{
  table.Clear();
  std::string decompressed;
  if (!PlainDetail::ReadWholeGzip(path, decompressed))
    return false;
  std::istringstream text(decompressed);
  text.imbue(std::locale::classic());
  std::string network, asField;
  uint16_t maskLen;
  while (text >> network >> maskLen >> asField) {
    Ravek::ipv4addr_t addr;
    if (maskLen > 32 || !Ravek::Ipv4Address::Parse(network, addr))
      continue;
    table[Ravek::Ipv4Prefix(Ravek::Ipv4Address(addr), static_cast<uint8_t>(maskLen))] =
        PlainDetail::RegexASNumbers(asField);
  }
  return PlainDetail::Finish(table);
}

struct LineCounts {
  uint64_t records = 0;
  uint64_t skippedLines = 0;
  uint64_t firstSkippedLine = 0;
  bool operator==(const LineCounts&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const LineCounts& c)
  {
    return os << "{records " << c.records << ", skipped " << c.skippedLines << ", first skipped " << c.firstSkippedLine
              << "}";
  }
};

// Line reading of a decompressed text: a line is a record when it has
// exactly three fields, the second plain decimal digits of value 0 to 32 and
// the first a strict dotted quad; other lines that are not blank are skipped.
inline bool LineReferenceLoadText(const std::string& text, Ravek::Ostrel::Ipv4Net2ASDb::NetASes& table,
                                  LineCounts& counts)
{
  table.Clear();
  counts = LineCounts();
  std::istringstream lines(text);
  std::string line;
  for (uint64_t number = 1; std::getline(lines, line); ++number) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::vector<std::string> fields{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    if (fields.empty())
      continue;
    const std::string& mask = fields.size() == 3 ? fields[1] : std::string();
    const bool digits = !mask.empty() && std::all_of(mask.begin(), mask.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::string significant = digits ? mask.substr(std::min(mask.find_first_not_of('0'), mask.size())) : "";
    Ravek::ipv4addr_t addr;
    if (!digits || significant.size() > 2 || (significant.empty() ? 0 : std::stoi(significant)) > 32 ||
        !Ravek::Ipv4Address::Parse(fields[0], addr)) {
      if (counts.skippedLines++ == 0)
        counts.firstSkippedLine = number;
      continue;
    }
    ++counts.records;
    const auto maskLen = static_cast<uint8_t>(significant.empty() ? 0 : std::stoi(significant));
    table[Ravek::Ipv4Prefix(Ravek::Ipv4Address(addr), maskLen)] = PlainDetail::RegexASNumbers(fields[2]);
  }
  return PlainDetail::Finish(table);
}

// The file: nothing is read from a file that is not whole gzip.
inline bool LineReferenceLoad(const std::string& path, Ravek::Ostrel::Ipv4Net2ASDb::NetASes& table,
                              LineCounts& counts)
{
  table.Clear();
  counts = LineCounts();
  std::string text;
  return PlainDetail::ReadWholeGzip(path, text) && LineReferenceLoadText(text, table, counts);
}

}  // namespace OstrelTest

#endif
