/*
 * Adds up what the service does in atomic counters and writes them out as the metrics page.
 * Request files each answer under its endpoint and status and in one latency bucket; Text loads
 * the counters and joins them with the database figures handed to it. The adds and loads are
 * relaxed and separate, so no add is lost, but a page written while requests finish may show one
 * figure slightly ahead of another. BuildTimeSeconds turns the database's dates into the numbers
 * Text prints.
 */
#include "ostrel/service/Metrics.hh"

#include <cstdio>
#include <ctime>

namespace Ravek::Ostrel {

const char* EndpointName(Endpoint endpoint)
{
  switch (endpoint) {
    case Endpoint::kLookup: return "lookup";
    case Endpoint::kLookupBulk: return "lookup_bulk";
    case Endpoint::kPrefixes: return "prefixes";
    case Endpoint::kPflist: return "pflist";
    case Endpoint::kStats: return "stats";
    case Endpoint::kHealthz: return "healthz";
    case Endpoint::kReadyz: return "readyz";
    case Endpoint::kMetrics: return "metrics";
    case Endpoint::kOther: return "other";
    case Endpoint::kWhois: return "whois";
  }
  return "other";
}

void ServiceMetrics::Request(Endpoint endpoint, unsigned status, double seconds)
{
  // The search stops at the last slot without comparing it, so a status not listed, such as 302,
  // lands in the slot that Text labels "other".
  size_t at = 0;
  while (at + 1 < kStatuses.size() && kStatuses[at] != status)
    ++at;
  _requests[static_cast<size_t>(endpoint)][at].fetch_add(1, std::memory_order_relaxed);
  // The first bound not below seconds is taken: 0.003 s and 0.005 s both go to the 0.005 bucket,
  // and anything above 2.5 s to the extra slot for +Inf. Just one slot is raised; Text does the
  // summing.
  size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket])
    ++bucket;
  _latency[bucket].fetch_add(1, std::memory_order_relaxed);
  _latencyCount.fetch_add(1, std::memory_order_relaxed);
  _latencyMicros.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

int64_t BuildTimeSeconds(const std::string& text)
{
  std::tm tm{};
  // %n is stored only once the Z has matched and does not count in sscanf's result. Comparing it
  // with the text's length turns away both a missing Z and trailing characters.
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size())
    return -1;
  // std::tm counts years from 1900 and months from 0, so 2000 becomes 100 and December 11. timegm
  // reads the fields as UTC, whatever the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

std::string ServiceMetrics::Text(const ServedFigures& served, int64_t now) const
{
  std::string out;
  const auto line = [&out](const std::string& text) { (out += text) += '\n'; };
  const auto help = [&](const char* name, const char* type, const char* what) {
    line(std::string("# HELP ") + name + " " + what);
    line(std::string("# TYPE ") + name + " " + type);
  };
  help("ostrel_http_requests_total", "counter", "Requests answered, by endpoint and status.");
  for (size_t e = 0; e < kEndpoints; ++e)
    for (size_t i = 0; i < kStatuses.size(); ++i)
      if (const uint64_t n = _requests[e][i].load(std::memory_order_relaxed); n != 0)
        line(std::string("ostrel_http_requests_total{endpoint=\"") + EndpointName(static_cast<Endpoint>(e)) +
             "\",status=\"" + (kStatuses[i] != 0 ? std::to_string(kStatuses[i]) : std::string("other")) + "\"} " +
             std::to_string(n));
  help("ostrel_request_duration_seconds", "histogram", "Time from a request read to its answer written.");
  // A Prometheus bucket counts everything up to its bound, so slots holding 2, 0, 3 print as 2, 2,
  // 5.
  uint64_t cumulative = 0;
  for (size_t i = 0; i <= kBuckets.size(); ++i) {
    cumulative += _latency[i].load(std::memory_order_relaxed);
    char bound[32];
    if (i < kBuckets.size())
      std::snprintf(bound, sizeof bound, "%g", kBuckets[i]);
    else
      std::snprintf(bound, sizeof bound, "+Inf");
    line(std::string("ostrel_request_duration_seconds_bucket{le=\"") + bound + "\"} " + std::to_string(cumulative));
  }
  char sum[48];
  std::snprintf(sum, sizeof sum, "%.6f", static_cast<double>(_latencyMicros.load(std::memory_order_relaxed)) / 1e6);
  line(std::string("ostrel_request_duration_seconds_sum ") + sum);
  line("ostrel_request_duration_seconds_count " + std::to_string(_latencyCount.load(std::memory_order_relaxed)));
  help("ostrel_queries_total", "counter", "Queries answered (lookup lines, whois queries).");
  line("ostrel_queries_total " + std::to_string(_queries.load(std::memory_order_relaxed)));
  help("ostrel_open_connections", "gauge", "Connections open, whois and HTTP.");
  line("ostrel_open_connections " + std::to_string(_open.load(std::memory_order_relaxed)));
  help("ostrel_refused_connections_total", "counter", "Connections refused for a limit.");
  line("ostrel_refused_connections_total " + std::to_string(_refused.load(std::memory_order_relaxed)));
  help("ostrel_database_ready", "gauge", "1 when a database is served.");
  line(std::string("ostrel_database_ready ") + (served.ready ? "1" : "0"));
  if (const int64_t built = BuildTimeSeconds(served.built); built >= 0) {
    help("ostrel_database_build_time_seconds", "gauge", "The served database's build time, seconds since 1970.");
    line("ostrel_database_build_time_seconds " + std::to_string(built));
    help("ostrel_database_age_seconds", "gauge", "Seconds since the served database was built.");
    line("ostrel_database_age_seconds " + std::to_string(now - built));
  }
  // A date alone is read as midnight UTC. Without one the joined text begins with T and does not
  // parse, and the figure is left out.
  if (const int64_t date = BuildTimeSeconds(served.vrpDate + "T00:00:00Z"); date >= 0) {
    help("ostrel_database_vrp_date_seconds", "gauge", "The latest date of the served database's VRP files.");
    line("ostrel_database_vrp_date_seconds " + std::to_string(date));
  }
  help("ostrel_reloads_total", "counter", "Databases taken in place of the one served.");
  line("ostrel_reloads_total " + std::to_string(served.reloads));
  help("ostrel_reload_failures_total", "counter", "Replacements refused; the database served stayed.");
  line("ostrel_reload_failures_total " + std::to_string(served.reloadFailures));
  help("ostrel_last_reload_refused", "gauge", "1 when the last replacement was refused.");
  line(std::string("ostrel_last_reload_refused ") + (served.lastReloadRefused ? "1" : "0"));
  return out;
}

}  // namespace Ravek::Ostrel
