// The sets of the routing daemons: BIRD 2 and OpenBGPD.
#include "ostrel/lists/Writers.hh"

#include <string>

namespace Ravek::Ostrel::PrefixListWriters {

// BIRD 2: prefix sets are typed, so each family is its own set, NAME_v4 and
// NAME_v6, for "if net ~ NAME_v4 then accept;". "P{G,L}" is the prefixes
// inside P of lengths G..L; "[ ]" is the empty set.
void WriteBird(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "#", out);
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    const std::string set = style.name + (F::Bits == 32 ? "_v4" : "_v6");
    if (entries.empty()) {
      std::string note = "# " + set + " holds no ";
      note.append(kFamilyName<F>).append(" prefix: it matches no ").append(kFamilyName<F>).append(" route\n");
      out.Put(note);
      out.Put("define " + set + " = [ ];\n");
      return;
    }
    out.Put("define " + set + " = [\n");
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      char* p = out.Reserve(kLine);
      p = PutText(p, "    ");
      p = PutPrefix(p, e);
      if (!e.Exact()) {
        *p++ = '{';
        p = FormatDecimal(e.ge, p);
        *p++ = ',';
        p = FormatDecimal(e.le, p);
        *p++ = '}';
      }
      if (i + 1 != entries.size())
        *p++ = ',';
      *p++ = '\n';
      out.Commit(p);
    }
    out.Put("];\n");
  });
}

// OpenBGPD: one prefix-set holds both families, an entry a line.
// "prefixlen G - L" is the prefixes inside P of lengths G..L, "prefixlen = G"
// those of length G, "or-longer" length..Bits.
void WriteOpenBgpd(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "#", out);
  PutEmptyNotes(list, "#", "prefix-set \"" + style.name + "\"", out);
  out.Put("prefix-set \"");
  out.Put(style.name);
  if (!HoldsEntries(list)) {
    out.Put("\" { }\n");
    return;
  }
  out.Put("\" {\n");
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    for (const auto& e : entries) {
      char* p = out.Reserve(kLine);
      *p++ = '\t';
      p = PutPrefix(p, e);
      if (e.ge == e.length && e.le == F::Bits && !e.Exact()) {
        p = PutText(p, " or-longer");
      } else if (e.ge == e.le && !e.Exact()) {
        p = PutText(p, " prefixlen = ");
        p = FormatDecimal(e.ge, p);
      } else if (!e.Exact()) {
        p = PutText(p, " prefixlen ");
        p = FormatDecimal(e.ge, p);
        p = PutText(p, " - ");
        p = FormatDecimal(e.le, p);
      }
      *p++ = '\n';
      out.Commit(p);
    }
  });
  out.Put("}\n");
}

}  // namespace Ravek::Ostrel::PrefixListWriters
