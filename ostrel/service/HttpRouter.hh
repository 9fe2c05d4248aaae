// The HTTP answers of "ostrel serve", apart from any socket: a request's
// method and target routed to its endpoint and answered from the database
// served (ServedDatabase), and the body of POST /v1/lookup answered as it
// is read (LookupBodyStream). Server.hh carries them over Boost.Beast.
//
//   GET /v1/lookup/{address-or-prefix}   the object "ostrel --json lookup"
//       [?names=1] [&more_specifics=1]    prints for it (a prefix may stand
//                                         in the path: /v1/lookup/192.0.2.0/24);
//                                         200 also when unrouted, 400 for a
//                                         malformed query
//   POST /v1/lookup                       the body one query per line, the
//                                         answers application/x-ndjson
//   GET /v1/prefixes/{asn}                "ostrel --json prefixes ASN"
//   GET /v1/pflist?as=AS1,AS2[&format=F][&name=N][&aggregate=1][&max_length=N4,N6]
//                                         the text "ostrel pflist" prints
//   GET /v1/stats                         "ostrel --json stats"
//   GET /healthz, /readyz, /metrics
// Errors are {"error": "..."} with the status HTTP means: 400 a malformed
// request, 404 no such endpoint, 405 a method the endpoint does not take,
// 414 a target longer than kMaxTarget, 503 no database served. HEAD is
// taken wherever GET is.
#ifndef RAVEK_OSTREL_SERVICE_HTTPROUTER_HH
#define RAVEK_OSTREL_SERVICE_HTTPROUTER_HH

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/queries/Lookup.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "ostrel/service/LineBlocks.hh"
#include "ostrel/service/Metrics.hh"

namespace Ravek::Ostrel {

// A database as served: the engine, held for as long as a request answers
// from it, and what answering from it keeps, per worker thread: the lookup
// writers of each set of options, all sharing the texts of the engine
// (LookupTextCache), so that memory does not grow with requests or
// connections. A worker thread uses only its own slot (ThisWorker()), so
// no slot needs a lock; what a slot holds is used only between two waits
// of a request, never across one.
// The index of the worker thread running (0 unless SetThisWorker said
// otherwise on this thread).
unsigned ThisWorker();
void SetThisWorker(unsigned worker);

class ServedDatabase {
public:
  ServedDatabase(std::shared_ptr<const QueryEngine> engine, unsigned workers);
  ~ServedDatabase();

  const QueryEngine& Engine() const { return *_engine; }
  const std::shared_ptr<const QueryEngine>& EnginePointer() const { return _engine; }
  // This worker's writer of JSON answers with options, writing into out,
  // its own in-memory output (empty).
  LookupWriter& Writer(const LookupOptions& options, OutputBuffer*& out);
  // This worker's answerer of blocks of JSON lines for options.
  LookupAnswerer& Answerer(const LookupOptions& options);
  // The VRPs of the database, indexed on the first request that asks for
  // states (once, whichever worker comes first); null when it holds none.
  const LookupRoas* Roas() const;
  unsigned Workers() const { return static_cast<unsigned>(_slots.size()); }

private:
  struct Slot;
  static unsigned Index(const LookupOptions& options);
  std::shared_ptr<const QueryEngine> _engine;
  mutable std::once_flag _roasOnce;
  mutable std::optional<LookupRoas> _roas;
  LookupTextCache _texts[2];  // names off, on
  std::vector<std::unique_ptr<Slot>> _slots;
};

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string allow;          // the methods taken, for 405
  Endpoint endpoint = Endpoint::kOther;
  uint64_t queries = 0;       // queries answered
  // POST /v1/lookup: the body is to be answered by a LookupBodyStream with
  // these options.
  bool streamLookup = false;
  LookupOptions lookup;
};

// What a request is answered from: the database served (null when none),
// and the text of /metrics.
struct RouterContext {
  std::shared_ptr<ServedDatabase> served;
  std::function<std::string()> metrics;
};

// The longest request target taken; a longer one is answered 414.
inline constexpr size_t kMaxTarget = 4096;

// {"error": "message"} and a newline.
std::string JsonError(std::string_view message);

// Answers the request method target (as the request line gives them).
HttpReply Route(std::string_view method, std::string_view target, const RouterContext& context);

// The body of POST /v1/lookup answered as it comes: each piece's whole
// lines through the worker's LookupAnswerer (the lines "ostrel lookup"
// reads: blank and '#' lines skipped, one answer per other line), so memory
// is one piece and one unfinished line whatever the body's size.
class LookupBodyStream {
public:
  LookupBodyStream(std::shared_ptr<ServedDatabase> served, LookupOptions options);
  // Answers the whole lines of the next piece of the body into out.
  void Feed(std::string_view bytes, std::string& out);
  // The end of the body: its last line, without a newline, answered.
  void Finish(std::string& out);
  // Lines read.
  uint64_t Lines() const { return _lines; }

private:
  void AnswerWhole(std::string& out);
  std::shared_ptr<ServedDatabase> _served;
  LookupOptions _options;
  // For a database of several dates: the lines answered as of its latest
  // date, the date last in each object, as "ostrel --json lookup" answers
  // standard input there.
  std::unique_ptr<DatedLookupAnswerer> _dated;
  LineBlocks _blocks;
  uint64_t _lines = 0;
};

}  // namespace Ravek::Ostrel

#endif
