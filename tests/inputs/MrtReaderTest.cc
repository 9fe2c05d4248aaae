// The MRT table-dump reader on dumps written by the tests: the origins of
// every path form (tables of cases, and random paths against a rebuild of
// the path as RFC 6793 describes it), both record formats and all subtypes
// read, routes gathered over records and peers, skipped kinds, the input in
// pieces of any size, compressed input, and a table of bad inputs with the
// reason and the offset each must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "GzipWrite.hh"
#include "MrtRoutes.hh"
#include "MrtWrite.hh"
#include "ostrel/inputs/MrtReader.hh"
#include "TempDir.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;
using namespace OstrelTest::Mrt;
using OstrelTest::MrtRouteSeen;
using OstrelTest::ParseMrt;

namespace {

using Outcome = MrtReadReport::Outcome;
using Origins = std::vector<uint32_t>;

// Aggregate initialisation zeroes the twelve bytes not listed, so this is 2001:db8:: whatever
// prefix length a test gives with it: 32, 48 and 64 print as 2001:db8::/32, ::/48 and ::/64.
const std::array<uint8_t, 16> kDocV6{0x20, 0x01, 0x0d, 0xb8};

// The origins of the one route of a dump of one RIB entry.
Origins OriginsOf(const std::string& dump)
{
  // EXPECT rather than ASSERT, since a fatal assertion needs a void function. A dump that yields
  // no route therefore reaches the return, which gives an empty list instead of indexing past the
  // end.
  const auto parse = ParseMrt(dump);
  EXPECT_TRUE(parse.whole) << parse.report.problem;
  EXPECT_EQ(parse.routes.size(), 1u);
  return parse.routes.empty() ? Origins{} : parse.routes[0].origins;
}

// TABLE_DUMP_V2: 4-byte AS numbers, AS4_PATH ignored.
TEST(MrtOrigins, Version2PathForms)
{
  // The case without any AS_PATH joins its attributes by hand, because RouteAttrs takes a path and
  // even an empty one stands for an AS_PATH of no segments.
  const std::string hop = NextHopAttr();
  struct Case {
    const char* what;
    std::string attributes;
    // Ascending and without duplicates, as the reader hands origins on: the set 9, 3, 9, 7 is
    // expected as 3, 7, 9.
    Origins origins;
  } cases[] = {
      {"the last AS of a sequence", RouteAttrs({{kSequence, {701, 1239, 15169}}}), {15169}},
      {"a 4-byte AS", RouteAttrs({{kSequence, {701, 4200000000u}}}), {4200000000u}},
      {"a trailing AS_SET gives every member", RouteAttrs({{kSequence, {701}}, {kSet, {9, 3, 9, 7}}}), {3, 7, 9}},
      {"an AS_SET alone", RouteAttrs({{kSet, {64500}}}), {64500}},
      {"an AS_SET before the last sequence", RouteAttrs({{kSet, {1, 2}}, {kSequence, {3}}}), {3}},
      {"leading confederation sequence", RouteAttrs({{kConfedSequence, {65001, 65002}}, {kSequence, {701, 3}}}), {3}},
      {"trailing confederation segments", RouteAttrs({{kSequence, {701, 3}}, {kConfedSet, {65003}}, {kConfedSequence, {65004}}}), {3}},
      {"only confederation segments: the peer", RouteAttrs({{kConfedSequence, {65001}}}), {64500}},
      {"an empty path: the peer", RouteAttrs({}), {64500}},
      {"no AS_PATH at all: the peer", OriginAttr() + hop, {64500}},
      {"an empty trailing segment is passed over", RouteAttrs({{kSequence, {701, 3}}, {kSet, {}}}), {3}},
      {"AS_TRANS as written", RouteAttrs({{kSequence, {701, 23456}}}), {23456}},
      {"AS4_PATH ignored", RouteAttrs({{kSequence, {701, 23456}}}) + As4PathAttr({{kSequence, {400000}}}), {23456}},
      {"the first of two AS_PATHs", RouteAttrs({{kSequence, {5}}}) + AsPathAttr({{kSequence, {6}}}), {5}},
      {"extended length", OriginAttr() + AsPathAttr({{kSequence, {701, 8}}}, 4, true), {8}},
      {"a long path", OriginAttr() + AsPathAttr({{kSequence, std::vector<uint32_t>(255, 7)}, {kSequence, std::vector<uint32_t>(200, 8)}}), {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The table holds one peer, AS 64500, and the entry names it by index 0. That is where the
    // 64500 comes from in the cases whose path has no usable segment.
    EXPECT_EQ(OriginsOf(PeerIndexTable({{64500}}) + Rib4(0x0a000000, 8, {{0, c.attributes}})), c.origins);
  }
}

// TABLE_DUMP: 2-byte AS numbers, the path rebuilt with AS4_PATH.
TEST(MrtOrigins, TableDumpAs4PathForms)
{
  // The extra attributes are appended after the 2-byte AS_PATH, so an AS4_PATH comes later in the
  // record than the path it mends. The path can be rebuilt only once all attributes have been
  // seen.
  auto attrs = [](const Path& asPath, const std::string& more = "") { return RouteAttrs(asPath, 2) + more; };
  struct Case {
    const char* what;
    std::string attributes;
    // Worked through for "AS4_PATH replaces the tail": AS_PATH 701 23456 counts 2, AS4_PATH 400000
    // counts 1, so one leading AS is kept and the path is 701 400000, with origin 400000. Where
    // the AS4_PATH is ignored or discarded, the origin is what AS_PATH alone gives, often 23456.
    Origins origins;
  } cases[] = {
      {"no AS4_PATH", attrs({{kSequence, {701, 3}}}), {3}},
      {"AS_TRANS kept without AS4_PATH", attrs({{kSequence, {701, 23456}}}), {23456}},
      {"AS4_PATH replaces the tail", attrs({{kSequence, {701, 23456}}}, As4PathAttr({{kSequence, {400000}}})), {400000}},
      {"AS4_PATH as long as AS_PATH", attrs({{kSequence, {23456, 23456}}}, As4PathAttr({{kSequence, {400001, 400000}}})), {400000}},
      {"AS4_PATH longer than AS_PATH: ignored", attrs({{kSequence, {23456}}}, As4PathAttr({{kSequence, {400001, 400000}}})), {23456}},
      {"an AS_SET counts as one", attrs({{kSequence, {701}}, {kSet, {23456, 5}}}, As4PathAttr({{kSet, {400000, 5}}})), {5, 400000}},
      {"a set in AS_PATH, AS4_PATH of two: ignored", attrs({{kSet, {23456, 5}}}, As4PathAttr({{kSequence, {1, 400000}}})), {5, 23456}},
      {"confederation segments do not count", attrs({{kConfedSequence, {65001, 65002, 65003}}, {kSequence, {23456}}}, As4PathAttr({{kSequence, {400000}}})), {400000}},
      {"AS4_PATH's confederation segments are dropped", attrs({{kSequence, {701, 23456}}}, As4PathAttr({{kSequence, {400000}}, {kConfedSequence, {65001}}})), {400000}},
      {"AS4_PATH of confederation segments alone", attrs({{kSequence, {701, 23456}}}, As4PathAttr({{kConfedSequence, {65001}}})), {23456}},
      {"AGGREGATOR not AS_TRANS with AS4_AGGREGATOR: AS4_PATH ignored", attrs({{kSequence, {23456}}}, AggregatorAttr2(64512) + As4AggregatorAttr(400000) + As4PathAttr({{kSequence, {400000}}})), {23456}},
      {"AGGREGATOR AS_TRANS with AS4_AGGREGATOR", attrs({{kSequence, {23456}}}, AggregatorAttr2(23456) + As4AggregatorAttr(400000) + As4PathAttr({{kSequence, {400000}}})), {400000}},
      {"AGGREGATOR alone", attrs({{kSequence, {23456}}}, AggregatorAttr2(64512) + As4PathAttr({{kSequence, {400000}}})), {400000}},
      {"malformed AS4_PATH (count past the end) discarded", attrs({{kSequence, {23456}}}, Attribute(kOptionalTransitive, 17, std::string("\x02\x02\x00\x06\x1a\x80", 6))), {23456}},
      {"malformed AS4_PATH (empty segment) discarded", attrs({{kSequence, {23456}}}, As4PathAttr({{kSequence, {}}, {kSequence, {400000}}})), {23456}},
      {"empty AS4_PATH discarded", attrs({{kSequence, {23456}}}, As4PathAttr({})), {23456}},
      {"an empty path: the peer", attrs({}), {3356}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // No PEER_INDEX_TABLE goes before the record: a TABLE_DUMP record carries its peer's address
    // and AS itself. The 3356 given here is the origin expected for the empty path.
    EXPECT_EQ(OriginsOf(TableDump4(0x0a000000, 8, 0xc0000201, 3356, c.attributes)), c.origins);
  }
  // The origin alone cannot tell a discarded AS4_PATH from one ignored for being too long, as both
  // leave 23456. The report's counter does: one attribute with an empty segment adds one.
  const auto parse = ParseMrt(TableDump4(0x0a000000, 8, 0xc0000201, 3356,
                                         attrs({{kSequence, {23456}}}, As4PathAttr({{kSequence, {}}}))));
  EXPECT_EQ(parse.report.discardedAs4Paths, 1u);
}

// An independent rebuild of the path (RFC 6793 section 4.2.3, segment by
// segment) and its origins, for random TABLE_DUMP paths.
struct Rebuilt {
  // The path length used for the comparison: each AS of a sequence counts, a set counts one
  // however many members it has, and confederation segments count nothing. A confederation
  // sequence of three, a sequence of two and a set of four give 3.
  static unsigned Count(const Path& path)
  {
    unsigned n = 0;
    for (const Segment& s : path)
      n += s.type == kSequence ? s.ases.size() : s.type == kSet ? 1 : 0;
    return n;
  }
  // Keeps the leading part of asPath that as4 does not cover and puts as4 after it. With AS_PATH
  // 701 23456 5 and AS4_PATH 400000 the counts are 3 and 1, so 701 23456 is kept and the result is
  // 701 23456 400000. The second path is taken by value because its confederation segments are
  // erased.
  static Path Merge(const Path& asPath, Path as4)
  {
    // Must come before the counting and the final append. An AS4_PATH of confederation segments
    // alone becomes empty here, so its count is 0, all of asPath is kept and nothing is added.
    std::erase_if(as4, [](const Segment& s) { return s.type == kConfedSequence || s.type == kConfedSet; });
    const unsigned n = Count(asPath), n4 = Count(as4);
    if (n4 > n)
      return asPath;
    // Cannot wrap below zero, since the longer AS4_PATH has already returned. Equal counts give 0,
    // and then no sequence or set of asPath is kept.
    unsigned need = n - n4;
    Path merged;
    // True while the segments taken so far were taken whole. It decides whether a confederation
    // segment that follows still belongs to the kept part.
    bool prepending = true;
    for (const Segment& s : asPath) {
      // Tested before need is, so a confederation segment directly after the last kept segment
      // stays even when need has reached 0. One that follows a sequence taken in part is dropped.
      // Neither changes the origins, which pass over these segments.
      if (s.type == kConfedSequence || s.type == kConfedSet) {
        if (prepending)
          merged.push_back(s);
        continue;
      }
      if (need == 0)
        break;
      // A set is taken whole for a count of one, as it cannot be split. The flag needs no change:
      // it turns false only when a sequence used up need, and then the loop has ended before this
      // point.
      if (s.type == kSet) {
        merged.push_back(s);
        --need;
        continue;
      }
      // A sequence is copied AS by AS until need runs out. With need 2, the sequence 1 2 3 gives
      // the part 1 2, which is shorter than its source and so clears the flag.
      Segment part{s.type, {}};
      for (uint32_t as : s.ases)
        if (need > 0)
          part.ases.push_back(as), --need;
      merged.push_back(part);
      prepending = part.ases.size() == s.ases.size();
    }
    // The AS4_PATH's segments stay separate even when a sequence meets a sequence. The origins
    // depend on the last usable segment, so joining the two would give the same answer.
    merged.insert(merged.end(), as4.begin(), as4.end());
    return merged;
  }
  // Walks from the end to the last segment that is neither empty nor of a confederation. A
  // sequence gives its last AS, a set all its members; when no segment qualifies, the peer's AS
  // stands in.
  static Origins OriginsOf(const Path& path, uint32_t peer)
  {
    for (auto s = path.rbegin(); s != path.rend(); ++s) {
      if (s->type == kConfedSequence || s->type == kConfedSet || s->ases.empty())
        continue;
      if (s->type == kSequence)
        return {s->ases.back()};
      // The std::set sorts and removes duplicates, which gives the order and uniqueness the
      // reader's origins are compared with.
      std::set<uint32_t> set(s->ases.begin(), s->ases.end());
      return Origins(set.begin(), set.end());
    }
    return {peer};
  }
};

TEST(MrtOrigins, RandomTableDumpPathsMatchTheRebuiltPath)
{
  // A fixed seed, with numbers drawn by remainder rather than through a standard distribution,
  // whose results differ between libraries. A failing case can be found again by the index in its
  // trace.
  std::mt19937 rng(20151101);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  auto randomPath = [&](bool as4) {
    Path path;
    // Up to three segments, so an empty path comes up too, which must give the peer's AS in
    // AS_PATH and be discarded as an AS4_PATH.
    for (unsigned segments = pick(4); segments > 0; --segments) {
      Segment s;
      const unsigned t = pick(10);
      // Of ten draws, six give a sequence, two a set and one each a kind of confederation segment,
      // so the origin mostly comes from the ordinary kinds while the passed-over ones still mix
      // in.
      s.type = t < 6 ? kSequence : t < 8 ? kSet : t < 9 ? kConfedSequence : kConfedSet;
      // At least one AS in a segment, so no random AS4_PATH is malformed through an empty segment.
      // The AS4_PATH numbers begin at 100000, beyond two bytes, while AS_PATH draws 1 to 5 or
      // 23456: an expected origin shows which attribute it came from. The narrow ranges make
      // duplicates in a set common.
      for (unsigned n = 1 + pick(4); n > 0; --n)
        s.ases.push_back(as4 ? 100000 + pick(5) : pick(3) == 0 ? 23456 : 1 + pick(5));
      path.push_back(s);
    }
    return path;
  };
  for (int i = 0; i < 3000; ++i) {
    const Path asPath = randomPath(false);
    const bool withAs4 = pick(4) != 0;
    const Path as4Path = randomPath(true);
    std::string attributes = RouteAttrs(asPath, 2);
    // The path the reader should end up with. It stays AS_PATH when no AS4_PATH is written or when
    // the one written is empty; otherwise the rebuild decides.
    Path effective = asPath;
    if (withAs4) {
      attributes += As4PathAttr(as4Path);
      if (!as4Path.empty())  // an empty AS4_PATH is malformed, and discarded
        effective = Rebuilt::Merge(asPath, as4Path);
    }
    SCOPED_TRACE(i);
    EXPECT_EQ(OriginsOf(TableDump4(0x0a000000, 8, 1, 3356, attributes)), Rebuilt::OriginsOf(effective, 3356));
  }
}

TEST(MrtRoutes, RecordsOfEveryKindRead)
{
  std::string dump = PeerIndexTable({{64500}, {64501, true, false}, {64502}});
  // The size before a record is appended is that record's offset in the dump, which the expected
  // route must carry. The same is done before each record below.
  const size_t rib4At = dump.size();
  dump += Rib4(0xc0000200, 24, {{0, RouteAttrs({{kSequence, {64500, 10}}})}, {1, RouteAttrs({{kSequence, {64501, 11}}})}});
  const size_t rib6At = dump.size();
  dump += Rib6(kDocV6, 32, {{2, RouteAttrs({{kSequence, {64502, 12}}})}});
  const size_t add4At = dump.size();
  // The entries carry a third number here, and two of them come from peer 0, told apart by 1 and
  // 2. They are three entries from two peers, hence the 2 and 3 expected for this prefix.
  dump += Rib4(0xc6336400, 24, {{0, RouteAttrs({{kSequence, {64500, 13}}}), 1}, {0, RouteAttrs({{kSequence, {64500, 14}}}), 2},
                                {2, RouteAttrs({{kSequence, {64502, 13}}}), 1}}, true);
  const size_t add6At = dump.size();
  dump += Rib6(kDocV6, 48, {{1, RouteAttrs({{kSequence, {64501, 15}}}), 7}}, true);
  const size_t v1At = dump.size();
  dump += TableDump4(0xcb007100, 24, 0xc0000201, 3356, RouteAttrs({{kSequence, {3356, 16}}}, 2));
  const size_t v16At = dump.size();
  dump += TableDump6(kDocV6, 64, 1, 3356, RouteAttrs({{kSequence, {3356, 17}}}, 2));

  const auto parse = ParseMrt(dump);
  ASSERT_TRUE(parse.whole) << parse.report.problem;
  // The two counts after the origins are the distinct peers and the RIB entries. A route's offset
  // is that of the record that began it.
  const std::vector<MrtRouteSeen> expected = {
      {"192.0.2.0/24", {10, 11}, 2, 2, rib4At, false},
      {"2001:db8::/32", {12}, 1, 1, rib6At, false},
      {"198.51.100.0/24", {13, 14}, 2, 3, add4At, false},
      {"2001:db8::/48", {15}, 1, 1, add6At, false},
      {"203.0.113.0/24", {16}, 1, 1, v1At, false},
      {"2001:db8::/64", {17}, 1, 1, v16At, false},
  };
  EXPECT_EQ(parse.routes, expected);
  const MrtReadReport& r = parse.report;
  // The peer table and six RIB records make 7. The entries add up as 2 + 1 + 3 + 1 + 1 + 1 = 9,
  // where a TABLE_DUMP record counts as one entry.
  EXPECT_EQ(r.records, 7u);
  EXPECT_EQ(r.peerIndexTables, 1u);
  EXPECT_EQ(r.ribRecords, 6u);
  EXPECT_EQ(r.ribEntries, 9u);
  EXPECT_EQ(r.routes4, 3u);
  EXPECT_EQ(r.routes6, 3u);
  EXPECT_EQ(r.skippedRecords, 0u);
  EXPECT_EQ(DescribeMrtRead(r), "7 MRT records, 9 RIB entries, 3 IPv4 and 3 IPv6 prefixes");
}

// Consecutive records of one prefix make one route; another prefix, another
// peer table or the other family ends it.
TEST(MrtRoutes, GatheredOverRecordsAndPeers)
{
  // Builds a one-entry TABLE_DUMP record with the path peerAs, origin. Both are 2-byte values in
  // this format, hence the cast.
  auto v1 = [](uint32_t net, unsigned len, uint32_t peer, uint16_t peerAs, uint32_t origin) {
    return TableDump4(net, len, peer, peerAs, RouteAttrs({{kSequence, {peerAs, static_cast<uint16_t>(origin)}}}, 2));
  };
  // Four records from the peer addresses 1, 2, 1 and 3 make one route of three peers and four
  // entries. Peers 1 and 3 share AS 701 and still count as two, so the AS alone does not identify
  // a peer.
  std::string dump = v1(0x0a000000, 8, 1, 701, 5) + v1(0x0a000000, 8, 2, 702, 6) + v1(0x0a000000, 8, 1, 701, 5) +
                     v1(0x0a000000, 8, 3, 701, 5);
  const size_t second = dump.size();
  dump += v1(0x0a000000, 16, 1, 701, 7) + v1(0x0a000000, 8, 1, 701, 8);  // a prefix that comes back
  const size_t table = dump.size();
  dump += PeerIndexTable({{64500}, {64501}});
  dump += Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 9}}})}});
  dump += Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 9}}})}, {1, RouteAttrs({{kSet, {9, 1}}})}});
  dump += Rib4(0x0b000000, 8, {});  // no entries: no route
  dump += PeerIndexTable({{64500}});
  dump += Rib4(0x0b000000, 8, {{0, RouteAttrs({})}});

  const auto parse = ParseMrt(dump);
  ASSERT_TRUE(parse.whole) << parse.report.problem;
  // The last record is rebuilt to learn its length, and its offset is the dump's size less that.
  const size_t last = dump.size() - Rib4(0x0b000000, 8, {{0, RouteAttrs({})}}).size();
  const std::vector<MrtRouteSeen> expected = {
      {"10.0.0.0/8", {5, 6}, 3, 4, 0, false},
      {"10.0.0.0/16", {7}, 1, 1, second, false},
      {"10.0.0.0/8", {8}, 1, 1, second + v1(0x0a000000, 16, 1, 701, 7).size(), false},
      {"10.0.0.0/8", {1, 9}, 2, 3, table + PeerIndexTable({{64500}, {64501}}).size(), false},
      {"11.0.0.0/8", {64500}, 1, 1, last, false},
  };
  EXPECT_EQ(parse.routes, expected);
  // The size of the table read last, not the sum over both tables, which would be 3.
  EXPECT_EQ(parse.report.peers, 1u);
}

