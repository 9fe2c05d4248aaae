#include "ostrel/inputs/MrtReader.hh"

#include <algorithm>
#include <array>
#include <type_traits>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace Ravek::Ostrel {

namespace {

// Record types and subtypes (RFC 6396 section 4, RFC 8050 section 4).
constexpr uint16_t kTableDump = 12;
constexpr uint16_t kTableDumpV2 = 13;
constexpr uint16_t kAfiIpv4 = 1;
constexpr uint16_t kAfiIpv6 = 2;
constexpr uint16_t kPeerIndexTable = 1;
constexpr uint16_t kRibIpv4Unicast = 2;
constexpr uint16_t kRibIpv6Unicast = 4;
constexpr uint16_t kRibIpv4UnicastAddPath = 8;
constexpr uint16_t kRibIpv6UnicastAddPath = 10;

constexpr size_t kHeaderBytes = kMrtHeaderBytes;

// Path attributes and AS_PATH segment types (RFC 4271, RFC 5065, RFC 6793).
constexpr uint8_t kAttrExtendedLength = 0x10;
constexpr uint8_t kAsPath = 2;
constexpr uint8_t kAggregator = 7;
constexpr uint8_t kAs4Path = 17;
constexpr uint8_t kAs4Aggregator = 18;
constexpr uint8_t kAsSet = 1;
constexpr uint8_t kAsSequence = 2;
constexpr uint8_t kAsConfedSequence = 3;
constexpr uint8_t kAsConfedSet = 4;
constexpr uint32_t kAsTrans = 23456;

// TABLE_DUMP peers are told apart by address and AS; more than a 2-byte
// peer index could name is not a dump.
constexpr size_t kMaxTableDumpPeers = 65536;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p)
{
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

const char* KindName(uint16_t type, uint16_t subtype, bool& known)
{
  known = true;
  switch (type) {
  case kTableDump:
    if (subtype == kAfiIpv4)
      return "TABLE_DUMP AFI_IPv4";
    if (subtype == kAfiIpv6)
      return "TABLE_DUMP AFI_IPv6";
    known = false;
    return "TABLE_DUMP";
  case kTableDumpV2:
    switch (subtype) {
    case 1: return "TABLE_DUMP_V2 PEER_INDEX_TABLE";
    case 2: return "TABLE_DUMP_V2 RIB_IPV4_UNICAST";
    case 3: return "TABLE_DUMP_V2 RIB_IPV4_MULTICAST";
    case 4: return "TABLE_DUMP_V2 RIB_IPV6_UNICAST";
    case 5: return "TABLE_DUMP_V2 RIB_IPV6_MULTICAST";
    case 6: return "TABLE_DUMP_V2 RIB_GENERIC";
    case 8: return "TABLE_DUMP_V2 RIB_IPV4_UNICAST_ADDPATH";
    case 9: return "TABLE_DUMP_V2 RIB_IPV4_MULTICAST_ADDPATH";
    case 10: return "TABLE_DUMP_V2 RIB_IPV6_UNICAST_ADDPATH";
    case 11: return "TABLE_DUMP_V2 RIB_IPV6_MULTICAST_ADDPATH";
    case 12: return "TABLE_DUMP_V2 RIB_GENERIC_ADDPATH";
    default: known = false; return "TABLE_DUMP_V2";
    }
  case 11: known = false; return "OSPFv2";
  case 16: known = false; return "BGP4MP";
  case 17: known = false; return "BGP4MP_ET";
  case 32: known = false; return "ISIS";
  case 33: known = false; return "ISIS_ET";
  case 48: known = false; return "OSPFv3";
  case 49: known = false; return "OSPFv3_ET";
  default: known = false; return nullptr;
  }
}

// A fault in the dump: the reason and the offset of the faulty field in the
// decompressed dump. Thrown inside a record, caught where the record began.
struct Fault {
  std::string reason;
  uint64_t at;
};

// The bytes of one record (or of a part of it) and their offset in the dump.
class Bytes {
public:
  Bytes(const uint8_t* begin, const uint8_t* end, uint64_t offset) : _p(begin), _end(end), _base(begin), _offset(offset) {}

  size_t Left() const { return static_cast<size_t>(_end - _p); }
  bool Empty() const { return _p == _end; }
  uint64_t Offset() const { return _offset + static_cast<uint64_t>(_p - _base); }
  const uint8_t* Pos() const { return _p; }

  // The next n bytes, or a fault naming what was wanted.
  const uint8_t* Take(size_t n, const char* what)
  {
    if (Left() < n)
      throw Fault{std::string(what) + " needs " + std::to_string(n) + " bytes, " + std::to_string(Left()) +
                      " are left",
                  Offset()};
    const uint8_t* p = _p;
    _p += n;
    return p;
  }
  uint8_t U8(const char* what) { return *Take(1, what); }
  uint16_t U16(const char* what) { return Get16(Take(2, what)); }
  uint32_t U32(const char* what) { return Get32(Take(4, what)); }
  // The next n bytes as a part of their own.
  Bytes Sub(size_t n, const char* what)
  {
    const uint64_t at = Offset();
    const uint8_t* p = Take(n, what);
    return Bytes(p, p + n, at);
  }

private:
  const uint8_t* _p;
  const uint8_t* _end;
  const uint8_t* _base;
  uint64_t _offset;
};

// What the origins of an entry depend on, from its attributes.
struct PathAttributes {
  Bytes asPath{nullptr, nullptr, 0};
  Bytes as4Path{nullptr, nullptr, 0};
  bool hasAsPath = false;
  bool hasAs4Path = false;
  bool hasAggregator = false;
  bool hasAs4Aggregator = false;
  uint32_t aggregatorAs = 0;
};

PathAttributes ScanAttributes(Bytes attrs, bool twoByteAs)
{
  PathAttributes found;
  while (!attrs.Empty()) {
    const uint64_t at = attrs.Offset();
    const uint8_t flags = attrs.U8("an attribute's flags");
    const uint8_t type = attrs.U8("an attribute's type");
    const size_t length =
        (flags & kAttrExtendedLength) ? attrs.U16("an attribute's length") : attrs.U8("an attribute's length");
    if (attrs.Left() < length)
      throw Fault{"the attribute of type " + std::to_string(type) + " claims " + std::to_string(length) +
                      " bytes, only " + std::to_string(attrs.Left()) + " of the entry's attributes are left",
                  at};
    Bytes value = attrs.Sub(length, "");
    switch (type) {
    case kAsPath:
      if (!found.hasAsPath)
        found.asPath = value, found.hasAsPath = true;
      break;
    case kAs4Path:
      if (!found.hasAs4Path)
        found.as4Path = value, found.hasAs4Path = true;
      break;
    case kAggregator:
      // 2-byte AS and address on a 2-byte session; a malformed one is
      // discarded (RFC 7606 section 7.7).
      if (!found.hasAggregator && twoByteAs && length == 6)
        found.aggregatorAs = Get16(value.Pos()), found.hasAggregator = true;
      break;
    case kAs4Aggregator:
      if (!found.hasAs4Aggregator && length == 8)
        found.hasAs4Aggregator = true;
      break;
    default: break;
    }
  }
  return found;
}

// One walk over the segments of an AS path: whether they are well formed, the
// AS count of RFC 4271 section 9.1.2.2 and RFC 5065 (an AS_SET is one,
// confederation segments none), and the last segment that is neither a
// confederation segment nor empty.
struct PathShape {
  bool wellFormed = true;
  std::string fault;  // when not well formed
  uint64_t faultAt = 0;
  uint32_t count = 0;
  const uint8_t* last = nullptr;  // the ASes of that segment
  uint8_t lastType = 0;
  uint8_t lastCount = 0;
};

PathShape Walk(Bytes path, size_t asBytes, bool emptySegmentIsMalformed)
{
  PathShape shape;
  while (!path.Empty()) {
    const uint64_t at = path.Offset();
    auto malformed = [&](std::string why) {
      shape.wellFormed = false;
      shape.fault = std::move(why);
      shape.faultAt = at;
      return shape;
    };
    if (path.Left() < 2)
      return malformed("a path segment's header is cut short (1 byte is left)");
    const uint8_t* head = path.Take(2, "");
    const uint8_t type = head[0];
    const uint8_t n = head[1];
    if (type < kAsSet || type > kAsConfedSet)
      return malformed("a path segment of unknown type " + std::to_string(type));
    if (path.Left() < n * asBytes)
      return malformed("a path segment claims " + std::to_string(n) + " ASes of " + std::to_string(asBytes) +
                       " bytes, " + std::to_string(path.Left()) + " bytes of the attribute are left");
    if (n == 0 && emptySegmentIsMalformed)
      return malformed("a path segment holds no AS");
    const uint8_t* ases = path.Take(n * asBytes, "");
    if (type == kAsConfedSequence || type == kAsConfedSet || n == 0)
      continue;
    shape.count += type == kAsSet ? 1 : n;
    shape.last = ases;
    shape.lastType = type;
    shape.lastCount = n;
  }
  return shape;
}

// The origins a path's shape gives, appended to out; false when it has none.
bool AppendOrigins(const PathShape& shape, size_t asBytes, std::vector<uint32_t>& out)
{
  if (shape.last == nullptr)
    return false;
  auto as = [&](unsigned i) {
    const uint8_t* p = shape.last + i * asBytes;
    return asBytes == 2 ? uint32_t{Get16(p)} : Get32(p);
  };
  if (shape.lastType == kAsSequence) {
    out.push_back(as(shape.lastCount - 1u));
    return true;
  }
  for (unsigned i = 0; i < shape.lastCount; ++i)
    out.push_back(as(i));
  return true;
}

class PeerKeyHash {
public:
  size_t operator()(const std::pair<std::array<uint8_t, 17>, uint32_t>& key) const
  {
    uint64_t h = key.second * 0x9e3779b97f4a7c15ULL;
    for (uint8_t b : key.first)
      h = (h ^ b) * 0x100000001b3ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace

std::string DescribeMrtKind(uint16_t type, uint16_t subtype)
{
  bool known = false;
  const char* name = KindName(type, subtype, known);
  if (known)
    return name;
  if (name == nullptr)
    return "type " + std::to_string(type) + " (subtype " + std::to_string(subtype) + ")";
  return std::string(name) + " (subtype " + std::to_string(subtype) + ")";
}

std::string DescribeMrtRead(const MrtReadReport& r)
{
  std::string text = std::to_string(r.records);
  text.append(" MRT records, ").append(std::to_string(r.ribEntries));
  text.append(" RIB entries, ").append(std::to_string(r.routes4));
  text.append(" IPv4 and ").append(std::to_string(r.routes6)).append(" IPv6 prefixes");
  if (r.skippedRecords > 0) {
    text.append("; skipped ").append(std::to_string(r.skippedRecords)).append(":");
    uint64_t listed = 0;
    for (const MrtSkipped& s : r.skipped) {
      text.append(" ").append(std::to_string(s.records)).append(" ");
      text.append(DescribeMrtKind(s.type, s.subtype)).append(",");
      listed += s.records;
    }
    if (listed < r.skippedRecords)
      text.append(" ").append(std::to_string(r.skippedRecords - listed)).append(" of other kinds,");
    text.pop_back();
  }
  return text;
}

Failure MrtFileFailure(const std::string& path, const MrtReadReport& r)
{
  using Outcome = MrtReadReport::Outcome;
  Failure failure;
  failure.path = path;
  failure.reason = r.problem;
  failure.wording = FailureWording::ReasonFirst;
  switch (r.outcome) {
  case Outcome::Whole: break;
  case Outcome::Unopened: failure.status = FailureStatus::Unopened; break;
  case Outcome::Unreadable:
    failure.status = FailureStatus::Unreadable;
    failure.offset = r.fileOffset;
    break;
  case Outcome::Damaged:
    failure.status = r.cut ? FailureStatus::Cut : FailureStatus::Damaged;
    failure.offset = r.fileOffset;
    break;
  case Outcome::Malformed: failure.status = r.cut ? FailureStatus::Cut : FailureStatus::Malformed; break;
  }
  return failure;
}

std::string DescribeMrtFailure(const std::string& path, const MrtReadReport& r)
{
  using Outcome = MrtReadReport::Outcome;
  if (r.outcome == Outcome::Whole)
    return {};
  std::string text = Describe(MrtFileFailure(path, r));
  if (r.outcome == Outcome::Unopened)
    return text;
  text.append("; the damage begins at byte ").append(std::to_string(r.offset));
  text.append(" of the decompressed dump, after ").append(std::to_string(r.records));
  return text.append(r.records == 1 ? " record read whole" : " records read whole");
}

bool LooksLikeMrt(std::string_view bytes)
{
  if (bytes.size() < kHeaderBytes)
    return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint16_t type = Get16(p + 4);
  bool known = false;
  return KindName(type, Get16(p + 6), known) != nullptr;
}

struct MrtParser::State {
  explicit State(MrtRouteSink& s) : sink(s) {}

  MrtRouteSink& sink;
  MrtReadReport report;
  bool failed = false;
  bool endedInsideRecord = false;  // Finish failed because the dump ends inside a record of a known type

  // The record being read: its header (once known) and, for a record of a
  // kind read whose bytes span pieces, its bytes so far (header included).
  uint64_t position = 0;     // bytes of the dump seen so far
  uint64_t recordStart = 0;  // offset of the record being read
  std::vector<uint8_t> carry;
  uint64_t skipLeft = 0;     // bytes of a skipped record still to pass

  // The peers: those of the PEER_INDEX_TABLE in force (their AS), or the
  // TABLE_DUMP peers seen so far.
  bool havePeerTable = false;
  std::vector<uint32_t> peerAs;
  std::unordered_map<std::pair<std::array<uint8_t, 17>, uint32_t>, uint32_t, PeerKeyHash> tableDumpPeers;
  std::vector<uint32_t> peerStamp;  // route stamp of the last route that counted the peer
  uint32_t stamp = 1;

  // The route being gathered.
  bool pending = false;
  bool pendingIpv6 = false;
  bool pendingTableDump = false;  // whose peers are TABLE_DUMP ones
  Ipv4Family::Key pending4{};
  Ipv6Family::Key pending6{};
  unsigned pendingLength = 0;
  uint64_t pendingOffset = 0;
  uint32_t pendingPeers = 0;
  uint32_t pendingEntries = 0;
  std::vector<uint32_t> origins;

  // The record being read: its entries' origins and peers, added to the
  // route once the whole record is read.
  std::vector<uint32_t> entryOrigins;
  std::vector<uint16_t> entryPeers;

  bool Feed(const uint8_t* p, const uint8_t* end);
  void Record(const uint8_t* record, size_t size);
  void Skip(uint16_t type, uint16_t subtype);
  void PeerIndexTable(Bytes body);
  void RibV2(Bytes body, bool ipv6, bool addPath);
  void TableDump(Bytes body, bool ipv6);
  void EntryOrigins(Bytes attrs, bool tableDump, uint32_t peerAs);
  template <typename Key>
  void Begin(bool ipv6, bool tableDump, const Key& network, unsigned length);
  void Count(uint32_t peer);
  void AddOrigins(uint32_t entries);
  void Flush();
  template <typename F>
  void HandOn(const typename F::Key& network);
  void Fail(MrtReadReport::Outcome outcome, std::string problem, uint64_t offset);

  static bool Read(uint16_t type, uint16_t subtype)
  {
    if (type == kTableDump)
      return subtype == kAfiIpv4 || subtype == kAfiIpv6;
    return type == kTableDumpV2 && (subtype == kPeerIndexTable || subtype == kRibIpv4Unicast ||
                                    subtype == kRibIpv6Unicast || subtype == kRibIpv4UnicastAddPath ||
                                    subtype == kRibIpv6UnicastAddPath);
  }
};

MrtParser::MrtParser(MrtRouteSink& sink) : _state(std::make_unique<State>(sink)) {}
MrtParser::~MrtParser() = default;

const MrtReadReport& MrtParser::Report() const { return _state->report; }

bool MrtParser::Feed(const char* data, size_t size)
{
  if (_state->failed)
    return false;
  const auto* p = reinterpret_cast<const uint8_t*>(data);
  return _state->Feed(p, p + size);
}

bool MrtParser::Finish()
{
  State& s = *_state;
  if (s.failed)
    return false;
  if (!s.carry.empty() || s.skipLeft > 0) {
    const uint64_t have = s.position - s.recordStart;
    std::string what = "the dump ends inside the record at offset " + std::to_string(s.recordStart);
    // A cut record is one of a type that RFC 6396 defines (or one whose
    // header is cut too); one of an unknown type is bytes that are no
    // record, whose length field may say anything.
    bool known = true;
    if (s.carry.size() >= kHeaderBytes || s.skipLeft > 0) {
      known = KindName(Get16(s.carry.data() + 4), Get16(s.carry.data() + 6), known) != nullptr;
      const uint64_t total = s.skipLeft > 0 ? have + s.skipLeft : kHeaderBytes + Get32(s.carry.data() + 8);
      what += " (" + DescribeMrtKind(Get16(s.carry.data() + 4), Get16(s.carry.data() + 6)) + "): " +
              std::to_string(have) + " of its " + std::to_string(total) + " bytes are there";
    } else {
      what += ": " + std::to_string(have) + " of the 12 bytes of its header are there";
    }
    s.Fail(MrtReadReport::Outcome::Malformed, what + "; it is cut short", s.recordStart);
    s.endedInsideRecord = known;
    return false;
  }
  s.Flush();
  return true;
}

void MrtParser::Abandon(MrtReadReport::Outcome outcome, const std::string& problem)
{
  State& s = *_state;
  if (s.failed)
    return;
  s.Fail(outcome, problem, s.carry.empty() && s.skipLeft == 0 ? s.position : s.recordStart);
}

void MrtParser::State::Fail(MrtReadReport::Outcome outcome, std::string problem, uint64_t offset)
{
  Flush();
  failed = true;
  report.outcome = outcome;
  report.problem = std::move(problem);
  report.offset = offset;
}

// Records wholly inside the piece are read where they are; a record that
// spans pieces is gathered in carry, its header first. Skipped records are
// passed over without being kept.
bool MrtParser::State::Feed(const uint8_t* p, const uint8_t* end)
{
  // The skipped record's header stays in carry until the record ends, so
  // that its kind can be told if the dump ends inside it.
  while (p < end) {
    if (skipLeft > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(skipLeft, static_cast<uint64_t>(end - p)));
      p += n;
      position += n;
      skipLeft -= n;
      if (skipLeft == 0) {
        Skip(Get16(carry.data() + 4), Get16(carry.data() + 6));
        carry.clear();
      }
      continue;
    }
    const size_t avail = static_cast<size_t>(end - p);
    const uint8_t* header;
    if (carry.empty()) {
      recordStart = position;
      if (avail < kHeaderBytes) {
        carry.assign(p, end);
        position += avail;
        return true;
      }
      header = p;
    } else if (carry.size() < kHeaderBytes) {
      const size_t n = std::min(avail, kHeaderBytes - carry.size());
      carry.insert(carry.end(), p, p + n);
      p += n;
      position += n;
      if (carry.size() < kHeaderBytes)
        return true;
      header = carry.data();
    } else {
      header = carry.data();
    }

    const uint16_t type = Get16(header + 4);
    const uint16_t subtype = Get16(header + 6);
    const uint32_t length = Get32(header + 8);
    const uint64_t total = kHeaderBytes + uint64_t{length};
    if (!Read(type, subtype)) {
      // Keep the header alone and pass over the rest.
      if (carry.empty()) {
        carry.assign(p, p + kHeaderBytes);
        p += kHeaderBytes;
        position += kHeaderBytes;
      }
      skipLeft = length;
      if (skipLeft == 0) {
        Skip(type, subtype);
        carry.clear();
      }
      continue;
    }
    if (length > kMaxMrtRecordBytes) {
      Fail(MrtReadReport::Outcome::Malformed,
           "the " + DescribeMrtKind(type, subtype) + " record at offset " + std::to_string(recordStart) +
               " claims " + std::to_string(length) + " bytes, more than the " +
               std::to_string(kMaxMrtRecordBytes) + " this reader takes for one record",
           recordStart);
      return false;
    }
    if (carry.empty()) {
      if (avail >= total) {
        Record(p, static_cast<size_t>(total));
        if (failed)
          return false;
        p += total;
        position += total;
        continue;
      }
      carry.assign(p, end);
      position += avail;
      return true;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(total - carry.size(), static_cast<uint64_t>(end - p)));
    carry.insert(carry.end(), p, p + n);
    p += n;
    position += n;
    if (carry.size() < total)
      return true;
    Record(carry.data(), carry.size());
    carry.clear();
    if (failed)
      return false;
  }
  return true;
}

void MrtParser::State::Skip(uint16_t type, uint16_t subtype)
{
  ++report.records;
  ++report.skippedRecords;
  for (MrtSkipped& s : report.skipped)
    if (s.type == type && s.subtype == subtype) {
      ++s.records;
      return;
    }
  if (report.skipped.size() < MrtReadReport::kMaxSkippedKinds)
    report.skipped.push_back({type, subtype, 1});
}

// One whole record of a kind read, header included.
void MrtParser::State::Record(const uint8_t* record, size_t size)
{
  const uint16_t type = Get16(record + 4);
  const uint16_t subtype = Get16(record + 6);
  Bytes body(record + kHeaderBytes, record + size, recordStart + kHeaderBytes);
  try {
    if (type == kTableDump) {
      TableDump(body, subtype == kAfiIpv6);
    } else if (subtype == kPeerIndexTable) {
      PeerIndexTable(body);
    } else {
      RibV2(body, subtype == kRibIpv6Unicast || subtype == kRibIpv6UnicastAddPath,
            subtype == kRibIpv4UnicastAddPath || subtype == kRibIpv6UnicastAddPath);
    }
  } catch (const Fault& fault) {
    Fail(MrtReadReport::Outcome::Malformed,
         "the " + DescribeMrtKind(type, subtype) + " record at offset " + std::to_string(recordStart) +
             " is malformed at offset " + std::to_string(fault.at) + ": " + fault.reason,
         recordStart);
    return;
  }
  if (!report.tableTime && (type == kTableDump || subtype == kPeerIndexTable))
    report.tableTime = Get32(record);
  ++report.records;
}

// RFC 6396 section 4.3.1.
void MrtParser::State::PeerIndexTable(Bytes body)
{
  body.Take(4, "the collector BGP ID");
  const uint16_t nameLength = body.U16("the view name length");
  body.Take(nameLength, "the view name");
  const uint16_t count = body.U16("the peer count");
  std::vector<uint32_t> as;
  as.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const uint8_t peerType = body.U8("a peer type");
    body.Take(4, "a peer BGP ID");
    body.Take((peerType & 0x01) ? 16 : 4, "a peer address");
    as.push_back((peerType & 0x02) ? body.U32("a peer AS") : body.U16("a peer AS"));
  }
  if (!body.Empty())
    throw Fault{std::to_string(body.Left()) + " bytes follow the last of its " + std::to_string(count) + " peers",
                body.Offset()};
  Flush();
  peerAs = std::move(as);
  havePeerTable = true;
  ++report.peerIndexTables;
  report.peers = peerAs.size();
  peerStamp.assign(std::max(peerAs.size(), tableDumpPeers.size()), 0);
  stamp = 1;
}

namespace {

// A prefix of length bits whose significant bytes are at bytes (the rest
// zero), as a key of the family with bits beyond length clear.
Ipv4Family::Key Ipv4Key(const uint8_t* bytes, size_t n, unsigned length)
{
  uint8_t full[4] = {};
  std::memcpy(full, bytes, n);
  return Ipv4Family::Masked(Get32(full), length);
}

Ipv6Family::Key Ipv6Key(const uint8_t* bytes, size_t n, unsigned length)
{
  uint8_t full[16] = {};
  std::memcpy(full, bytes, n);
  return Ipv6Family::Masked(Ipv6Address::FromBytes(full), length);
}

}  // namespace

// RFC 6396 section 4.3.2, RFC 8050 section 4.1.
void MrtParser::State::RibV2(Bytes body, bool ipv6, bool addPath)
{
  body.Take(4, "the sequence number");
  const uint64_t lengthAt = body.Offset();
  const unsigned length = body.U8("the prefix length");
  const unsigned bits = ipv6 ? 128 : 32;
  if (length > bits)
    throw Fault{"the prefix length " + std::to_string(length) + " is above " + std::to_string(bits), lengthAt};
  const size_t n = (length + 7) / 8;
  const uint8_t* prefix = body.Take(n, "the prefix");
  const uint16_t count = body.U16("the entry count");
  if (!havePeerTable)
    throw Fault{"a RIB record comes before any PEER_INDEX_TABLE", lengthAt};
  entryOrigins.clear();
  entryPeers.clear();
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t at = body.Offset();
    const uint16_t peer = body.U16("a RIB entry's peer index");
    if (peer >= peerAs.size())
      throw Fault{"RIB entry " + std::to_string(i + 1) + " names peer " + std::to_string(peer) +
                      ", the PEER_INDEX_TABLE holds " + std::to_string(peerAs.size()),
                  at};
    body.Take(addPath ? 8 : 4, addPath ? "a RIB entry's originated time and path identifier"
                                       : "a RIB entry's originated time");
    const uint16_t attrLength = body.U16("a RIB entry's attribute length");
    if (body.Left() < attrLength)
      throw Fault{"RIB entry " + std::to_string(i + 1) + " claims " + std::to_string(attrLength) +
                      " bytes of attributes, " + std::to_string(body.Left()) + " are left in the record",
                  at};
    EntryOrigins(body.Sub(attrLength, ""), false, peerAs[peer]);
    entryPeers.push_back(peer);
  }
  if (!body.Empty())
    throw Fault{std::to_string(body.Left()) + " bytes follow the last of its " + std::to_string(count) +
                    " RIB entries",
                body.Offset()};

  if (ipv6)
    Begin(true, false, Ipv6Key(prefix, n, length), length);
  else
    Begin(false, false, Ipv4Key(prefix, n, length), length);
  for (uint16_t peer : entryPeers)
    Count(peer);
  AddOrigins(count);
  ++report.ribRecords;
}

