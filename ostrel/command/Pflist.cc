// ostrel pflist: the router prefix list of what ASes announce, built by
// ostrel/lists/ListBuilder.hh and written in the format asked for
// (ostrel/lists/PrefixList.hh).
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/command/Command.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/lists/ListBuilder.hh"
#include "ostrel/lists/PrefixList.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel::Command {

namespace {

// Much of what this text promises is decided further down: the defaults "plain" and "ostrel" are
// the initial values in PflistOptions, and the exit statuses are what RunPflist returns, so a
// change there needs one here too.
const char* const kUsage = R"(Usage: ostrel pflist [OPTIONS] [ASN ...] [--catalogue FILE]

The prefix list a router needs to accept what the ASes announce: from the
Ostrel database (-d), exactly the prefixes the ASes announced, IPv4 and
IPv6, and nothing else. ASN is a number, optionally written AS15169; the
ASes of a catalogue (JSON: {"ASes": [{"number": 64500, ...}, ...]}) are
added with --catalogue (only their numbers are read).

  -4, -6                     one family only (default: both, each as its
                             own list where the format separates them)
  -A, --aggregate            fewer lines with ranges that accept exactly
                             the same prefixes (192.0.2.0/24 and
                             192.0.3.0/24 give 192.0.2.0/23 ge 24 le 24)
  -R, --allow-more-specifics N
                             also accept every prefix inside an
                             announcement down to length N (operators
                             use 24 for IPv4, 48 for IPv6); an entry
                             that another accepts whole is not written
  -m, --max-length N         leave out announcements longer than N
      --allow-default        keep a default route (0.0.0.0/0, ::/0) the
                             ASes announced, and let -A make /0 ranges;
                             without it no entry is a /0
      --keep-bogons          keep special-purpose prefixes (private-use,
                             documentation, loopback, multicast, ...;
                             see below) and allow special-purpose AS
                             numbers (refused on the command line,
                             skipped with a warning in a catalogue)
      --except PREFIX        leave out the announcements that overlap
                             PREFIX: that lie inside it or hold it; an
                             address is its host prefix (/32, /128)
      --except-file FILE     the same for each prefix or address of FILE,
                             one per line of at most 4096 bytes ('#'
                             starts a comment)
      --except-inside        leave out only the announcements inside an
                             exception, not those that hold one
      --at DATE              the announcements as of DATE (YYYY-MM-DD or
                             YYYYMMDD): each family's table of the latest
                             date of the database at or before it, as
                             "lookup --at" answers (--exact-date: of DATE
                             itself); a comment says which
      --format FORMAT        plain (default), json, cisco, cisco-xr,
                             arista, juniper, juniper-rfl, nokia,
                             mikrotik, bird, openbgpd, template
      --template TEXT        the text of each entry for --format template
      --name NAME            the list's name (default "ostrel"); letters,
                             digits and '_' pass in every format (the
                             rules of each are below)
      --rpki MODE            with a database that holds VRPs: drop-invalid
                             (the default there), keep or valid-only (see
                             below)
      --json                 the same as --format json

With both families, -R and -m take a length per family, IPV4,IPV6 (such
as -R 24,48); with -4 or -6 one length.

A default route is never in a list unless --allow-default asks for it:
one the ASes announced (in a database built with --default-routes) is left
out, named in a comment and counted in a warning on standard error, and
-A keeps 0.0.0.0/1 and 128.0.0.0/1 apart rather than write a /0.

Special-purpose prefixes are never in a list unless --keep-bogons asks
for them: the blocks of the IANA special-purpose address registries that
are not globally reachable (10.0.0.0/8, 192.0.2.0/24, 224.0.0.0/3,
2001:db8::/32, fc00::/7, everything outside 2000::/3 but 64:ff9b::/96,
...; docs/special-purpose.md lists them). An announcement equal to or
inside one is left out, named in a comment and counted in a warning on
standard error; one that holds one stays, and -R accepts none of its
more-specifics inside the block (192.0.0.0/16 with -R 24 does not accept
192.0.2.0/24).

Special-purpose AS numbers (0, 23456, 64496-64511 and 65536-65551 for
documentation, 64512-65534 and 4200000000-4294967294 for private use,
65535, 4294967295) are refused when named as arguments and skipped with a
warning when a catalogue holds them, unless --keep-bogons allows them.

RPKI: from a database built with VRPs (ostrel build --vrps FILE), each
announcement (prefix, origin) of an AS asked for is validated on its own
(RFC 6811). By default (drop-invalid) a prefix whose announcements are all
invalid is left out, each named in a comment and counted in one warning on
standard error; --rpki keep keeps them, --rpki valid-only keeps only the
prefixes an AS asked for announces validly (not-found ones left out too).
While announcements are filtered, -R accepts a more-specific only as long
as a VRP that makes its announcement valid allows (its maxLength), and none
under a not-found announcement; with keep, -R ranges are not validated,
and the list says so. --rpki with a database without VRPs is an error.

An exception leaves out every announcement it overlaps, the safe reading:
"--except 8.8.8.8/32" leaves out 8.0.0.0/8 when that was announced, not
only 8.8.8.0/24. With --except-inside, 8.0.0.0/8 stays.

Formats: plain is one entry per line, "192.0.2.0/24" or, for a range,
"192.0.2.0/23{24,24}" (the prefixes inside 192.0.2.0/23 of lengths 24 to
24), after "# " comment lines. json is one object {"name", "ases",
"comments", "ipv4", "ipv6"}, each family an array of {"prefix", "exact"}
with "ge" and "le" for a range. The other formats are below. The
comments name the ASes, the database with its build time and inputs, and
the options.

A database that holds no prefix of one family gives, for both families, a
warning and a comment saying so, and that family's list accepts nothing.

An empty list (the ASes announced nothing left in a family asked for) is
still a valid list that denies everything, such as
"ip prefix-list NAME seq 5 deny 0.0.0.0/0 le 32", with a comment saying
that it is empty. From mkostreldb's coalesced files (-a), the list holds
their coalesced IPv4 prefixes, not what was announced, and says so.

Exit status: 0, 1 when the whole list is empty, 2 on error.

Example:
  $ ostrel pflist -4 -A --format cisco --name CUSTOMERS AS56203
  ! ASes: AS56203
  ! ...
  no ip prefix-list CUSTOMERS
  ip prefix-list CUSTOMERS seq 5 permit 1.0.4.0/22 ge 24 le 24
)";

