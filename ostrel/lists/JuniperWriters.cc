// Junos prefix-lists and route-filter-lists, for "load replace".
#include "ostrel/lists/Writers.hh"

#include <string>
#include <string_view>
#include <utility>

namespace Ravek::Ostrel::PrefixListWriters {

namespace {

// policy-options { replace: KIND NAME { ... } }: "load replace" replaces
// the statement tagged replace:, this one list, and leaves the rest of the
// configuration as it is. line writes each entry after its indentation.
template <typename Line>
void WriteJunos(const PrefixList& list, const PrefixListStyle& style, std::string_view kind, Line&& line,
                OutputBuffer& out)
{
  PutComments(list, "#", out);
  PutEmptyNotes(list, "#", std::string(kind) + " " + style.name, out);
  out.Put("policy-options {\n    replace:\n    ");
  out.Put(kind);
  out.Put(' ');
  out.Put(style.name);
  out.Put(" {\n");
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    for (const auto& e : entries) {
      char* p = out.Reserve(kLine);
      p = PutText(p, "        ");
      p = line(p, e);
      out.Commit(p);
    }
  });
  out.Put("    }\n}\n");
}

}  // namespace

// A Junos prefix-list matches its prefixes exactly (CheckPrefixListStyle
// refuses ranges for it).
void WriteJuniper(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  WriteJunos(
      list, style, "prefix-list",
      []<typename F>(char* p, const PrefixListEntry<F>& e) {
        p = PutPrefix(p, e);
        return PutText(p, ";\n");
      },
      out);
}

// Junos route filters: "exact" is length only, "orlonger" length..Bits,
// "longer" length+1..Bits, "upto /L" length..L, "prefix-length-range /G-/L"
// G..L.
void WriteJuniperRfl(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  WriteJunos(
      list, style, "route-filter-list",
      []<typename F>(char* p, const PrefixListEntry<F>& e) {
        p = PutPrefix(p, e);
        if (e.Exact()) {
          p = PutText(p, " exact");
        } else if (e.le == F::Bits && e.ge == e.length) {
          p = PutText(p, " orlonger");
        } else if (e.le == F::Bits && e.ge == e.length + 1) {
          p = PutText(p, " longer");
        } else if (e.ge == e.length) {
          p = PutText(p, " upto /");
          p = FormatDecimal(e.le, p);
        } else {
          p = PutText(p, " prefix-length-range /");
          p = FormatDecimal(e.ge, p);
          p = PutText(p, "-/");
          p = FormatDecimal(e.le, p);
        }
        return PutText(p, ";\n");
      },
      out);
}

}  // namespace Ravek::Ostrel::PrefixListWriters
