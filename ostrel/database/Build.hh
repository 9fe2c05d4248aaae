// Building an Ostrel database (docs/ostrel-db-format.md) from RouteViews
// prefix-to-AS files, pyasn ipasn files and MRT routing table dumps. The command line of
// "ostrel build" is the command's (ostrel/command/Build.cc).
//
//     BuildOptions options;
//     options.inputs = {"rib.20151101.0600.bz2", "rib6-pfx2as.gz"};
//     options.tool = "ostrel 0.3.0";
//     BuildReport report;
//     std::string error;
//     if (!BuildDatabase(options, report, error)) { ... error ... }
//
// Each input is a RouteViews prefix-to-AS file of either family
// (ostrel/inputs/RouteViewsReader.hh), a pyasn ipasn file
// (ostrel/inputs/IpasnReader.hh) or an MRT routing table dump
// (ostrel/inputs/MrtReader.hh, docs/mrt-input.md), gzip, bzip2 or plain, in any
// mix: the first decompressed bytes tell them apart (an MRT record header,
// LooksLikeMrt; anything else is text, and its first line that is neither
// blank nor a ';' comment is an ipasn route "PREFIX<TAB>ASN", LooksLikeIpasn,
// or not, and then the file is RouteViews text). Every record goes to the
// family of its network.
//  - In every input, of either kind, a default route (0.0.0.0/0, ::/0) is
//    left out unless defaultRoutes is set, and counted in the report once
//    per input and family: a database holds no default route unless asked,
//    so that nothing built from it (a prefix list, say) accepts everything
//    by accident.
//  - Within a RouteViews file a prefix given twice keeps its last record.
//  - Within an ipasn file a prefix given on several lines gets the union of
//    their AS numbers (one AS a line: a route with several origins is
//    several lines). A line that is not a route fails the build with its
//    line number and reason; with keepPartial it is skipped and counted.
//    minPeers does not apply: the file carries no peers.
//  - Within an MRT dump a prefix's origins are the union over the peers that
//    carry it. A prefix carried by fewer than minPeers peers of the dump is
//    left out. Peers are counted per dump, never added up across dumps (a
//    peer index means nothing outside its dump): a prefix is kept from each
//    dump where enough of that dump's peers carry it.
//  - Across inputs a prefix gets the union of the origins each input gave.
// Every input has the date of its table or none (ostrel/inputs/TableDate.hh),
// or options.date. Dated and undated inputs together are refused, naming
// the undated one. Inputs of one date (or none) make one table, as above;
// inputs of several dates make a database of several dates
// (ostrel/database/History.hh): one table per date (its inputs joined as
// above), the history of every date, and as the file's 1.0 sections the
// latest table of each family. The inputs are read in the order of the
// dates in their names, and each date is folded into the history as soon
// as no input left can be of it, so memory holds the history and one date's
// tables; an input whose table turns out older than a date already folded
// (an MRT dump whose name says a later day than its timestamp) is refused.
// AS names (ostrel/inputs/AsNames.hh) may come from one more file. The
// provenance records every input (its name as given, its kind, its size and
// the XXH3-64 of its bytes as read, hashed in the same pass that decodes it),
// the tool, the time, the figures and, when an MRT dump was among the
// inputs, the MRT figures and the rules that chose its prefixes.
//
// An output that is one of the inputs or the names file (the same file,
// however named: through a link, say) is refused before anything is read.
// The output is written atomically and read back before it replaces the old
// file: every checksum and every table invariant (Database::Write). On any
// failure (an input that cannot be read, is damaged or cut, or holds no
// record of either family; a names file that does not parse; a write that
// fails) the output is as it was and error says why, naming the file and,
// where there is one, the offset or line. With keepPartial, an input that is
// only cut (the file ends inside a gzip member or bzip2 stream, or an
// uncompressed MRT dump ends inside its last record: a cut download) gives
// the records read whole before the cut instead, and the report says so.
// Any other damage still fails the build, whatever keepPartial says: a
// compressed stream whose data or checksum is wrong, bytes after a member
// or stream that begin no other one, a malformed MRT record (what came
// before the damage was seen may already be wrong); and so does an input
// that cannot be opened or read.
//
// RouteViews lines are read under the scanner's Strict AS-field rule
// (libRavek/RavekRouteViewsScanner.hh): a line whose AS field is not
// decimal AS numbers joined by '_' or ',' is skipped and counted. A plain
// (uncompressed) RouteViews file has nothing that proves where it ends: one
// whose last line has no newline is read whole, but the report warns of it
// and the provenance marks the input (lastLineUnterminated).
#ifndef RAVEK_OSTREL_BUILD_HH
#define RAVEK_OSTREL_BUILD_HH

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libRavek/RavekFailure.hh>

