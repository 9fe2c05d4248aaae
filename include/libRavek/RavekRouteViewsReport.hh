// RouteViewsLoadReport: what reading a RouteViews prefix-to-AS file found,
// for the IPv4 database loader (RavekOstrelIpv4Net2ASDb.hh) and the reader
// of either family (ostrel/inputs/RouteViewsReader.hh); both fill it through
// the one reading of RouteViews text (ReadRouteViewsText,
// libRavek/RavekRouteViewsScanner.hh).
#ifndef RAVEK_OSTREL_ROUTEVIEWSREPORT_HH
#define RAVEK_OSTREL_ROUTEVIEWSREPORT_HH

#include <cstdint>
#include <string>

#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekFailure.hh"

namespace Ravek::Ostrel {

struct RouteViewsLoadReport {
  // How reading the file ended (the text input's own status).
  using Input = TextStatus;
  Input input = Input::Whole;
  std::string problem;  // what went wrong with the file, in words; empty when Whole
  uint64_t offset = 0;  // Damaged, Unreadable: the offset in the file where reading stopped
  bool cut = false;     // Damaged: only cut, the file ends inside a member or stream (CompressedTextResult::cut)
  TextEncoding encoding = TextEncoding::Plain;  // the file's, as its first bytes say (Gzip for the IPv4 loader)

  // The lines, as far as the text was read.
  uint64_t records = 0;           // lines read as records
  uint64_t skippedLines = 0;      // lines skipped (see the rules of the reader)
  uint64_t firstSkippedLine = 0;  // number of the first skipped line, from 1; 0 when none
};

// How reading the file ended, as the one failure record (TextFailure of the
// text input): None when whole.
inline Failure TextFailure(const std::string& path, const RouteViewsLoadReport& report)
{
  return TextFailure(path, report.input, report.problem, report.offset, report.cut);
}

}  // namespace Ravek::Ostrel

#endif
