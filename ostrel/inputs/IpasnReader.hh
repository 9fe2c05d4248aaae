// Reading pyasn's "ipasn" files: the prefix-to-AS text that pyasn loads and
// its converter writes, one route a line,
//
//     PREFIX<TAB>ASN        e.g.  "1.0.0.0/24<TAB>13335", "2001:200::/32<TAB>2500"
//
// both families in one file, each line going to the family of its prefix (a
// text with ':' is IPv6). Lines that begin with ';' are comments, blank
// lines are ignored, and a '\r' before a line's '\n' is dropped (a file
// written on Windows). The file is gzip, bzip2 or plain text like every text
// input (libRavek/RavekCompressedText.hh); the build tells it apart from a
// RouteViews file by its first line that is neither a comment nor blank
// (LooksLikeIpasn).
//
// Every other line must be a route: exactly two fields apart by one tab, the
// first a prefix of either family whose network has no bit set beyond its
// length, the second a decimal AS number from 0 to 4294967295. A line that
// is not one is a bad line: by default the reading stops at it, with the
// line number and the reason (IpasnTables::Fault); when told to skip bad
// lines, it is skipped and counted, as the RouteViews reader counts its
// own.
//
// A prefix given on several lines gets the union of their AS numbers: the
// file has one AS a line, so a route with several origins (a RouteViews
// "701_702") is written as several lines, and reads back as the same set. A
// default route (0.0.0.0/0, ::/0) is left out unless told to keep it, as
// for every input of the build.
#ifndef RAVEK_OSTREL_IPASNREADER_HH
#define RAVEK_OSTREL_IPASNREADER_HH

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libRavek/RavekAddressFamily.hh"
#include "libRavek/RavekAnnouncedRoutes.hh"

namespace Ravek::Ostrel {

// Whether text, the first bytes of a text file, begins as an ipasn file:
// its first line that is neither blank nor a ';' comment has exactly two
// tab-separated fields, the first holding a '/'. atEnd says text is the
// whole file (its last line may then have no '\n'). Empty when text does
// not reach the end of that line yet and is not the whole file.
std::optional<bool> LooksLikeIpasn(std::string_view text, bool atEnd);

// The routes of an ipasn file, fed as text in blocks of any size, into
// tables of both families.
class IpasnTables {
public:
  IpasnTables(bool keepDefaults, bool skipBadLines) : _defaultRoutes(keepDefaults), _skipBad(skipBadLines) {}
  IpasnTables(const IpasnTables&) = delete;
  IpasnTables& operator=(const IpasnTables&) = delete;

  // The next block of text. False once a bad line stopped the reading
  // (Fault tells which); what follows it is then not read.
  bool Scan(const char* data, size_t size);
  // The end of the text: reads a last line without '\n'. False when a bad
  // line stopped the reading.
  bool End();

  struct BadLine {
    uint64_t line = 0;  // from 1
    std::string reason;
  };
  // The bad line that stopped the reading, when one did.
  const std::optional<BadLine>& Fault() const { return _fault; }

  uint64_t records = 0;           // routes read
  uint64_t skippedLines = 0;      // bad lines skipped
  uint64_t firstSkippedLine = 0;  // from 1; 0 when none
  bool default4LeftOut = false;
  bool default6LeftOut = false;
  bool lastLineUnterminated = false;  // the text's last line had no '\n'
  AnnouncedRoutesBuilder<Ipv4Family> builder4{AnnouncedRoutesBuilder<Ipv4Family>::Repeats::Union};
  AnnouncedRoutesBuilder<Ipv6Family> builder6{AnnouncedRoutesBuilder<Ipv6Family>::Repeats::Union};

  uint64_t DefaultLeftOut() const { return uint64_t{default4LeftOut} + uint64_t{default6LeftOut}; }

private:
  bool Line(std::string_view line);
  template <typename F>
  std::string Route(std::string_view prefix, std::string_view as, AnnouncedRoutesBuilder<F>& builder,
                    bool& defaultLeftOut);

  bool _defaultRoutes;
  bool _skipBad;
  uint64_t _line = 0;
  std::string _carry;  // the start of a line that the last block cut
  std::optional<BadLine> _fault;
};

}  // namespace Ravek::Ostrel

#endif
