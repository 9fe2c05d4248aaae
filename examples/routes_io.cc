// Saves a prefix table to a file and loads it back, through the table's
// iostream serialization: the library as an outside program uses it.
//
//   routes_io write u8|set FILE   reads entries from standard input, writes FILE
//   routes_io read u8|set FILE    reads FILE, prints its entries in prefix order
//
// An entry is one line "a.b.c.d/len<TAB>value": for u8 a number 0 to 255, for
// set a comma-separated list of AS numbers (nothing for the empty set).
#include <libRavek/RavekIpv4Routes.hh>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;

namespace {

bool ParseNumber(const std::string& text, uint64_t max, uint64_t& value)
{
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoull(text);
  return value <= max;
}

bool ParseValue(const std::string& text, uint8_t& value)
{
  uint64_t v;
  if (!ParseNumber(text, 255, v))
    return false;
  value = static_cast<uint8_t>(v);
  return true;
}

bool ParseValue(const std::string& text, std::set<uint32_t>& value)
{
  value.clear();
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    uint64_t v;
    if (!ParseNumber(item, 0xffffffffu, v))
      return false;
    value.insert(static_cast<uint32_t>(v));
  }
  return true;
}

void PrintValue(std::ostream& os, uint8_t value) { os << unsigned{value}; }

void PrintValue(std::ostream& os, const std::set<uint32_t>& value)
{
  const char* sep = "";
  for (uint32_t as : value) {
    os << sep << as;
    sep = ",";
  }
}

template <class V>
int Write(const char* path)
{
  Ipv4Routes<V> table;
  std::string line;
  for (unsigned lineNo = 1; std::getline(std::cin, line); ++lineNo) {
    const size_t tab = line.find('\t');
    Ipv4Prefix prefix;
    V value{};
    if (tab == std::string::npos || !Ipv4Prefix::Parse(std::string_view(line).substr(0, tab), prefix) ||
        !ParseValue(line.substr(tab + 1), value)) {
      std::cerr << "routes_io: bad entry on line " << lineNo << '\n';
      return 1;
    }
    table[prefix] = value;
  }
  std::ofstream out(path, std::ios::binary);
  if (!table.Write(out) || !out.flush()) {
    std::cerr << "routes_io: cannot write " << path << '\n';
    return 1;
  }
  return 0;
}

template <class V>
int Read(const char* path)
{
  Ipv4Routes<V> table;
  std::ifstream in(path, std::ios::binary);
  if (!table.Read(in)) {
    std::cerr << "routes_io: cannot read a table from " << path << '\n';
    return 1;
  }
  std::vector<std::pair<Ipv4Prefix, V>> entries;
  table.SortByKey(entries, true);
  for (const auto& [prefix, value] : entries) {
    std::cout << prefix.ToString() << '\t';
    PrintValue(std::cout, value);
    std::cout << '\n';
  }
  return std::cout.flush() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
  const std::string command = argc == 4 ? argv[1] : "";
  const std::string type = argc == 4 ? argv[2] : "";
  if ((command != "write" && command != "read") || (type != "u8" && type != "set")) {
    std::cerr << "usage: routes_io write|read u8|set FILE\n";
    return 2;
  }
  if (command == "write")
    return type == "u8" ? Write<uint8_t>(argv[3]) : Write<std::set<uint32_t>>(argv[3]);
  return type == "u8" ? Read<uint8_t>(argv[3]) : Read<std::set<uint32_t>>(argv[3]);
}