// Each value ties a row of kOptions to a case of the switch in TakeOptions. A new option needs all
// three, and a row without a case would be accepted and then have no effect. --json has no value
// here because it arrives through GlobalOptions.
enum PflistOption {
  kCatalogue,
  kExcept,
  kExceptFile,
  kFormat,
  kName,
  kTemplate,
  kExceptInside,
  kAggregate,
  kAllowMoreSpecifics,
  kMaxLength,
  kIpv4,
  kIpv6,
  kAllowDefault,
  kKeepBogons,
  kRpki,
  kAt,
  kExactDate,
};

// A row holds the long name, the short letter (0 for none), whether a value follows, and the id
// TakeOptions switches on. -4 and -6 have a null long name, so they exist as letters alone, and
// code that walks the table must allow for it.
constexpr CommandOption kOptions[] = {
  {"catalogue", 0, true, kCatalogue},
  {"except", 0, true, kExcept},
  {"except-file", 0, true, kExceptFile},
  {"format", 0, true, kFormat},
  {"name", 0, true, kName},
  {"template", 0, true, kTemplate},
  {"except-inside", 0, false, kExceptInside},
  {"aggregate", 'A', false, kAggregate},
  {"allow-more-specifics", 'R', true, kAllowMoreSpecifics},
  {"max-length", 'm', true, kMaxLength},
  {nullptr, '4', false, kIpv4},
  {nullptr, '6', false, kIpv6},
  {"allow-default", 0, false, kAllowDefault},
  {"keep-bogons", 0, false, kKeepBogons},
  {"rpki", 0, true, kRpki},
  {"at", 0, true, kAt},
  {"exact-date", 0, false, kExactDate},
};