TEST(MrtRoutes, DefaultRoutesFlaggedAndHostBitsCleared)
{
  std::string dump = PeerIndexTable({{64500}});
  dump += Rib4(0, 0, {{0, RouteAttrs({{kSequence, {64500, 1}}})}});
  dump += Rib6({}, 0, {{0, RouteAttrs({{kSequence, {64500, 2}}})}});
  // 10.255.0.0/9 written with the bits after the ninth set.
  dump += Record(kTableDumpV2, kRibIpv4, std::string("\0\0\0\0\x09\x0a\xff\0\x01", 9) +
                                             std::string("\0\0\0\0\0\0", 6) +
                                             [] {
                                               // The attributes with their 2-byte length in front.
                                               // Before them stand the sequence number, the length
                                               // 9, two prefix bytes, the entry count 1, then peer
                                               // index 0 and a zero time. The literals give their
                                               // lengths explicitly because they contain zero
                                               // bytes, which would end them early.
                                               std::string a = RouteAttrs({{kSequence, {3}}});
                                               std::string n;
                                               Put16(n, static_cast<unsigned>(a.size()));
                                               return n + a;
                                             }());
  dump += TableDump4(0x0a0000ff, 24, 1, 701, RouteAttrs({{kSequence, {4}}}, 2));
  const auto parse = ParseMrt(dump);
  ASSERT_TRUE(parse.whole) << parse.report.problem;
  ASSERT_EQ(parse.routes.size(), 4u);
  EXPECT_EQ(parse.routes[0].prefix, "0.0.0.0/0");
  EXPECT_TRUE(parse.routes[0].isDefault);
  EXPECT_EQ(parse.routes[1].prefix, "::/0");
  EXPECT_TRUE(parse.routes[1].isDefault);
  // Nine bits keep the first byte and the top bit of the second, so 0xff becomes 0x80, which is
  // 128.
  EXPECT_EQ(parse.routes[2].prefix, "10.128.0.0/9");
  EXPECT_FALSE(parse.routes[2].isDefault);
  EXPECT_EQ(parse.routes[3].prefix, "10.0.0.0/24");
  EXPECT_EQ(parse.report.defaultRoutes, 2u);
}

