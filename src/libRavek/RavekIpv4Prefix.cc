#include "RavekIpv4Prefix.hh"

namespace Ravek {

Ipv4Prefix& Ipv4Prefix::operator++()
{
  if (_maskLen > 0 && _maskLen <= 32) {
    uint64_t step = uint64_t{1} << (32 - _maskLen);
    _network = Ipv4Address(static_cast<ipv4addr_t>(_network.Raw() + step));
  }
  return *this;
}

std::pair<bool, Ipv4Prefix> Ipv4Prefix::Combine(const Ipv4Prefix& other) const
{
  if (_maskLen == 0 || _maskLen > 32 || _maskLen != other._maskLen)
    return {false, Ipv4Prefix()};
  ipv4addr_t bit = ipv4addr_t{1} << (32 - _maskLen);
  if ((_network.Raw() ^ other._network.Raw()) != bit)
    return {false, Ipv4Prefix()};
  return {true, Ipv4Prefix(_network, static_cast<uint8_t>(_maskLen - 1))};
}

bool Ipv4Prefix::Parse(std::string_view text, Ipv4Prefix& prefix)
{
  size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return false;
  ipv4addr_t addr;
  if (!Ipv4Address::Parse(text.substr(0, slash), addr))
    return false;
  std::string_view lenText = text.substr(slash + 1);
  if (lenText.empty() || lenText.size() > 2 || (lenText.size() > 1 && lenText[0] == '0'))
    return false;
  unsigned maskLen = 0;
  for (char c : lenText) {
    if (c < '0' || c > '9')
      return false;
    maskLen = maskLen * 10 + static_cast<unsigned>(c - '0');
  }
  if (maskLen > 32 || (addr & ~Mask(static_cast<uint8_t>(maskLen))) != 0)
    return false;
  prefix = Ipv4Prefix(Ipv4Address(addr), static_cast<uint8_t>(maskLen));
  return true;
}

std::string Ipv4Prefix::ToString() const
{
  return _network.ToString() + '/' + std::to_string(_maskLen);
}

}  // namespace Ravek
