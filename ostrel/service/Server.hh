// The server of "ostrel serve": the whois and HTTP listeners on Boost.Asio,
// one io_context per thread, each connection a coroutine on one of them.
//
//  - Whois (Whois.hh): the lines read are answered as they come; the rows
//    of what was read are written before the next read, so a client that
//    waits for its answers gets them.
//  - HTTP/1.1 (Boost.Beast; keep-alive and pipelining as Beast reads them):
//    the routes of HttpRouter.hh; the body of POST /v1/lookup is read in
//    pieces and answered as a chunked response while it is read.
//  - Limits: at most maxConnections open and maxPerClient from one address;
//    past them a connection gets one answer (HTTP 503 or 429, a whois error
//    line) and is closed. A request's header must be read within
//    headerTimeout, and a connection that sends nothing for idleTimeout is
//    closed. A line is at most BlockReader::MaxLineLength bytes, a request
//    header kMaxHeader, a body kMaxBody.
//  - The database (DatabaseReloader) is polled once a second, and read
//    again on SIGHUP; a request answers from the database served when it
//    started, whatever is swapped in meanwhile.
//  - SIGTERM and SIGINT: the listeners close, idle connections are closed,
//    the others finish what they are doing, for at most drainTimeout; then
//    Run returns.
// Errors and reloads are said on standard error, one line each; the access
// log (one line per HTTP request and per whois connection) is optional.
#ifndef RAVEK_OSTREL_SERVICE_SERVER_HH
#define RAVEK_OSTREL_SERVICE_SERVER_HH

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/queries/DatabaseReloader.hh"

namespace Ravek::Ostrel {

// A listening address as given: "ADDR:PORT", "[IPV6]:PORT", or a bare
// "PORT", which stands for 127.0.0.1 and ::1.
struct ListenAddress {
  std::string address;  // numeric, without brackets
  uint16_t port = 0;
  bool loopbackPair = false;  // a bare port: ::1 too, when the host has it
};
// False with the reason in error when text is none of these.
bool ParseListenAddress(std::string_view text, std::vector<ListenAddress>& out, std::string& error);

struct ServerOptions {
  std::vector<ListenAddress> whois;
  std::vector<ListenAddress> http;
  unsigned threads = 1;
  unsigned maxConnections = 1024;
  unsigned maxPerClient = 64;
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(10)};
  std::chrono::milliseconds drainTimeout{std::chrono::seconds(10)};
  std::string accessLog;  // a file, "-" for standard output, "" for none
};

// The largest request header, and the largest body (POST /v1/lookup; any
// other request takes at most kMaxOtherBody).
inline constexpr size_t kMaxHeader = 16 << 10;
inline constexpr uint64_t kMaxBody = uint64_t{1} << 30;
inline constexpr uint64_t kMaxOtherBody = 64 << 10;

class Server {
public:
  Server(DatabaseReloader& reloader, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the access log and binds the listeners: false, with one line in
  // error, when one cannot be had (the port in use, an address not of this
  // host).
  bool Listen(std::string& error);
  // Serves until SIGTERM or SIGINT and the drain after it.
  void Run();

private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace Ravek::Ostrel

#endif