TEST(MrtRoutes, OtherKindsSkippedAndCounted)
{
  std::string dump = Record(16, 4, std::string(40, 'x'));  // BGP4MP before the table: no matter
  dump += PeerIndexTable({{64500}});
  dump += Record(kTableDumpV2, 3, std::string(30, 'm'));        // RIB_IPV4_MULTICAST
  dump += Record(kTableDumpV2, 6, "");                          // RIB_GENERIC, empty
  dump += Record(kTableDump, 3, std::string(10, 'a'));          // TABLE_DUMP of an unknown AFI
  dump += Record(999, 7, std::string(100000, 'u'));             // unknown type, long
  dump += Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {7}}})}});
  dump += Record(16, 4, std::string(3, 'x'));
  const auto parse = ParseMrt(dump);
  ASSERT_TRUE(parse.whole) << parse.report.problem;
  ASSERT_EQ(parse.routes.size(), 1u);
  const MrtReadReport& r = parse.report;
  EXPECT_EQ(r.records, 8u);
  EXPECT_EQ(r.skippedRecords, 6u);
  // Six records but five kinds: the BGP4MP records at the start and the end share type and subtype
  // and so one entry. Kinds are listed in the order first met, which puts type 16 first.
  ASSERT_EQ(r.skipped.size(), 5u);
  EXPECT_EQ(r.skipped[0].type, 16);
  EXPECT_EQ(r.skipped[0].records, 2u);
  EXPECT_EQ(DescribeMrtRead(r),
            "8 MRT records, 1 RIB entries, 1 IPv4 and 0 IPv6 prefixes; skipped 6: 2 BGP4MP (subtype 4), "
            "1 TABLE_DUMP_V2 RIB_IPV4_MULTICAST, 1 TABLE_DUMP_V2 RIB_GENERIC, 1 TABLE_DUMP (subtype 3), "
            "1 type 999 (subtype 7)");

  // More kinds than the report lists still count.
  std::string many;
  // Forty kinds of one record each. The list stops at its limit while the total goes on, and the
  // description sums up the 8 that found no place in it.
  for (uint16_t t = 100; t < 140; ++t)
    many += Record(t, 0, "");
  const auto manyParse = ParseMrt(many);
  EXPECT_EQ(manyParse.report.skippedRecords, 40u);
  EXPECT_EQ(manyParse.report.skipped.size(), MrtReadReport::kMaxSkippedKinds);
  EXPECT_NE(DescribeMrtRead(manyParse.report).find("8 of other kinds"), std::string::npos);
}