// The command line as typed, before any of it is checked. An empty string stands for an option not
// given, so an empty value such as --rpki "" behaves as if the option were absent.
struct PflistOptions {
  std::string catalogue;
  std::vector<std::string> except;
  std::vector<std::string> exceptFiles;
  bool exceptInside = false;
  std::string format = "plain";
  std::string name = "ostrel";
  std::string templateText;
  bool ipv4 = false;  // -4
  bool ipv6 = false;  // -6
  bool aggregate = false;
  bool allowDefault = false;
  bool keepBogons = false;
  // The two lengths stay text because "24" and "24,48" can't be told right from wrong until the
  // families are known, and that has to wait for the database to be opened.
  std::string moreSpecifics;  // -R as given
  std::string maxLength;      // -m as given
  std::string rpki;           // --rpki as given
  std::string at;             // --at as given
  bool exactDate = false;
};

// A length option's value: one length per family asked for, "N" for one,
// "N4,N6" for both. False with the reason said.
bool ParseLengths(const char* option, const std::string& text, const PrefixListOptions& list, unsigned& v4, unsigned& v6)
{
  // Three digits are enough for the largest length, 128. A larger three-digit number such as 200
  // passes here and is refused by the range check at the end.
  const auto number = [](std::string_view t, unsigned& n) {
    return ParseDecimal(t, {.maxDigits = 3, .leadingZeros = true}, n);
  };
  // The messages show an escaped copy, since the text comes straight from the command line, while
  // the parsing works on the raw text.
  std::string shown;
  AppendEscapedText(shown, text);
  const size_t comma = text.find(',');
  // The caller must have settled list.ipv4 and list.ipv6 by now. With the default values still in
  // place, the count of lengths would be judged against the wrong families.
  const bool both = list.ipv4 && list.ipv6;
  // The number of lengths is checked before the digits, so "-R 24" for both families gets a
  // message about the missing length and not one about a malformed number.
  if (both && comma == std::string::npos) {
    Error(std::string("pflist: ") + option + " " + shown +
          ": give one length per family, IPV4,IPV6 (such as 24,48), or one with -4 or -6");
    return false;
  }
  if (!both && comma != std::string::npos) {
    Error(std::string("pflist: ") + option + " " + shown + ": one length with " + (list.ipv4 ? "-4" : "-6"));
    return false;
  }
  // The numbers go to locals first, so that "24,x" fails without having changed v4.
  unsigned a = 0, b = 0;
  // The split is at the first comma: "24,48" gives substr(0, 2) = "24" and substr(3) = "48". An
  // empty half, as in "24,", goes to the parser as an empty text.
  const bool ok = both ? number(std::string_view(text).substr(0, comma), a) && number(std::string_view(text).substr(comma + 1), b)
                       : number(text, a);
  if (!ok) {
    Error(std::string("pflist: ") + option + ": malformed length '" + shown + "'");
    return false;
  }
  if (both) {
    v4 = a;
    v6 = b;
  } else {
    (list.ipv4 ? v4 : v6) = a;
  }
  // Both lengths are compared even when one family was asked for; the other then still holds the
  // value the caller passed in. With -4, "-R 33" sets v4 to 33 and is refused, while with -6 the
  // same text sets v6 and passes. The outputs are already written at this point, so after a false
  // they must not be used.
  if (v4 > Ravek::Ipv4Family::Bits || v6 > Ravek::Ipv6Family::Bits) {
    Error(std::string("pflist: ") + option + " " + shown + ": a length is at most 32 for IPv4 and 128 for IPv6");
    return false;
  }
  return true;
}

