// Writing MRT routing table dumps (RFC 6396, RFC 8050) byte by byte, for the
// tests and fuzz seeds of the MRT reader: records, the PEER_INDEX_TABLE, RIB
// records of either format, and the BGP path attributes that matter to
// origins. Every function returns the bytes; nothing is checked, so that
// broken forms can be written as easily as sound ones.
#ifndef OSTREL_TEST_MRTWRITE_HH
#define OSTREL_TEST_MRTWRITE_HH

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OstrelTest::Mrt {

inline void Put8(std::string& out, unsigned v) { out.push_back(static_cast<char>(v & 0xff)); }
inline void Put16(std::string& out, unsigned v)
{
  Put8(out, v >> 8);
  Put8(out, v);
}
inline void Put32(std::string& out, uint32_t v)
{
  Put16(out, v >> 16);
  Put16(out, v & 0xffff);
}

// Segment types of AS_PATH and AS4_PATH.
enum SegmentType : uint8_t { kSet = 1, kSequence = 2, kConfedSequence = 3, kConfedSet = 4 };

struct Segment {
  uint8_t type = kSequence;
  std::vector<uint32_t> ases;
};
using Path = std::vector<Segment>;

// The value of an AS_PATH or AS4_PATH with AS numbers of asBytes (2 or 4).
inline std::string PathValue(const Path& path, unsigned asBytes)
{
  std::string out;
  for (const Segment& s : path) {
    Put8(out, s.type);
    Put8(out, static_cast<unsigned>(s.ases.size()));
    for (uint32_t as : s.ases)
      asBytes == 2 ? Put16(out, as) : Put32(out, as);
  }
  return out;
}

// One path attribute; the extended-length form when asked or needed.
inline std::string Attribute(uint8_t flags, uint8_t type, const std::string& value, bool extended = false)
{
  extended = extended || value.size() > 255;
  std::string out;
  Put8(out, extended ? flags | 0x10 : flags & ~0x10);
  Put8(out, type);
  extended ? Put16(out, static_cast<unsigned>(value.size())) : Put8(out, static_cast<unsigned>(value.size()));
  return out + value;
}

constexpr uint8_t kWellKnown = 0x40;           // transitive
constexpr uint8_t kOptionalTransitive = 0xc0;  // optional, transitive
constexpr uint8_t kOptional = 0x80;            // optional, non-transitive

inline std::string OriginAttr() { return Attribute(kWellKnown, 1, std::string(1, '\0')); }
inline std::string NextHopAttr() { return Attribute(kWellKnown, 3, std::string("\xc0\x00\x02\x01", 4)); }
inline std::string AsPathAttr(const Path& path, unsigned asBytes = 4, bool extended = false)
{
  return Attribute(kWellKnown, 2, PathValue(path, asBytes), extended);
}
inline std::string As4PathAttr(const Path& path) { return Attribute(kOptionalTransitive, 17, PathValue(path, 4)); }
// AGGREGATOR of a 2-byte session (AS, address) and AS4_AGGREGATOR.
inline std::string AggregatorAttr2(uint16_t as)
{
  std::string v;
  Put16(v, as);
  Put32(v, 0xc0000201);
  return Attribute(kOptionalTransitive, 7, v);
}
inline std::string As4AggregatorAttr(uint32_t as)
{
  std::string v;
  Put32(v, as);
  Put32(v, 0xc0000201);
  return Attribute(kOptionalTransitive, 18, v);
}
// The usual attributes of a route with this AS_PATH.
inline std::string RouteAttrs(const Path& path, unsigned asBytes = 4)
{
  return OriginAttr() + AsPathAttr(path, asBytes) + NextHopAttr();
}

// One record: the common header and the body.
inline std::string Record(uint16_t type, uint16_t subtype, const std::string& body, uint32_t time = 1400824800)
{
  std::string out;
  Put32(out, time);
  Put16(out, type);
  Put16(out, subtype);
  Put32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

constexpr uint16_t kTableDump = 12;
constexpr uint16_t kTableDumpV2 = 13;
constexpr uint16_t kPeerIndexTable = 1;
constexpr uint16_t kRibIpv4 = 2;
constexpr uint16_t kRibIpv6 = 4;
constexpr uint16_t kRibIpv4AddPath = 8;
constexpr uint16_t kRibIpv6AddPath = 10;

struct Peer {
  uint32_t as = 0;
  bool ipv6 = false;  // address of 16 bytes
  bool as4 = true;    // AS of 4 bytes
  uint32_t address = 0xc0000200;  // IPv4, or the last 4 bytes of an IPv6 one
};

inline std::string PeerIndexTable(const std::vector<Peer>& peers, const std::string& view = "")
{
  std::string body;
  Put32(body, 0x0a000001);
  Put16(body, static_cast<unsigned>(view.size()));
  body += view;
  Put16(body, static_cast<unsigned>(peers.size()));
  for (const Peer& p : peers) {
    Put8(body, (p.ipv6 ? 1 : 0) | (p.as4 ? 2 : 0));
    Put32(body, p.address);
    if (p.ipv6) {
      Put32(body, 0x20010db8);
      Put32(body, 0);
      Put32(body, 0);
    }
    Put32(body, p.address);
    p.as4 ? Put32(body, p.as) : Put16(body, p.as);
  }
  return Record(kTableDumpV2, kPeerIndexTable, body);
}

struct Entry {
  uint16_t peer = 0;
  std::string attributes;
  uint32_t pathId = 0;  // written in the ADD-PATH forms only
};

// A prefix as its significant bytes: the first (length + 7) / 8 of bytes.
template <size_t N>
inline std::string PrefixBytes(const std::array<uint8_t, N>& bytes, unsigned length)
{
  return std::string(reinterpret_cast<const char*>(bytes.data()), (length + 7) / 8);
}

inline std::string RibBody(unsigned length, const std::string& prefixBytes, const std::vector<Entry>& entries,
                           bool addPath, uint32_t sequence = 0)
{
  std::string body;
  Put32(body, sequence);
  Put8(body, length);
  body += prefixBytes;
  Put16(body, static_cast<unsigned>(entries.size()));
  for (const Entry& e : entries) {
    Put16(body, e.peer);
    Put32(body, 1400000000);
    if (addPath)
      Put32(body, e.pathId);
    Put16(body, static_cast<unsigned>(e.attributes.size()));
    body += e.attributes;
  }
  return body;
}

inline std::string Rib4(uint32_t network, unsigned length, const std::vector<Entry>& entries, bool addPath = false)
{
  const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(network >> 24), static_cast<uint8_t>(network >> 16),
                                     static_cast<uint8_t>(network >> 8), static_cast<uint8_t>(network)};
  return Record(kTableDumpV2, addPath ? kRibIpv4AddPath : kRibIpv4,
                RibBody(length, PrefixBytes(bytes, length), entries, addPath));
}

inline std::string Rib6(const std::array<uint8_t, 16>& network, unsigned length, const std::vector<Entry>& entries,
                        bool addPath = false)
{
  return Record(kTableDumpV2, addPath ? kRibIpv6AddPath : kRibIpv6,
                RibBody(length, PrefixBytes(network, length), entries, addPath));
}

// A TABLE_DUMP record of AFI_IPv4 (network, peer as IPv4 numbers) or AFI_IPv6
// (16-byte network, peer address 2001:db8::peer).
inline std::string TableDumpBody(const std::string& network, unsigned length, const std::string& peerAddress,
                                 uint16_t peerAs, const std::string& attributes)
{
  std::string body;
  Put16(body, 0);  // view
  Put16(body, 0);  // sequence
  body += network;
  Put8(body, length);
  Put8(body, 1);  // status
  Put32(body, 1209624298);
  body += peerAddress;
  Put16(body, peerAs);
  Put16(body, static_cast<unsigned>(attributes.size()));
  return body + attributes;
}

inline std::string TableDump4(uint32_t network, unsigned length, uint32_t peer, uint16_t peerAs,
                              const std::string& attributes)
{
  std::string net, addr;
  Put32(net, network);
  Put32(addr, peer);
  return Record(kTableDump, 1, TableDumpBody(net, length, addr, peerAs, attributes), 1209624298);
}

inline std::string TableDump6(const std::array<uint8_t, 16>& network, unsigned length, uint32_t peer, uint16_t peerAs,
                              const std::string& attributes)
{
  std::string addr;
  Put32(addr, 0x20010db8);
  Put32(addr, 0);
  Put32(addr, 0);
  Put32(addr, peer);
  return Record(kTableDump, 2,
                TableDumpBody(std::string(reinterpret_cast<const char*>(network.data()), 16), length, addr, peerAs,
                              attributes),
                1209624298);
}

}  // namespace OstrelTest::Mrt

#endif