// Every way of cutting the dump into pieces gives the same routes and report.
TEST(MrtRoutes, PiecesOfAnySize)
{
  std::string dump = Record(16, 4, std::string(20, 'x')) + PeerIndexTable({{64500}, {64501}});
  for (uint32_t i = 0; i < 20; ++i)
    dump += Rib4(0x0a000000 + (i << 8), 24,
                 {{0, RouteAttrs({{kSequence, {64500, i}}})}, {1, RouteAttrs({{kSequence, {64501, i + 1}}})}});
  dump += TableDump4(0x0b000000, 8, 1, 701, RouteAttrs({{kSequence, {701, 3}}}, 2));
  const auto whole = ParseMrt(dump);
  ASSERT_TRUE(whole.whole);
  // Size 1 splits every field; 11, 12 and 13 end just before, at and just after the 12-byte record
  // header; 1000 can hold several records in one piece.
  for (size_t piece : {1, 2, 3, 5, 11, 12, 13, 64, 1000}) {
    SCOPED_TRACE(piece);
    const auto split = ParseMrt(dump, piece);
    EXPECT_TRUE(split.whole) << split.report.problem;
    EXPECT_EQ(split.routes, whole.routes);
    EXPECT_EQ(split.report.records, whole.report.records);
    EXPECT_EQ(split.report.ribEntries, whole.report.ribEntries);
  }
}

