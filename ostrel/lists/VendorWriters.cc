// Prefix lists in the formats of the other routers, and from a template.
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
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/lists/Template.hh"
#include "ostrel/lists/Writers.hh"

namespace Ravek::Ostrel {

namespace PrefixListTemplate {

bool Compile(std::string_view text, std::vector<Piece>& pieces, std::string& error)
{
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"prefix", Field::Prefix}, {"network", Field::Network}, {"length", Field::Length}, {"ge", Field::Ge},
      {"le", Field::Le},         {"family", Field::Family},   {"name", Field::Name},
  };
  pieces.clear();
  auto literal = [&pieces]() -> std::string& {
    if (pieces.empty() || pieces.back().field != Field::Text)
      pieces.push_back(Piece{});
    return pieces.back().text;
  };
  auto at = [](size_t i) { return " at offset " + std::to_string(i); };
  bool anyField = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      literal() += '{';
      i += 2;
    } else if (c == '{') {
      const size_t close = text.find('}', i + 1);
      const size_t open = text.find('{', i + 1);
      if (close == std::string_view::npos || open < close) {
        error = "'{'" + at(i) + " is not closed (write {{ for a brace)";
        return false;
      }
      const std::string_view key = text.substr(i + 1, close - i - 1);
      const auto* found =
          std::find_if(std::begin(kFields), std::end(kFields), [key](const auto& f) { return f.first == key; });
      if (found == std::end(kFields)) {
        std::string shown;
        AppendEscapedText(shown, key);
        error = "unknown placeholder '{" + shown + "}'" + at(i) +
                " (known: {prefix} {network} {length} {ge} {le} {family} {name})";
        return false;
      }
      pieces.push_back(Piece{found->second, {}});
      anyField = true;
      i = close + 1;
    } else if (c == '}') {
      if (i + 1 >= text.size() || text[i + 1] != '}') {
        error = "'}'" + at(i) + " closes nothing (write }} for a brace)";
        return false;
      }
      literal() += '}';
      i += 2;
    } else if (c == '\\') {
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next != 'n' && next != 't' && next != '\\') {
        error = "'\\'" + at(i) + " starts no known escape (\\n, \\t, \\\\)";
        return false;
      }
      literal() += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
      i += 2;
    } else {
      literal() += c;
      ++i;
    }
  }
  if (!anyField) {
    error = "the template has no placeholder, so it would write the same text for every entry";
    return false;
  }
  return true;
}

}  // namespace PrefixListTemplate

namespace PrefixListWriters {

namespace {

// Whether a family asked for has entries.
bool HoldsEntries(const PrefixList& list)
{
  return (list.ipv4 && !list.entries4.empty()) || (list.ipv6 && !list.entries6.empty());
}

template <typename F>
constexpr std::string_view kFamilyName = F::Bits == 32 ? "IPv4" : "IPv6";

// "<marker> <what> holds no IPv4 prefix: it accepts no IPv4 route" for each
// family asked for without entries.
void PutEmptyNotes(const PrefixList& list, std::string_view marker, std::string_view what, OutputBuffer& out)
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

}  // namespace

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

// The operator's template once per entry, each followed by a newline; no
// comments (the template's language is unknown). A family without entries
// writes nothing.
void WriteTemplate(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  using namespace PrefixListTemplate;
  std::vector<Piece> pieces;
  std::string error;
  if (!Compile(style.templateText, pieces, error))
    return;  // CheckPrefixListStyle has said why
  ForFamilies(list, [&]<typename F>(const std::vector<PrefixListEntry<F>>& entries) {
    for (const auto& e : entries) {
      for (const Piece& piece : pieces) {
        if (piece.field == Field::Text) {
          out.Put(piece.text);
          continue;
        }
        if (piece.field == Field::Name) {
          out.Put(style.name);
          continue;
        }
        char* p = out.Reserve(kLine);
        switch (piece.field) {
          case Field::Prefix: p = PutPrefix(p, e); break;
          case Field::Network: p = F::ToChars(e.network, p); break;
          case Field::Length: p = FormatDecimal(e.length, p); break;
          case Field::Ge: p = FormatDecimal(e.ge, p); break;
          case Field::Le: p = FormatDecimal(e.le, p); break;
          case Field::Family: *p++ = F::Bits == 32 ? '4' : '6'; break;
          case Field::Text:
          case Field::Name: break;
        }
        out.Commit(p);
      }
      out.Put('\n');
    }
  });
}

}  // namespace PrefixListWriters

}  // namespace Ravek::Ostrel
