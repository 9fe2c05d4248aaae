// Prefix lists as plain text and JSON.
//
// plain: comment lines starting with "# ", then one entry per line, IPv4
// first: "192.0.2.0/24" for an exact entry, "192.0.2.0/23{24,24}" for a
// range (PREFIX{GE,LE}: the prefixes inside PREFIX of lengths GE to LE).
//
// json: one object, {"name", "ases", "comments", "ipv4", "ipv6"}, each
// family present when asked for, as an array of {"prefix", "exact"} with
// "ge" and "le" for a range.
#include "ostrel/lists/Writers.hh"

#include <string>

namespace Ravek::Ostrel::PrefixListWriters {

namespace {

template <typename F>
void PlainFamily(const std::vector<PrefixListEntry<F>>& entries, OutputBuffer& out)
{
  if (entries.empty()) {
    out.Put(std::string("# no ") + F::Name + " prefixes\n");
    return;
  }
  for (const auto& e : entries) {
    char* p = PutPrefix(out.Reserve(F::MaxPrefixText + 16), e);
    if (!e.Exact()) {
      *p++ = '{';
      p = FormatDecimal(e.ge, p);
      *p++ = ',';
      p = FormatDecimal(e.le, p);
      *p++ = '}';
    }
    *p++ = '\n';
    out.Commit(p);
  }
}

template <typename F>
void JsonFamily(const char* key, const std::vector<PrefixListEntry<F>>& entries, OutputBuffer& out)
{
  out.Put(std::string(",\n  \"") + key + "\": [");
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    char* p = out.Reserve(F::MaxPrefixText + 64);
    p = PutText(p, i == 0 ? "\n    {\"prefix\": \"" : ",\n    {\"prefix\": \"");
    p = PutPrefix(p, e);
    p = PutText(p, e.Exact() ? "\", \"exact\": true}" : "\", \"exact\": false, \"ge\": ");
    if (!e.Exact()) {
      p = FormatDecimal(e.ge, p);
      p = PutText(p, ", \"le\": ");
      p = FormatDecimal(e.le, p);
      *p++ = '}';
    }
    out.Commit(p);
  }
  out.Put(entries.empty() ? "]" : "\n  ]");
}

}  // namespace

void WritePlain(const PrefixList& list, const PrefixListStyle& /*style*/, OutputBuffer& out)
{
  PutComments(list, "#", out);
  if (list.ipv4)
    PlainFamily(list.entries4, out);
  if (list.ipv6)
    PlainFamily(list.entries6, out);
}

void WriteJson(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  std::string head = "{\n  \"name\": ";
  AppendJsonString(head, style.name);
  head += ",\n  \"ases\": [";
  for (size_t i = 0; i < list.ases.size(); ++i)
    head += (i == 0 ? "" : ", ") + std::to_string(list.ases[i]);
  head += "],\n  \"comments\": [";
  for (size_t i = 0; i < list.comments.size(); ++i) {
    head += i == 0 ? "\n    " : ",\n    ";
    AppendJsonString(head, list.comments[i]);
  }
  head += list.comments.empty() ? "]" : "\n  ]";
  out.Put(head);
  if (list.ipv4)
    JsonFamily("ipv4", list.entries4, out);
  if (list.ipv6)
    JsonFamily("ipv6", list.entries6, out);
  out.Put("\n}\n");
}

}  // namespace Ravek::Ostrel::PrefixListWriters
