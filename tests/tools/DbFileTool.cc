// dbfile-tool: the library's side of the comparison with the independent
// reader tests/e2e/dbfile_reader.py.
//
//   dbfile-tool write FILE SEED   writes a database of pseudo-random sections
//                                 (types known and unknown, element sizes,
//                                 counts, alignments, flags) and provenance
//   dbfile-tool dump FILE         the header, the directory and the
//                                 provenance as text, then "verify ok" or the
//                                 damaged parts; status 0, 1 when damaged,
//                                 2 when the file is refused at open
//   dbfile-tool names FILE        for each AS number on standard input, the
//                                 database's AS names (Database::AsName) as
//                                 dbfile_reader.py names prints them, or
//                                 "NUMBER<TAB>none"; status 2 when the
//                                 database does not open or verify
//
// The dump's lines are those dbfile_reader.py prints for the same file.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrel/database/Database.hh"
#include "ostrel/database/DbFile.hh"
#include "ostrel/database/DbFileWriter.hh"

using namespace Ravek::Ostrel;

namespace {

int Write(const std::string& path, uint32_t seed)
{
  std::mt19937_64 random(seed);
  const auto pick = [&](uint64_t n) { return static_cast<uint64_t>(random() % n); };
  const auto text = [&](size_t maxLength) {
    static const std::vector<std::string> pieces = {"a", "Z", "0", " ", "-", "/", "\"", "\\", "\t", "\n",
                                                    "\x01", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x90\x9f"};
    std::string s;
    for (size_t n = pick(maxLength + 1); n > 0; --n)
      s += pieces[pick(pieces.size())];
    return s;
  };

  DbProvenance p;
  p.tool = "ostrel " + text(6);
  p.built = DbTimeText(static_cast<int64_t>(pick(4102444800)));
  for (uint64_t n = pick(4); n > 0; --n)
    p.inputs.push_back({text(20), pick(uint64_t{1} << 53), pick(2) ? "routeviews-pfx2as" : text(5), random()});
  p.records = pick(uint64_t{1} << 53);
  p.skippedLines = pick(1000);
  p.ipv4Prefixes = pick(1000000);
  p.ipv6Prefixes = pick(100000);
  p.originAses = pick(100000);

  const uint32_t kinds[] = {0x0001, 0x0002, 0x0003, 0x0010, 0x0011, 0x0012, 0x0020, 0x0021, 0x0022};
  const uint32_t sizes[] = {1, 2, 4, 8, 12, 16, 24, 40};
  std::vector<uint32_t> types;
  for (uint64_t n = pick(9); n > 0; --n) {
    uint32_t type;
    switch (pick(3)) {
      case 0: type = (pick(2) ? 0x00040000u : 0x00060000u) | kinds[pick(std::size(kinds))]; break;
      case 1: type = pick(2) ? 0x00000100u : 0x00000101u; break;
      default: type = static_cast<uint32_t>(random()) | 0x00100000u; break;  // not a known family
    }
    if (std::find(types.begin(), types.end(), type) == types.end())
      types.push_back(type);
  }
  std::vector<std::vector<std::byte>> contents;
  contents.reserve(types.size());
  DbFileWriter writer;
  for (uint32_t type : types) {
    // A known type takes its own element size; others any.
    const DbSectionKind kind = DbSectionKindOf(type);
    const uint32_t elementSize = kind.elementSize != 0 ? kind.elementSize : sizes[pick(std::size(sizes))];
    std::vector<std::byte> bytes(elementSize * pick(pick(2) ? 5 : 300));
    for (auto& b : bytes)
      b = static_cast<std::byte>(pick(256));
    contents.push_back(std::move(bytes));
    writer.AddSection(static_cast<DbSectionType>(type), contents.back(), elementSize,
                      kind.known && pick(2) ? kDbSectionRequired : 0, uint64_t{64} << pick(7));
  }
  writer.SetProvenance(p);
  if (!writer.Write(path)) {
    std::cerr << "dbfile-tool: " << Describe(writer.LastFailure()) << '\n';
    return 2;
  }
  return 0;
}

int Dump(const std::string& path)
{
  DbFile db;
  if (!db.Open(path)) {
    std::cout << "refused\n";
    std::cerr << Describe(db.LastFailure()) << '\n';
    return 2;
  }
  std::printf("version %u.%u\nsize %" PRIu64 "\nsections %zu\n", db.MajorVersion(), db.MinorVersion(), db.Size(),
              db.Sections().size());
  for (const auto& s : db.Sections())
    std::printf("section %u type=0x%08x flags=0x%08x offset=%" PRIu64 " length=%" PRIu64 " count=%" PRIu64
                " element_size=%u checksum=0x%016" PRIx64 " name=%s\n",
                s.index, s.type, s.flags, s.offset, s.length, s.count, s.elementSize, s.checksum,
                DbSectionName(s.type).c_str());
  const auto provenance = nlohmann::json::parse(db.ProvenanceText(), nullptr, false);
  std::printf("provenance %s\n", provenance.is_discarded() ? "undecodable" : provenance.dump().c_str());
  std::fflush(stdout);
  if (!db.Verify()) {
    for (const auto& damage : db.Damage())
      std::cout << damage << '\n';
    return 1;
  }
  std::cout << "verify ok\n";
  return 0;
}

int Names(const std::string& path)
{
  Database db;
  if (!db.Open(path) || !db.Verify()) {
    std::cerr << Describe(db.LastFailure()) << '\n';
    return 2;
  }
  uint32_t number;
  while (std::cin >> number) {
    const auto names = db.AsName(number);
    if (names)
      std::cout << number << '\t' << names->name << '\t' << names->organisation << '\t' << names->country << '\n';
    else
      std::cout << number << "\tnone\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
  if (argc == 4 && std::strcmp(argv[1], "write") == 0)
    return Write(argv[2], static_cast<uint32_t>(std::stoul(argv[3])));
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0)
    return Dump(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "names") == 0)
    return Names(argv[2]);
  std::cerr << "usage: dbfile-tool write FILE SEED | dbfile-tool dump FILE | dbfile-tool names FILE\n";
  return 2;
}
