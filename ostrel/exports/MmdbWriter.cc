#include "ostrel/exports/MmdbWriter.hh"

#include <time.h>

#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libRavek/RavekAtomicFile.hh>
#include <libRavek/RavekRoaIndex.hh>
#include <libRavek/RavekSpecialPurpose.hh>

#include "ostrel/database/Database.hh"

namespace Ravek::Ostrel {

namespace {

// ---- the trie ----

// A record while building: a node index, a data record id with kData set,
// or kEmpty.
constexpr uint32_t kEmpty = UINT32_MAX;
constexpr uint32_t kData = 0x80000000u;
constexpr uint32_t kMaxIndex = kData - 1;

bool IsNode(uint32_t record) { return record < kData; }

// A 128-bit key, the first bit on the wire first.
struct Key128 {
  uint64_t high = 0, low = 0;
  bool Bit(unsigned i) const { return i < 64 ? (high >> (63 - i)) & 1 : (low >> (127 - i)) & 1; }
};

class Trie {
public:
  Trie() { _nodes.push_back({kEmpty, kEmpty}); }

  // Makes every address of key/len (len 1 to 128) answer record, whatever
  // answered there before. A record on the way that is not a node is split
  // into a node answering it on both sides, so that the addresses around
  // key/len keep their answer. Inserting prefixes shorter first (covering
  // before covered) leaves the longest one answering every address.
  bool Set(const Key128& key, unsigned len, uint32_t record)
  {
    uint32_t node = 0;
    for (unsigned depth = 0;; ++depth) {
      const unsigned side = key.Bit(depth);
      if (depth + 1 == len) {
        _nodes[node][side] = record;
        return true;
      }
      uint32_t next = _nodes[node][side];
      if (!IsNode(next)) {
        if (_nodes.size() > kMaxIndex)
          return false;
        _nodes.push_back({next, next});
        next = static_cast<uint32_t>(_nodes.size() - 1);
        _nodes[node][side] = next;
      }
      node = next;
    }
  }

  // The record at key/len (len 1 to 128), or kEmpty when a record on the
  // way is not a node.
  uint32_t Get(const Key128& key, unsigned len) const
  {
    uint32_t node = 0;
    for (unsigned depth = 0;; ++depth) {
      const uint32_t record = _nodes[node][key.Bit(depth)];
      if (depth + 1 == len)
        return record;
      if (!IsNode(record))
        return kEmpty;
      node = record;
    }
  }