// The options as given; --json is --format json wherever it stands.
PflistOptions TakeOptions(const std::vector<OptionValue>& values, bool json)
{
  PflistOptions o;
  // Values are taken in the order of the list. A later --format, --name or -R replaces an earlier
  // one, whereas --except and --except-file add up.
  for (const OptionValue& v : values) {
    switch (v.id) {
      case kCatalogue: o.catalogue = v.value; break;
      case kExcept: o.except.push_back(v.value); break;
      case kExceptFile: o.exceptFiles.push_back(v.value); break;
      case kFormat: o.format = v.value; break;
      case kName: o.name = v.value; break;
      case kTemplate: o.templateText = v.value; break;
      case kExceptInside: o.exceptInside = true; break;
      case kAggregate: o.aggregate = true; break;
      case kAllowMoreSpecifics: o.moreSpecifics = v.value; break;
      case kMaxLength: o.maxLength = v.value; break;
      case kIpv4: o.ipv4 = true; break;
      case kIpv6: o.ipv6 = true; break;
      case kAllowDefault: o.allowDefault = true; break;
      case kKeepBogons: o.keepBogons = true; break;
      case kRpki: o.rpki = v.value; break;
      case kAt: o.at = v.value; break;
      case kExactDate: o.exactDate = true; break;
    }
  }
  // This comes after the loop so that it also overrides a --format that was given explicitly:
  // --json with --format cisco ends as json.
  if (json)
    o.format = "json";
  return o;
}

