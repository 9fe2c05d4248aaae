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
// (libRavek/RavekRouteViewsScanner.hh):
//
//     network  mask-length  AS-field        e.g.  "2001:200::<TAB>32<TAB>2500"
//
// A line that is not exactly these three fields is skipped and counted, and
// so is a line whose network is not an address of its family (IPv4: a strict
// dotted quad; IPv6: what inet_pton(AF_INET6) accepts, so "fe80::1%eth0"
// with its zone is not one), whose mask length is above the family's width
// (32, 128), or whose network has host bits set beyond its length
// ("2001:db8::1 32 1"). The AS field is read under the rule the reader is
// given (ASFieldRule): the database build's Strict rule, or the Digits rule
// of the IPv4 database loader, where every run of digits is one origin AS
// number, a run above 4294967295 is left out, and a field without digits
// gives the empty set. Empty lines are ignored.
//
// Every line goes to the family its network belongs to (a text with ':' is
// IPv6, any other IPv4): a file of either family, or of both, reads alike.
// The file goes through the one reading of RouteViews text
// (ReadRouteViewsText, libRavek/RavekRouteViewsScanner.hh) into one of two
// sinks:
//  - RouteViewsRecords: each record handed on as soon as its line is read,
//    in file order, as a RouteViewsRecord: the network (host bits clear),
//    the mask length, the origin AS numbers (ascending, each once; valid
//    during the call only) and the line number.
//  - RouteViewsTables: the records into announced-routes tables of both
//    families (RavekAnnouncedRoutes.hh), a prefix repeated within the file
//    keeping its last record; the tables of the Ostrel database build
//    (ostrel/database/Build.hh), which also leave default routes out unless
//    told to keep them. ReadRouteViewsTables reads a whole file into them.
// The reading is whole or not; when not, the records already handed on come
// from a damaged or cut file and must be dropped. The report tells the
// encoding, the records, the count and first line of the skipped lines, and
// on failure the reason and offset.
#ifndef RAVEK_OSTREL_ROUTEVIEWSREADER_HH
#define RAVEK_OSTREL_ROUTEVIEWSREADER_HH

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

}  // namespace RouteViewsDetail

// The scanner's sink that makes records of both families: sink4(const
// RouteViewsRecord<Ipv4Family>&) is called for each IPv4 line, sink6(const
// RouteViewsRecord<Ipv6Family>&) for each IPv6 one.
template <typename Sink4, typename Sink6>
class RouteViewsRecords {
public:
  RouteViewsRecords(Sink4 sink4, Sink6 sink6) : _sink4(std::move(sink4)), _sink6(std::move(sink6)) {}

  bool operator()(uint64_t line, std::string_view network, uint8_t length, std::span<const uint32_t> numbers)
  {
    if (network.find(':') == std::string_view::npos)
      return RouteViewsDetail::HandOn(_record4, _origins, _sink4, line, network, length, numbers);
    return RouteViewsDetail::HandOn(_record6, _origins, _sink6, line, network, length, numbers);
  }

private:
  Sink4 _sink4;
  Sink6 _sink6;
  RouteViewsDetail::OriginSet _origins;
  RouteViewsRecord<Ipv4Family> _record4;
  RouteViewsRecord<Ipv6Family> _record6;
};

// The records of a RouteViews file, as the scanner finds its lines, into
// tables of both families; a repeated prefix keeps its last record. A
// default route (0.0.0.0/0, ::/0) is left out unless defaultRoutes is set;
// the families whose default route was left out are noted (a file that
// gives one several times leaves it out once).
class RouteViewsTables {
public:
  explicit RouteViewsTables(bool keepDefaults) : defaultRoutes(keepDefaults) {}
  RouteViewsTables(const RouteViewsTables&) = delete;
  RouteViewsTables& operator=(const RouteViewsTables&) = delete;

  bool defaultRoutes;
  bool default4LeftOut = false;
  bool default6LeftOut = false;
  AnnouncedRoutesBuilder<Ipv4Family> builder4{AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast};
  AnnouncedRoutesBuilder<Ipv6Family> builder6{AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast};

  uint64_t DefaultLeftOut() const { return uint64_t{default4LeftOut} + uint64_t{default6LeftOut}; }

  // The scanner's sink.
  bool operator()(uint64_t line, std::string_view network, uint8_t length, std::span<const uint32_t> numbers)
  {
    return _records(line, network, length, numbers);
  }

private:
  template <typename F>
  struct Add {
    RouteViewsTables* tables;
    void operator()(const RouteViewsRecord<F>& r) const
    {
      constexpr bool v4 = std::is_same_v<F, Ipv4Family>;
      if (r.length == 0 && !tables->defaultRoutes)
        (v4 ? tables->default4LeftOut : tables->default6LeftOut) = true;
      else if constexpr (v4)
        tables->builder4.Add(r.network, r.length, r.origins);
      else
        tables->builder6.Add(r.network, r.length, r.origins);
    }
  };

  RouteViewsRecords<Add<Ipv4Family>, Add<Ipv6Family>> _records{Add<Ipv4Family>{this}, Add<Ipv6Family>{this}};
};

// Reads the file at path into tables, its AS fields under rule (the
// database build's is Strict); raw, when given, sees the file's bytes as
// they are read. True when the file was read whole.
bool ReadRouteViewsTables(const std::string& path, ASFieldRule rule, RouteViewsTables& tables,
                          RouteViewsLoadReport& report, const RawBytesObserver& raw = {});

}  // namespace Ravek::Ostrel

#endif