TEST(MrtRoutes, LooksLikeMrt)
{
  EXPECT_TRUE(LooksLikeMrt(PeerIndexTable({{1}})));
  EXPECT_TRUE(LooksLikeMrt(TableDump4(0, 0, 1, 2, "")));
  // A header with no body is enough, so the check rests on the header. The type must be a known
  // one: the equally well-formed header of type 999 below is refused.
  EXPECT_TRUE(LooksLikeMrt(Record(16, 4, "")));
  EXPECT_FALSE(LooksLikeMrt(Record(999, 0, "")));
  EXPECT_FALSE(LooksLikeMrt("1.0.0.0\t24\t13335\n"));
  // Eleven bytes, one short of a record header.
  EXPECT_FALSE(LooksLikeMrt(PeerIndexTable({{1}}).substr(0, 11)));
}

// A bad input: the reason, where the damage begins, and the routes of the
// records before it, which a partial read keeps.
TEST(MrtBadInput, EachFailsWithItsReasonAndOffset)
{
  // The table and the good record give two records and one route. Every case that begins with head
  // must still report both, wherever its own fault lies.
  const std::string table = PeerIndexTable({{64500}});
  const std::string good = Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {64500, 1}}})}});
  const std::string head = table + good;  // read whole before every fault below
  const uint64_t at = head.size();
  const std::string rib = Rib4(0x0b000000, 8, {{0, RouteAttrs({{kSequence, {64500, 2}}})}});
  // Offsets within rib: header 12, sequence 4, length 1, prefix 1, count 2;
  // the entry: peer 2, time 4, attribute length 2, attributes.
  const size_t entry = 12 + 4 + 1 + 1 + 2;
  const size_t attrs = entry + 8;
  // Overwrites bytes in place, so the record keeps its size and the length in its header stays
  // true. The fault is then the patched field alone, and the offsets counted above still hold.
  auto patched = [&](size_t offset, std::string bytes) {
    std::string r = rib;
    r.replace(offset, bytes.size(), bytes);
    return r;
  };
  const std::string asPathValue = PathValue({{kSequence, {64500, 2}}}, 4);
  // The segment's own two header bytes are replaced by type 2 and count 5 while its 8 bytes of AS
  // numbers stay. Five ASes would need 20 bytes.
  std::string lyingSegment = Record(kTableDumpV2, kRibIpv4, RibBody(8, "\x0b", {{0, OriginAttr() + Attribute(kWellKnown, 2, std::string("\x02\x05", 2) + asPathValue.substr(2))}}, false));
  std::string unknownSegment = Record(kTableDumpV2, kRibIpv4, RibBody(8, "\x0b", {{0, Attribute(kWellKnown, 2, std::string("\x07\x01\0\0\0\x01", 6))}}, false));
  // One complete segment of six bytes and then a lone type byte with no count after it.
  std::string cutSegment = Record(kTableDumpV2, kRibIpv4, RibBody(8, "\x0b", {{0, Attribute(kWellKnown, 2, std::string("\x02\x01\0\0\0\x01\x02", 7))}}, false));
  // 0x81 is 129, and 17 bytes are what a prefix of 129 bits would fill. The bytes are there, so
  // the length itself has to be refused.
  std::string longV6 = Record(kTableDumpV2, kRibIpv6, std::string("\0\0\0\0\x81", 5) + std::string(17, '\0'));
  std::string longV1 = TableDump4(0x0a000000, 33, 1, 701, "");
  std::string v1Trailing = TableDump4(0x0a000000, 8, 1, 701, "");
  v1Trailing += "zz";
  // The header's length is rewritten to take in the two added bytes, leaving out the 12 of the
  // header itself. Without this they would be read as the start of another record, a different
  // fault.
  v1Trailing.replace(8, 4, [&] { std::string n; Put32(n, static_cast<uint32_t>(v1Trailing.size() - 12)); return n; }());
  std::string peerCountLies = PeerIndexTable({{64500}});
  // After the header come the 4-byte collector ID, the 2-byte length of an empty view name and the
  // 2-byte peer count, whose low byte this is.
  peerCountLies[12 + 4 + 2 + 1] = 2;  // two peers, one written
  // A header with no body, claiming one byte more than the limit. The reason expected is the size
  // and not a cut record, so the claim must be refused before the body is waited for.
  std::string huge;
  Put32(huge, 0);
  Put16(huge, kTableDumpV2);
  Put16(huge, kRibIpv4);
  Put32(huge, kMaxMrtRecordBytes + 1);

  struct Case {
    const char* what;
    std::string dump;
    uint64_t offset;        // where the damage begins
    std::string reason;     // a part of the problem
    size_t routes;          // handed on before the damage
  } cases[] = {
      {"cut inside a header", head + rib.substr(0, 5), at, "5 of the 12 bytes of its header are there", 1},
      {"cut inside a record", head + rib.substr(0, rib.size() - 1),
       at, "(TABLE_DUMP_V2 RIB_IPV4_UNICAST): " + std::to_string(rib.size() - 1) + " of its " + std::to_string(rib.size()) + " bytes are there; it is cut short", 1},
      {"cut inside a skipped record", head + Record(16, 4, std::string(100, 'x')).substr(0, 40), at, "(BGP4MP (subtype 4)): 40 of its 112 bytes are there", 1},
      {"an entry's attributes run past the record", head + patched(entry + 6, std::string("\x01\x00", 2)), at,
       "is malformed at offset " + std::to_string(at + entry) + ": RIB entry 1 claims 256 bytes of attributes", 1},
      {"an attribute's length lies", head + patched(attrs + 4 + 2, "\x7f"), at,
       "malformed at offset " + std::to_string(at + attrs + 4) + ": the attribute of type 2 claims 127 bytes", 1},
      {"an attribute header cut", head + Record(kTableDumpV2, kRibIpv4, RibBody(8, "\x0b", {{0, "\x40"}}, false)), at,
       "an attribute's type needs 1 bytes, 0 are left", 1},
      {"a path segment's count lies", head + lyingSegment, at, "AS_PATH: a path segment claims 5 ASes of 4 bytes, 8 bytes of the attribute are left", 1},
      {"a path segment of unknown type", head + unknownSegment, at, "AS_PATH: a path segment of unknown type 7", 1},
      {"a path segment header cut", head + cutSegment, at, "AS_PATH: a path segment's header is cut short", 1},
      {"a peer index that does not exist", head + patched(entry, std::string("\0\x03", 2)), at,
       "RIB entry 1 names peer 3, the PEER_INDEX_TABLE holds 1", 1},
      {"an IPv4 prefix length above 32", head + patched(12 + 4, "\x21"), at, "the prefix length 33 is above 32", 1},
      {"an IPv6 prefix length above 128", head + longV6, at, "the prefix length 129 is above 128", 1},
      {"a TABLE_DUMP prefix length above 32", head + longV1, at, "the prefix length 33 is above 32", 1},
      {"a RIB record before any PEER_INDEX_TABLE", rib, 0, "a RIB record comes before any PEER_INDEX_TABLE", 0},
      {"the entry count lies high", head + patched(entry - 2, std::string("\0\x02", 2)), at, "a RIB entry's peer index needs 2 bytes, 0 are left", 1},
      {"the entry count lies low", head + patched(entry - 2, std::string("\0\0", 2)), at, std::to_string(rib.size() - entry) + " bytes follow the last of its 0 RIB entries", 1},
      {"bytes after a TABLE_DUMP record's attributes", head + v1Trailing, at, "2 bytes follow the attributes", 1},
      {"the peer count lies", peerCountLies, 0, "a peer type needs 1 bytes, 0 are left", 0},
      {"a record longer than the reader takes", head + huge, at, "more than the 67108864 this reader takes", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Seven bytes are fewer than a record header, so with that size each header arrives in parts.
    // Reason, offset and routes must not depend on it.
    for (size_t piece : {size_t{0}, size_t{7}}) {
      const auto parse = ParseMrt(c.dump, piece);
      EXPECT_FALSE(parse.whole);
      EXPECT_EQ(parse.report.outcome, Outcome::Malformed);
      // The start of the damaged record, even when the field at fault lies deeper in it; the finer
      // position is given in the problem's text.
      EXPECT_EQ(parse.report.offset, c.offset);
      EXPECT_NE(parse.report.problem.find(c.reason), std::string::npos) << parse.report.problem;
      EXPECT_EQ(parse.routes.size(), c.routes);
      // The cases without routes fail in their very first record, so nothing counts as read. The
      // others have the table and the good record behind them.
      EXPECT_EQ(parse.report.records, c.routes == 0 ? 0u : 2u);
    }
  }
}