// RFC 6396 section 4.2.
void MrtParser::State::TableDump(Bytes body, bool ipv6)
{
  const size_t addressBytes = ipv6 ? 16 : 4;
  body.Take(4, "the view and sequence numbers");
  const uint8_t* prefix = body.Take(addressBytes, "the prefix");
  const uint64_t lengthAt = body.Offset();
  const unsigned length = body.U8("the prefix length");
  const unsigned bits = ipv6 ? 128 : 32;
  if (length > bits)
    throw Fault{"the prefix length " + std::to_string(length) + " is above " + std::to_string(bits), lengthAt};
  body.Take(5, "the status and originated time");
  std::pair<std::array<uint8_t, 17>, uint32_t> key{};
  key.first[0] = ipv6 ? 6 : 4;
  std::memcpy(key.first.data() + 1, body.Take(addressBytes, "the peer address"), addressBytes);
  key.second = body.U16("the peer AS");
  const uint16_t attrLength = body.U16("the attribute length");
  Bytes attrs = body.Sub(attrLength, "the attributes");
  if (!body.Empty())
    throw Fault{std::to_string(body.Left()) + " bytes follow the attributes", body.Offset()};

  entryOrigins.clear();
  EntryOrigins(attrs, true, key.second);
  auto [it, added] = tableDumpPeers.try_emplace(key, static_cast<uint32_t>(tableDumpPeers.size()));
  if (added && tableDumpPeers.size() > kMaxTableDumpPeers) {
    tableDumpPeers.erase(it);
    throw Fault{"more than " + std::to_string(kMaxTableDumpPeers) + " peers", lengthAt};
  }
  if (added) {
    if (peerStamp.size() < tableDumpPeers.size())
      peerStamp.push_back(0);
    report.peers = tableDumpPeers.size();
  }
  if (ipv6)
    Begin(true, true, Ipv6Key(prefix, 16, length), length);
  else
    Begin(false, true, Ipv4Key(prefix, 4, length), length);
  Count(it->second);
  AddOrigins(1);
  ++report.ribRecords;
}

