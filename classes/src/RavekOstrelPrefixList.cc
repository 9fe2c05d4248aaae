/*
 * Maps prefix-list formats to and from their text names, checks a list's name and dispatches a
 * list to the writer of its format. Both name lookups scan one shared table, so parsing and
 * printing agree. Checking and writing are separate steps: WritePrefixList does not validate the
 * style, so a caller that needs the name rule must run CheckPrefixListStyle first.
 */
#include "RavekOstrelPrefixList.hh"

#include <array>
#include <utility>

#include "RavekOstrelPrefixListWriters.hh"

namespace Ravek::Ostrel {

namespace {

// The size must equal the number of rows: a spare row would hold a null name, which the parser
// would compare with.
constexpr std::array<std::pair<PrefixListFormat, const char*>, 12> kFormatNames{{
    {PrefixListFormat::Plain, "plain"},
    {PrefixListFormat::Json, "json"},
    {PrefixListFormat::Cisco, "cisco"},
    {PrefixListFormat::CiscoXr, "cisco-xr"},
    {PrefixListFormat::Arista, "arista"},
    {PrefixListFormat::Juniper, "juniper"},
    {PrefixListFormat::JuniperRfl, "juniper-rfl"},
    {PrefixListFormat::Nokia, "nokia"},
    {PrefixListFormat::Mikrotik, "mikrotik"},
    {PrefixListFormat::Bird, "bird"},
    {PrefixListFormat::OpenBgpd, "openbgpd"},
    {PrefixListFormat::Template, "template"},
}};

}  // namespace

// Matches exactly, including case: "cisco-xr" is found, "Cisco" is not. On failure format keeps
// its old value.
bool ParsePrefixListFormat(std::string_view text, PrefixListFormat& format)
{
  for (const auto& [f, name] : kFormatNames) {
    if (text == name) {
      format = f;
      return true;
    }
  }
  return false;
}

const char* PrefixListFormatName(PrefixListFormat format)
{
  for (const auto& [f, name] : kFormatNames) {
    if (f == format)
      return name;
  }
  // Not a table name, so ParsePrefixListFormat refuses it.
  return "?";
}

bool CheckPrefixListStyle(const PrefixList& /*list*/, const PrefixListStyle& style, std::string& error)
{
  // Provisional: one rule for every format until each has its own.
  if (style.name.empty() || style.name.size() > 63) {
    error = "list name must have 1 to 63 characters";
    return false;
  }
  for (const char c : style.name) {
    // Explicit ASCII ranges keep the result independent of the locale; "AS-1" fails at the hyphen.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) {
      error = "list name '" + style.name + "' may hold only letters, digits and '_'";
      return false;
    }
  }
  return true;
}

void WritePrefixList(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  using namespace PrefixListWriters;
  // Without a default case, compilers can warn about an enumerator that has no writer here.
  switch (style.format) {
    case PrefixListFormat::Plain: WritePlain(list, style, out); break;
    case PrefixListFormat::Json: WriteJson(list, style, out); break;
    case PrefixListFormat::Cisco: WriteCisco(list, style, out); break;
    case PrefixListFormat::CiscoXr: WriteCiscoXr(list, style, out); break;
    case PrefixListFormat::Arista: WriteArista(list, style, out); break;
    case PrefixListFormat::Juniper: WriteJuniper(list, style, out); break;
    case PrefixListFormat::JuniperRfl: WriteJuniperRfl(list, style, out); break;
    case PrefixListFormat::Nokia: WriteNokia(list, style, out); break;
    case PrefixListFormat::Mikrotik: WriteMikrotik(list, style, out); break;
    case PrefixListFormat::Bird: WriteBird(list, style, out); break;
    case PrefixListFormat::OpenBgpd: WriteOpenBgpd(list, style, out); break;
    case PrefixListFormat::Template: WriteTemplate(list, style, out); break;
  }
}

}  // namespace Ravek::Ostrel