namespace Ravek::Ostrel {

// Where a build is, for a progress display.
struct BuildProgress {
  enum class Stage : uint8_t { Reading, Writing };
  Stage stage = Stage::Reading;
  uint64_t bytesRead = 0;   // of all inputs (names included), as stored
  uint64_t bytesTotal = 0;  // their sizes before reading; a file that grows makes bytesRead pass it
};

struct BuildOptions {
  std::vector<std::string> inputs;  // RouteViews prefix-to-AS files and MRT dumps; at least one
  std::string names;                // an AS names or catalogue JSON file; empty: none
  std::string output = "ostrel.db";
  std::string tool;                 // the provenance's "tool": "ostrel 0.3.0"
  int64_t builtAt = 0;              // the provenance's "built", in seconds since 1970 (UTC)
  uint32_t minPeers = 1;            // MRT: keep a prefix that at least this many peers of a dump carry
  bool defaultRoutes = false;       // every input: keep 0.0.0.0/0 and ::/0
  bool keepPartial = false;         // a cut input gives what was read before the cut; VRP entries refused are skipped
  // Validated ROA payloads (ostrel/inputs/VrpReader.hh): VRP files, merged;
  // a SLURM file applied to them; the date of a file that gives none
  // (YYYYMMDD, 0 for none). No VRP file: the database holds no VRPs.
  std::vector<std::string> vrps;
  std::string slurm;
  uint32_t vrpDate = 0;
  // The date of every routing table input (YYYYMMDD), in place of the one
  // its name or its MRT timestamps give (ostrel/inputs/TableDate.hh); 0:
  // their own. Dated inputs make a dated database; an undated input beside
  // dated ones is refused unless this is given.
  uint32_t date = 0;
  // Called now and then while reading (at most once per block read) and
  // once before writing; may be empty.
  std::function<void(const BuildProgress&)> progress;
};

struct BuildReport {
  uint64_t records = 0;           // text records read (RouteViews lines, ipasn routes), all inputs
  uint64_t skippedLines = 0;      // lines that were not records
  std::string firstSkippedFile;   // the input of the first skipped line; empty when none
  uint64_t firstSkippedLine = 0;  // its line number, from 1
  uint64_t routeViewsInputs = 0;  // inputs read as RouteViews files
  uint64_t ipasnInputs = 0;       // inputs read as pyasn ipasn files
  uint64_t mrtInputs = 0;         // inputs read as MRT dumps
  uint64_t mrtRecords = 0;        // MRT records read, all dumps, skipped kinds included
  uint64_t skippedMrtRecords = 0; // of those, records of kinds not read
  uint64_t ribEntries = 0;
  uint64_t defaultLeftOut = 0;    // default routes left out, all inputs (once per input and family)
  uint64_t routeViewsDefaultLeftOut = 0;  // of those, the text files' (RouteViews, ipasn); the rest are the MRT dumps'
  uint64_t fewPeersLeftOut = 0;   // MRT prefixes left out for fewer peers than minPeers (per dump)
  uint32_t minPeers = 1;          // the options' minPeers
  // One line per input kept in part (keepPartial): the file, why and where
  // it is cut, and how many records were kept.
  std::vector<std::string> partial;
  // One line per plain RouteViews input whose last line has no newline:
  // "FILE: the last line has no newline: the file may be cut".
  std::vector<std::string> unterminated;
  // A build of several dates: how many, the first and the last (YYYYMMDD);
  // the prefixes and origin ASes below are the latest tables'. 0 for a
  // build of one date or none.
  uint64_t dates = 0;
  uint32_t firstDate = 0;
  uint32_t lastDate = 0;
  uint64_t ipv4Prefixes = 0;
  uint64_t ipv6Prefixes = 0;
  uint64_t originAses = 0;  // distinct, both families
  uint64_t names = 0;       // ASes with names
  bool hasVrps = false;     // VRP files were given
  uint64_t ipv4Vrps = 0;    // distinct VRPs stored, after SLURM
  uint64_t ipv6Vrps = 0;
  uint64_t skippedVrps = 0; // VRP entries refused and skipped (keepPartial)
  uint64_t outputSize = 0;  // bytes
  double seconds = 0;       // reading to the file in place
};

// Builds the database that options describe. False on any failure, with
// options.output as it was and the failure as a record: an input's (the
// text input's, the MRT reader's, the names reader's), the database
// writer's, or status Refused for a build that cannot be made from what was
// given (no inputs, an output that is an input, no prefixes), whose reason
// is the message.
bool BuildDatabase(const BuildOptions& options, BuildReport& report, Failure& failure);

// The VRPs options ask for (VRP files, SLURM), read into vrps, their files
// and figures into rpki and report (BuildVrps.cc). False, with the failure
// as a record naming the file, when one is not read or refused.
struct VrpSet;
struct DbRpkiFigures;
bool ReadBuildVrps(const BuildOptions& options, VrpSet& vrps, DbRpkiFigures& rpki, BuildReport& report,
                   Failure& failure);

// The report as "ostrel build" gives it, on one line without its end:
// "ostrel.db: 597823 records, 2 skipped lines (the first: rib.gz line 17),
// 574810 IPv4 prefixes, 23013 IPv6 prefixes, 52000 origin ASes, 77586 AS
// names, 1.32 s, 24117248 bytes" (for several dates the prefixes and ASes
// are the latest tables', after the dates: "3 dates (2008-05-01 to
// 2015-11-01; the latest: 574810 IPv4 prefixes, ..., 52000 origin ASes)";
// the skipped-lines part only when lines
// were skipped, the names only when given; "N IPv4 VRPs, M IPv6 VRPs, "
// after the names when VRP files were given, "(K skipped)" after the VRPs
// when entries were); the RouteViews files' default routes left out follow
// their records: "597823 records (2 default routes
// left out), ...". With MRT inputs, the records part is "9070 MRT records
// (269914 RIB entries, 3 skipped; 1 default route and 12 prefixes under 2
// peers left out)" (each figure in brackets only when not 0; the default
// routes the dumps'), after the RouteViews records when there were some.
std::string BuildSummary(const std::string& output, const BuildReport& report);

// The build time of a reproducible build: the value of SOURCE_DATE_EPOCH
// (decimal seconds since 1970) when sourceDateEpoch is given, else now.
// False, with the reason in error, when the value is not such a number.
bool BuildTime(const char* sourceDateEpoch, int64_t& seconds, std::string& error);

}  // namespace Ravek::Ostrel

#endif
