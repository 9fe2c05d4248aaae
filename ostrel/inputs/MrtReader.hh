// Reading routing table dumps in the MRT format (RFC 6396): which ASes
// originate each prefix, by the BGP routes the dump's peers carried.
//
// What is read:
//  - TABLE_DUMP_V2 (type 13): PEER_INDEX_TABLE (subtype 1), RIB_IPV4_UNICAST
//    (2), RIB_IPV6_UNICAST (4) and their ADD-PATH forms of RFC 8050,
//    RIB_IPV4_UNICAST_ADDPATH (8) and RIB_IPV6_UNICAST_ADDPATH (10), whose
//    RIB entries carry a path identifier after the originated time. The
//    AS_PATH of a RIB entry holds 4-byte AS numbers (RFC 6396 section
//    4.3.4); an AS4_PATH beside it is ignored, as a 4-byte speaker ignores
//    one from another 4-byte speaker.
//  - TABLE_DUMP (type 12) subtypes AFI_IPv4 (1) and AFI_IPv6 (2): one RIB
//    entry per record, an AS_PATH of 2-byte AS numbers, and the AS4_PATH
//    attribute where present, from which the path is rebuilt as RFC 6793
//    section 4.2.3 says: when AGGREGATOR and AS4_AGGREGATOR are both present
//    and AGGREGATOR's AS is not AS_TRANS (23456), AS4_PATH is ignored;
//    otherwise, when AS4_PATH counts no more ASes than AS_PATH (an AS_SET
//    counts as one, confederation segments as none), the path is the leading
//    ASes of AS_PATH followed by AS4_PATH, and when it counts more, AS_PATH
//    alone. A malformed AS4_PATH (a segment whose count disagrees with the
//    attribute's length, a segment of no ASes or of an unknown type, fewer
//    than 6 bytes) is discarded and counted; its confederation segments are
//    left out (RFC 6793 section 6).
//  - Every other record (multicast and generic RIBs, BGP4MP messages, types
//    this reader does not know) is skipped and counted by type and subtype;
//    a skipped record is never an error and is never held in memory, however
//    long.
//
// The origins of a RIB entry: the last AS of its path, confederation segments
// (AS_CONFED_SEQUENCE, AS_CONFED_SET) and segments of no ASes left out; when
// the path ends in an AS_SET, every member of that set; when nothing is left
// (an empty path, no AS_PATH at all, only confederation segments), the AS of
// the peer that carried the entry, which originated the route itself.
// AS_TRANS stays as written where no AS4_PATH replaces it. Within an
// AS_PATH, the first AS_PATH and AS4_PATH attributes of an entry count and
// later copies are ignored (RFC 7606 section 3 (g)).
//
// Routes: consecutive RIB records of one prefix (the form of TABLE_DUMP,
// one record per peer; in TABLE_DUMP_V2 one record per prefix, which may be
// split) make one MrtRoute: the prefix, the union of its entries' origins,
// the number of distinct peers among its entries (an ADD-PATH peer with two
// paths counts once) and the number of entries. A prefix that comes back
// after another prefix (not seen in real dumps, which are sorted) comes as
// another route: a caller that merges routes by prefix should add origins
// and may only take the larger peer count as a lower bound. Peers are those
// of the PEER_INDEX_TABLE in force (a new table starts new routes); in
// TABLE_DUMP a peer is its address and AS. The default routes (0.0.0.0/0,
// ::/0) are handed on like any other; MrtRoute::IsDefault() tells them.
// Bits of a prefix beyond its length are cleared (BGP ignores them).
//
// Input: gzip, bzip2 or plain, told apart by the first bytes
// (libRavek/RavekCompressedText.hh), read as a stream: memory holds at most one
// record of the kinds read (the longest record taken is kMaxMrtRecordBytes)
// and the route being gathered, never the file.
//
// Bad input ends the read with a clear failure: the report gives the reason,
// the offset in the decompressed dump where the damage begins (the first
// byte of the first record not read whole) and, in the reason, the offset of
// the faulty field. Failures: a dump that ends inside a record, a
// compressed stream that is damaged or cut (then also the offset in the
// file), a record longer than its data or with bytes left after its data,
// an attribute or a path segment whose length runs past its data, a peer
// index that the PEER_INDEX_TABLE does not hold, a RIB record before any
// PEER_INDEX_TABLE, a prefix length above 32 or 128, an AS_PATH segment of
// an unknown type, more than 65536 peers in a TABLE_DUMP. The routes handed
// on before the failure come from the records read whole before the damage:
// a caller drops them all (a failed build), or, when the dump was only cut
// (the report's cut), may keep them (keeping a partial read; the report
// tells how many records they came from and where the damage begins). Only
// a cut leaves what came before it as written: with a damaged, not cut,
// compressed stream the bytes before the point where the decompressor
// noticed may already be wrong, and a malformed record in an intact dump
// says that its writer or its medium failed, which the records before it
// may share.
#ifndef RAVEK_OSTREL_MRTREADER_HH
#define RAVEK_OSTREL_MRTREADER_HH

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libRavek/RavekAddressFamily.hh"

