// Writes small MRT dumps of every form the reader takes into a folder: the
// seeds of the MRT fuzz targets (scripts/fuzz-corpus.sh) and dumps to try the
// reader on by hand.
//
//   mrt-fixture-tool DIR
//
// Files: v2.mrt (a PEER_INDEX_TABLE and RIB records of every subtype read),
// v2-ribs.mrt (the same records without the table, which the TABLE_DUMP_V2
// fuzz target puts before its input), v1.mrt (TABLE_DUMP records of both
// families: AS4_PATH, AGGREGATOR, AS sets, one prefix from several peers)
// and other-kinds.mrt (records that are skipped around a RIB record).
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "MrtWrite.hh"

using namespace OstrelTest::Mrt;

namespace {

std::string Ribs()
{
  const std::array<uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8, 0x00, 0x10};
  std::string d;
  d += Rib4(0, 0, {{0, RouteAttrs({{kSequence, {64500, 3356}}})}});
  d += Rib4(0xc0000200, 24, {{0, RouteAttrs({{kSequence, {64500, 15169}}})},
                             {1, RouteAttrs({{kConfedSequence, {65001}}, {kSequence, {64501, 7}}, {kSet, {9, 8}}})},
                             {2, RouteAttrs({})}});
  d += Rib4(0xc6336400, 22, {{0, RouteAttrs({{kSequence, {64500, 23456}}}) + As4PathAttr({{kSequence, {400000}}}), 1},
                             {0, RouteAttrs({{kSequence, {64500, 5}}}), 2}}, true);
  d += Rib6(v6, 48, {{1, RouteAttrs({{kSequence, {64501, 4200000000u}}})}});
  d += Rib6(v6, 64, {{2, RouteAttrs({{kSequence, {4200000000u}}, {kConfedSet, {65002}}}), 9}}, true);
  return d;
}

std::string TableDumps()
{
  const std::array<uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  std::string d;
  d += TableDump4(0x0a000000, 8, 0xc0000201, 701, RouteAttrs({{kSequence, {701, 23456}}}, 2) + As4PathAttr({{kSequence, {400000}}}));
  d += TableDump4(0x0a000000, 8, 0xc0000202, 702, RouteAttrs({{kSequence, {702}}, {kSet, {1, 2}}}, 2));
  d += TableDump4(0x0a000000, 8, 0xc0000201, 701, RouteAttrs({{kSequence, {701, 23456}}}, 2) + AggregatorAttr2(64512) +
                                                      As4AggregatorAttr(400001) + As4PathAttr({{kSequence, {400001}}}));
  d += TableDump4(0x0b000000, 16, 0xc0000203, 703, RouteAttrs({}, 2));
  d += TableDump6(v6, 32, 1, 6939, RouteAttrs({{kConfedSequence, {65001}}, {kSequence, {6939, 2500}}}, 2));
  return d;
}

bool Write(const std::string& path, const std::string& bytes)
{
  std::ofstream os(path, std::ios::binary | std::ios::trunc);
  os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  os.close();
  if (!os)
    std::fprintf(stderr, "mrt-fixture-tool: cannot write %s\n", path.c_str());
  return static_cast<bool>(os);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string table = PeerIndexTable({{64500}, {64501, true, false}, {4200000000u, true}});
  const std::string other = Record(16, 4, std::string(24, '\x01')) + Record(kTableDumpV2, 3, std::string(8, '\0')) +
                            Record(999, 1, "");
  const bool ok = Write(dir + "/v2.mrt", table + Ribs()) && Write(dir + "/v2-ribs.mrt", Ribs()) &&
                  Write(dir + "/v1.mrt", TableDumps()) &&
                  Write(dir + "/other-kinds.mrt", other + table + Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {7}}})}}) + other);
  return ok ? 0 : 1;
}
