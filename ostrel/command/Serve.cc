// ostrel serve: the database answered over bulk whois and HTTP JSON
// (ostrel/service/Server.hh), reloaded when its file is replaced.
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <libRavek/RavekDecimal.hh>

#include "ostrel/command/Command.hh"

#ifdef OSTREL_HAVE_SERVICE
#include <libRavek/RavekFailure.hh>

#include "ostrel/bulk/BulkEngine.hh"
#include "ostrel/service/Server.hh"
#endif

namespace Ravek::Ostrel::Command {

namespace {

const char* const kUsage = R"(Usage: ostrel serve [-d DB] [--whois ADDR:PORT] [--http ADDR:PORT] [OPTIONS]

Answers from the Ostrel database DB (default ostrel.db) over bulk whois
and HTTP JSON until SIGTERM or SIGINT. Each listener is off unless asked
for, and one of them must be. A bare port (--http 8080) listens on
127.0.0.1 and ::1; any other address, a wildcard included (0.0.0.0:8080,
[::]:8080), must be given whole.

      --whois ADDR:PORT      bulk whois: one query per line; "begin" ...
                             "end" for many on one connection
      --http ADDR:PORT       HTTP/1.1 JSON: GET /v1/lookup/QUERY, POST
                             /v1/lookup, /v1/prefixes/ASN, /v1/pflist,
                             /v1/stats, /healthz, /readyz, /metrics
      --threads N            threads that answer (1 to 1024; default: the
                             number of cores ostrel may run on)
      --max-connections N    connections open at once (default 1024)
      --max-per-client N     connections from one address (default 64)
      --idle-timeout S       close a connection silent this long (60)
      --header-timeout S     a request header, or a whois client's first
                             line, must come within this time (10)
      --drain-timeout S      on SIGTERM/SIGINT, the time in-flight
                             requests have to finish (10)
      --access-log FILE      one line per HTTP request and per whois
                             connection, appended to FILE ("-": standard
                             output)
      --verify               check every checksum of DB, and of each
                             replacement, before serving it

The file DB is polled once a second: a new file renamed into its place is
opened, checked and served from then on; requests already running finish
on the old one. SIGHUP asks for the same at once. A replacement that
cannot be opened is said on standard error and the old database stays
served. Timeouts are seconds (0.5 is taken). docs/service.md describes
the protocols.

Exit status: 0 after SIGTERM or SIGINT, 2 when the server cannot start
(a bad option, the database, a port in use).

Example:
  $ ostrel -d ostrel.db serve --http 8080 --whois 4343 &
  $ curl -s http://127.0.0.1:8080/v1/lookup/8.8.8.8
  {"query":"8.8.8.8","prefix":"8.8.8.0/24","origins":[15169],"match":"longest"}
)";

// The ids and the option table stand outside the #ifdef, so a build without the service knows the
// same options and reaches the RunServe that explains what is lacking.
enum ServeOption {
  kWhois,
  kHttp,
  kThreads,
  kMaxConnections,
  kMaxPerClient,
  kIdleTimeout,
  kHeaderTimeout,
  kDrainTimeout,
  kAccessLog,
  kVerify
};

constexpr CommandOption kOptions[] = {
  {"whois", 0, true, kWhois},
  {"http", 0, true, kHttp},
  {"threads", 0, true, kThreads, OptionValueKind::kNumber},
  {"max-connections", 0, true, kMaxConnections, OptionValueKind::kNumber},
  {"max-per-client", 0, true, kMaxPerClient, OptionValueKind::kNumber},
  {"idle-timeout", 0, true, kIdleTimeout, OptionValueKind::kNumber},
  {"header-timeout", 0, true, kHeaderTimeout, OptionValueKind::kNumber},
  {"drain-timeout", 0, true, kDrainTimeout, OptionValueKind::kNumber},
  {"access-log", 0, true, kAccessLog, OptionValueKind::kFile},
  {"verify", 0, false, kVerify},
};

#ifdef OSTREL_HAVE_SERVICE

// A time in seconds, "10" or "0.5", from 0.001 to a day: milliseconds.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& out)
{
  // stod stops at the first character it can't use and reports in used how far it got, which is
  // how "10s" is caught below. It throws when there is no number at all or the value doesn't fit a
  // double; both end as false.
  size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  // The range test is written as a negated "inside", so a NaN, which fails every comparison, is
  // refused too. The letters are needed because stod reads "1e3" and "0x10" in full, as 1000 and
  // 16, and both would otherwise pass.
  if (used != text.size() || !(seconds >= 0.001 && seconds <= 86400) || text.find_first_of("eExXnN") != std::string::npos)
    return false;
  // The fraction of a millisecond is cut off: 0.5 becomes 500 and 0.0015 becomes 1. The lower
  // bound of 0.001 gives 1, so a time of zero can't result.
  out = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  return true;
}

// Turns the options into ServerOptions, opens the database, then binds the listeners and runs. The
// database comes before the ports, so one that can't be opened ends the command without ever
// having accepted a connection.
int RunServe(const GlobalOptions& opts, const std::vector<OptionValue>& options, const std::vector<std::string>&)
{
  ServerOptions server;
  // The default is set ahead of the loop so that --threads can replace it.
  server.threads = DefaultThreads();
  for (const OptionValue& o : options) {
    std::string error;
    // Both helpers capture the current option by reference, so they are made anew in each pass.
    // Their lower limit of 1 means that 0 is refused and can't be used to say "no limit".
    const auto number = [&](const char* name, unsigned max, unsigned& field) {
      if (ParseDecimal(o.value, {.min = 1, .max = max}, field))
        return true;
      Error(std::string("serve: --") + name + " '" + o.value + "' is not a number from 1 to " + std::to_string(max));
      return false;
    };
    const auto seconds = [&](const char* name, std::chrono::milliseconds& field) {
      if (ParseSeconds(o.value, field))
        return true;
      Error(std::string("serve: --") + name + " '" + o.value + "' is not a number of seconds from 0.001 to 86400");
      return false;
    };
    bool ok = true;
    // Options are handled in order, so a repeated one overwrites the earlier value, and the first
    // bad one ends the command.
    switch (o.id) {
      case kWhois:
      case kHttp:
        ok = ParseListenAddress(o.value, o.id == kWhois ? server.whois : server.http, error);
        if (!ok)
          Error(std::string("serve: --") + (o.id == kWhois ? "whois " : "http ") + error);
        break;
      case kThreads: ok = number("threads", 1024, server.threads); break;
      case kMaxConnections: ok = number("max-connections", 1000000, server.maxConnections); break;
      case kMaxPerClient: ok = number("max-per-client", 1000000, server.maxPerClient); break;
      case kIdleTimeout: ok = seconds("idle-timeout", server.idleTimeout); break;
      case kHeaderTimeout: ok = seconds("header-timeout", server.headerTimeout); break;
      case kDrainTimeout: ok = seconds("drain-timeout", server.drainTimeout); break;
      case kAccessLog: server.accessLog = o.value; break;
      // Nothing to store: the flag is looked up again when the reloader is made.
      case kVerify: break;
    }
    if (!ok)
      return kError;
  }
  // An empty list of addresses means that the listener is off. With both off the server would run
  // without anyone being able to reach it.
  if (server.whois.empty() && server.http.empty()) {
    Error("serve: give --whois ADDR:PORT, --http ADDR:PORT or both (see 'ostrel serve --help')");
    return kError;
  }
  // The reloader below takes a single file to serve and reload, so a source given as separate IPv4
  // and AS files is refused.
  if (!opts.ipv4Db.empty() || !opts.asDb.empty()) {
    Error("serve: answers from an Ostrel database (-d), not from mkostreldb's files");
    return kError;
  }
  // Checksum verification is on if either the global option or this command's own --verify asks
  // for it.
  DatabaseReloader reloader(opts.db.empty() ? kDefaultDb : opts.db, opts.verify || Given(options, kVerify));
  if (!reloader.Open()) {
    Error(Describe(reloader.LastFailure()));
    return kError;
  }
  // A peer gone shows as EPIPE, not as a signal that ends the server.
  std::signal(SIGPIPE, SIG_IGN);
  // The options are moved from and must not be read after this. The reloader is declared earlier
  // and therefore outlives the server that uses it.
  Server s(reloader, std::move(server));
  std::string error;
  if (!s.Listen(error)) {
    Error("serve: " + error);
    return kError;
  }
  // This holds the command for the whole life of the service, and its return counts as a normal
  // end.
  s.Run();
  return kOk;
}

#else

// The signature matches the real one, so the command entry below needs no #ifdef and "serve" stays
// a known command in both builds.
int RunServe(const GlobalOptions&, const std::vector<OptionValue>&, const std::vector<std::string>&)
{
  Error("serve: this ostrel was built without the service (it needs Boost 1.81, libboost1.81-dev)");
  return kError;
}

#endif

}  // namespace

// The "false" is takesArguments, which is why both versions of RunServe leave their last parameter
// unnamed.
const Subcommand kServeCommand = {"serve", kUsage, nullptr, kOptions, false, RunServe};

}  // namespace Ravek::Ostrel::Command
