// Prefix lists from the operator's template: the template compiled once,
// then written once per entry.
#include "ostrel/lists/Template.hh"
#include "ostrel/lists/Writers.hh"

#include <string>
#include <string_view>
#include <vector>

namespace Ravek::Ostrel {

namespace PrefixListTemplate {

// Reads text once from left to right; each branch consumes its whole token, one byte, a two-byte
// escape or a placeholder up to its brace, before the next round. On false, pieces still holds
// what was read before the error, so a caller must not write from it.
bool Compile(std::string_view text, std::vector<Piece>& pieces, std::string& error)
{
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"prefix", Field::Prefix}, {"network", Field::Network}, {"length", Field::Length}, {"ge", Field::Ge},
      {"le", Field::Le},         {"family", Field::Family},   {"name", Field::Name},
  };
  pieces.clear();
  // Gives the text piece to append to, starting a new one only at the beginning or after a field:
  // "a{{b{ge}" becomes the text "a{b" and the field Ge. The reference is used at once, since a
  // later push_back may move the pieces.
  auto literal = [&pieces]() -> std::string& {
    if (pieces.empty() || pieces.back().field != Field::Text)
      pieces.push_back(Piece{});
    return pieces.back().text;
  };
  auto at = [](size_t i) { return " at offset " + std::to_string(i); };
  bool anyField = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Tested before the placeholder branch, so "{{ge}}" yields the literal "{ge}" and no field.
    if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      literal() += '{';
      i += 2;
    } else if (c == '{') {
      const size_t close = text.find('}', i + 1);
      const size_t open = text.find('{', i + 1);
      // Without a further '{', open is npos, which is never below close. In "{ge {le}" the second
      // brace (4) comes before the close (7), so the error points at offset 0 instead of naming a
      // strange key.
      if (close == std::string_view::npos || open < close) {
        error = "'{'" + at(i) + " is not closed (write {{ for a brace)";
        return false;
      }
      const std::string_view key = text.substr(i + 1, close - i - 1);
      // The match is exact: "{}", "{GE}" and "{ ge }" are all unknown.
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
      // A backslash ending the text gets '\0' as its successor, which is no escape, so it is
      // refused without reading past the end.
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
  // An empty template ends here too; {name} alone passes, though it is the same for every entry.
  if (!anyField) {
    error = "the template has no placeholder, so it would write the same text for every entry";
    return false;
  }
  return true;
}

}  // namespace PrefixListTemplate

namespace PrefixListWriters {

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
        // Text and name have lengths the operator chooses, so they go through Put instead of a
        // block reserved at kLine.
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
