/*
 * Answers one query at a time from a prefix table and appends the answer, as tab-separated text or
 * JSON, to a buffered output. An address goes through the index, whose code gives both the mask
 * length and the id of the AS set; a prefix is searched in the table's hash maps, one per mask
 * length. Input that is neither gets an error answer. The table is held by reference, so the
 * database must outlive the lookup.
 */
#include "OstrelLookup.hh"

#include <cstdio>

namespace Ravek::Ostrel::Command {

void Output::Flush()
{
  if (!_buffer.empty() && std::fwrite(_buffer.data(), 1, _buffer.size(), _file) != _buffer.size())
    Fail();
  // Cleared even after a failed write, so the same bytes are not written again by a later flush.
  _buffer.clear();
  if (std::fflush(_file) != 0)
    Fail();
}

void Output::Fail()
{
  // Only the first failure is kept. EIO stands in for an errno of 0, because Failed() tests for
  // nonzero.
  if (_error == 0)
    _error = errno != 0 ? errno : EIO;
}

std::string_view Trim(std::string_view s)
{
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  // A carriage return is dropped at the end only, so lines ending in CRLF parse.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "a.b.c.d" of addr at p; returns the end.
char* FormatAddress(ipv4addr_t addr, char* p)
{
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = (addr >> shift) & 0xffu;
    if (octet >= 100)
      *p++ = static_cast<char>('0' + octet / 100);
    // The tens digit is taken modulo 10: 105 gives '1', then 10 % 10 = '0', then '5'.
    if (octet >= 10)
      *p++ = static_cast<char>('0' + octet / 10 % 10);
    *p++ = static_cast<char>('0' + octet % 10);
    if (shift > 0)
      *p++ = '.';
  }
  return p;
}

std::string JoinASes(const ASSet& ases)
{
  if (ases.empty())
    return "-";
  std::string out;
  for (uint32_t as : ases) {
    if (!out.empty())
      out.push_back('_');
    out += std::to_string(as);
  }
  return out;
}

std::string DumpJson(const nlohmann::json& j, int indent)
{
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

Lookup::Lookup(const Ipv4Net2ASDb& db, bool json) : _table(db.Entries()), _index(db.Entries()), _json(json)
{
  // Filled in the order of Values(), so that a value id indexes both.
  for (const auto& ases : _index.Values())
    _asText.push_back(JoinASes(ases));
}

// Answers one query; false when it is malformed.
bool Lookup::Answer(std::string_view query, Output& out, bool& found)
{
  query = Trim(query);
  ipv4addr_t addr;
  Ipv4Prefix prefix;
  if (Ipv4Address::Parse(query, addr)) {
    uint32_t code = _index.Code(addr);
    found = Ipv4LpmTrie::Routed(code);
    if (!found) {
      WriteUnrouted(out, query);
    } else if (_json) {
      uint32_t id = Ipv4LpmTrie::ValueId(code);
      WriteJson(out, query, Ipv4Prefix(Ipv4Address(addr), Ipv4LpmTrie::MaskLength(code)), _index.Values()[id],
                "longest");
    } else {
      // The hot path of bulk lookups: no allocation.
      uint8_t len = Ipv4LpmTrie::MaskLength(code);
      // The longest content is 20 bytes: two tabs, a 15-character address, a slash and two digits.
      char buf[40];
      char* p = buf;
      *p++ = '\t';
      p = FormatAddress(addr & Ipv4Prefix::Mask(len), p);
      *p++ = '/';
      if (len >= 10)
        *p++ = static_cast<char>('0' + len / 10);
      *p++ = static_cast<char>('0' + len % 10);
      *p++ = '\t';
      out.Put(query);
      out.Put(std::string_view(buf, static_cast<size_t>(p - buf)));
      out.Put(_asText[Ipv4LpmTrie::ValueId(code)]);
      out.Put('\n');
    }
    return true;
  }
  if (query.find('/') != std::string_view::npos && Ipv4Prefix::Parse(query, prefix)) {
    std::pair<Ipv4Prefix, const ASSet*> match;
    found = FindCovering(prefix, match);
    if (!found) {
      WriteUnrouted(out, query);
    } else if (_json) {
      WriteJson(out, query, match.first, *match.second, match.first == prefix ? "exact" : "covering");
    } else {
      out.Put(query);
      out.Put('\t');
      out.Put(match.first.ToString());
      out.Put('\t');
      out.Put(JoinASes(*match.second));
      out.Put(match.first == prefix ? "\n" : "\tcovering\n");
    }
    return true;
  }
  found = false;
  if (_json) {
    out.Put(DumpJson(nlohmann::json{{"query", std::string(query)}, {"error", "malformed address or prefix"}}));
    out.Put('\n');
  } else {
    out.Put(query);
    out.Put("\terror\n");
  }
  return false;
}

// The entry of prefix itself, or the longest entry that covers it.
bool Lookup::FindCovering(const Ipv4Prefix& prefix, std::pair<Ipv4Prefix, const ASSet*>& match) const
{
  const auto& maps = _table.HashMaps();
  for (int len = prefix.MaskLength(); len >= 0; --len) {
    const auto& hm = maps[static_cast<size_t>(len)];
    auto it = hm.find(Ipv4Address(prefix.Network().Raw() & Ipv4Prefix::Mask(static_cast<uint8_t>(len))));
    if (it != hm.end()) {
      // The match points into the table; the AS set is not copied.
      match = {Ipv4Prefix(it->first, static_cast<uint8_t>(len)), &it->second};
      return true;
    }
  }
  return false;
}

void Lookup::WriteJson(Output& out, std::string_view query, const Ipv4Prefix& prefix, const ASSet& ases, const char* kind)
{
  out.Put(DumpJson(nlohmann::json{
    {"query", std::string(query)}, {"prefix", prefix.ToString()}, {"origins", ases}, {"match", kind}}));
  out.Put('\n');
}

void Lookup::WriteUnrouted(Output& out, std::string_view query)
{
  if (_json) {
    out.Put(DumpJson(nlohmann::json{{"query", std::string(query)},
                                    {"prefix", nullptr},
                                    {"origins", nlohmann::json::array()},
                                    {"match", "unrouted"}}));
    out.Put('\n');
  } else {
    out.Put(query);
    out.Put("\tunrouted\n");
  }
}

}  // namespace Ravek::Ostrel::Command
