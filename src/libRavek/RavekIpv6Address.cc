#include "RavekIpv6Address.hh"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "RavekDecimalText.hh"
#include "RavekIpv4Address.hh"

namespace Ravek {

const char* Describe(Ipv6ParseError error)
{
  switch (error) {
  case Ipv6ParseError::None:
    return "valid";
  case Ipv6ParseError::Empty:
    return "empty text";
  case Ipv6ParseError::BadCharacter:
    return "a character other than hex digits, ':' and '.'";
  case Ipv6ParseError::GroupTooLong:
    return "more than 4 hex digits in a group";
  case Ipv6ParseError::LeadingColon:
    return "a single ':' at the start";
  case Ipv6ParseError::TrailingColon:
    return "a single ':' at the end";
  case Ipv6ParseError::MultipleDoubleColons:
    return "'::' more than once, or ':::'";
  case Ipv6ParseError::TooFewGroups:
    return "fewer than 8 groups and no '::'";
  case Ipv6ParseError::TooManyGroups:
    return "more than 8 groups (a dotted quad counts as 2, '::' as at least 1)";
  case Ipv6ParseError::BadEmbeddedIpv4:
    return "a dotted part that is not a dotted quad ending the address";
  case Ipv6ParseError::ZoneNotAllowed:
    return "a zone ('%...') is not allowed";
  case Ipv6ParseError::MissingLength:
    return "no '/' and length";
  case Ipv6ParseError::BadLength:
    return "a length that is not plain decimal digits without leading zeros";
  case Ipv6ParseError::LengthTooLarge:
    return "a length above 128";
  case Ipv6ParseError::HostBitsSet:
    return "address bits set beyond the length";
  }
  return "unknown error";
}

namespace {

// Hex digit values, -1 for every other byte.
constexpr std::array<int8_t, 256> HexValues = [] {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c)
    values[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                       : int8_t{-1};
  return values;
}();

// One pass over the text, collecting the groups in groups[0..count) and where
// "::" stands (the number of groups before it) in gap. The grammar is glibc's:
// a leading ':' must be the start of "::"; a ':' after a group must be
// followed by another group or be the second ':' of "::"; a dotted quad
// takes the place of the last two groups and ends the text.
// The address of count groups, the first gap of them before "::" and the
// rest after it (gap == count when there is no "::"): the groups after "::"
// moved to the end and the ones it stands for zeroed.
Ipv6Address FromGroups(uint16_t (&groups)[8], unsigned count, unsigned gap)
{
  const unsigned after = count - gap;
  for (unsigned i = 0; i < after; ++i)
    groups[7 - i] = groups[count - 1 - i];
  for (unsigned i = gap; i < 8 - after; ++i)
    groups[i] = 0;
  uint64_t high = 0, low = 0;
  for (unsigned i = 0; i < 4; ++i) {
    high = high << 16 | groups[i];
    low = low << 16 | groups[4 + i];
  }
  return Ipv6Address(high, low);
}

}  // namespace

Ipv6ParseError Ipv6Detail::ParseCarefully(std::string_view text, Ipv6Address& addr)
{
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end)
    return Ipv6ParseError::Empty;

