// The writer of each prefix-list format (WritePrefixList picks one), one
// source file per family of dialects, and what they share.
//
// Each writer puts its lines straight into the output buffer (a reserved
// block per line, no string per entry): a list may hold half a million
// entries.
//
// A family asked for without entries must accept nothing, and the safe way
// to say so depends on what the format has:
//  - formats with permit and deny entries evaluated in order (EOS prefix
//    lists, RouterOS filter chains) get an explicit deny of the whole family
//    (or a final reject): a route map or a session that refers to a prefix
//    list with no entries, or to none at all, matches every route on many
//    routers, so an empty list is never left to the router's reading;
//  - formats that only have sets (IOS XR prefix-set, Junos prefix-list and
//    route-filter-list, SR OS prefix-list, BIRD and OpenBGPD sets) get the
//    set, defined and empty: a membership test on an empty set is false, and
//    these systems refuse a policy that refers to a set that is not defined,
//    so the set is always written, even when it holds nothing.
// Either way a comment says that the family is empty.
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

// Whether a family asked for has entries.
inline bool HoldsEntries(const PrefixList& list)
{
  return (list.ipv4 && !list.entries4.empty()) || (list.ipv6 && !list.entries6.empty());
}

template <typename F>
constexpr std::string_view kFamilyName = F::Bits == 32 ? "IPv4" : "IPv6";

// "<marker> <what> holds no IPv4 prefix: it accepts no IPv4 route" for each
// family asked for without entries.
inline void PutEmptyNotes(const PrefixList& list, std::string_view marker, std::string_view what, OutputBuffer& out)
{
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    if (!entries.empty())
      return;
    out.Put(marker);
    out.Put(' ');
    out.Put(what);
    char* p = out.Reserve(kLine);
    p = PutText(p, " holds no ");
    p = PutText(p, kFamilyName<F>);
    p = PutText(p, " prefix: it accepts no ");
    p = PutText(p, kFamilyName<F>);
    p = PutText(p, " route\n");
    out.Commit(p);
  });
}

// ---- the writers ----

// Plain text and JSON (TextWriters.cc).
void WritePlain(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJson(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// Cisco IOS, IOS XR and Arista EOS (CiscoWriters.cc).
void WriteCisco(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
// The last sequence number of an EOS prefix list: a family of more entries
// cannot be written for EOS.
inline constexpr uint64_t kAristaLastSeq = 65535;
void WriteCiscoXr(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteArista(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// Junos prefix-list and route-filter-list (JuniperWriters.cc).
void WriteJuniper(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJuniperRfl(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// Nokia SR OS (NokiaWriters.cc), MikroTik RouterOS (MikrotikWriters.cc).
void WriteNokia(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteMikrotik(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// BIRD 2 and OpenBGPD sets (DaemonWriters.cc).
void WriteBird(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteOpenBgpd(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteTemplate(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

}  // namespace Ravek::Ostrel::PrefixListWriters

#endif
