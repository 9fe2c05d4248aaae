// The figures of "ostrel serve" for GET /metrics, in the Prometheus text
// format (version 0.0.4): requests by endpoint and status, a histogram of
// their latency, queries answered, open connections, and the served
// database's build time, reloads and failed reloads. Every counter is an
// atomic that any thread may add to.
#ifndef RAVEK_OSTREL_SERVICE_METRICS_HH
#define RAVEK_OSTREL_SERVICE_METRICS_HH

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Ravek::Ostrel {

// What a request asked for, the label of its figures.
enum class Endpoint : uint8_t {
  kLookup,      // GET /v1/lookup/...
  kLookupBulk,  // POST /v1/lookup
  kPrefixes,
  kPflist,
  kStats,
  kHealthz,
  kReadyz,
  kMetrics,
  kOther,       // no endpoint: 404, 405, a request that did not parse
  kWhois,       // a whois connection
};
const char* EndpointName(Endpoint endpoint);

// What the metrics say of the database served.
struct ServedFigures {
  bool ready = false;         // a database is served
  std::string built;          // its build time, "YYYY-MM-DDTHH:MM:SSZ"; empty when unknown
  std::string vrpDate;        // the latest date of its VRP files, "YYYY-MM-DD"; empty when none
  uint64_t reloads = 0;
  uint64_t reloadFailures = 0;
  bool lastReloadRefused = false;
};

class ServiceMetrics {
public:
  // The upper bounds of the latency buckets, in seconds (+Inf after them).
  static constexpr std::array<double, 12> kBuckets = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                      0.01,   0.025,   0.05,   0.1,   0.5,    2.5};

  // One request answered with status after seconds.
  void Request(Endpoint endpoint, unsigned status, double seconds);
  void Queries(uint64_t n) { _queries.fetch_add(n, std::memory_order_relaxed); }
  void Opened() { _open.fetch_add(1, std::memory_order_relaxed); }
  void Closed() { _open.fetch_sub(1, std::memory_order_relaxed); }
  // A connection refused for a limit.
  void Refused() { _refused.fetch_add(1, std::memory_order_relaxed); }
  int64_t Open() const { return _open.load(std::memory_order_relaxed); }

  // The text of GET /metrics; now is the time the database's age is told
  // from.
  std::string Text(const ServedFigures& served, int64_t now) const;

  // The statuses counted one by one; any other is counted as the last.
  static constexpr std::array<unsigned, 12> kStatuses = {200, 400, 404, 405, 408, 413, 414, 429, 431, 500, 503, 0};
  static constexpr size_t kEndpoints = static_cast<size_t>(Endpoint::kWhois) + 1;

private:
  std::array<std::array<std::atomic<uint64_t>, kStatuses.size()>, kEndpoints> _requests{};
  std::array<std::atomic<uint64_t>, kBuckets.size() + 1> _latency{};
  std::atomic<uint64_t> _latencyCount{0};
  std::atomic<uint64_t> _latencyMicros{0};
  std::atomic<uint64_t> _queries{0};
  std::atomic<int64_t> _open{0};
  std::atomic<uint64_t> _refused{0};
};

// Seconds since the epoch of a build time "YYYY-MM-DDTHH:MM:SSZ"; -1 when
// text is not one.
int64_t BuildTimeSeconds(const std::string& text);

}  // namespace Ravek::Ostrel

#endif
