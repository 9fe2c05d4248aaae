// Reading RouteViews prefix-to-AS files of either address family.
//
// A file is gzip, bzip2 or plain text, told apart by its first bytes and not
// by its name (libRavek/RavekCompressedText.hh): 1f 8b is gzip, "BZh" and a
// digit 1 to 9 is bzip2 (concatenated streams, as pbzip2 writes, read as one
// text), anything else is plain text. A compressed file must be whole; a
// damaged or truncated one is a failure with its reason and the offset where
// reading stopped.
//
// Each line is one record, read by the line scanner
// (libRavek/RavekRouteViewsScanner.hh) under the IPv4 database loader's rules:
//
//     network  mask-length  AS-field        e.g.  "2001:200::<TAB>32<TAB>2500"
//
// A line that is not exactly these three fields is skipped and counted, and
// so is a line whose network is not an address of the family being read
// (IPv4: a strict dotted quad; IPv6: what inet_pton(AF_INET6) accepts, so
// "fe80::1%eth0" with its zone is not one), whose mask length is above the
// family's width (32, 128), or whose network has host bits set beyond its
// length ("2001:db8::1 32 1"). Every run of digits in the AS field is one
// origin AS number; a run above 4294967295 is left out, and a field without
// digits gives the empty set. Empty lines are ignored.
//
// Three ways to read:
//  - ReadRouteViews<F>: the records of family F; a line of the other family
//    is a skipped line (a file holds one family).
//  - ReadRouteViewsBothFamilies: each line goes to the family its network
//    belongs to (a text with ':' is IPv6, any other IPv4), for callers that
//    take files of either family alike.
//  - LoadAnnouncedRoutes: a whole file into announced-routes tables
//    (RavekAnnouncedRoutes.hh); a prefix repeated within the file keeps its
//    last record.
//
// The Read functions hand each record to a sink as soon as its line is read,
// in file order, as a RouteViewsRecord: the network (host bits clear), the
// mask length, the origin AS numbers (ascending, each once; valid during the
// call only) and the line number. They return true when the file was read
// whole; on false the records already handed on come from a damaged or cut
// file and must be dropped. The report tells the encoding, the records, the
// count and first line of the skipped lines, and on failure the reason and
// offset.
#ifndef RAVEK_OSTREL_ROUTEVIEWSREADER_HH
#define RAVEK_OSTREL_ROUTEVIEWSREADER_HH

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libRavek/RavekAddressFamily.hh"
#include "libRavek/RavekAnnouncedRoutes.hh"

#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekRouteViewsReport.hh"
#include "libRavek/RavekRouteViewsScanner.hh"