  uint16_t groups[8];
  unsigned count = 0;
  int gap = -1;
  if (*p == ':') {
    if (end - p < 2 || p[1] != ':')
      return Ipv6ParseError::LeadingColon;
    gap = 0;
    p += 2;
  }
  while (p != end) {
    const char* const start = p;
    unsigned value = 0;
    int digit;
    while (p != end && p - start <= 4 && (digit = HexValues[static_cast<unsigned char>(*p)]) >= 0) {
      value = value << 4 | static_cast<unsigned>(digit);
      ++p;
    }
    if (p != end && *p == '.') {
      // The dotted quad starts with this group's digits and runs to the end.
      uint32_t ipv4 = 0;
      if (!Ipv4Address::Parse(std::string_view(start, static_cast<size_t>(end - start)), ipv4))
        return Ipv6ParseError::BadEmbeddedIpv4;
      if (count > 6)
        return Ipv6ParseError::TooManyGroups;
      groups[count++] = static_cast<uint16_t>(ipv4 >> 16);
      groups[count++] = static_cast<uint16_t>(ipv4);
      break;
    }
    if (p - start > 4)
      return Ipv6ParseError::GroupTooLong;
    if (p == start)  // no digits: a third ':' after "::", or a character that starts no group
      return *p == ':' ? Ipv6ParseError::MultipleDoubleColons : Ipv6ParseError::BadCharacter;
    if (count == 8)
      return Ipv6ParseError::TooManyGroups;
    groups[count++] = static_cast<uint16_t>(value);
    if (p == end)
      break;
    if (*p != ':')
      return Ipv6ParseError::BadCharacter;
    if (++p == end)
      return Ipv6ParseError::TrailingColon;
    if (*p == ':') {
      if (gap >= 0)
        return Ipv6ParseError::MultipleDoubleColons;
      gap = static_cast<int>(count);
      ++p;
    }
  }

  if (gap < 0 && count < 8)
    return Ipv6ParseError::TooFewGroups;
  if (gap >= 0 && count == 8)  // "::" must stand for at least one group
    return Ipv6ParseError::TooManyGroups;
  addr = FromGroups(groups, count, gap < 0 ? count : static_cast<unsigned>(gap));
  return Ipv6ParseError::None;
}

namespace {

// The common case without the branches of the careful parse: hex groups and
// colons only (no dotted quad), at most 39 characters. The characters are
// classified 16 at a time, the colons become a bit mask, and the groups are
// read between its bits. Returns false whenever the text is anything but a
// plainly valid address of that form, leaving the verdict and the reason to
// the careful parse; true only for a text it accepts with the same address.
[[gnu::always_inline]] inline bool ParseQuickly(std::string_view text, Ipv6Address& addr)
{
#if defined(__SSE2__)
  const size_t n = text.size();
  if (n < 2 || n > 39)
    return false;
  // Nibble values at offset 8, so a group's last four positions always lie
  // in the array; colons and padding are 0 there.
  alignas(16) uint8_t nibbles[56] = {};
  uint64_t colons = 0, valid = 0;
  const auto classify = [&](__m128i c, unsigned at) {
    const __m128i lower = _mm_or_si128(c, _mm_set1_epi8(0x20));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
    const __m128i colon = _mm_cmpeq_epi8(c, _mm_set1_epi8(':'));
    const __m128i value = _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                                       _mm_and_si128(letter, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(nibbles + 8 + at), value);
    colons |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(colon))) << at;
    valid |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(digit, letter), colon))))
             << at;
  };
  const char* const p = text.data();
  if (n < 16) {
    // Too short for a 16-byte load inside the text: a zero-padded copy.
    char chars[16] = {};
    std::memcpy(chars, p, n);
    classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chars)), 0);
  } else {
    // The first 16 characters, the next 16 when there are 32 or more, and
    // the last 16, overlapping the others by as much as it must.
    classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 0);
    if (n >= 32)
      classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), 16);
    classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)), static_cast<unsigned>(n - 16));
  }
  const uint64_t inText = (uint64_t{1} << n) - 1;
  if ((valid & inText) != inText)
    return false;

  // At most one "::" and no ":::"; a colon at either end only as part of it.
  const uint64_t pairs = colons & (colons >> 1);
  const unsigned colonCount = static_cast<unsigned>(__builtin_popcountll(colons));
  unsigned gap = 8;  // groups before "::", 8 when there is none
  if (pairs == 0) {
    if (colonCount != 7 || (colons & 1) != 0 || (colons >> (n - 1)) != 0)
      return false;
  } else {
    if ((pairs & (pairs - 1)) != 0)
      return false;
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(pairs));
    const bool atStart = at == 0, atEnd = at + 2 == n;
    if (((colons & 1) != 0 && !atStart) || ((colons >> (n - 1)) != 0 && !atEnd))
      return false;
    // The groups are the fields between the colons less the empty ones.
    if (colonCount - static_cast<unsigned>(atStart) - static_cast<unsigned>(atEnd) > 7)
      return false;
    gap = atStart ? 0 : static_cast<unsigned>(__builtin_popcountll(colons & ((uint64_t{1} << at) - 1))) + 1;
  }

  uint16_t groups[8] = {};
  unsigned count = 0;
  unsigned start = 0;
  for (uint64_t ends = colons | (uint64_t{1} << n); ends != 0; ends &= ends - 1) {
    const unsigned end = static_cast<unsigned>(__builtin_ctzll(ends));
    const unsigned length = end - start;
    start = end + 1;
    if (length == 0)
      continue;
    if (length > 4)
      return false;
    uint32_t x;
    std::memcpy(&x, nibbles + 8 + end - 4, 4);
    x &= ~uint32_t{0} << (8 * (4 - length));
    const uint32_t pairsOfNibbles = ((x & 0x000f000f) << 4) | ((x >> 8) & 0x000f000f);
    groups[count++] = static_cast<uint16_t>((pairsOfNibbles & 0xff) << 8 | pairsOfNibbles >> 16);
  }
  addr = FromGroups(groups, count, gap < 8 ? gap : count);
  return true;
