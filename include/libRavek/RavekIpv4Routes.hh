// Ipv4Routes<_valueT>: a table from IPv4 prefixes to values.
//
// Storage: one hash map per mask length 0..32 (_hashMaps[len]), keyed by the
// prefix's network address; the mask length is the index of the map, so
// 10.0.0.0/8 and 10.0.0.0/16 are independent entries. The hash is the 32-bit
// address itself, and every map keeps a maximum load factor of 0.08 (at least
// 12.5 buckets per entry) so that chains stay very short.
//
// Costs: storing or finding one prefix is one hash lookup; a longest-prefix
// match probes at most one map per non-empty mask length; listing sorts.
//
// Coalescing (Coalesce) shrinks the table in place without changing the
// longest-prefix answer of any address:
//  - pass 1, from mask length 32 down to 1: two sibling entries of equal
//    value are replaced by their parent with that value (overwriting a parent
//    that was already there, whose value the halves hid from every address);
//    parents created at length L-1 are walked next, so merges cascade;
//  - pass 2, from 32 down to 1: an entry is removed when its nearest covering
//    entry of mask length 1 or more holds an equal value. A covering entry of
//    another value stops the search, and the /0 entry is never consulted.
// After one call no two sibling entries at lengths 1..32 hold equal values,
// and a second call changes nothing. With all values equal (and no /0 entry
// involved) the result is the smallest set of prefixes covering the same
// addresses.
//
// The table does not mask addresses: keys come from Ipv4Prefix::Network(),
// whose host bits are clear. Mask lengths above 32 are outside the table;
// operator[] throws std::out_of_range for one.
//
// Serialization, the same bytes on every channel (iostream, FILE*,
// descriptor, gzFile, BZFILE*), without header or trailer: 33 sections, mask
// length 0 to 32 in order; a section is its entry count (uint64_t), then each
// entry of that length's map in the map's iteration order: the key (the
// network address, 4 bytes), then the value. A uint8_t value is 1 byte; a
// std::set<uint32_t> is its element count (uint64_t), then the elements
// ascending (uint32_t each). Integers are big-endian. StreamedLength() is the
// byte length of that form.
//
// Write stops at the first failed primitive and leaves what the channel
// accepted so far. Read replaces the table section by section: each section's
// map is emptied, then filled with the entries read whole (the first value of
// a repeated key stays); at the first failure the cut section keeps the
// entries completely read, later sections keep their old content, and the
// read reports failure. The caller clears the table if it wants none of that.
// Bytes after the 33rd section are never looked at; keys are not checked
// against the mask length of their section.
//
// Results: the stream for iostreams (failbit or badbit on failure; a stream
// that is already failed is returned at once with the table untouched); 1 or
// 0 for FILE*; the number of bytes, or -1, for descriptors, gzip and bzip2
// (a successful Write returns StreamedLength()). On a null FILE*, negative
// descriptor or null gzip or bzip2 handle, Read empties the map of mask
// length 0 and fails.
#ifndef RAVEK_IPV4ROUTES_HH
#define RAVEK_IPV4ROUTES_HH

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RavekBZ2IO.hh"
#include "RavekBZ2IOCapable.hh"
#include "RavekDescriptorIO.hh"
#include "RavekDescriptorIOCapable.hh"
#include "RavekFileIO.hh"
#include "RavekFileIOCapable.hh"
#include "RavekGZIO.hh"
#include "RavekGZIOCapable.hh"
#include "RavekIOUtils.hh"
#include "RavekIpv4Address.hh"
#include "RavekIpv4Prefix.hh"
#include "RavekStreamIO.hh"
#include "RavekStreamIOCapable.hh"
#include "RavekStreamedLengthCapable.hh"

