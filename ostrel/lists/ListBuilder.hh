// The prefix list of a set of ASes (ostrel pflist): what they announced,
// from a QueryEngine, filtered and optionally aggregated into ranges.
//
// From the Ostrel database the list accepts exactly the prefixes the ASes
// announced (each family asked for), less
//  - announcements longer than the family's maximum length, and
//  - announcements that overlap an exception (hold it or lie inside it:
//    --except 8.8.8.8/32 leaves out 8.0.0.0/8 when that was announced), or
//    with exceptInside only those that lie inside one;
// and, with more-specifics up to N, every prefix inside an announcement
// that is left from length down to N; an entry that another entry accepts
// whole is not written (10.1.2.0/24 le 24 beside 10.1.0.0/16 le 24).
// Aggregation changes how the list is written (ranges instead of one entry
// per prefix), never what it accepts.
//
// Special-purpose prefixes (RavekSpecialPurpose.hh: private-use,
// documentation, loopback, multicast, ...) are left out unless
// keepSpecialPurpose is set: an announcement equal to or inside such a block,
// after the rules above, is named in the list's comments and in
// PrefixList::specialPurposeLeftOut; one that holds a block stays, and its
// more-specifics (with more-specifics up to N) accept no prefix inside the
// block. That is a stage of its own (LeaveOutSpecialPurpose), between
// choosing the announcements and making their ranges, where other filters of
// announcements sit beside it.
//
// A list holds no entry of length 0 unless allowDefault is set: a default
// route (0.0.0.0/0, ::/0) the ASes announced (a database built with
// --default-routes, or an older one) is left out, before any other rule,
// and named in the list's comments and in PrefixList::defaultsLeftOut;
// and aggregation never joins two /1 halves into a /0 range.
//
// RPKI (a database that holds VRPs, docs/rpki.md): each announcement is a
// (prefix, origin) pair of an AS asked for, validated on its own against the
// database's VRPs (RavekRoaIndex.hh). With PrefixListRpki::LeaveOutInvalid
// (the command's default on such a database) a prefix all of whose pairs are
// invalid is left out; with ValidOnly a prefix none of whose pairs is valid;
// with Keep nothing is, and the list says that it was not validated. Each
// pair of a prefix left out is named in the list's comments and in
// PrefixList::rpkiLeftOut. That is a stage of its own (LeaveOutRpki), beside
// the special-purpose stage. While it filters, more-specifics (-R) are
// validated too: a kept prefix accepts lengths only up to the largest
// maxLength of a VRP that makes one of its kept pairs valid (every such
// more-specific is then valid for that origin), and a not-found one accepts
// no more-specific (a VRP inside it may make one invalid).
//
// A list of both families from a database that holds no prefix of one
// says so in a comment and in PrefixList::familiesMissing; that family's
// list accepts nothing.
//
// From mkostreldb's coalesced files (as2ipv4.db) the prefixes are the
// coalesced table's, not what was announced: the list says so in a comment
// and BuiltFromCoalesced() is true, so that the command can warn.
#ifndef RAVEK_OSTREL_PREFIXLISTBUILD_HH
#define RAVEK_OSTREL_PREFIXLISTBUILD_HH

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekFailure.hh>
#include <libRavek/RavekPrefixRanges.hh>
#include <libRavek/RavekRoaIndex.hh>
#include <libRavek/RavekSpecialPurpose.hh>

#include "ostrel/lists/PrefixList.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// Exception prefixes of both families.
struct PrefixListExceptions {
  std::vector<PlainPrefix<Ipv4Family>> ipv4;
  std::vector<PlainPrefix<Ipv6Family>> ipv6;

  bool Empty() const { return ipv4.empty() && ipv6.empty(); }
  size_t Size() const { return ipv4.size() + ipv6.size(); }
};

// An exception as given: an IPv4 or IPv6 prefix (host bits clear), or a
// bare address as its host prefix (/32, /128). False for anything else.
bool ParseExceptionPrefix(std::string_view text, PrefixListExceptions& exceptions);

// Appends the exceptions of a file: one prefix or address per line of at
// most 4096 bytes, blanks around it ignored, '#' starting a comment, blank
// lines skipped. False at the first bad line or when the file cannot be
// read, with the failure as a record: Unopened (OpenForReading), Unreadable,
// or Malformed at the offset where the bad line begins; Describe() of it is
// "FILE: line N: malformed prefix or address 'X'", "FILE: line N: longer
// than 4096 bytes, beginning 'FIRST 80 BYTES'", "cannot open exception file
// 'FILE': REASON". No more of a line than 4097 bytes is ever held.
bool ReadExceptFile(const std::string& path, PrefixListExceptions& exceptions, Failure& failure);

// The AS numbers of a catalogue file, {"ASes": [{"number": 64500, ...},
// ...]}, in the file's order; nothing else of the records is read. False,
// with the failure as a record naming the file (Unopened, Unreadable, or
// Malformed, its reason naming the record), when the file cannot be read or
// is no such document, or when an object of it names a member twice (at
// any depth).
bool ReadCatalogueAses(const std::string& path, std::vector<uint32_t>& ases, Failure& failure);

// Why as is special-purpose (RavekSpecialPurpose.hh), "AS64512: a
// private-use AS number (RFC 6996)"; empty when it is not.
std::string SpecialPurposeAsReason(uint32_t as);

// Removes the special-purpose AS numbers from ases (the order of the rest
// kept) and gives them, in their order.
std::vector<uint32_t> LeaveOutSpecialPurposeAses(std::vector<uint32_t>& ases);

// RPKI filtering of a list's announcements (see above).
enum class PrefixListRpki : uint8_t { Off, LeaveOutInvalid, Keep, ValidOnly };