// The origins of one RIB entry into entryOrigins (see the header for the
// rules). tableDump: 2-byte AS numbers and AS4_PATH.
void MrtParser::State::EntryOrigins(Bytes attrs, bool tableDump, uint32_t peerAs)
{
  const size_t asBytes = tableDump ? 2 : 4;
  const PathAttributes found = ScanAttributes(attrs, tableDump);
  PathShape path;
  if (found.hasAsPath) {
    path = Walk(found.asPath, asBytes, false);
    if (!path.wellFormed)
      throw Fault{"AS_PATH: " + path.fault, path.faultAt};
  }
  // The rebuilt path ends in AS4_PATH when that is used and holds a
  // segment that counts; its leading part from AS_PATH then does not
  // matter to the origin. Otherwise the origin is AS_PATH's.
  if (tableDump && found.hasAs4Path && !(found.hasAggregator && found.hasAs4Aggregator && found.aggregatorAs != kAsTrans)) {
    const PathShape as4 = Walk(found.as4Path, 4, true);
    if (!as4.wellFormed || found.as4Path.Left() < 6) {
      ++report.discardedAs4Paths;
    } else if (as4.count <= path.count && AppendOrigins(as4, 4, entryOrigins)) {
      return;
    }
  }
  if (!AppendOrigins(path, asBytes, entryOrigins))
    entryOrigins.push_back(peerAs);
}

