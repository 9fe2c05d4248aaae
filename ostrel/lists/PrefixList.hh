// Router prefix lists: the entries a list holds, and its text in the formats
// routers load.
//
// A list is a set of entries per family. An entry network/length with the
// range [ge, le] accepts every prefix inside network/length (itself
// included) whose length lies in [ge, le]; an exact entry has
// ge == le == length and accepts network/length only. A list accepts a
// prefix when one of its entries does, and nothing else.
#ifndef RAVEK_OSTREL_PREFIXLIST_HH
#define RAVEK_OSTREL_PREFIXLIST_HH

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekPrefixRanges.hh>

#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel {

// An entry is a prefix range of the foundation (RavekPrefixRanges.hh):
// network masked to length, length <= ge <= le <= F::Bits.
template <typename F>
using PrefixListEntry = PrefixRange<F>;

// A finished list, with what it says of itself in the formats that have
// comments.
struct PrefixList {
  // The families asked for: a family asked for and without entries is
  // written as a list that denies everything.
  bool ipv4 = true;
  bool ipv6 = true;
  // Ascending by network, then by length.
  std::vector<PrefixListEntry<Ipv4Family>> entries4;
  std::vector<PrefixListEntry<Ipv6Family>> entries6;
  // The ASes whose announcements the list accepts, as given.
  std::vector<uint32_t> ases;
  // Comment lines (without a comment marker): the source database and its
  // provenance, the options the list was made with.
  std::vector<std::string> comments;
  // The default routes the ASes announced that the list leaves out
  // ("0.0.0.0/0", "::/0"), so that a command can warn.
  std::vector<std::string> defaultsLeftOut;
  // The special-purpose prefixes the ASes announced that the list leaves
  // out ("10.0.0.0/8"), IPv4 first, each family ascending.
  std::vector<std::string> specialPurposeLeftOut;
  // The RPKI-invalid announcements (with valid-only, the announcements not
  // valid) of prefixes the list leaves out, "192.0.2.0/24 AS64500", IPv4
  // first, each family ascending.
  std::vector<std::string> rpkiLeftOut;
  // The families asked for, with the other, of which the source holds no
  // prefix at all ("IPv6"), so that a command can warn.
  std::vector<std::string> familiesMissing;

  bool Empty() const { return entries4.empty() && entries6.empty(); }
};

enum class PrefixListFormat {
  Plain,
  Json,
  Cisco,
  CiscoXr,
  Arista,
  Juniper,
  JuniperRfl,
  Nokia,
  Mikrotik,
  Bird,
  OpenBgpd,
  Template,
};

// "plain", "json", "cisco", "cisco-xr", "arista", "juniper", "juniper-rfl",
// "nokia", "mikrotik", "bird", "openbgpd", "template"; false for anything
// else.
bool ParsePrefixListFormat(std::string_view text, PrefixListFormat& format);
// The name ParsePrefixListFormat reads.
const char* PrefixListFormatName(PrefixListFormat format);

// How a list is written.
struct PrefixListStyle {
  PrefixListFormat format = PrefixListFormat::Plain;
  std::string name = "ostrel";  // the list's name in the router formats and JSON
  std::string templateText;     // the text of Template
};

// Whether style can be written: its name passes the format's rules (letters,
// digits and '_' pass everywhere), its template is well formed, and the
// format can carry the list's entries (a format without ranges cannot carry
// a non-exact entry). False with the reason in error otherwise.
bool CheckPrefixListStyle(const PrefixList& list, const PrefixListStyle& style, std::string& error);

// The list in style's format (CheckPrefixListStyle has passed).
void WritePrefixList(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// What each format writes, the names each takes and the placeholders of the
// template: text for a command's help (lines of at most 80 columns, ending
// with a newline).
const char* PrefixListFormatHelp();

}  // namespace Ravek::Ostrel

#endif
