// Prefix lists of the Cisco family: IOS prefix lists, IOS XR prefix-sets
// and Arista EOS prefix lists.
//
// IOS: "!" comment lines, then per family asked for "no ip prefix-list
// NAME" and the entries as "ip prefix-list NAME seq N permit ..." (IPv6:
// "ipv6 prefix-list"), N = 5, 10, 15, ... Each range in the shortest form
// IOS reads as that range: "P le L" is [len, L], "P ge G" is [G, bits],
// "P ge G le L" is [G, L]. A family without entries is a list that denies
// everything ("deny 0.0.0.0/0 le 32", "deny ::/0 le 128"), so that a router
// that treats a missing list as accepting everything still accepts nothing.
#include "ostrel/lists/Writers.hh"

#include <string>

namespace Ravek::Ostrel::PrefixListWriters {

namespace {

template <typename F>
void CiscoFamily(const std::vector<PrefixListEntry<F>>& entries, const std::string& name, OutputBuffer& out)
{
  const std::string command = F::Bits == 32 ? "ip prefix-list " : "ipv6 prefix-list ";
  out.Put("no " + command + name + "\n");
  if (entries.empty()) {
    out.Put(std::string("! no ") + F::Name + " prefixes: the list denies every " + F::Name + " prefix\n");
    out.Put(command + name + (F::Bits == 32 ? " seq 5 deny 0.0.0.0/0 le 32\n" : " seq 5 deny ::/0 le 128\n"));
    return;
  }
  const std::string head = command + name + " seq ";
  uint64_t seq = 5;
  for (const auto& e : entries) {
    out.Put(head);
    char* p = FormatDecimal(seq, out.Reserve(F::MaxPrefixText + 64));
    seq += 5;
    p = PutText(p, " permit ");
    p = PutPrefix(p, e);
    p = PutGeLe(p, e);
    *p++ = '\n';
    out.Commit(p);
  }
}

}  // namespace

void WriteCisco(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "!", out);
  if (list.ipv4)
    CiscoFamily(list.entries4, style.name, out);
  if (list.ipv6)
    CiscoFamily(list.entries6, style.name, out);
}

// IOS XR: one prefix-set holds both families; entering a set again replaces
// it as a whole. Entries are separated by commas; "le L" accepts
// length..L, "ge G" G..Bits, "eq G" G only, "ge G le L" G..L.
void WriteCiscoXr(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "!", out);
  PutEmptyNotes(list, "!", style.name, out);
  out.Put("prefix-set ");
  out.Put(style.name);
  out.Put('\n');
  size_t left = (list.ipv4 ? list.entries4.size() : 0) + (list.ipv6 ? list.entries6.size() : 0);
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    for (const auto& e : entries) {
      char* p = out.Reserve(kLine);
      p = PutText(p, "  ");
      p = PutPrefix(p, e);
      if (e.ge == e.length && e.le > e.length) {
        p = PutText(p, " le ");
        p = FormatDecimal(e.le, p);
      } else if (e.ge > e.length && e.ge == e.le) {
        p = PutText(p, " eq ");
        p = FormatDecimal(e.ge, p);
      } else if (e.ge > e.length) {
        p = PutText(p, " ge ");
        p = FormatDecimal(e.ge, p);
        if (e.le < F::Bits) {
          p = PutText(p, " le ");
          p = FormatDecimal(e.le, p);
        }
      }
      if (--left != 0)
        *p++ = ',';
      *p++ = '\n';
      out.Commit(p);
    }
  });
  out.Put("end-set\n");
}

// EOS: ip prefix-list / ipv6 prefix-list in their configuration mode, each
// removed first so that the text replaces the list. Sequence numbers go in
// steps of 10 while they stay within EOS's 1..65535, in steps of 1 when the
// list is longer (CheckPrefixListStyle refuses a family of more than 65,535
// entries).
void WriteArista(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "!", out);
  PutEmptyNotes(list, "!", style.name, out);
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    const std::string_view command = F::Bits == 32 ? "ip prefix-list " : "ipv6 prefix-list ";
    const uint64_t lines = entries.empty() ? 1 : entries.size();
    const uint64_t step = lines * 10 <= kAristaLastSeq ? 10 : 1;
    out.Put("no ");
    out.Put(command);
    out.Put(style.name);
    out.Put('\n');
    out.Put(command);
    out.Put(style.name);
    out.Put('\n');
    uint64_t seq = step;
    auto line = [&](std::string_view action) {
      char* p = out.Reserve(kLine);
      p = PutText(p, "   seq ");
      p = FormatDecimal(seq, p);
      *p++ = ' ';
      seq += step;
      return PutText(p, action);
    };
    if (entries.empty()) {
      char* p = line("deny ");
      p = PutText(p, F::Bits == 32 ? "0.0.0.0/0 le 32\n" : "::/0 le 128\n");
      out.Commit(p);
    }
    for (const auto& e : entries) {
      char* p = line("permit ");
      p = PutPrefix(p, e);
      p = PutGeLe(p, e);
      *p++ = '\n';
      out.Commit(p);
    }
    out.Put("exit\n");
  });
}

}  // namespace Ravek::Ostrel::PrefixListWriters