// Starts a route for the prefix unless the route being gathered is of the
// same prefix and peers (and has room for another record's entries).
template <typename Key>
void MrtParser::State::Begin(bool ipv6, bool tableDump, const Key& network, unsigned length)
{
  if (pending && pendingIpv6 == ipv6 && pendingTableDump == tableDump && pendingLength == length &&
      pendingEntries <= UINT32_MAX - UINT16_MAX) {
    if constexpr (std::is_same_v<Key, Ipv6Family::Key>) {
      if (pending6 == network)
        return;
    } else {
      if (pending4 == network)
        return;
    }
  }
  Flush();
  pending = true;
  pendingIpv6 = ipv6;
  pendingTableDump = tableDump;
  if constexpr (std::is_same_v<Key, Ipv6Family::Key>)
    pending6 = network;
  else
    pending4 = network;
  pendingLength = length;
  pendingOffset = recordStart;
  pendingPeers = 0;
  pendingEntries = 0;
  origins.clear();
  if (++stamp == 0) {
    std::fill(peerStamp.begin(), peerStamp.end(), 0);
    stamp = 1;
  }
}

void MrtParser::State::Count(uint32_t peer)
{
  if (peerStamp[peer] != stamp) {
    peerStamp[peer] = stamp;
    ++pendingPeers;
  }
}

