// MikroTik RouterOS 7 routing filter rules.
#include "ostrel/lists/Writers.hh"

#include <string>

namespace Ravek::Ostrel::PrefixListWriters {

// RouterOS 7 routing filter rules: the chain's rules are removed and written
// again, one accepting rule per entry ("dst==P" is the prefix itself, "dst in
// P && dst-len in G-L" the prefixes inside P of lengths G..L), and a final
// reject, so that the chain accepts its entries and nothing else whatever
// RouterOS does at the end of a chain. One chain holds both families.
void WriteMikrotik(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "#", out);
  PutEmptyNotes(list, "#", "chain " + style.name, out);
  const std::string add = "add chain=\"" + style.name + "\" rule=\"";
  out.Put("/routing filter rule\nremove [find chain=\"");
  out.Put(style.name);
  out.Put("\"]\n");
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    for (const auto& e : entries) {
      out.Put(add);
      char* p = out.Reserve(kLine);
      if (e.Exact()) {
        p = PutText(p, "if (dst==");
        p = PutPrefix(p, e);
      } else {
        p = PutText(p, "if (dst in ");
        p = PutPrefix(p, e);
        p = PutText(p, " && dst-len in ");
        p = FormatDecimal(e.ge, p);
        *p++ = '-';
        p = FormatDecimal(e.le, p);
      }
      p = PutText(p, ") { accept }\"\n");
      out.Commit(p);
    }
  });
  out.Put(add);
  out.Put("reject\"\n");
}

}  // namespace Ravek::Ostrel::PrefixListWriters
