#include "RavekIpv4Address.hh"

namespace Ravek {

Ipv4Address::Ipv4Address(const std::string& text)
{
  Parse(text, _addr);
}

bool Ipv4Address::Parse(std::string_view text, ipv4addr_t& addr)
{
  // Hand-written rather than inet_pton: the RouteViews loader calls this once
  // per record, and a string_view saves the NUL-terminated copy.
  ipv4addr_t value = 0;
  size_t pos = 0;
  const size_t len = text.size();
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= len || text[pos] != '.')
        return false;
      ++pos;
    }
    size_t start = pos;
    unsigned num = 0;
    while (pos < len && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9')
      num = num * 10 + static_cast<unsigned>(text[pos++] - '0');
    size_t digits = pos - start;
    if (digits == 0 || digits > 3 || num > 255 || (digits > 1 && text[start] == '0'))
      return false;
    value = (value << 8) | num;
  }
  if (pos != len)
    return false;
  addr = value;
  return true;
}

std::string Ipv4Address::ToString() const
{
  char buf[16];
  char* p = buf;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned octet = (_addr >> shift) & 0xffu;
    if (octet >= 100)
      *p++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10)
      *p++ = static_cast<char>('0' + octet / 10 % 10);
    *p++ = static_cast<char>('0' + octet % 10);
    if (shift > 0)
      *p++ = '.';
  }
  return std::string(buf, p);
}

}  // namespace Ravek