namespace Ravek::Ostrel {

template <typename F>
struct RouteViewsRecord {
  typename F::Key network;            // host bits beyond length clear
  unsigned length = 0;                // 0 to F::Bits
  std::span<const uint32_t> origins;  // ascending, each once; may be empty
  uint64_t line = 0;                  // from 1
};

namespace RouteViewsDetail {

// The record of a line whose fields the scanner found, or false when the
// network is not of family F or the prefix is not exact.
template <typename F>
bool ParsePrefix(std::string_view networkText, unsigned length, typename F::Key& network)
{
  return length <= F::Bits && F::ParseAddress(networkText, network) && F::Masked(network, length) == network;
}

// The AS numbers of a field as a set: ascending, each once. A single number
// (nearly every line) is already one.
class OriginSet {
public:
  std::span<const uint32_t> Of(std::span<const uint32_t> numbers)
  {
    if (numbers.size() <= 1)
      return numbers;
    _scratch.assign(numbers.begin(), numbers.end());
    std::sort(_scratch.begin(), _scratch.end());
    _scratch.erase(std::unique(_scratch.begin(), _scratch.end()), _scratch.end());
    return _scratch;
  }

private:
  std::vector<uint32_t> _scratch;
};

// A line of family F for sink: false (a skipped line) when it is not one.
template <typename F, typename Sink>
bool HandOn(RouteViewsRecord<F>& record, OriginSet& origins, Sink& sink, uint64_t line, std::string_view network,
            uint8_t length, std::span<const uint32_t> numbers)
{
  if (!ParsePrefix<F>(network, length, record.network))
    return false;
  record.length = length;
  record.origins = origins.Of(numbers);
  record.line = line;
  sink(static_cast<const RouteViewsRecord<F>&>(record));
  return true;
}

// Streams the file through a scanner whose longest mask length is
// maxMaskLength into lineSink (the scanner's sink) and fills the report.
template <typename LineSink>
bool ScanFile(const std::string& path, uint8_t maxMaskLength, LineSink& lineSink, RouteViewsLoadReport& report,
              const RawBytesObserver& raw = {})
{
  report = RouteViewsLoadReport();
  RouteViewsScanner scanner(maxMaskLength);
  const CompressedTextResult input =
      ReadCompressedText(path, [&](const char* text, size_t size) { scanner.Scan(text, size, lineSink); }, raw);
  const bool whole = input.status == CompressedTextResult::Status::Whole;
  scanner.Finish(whole, lineSink);
  SetInput(report, input);
  report.records = scanner.Records();
  report.skippedLines = scanner.SkippedLines();
  report.firstSkippedLine = scanner.FirstSkippedLine();
  return whole;
}

}  // namespace RouteViewsDetail

// Reads the records of family F: sink(const RouteViewsRecord<F>&) is called
// for each. True when the file was read whole.
template <typename F, typename Sink>
bool ReadRouteViews(const std::string& path, Sink&& sink, RouteViewsLoadReport& report)
{
  RouteViewsDetail::OriginSet origins;
  RouteViewsRecord<F> record;
  auto lineSink = [&](uint64_t line, std::string_view network, uint8_t length, std::span<const uint32_t> numbers) {
    return RouteViewsDetail::HandOn(record, origins, sink, line, network, length, numbers);
  };
  return RouteViewsDetail::ScanFile(path, static_cast<uint8_t>(F::Bits), lineSink, report);
}

// Reads the records of both families: sink4(const RouteViewsRecord<
// Ipv4Family>&) for IPv4 lines, sink6(const RouteViewsRecord<Ipv6Family>&)
// for IPv6 ones; raw, when given, sees the file's bytes as they are read
// (ReadCompressedText). True when the file was read whole.
template <typename Sink4, typename Sink6>
bool ReadRouteViewsBothFamilies(const std::string& path, Sink4&& sink4, Sink6&& sink6, RouteViewsLoadReport& report,
                                const RawBytesObserver& raw = {})
{
  RouteViewsDetail::OriginSet origins;
  RouteViewsRecord<Ipv4Family> record4;
  RouteViewsRecord<Ipv6Family> record6;
  auto lineSink = [&](uint64_t line, std::string_view network, uint8_t length, std::span<const uint32_t> numbers) {
    if (network.find(':') == std::string_view::npos)
      return RouteViewsDetail::HandOn(record4, origins, sink4, line, network, length, numbers);
    return RouteViewsDetail::HandOn(record6, origins, sink6, line, network, length, numbers);
  };
  return RouteViewsDetail::ScanFile(path, static_cast<uint8_t>(Ipv6Family::Bits), lineSink, report, raw);
}

// Replaces table with the file's records of family F (a prefix repeated
// within the file keeps its last record). True when the file was read whole
// and held at least one record of F; skipped lines do not make it false. On
// false the table is empty. Throws std::bad_alloc when memory runs out.
template <typename F>
bool LoadAnnouncedRoutes(const std::string& path, AnnouncedRoutes<F>& table, RouteViewsLoadReport& report);

// Both families at once, each line into the table of its family. True when
// the file was read whole and held at least one record of either family; on
// false both tables are empty.
bool LoadAnnouncedRoutes(const std::string& path, AnnouncedRoutes<Ipv4Family>& ipv4,
                         AnnouncedRoutes<Ipv6Family>& ipv6, RouteViewsLoadReport& report);

extern template bool LoadAnnouncedRoutes<Ipv4Family>(const std::string&, AnnouncedRoutes<Ipv4Family>&,
                                                     RouteViewsLoadReport&);
extern template bool LoadAnnouncedRoutes<Ipv6Family>(const std::string&, AnnouncedRoutes<Ipv6Family>&,
                                                     RouteViewsLoadReport&);

}  // namespace Ravek::Ostrel

#endif