namespace Ravek {

// The address value itself, widened without mixing.
struct OurIpv4AddressHash {
  size_t operator()(const Ipv4Address& addr) const noexcept { return static_cast<size_t>(addr.Raw()); }
};

template <typename _valueT>
class Ipv4Routes : public DescriptorIOCapable,
                   public FileIOCapable,
                   public StreamIOCapable,
                   public StreamedLengthCapable,
                   public GZIOCapable,
                   public BZ2IOCapable {
public:
  using _RepSubType = std::unordered_map<Ipv4Address, _valueT, OurIpv4AddressHash, std::equal_to<Ipv4Address>>;
  using Entry = std::pair<Ipv4Prefix, _valueT>;

  struct KeyLess {
    bool operator()(const Entry& e1, const Entry& e2) const { return e1.first < e2.first; }
  };
  struct KeyGreater {
    bool operator()(const Entry& e1, const Entry& e2) const { return e1.first > e2.first; }
  };

  Ipv4Routes()
  {
    for (auto& hm : _hashMaps)
      hm.max_load_factor(0.08f);
  }
  Ipv4Routes(const Ipv4Routes&) = default;
  Ipv4Routes(Ipv4Routes&&) = default;
  Ipv4Routes& operator=(const Ipv4Routes&) = default;
  Ipv4Routes& operator=(Ipv4Routes&&) = default;
  virtual ~Ipv4Routes() = default;

  void Clear()
  {
    for (auto& hm : _hashMaps)
      hm.clear();
  }

  bool Empty() const
  {
    for (const auto& hm : _hashMaps)
      if (!hm.empty())
        return false;
    return true;
  }

  // Number of entries over all mask lengths.
  uint32_t Size() const
  {
    uint32_t size = 0;
    for (const auto& hm : _hashMaps)
      size += static_cast<uint32_t>(hm.size());
    return size;
  }

  // The value of prefix, inserted value-initialized when missing.
  _valueT& operator[](const Ipv4Prefix& prefix) { return _hashMaps.at(prefix.MaskLength())[prefix.Network()]; }

  const std::array<_RepSubType, 33>& HashMaps() const { return _hashMaps; }

  // Every entry into target (its old content gone), sorted by prefix:
  // ascending with KeyLess, descending with KeyGreater.
  void SortByKey(std::vector<Entry>& target, bool ascending) const
  {
    target.clear();
    target.resize(Size());
    uint32_t pos = 0;
    for (size_t len = 0; len < _hashMaps.size(); ++len) {
      for (const auto& kv : _hashMaps[len])
        target[pos++] = Entry(Ipv4Prefix(kv.first, static_cast<uint8_t>(len)), kv.second);
    }
    if (ascending)
      std::sort(target.begin(), target.end(), KeyLess());
    else
      std::sort(target.begin(), target.end(), KeyGreater());
  }

  // Every entry into target sorted by value ascending, entries of equal value
  // by prefix ascending. Needs operator< on the value.
  void SortByValue(std::vector<Entry>& target)
  {
    SortByKey(target, true);
    std::stable_sort(target.begin(), target.end(),
                     [](const Entry& e1, const Entry& e2) { return e1.second < e2.second; });
  }

  // Every prefix of the table into keys (old content gone), ascending.
  void GetAllKeys(std::vector<Ipv4Prefix>& keys) const
  {
    keys.clear();
    keys.reserve(Size());
    for (size_t len = 0; len < _hashMaps.size(); ++len)
      for (const auto& kv : _hashMaps[len])
        keys.emplace_back(kv.first, static_cast<uint8_t>(len));
    std::sort(keys.begin(), keys.end());
  }

  // (mask length, entry count) for each of the 33 mask lengths, in order.
  void HashSizes(std::vector<std::pair<uint8_t, uint32_t>>& sizes) const
  {
    sizes.clear();
    for (size_t len = 0; len < _hashMaps.size(); ++len)
      sizes.emplace_back(static_cast<uint8_t>(len), static_cast<uint32_t>(_hashMaps[len].size()));
  }

  void MaxLoadFactor(float factor)
  {
    for (auto& hm : _hashMaps)
      hm.max_load_factor(factor);
  }

  // Stores value under prefix unless the prefix is present; true when stored.
  bool Add(const Ipv4Prefix& prefix, const _valueT& value)
  {
    if (prefix.MaskLength() > 32)
      return false;
    return _hashMaps[prefix.MaskLength()].emplace(prefix.Network(), value).second;
  }

  // Copies every entry of other into this table; an entry of other replaces
  // the value of the same prefix here.
  void Add(const Ipv4Routes& other)
  {
    if (&other == this)
      return;
    for (size_t len = 0; len < _hashMaps.size(); ++len)
      for (const auto& kv : other._hashMaps[len])
        _hashMaps[len].insert_or_assign(kv.first, kv.second);
  }

  // Removes the entry of prefix; true when there was one.
  bool Delete(const Ipv4Prefix& prefix)
  {
    if (prefix.MaskLength() > 32)
      return false;
    return _hashMaps[prefix.MaskLength()].erase(prefix.Network()) > 0;
  }

  // Exact match: copies the value of prefix into value; false when absent.
  bool Find(const Ipv4Prefix& prefix, _valueT& value) const
  {
    if (prefix.MaskLength() > 32)
      return false;
    const auto& hm = _hashMaps[prefix.MaskLength()];
    auto it = hm.find(prefix.Network());
    if (it == hm.end())
      return false;
    value = it->second;
    return true;
  }

  // Looks addr up as a key of subMap: result.first tells whether it is
  // there, result.second is then its value.
  void FindInSubMap(const _RepSubType& subMap, Ipv4Address addr, std::pair<bool, _valueT>& result) const
  {
    auto it = subMap.find(addr);
    result.first = it != subMap.end();
    if (result.first)
      result.second = it->second;
  }

  // Longest-prefix match for addr, pointing into the table: result.second
  // stays valid until the table changes. False (result untouched) when no
  // entry contains addr.
  bool FindLongest(const Ipv4Address& addr, std::pair<Ipv4Prefix, const _valueT*>& result) const
  {
    for (int len = 32; len >= 0; --len) {
      const auto& hm = _hashMaps[static_cast<size_t>(len)];
      if (hm.empty())
        continue;
      auto it = hm.find(Ipv4Address(addr.Raw() & Ipv4Prefix::Mask(static_cast<uint8_t>(len))));
      if (it != hm.end()) {
        result.first = Ipv4Prefix(it->first, static_cast<uint8_t>(len));
        result.second = &it->second;
        return true;
      }
    }
    return false;
  }

  // Longest-prefix match for addr, copying the value.
  bool FindLongest(const Ipv4Address& addr, std::pair<Ipv4Prefix, _valueT>& result) const
  {
    std::pair<Ipv4Prefix, const _valueT*> found;
    if (!FindLongest(addr, found))
      return false;
    result.first = found.first;
    result.second = *found.second;
    return true;
  }

  // The same answer as FindLongest: first gathers the non-empty mask lengths
  // into a bit set, then probes them longest first.
  bool NewFindLongest(const Ipv4Address& addr, std::pair<Ipv4Prefix, _valueT>& result) const
  {
    uint64_t lengths = NonEmptyLengths();
    while (lengths != 0) {
      int len = 63 - std::countl_zero(lengths);
      lengths &= ~(uint64_t{1} << len);
      const auto& hm = _hashMaps[static_cast<size_t>(len)];
      auto it = hm.find(Ipv4Address(addr.Raw() & Ipv4Prefix::Mask(static_cast<uint8_t>(len))));
      if (it != hm.end()) {
        result.first = Ipv4Prefix(it->first, static_cast<uint8_t>(len));
        result.second = it->second;
        return true;
      }
    }
    return false;
  }

  // Every entry that contains addr into matches (old content gone), longest
  // prefix first. False when there is none.
  bool Find(const Ipv4Address& addr, std::vector<Entry>& matches) const
  {
    matches.clear();
    for (int len = 32; len >= 0; --len) {
      const auto& hm = _hashMaps[static_cast<size_t>(len)];
      if (hm.empty())
        continue;
      auto it = hm.find(Ipv4Address(addr.Raw() & Ipv4Prefix::Mask(static_cast<uint8_t>(len))));
      if (it != hm.end())
        matches.emplace_back(Ipv4Prefix(it->first, static_cast<uint8_t>(len)), it->second);
    }
    return !matches.empty();
  }

  // Same prefixes, each with an equal value.
  bool operator==(const Ipv4Routes& other) const { return _hashMaps == other._hashMaps; }
  bool operator!=(const Ipv4Routes& other) const { return !(*this == other); }

  // Number of distinct addresses in the union of all entries, saturating at
  // 4294967295 (the whole space has one address more than that).
  uint32_t AddressesCovered() const
  {
    std::vector<Ipv4Prefix> keys;
    GetAllKeys(keys);
    uint64_t covered = 0;
    uint64_t nextFree = 0;  // first address not yet counted, as a 33-bit value
    for (const auto& pfx : keys) {
      uint64_t first = pfx.First();
      uint64_t end = uint64_t{pfx.Last()} + 1;
      if (end <= nextFree)
        continue;
      covered += end - std::max(first, nextFree);
      nextFree = end;
    }
    return covered > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(covered);
  }

  // Serialization (see the top of this file).
  uint64_t StreamedLength() const override { return IOUtils::StreamedLength(_hashMaps); }
  std::istream& Read(std::istream& is) override { return StreamIO::Read(is, _hashMaps); }
  std::ostream& Write(std::ostream& os) const override { return StreamIO::Write(os, _hashMaps); }
  size_t Read(FILE* fp) override { return FileIO::Read(fp, _hashMaps); }
  size_t Write(FILE* fp) const override { return FileIO::Write(fp, _hashMaps); }
  ssize_t Read(int fd) override { return DescriptorIO::Read(fd, _hashMaps); }
  ssize_t Write(int fd) const override { return DescriptorIO::Write(fd, _hashMaps); }
  int Read(gzFile gz) override { return GZIO::Read(gz, _hashMaps); }
  int Write(gzFile gz) const override { return GZIO::Write(gz, _hashMaps); }
  int BZRead(BZFILE* bz) override { return BZ2IO::BZRead(bz, _hashMaps); }
  int BZWrite(BZFILE* bz) const override { return BZ2IO::BZWrite(bz, _hashMaps); }

  void Coalesce() { Coalesce(std::equal_to<_valueT>()); }

  template <typename BinaryPredicate>
  void Coalesce(BinaryPredicate pred)
  {
    // Pass 1: merge sibling entries of equal value into their parent.
    for (uint8_t maskLen = 32; maskLen >= 1; --maskLen) {
      _RepSubType& hm = _hashMaps[maskLen];
      for (auto hmi = hm.begin(); hmi != hm.end();) {
        Ipv4Prefix pfx(hmi->first, maskLen);
        Ipv4Prefix nextpfx(pfx);
        ++nextpfx;
        std::pair<bool, Ipv4Prefix> combpfx = pfx.Combine(nextpfx);
        if (combpfx.first) {
          auto nextit = hm.find(nextpfx.Network());
          if (nextit != hm.end() && pred(hmi->second, nextit->second)) {
            hm.erase(nextit);
            _hashMaps[maskLen - 1][combpfx.second.Network()] = hmi->second;
            hmi = hm.erase(hmi);
            continue;
          }
        }
        ++hmi;
      }
    }
    // Pass 2: drop entries whose nearest covering entry holds an equal value.
    for (uint8_t maskLen = 32; maskLen >= 1; --maskLen) {
      _RepSubType& hm = _hashMaps[maskLen];
      for (auto hmi = hm.begin(); hmi != hm.end();) {
        if (HaveWiderMatch(hmi->first, maskLen, hmi->second, pred))
          hmi = hm.erase(hmi);
        else
          ++hmi;
      }
    }
  }

protected:
  // Whether the nearest entry that covers addr/maskLen with a shorter mask
  // length of 1 or more holds a value equal to val. The search stops at the
  // first covering entry, whatever its value; mask length 0 is never looked at.
  template <typename BinaryPredicate>
  bool HaveWiderMatch(const Ipv4Address& addr, uint8_t maskLen, const _valueT& val, BinaryPredicate pred) const
  {
    if (maskLen == 0)
      return false;
    for (int8_t wml = static_cast<int8_t>(maskLen - 1); wml > 0; --wml) {
      const _RepSubType& hm = _hashMaps[static_cast<size_t>(wml)];
      if (hm.empty())
        continue;
      Ipv4Prefix pfx(addr, static_cast<uint8_t>(wml));
      auto iter = hm.find(pfx.Network());
      if (iter != hm.end())
        return pred(iter->second, val);
    }
    return false;
  }

  uint64_t NonEmptyLengths() const
  {
    uint64_t lengths = 0;
    for (size_t len = 0; len < _hashMaps.size(); ++len)
      if (!_hashMaps[len].empty())
        lengths |= uint64_t{1} << len;
    return lengths;
  }

  std::array<_RepSubType, 33> _hashMaps;
};

}  // namespace Ravek

#endif