// The origins of a record read whole into the route (the entries of one
// prefix mostly agree: a repeat of the last one is left out at once).
void MrtParser::State::AddOrigins(uint32_t entries)
{
  for (uint32_t as : entryOrigins)
    if (origins.empty() || origins.back() != as)
      origins.push_back(as);
  entryOrigins.clear();
  // A long run of one prefix keeps its origins compact.
  if (origins.size() > 4096) {
    std::sort(origins.begin(), origins.end());
    origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  }
  pendingEntries += entries;
  report.ribEntries += entries;
}

void MrtParser::State::Flush()
{
  if (!pending)
    return;
  pending = false;
  if (pendingEntries == 0)
    return;
  std::sort(origins.begin(), origins.end());
  origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
  if (pendingLength == 0)
    ++report.defaultRoutes;
  if (pendingIpv6) {
    ++report.routes6;
    HandOn<Ipv6Family>(pending6);
  } else {
    ++report.routes4;
    HandOn<Ipv4Family>(pending4);
  }
}

template <typename F>
void MrtParser::State::HandOn(const typename F::Key& network)
{
  MrtRoute<F> route;
  route.network = network;
  route.length = pendingLength;
  route.origins = origins;
  route.peers = pendingPeers;
  route.entries = pendingEntries;
  route.offset = pendingOffset;
  sink.Route(route);
}

