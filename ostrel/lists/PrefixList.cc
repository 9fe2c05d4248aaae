/*
 * Turns format names into PrefixListFormat values and back, decides whether a list and its style
 * can be expressed in the chosen format, and passes the list to that format's writer. Two constant
 * tables drive this: one pairs formats with names, the other holds the naming rule of a format.
 * CheckPrefixListStyle has to run before WritePrefixList, because the check reports through an
 * error string while the writing step returns nothing. Writers such as WriteNokia and
 * WriteMikrotik put the name between quotes as it stands, so they depend on CheckName having
 * refused quotes and control characters.
 */
#include "ostrel/lists/PrefixList.hh"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "ostrel/lists/Template.hh"
#include "ostrel/lists/Writers.hh"

namespace Ravek::Ostrel {

namespace {

// Read in both directions, so a name parsed from text and a name shown in an error cannot differ.
// The size is written out: a size larger than the number of rows would leave pairs with a null
// name, which the comparison with a string_view cannot take.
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

// The match is exact and case-sensitive: "cisco" is found, "Cisco" and an empty text are not. On
// false, format keeps the value the caller gave it.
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

// Gives a string literal, never null, so callers may append it or keep the pointer; a value
// without a row gives "?".
const char* PrefixListFormatName(PrefixListFormat format)
{
  for (const auto& [f, name] : kFormatNames) {
    if (f == format)
      return name;
  }
  return "?";
}

namespace {

// The characters a name may hold besides letters, digits and '_', and how
// an error says it.
struct NameChars {
  std::string_view extra;
  const char* text;
};
constexpr NameChars kPlain{"", "letters, digits and '_'"};
constexpr NameChars kDash{"-", "letters, digits, '_' and '-'"};
constexpr NameChars kDashDot{"-.", "letters, digits, '_', '-' and '.'"};

// The names a format takes. Letters, digits and '_' pass everywhere; a name
// never holds a space, a quote, a brace, a backslash or a control character,
// so that it cannot end the syntax it is written into (a quoted string, a
// statement, a symbol).
struct NameRule {
  PrefixListFormat format;
  // Refers to one of the constants above, which have static storage; a temporary here would not
  // outlive the table's initialization.
  const NameChars& chars;
  // Counted in bytes of the name as given, before a writer appends anything: BIRD's 60 plus the 3
  // of "_v4" makes 63.
  size_t maxLength;
  bool letterFirst;    // the first character is a letter or '_'
  // Empty where no outside syntax sets the rule; CheckName then leaves out the parenthesis.
  const char* reason;  // why, for the error
};

// RuleOf searches by the format field, so the order of rows matters only for the first, which is
// its fallback.
constexpr std::array<NameRule, 12> kNameRules{{
    {PrefixListFormat::Plain, kDashDot, 63, false, ""},
    {PrefixListFormat::Json, kDashDot, 63, false, ""},
    {PrefixListFormat::Cisco, kDashDot, 63, false, "an IOS prefix-list name"},
    {PrefixListFormat::CiscoXr, kDash, 63, false, "an IOS XR routing-policy set name"},
    {PrefixListFormat::Arista, kDashDot, 63, false, "an EOS prefix-list name"},
    {PrefixListFormat::Juniper, kDashDot, 63, false, "a Junos policy-options name"},
    {PrefixListFormat::JuniperRfl, kDashDot, 63, false, "a Junos policy-options name"},
    {PrefixListFormat::Nokia, kDashDot, 63, false, "an SR OS policy name"},
    {PrefixListFormat::Mikrotik, kDashDot, 63, false, "a RouterOS filter chain name"},
    // The sets are NAME_v4 and NAME_v6: BIRD symbols have at most 63
    // characters, start with a letter or '_' and hold no '-'.
    {PrefixListFormat::Bird, kPlain, 60, true, "a BIRD symbol, with _v4 and _v6 appended"},
    {PrefixListFormat::OpenBgpd, kDashDot, 63, false, "an OpenBGPD set name"},
    {PrefixListFormat::Template, kDashDot, 63, false, ""},
}};

// A format without a row gets the first one, which allows '-' and '.'. A format with a stricter
// syntax therefore needs its own row, or names it cannot hold would pass.
const NameRule& RuleOf(PrefixListFormat format)
{
  for (const auto& rule : kNameRules) {
    if (rule.format == format)
      return rule;
  }
  return kNameRules[0];
}

// Plain ASCII ranges, independent of the locale: the bytes of a UTF-8 letter such as an accented e
// match neither test, so CheckName refuses them. '_' counts as a letter here, which is what lets
// it begin a BIRD name.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A name is quoted in an error precisely when it may hold anything, so it is escaped before it
// goes into the message.
std::string Shown(std::string_view text)
{
  std::string shown;
  AppendEscapedText(shown, text);
  return shown;
}

// Sets error only when it returns false. The empty name is refused first because the last test
// reads name[0].
bool CheckName(const std::string& name, PrefixListFormat format, std::string& error)
{
  const NameRule& rule = RuleOf(format);
  const std::string where = std::string("format ") + PrefixListFormatName(format) + ": ";
  const std::string named = where + "list name '" + Shown(name) + "' ";
  const std::string as = *rule.reason ? std::string(" (") + rule.reason + ")" : std::string();
  if (name.empty()) {
    error = where + "the list name is empty";
    return false;
  }
  if (name.size() > rule.maxLength) {
    error = named + "is longer than " + std::to_string(rule.maxLength) + " characters" + as;
    return false;
  }
  for (const char c : name) {
    // With extra empty, find never matches and only letters, digits and '_' pass. So "a.b" passes
    // for cisco but fails for cisco-xr and bird.
    if (!IsLetter(c) && !IsDigit(c) && rule.chars.extra.find(c) == std::string_view::npos) {
      error = named + "may hold only " + rule.chars.text + as;
      return false;
    }
  }
  // The loop has already limited the first character to the permitted set, so without letterFirst
  // this refuses just a leading '-' or '.'. With letterFirst it refuses a digit too: "64500x" is a
  // valid cisco name but not a bird one.
  if (!IsLetter(name[0]) && (rule.letterFirst || !IsDigit(name[0]))) {
    error = named + "must start with a letter" + (rule.letterFirst ? " or '_'" : ", a digit or '_'") + as;
    return false;
  }
  return true;
}

// The result points into entries, so it holds only while that vector is unchanged; null means that
// all entries are exact or there are none.
template <typename F>
const PrefixListEntry<F>* FirstRange(const std::vector<PrefixListEntry<F>>& entries)
{
  for (const auto& e : entries) {
    if (!e.Exact())
      return &e;
  }
  return nullptr;
}

template <typename F>
std::string RangeText(const PrefixListEntry<F>& e)
{
  char buf[F::MaxPrefixText + 8];
  char* p = F::ToChars(e.network, buf);
  *p++ = '/';
  p = FormatDecimal(e.length, p);
  return std::string(buf, p) + " (lengths " + std::to_string(e.ge) + " to " + std::to_string(e.le) + ")";
}

}  // namespace

// The first test that fails decides the error. The list is needed as well as the style, since the
// juniper and arista limits depend on its entries: a style accepted for one list may be refused
// for another.
bool CheckPrefixListStyle(const PrefixList& list, const PrefixListStyle& style, std::string& error)
{
  const char* format = PrefixListFormatName(style.format);
  // A template given with another format is an error, not silently ignored.
  if (style.format != PrefixListFormat::Template && !style.templateText.empty()) {
    error = std::string("format ") + format + ": a template is written by --format template only";
    return false;
  }
  if (!CheckName(style.name, style.format, error))
    return false;
  if (style.format == PrefixListFormat::Juniper) {
    // A Junos prefix-list matches its prefixes exactly; ranges need a
    // route-filter-list.
    std::string range;
    // A family not asked for is skipped even if its vector holds entries. IPv6 is searched only
    // when IPv4 yields no range, so the error names one example.
    if (const auto* e = list.ipv4 ? FirstRange(list.entries4) : nullptr)
      range = RangeText(*e);
    else if (const auto* e6 = list.ipv6 ? FirstRange(list.entries6) : nullptr)
      range = RangeText(*e6);
    // RangeText never gives an empty string, so empty means that no range was found.
    if (!range.empty()) {
      error = "format juniper: a Junos prefix-list holds exact prefixes only, and the list has ranges (first: " +
              range +
              "); use --format juniper-rfl for a route-filter-list, or make the list without aggregation and "
              "more-specifics";
      return false;
    }
  }
  if (style.format == PrefixListFormat::Arista) {
    // The families are separate EOS lists with their own numbering, so the larger one counts, not
    // the sum: 40000 and 30000 entries give 40000.
    const size_t longest = std::max(list.ipv4 ? list.entries4.size() : 0, list.ipv6 ? list.entries6.size() : 0);
    if (longest > PrefixListWriters::kAristaLastSeq) {
      error = "format arista: EOS numbers the entries of a prefix list from 1 to 65535, and the list has " +
              std::to_string(longest) + " entries in one family; aggregation (--aggregate) makes fewer";
      return false;
    }
  }
  if (style.format == PrefixListFormat::Template) {
    if (style.templateText.empty()) {
      error = "format template: no template given (--template TEXT)";
      return false;
    }
    // Compiled here for the verdict and the error text alone; the pieces are dropped on return.
    std::vector<PrefixListTemplate::Piece> pieces;
    if (!PrefixListTemplate::Compile(style.templateText, pieces, error)) {
      error = "format template: " + error;
      return false;
    }
  }
  return true;
}

// Expects a list and style that CheckPrefixListStyle accepted. The switch has no default, so a
// compiler that warns about unhandled enumerators can point out a format added without a writer.
void WritePrefixList(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out)
{
  using namespace PrefixListWriters;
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

const char* PrefixListFormatHelp()
{
  return R"(Formats (--format); NAME is the --name of the list:
  plain        the entries as text, one a line
  json         the list as one JSON object
  cisco        Cisco IOS: ip prefix-list NAME / ipv6 prefix-list NAME,
               seq 5, 10, ... permit P [ge G] [le L]; ! comments
  cisco-xr     Cisco IOS XR: prefix-set NAME ... end-set, both families in
               the one set, P [le L | ge G | eq G | ge G le L]; ! comments
  arista       Arista EOS: ip prefix-list NAME / ipv6 prefix-list NAME,
               seq 10, 20, ... permit P [ge G] [le L]; ! comments
  juniper      Junos: policy-options { replace: prefix-list NAME { P; } },
               for load replace; exact prefixes only (ranges: juniper-rfl);
               # comments
  juniper-rfl  Junos: policy-options { replace: route-filter-list NAME },
               P exact | orlonger | longer | upto /L | prefix-length-range
               /G-/L; # comments
  nokia        Nokia SR OS MD-CLI, flat commands for edit-config:
               /configure policy-options prefix-list "NAME" prefix P type
               exact | through through-length L | range start-length G
               end-length L; # comments
  mikrotik     MikroTik RouterOS 7: /routing filter rule chain="NAME",
               if (dst==P) / if (dst in P && dst-len in G-L) { accept },
               then reject; # comments
  bird         BIRD 2: define NAME_v4 = [ P, P{G,L} ]; and NAME_v6, for
               'if net ~ NAME_v4 then accept;'; # comments
  openbgpd     OpenBGPD: prefix-set "NAME" { P [prefixlen G - L | or-longer] },
               both families in the one set; # comments
  template     --template TEXT, written once per entry and a newline
A family asked for without entries is written so that it accepts nothing:
a deny-all entry where the format has deny entries (cisco, arista,
mikrotik), an empty set where it has sets only; a comment says it is empty.

List names: letters, digits and '_' pass everywhere; at most 63 characters,
the first a letter, a digit or '_'. Besides: '-' and '.' in every format but
cisco-xr ('-' only) and bird (neither; at most 60 characters and a letter or
'_' first, since the sets are NAME_v4 and NAME_v6).

Template placeholders: {prefix} (network/length), {network}, {length},
{ge} and {le} (the lengths the entry accepts; both {length} when exact),
{family} (4 or 6), {name}; {{ and }} write a brace, \n a newline, \t a tab,
\\ a backslash. Entries come IPv4 first, each family ascending. Example:
  --template 'route-filter {prefix} prefix-length-range /{ge}-/{le};'
)";
}

}  // namespace Ravek::Ostrel