#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekFailure.hh"

namespace Ravek::Ostrel {

// The longest record of the kinds read that the reader takes (skipped
// records may be of any length): far above any RIB record of a real dump
// (a prefix carried by every peer of a large collector is a few hundred
// kilobytes), and a bound on the memory that a lying length field can cost.
inline constexpr uint32_t kMaxMrtRecordBytes = uint32_t{64} << 20;

template <typename F>
struct MrtRoute {
  typename F::Key network{};          // bits beyond length clear
  unsigned length = 0;                // 0 to F::Bits
  std::span<const uint32_t> origins;  // union over the entries: ascending, each once, never empty
  uint32_t peers = 0;                 // distinct peers among the entries, 1 or more
  uint32_t entries = 0;               // RIB entries, peers or more
  uint64_t offset = 0;                // of its first record in the decompressed dump

  bool IsDefault() const { return length == 0; }
};

// Skipped records of one type and subtype.
struct MrtSkipped {
  uint16_t type = 0;
  uint16_t subtype = 0;
  uint64_t records = 0;
};

struct MrtReadReport {
  // How the read ended.
  enum class Outcome : uint8_t {
    Whole,       // read to its end, every record whole
    Unopened,    // the file could not be opened
    Unreadable,  // reading the file failed (an I/O error; a directory)
    Damaged,     // the compressed stream is damaged or cut (fileOffset tells where)
    Malformed,   // the dump itself is: cut inside a record, or a record is not what it must be
  };
  Outcome outcome = Outcome::Whole;
  std::string problem;      // the reason, in words; empty when Whole
  uint64_t offset = 0;      // not Whole: where the damage begins in the decompressed dump
  uint64_t fileOffset = 0;  // Damaged, Unreadable: the offset in the file where reading stopped
  TextEncoding encoding = TextEncoding::Plain;
  // Not Whole: the dump only ends early, and nothing read before its end
  // was found wrong: the file ends inside a gzip member or bzip2 stream
  // (CompressedTextResult::cut), or an uncompressed dump ends inside its
  // last record, one of a type RFC 6396 defines. False for every other
  // failure: a dump inside an intact compressed stream that ends inside a
  // record (the stream proves that the dump ends there), and bytes after
  // the last record that are no record (a header of an unknown type,
  // whose length field may say anything).
  bool cut = false;

  // The records read whole (before the damage, on a failure).
  uint64_t records = 0;          // every record read whole, the skipped ones too
  uint64_t skippedRecords = 0;   // records of kinds not read
  std::vector<MrtSkipped> skipped;  // those by type and subtype, in order of first sight (at most
                                    // kMaxSkippedKinds; later kinds count in skippedRecords only)
  uint64_t peerIndexTables = 0;
  uint64_t ribRecords = 0;       // TABLE_DUMP and TABLE_DUMP_V2 RIB records read
  uint64_t ribEntries = 0;
  uint64_t peers = 0;            // of the last PEER_INDEX_TABLE; distinct TABLE_DUMP peers
  uint64_t routes4 = 0;          // routes handed on, by family
  uint64_t routes6 = 0;
  uint64_t defaultRoutes = 0;    // of those, 0.0.0.0/0 and ::/0
  uint64_t discardedAs4Paths = 0;  // malformed AS4_PATH attributes discarded
  // When the table was dumped: the timestamp (seconds since 1970, UTC) of
  // the first PEER_INDEX_TABLE (TABLE_DUMP_V2) or of the first TABLE_DUMP
  // record read whole; none when the dump holds neither.
  std::optional<uint32_t> tableTime;

  static constexpr size_t kMaxSkippedKinds = 32;

