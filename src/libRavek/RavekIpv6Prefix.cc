/*
 * Parses and formats IPv6 prefixes such as 2001:db8::/32. Both Parse overloads go through
 * ParsePrefix, which checks the address, then the length, then the host bits, and returns the
 * first problem found. The target is assigned only on success.
 */
#include "RavekIpv6Prefix.hh"

#include "RavekDecimalText.hh"

namespace Ravek {

namespace {

Ipv6ParseError ParsePrefix(std::string_view text, Ipv6Prefix& prefix)
{
  Ipv6ParseError error = Ipv6ParseError::None;
  Ipv6Address addr;
  const size_t slash = text.find('/');
  // MissingLength is reported only when the whole text is a valid address; otherwise the address
  // error takes precedence.
  if (slash == std::string_view::npos)
    return Ipv6Address::Parse(text, addr, error) ? Ipv6ParseError::MissingLength : error;
  if (!Ipv6Address::Parse(text.substr(0, slash), addr, error))
    return error;

  // The length: decimal digits only, "0" or no leading zero; more than three
  // digits is above 128 whatever they are.
  const std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0'))
    return Ipv6ParseError::BadLength;
  unsigned length = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return Ipv6ParseError::BadLength;
    // Adding stops once the value passes 128, so it cannot exceed 1289 or overflow, while the
    // remaining characters are still checked for being digits.
    if (length <= 128)
      length = length * 10 + static_cast<unsigned>(c - '0');
  }
  if (length > 128)
    return Ipv6ParseError::LengthTooLarge;
  // 2001:db8::1/32 fails here, because masking clears its last bit.
  if (addr.Masked(length) != addr)
    return Ipv6ParseError::HostBitsSet;
  prefix = Ipv6Prefix(addr, length);
  return Ipv6ParseError::None;
}

}  // namespace

bool Ipv6Prefix::Parse(std::string_view text, Ipv6Prefix& prefix, Ipv6ParseError& error)
{
  error = ParsePrefix(text, prefix);
  return error == Ipv6ParseError::None;
}

bool Ipv6Prefix::Parse(std::string_view text, Ipv6Prefix& prefix)
{
  return ParsePrefix(text, prefix) == Ipv6ParseError::None;
}

char* Ipv6Prefix::ToChars(char* out) const
{
  out = _network.ToChars(out);
  *out++ = '/';
  return DecimalText::WriteSmall(out, _length);
}

std::string Ipv6Prefix::ToString() const
{
  char text[MaxTextLength];
  return std::string(text, ToChars(text));
}

}  // namespace Ravek
