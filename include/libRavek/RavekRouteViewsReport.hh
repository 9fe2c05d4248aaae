// RouteViewsLoadReport: what reading a RouteViews prefix-to-AS file found,
// for the IPv4 database loader (RavekOstrelIpv4Net2ASDb.hh) and the reader
// of either family (ostrel/inputs/RouteViewsReader.hh).
#ifndef RAVEK_OSTREL_ROUTEVIEWSREPORT_HH
#define RAVEK_OSTREL_ROUTEVIEWSREPORT_HH

#include <cstdint>
#include <string>

#include "libRavek/RavekCompressedText.hh"

namespace Ravek::Ostrel {

struct RouteViewsLoadReport {
  // How reading the file ended.
  enum class Input : uint8_t {
    Whole,       // read to its end; every gzip member or bzip2 stream complete and intact
    Unopened,    // the file could not be opened
    Unreadable,  // reading failed (an I/O error; a directory)
    Damaged,     // a damaged or truncated compressed file, stray bytes after a member or
                 // stream; for the IPv4 loader also a file that is not gzip
  };
  Input input = Input::Whole;
  std::string problem;  // what went wrong with the file, in words; empty when Whole
  uint64_t offset = 0;  // Damaged, Unreadable: the offset in the file where reading stopped
  bool cut = false;     // Damaged: only cut, the file ends inside a member or stream (CompressedTextResult::cut)
  TextEncoding encoding = TextEncoding::Plain;  // the file's, as its first bytes say

  // The lines, as far as the text was read.
  uint64_t records = 0;           // lines read as records
  uint64_t skippedLines = 0;      // lines skipped (see the rules of the reader)
  uint64_t firstSkippedLine = 0;  // number of the first skipped line, from 1; 0 when none
};

// The input part of a report from the result of reading the text.
inline void SetInput(RouteViewsLoadReport& report, const CompressedTextResult& input)
{
  using Status = CompressedTextResult::Status;
  using Input = RouteViewsLoadReport::Input;
  report.problem = input.problem;
  report.offset = input.offset;
  report.cut = input.cut;
  report.encoding = input.encoding;
  switch (input.status) {
  case Status::Whole: report.input = Input::Whole; break;
  case Status::Unopened: report.input = Input::Unopened; break;
  case Status::Unreadable: report.input = Input::Unreadable; break;
  case Status::Damaged: report.input = Input::Damaged; break;
  }
}

}  // namespace Ravek::Ostrel

#endif