// "drop-invalid", "keep", "valid-only" as a mode (never Off); false for
// anything else.
bool ParsePrefixListRpki(std::string_view text, PrefixListRpki& mode);

struct DatedTables;

struct PrefixListOptions {
  bool ipv4 = true;
  bool ipv6 = true;
  bool aggregate = false;
  // Accept the more-specifics of each announcement up to this length; 0:
  // none.
  unsigned moreSpecifics4 = 0;
  unsigned moreSpecifics6 = 0;
  // Leave out announcements longer than this.
  unsigned maxLength4 = Ipv4Family::Bits;
  unsigned maxLength6 = Ipv6Family::Bits;
  PrefixListExceptions exceptions;
  // Leave out only the announcements inside an exception, not those that
  // hold one.
  bool exceptInside = false;
  // Keep an announced default route (0.0.0.0/0, ::/0), and let aggregation
  // make /0 ranges; otherwise no entry of the list is a /0.
  bool allowDefault = false;
  // Keep announcements of special-purpose prefixes, and the more-specifics
  // inside them.
  bool keepSpecialPurpose = false;
  // What RPKI does to the announcements; Off for a source without VRPs.
  PrefixListRpki rpki = PrefixListRpki::Off;
  // The announcements as of a date (ostrel/queries/DatedLookup.hh), kept
  // by reference; null: the source's tables.
  const DatedTables* at = nullptr;
};

// Whether options are within the families' bounds (lengths up to 32 and
// 128); false with the failure as a record: status Refused, no path.
bool CheckPrefixListOptions(const PrefixListOptions& options, Failure& failure);

// The prefixes of family F that the ASes announced (for the coalesced files:
// hold in as2ipv4.db), ascending, without repeats.
// With at, those of the tables at a date instead.
template <typename F>
std::vector<PlainPrefix<F>> AnnouncedPrefixes(const QueryEngine& engine, std::span<const uint32_t> ases,
                                              const DatedTables* at = nullptr);

// An announcement a filter stage left out, and the block it is inside.
template <typename F>
struct LeftOutPrefix {
  PlainPrefix<F> prefix;
  const SpecialPurposeBlock* block = nullptr;
};

// An announcement (prefix, origin) the RPKI stage left out, and its state.
template <typename F>
struct RpkiLeftOutPrefix {
  PlainPrefix<F> prefix;
  uint32_t origin = 0;
  RoaResult result;
};

// What the filter stages of one family left out.
template <typename F>
struct PrefixListLeftOut {
  std::vector<LeftOutPrefix<F>> specialPurpose;
  std::vector<RpkiLeftOutPrefix<F>> rpki;
  // Whether the RPKI stage shortened the more-specifics of a kept
  // announcement.
  bool moreSpecificsValidated = false;
  // Whether more-specifics of a kept announcement inside a special-purpose
  // block were left out of its range.
  bool moreSpecificsCut = false;
};

// The special-purpose stage: removes from announced the special-purpose
// prefixes (the order of the rest kept) and appends them to leftOut.
template <typename F>
void LeaveOutSpecialPurpose(std::vector<PlainPrefix<F>>& announced, PrefixListLeftOut<F>& leftOut);

// What the RPKI stage of family F validates against: the VRPs, and the
// announcements (prefix, origin) of the ASes asked for, ascending.
template <typename F>
struct PrefixListRoas {
  RoaIndex<F> index;
  std::vector<std::pair<PlainPrefix<F>, uint32_t>> announcements;
};

// The announcements of ases in the database of engine (with at, in its
// tables at a date), as PrefixListRoas holds them, with the database's
// VRPs (none when it holds none).
template <typename F>
PrefixListRoas<F> ListRoas(const QueryEngine& engine, std::span<const uint32_t> ases,
                           const DatedTables* at = nullptr);

// The RPKI stage under mode (LeaveOutInvalid or ValidOnly): removes from
// announced (ascending) the prefixes it leaves out (the order of the rest
// kept), appends their pairs to leftOut, and gives for each prefix kept the
// longest length its more-specifics may reach (its own length when none).
template <typename F>
std::vector<uint8_t> LeaveOutRpki(std::vector<PlainPrefix<F>>& announced, const PrefixListRoas<F>& roas,
                                  PrefixListRpki mode, PrefixListLeftOut<F>& leftOut);

// The list entries of family F for announced (ascending, as
// AnnouncedPrefixes gives) under options: the announcements chosen (a
// default route left out unless options.allowDefault, the maximum length,
// the exceptions), the special-purpose stage unless
// options.keepSpecialPurpose, the RPKI stage when options.rpki filters
// (roas given), then one entry per prefix (with its more-specifics, less
// those inside a special-purpose block and, with RPKI, beyond what a VRP
// allows) or aggregated. What the stages left out is appended to leftOut
// when given.
template <typename F>
std::vector<PrefixListEntry<F>> PrefixListEntries(std::vector<PlainPrefix<F>> announced, const PrefixListOptions& options,
                                                  PrefixListLeftOut<F>* leftOut = nullptr,
                                                  const PrefixListRoas<F>* roas = nullptr);

// Whether a list would come from the coalesced files' prefixes, not from
// announcements.
inline bool BuiltFromCoalesced(const QueryEngine& engine) { return engine.Source() == QuerySource::CoalescedFiles; }

// The list of ases (options checked), with its comments: the ASes, the
// source and its provenance, the options, and the default routes and
// special-purpose prefixes and RPKI-invalid announcements left out (also in
// the list's defaultsLeftOut, specialPurposeLeftOut and rpkiLeftOut).
// options.rpki other than Off needs a database with VRPs (Database::HasVrps).
PrefixList BuildPrefixList(const QueryEngine& engine, std::span<const uint32_t> ases, const PrefixListOptions& options);

}  // namespace Ravek::Ostrel

#endif