#else
  (void)text;
  (void)addr;
  return false;
#endif
}

char* WriteHex(char* out, unsigned group)
{
  static constexpr char Digits[] = "0123456789abcdef";
  if (group >= 0x1000)
    *out++ = Digits[group >> 12];
  if (group >= 0x100)
    *out++ = Digits[(group >> 8) & 0xf];
  if (group >= 0x10)
    *out++ = Digits[(group >> 4) & 0xf];
  *out++ = Digits[group & 0xf];
  return out;
}

}  // namespace

bool Ipv6Address::Parse(std::string_view text, Ipv6Address& addr, Ipv6ParseError& error)
{
  error = Ipv6ParseError::None;
  if (ParseQuickly(text, addr))
    return true;
  error = Ipv6Detail::ParseCarefully(text, addr);
  if (error == Ipv6ParseError::None)
    return true;
  // A zone after an otherwise valid address gets its own reason.
  const size_t percent = text.find('%');
  Ipv6Address ignored;
  if (percent != std::string_view::npos && Ipv6Detail::ParseCarefully(text.substr(0, percent), ignored) == Ipv6ParseError::None)
    error = Ipv6ParseError::ZoneNotAllowed;
  return false;
}

bool Ipv6Address::Parse(std::string_view text, Ipv6Address& addr)
{
  return ParseQuickly(text, addr) || Ipv6Detail::ParseCarefully(text, addr) == Ipv6ParseError::None;
}

char* Ipv6Address::ToChars(char* out) const
{
  // The longest run of two or more zero groups, the first of equal ones.
  unsigned runStart = 0, runLength = 0;
  for (unsigned i = 0; i < 8;) {
    if (Group(i) != 0) {
      ++i;
      continue;
    }
    unsigned j = i + 1;
    while (j < 8 && Group(j) == 0)
      ++j;
    if (j - i > runLength && j - i >= 2) {
      runStart = i;
      runLength = j - i;
    }
    i = j;
  }

  // ::a.b.c.d and ::ffff:a.b.c.d, where the zero run is the first five or six groups.
  if (runStart == 0 && (runLength == 6 || (runLength == 5 && Group(5) == 0xffff))) {
    *out++ = ':';
    *out++ = ':';
    if (runLength == 5) {
      for (char c : {'f', 'f', 'f', 'f', ':'})
        *out++ = c;
    }
    return DecimalText::WriteDottedQuad(out, EmbeddedIpv4());
  }

  for (unsigned i = 0; i < 8; ++i) {
    if (runLength != 0 && i == runStart) {
      *out++ = ':';
      if (i + runLength == 8)
        *out++ = ':';
      i += runLength - 1;
      continue;
    }
    if (i != 0)
      *out++ = ':';
    out = WriteHex(out, Group(i));
  }
  return out;
}

std::string Ipv6Address::ToString() const
{
  char text[MaxTextLength];
  return std::string(text, ToChars(text));
}

}  // namespace Ravek