  const std::vector<std::array<uint32_t, 2>>& Nodes() const { return _nodes; }

private:
  std::vector<std::array<uint32_t, 2>> _nodes;
};

// ---- the data section's encoding ----

enum Type : unsigned {
  kPointer = 1, kString = 2, kUint16 = 5, kUint32 = 6, kMap = 7, kUint64 = 9, kArray = 11,
};

void PutByte(std::string& out, unsigned byte) { out.push_back(static_cast<char>(byte & 0xff)); }

void PutControl(std::string& out, unsigned type, uint32_t size)
{
  const unsigned first = type <= 7 ? type << 5 : 0;
  uint32_t extra = 0;
  unsigned extraBytes = 0, sizeBits = size;
  if (size >= 65821) {
    sizeBits = 31, extra = size - 65821, extraBytes = 3;
  } else if (size >= 285) {
    sizeBits = 30, extra = size - 285, extraBytes = 2;
  } else if (size >= 29) {
    sizeBits = 29, extra = size - 29, extraBytes = 1;
  }
  PutByte(out, first | sizeBits);
  if (type > 7)
    PutByte(out, type - 7);
  for (unsigned i = extraBytes; i-- > 0;)
    PutByte(out, extra >> (8 * i));
}

// An unsigned integer in as few bytes as its value needs.
void PutUnsigned(std::string& out, unsigned type, uint64_t value)
{
  unsigned bytes = 0;
  while (bytes < 8 && (value >> (8 * bytes)) != 0)
    ++bytes;
  PutControl(out, type, bytes);
  for (unsigned i = bytes; i-- > 0;)
    PutByte(out, static_cast<unsigned>(value >> (8 * i)));
}

// Valid UTF-8 as it is; each maximal ill-formed subsequence as U+FFFD.
std::string ValidUtf8(std::string_view s)
{
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t need = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (c < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      low = c == 0xe0 ? 0xa0 : 0x80;
      high = c == 0xed ? 0x9f : 0xbf;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      low = c == 0xf0 ? 0x90 : 0x80;
      high = c == 0xf4 ? 0x8f : 0xbf;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need && j < s.size(); ++k, ++j) {
      const auto d = static_cast<unsigned char>(s[j]);
      if (d < (k == 0 ? low : 0x80) || d > (k == 0 ? high : 0xbf))
        break;
    }
    if (need != 0 && j == i + 1 + need) {
      out.append(s.substr(i, need + 1));
    } else {
      out += "\xef\xbf\xbd";
      j = std::max(j, i + 1);
    }
    i = j;
  }
  return out;
}

void PutString(std::string& out, std::string_view text)
{
  PutControl(out, kString, static_cast<uint32_t>(text.size()));
  out.append(text);
}

void PutPointer(std::string& out, uint32_t offset)
{
  if (offset < 2048) {
    PutByte(out, 0x20 | (offset >> 8));
    PutByte(out, offset);
  } else if (offset < 526336) {
    const uint32_t v = offset - 2048;
    PutByte(out, 0x28 | (v >> 16));
    PutByte(out, v >> 8);
    PutByte(out, v);
  } else if (offset < 134744064) {
    const uint32_t v = offset - 526336;
    PutByte(out, 0x30 | (v >> 24));
    PutByte(out, v >> 16);
    PutByte(out, v >> 8);
    PutByte(out, v);
  } else {
    PutByte(out, 0x38);
    for (int i = 3; i >= 0; --i)
      PutByte(out, offset >> (8 * i));
  }
}

// The data section: each prefix's map written once when the tree first
// leads to it, with what several maps share written once and pointed at.
class DataSection {
public:
  explicit DataSection(const Database& db) : _db(db)
  {
    if (db.HasVrps()) {
      _roas4 = RoaIndex<Ipv4Family>(DecodeVrps(db.VrpRecords<Ipv4Family>()));
      _roas6 = RoaIndex<Ipv6Family>(DecodeVrps(db.VrpRecords<Ipv6Family>()));
    }
  }

  // The offset of the map of entry of family F, written now if it was not.
  template <typename F>
  uint32_t Offset(uint32_t entry)
  {
    auto& offsets = F::Bits == 32 ? _ipv4Offsets : _ipv6Offsets;
    if (offsets.empty())
      offsets.assign(_db.Family<F>().routes.Size(), UINT32_MAX);
    if (offsets[entry] == UINT32_MAX) {
      offsets[entry] = static_cast<uint32_t>(_bytes.size());
      WriteMap<F>(entry);
    }
    return offsets[entry];
  }

  const std::string& Bytes() const { return _bytes; }

private:
  // A key string: inline the first time, a pointer after.
  void Key(unsigned which, std::string_view text)
  {
    if (_keys[which] != UINT32_MAX) {
      PutPointer(_bytes, _keys[which]);
    } else {
      _keys[which] = static_cast<uint32_t>(_bytes.size());
      PutString(_bytes, text);
    }
  }

  template <typename F>
  void WriteMap(uint32_t entry)
  {
    const auto& routes = _db.Family<F>().routes;
    const auto origins = routes.Origins(entry);
    const uint32_t as = origins.front();
    std::string organisation;
    if (auto names = _db.AsName(as))
      organisation = !names->organisation.empty() ? names->organisation : names->name;
    const bool rpki = _db.HasVrps();
    PutControl(_bytes, kMap, (organisation.empty() ? 3 : 4) + (rpki ? 1 : 0));
    Key(0, "autonomous_system_number");
    PutUnsigned(_bytes, kUint32, as);
    if (!organisation.empty()) {
      Key(1, "autonomous_system_organization");
      auto [it, fresh] = _organisations.try_emplace(as, static_cast<uint32_t>(_bytes.size()));
      if (fresh)
        PutString(_bytes, ValidUtf8(organisation));
      else
        PutPointer(_bytes, it->second);
    }
    Key(2, "ostrel_origins");
    auto& sets = F::Bits == 32 ? _ipv4Sets : _ipv6Sets;
    auto [set, freshSet] = sets.try_emplace(routes.OriginSetId(entry), static_cast<uint32_t>(_bytes.size()));
    if (freshSet) {
      PutControl(_bytes, kArray, static_cast<uint32_t>(origins.size()));
      for (uint32_t origin : origins)
        PutUnsigned(_bytes, kUint32, origin);
    } else {
      PutPointer(_bytes, set->second);
    }
    Key(3, "ostrel_prefix");
    PutString(_bytes, routes.Prefix(entry).ToString());
    if (rpki)
      WriteRpki<F>(entry);
  }