// After a failure nothing more is read.
TEST(MrtBadInput, NothingReadAfterTheFault)
{
  OstrelTest::MrtRouteList list;
  MrtParser parser(list);
  const std::string rib = Rib4(0x0a000000, 8, {{0, RouteAttrs({})}});
  EXPECT_FALSE(parser.Feed(rib.data(), rib.size()));
  // A complete and valid dump when taken alone, so its refusal can come only from the earlier
  // failure. The RIB record fed first had failed for want of a peer table.
  const std::string more = PeerIndexTable({{1}}) + rib;
  EXPECT_FALSE(parser.Feed(more.data(), more.size()));
  EXPECT_FALSE(parser.Finish());
  EXPECT_TRUE(list.routes.empty());
  EXPECT_EQ(parser.Report().records, 0u);
}

// Writes dumps to files and reads them back by path, which takes in the opening and the
// decompression that the tests on strings leave out. Each test gets its own fixture object and so
// its own directory.
class MrtFileTest : public ::testing::Test {
protected:
  // The stream is a temporary, gone at the end of its statement, so the file is flushed and closed
  // before the path is handed back. Writing a name again replaces the file.
  std::string Write(const std::string& name, const std::string& bytes)
  {
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Returns the routes handed on even when the read fails; expectWhole says which result the
  // caller counts on. The report is an out parameter so that tests can look into it afterwards.
  static std::vector<MrtRouteSeen> Read(const std::string& path, MrtReadReport& report, bool expectWhole = true)
  {
    OstrelTest::MrtRouteList list;
    EXPECT_EQ(ReadMrt(path, list, report), expectWhole) << report.problem;
    return list.routes;
  }
  // Routes of two peers; the second's entries padded with empty attributes
  // of type 0 to vary the records' lengths.
  static std::string Dump(int prefixes)
  {
    std::string dump = PeerIndexTable({{64500}, {64501}});
    // Seeded inside the function, so two calls with the same count give the same bytes.
    // FileFailures relies on this when it takes the size of another Dump(5000) as an offset.
    std::mt19937 rng(7);
    for (int i = 0; i < prefixes; ++i)
      dump += Rib4(0x0a000000 + (static_cast<uint32_t>(i) << 8), 24,
                   {{0, RouteAttrs({{kSequence, {64500, static_cast<uint32_t>(rng() % 100000)}}})},
                    {1, RouteAttrs({{kSequence, {64501, static_cast<uint32_t>(rng() % 100000)}}}) +
                            std::string(3 * (rng() % 20), '\0')}});
    return dump;
  }
  OstrelTest::TempDir dir;
};

TEST_F(MrtFileTest, PlainGzipAndBzip2ReadAlike)
{
  const std::string dump = Dump(3000);
  MrtReadReport plain, gz, bz;
  const auto routes = Read(Write("d.mrt", dump), plain);
  EXPECT_EQ(routes.size(), 3000u);
  EXPECT_EQ(plain.encoding, TextEncoding::Plain);
  // The routes are compared with those of the plain file. The bzip2 file below has a name that
  // does not tell its format, so the encoding must be found from the content.
  EXPECT_EQ(Read(Write("d.gz", OstrelTest::Gzip(dump)), gz), routes);
  EXPECT_EQ(gz.encoding, TextEncoding::Gzip);
  EXPECT_EQ(Read(Write("d.mrt.x", OstrelTest::Bzip2(dump, 1)), bz), routes);
  EXPECT_EQ(bz.encoding, TextEncoding::Bzip2);
  // One for each of the 3000 prefixes and one for the peer table.
  EXPECT_EQ(bz.records, 3001u);
}

// A compressed dump cut short fails with the offset in the file and where
// the damage begins in the dump; the routes before it are those of a whole
// read's first records.
TEST_F(MrtFileTest, CutCompressedDumpKeepsTheRecordsBefore)
{
  const std::string dump = Dump(3000);
  MrtReadReport whole;
  const auto all = Read(Write("d.mrt", dump), whole);
  for (const auto& [name, bytes] : {std::pair{"cut.gz", OstrelTest::Gzip(dump)}, std::pair{"cut.bz2", OstrelTest::Bzip2(dump, 1)}}) {
    SCOPED_TRACE(name);
    // Two thirds of the file ends inside the compressed stream, yet leaves enough to decompress
    // many records first.
    const std::string cut = bytes.substr(0, bytes.size() * 2 / 3);
    MrtReadReport report;
    const auto kept = Read(Write(name, cut), report, false);
    EXPECT_EQ(report.outcome, Outcome::Damaged);
    EXPECT_TRUE(report.cut);
    EXPECT_NE(report.problem.find("truncated"), std::string::npos) << report.problem;
    EXPECT_GT(report.fileOffset, 0u);
    EXPECT_LE(report.fileOffset, cut.size());
    // These two are fatal on failure: the comparison with all and the index kept.size() into it
    // below are valid only while fewer routes were kept than a whole read gives.
    ASSERT_GT(kept.size(), 100u);
    ASSERT_LT(kept.size(), all.size());
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), all.begin()));
    // The peer table is a record too but makes no route, hence the one more.
    EXPECT_EQ(report.records, kept.size() + 1);
    // The damage begins where the first record not read began.
    EXPECT_EQ(report.offset, all[kept.size()].offset);
    // Two offsets that must not be mixed up: how far the compressed file was read, and where the
    // first unread record begins in the decompressed dump.
    EXPECT_EQ(DescribeMrtFailure(name, report),
              std::string(name) + ": " + report.problem + " (at byte " + std::to_string(report.fileOffset) +
                  " of the file); the damage begins at byte " + std::to_string(report.offset) +
                  " of the decompressed dump, after " + std::to_string(report.records) + " records read whole");
  }
}