namespace {

// Thrown from the decompressor's callback to stop reading a malformed dump.
struct StopReading {};

}  // namespace

void MrtParser::End(const CompressedTextResult& input)
{
  using Status = CompressedTextResult::Status;
  using Outcome = MrtReadReport::Outcome;
  const bool failedBefore = _state->failed;
  switch (input.status) {
  case Status::Whole: Finish(); break;
  case Status::Unopened: Abandon(Outcome::Unopened, input.problem); break;
  case Status::Unreadable: Abandon(Outcome::Unreadable, input.problem); break;
  case Status::Damaged: Abandon(Outcome::Damaged, input.problem); break;
  }
  MrtReadReport& report = _state->report;
  report.encoding = input.encoding;
  if (input.status != Status::Whole)
    report.fileOffset = input.offset;
  // Only a file that ends early: inside a compressed stream, or (nothing
  // proving where an uncompressed dump ends) inside the last record.
  const bool plainEndsInRecord =
      input.status == Status::Whole && _state->endedInsideRecord && input.encoding == TextEncoding::Plain;
  report.cut = !failedBefore && ((input.status == Status::Damaged && input.cut) || plainEndsInRecord);
}

bool ReadMrt(const std::string& path, MrtRouteSink& sink, MrtReadReport& report)
{
  MrtParser parser(sink);
  CompressedTextResult input;
  TextEncoding encoding = TextEncoding::Plain;
  try {
    input = ReadCompressedText(
        path,
        [&](const char* data, size_t size) {
          if (!parser.Feed(data, size))
            throw StopReading{};
        },
        {}, &encoding);
    parser.End(input);
  } catch (const StopReading&) {
  }
  report = parser.Report();
  report.encoding = encoding;
  return report.Whole();
}

}  // namespace Ravek::Ostrel
