// The answers of "ostrel" other than lookup, written from a QueryEngine:
// the prefixes of ASes, the figures of the tables (stats), the table as
// RouteViews text (dump). The prefix lists of pflist are in
// ostrel/lists/ListBuilder.hh and ostrel/lists/PrefixList.hh.
#ifndef RAVEK_OSTREL_REPORTS_HH
#define RAVEK_OSTREL_REPORTS_HH

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/queries/Output.hh"
#include "ostrel/queries/QueryEngine.hh"

namespace Ravek::Ostrel {

// An AS number as a command argument: decimal 0 to 4294967295, optionally
// written "AS64500" (or "as64500"), leading zeros allowed. False for
// anything else.
bool ParseAsArgument(std::string_view text, uint32_t& as);

// ---- prefixes ----

struct PrefixesOptions {
  bool json = false;
  bool coalesced = false;  // the merged list (QueryEngine::PrefixesOf)
  bool withAs = false;     // text: "ASN<TAB>prefix" lines
};

// The prefixes of every AS of ases, in the order given, each AS's IPv4
// prefixes ascending, then its IPv6 ones. Text: one prefix per line and
// nothing else (with withAs, "ASN<TAB>prefix"). JSON: one array of
// {"as", "count", "prefixes"} objects, indented by 2. Returns whether
// every AS had at least one prefix.
bool WritePrefixes(const QueryEngine& engine, std::span<const uint32_t> ases, const PrefixesOptions& options,
                   OutputBuffer& out);
// The same of the tables at a date (DatedLookup.hh), as announced (not
// coalesced).
struct DatedTables;
bool WritePrefixes(const DatedTables& at, std::span<const uint32_t> ases, const PrefixesOptions& options,
                   OutputBuffer& out);

// ---- dump ----

// The table as RouteViews prefix-to-AS text, "network<TAB>length<TAB>
// origins" with the origins joined by "_" ("-" for none), IPv4 then IPv6,
// each in prefix order: what ostrel build and mkostreldb read back (the
// build skips a "-" line: it stores no prefix without origin). Returns the
// number of lines.
uint64_t WriteRouteViews(const QueryEngine& engine, OutputBuffer& out);
// The same of the tables at a date (DatedLookup.hh): each family's table
// of the date answered from.
uint64_t WriteRouteViews(const DatedTables& at, OutputBuffer& out);

// ---- dates ----

// The dates of a database with the prefix counts of each
// (CountPrefixesByDate, DatedLookup.hh), one line per date, ascending.
// Text: "DATE<TAB>IPV4<TAB>IPV6", DATE as YYYY-MM-DD, "-" for a family
// without a table that day. JSON: {"date": "YYYY-MM-DD", "ipv4": N,
// "ipv6": N}, null for a family without a table.
struct DatePrefixCounts;
void WriteDates(std::span<const DatePrefixCounts> dates, bool json, OutputBuffer& out);

// ---- stats ----

// What the provenance marks on an input, in words, for the text reports
// and the comments of the lists: "partial: cut, only what was read before
// the cut is in the database", "the last line has no newline: the file may
// be cut" (joined by "; " should both be there). Empty for an input
// without marks.
std::string DescribeInputMarks(const DbInputFile& input);

// The MRT figures of a provenance in one line: "9070 records, 269914 RIB
// entries, at least 2 peers, default routes left out (1), 12 prefixes under
// 2 peers left out" (the last part only when prefixes were left out so;
// "default routes kept" when they were).
std::string DescribeMrtFigures(const DbMrtFigures& mrt);

// The figures of the source. For the database: its provenance (tool,
// build time, inputs with size, kind and XXH3-64 and their marks (partial,
// the last line without newline), records, skipped lines, and the MRT
// figures when MRT dumps were read) and per family the prefixes (and per mask length), origin ASes, origin
// sets, multi-origin prefixes, prefixes without origin, and for IPv4 the
// addresses covered. For the coalesced files: the figures of the coalesced
// IPv4 table, after a line saying that this is what they hold. Text or
// JSON (one object, indented by 2).
void WriteStats(const QueryEngine& engine, bool json, OutputBuffer& out);

}  // namespace Ravek::Ostrel

#endif