// Whether a failed read was only a cut: the file ends inside a compressed
// stream, or an uncompressed dump ends inside its last record. A dump cut
// inside an intact stream, damage of the stream and a malformed record are
// not cuts.
TEST_F(MrtFileTest, OnlyAFileThatEndsEarlyIsCut)
{
  const std::string dump = Dump(3000);
  // Seven bytes less end the dump inside its last record. The same bytes serve below both plain,
  // where the file itself is cut, and compressed, where the stream is intact and the read does not
  // count as cut.
  const std::string shortDump = dump.substr(0, dump.size() - 7);
  const std::string gz = OstrelTest::Gzip(dump);
  std::string flipped = gz;
  // A gzip stream ends with a 4-byte CRC-32 and a 4-byte length, so the sixth byte from the end
  // lies in the checksum. The data decompresses in full and fails at the check: damage, but no
  // cut.
  flipped[gz.size() - 6] = static_cast<char>(flipped[gz.size() - 6] ^ 0x01);  // the CRC-32
  // Peer 9 does not exist in a table of two. Another whole dump follows, so the fault is not at
  // the end of the file.
  const std::string badPeer = Dump(1500) + Rib4(0x0b000000, 8, {{9, RouteAttrs({})}}) + Dump(1500);
  const struct {
    const char* name;
    std::string bytes;
    Outcome outcome;
    // Not implied by the outcome: Malformed and Damaged both occur here with it true and with it
    // false.
    bool cut;
  } cases[] = {
    {"cut.mrt", shortDump, Outcome::Malformed, true},
    {"cut-header.mrt", dump + Record(13, 2, "").substr(0, 7), Outcome::Malformed, true},
    // Bytes after the dump whose header is of no type RFC 6396 defines,
    // claiming more bytes than follow: no record, so not a cut one.
    {"stray.mrt", dump + Record(99, 0, std::string(40, 'x')).substr(0, 30), Outcome::Malformed, false},
    {"cut.mrt.gz", gz.substr(0, gz.size() / 2), Outcome::Damaged, true},
    {"cut.mrt.bz2", OstrelTest::Bzip2(dump, 1).substr(0, 20000), Outcome::Damaged, true},
    {"cut-inside.mrt.gz", OstrelTest::Gzip(shortDump), Outcome::Malformed, false},
    {"cut-inside.mrt.bz2", OstrelTest::Bzip2(shortDump, 1), Outcome::Malformed, false},
    {"crc.mrt.gz", flipped, Outcome::Damaged, false},
    {"stray.mrt.gz", gz + "xyz", Outcome::Damaged, false},
    {"peer.mrt", badPeer, Outcome::Malformed, false},
    {"peer.mrt.gz", OstrelTest::Gzip(badPeer), Outcome::Malformed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MrtReadReport report;
    Read(Write(c.name, c.bytes), report, false);
    EXPECT_EQ(report.outcome, c.outcome) << report.problem;
    EXPECT_EQ(report.cut, c.cut) << report.problem;
  }
  MrtReadReport report;
  Read(Write("whole.mrt", dump), report);
  EXPECT_FALSE(report.cut);
}

TEST_F(MrtFileTest, FileFailures)
{
  // One report serves all the reads of this test, so each must start it afresh. The empty file at
  // the end shows it: its 0 records follow a read that counted 5001.
  MrtReadReport report;
  OstrelTest::MrtRouteList list;
  EXPECT_FALSE(ReadMrt(dir / "absent", list, report));
  EXPECT_EQ(report.outcome, Outcome::Unopened);
  // A match at position 0 means the text begins so. What follows is the reason for the failure,
  // which is left unchecked.
  EXPECT_EQ(DescribeMrtFailure("absent", report).rfind("absent: cannot open: ", 0), 0u);
  // A directory exists and can be opened, but reading from it fails, which is a different outcome
  // from a missing file.
  EXPECT_FALSE(ReadMrt(dir.Path(), list, report));
  EXPECT_EQ(report.outcome, Outcome::Unreadable);
  // A malformed record inside a compressed dump stops the reading there.
  const std::string bad = Dump(5000) + Rib4(0x0b000000, 8, {{9, RouteAttrs({})}}) + Dump(5000);
  EXPECT_EQ(Read(Write("bad.bz2", OstrelTest::Bzip2(bad, 1)), report, false).size(), 5000u);
  EXPECT_EQ(report.outcome, Outcome::Malformed);
  EXPECT_FALSE(report.cut);
  EXPECT_EQ(report.encoding, TextEncoding::Bzip2);
  EXPECT_NE(report.problem.find("names peer 9"), std::string::npos) << report.problem;
  // The offset counts in the decompressed dump, where the bad record begins directly after the
  // first 5000 prefixes.
  EXPECT_EQ(report.offset, Dump(5000).size());
  EXPECT_EQ(DescribeMrtFailure("bad.bz2", report),
            "bad.bz2: " + report.problem + "; the damage begins at byte " + std::to_string(Dump(5000).size()) +
                " of the decompressed dump, after 5001 records read whole");
  // Empty: whole, nothing in it.
  EXPECT_TRUE(Read(Write("empty", ""), report).empty());
  EXPECT_EQ(report.records, 0u);
}

// The file part of a failed read as the one failure record: each outcome,
// cut or not, and its words before the dump's part.
TEST(MrtFailureTest, FileFailureRecord)
{
  struct Case {
    Outcome outcome;
    bool cut;
    FailureStatus status;
    // Whether the record carries an offset in the file. The read and stream failures do; a file
    // that did not open and a malformed record do not, even though fileOffset is set to 40 in
    // every case.
    bool offset;
    const char* text;
  };
  const Case cases[] = {
    {Outcome::Whole, false, FailureStatus::None, false, "d.mrt"},
    {Outcome::Unopened, false, FailureStatus::Unopened, false, "d.mrt: cannot open: WHY"},
    {Outcome::Unreadable, false, FailureStatus::Unreadable, true, "d.mrt: cannot read at byte 40: WHY"},
    {Outcome::Damaged, false, FailureStatus::Damaged, true, "d.mrt: WHY (at byte 40 of the file)"},
    {Outcome::Damaged, true, FailureStatus::Cut, true, "d.mrt: WHY (at byte 40 of the file)"},
    {Outcome::Malformed, false, FailureStatus::Malformed, false, "d.mrt: WHY"},
    {Outcome::Malformed, true, FailureStatus::Cut, false, "d.mrt: WHY"},
  };
  for (const Case& c : cases) {
    MrtReadReport report;
    report.outcome = c.outcome;
    report.cut = c.cut;
    // The placeholder reason is searched for nothing; it shows where in each text the reason
    // lands, after "cannot open: " for instance, or directly after the name.
    report.problem = c.outcome == Outcome::Whole ? "" : "WHY";
    report.fileOffset = 40;
    report.offset = 300;
    report.records = 1;
    const Failure failure = MrtFileFailure("d.mrt", report);
    EXPECT_EQ(failure.status, c.status) << c.text;
    EXPECT_EQ(failure.offset.has_value(), c.offset) << c.text;
    EXPECT_EQ(failure.wording, FailureWording::ReasonFirst);
    EXPECT_EQ(Describe(failure), c.text);
    // The full line adds the dump's part to the record's text. A whole read gives an empty line,
    // although the record alone still prints the name, and an unopened file has no dump to speak
    // of. One record is written in the singular.
    std::string line = DescribeMrtFailure("d.mrt", report);
    if (c.outcome == Outcome::Whole)
      EXPECT_EQ(line, "");
    else if (c.outcome == Outcome::Unopened)
      EXPECT_EQ(line, c.text);
    else
      EXPECT_EQ(line,
                std::string(c.text) + "; the damage begins at byte 300 of the decompressed dump, after 1 record read whole");
  }
}

}  // namespace

