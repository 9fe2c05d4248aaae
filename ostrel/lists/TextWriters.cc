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

#include "ostrel/queries/JsonWriter.hh"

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
void JsonFamily(JsonWriter<OutputBuffer>& json, std::string_view key, const std::vector<PrefixListEntry<F>>& entries)
{
  json.Key(key);
  json.BeginArray();
  for (const auto& e : entries) {
    json.BeginObject(JsonLayout::Spaced);
    json.Key("prefix");
    json.PlainString(F::MaxPrefixText, [&](char* p) { return PutPrefix(p, e); });
    json.Key("exact");
    json.Bool(e.Exact());
    if (!e.Exact()) {
      json.Key("ge");
      json.Unsigned(e.ge);
      json.Key("le");
      json.Unsigned(e.le);
    }
    json.EndObject();
  }
  json.EndArray();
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
  JsonWriter<OutputBuffer> json(out, JsonLayout::Lines);
  json.BeginObject();
  json.Key("name");
  json.String(style.name);
  json.Key("ases");
  json.BeginArray(JsonLayout::Spaced);
  for (uint32_t as : list.ases)
    json.Unsigned(as);
  json.EndArray();
  json.Key("comments");
  json.BeginArray();
  for (const std::string& comment : list.comments)
    json.String(comment);
  json.EndArray();
  if (list.ipv4)
    JsonFamily(json, "ipv4", list.entries4);
  if (list.ipv6)
    JsonFamily(json, "ipv6", list.entries6);
  json.EndObject();
  out.Put('\n');
}

}  // namespace Ravek::Ostrel::PrefixListWriters