// Runs in stages: first the checks that need no database, then the opening of the source, then
// what depends on its contents (the RPKI default, the families, the lengths, the date).
// BuildPrefixList makes the whole list in memory, the warnings about what it left out go out next,
// and the list is written last. A failure at any stage returns kError before anything of the list
// is written.
int RunPflist(const GlobalOptions& opts, const std::vector<OptionValue>& values,
              const std::vector<std::string>& args)
{
  const PflistOptions o = TakeOptions(values, opts.json);
  PrefixListStyle style;
  if (!ParsePrefixListFormat(o.format, style.format)) {
    std::string shown;
    AppendEscapedText(shown, o.format);
    Error("pflist: unknown format '" + shown +
          "' (plain, json, cisco, cisco-xr, arista, juniper, juniper-rfl, nokia, mikrotik, bird, openbgpd or template)");
    return kError;
  }
  style.name = o.name;
  style.templateText = o.templateText;
  std::string error;
  // The name and template first, before anything is read.
  if (!CheckPrefixListStyle(PrefixList{}, style, error)) {
    Error("pflist: " + error);
    return kError;
  }
  PrefixListOptions options;
  // Only the spelling of the mode is checked here. Whether the database can honour it is tested
  // once it is open, and an absent --rpki leaves the mode to be chosen then.
  if (!o.rpki.empty() && !ParsePrefixListRpki(o.rpki, options.rpki)) {
    std::string shown;
    AppendEscapedText(shown, o.rpki);
    Error("pflist: --rpki: unknown mode '" + shown + "' (drop-invalid, keep or valid-only)");
    return kError;
  }
  std::vector<uint32_t> ases;
  if (!ParseAsArguments(args, ases))
    return kError;
  // This runs while ases holds nothing but the arguments, because a special-purpose number typed
  // by hand ends the command, whereas one from a catalogue is skipped with a warning. Moving it
  // below the catalogue step would turn those warnings into errors.
  if (!o.keepBogons) {
    for (uint32_t as : ases)
      if (const std::string reason = SpecialPurposeAsReason(as); !reason.empty()) {
        Error("pflist: " + reason + "; --keep-bogons allows it");
        return kError;
      }
  }
  if (!o.catalogue.empty()) {
    std::vector<uint32_t> listed;
    if (Failure failure; !ReadCatalogueAses(o.catalogue, listed, failure)) {
      Error(Describe(failure));
      return kError;
    }
    // The skipped numbers come back as the result, and listed is what gets added to ases below, so
    // this has to run before the insert. With --keep-bogons the call isn't made at all and listed
    // stays as read.
    if (const std::vector<uint32_t> skipped = o.keepBogons ? std::vector<uint32_t>{} : LeaveOutSpecialPurposeAses(listed);
        !skipped.empty()) {
      std::string names;
      // For 64512 and 64513 this gives "AS64512, AS64513".
      for (uint32_t as : skipped)
        names += (names.empty() ? "AS" : ", AS") + std::to_string(as);
      std::string shown;
      AppendEscapedText(shown, o.catalogue);
      Error("pflist: warning: catalogue '" + shown + "': " + std::to_string(skipped.size()) +
            (skipped.size() == 1 ? " special-purpose AS number" : " special-purpose AS numbers") + " skipped (" +
            names + "); --keep-bogons allows " + (skipped.size() == 1 ? "it" : "them"));
    }
    // Nothing here removes duplicates: an AS named both as an argument and in the catalogue
    // reaches BuildPrefixList twice.
    ases.insert(ases.end(), listed.begin(), listed.end());
  }
  // The test is on what was given, not on whether ases is empty. A catalogue whose numbers were
  // all skipped goes on with no ASes and is not told to give some.
  if (args.empty() && o.catalogue.empty()) {
    Error("pflist: give AS numbers or --catalogue FILE (see 'ostrel pflist --help')");
    return kError;
  }
  options.aggregate = o.aggregate;
  options.exceptInside = o.exceptInside;
  options.allowDefault = o.allowDefault;
  options.keepSpecialPurpose = o.keepBogons;
  // Exceptions from --except and from the files below collect in the same options.exceptions. One
  // malformed entry ends the command, since a list made without it could accept a prefix the user
  // meant to keep out.
  for (const auto& text : o.except) {
    if (!ParseExceptionPrefix(text, options.exceptions)) {
      std::string shown;
      AppendEscapedText(shown, text);
      Error("pflist: --except: malformed prefix or address '" + shown + "'");
      return kError;
    }
  }
  for (const auto& path : o.exceptFiles) {
    if (Failure failure; !ReadExceptFile(path, options.exceptions, failure)) {
      Error(Describe(failure));
      return kError;
    }
  }
  QueryEngine engine;
  if (!OpenSource(opts, QueryEngine::kNeedAsTable, engine))
    return kError;
  const bool coalesced = BuiltFromCoalesced(engine);
  // GetDatabase may return null, so it is tested first; a source without a database then counts as
  // one without VRPs.
  const bool hasVrps = engine.GetDatabase() != nullptr && engine.GetDatabase()->HasVrps();
  // An explicit mode requires VRPs whichever mode it is, so even "--rpki keep" fails without them.
  // No message is added here, as the call is given the prefix "pflist: --rpki" to report with.
  if (!o.rpki.empty() && DatabaseWithVrps(engine, "pflist: --rpki") == nullptr)
    return kError;
  // The default depends on the source: with VRPs and no --rpki, invalid announcements are left
  // out. Without VRPs the mode stays at the initial value of PrefixListOptions.
  if (hasVrps && o.rpki.empty())
    options.rpki = PrefixListRpki::LeaveOutInvalid;
  if (coalesced && o.ipv6) {
    Error("pflist: -6: " + engine.SourceName() + " holds no IPv6 prefixes (use an Ostrel database)");
    return kError;
  }
  // Both families unless one is asked for; the coalesced files hold IPv4
  // only.
  options.ipv4 = o.ipv4 || !o.ipv6;
  options.ipv6 = !coalesced && (o.ipv6 || !o.ipv4);
  // This must follow the two assignments above, because ParseLengths reads options.ipv4 and
  // options.ipv6 to know how many lengths to expect.
  if ((!o.moreSpecifics.empty() &&
       !ParseLengths("-R", o.moreSpecifics, options, options.moreSpecifics4, options.moreSpecifics6)) ||
      (!o.maxLength.empty() && !ParseLengths("-m", o.maxLength, options, options.maxLength4, options.maxLength6)))
    return kError;
  if (coalesced)
    Error("pflist: warning: " + engine.SourceName() +
          " holds mkostreldb's coalesced prefixes, not the prefixes as announced: the list accepts those "
          "(build an Ostrel database for the announcements)");
  if (o.exactDate && o.at.empty()) {
    Error("--exact-date needs --at DATE");
    return kError;
  }
  // options.at will point to this object, so it is declared at function level: inside the block
  // below it would be gone before BuildPrefixList uses it.
  DatedTables at;
  if (!o.at.empty()) {
    if (!OpenAtDate(engine, o.at, o.exactDate, at))
      return kError;
    options.at = &at;
  }
  const PrefixList list = BuildPrefixList(engine, ases, options);
  // The second check sees the real entries, which the first one, made with an empty list, could
  // not. It stands ahead of the output so that a list the format can't express isn't written in
  // part.
  if (!CheckPrefixListStyle(list, style, error)) {
    Error("pflist: " + error);
    return kError;
  }
  if (const size_t n = list.defaultsLeftOut.size(); n > 0) {
    std::string names;
    for (const std::string& prefix : list.defaultsLeftOut)
      names += (names.empty() ? "" : ", ") + prefix;
    Error("pflist: warning: " + std::to_string(n) + (n == 1 ? " default route" : " default routes") +
          " the ASes announced left out of the list (" + names + "); --allow-default keeps " +
          (n == 1 ? "it" : "them"));
  }
  // The option suggested is the one for the other family: when IPv6 is missing the message offers
  // -4, and when IPv4 is missing it offers -6. This is a warning and not an error, because the
  // list for the missing family is still written and accepts nothing.
  for (const std::string& family : list.familiesMissing)
    Error("pflist: warning: " + engine.SourceName() + " holds no " + family + " prefixes: the " + family +
          " list accepts nothing (" + (family == Ravek::Ipv4Family::Name ? "-6" : "-4") + " asks for " +
          (family == Ravek::Ipv4Family::Name ? "IPv6" : "IPv4") + " only)");
  if (const size_t n = list.specialPurposeLeftOut.size(); n > 0)
    Error("pflist: warning: " + std::to_string(n) +
          (n == 1 ? " special-purpose prefix" : " special-purpose prefixes") +
          " the ASes announced left out of the list (" + list.specialPurposeLeftOut.front() +
          (n == 1 ? "" : ", ...") + "; named in its comments); --keep-bogons keeps " + (n == 1 ? "it" : "them"));
  if (const size_t n = list.rpkiLeftOut.size(); n > 0) {
    // The wording follows the mode. valid-only also drops not-found announcements, and calling
    // those "RPKI-invalid" would be false, so they are reported as "not RPKI-valid".
    const bool validOnly = options.rpki == PrefixListRpki::ValidOnly;
    Error("pflist: warning: " + std::to_string(n) +
          (validOnly ? (n == 1 ? " announcement not RPKI-valid" : " announcements not RPKI-valid")
                     : (n == 1 ? " RPKI-invalid announcement" : " RPKI-invalid announcements")) +
          " of the ASes left out of the list (" + list.rpkiLeftOut.front() + (n == 1 ? "" : ", ...") +
          "; named in its comments); --rpki keep keeps " + (n == 1 ? "it" : "them"));
  }
  // Standard output is first touched here, after the last check that can refuse the request. The
  // warnings above go through Error and so stay out of a list that is piped into a router's
  // configuration.
  OutputBuffer out(STDOUT_FILENO);
  WritePrefixList(list, style, out);
  // A failed write outranks the empty-list status below, so a caller never takes a truncated list
  // for a complete one.
  if (!CloseOutput(out))
    return kError;
  // An empty list has been written by now like any other; the status is how a script can notice
  // it.
  return list.Empty() ? kNotFound : kOk;
}

}  // namespace

// The values follow the field order spelled out by name in kRpkiCommand, so "true" says that
// arguments are taken. PrefixListFormatHelp fills moreHelp and supplies the format descriptions
// that the usage text refers to as "below".
const Subcommand kPflistCommand = {"pflist", kUsage, PrefixListFormatHelp, kOptions, true, RunPflist};

}  // namespace Ravek::Ostrel::Command
