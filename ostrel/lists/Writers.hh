// The writer of each prefix-list format (WritePrefixList picks one).
#ifndef RAVEK_OSTREL_PREFIXLISTWRITERS_HH
#define RAVEK_OSTREL_PREFIXLISTWRITERS_HH

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/lists/PrefixList.hh"

namespace Ravek::Ostrel::PrefixListWriters {

// ---- what the writers share ----

// Room for what a writer puts in one reserved block: a prefix (at most 43
// characters, and ToChars may write MaxAddressText bytes past its end) and
// the words around it; the list's name always goes through Put.
inline constexpr size_t kLine = 256;

inline char* PutText(char* p, std::string_view s)
{
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

template <typename F>
char* PutPrefix(char* p, const PrefixListEntry<F>& e)
{
  p = F::ToChars(e.network, p);
  *p++ = '/';
  return FormatDecimal(e.length, p);
}

// Calls fn(entries) for IPv4 and then IPv6, for each family asked for.
template <typename Fn>
void ForFamilies(const PrefixList& list, Fn&& fn)
{
  if (list.ipv4)
    fn(list.entries4);
  if (list.ipv6)
    fn(list.entries6);
}

// The list's comments, one a line after marker; their odd bytes (control
// characters, non-ASCII, backslash) as \xHH so that a comment stays one line.
inline void PutComments(const PrefixList& list, std::string_view marker, OutputBuffer& out)
{
  std::string text;
  for (const auto& comment : list.comments) {
    out.Put(marker);
    if (!comment.empty()) {
      text.clear();
      AppendEscapedText(text, comment);
      out.Put(' ');
      out.Put(text);
    }
    out.Put('\n');
  }
}

// Cisco-style bounds, as IOS and EOS read them: "le L" accepts the lengths
// length..L, "ge G" accepts G..Bits, "ge G le L" accepts G..L.
template <typename F>
char* PutGeLe(char* p, const PrefixListEntry<F>& e)
{
  if (e.ge > e.length) {
    p = PutText(p, " ge ");
    p = FormatDecimal(e.ge, p);
    if (e.le < F::Bits) {
      p = PutText(p, " le ");
      p = FormatDecimal(e.le, p);
    }
  } else if (e.le > e.length) {
    p = PutText(p, " le ");
    p = FormatDecimal(e.le, p);
  }
  return p;
}

// ---- the writers ----


// Plain text, JSON and Cisco IOS (ostrel/lists/BasicWriters.cc).
void WritePlain(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJson(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteCisco(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// The other routers and the template (ostrel/lists/VendorWriters.cc).
// The last sequence number of an EOS prefix list: a family of more entries
// cannot be written for EOS.
inline constexpr uint64_t kAristaLastSeq = 65535;
void WriteCiscoXr(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteArista(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJuniper(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJuniperRfl(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteNokia(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteMikrotik(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteBird(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteOpenBgpd(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteTemplate(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

}  // namespace Ravek::Ostrel::PrefixListWriters

#endif