  // "ostrel_rpki": the state of each origin of entry, in their order; each
  // state's string written once and pointed at after.
  template <typename F>
  void WriteRpki(uint32_t entry)
  {
    const auto& routes = _db.Family<F>().routes;
    const auto origins = routes.Origins(entry);
    const RoaIndex<F>& index = [this]() -> const RoaIndex<F>& {
      if constexpr (F::Bits == 32)
        return _roas4;
      else
        return _roas6;
    }();
    Key(4, "ostrel_rpki");
    PutControl(_bytes, kArray, static_cast<uint32_t>(origins.size()));
    for (uint32_t origin : origins) {
      const RoaState state = index.Validate(routes.Network(entry), routes.Length(entry), origin).state;
      uint32_t& at = _states[static_cast<size_t>(state)];
      if (at != UINT32_MAX) {
        PutPointer(_bytes, at);
      } else {
        at = static_cast<uint32_t>(_bytes.size());
        PutString(_bytes, RoaStateName(state));
      }
    }
  }

  const Database& _db;
  std::string _bytes;
  std::vector<uint32_t> _ipv4Offsets, _ipv6Offsets;
  std::array<uint32_t, 5> _keys{UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
  std::array<uint32_t, 3> _states{UINT32_MAX, UINT32_MAX, UINT32_MAX};  // by RoaState
  RoaIndex<Ipv4Family> _roas4;
  RoaIndex<Ipv6Family> _roas6;
  std::unordered_map<uint32_t, uint32_t> _organisations, _ipv4Sets, _ipv6Sets;
};

// ---- assembling the file ----

// Data record ids while building: IPv4 entries as they are, IPv6 entries
// after kIpv6Records.
constexpr uint32_t kIpv6Records = 0x40000000u;

const Key128 kIpv4Root{0, 0};                                  // ::/96
const Key128 kIpv4Mapped{0, 0x0000ffff00000000ull};            // ::ffff:0:0/96

// Whether network/len lies in ::/96 or ::ffff:0:0/96, which the IPv4 tree
// answers, as the lookups do (EmbeddedIpv4Prefix).
bool InsideIpv4Ranges(const Ipv6Address& network, unsigned len)
{
  uint32_t v4;
  unsigned v4Length;
  return EmbeddedIpv4Prefix(network, len, v4, v4Length);
}

void PutRecordPair(std::string& out, unsigned recordSize, uint32_t left, uint32_t right)
{
  switch (recordSize) {
    case 24:
      for (uint32_t v : {left, right})
        for (int i = 2; i >= 0; --i)
          PutByte(out, v >> (8 * i));
      break;
    case 28:
      for (int i = 2; i >= 0; --i)
        PutByte(out, left >> (8 * i));
      PutByte(out, ((left >> 24) << 4) | (right >> 24));
      for (int i = 2; i >= 0; --i)
        PutByte(out, right >> (8 * i));
      break;
    default:
      for (uint32_t v : {left, right})
        for (int i = 3; i >= 0; --i)
          PutByte(out, v >> (8 * i));
      break;
  }
}

// The database's build time ("YYYY-MM-DDTHH:MM:SSZ"), in seconds since
// 1970; 0 when it has none that reads.
uint64_t BuildEpoch(const Database& db, std::string& tool, std::string& date)
{
  DbProvenance provenance;
  if (!db.File().Provenance(provenance))
    return 0;
  tool = provenance.tool;
  date = provenance.date;
  struct tm tm {};
  const char* end = ::strptime(provenance.built.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0')
    return 0;
  const time_t t = ::timegm(&tm);
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

}  // namespace

// BuildMmdb, with the reason of a refusal alone (BuildMmdb makes it the record).
static bool BuildBytes(const Database& db, const MmdbOptions& options, std::string& out, MmdbReport& report,
                       std::string& error)
{
  report = MmdbReport{};
  if (options.minimumRecordSize != 24 && options.minimumRecordSize != 28 && options.minimumRecordSize != 32) {
    error = "record size " + std::to_string(options.minimumRecordSize) + " (24, 28 or 32)";
    return false;
  }
  if (db.Family<Ipv4Family>().routes.Size() >= kIpv6Records || db.Family<Ipv6Family>().routes.Size() >= kIpv6Records) {
    error = "the table is too large for a MaxMind DB file (2^30 prefixes or more in a family)";
    return false;
  }
  Trie trie;
  const auto tooLarge = [&] {
    error = "the table is too large for a MaxMind DB file (more than 2^31 tree nodes)";
    return false;
  };

  // IPv6 first, then the IPv4 subtree over whatever IPv6 prefix covers it,
  // then the IPv4-mapped range, which leads to that subtree. Prefix order puts every covering
  // prefix before the prefixes inside it.
  const auto& ipv6 = db.Family<Ipv6Family>().routes;
  for (uint32_t i : ipv6.Entries()) {
    const auto& network = ipv6.Network(i);
    const unsigned len = ipv6.Length(i);
    if (InsideIpv4Ranges(network, len))
      continue;
    const bool hasOrigin = !ipv6.Origins(i).empty();
    report.ipv6Prefixes += hasOrigin;
    const uint32_t record = hasOrigin ? kData | (kIpv6Records + i) : kEmpty;
    if (len == 0) {
      // ::/0 answers wherever no longer prefix does: both halves.
      for (unsigned side = 0; side < 2; ++side)
        trie.Set(Key128{uint64_t{side} << 63, 0}, 1, record);
    } else if (!trie.Set(Key128{network.High(), network.Low()}, len, record)) {
      return tooLarge();
    }
  }
  if (!trie.Set(kIpv4Root, 96, kEmpty))
    return tooLarge();
  const auto& ipv4 = db.Family<Ipv4Family>().routes;
  for (uint32_t i : ipv4.Entries()) {
    const bool hasOrigin = !ipv4.Origins(i).empty();
    report.ipv4Prefixes += hasOrigin;
    if (!trie.Set(Key128{0, ipv4.Network(i)}, 96 + ipv4.Length(i), hasOrigin ? kData | i : kEmpty))
      return tooLarge();
  }
  if (!trie.Set(kIpv4Mapped, 96, trie.Get(kIpv4Root, 96)))
    return tooLarge();

  // Number the nodes the root reaches (breadth first; prefixes that the
  // IPv4 ranges took over leave nodes nothing reaches).
  const auto& nodes = trie.Nodes();
  std::vector<uint32_t> number(nodes.size(), UINT32_MAX);
  std::vector<uint32_t> order{0};
  number[0] = 0;
  for (size_t k = 0; k < order.size(); ++k)
    for (uint32_t child : nodes[order[k]])
      if (IsNode(child) && number[child] == UINT32_MAX) {
        number[child] = static_cast<uint32_t>(order.size());
        order.push_back(child);
      }
  const uint64_t nodeCount = order.size();

  // The data section, in the order the tree leads to the maps; then the
  // record values.
  DataSection data(db);
  std::vector<std::array<uint32_t, 2>> offsets(order.size());
  for (size_t k = 0; k < order.size(); ++k)
    for (unsigned side = 0; side < 2; ++side) {
      const uint32_t record = nodes[order[k]][side];
      if (record == kEmpty || IsNode(record))
        continue;
      const uint32_t id = record & ~kData;
      offsets[k][side] = id >= kIpv6Records ? data.Offset<Ipv6Family>(id - kIpv6Records) : data.Offset<Ipv4Family>(id);
    }
  const uint64_t largest = nodeCount + 16 + data.Bytes().size();
  unsigned recordSize = options.minimumRecordSize;
  if (recordSize < 28 && largest > (uint64_t{1} << 24))
    recordSize = 28;
  if (recordSize < 32 && largest > (uint64_t{1} << 28))
    recordSize = 32;
  if (largest > (uint64_t{1} << 32)) {
    error = "the table is too large for a MaxMind DB file (tree and data past 2^32 record values)";
    return false;
  }

  out.clear();
  out.reserve(nodeCount * recordSize / 4 + 16 + data.Bytes().size() + 512);
  for (size_t k = 0; k < order.size(); ++k) {
    std::array<uint32_t, 2> value;
    for (unsigned side = 0; side < 2; ++side) {
      const uint32_t record = nodes[order[k]][side];
      value[side] = record == kEmpty ? static_cast<uint32_t>(nodeCount)
                    : IsNode(record) ? number[record]
                                     : static_cast<uint32_t>(nodeCount + 16 + offsets[k][side]);
    }
    PutRecordPair(out, recordSize, value[0], value[1]);
  }
  out.append(16, '\0');
  out += data.Bytes();

  std::string tool, date;
  const uint64_t epoch = BuildEpoch(db, tool, date);
  std::string description = options.description;
  if (description.empty())
    description = "Ostrel: origin AS of every announced prefix, IPv4 and IPv6" +
                  (date.empty() ? std::string() : ", the table of " + date) +
                  (tool.empty() ? std::string() : " (" + tool + ")");
  out += "\xab\xcd\xefMaxMind.com";
  PutControl(out, kMap, 9);
  PutString(out, "binary_format_major_version");
  PutUnsigned(out, kUint16, 2);
  PutString(out, "binary_format_minor_version");
  PutUnsigned(out, kUint16, 0);
  PutString(out, "build_epoch");
  PutUnsigned(out, kUint64, epoch);
  PutString(out, "database_type");
  PutString(out, kMmdbDatabaseType);
  PutString(out, "description");
  PutControl(out, kMap, 1);
  PutString(out, "en");
  PutString(out, ValidUtf8(description));
  PutString(out, "ip_version");
  PutUnsigned(out, kUint16, 6);
  PutString(out, "languages");
  PutControl(out, kArray, 1);
  PutString(out, "en");
  PutString(out, "node_count");
  PutUnsigned(out, kUint32, nodeCount);
  PutString(out, "record_size");
  PutUnsigned(out, kUint16, recordSize);

  report.nodeCount = nodeCount;
  report.recordSize = recordSize;
  report.dataBytes = data.Bytes().size();
  report.fileBytes = out.size();
  report.buildEpoch = epoch;
  return true;
}

bool BuildMmdb(const Database& db, const MmdbOptions& options, std::string& out, MmdbReport& report,
               Failure& failure)
{
  std::string error;
  if (BuildBytes(db, options, out, report, error))
    return true;
  failure = {FailureStatus::Refused, "", std::nullopt, std::move(error), FailureWording::ReasonWhole};
  return false;
}

bool CheckMmdbOutput(const Database& db, const std::string& path, Failure& failure)
{
  if (!AtomicFile::SameFile(path, db.File().Name()))
    return true;
  const std::string same = path == db.File().Name() ? "" : " (the same file)";
  failure = {FailureStatus::Refused, path, std::nullopt,
             "the output '" + path + "' is the database '" + db.File().Name() + "'" + same +
               " being exported: writing it would replace what the export reads; nothing was written",
             FailureWording::ReasonWhole};
  return false;
}

bool WriteMmdb(const Database& db, const std::string& path, const MmdbOptions& options, MmdbReport& report,
               Failure& failure)
{
  if (!CheckMmdbOutput(db, path, failure))
    return false;
  std::string bytes;
  if (!BuildMmdb(db, options, bytes, report, failure)) {
    failure.path = path;
    failure.wording = FailureWording::ReasonPlaced;
    return false;
  }
  AtomicFile file;
  if (!file.Open(path)) {
    failure = file.LastFailure();
    return false;
  }
  file.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.Commit()) {
    failure = file.LastFailure();
    return false;
  }
  return true;
}

}  // namespace Ravek::Ostrel