  bool Whole() const { return outcome == Outcome::Whole; }
};

// "TABLE_DUMP_V2 RIB_IPV4_UNICAST", "BGP4MP (subtype 4)", "type 99 (subtype 0)"...
std::string DescribeMrtKind(uint16_t type, uint16_t subtype);

// A line about what was read: records, RIB entries, routes by family,
// skipped records by kind.
std::string DescribeMrtRead(const MrtReadReport& report);

// A failed read's file part as the one failure record (RavekFailure.hh),
// worded ReasonFirst: Unopened, Unreadable (with the offset in the file where
// reading stopped), Damaged (a damaged compressed stream, with that offset)
// and Malformed (the dump itself, no offset in the file), Cut for the last
// two when the dump only ends early. None when the read was whole.
Failure MrtFileFailure(const std::string& path, const MrtReadReport& report);

// One line on a failed read, for a message: the file, the reason
// (Describe(MrtFileFailure(...))), where the damage begins in the
// decompressed dump and the records read whole before it. Empty when the
// read was whole.
std::string DescribeMrtFailure(const std::string& path, const MrtReadReport& report);

// The bytes of an MRT record's common header.
inline constexpr size_t kMrtHeaderBytes = 12;

// Whether bytes (the start of a decompressed file, at least kMrtHeaderBytes
// to say yes) begin with the header of an MRT record of a type RFC 6396 defines.
// A text file never does: its first bytes would have to make a type number
// of 11 to 49, that is two bytes of which the first is 0.
bool LooksLikeMrt(std::string_view bytes);

// Where the routes go: one call per route, in dump order.
class MrtRouteSink {
public:
  virtual ~MrtRouteSink() = default;
  virtual void Route(const MrtRoute<Ipv4Family>& route) = 0;
  virtual void Route(const MrtRoute<Ipv6Family>& route) = 0;
};

// The reader behind ReadMrt, fed the decompressed dump in pieces of any
// size. Routes reach the sink as their records are read; the last one when
// the next prefix begins or at Finish.
class MrtParser {
public:
  explicit MrtParser(MrtRouteSink& sink);
  ~MrtParser();
  MrtParser(const MrtParser&) = delete;
  MrtParser& operator=(const MrtParser&) = delete;

  // The next bytes of the dump. False once the dump is malformed; the
  // report says why and bytes fed after that are ignored.
  bool Feed(const char* data, size_t size);
  // The end of the dump: hands on the last route. False when the dump is
  // malformed or ends inside a record.
  bool Finish();
  // The dump stops here for a reason outside it (a damaged compressed
  // stream): hands on the last route of the records read whole and sets the
  // report's outcome, problem and offset.
  void Abandon(MrtReadReport::Outcome outcome, const std::string& problem);
  // The end of the text as ReadCompressedText tells it: Finish when the file
  // was read whole, else Abandon with the reason, and the file's encoding,
  // (when not whole) the offset in the file and whether the dump was only
  // cut into the report. For a
  // caller that decompresses the dump itself: after its consume stopped on
  // a false Feed, the report already says why, and End is not called.
  void End(const CompressedTextResult& input);

  const MrtReadReport& Report() const;

private:
  struct State;
  std::unique_ptr<State> _state;
};

// Reads the dump at path into sink. True when it was read whole; on false
// see the report (and the header comment on the routes already handed on).
bool ReadMrt(const std::string& path, MrtRouteSink& sink, MrtReadReport& report);

// The same with sink4(const MrtRoute<Ipv4Family>&) for IPv4 routes and
// sink6(const MrtRoute<Ipv6Family>&) for IPv6 ones.
template <typename Sink4, typename Sink6>
bool ReadMrt(const std::string& path, Sink4&& sink4, Sink6&& sink6, MrtReadReport& report)
{
  class Adapter final : public MrtRouteSink {
  public:
    Adapter(Sink4& s4, Sink6& s6) : _s4(s4), _s6(s6) {}
    void Route(const MrtRoute<Ipv4Family>& route) override { _s4(route); }
    void Route(const MrtRoute<Ipv6Family>& route) override { _s6(route); }

  private:
    Sink4& _s4;
    Sink6& _s6;
  } adapter(sink4, sink6);
  return ReadMrt(path, static_cast<MrtRouteSink&>(adapter), report);
}

}  // namespace Ravek::Ostrel

#endif
