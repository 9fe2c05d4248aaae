#include "ostrel/bulk/AddressToken.hh"

#include <array>

#include <libRavek/RavekIpv4Address.hh>

#include "ostrel/database/Database.hh"

namespace Ravek::Ostrel {

namespace {

constexpr std::array<bool, 256> kSeparators = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view(" \t\r\n\v\f\"',;=()<>"))
    table[c] = true;
  return table;
}();

// Whether c may begin an address: a hex digit, ':' ("::1") or '['.
constexpr std::array<bool, 256> kStarts = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : std::string_view("0123456789abcdefABCDEF:["))
    table[c] = true;
  return table;
}();

bool Separator(char c) { return kSeparators[static_cast<unsigned char>(c)]; }

// Whether s is ":" and at most 5 digits: an empty or numeric port.
bool IsPort(std::string_view s)
{
  if (s.empty() || s.front() != ':' || s.size() > 6)
    return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9')
      return false;
  return true;
}

// The address that text is, whole: IPv4, or what DatabaseQuery takes.
AddressToken Parse(std::string_view text)
{
  AddressToken token;
  if (text.empty())
    return token;
  if (uint32_t addr; Ipv4Address::Parse(text, addr)) {
    token.kind = AddressToken::Kind::kIpv4;
    token.text = text;
    token.ipv4 = addr;
    return token;
  }
  if (text.find_first_of(":/") == std::string_view::npos)
    return token;
  if (DatabaseQuery q; DatabaseQuery::Parse(text, q)) {
    token.kind = AddressToken::Kind::kOther;
    token.text = text;
  }
  return token;
}

}  // namespace

bool IsTokenSeparator(char c) { return Separator(c); }

AddressToken AddressInToken(std::string_view token)
{
  if (token.empty() || !kStarts[static_cast<unsigned char>(token.front())])
    return {};
  if (token.front() == '[') {
    // [ADDRESS] or [ADDRESS]:PORT.
    const size_t close = token.find(']');
    if (close == std::string_view::npos)
      return {};
    const std::string_view after = token.substr(close + 1);
    if (!after.empty() && !IsPort(after))
      return {};
    return Parse(token.substr(1, close - 1));
  }
  if (AddressToken whole = Parse(token); whole.Found())
    return whole;
  // IPv4 with a port: the last ':' ends the address. An IPv6 address never
  // takes one (it would be read as its last group).
  const size_t colon = token.rfind(':');
  if (colon == std::string_view::npos || !IsPort(token.substr(colon)))
    return {};
  AddressToken v4 = Parse(token.substr(0, colon));
  return v4.kind == AddressToken::Kind::kIpv4 ? v4 : AddressToken{};
}

std::string_view FirstToken(std::string_view text)
{
  size_t i = 0;
  while (i < text.size() && Separator(text[i]))
    ++i;
  size_t end = i;
  while (end < text.size() && !Separator(text[end]))
    ++end;
  return text.substr(i, end - i);
}

AddressToken FindAddress(std::string_view text)
{
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    while (p != end && Separator(*p))
      ++p;
    const char* const start = p;
    while (p != end && !Separator(*p))
      ++p;
    if (p != start && kStarts[static_cast<unsigned char>(*start)])
      if (AddressToken token = AddressInToken({start, static_cast<size_t>(p - start)}); token.Found())
        return token;
  }
  return {};
}

}  // namespace Ravek::Ostrel