// The time of the table: the first PEER_INDEX_TABLE's in TABLE_DUMP_V2
// (records before it of other kinds, and later tables, do not count), the
// first TABLE_DUMP record's in TABLE_DUMP (one of an unknown AFI, skipped,
// does not count); none in a dump of neither.
TEST(MrtRoutes, TableTimeIsThePeerIndexTablesOrTheFirstTableDumpRecords)
{
  // Writes the time, high byte first, over the first four bytes of an MRT header. The record is
  // taken by value, so rib and v1 can be stamped more than once with different times.
  const auto at = [](std::string record, uint32_t time) {
    record[0] = static_cast<char>(time >> 24);
    record[1] = static_cast<char>(time >> 16);
    record[2] = static_cast<char>(time >> 8);
    record[3] = static_cast<char>(time);
    return record;
  };
  const std::string rib = Rib4(0x0a000000, 8, {{0, RouteAttrs({{kSequence, {7}}})}});
  const std::string v1 = TableDump4(0x0a000000, 8, 0xc0000201, 701, RouteAttrs({{kSequence, {701}}}, 2));
  struct Case {
    const char* what;
    std::string dump;
    // Empty when the dump has no table, which keeps that case apart from a table whose time is 0.
    std::optional<uint32_t> time;
  };
  const Case cases[] = {
    {"v2", at(Record(16, 4, "x"), 5) + at(PeerIndexTable({{64500}}), 1400824800) + at(rib, 1400900000) +
             at(PeerIndexTable({{64501}}), 1500000000) + rib,
     1400824800},
    {"v1", at(Record(kTableDump, 3, "a"), 7) + at(v1, 1209624298) + at(v1, 1300000000), 1209624298},
    {"neither", at(Record(16, 4, "x"), 5), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parse = ParseMrt(c.dump);
    ASSERT_TRUE(parse.whole) << parse.report.problem;
    // In "v2" the 5 of the BGP4MP record, the RIB record's 1400900000 and the second table's
    // 1500000000 must all lose to 1400824800. In "v1" the skipped record's 7 comes first and still
    // must not be taken.
    EXPECT_EQ(parse.report.tableTime, c.time);
  }
}
