// Nokia SR OS prefix lists (MD-CLI).
#include "ostrel/lists/Writers.hh"

#include <string>

namespace Ravek::Ostrel::PrefixListWriters {

// SR OS MD-CLI, flat commands with absolute paths, to paste into a candidate
// configuration (edit-config) and commit: the list is deleted and made again,
// so the text replaces it, and exists even when it holds nothing. One list
// holds both families. "type exact" is length only, "type through" with
// through-length L is length..L, "type range" with start-length G and
// end-length L is G..L.
void WriteNokia(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  PutComments(list, "#", out);
  PutEmptyNotes(list, "#", "prefix-list \"" + style.name + "\"", out);
  const std::string head = "/configure policy-options prefix-list \"" + style.name + "\"";
  out.Put("/configure policy-options delete prefix-list \"");
  out.Put(style.name);
  out.Put("\"\n");
  out.Put(head);
  out.Put('\n');
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    for (const auto& e : entries) {
      out.Put(head);
      char* p = out.Reserve(kLine);
      p = PutText(p, " prefix ");
      p = PutPrefix(p, e);
      if (e.Exact()) {
        p = PutText(p, " type exact");
      } else if (e.ge == e.length) {
        p = PutText(p, " type through through-length ");
        p = FormatDecimal(e.le, p);
      } else {
        p = PutText(p, " type range start-length ");
        p = FormatDecimal(e.ge, p);
        p = PutText(p, " end-length ");
        p = FormatDecimal(e.le, p);
      }
      *p++ = '\n';
      out.Commit(p);
    }
  });
}

}  // namespace Ravek::Ostrel::PrefixListWriters
