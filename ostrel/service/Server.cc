/*
 * Serves whois and HTTP from one shared database with coroutines on one io_context per thread.
 * Listen must succeed first: it binds the sockets and publishes the database; Run then starts the
 * coroutines and blocks until Drain stops the contexts. Accept passes each socket through Admit to
 * Whois or Http on a context chosen in turn. Those handlers copy the served pointer as they go, so
 * a database that Poll swaps in reaches open connections, and they finish with Linger and then
 * Leave, whose count Drain waits on.
 */
#include "ostrel/service/Server.hh"

#include <utility>  // before Asio: Boost 1.74 under C++20 needs it first

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <libRavek/RavekFailure.hh>

#include "ostrel/service/HttpRouter.hh"
#include "ostrel/service/LineBlocks.hh"
#include "ostrel/service/Metrics.hh"
#include "ostrel/service/Whois.hh"

namespace Ravek::Ostrel {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Awaited calls give back their error_code in a tuple and do not throw, so that a connection whose
// read or write failed still runs on to its Linger and Leave.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

void Say(const std::string& line) { std::fprintf(stderr, "ostrel: serve: %s\n", line.c_str()); }

// The bytes read from a socket at once: a whois batch, a piece of a body.
constexpr size_t kReadPiece = 64 << 10;
// A refusal is written within this time, else dropped.
constexpr auto kRefusalTimeout = std::chrono::seconds(2);

// Ends a connection: no more output, and what the client still sends read
// and dropped for a moment, so that closing with unread input (which sends
// a reset) cannot make the client lose the last answers.
asio::awaitable<void> Linger(beast::tcp_stream& stream)
{
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  char sink[4096];
  // One deadline for the whole loop, not one per read. With the cap of 64 reads of 4096 bytes,
  // 262144 in all, a client that keeps sending cannot hold the connection here.
  stream.expires_after(std::chrono::seconds(1));
  for (int i = 0; i < 64; ++i) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUse);
    if (ec)
      break;
  }
}

}  // namespace

// Takes a bare port, ADDR:PORT or [ADDR]:PORT. A bare port appends two entries, IPv4 and IPv6
// loopback; the other forms append one. On false, error is set and out is unchanged. A colon with
// nothing before it is refused, since only a text without any colon means loopback.
bool ParseListenAddress(std::string_view text, std::vector<ListenAddress>& out, std::string& error)
{
  const auto port = [](std::string_view t, uint16_t& p) {
    unsigned value = 0;
    // from_chars takes no sign or leading space for an unsigned value, and end must reach the end
    // of the text, so "+80" and "80x" both fail. 0 and 65535 pass, 65536 does not.
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty() || value > 65535)
      return false;
    p = static_cast<uint16_t>(value);
    return true;
  };
  ListenAddress a;
  std::string_view host, portText;
  // Empty text has no colon either: it is taken as a port and fails there, so front() below always
  // has a character to read.
  if (text.find(':') == std::string_view::npos) {
    portText = text;
  } else if (text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) {
      error = "'" + std::string(text) + "': an IPv6 address is written [ADDR]:PORT";
      return false;
    }
    // In "[::1]:43" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and the port
    // starts at 6.
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else {
    // Splitting at the last colon leaves "::1" as the host of "::1:43". A colon still in the host
    // means an IPv6 address without brackets, where address and port cannot be told apart.
    const size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      error = "'" + std::string(text) + "': an IPv6 address is written [ADDR]:PORT";
      return false;
    }
  }
  if (!port(portText, a.port)) {
    error = "'" + std::string(text) + "': no port from 0 to 65535";
    return false;
  }
  if (host.empty() && text.find(':') == std::string_view::npos) {
    a.address = "127.0.0.1";
    out.push_back(a);
    a.address = "::1";
    // Marks the second entry alone, so that Listen may pass over it on a host without IPv6 while a
    // failure of the IPv4 one still counts.
    a.loopbackPair = true;
    out.push_back(a);
    return true;
  }
  boost::system::error_code ec;
  asio::ip::make_address(std::string(host), ec);
  if (ec) {
    error = "'" + std::string(text) + "': '" + std::string(host) + "' is no numeric IPv4 or IPv6 address";
    return false;
  }
  a.address = std::string(host);
  out.push_back(a);
  return true;
}

// A connection as the drain sees it: the executor of its thread's
// io_context, whether it waits for a request (idle), and its socket to
// cancel then. Touched only on that thread.
struct ConnectionState {
  asio::any_io_executor executor;
  tcp::socket* socket = nullptr;
  bool idle = true;
  bool draining = false;
};

struct Server::Impl {
  Impl(DatabaseReloader& r, ServerOptions o) : reloader(r), options(std::move(o))
  {
    // At least one context even for 0 threads, since Listen and Run use contexts.front().
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i)
      contexts.push_back(std::make_unique<asio::io_context>(1));
  }

  DatabaseReloader& reloader;
  ServerOptions options;
  // One io_context per thread, each run by its thread alone: a connection
  // lives on one of them (given in turn as they are accepted), so its
  // handlers never run on two threads and need no strand, and each thread
  // waits on its own timers. The first also runs the listeners, the polls
  // of the database and the signals.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  size_t nextContext = 0;  // on the first context
  std::chrono::steady_clock::time_point lastAcceptFault{};  // on the first context
  std::vector<std::pair<std::unique_ptr<tcp::acceptor>, bool>> acceptors;  // and whether whois
  ServiceMetrics metrics;
  FILE* accessLog = nullptr;
  std::mutex logMutex;
  std::atomic<bool> draining{false};  // set on the first context
  // Atomic because Poll writes it on the first context while Figures reads it on the thread of the
  // connection that asked for the metrics.
  std::atomic<bool> lastRefused{false};
  bool changedInPlace = false;  // on the first context

  // Replaced whole by Serve and copied by each reader. A request in flight keeps its copy, so the
  // old database lives until the last answer drawn from it is done. Null means that none is
  // served.
  std::atomic<std::shared_ptr<ServedDatabase>> served;

  // Guards connections, perClient and open: Accept admits on the first context, while Leave runs
  // on the connection's own thread.
  std::mutex connectionsMutex;
  std::list<std::shared_ptr<ConnectionState>> connections;
  std::map<asio::ip::address, unsigned> perClient;
  unsigned open = 0;

  std::shared_ptr<ServedDatabase> Served() const { return served.load(std::memory_order_acquire); }
  void Serve(std::shared_ptr<const QueryEngine> engine)
  {
    served.store(engine ? std::make_shared<ServedDatabase>(std::move(engine), options.threads) : nullptr,
                 std::memory_order_release);
  }
  ServedFigures Figures()
  {
    ServedFigures f;
    const std::shared_ptr<ServedDatabase> s = Served();
    f.ready = s != nullptr;
    if (s && s->Engine().GetDatabase() != nullptr) {
      DbProvenance provenance;
      if (s->Engine().GetDatabase()->File().Provenance(provenance)) {
        f.built = provenance.built;
        // The dates are written year first with fixed widths, so the greatest text is the latest
        // date.
        if (provenance.rpki)
          for (const DbVrpInput& file : provenance.rpki->files)
            f.vrpDate = std::max(f.vrpDate, file.date);
      }
    }
    f.reloads = reloader.Reloads();
    f.reloadFailures = reloader.ReloadFailures();
    f.lastReloadRefused = lastRefused;
    return f;
  }

  void Log(const std::string& line)
  {
    if (accessLog == nullptr)
      return;
    const std::lock_guard<std::mutex> lock(logMutex);
    std::fputs(line.c_str(), accessLog);
    std::fputc('\n', accessLog);
    std::fflush(accessLog);
  }

  // Takes a connection from client: nullptr, with the status of the
  // refusal (503 too many, 429 too many from this client), when a limit
  // is reached.
  std::shared_ptr<ConnectionState> Admit(const asio::ip::address& client, asio::any_io_executor executor,
                                         unsigned& refusal)
  {
    const std::lock_guard<std::mutex> lock(connectionsMutex);
    // A client past its own limit is told so first (429), so that it
    // knows the refusal is of its making.
    const auto it = perClient.find(client);
    if (it != perClient.end() && it->second >= options.maxPerClient) {
      refusal = 429;
      return nullptr;
    }
    if (open >= options.maxConnections) {
      refusal = 503;
      return nullptr;
    }
    // Counted only once both limits have passed, and looked up with find before that, so a refused
    // client leaves no entry behind. The first connection of a client creates its entry at 0 and
    // raises it to 1.
    ++perClient[client];
    ++open;
    metrics.Opened();
    auto state = std::make_shared<ConnectionState>();
    state->executor = std::move(executor);
    connections.push_back(state);
    return state;
  }
  // Undoes one successful Admit and must run exactly once for it, or the limits and the drain's
  // count go wrong. A client's entry is erased at 0, so the map holds only clients with open
  // connections.
  void Leave(const asio::ip::address& client, const std::shared_ptr<ConnectionState>& state)
  {
    const std::lock_guard<std::mutex> lock(connectionsMutex);
    if (auto it = perClient.find(client); it != perClient.end() && --it->second == 0)
      perClient.erase(it);
    --open;
    metrics.Closed();
    connections.remove(state);
  }

  asio::awaitable<void> Accept(tcp::acceptor& acceptor, bool whois);
  asio::awaitable<void> Refuse(tcp::socket socket, bool whois, unsigned status);
  asio::awaitable<void> Whois(tcp::socket socket, asio::ip::address client, std::shared_ptr<ConnectionState> state);
  asio::awaitable<void> Http(tcp::socket socket, asio::ip::address client, std::shared_ptr<ConnectionState> state);
  asio::awaitable<void> StreamLookup(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                     http::request_parser<http::buffer_body>& parser, const HttpReply& reply,
                                     std::shared_ptr<ServedDatabase> served, bool& keepAlive, unsigned& status,
                                     uint64_t& queries);
  asio::awaitable<void> Watch();
  asio::awaitable<void> Hangups();
  asio::signal_set* hangups = nullptr;  // on the first context, while Hangups waits
  asio::awaitable<void> Drain();
  void Poll(bool force);
};

// Runs on the first context alone, which is why changedInPlace needs no lock. Just kReloaded
// touches the served database; a refusal leaves connections on the one they have. lastRefused then
// stays true until a reload succeeds, since kUnchanged does not clear it.
void Server::Impl::Poll(bool force)
{
  switch (reloader.Poll(force)) {
    case DatabaseReloader::Event::kUnchanged: break;
    case DatabaseReloader::Event::kReloaded: {
      const std::shared_ptr<const QueryEngine> engine = reloader.Current();
      Serve(engine);
      lastRefused = false;
      changedInPlace = false;
      Say("reloaded " + (engine ? engine->SourceName() : std::string("the database")));
      break;
    }
    case DatabaseReloader::Event::kRefused:
      lastRefused = true;
      Say(Describe(reloader.LastFailure()) + "; still serving the database loaded before");
      break;
    case DatabaseReloader::Event::kChangedInPlace:
      // Said once until a file is swapped in: every look sees it again.
      if (!changedInPlace)
        Say(reloader.Path() + ": " + std::string(kDbChangedInUse));
      changedInPlace = true;
      return;
  }
}

asio::awaitable<void> Server::Impl::Watch()
{
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!draining) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(kUse);
    if (!draining)
      Poll(false);
  }
}

asio::awaitable<void> Server::Impl::Hangups()
{
  asio::signal_set hangup(co_await asio::this_coro::executor, SIGHUP);
  // Lets Drain cancel the wait below, which would otherwise last until another SIGHUP. The set
  // lives in this coroutine, so the pointer is cleared before the coroutine ends.
  hangups = &hangup;
  while (!draining) {
    auto [ec, signal] = co_await hangup.async_wait(kUse);
    if (ec || draining)
      break;
    reloader.RequestReload();
    Poll(true);
  }
  hangups = nullptr;
}

// Waits for SIGTERM or SIGINT, then shuts down in order: mark the drain, close the listeners, tell
// the connections, wait for them up to drainTimeout, stop the contexts. The signal set lives until
// the end, so a second signal during the drain is caught as well and does not kill the process.
asio::awaitable<void> Server::Impl::Drain()
{
  asio::signal_set stop(co_await asio::this_coro::executor, SIGTERM, SIGINT);
  auto [ec, signal] = co_await stop.async_wait(kUse);
  if (ec)
    co_return;
  draining = true;
  if (hangups != nullptr)
    hangups->cancel();
  Say(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + "): listeners closed, finishing what is in flight");
  for (auto& [acceptor, whois] : acceptors) {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }
  {
    // The flags belong to each connection's thread, so they are set by a handler posted there. An
    // idle connection has its read cancelled and ends at once; a busy one finishes its answer and
    // sees draining at the top of its loop. The handler's copy of state keeps it valid after
    // Leave.
    const std::lock_guard<std::mutex> lock(connectionsMutex);
    for (const std::shared_ptr<ConnectionState>& state : connections)
      asio::post(state->executor, [state] {
        state->draining = true;
        if (state->idle && state->socket != nullptr) {
          boost::system::error_code ignored;
          state->socket->cancel(ignored);
        }
      });
  }
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + options.drainTimeout;
  // Open() falls as connections reach Leave, so the wait ends within about 20 ms of the last one,
  // or at the deadline.
  while (metrics.Open() > 0 && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::chrono::milliseconds(20));
    co_await timer.async_wait(kUse);
  }
  if (metrics.Open() > 0)
    Say(std::to_string(metrics.Open()) + " connections still open after the drain timeout: closed");
  // stop() makes run() return even where a work guard holds the context open, which lets Run join
  // its threads.
  for (auto& context : contexts)
    context->stop();
}

asio::awaitable<void> Server::Impl::Accept(tcp::acceptor& acceptor, bool whois)
{
  for (;;) {
    // Chosen before the accept, because the new socket is tied to its context from the start.
    // Whois and HTTP listeners share the counter; with 4 contexts the fifth accept is back at the
    // first.
    asio::io_context& context = *contexts[nextContext++ % contexts.size()];
    auto [ec, socket] = co_await acceptor.async_accept(context, kUse);
    if (ec) {
      if (ec == asio::error::operation_aborted || draining || !acceptor.is_open())
        co_return;
      // Out of descriptors and the like: said once a second at most, and
      // tried again after a pause.
      if (const auto now = std::chrono::steady_clock::now(); now - lastAcceptFault >= std::chrono::seconds(1)) {
        lastAcceptFault = now;
        Say(std::string("accepting a connection: ") + ec.message());
      }
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(kUse);
      continue;
    }
    boost::system::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (peerError)
      continue;
    unsigned refusal = 0;
    // Admitted here and not in the handler, so that a connection counts against the limits before
    // its coroutine has begun to run on the other thread.
    std::shared_ptr<ConnectionState> state = Admit(peer.address(), context.get_executor(), refusal);
    if (!state) {
      metrics.Refused();
      // A coroutine of its own, so that a slow refused client does not hold up the accept loop. It
      // has no ConnectionState, and neither the limits nor the drain count it.
      asio::co_spawn(context, Refuse(std::move(socket), whois, refusal), asio::detached);
      continue;
    }
    if (whois)
      asio::co_spawn(context, Whois(std::move(socket), peer.address(), state), asio::detached);
    else
      asio::co_spawn(context, Http(std::move(socket), peer.address(), state), asio::detached);
  }
}

asio::awaitable<void> Server::Impl::Refuse(tcp::socket socket, bool whois, unsigned status)
{
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kRefusalTimeout);
  const std::string reason = status == 429 ? "too many connections from this address" : "too many connections";
  if (whois) {
    const std::string line = "Error: " + reason + "; try again later.\r\n";
    co_await asio::async_write(stream, asio::buffer(line), kUse);
  } else {
    // The request is never read, so the version is fixed at 11, HTTP/1.1, and the figures go to
    // kOther with a time of 0. Linger then takes in the unread request.
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::server, "ostrel");
    res.set(http::field::content_type, "application/json");
    res.set(http::field::retry_after, "1");
    res.keep_alive(false);
    res.body() = JsonError(reason);
    res.prepare_payload();
    co_await http::async_write(stream, res, kUse);
    metrics.Request(Endpoint::kOther, status, 0);
  }
  co_await Linger(stream);
}

// Each turn reads a piece, lets LineBlocks cut it into whole lines, answers those as one batch and
// writes the answers before reading on. The loop ends when the session closes, the client stops or
// times out, or the drain begins. At end of input, Finish turns a last line without newline into a
// whole one, and it is answered before the loop is left.
asio::awaitable<void> Server::Impl::Whois(tcp::socket socket, asio::ip::address client,
                                          std::shared_ptr<ConnectionState> state)
{
  beast::tcp_stream stream(std::move(socket));
  state->socket = &stream.socket();
  WhoisSession session;
  LineBlocks blocks;
  std::string out;
  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  bool open = true, anyLine = false;
  uint64_t answered = 0;
  std::shared_ptr<ServedDatabase> served = Served();
  while (open && !state->draining) {
    // A client has headerTimeout for its first line, idleTimeout between
    // lines after it.
    stream.expires_after(anyLine ? options.idleTimeout : options.headerTimeout);
    state->idle = true;
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(piece.get(), kReadPiece), kUse);
    state->idle = false;
    if (ec == asio::error::eof)
      blocks.Finish();
    else if (ec)
      break;
    else
      blocks.Append(std::string_view(piece.get(), n));
    if (!blocks.WholeLines().empty()) {
      anyLine = true;
      // A bulk connection answers each batch from the database served when
      // the batch was read.
      if (std::shared_ptr<ServedDatabase> now = Served())
        served = std::move(now);
      // served keeps its earlier value when Served() is null, so this is reached only if the
      // connection has never seen a database.
      if (!served) {
        out += "Error: no database served; try again later.\r\n";
        open = false;
      } else {
        // Queries() runs on over the whole session, so the batch's share is the difference.
        const uint64_t before = session.Queries();
        open = session.Answer(blocks.WholeLines(), served->Engine(), out, std::time(nullptr));
        metrics.Queries(session.Queries() - before);
        answered += session.Queries() - before;
      }
      blocks.Consume();
    }
    if (!out.empty()) {
      // A new deadline, since the one set for the read is still running. No more is read until the
      // write is done, so a client that does not take its answers is not asked for more queries,
      // and out holds one batch at most.
      stream.expires_after(options.idleTimeout);
      auto [wec, written] = co_await asio::async_write(stream, asio::buffer(out), kUse);
      out.clear();
      if (wec)
        break;
    }
    if (ec == asio::error::eof)
      break;
  }
  co_await Linger(stream);
  if (accessLog != nullptr)
    Log(client.to_string() + " whois " + std::to_string(answered) + " queries");
  // A handler posted by Drain may still run after this coroutine has gone; the null pointer keeps
  // it off the destroyed socket. Leave comes last because Drain may stop the contexts as soon as
  // the count is 0, which would cut off the lingering and the log line.
  state->socket = nullptr;
  Leave(client, state);
}

// Answers a lookup body while it is still arriving: each piece read is fed to LookupBodyStream and
// its answers go out as one chunk. status stays 0 if the response header could not be written,
// which tells Http that nothing was sent. keepAlive is set to false whenever the stream can carry
// no further request.
asio::awaitable<void> Server::Impl::StreamLookup(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                 http::request_parser<http::buffer_body>& parser,
                                                 const HttpReply& reply, std::shared_ptr<ServedDatabase> served,
                                                 bool& keepAlive, unsigned& status, uint64_t& queries)
{
  http::response<http::empty_body> res{http::status::ok, parser.get().version()};
  res.set(http::field::server, "ostrel");
  res.set(http::field::content_type, reply.contentType);
  res.chunked(true);
  res.keep_alive(keepAlive);
  http::response_serializer<http::empty_body> serializer{res};
  stream.expires_after(options.idleTimeout);
  if (auto [ec, n] = co_await http::async_write_header(stream, serializer, kUse); ec) {
    keepAlive = false;
    co_return;
  }
  // The header has gone out, so a later failure can no longer change the status and is reported
  // inside the body.
  status = 200;
  LookupBodyStream body(std::move(served), reply.lookup);
  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  std::string out;
  const auto send = [&]() -> asio::awaitable<bool> {
    // A chunk of length 0 would mark the end of the body, so nothing is sent for a piece that gave
    // no answers.
    if (out.empty())
      co_return true;
    stream.expires_after(options.idleTimeout);
    auto [ec, n] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(out)), kUse);
    out.clear();
    co_return !ec;
  };
  bool failed = false;
  while (!parser.is_done()) {
    parser.get().body().data = piece.get();
    parser.get().body().size = kReadPiece;
    stream.expires_after(options.idleTimeout);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
    // need_buffer says that the piece is full, not that the read failed. The parser lowers size as
    // it fills the piece: with 1000 of 65536 bytes left over, got is 64536.
    if (ec == http::error::need_buffer)
      ec = {};
    const size_t got = kReadPiece - parser.get().body().size;
    // Fed before ec is looked at, so that bytes which arrived ahead of an error are still used.
    body.Feed(std::string_view(piece.get(), got), out);
    if (ec) {
      // The answers so far stand; the stream ends with the reason.
      out += JsonError(ec == http::error::body_limit ? "body larger than " + std::to_string(kMaxBody) + " bytes"
                                                     : "reading the body: " + ec.message());
      failed = true;
      break;
    }
    if (!co_await send()) {
      keepAlive = false;
      co_return;
    }
  }
  if (!failed)
    body.Finish(out);
  queries = body.Lines();
  metrics.Queries(queries);
  if (!co_await send()) {
    keepAlive = false;
    co_return;
  }
  // The last chunk is sent after a failed read too, so that the client sees a complete response.
  // The connection is then closed, since the rest of the request body is unread and the next
  // request cannot be found.
  stream.expires_after(options.idleTimeout);
  auto [ec, n] = co_await asio::async_write(stream, http::make_chunk_last(), kUse);
  if (ec || failed)
    keepAlive = false;
}

// Each turn of the loop is one request: wait for its first byte, read the header, let Route
// decide, stream the lookup or drop the body, write the answer, then count and log it. buffer
// outlives the turns because bytes read past one request are the start of the next; the parser is
// made anew, as it reads a single message.
asio::awaitable<void> Server::Impl::Http(tcp::socket socket, asio::ip::address client,
                                         std::shared_ptr<ConnectionState> state)
{
  beast::tcp_stream stream(std::move(socket));
  state->socket = &stream.socket();
  beast::flat_buffer buffer;
  const std::string clientText = client.to_string();
  bool keepAlive = true;
  while (keepAlive && !state->draining) {
    // Waiting for a request: idle until its first byte (unless pipelined
    // bytes are there), then headerTimeout for the whole header.
    if (buffer.size() == 0) {
      // This read is apart from the header's so that idle covers just the time with nothing
      // received. Drain cancels an idle connection, but a request that has begun is let finish.
      stream.expires_after(options.idleTimeout);
      state->idle = true;
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kUse);
      state->idle = false;
      if (ec)
        break;
      buffer.commit(n);
    }
    state->idle = false;
    // Taken after the first byte, so the wait between requests is not in the latency.
    const auto start = std::chrono::steady_clock::now();
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kMaxHeader);
    // The header's Content-Length is checked against the limit as it is
    // read: the largest body any request may have, lowered after the
    // header for the requests that are not POST /v1/lookup.
    parser.body_limit(kMaxBody);
    stream.expires_after(options.headerTimeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kUse);
    HttpReply reply;
    unsigned status = 0;
    uint64_t queries = 0;
    std::string method = "-", target = "-";
    if (hec) {
      // Nobody is left to answer, so these end the connection without a figure or a log line.
      if (hec == beast::error::timeout || hec == asio::error::eof || hec == asio::error::connection_reset)
        break;
      // A request that does not parse: answered, and the connection closed,
      // since where the next one starts is unknown.
      if (hec == http::error::header_limit) {
        reply.status = 431;
        reply.body = JsonError("request header larger than " + std::to_string(kMaxHeader) + " bytes");
      } else if (hec == http::error::body_limit) {
        reply.status = 413;
        reply.body = JsonError("body larger than " + std::to_string(kMaxBody) + " bytes");
      } else {
        reply.status = 400;
        reply.body = JsonError("malformed request: " + hec.message());
      }
      keepAlive = false;
    } else {
      auto& req = parser.get();
      method = std::string(req.method_string());
      target = std::string(req.target());
      keepAlive = req.keep_alive();
      // One copy for the whole request: Route and StreamLookup use the same database even if a
      // reload falls between them.
      std::shared_ptr<ServedDatabase> served = Served();
      reply = Route(req.method_string(), req.target(),
                    RouterContext{served, [this] { return metrics.Text(Figures(), std::time(nullptr)); }});
      if (reply.streamLookup) {
        // Such a client holds its body back until it is told to go on; without this both sides
        // would wait for the timeout.
        if (req[http::field::expect] == "100-continue") {
          http::response<http::empty_body> proceed{http::status::continue_, req.version()};
          stream.expires_after(options.idleTimeout);
          co_await http::async_write(stream, proceed, kUse);
        }
        co_await StreamLookup(stream, buffer, parser, reply, served, keepAlive, status, queries);
        reply.status = status;
        // Not even the header was written, so there is no answer to count or log.
        if (status == 0)
          break;
      } else if (!parser.is_done()) {
        // A body nothing reads: dropped, up to kMaxOtherBody.
        parser.body_limit(kMaxOtherBody);
        char sink[4096];
        // Read to its end although unused, since on a kept connection the next header starts right
        // after it. Each pass overwrites sink.
        while (!parser.is_done()) {
          parser.get().body().data = sink;
          parser.get().body().size = sizeof sink;
          stream.expires_after(options.idleTimeout);
          auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kUse);
          if (bec == http::error::need_buffer)
            bec = {};
          if (bec) {
            if (bec == http::error::body_limit) {
              // A fresh reply, so that nothing Route set, such as allow or the content type, goes
              // out with this status.
              reply = HttpReply{};
              reply.status = 413;
              reply.body = JsonError("body larger than " + std::to_string(kMaxOtherBody) + " bytes");
            } else {
              reply = HttpReply{};
              reply.status = 400;
              reply.body = JsonError("malformed body: " + bec.message());
            }
            keepAlive = false;
            break;
          }
        }
      }
      metrics.Queries(reply.queries);
    }
    // A streamed lookup that gets here has sent its whole response; a second one would be taken
    // for the answer to the client's next request.
    if (!reply.streamLookup || reply.status != 200) {
      http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
      res.set(http::field::server, "ostrel");
      res.set(http::field::content_type, reply.contentType);
      if (!reply.allow.empty())
        res.set(http::field::allow, reply.allow);
      if (reply.status == 503)
        res.set(http::field::retry_after, "1");
      // During a drain the client is told that the connection closes, as the loop ends after this
      // answer.
      res.keep_alive(keepAlive && !state->draining);
      const bool head = method == "HEAD";
      // Set from the size before the body is moved away, and for HEAD as well: it announces the
      // length that the body would have, and only the header is written.
      res.content_length(reply.body.size());
      if (!head)
        res.body() = std::move(reply.body);
      http::response_serializer<http::string_body> serializer{res};
      if (head)
        serializer.split(true);
      stream.expires_after(options.idleTimeout);
      boost::system::error_code wec;
      if (head) {
        std::tie(wec, std::ignore) = co_await http::async_write_header(stream, serializer, kUse);
      } else {
        std::tie(wec, std::ignore) = co_await http::async_write(stream, serializer, kUse);
      }
      if (wec)
        keepAlive = false;
      status = reply.status;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    metrics.Request(reply.endpoint, status, seconds);
    if (accessLog != nullptr) {
      std::string shown;
      AppendEscapedText(shown, target);
      std::string methodShown;
      AppendEscapedText(methodShown, method);
      char when[40];
      const std::time_t now = std::time(nullptr);
      std::tm tm{};
      // UTC, to match the fixed +0000, and the reentrant call because several threads may log at
      // once.
      gmtime_r(&now, &tm);
      std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S +0000", &tm);
      Log(clientText + " - - [" + when + "] \"" + methodShown + " " + shown + "\" " + std::to_string(status) + " " +
          std::to_string(queries));
    }
  }
  co_await Linger(stream);
  state->socket = nullptr;
  Leave(client, state);
}

Server::Server(DatabaseReloader& reloader, ServerOptions options)
  : _impl(std::make_unique<Impl>(reloader, std::move(options)))
{}

Server::~Server()
{
  // Only a file opened by Listen is closed; stdout belongs to the process.
  if (_impl->accessLog != nullptr && _impl->accessLog != stdout)
    std::fclose(_impl->accessLog);
}

// Opens the access log, binds whois and then HTTP, and publishes the database last. On false,
// error names the option at fault, and listeners already bound stay open until the Server is
// destroyed. Nothing is accepted before Run, though clients may already queue in the listen
// backlog.
bool Server::Listen(std::string& error)
{
  Impl& s = *_impl;
  if (s.options.accessLog == "-") {
    s.accessLog = stdout;
  } else if (!s.options.accessLog.empty()) {
    s.accessLog = std::fopen(s.options.accessLog.c_str(), "a");
    if (s.accessLog == nullptr) {
      error = "--access-log '" + s.options.accessLog + "': " + std::strerror(errno);
      return false;
    }
  }
  const auto bind = [&](const std::vector<ListenAddress>& addresses, bool whois) {
    for (const ListenAddress& a : addresses) {
      const tcp::endpoint endpoint(asio::ip::make_address(a.address), a.port);
      auto acceptor = std::make_unique<tcp::acceptor>(*s.contexts.front());
      boost::system::error_code ec;
      acceptor->open(endpoint.protocol(), ec);
      // Each step is skipped once one has failed, so ec still holds the first error when it is
      // looked at.
      if (!ec)
        acceptor->set_option(asio::socket_base::reuse_address(true), ec);
      // Keeps an IPv6 wildcard listener from taking IPv4 as well, so that an IPv4 listener can
      // have the same port beside it.
      if (!ec && endpoint.address().is_v6())
        acceptor->set_option(asio::ip::v6_only(true), ec);
      if (!ec)
        acceptor->bind(endpoint, ec);
      if (!ec)
        acceptor->listen(asio::socket_base::max_listen_connections, ec);
      if (ec) {
        // A bare port's ::1 is left out on a host without IPv6.
        if (a.loopbackPair && (ec == boost::system::errc::address_not_available || ec == asio::error::address_family_not_supported))
          continue;
        error = std::string(whois ? "--whois " : "--http ") +
                (endpoint.address().is_v6() ? "[" + a.address + "]" : a.address) + ":" + std::to_string(a.port) +
                ": " + ec.message();
        return false;
      }
      s.acceptors.emplace_back(std::move(acceptor), whois);
    }
    return true;
  };
  if (!bind(s.options.whois, true) || !bind(s.options.http, false))
    return false;
  // Run loads nothing itself: until Poll brings a reload, every answer comes from the engine
  // stored here.
  s.Serve(s.reloader.Current());
  return true;
}

// Call it after Listen has returned true; it returns once Drain has stopped the contexts. The
// calling thread runs the first context and each further one gets a thread, so 4 contexts start 3
// threads. The listeners, Watch, Hangups and Drain all go on the first, where they share their
// state without locks.
void Server::Run()
{
  Impl& s = *_impl;
  asio::io_context& first = *s.contexts.front();
  for (auto& [acceptor, whois] : s.acceptors)
    asio::co_spawn(first, s.Accept(*acceptor, whois), asio::detached);
  asio::co_spawn(first, s.Watch(), asio::detached);
  asio::co_spawn(first, s.Hangups(), asio::detached);
  asio::co_spawn(first, s.Drain(), asio::detached);
  // The other threads wait for connections even while they have none; the
  // drain stops every context.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  std::vector<std::thread> threads;
  for (size_t i = 1; i < s.contexts.size(); ++i) {
    busy.push_back(asio::make_work_guard(*s.contexts[i]));
    threads.emplace_back([&s, i] {
      // Set before the context runs any handler. The numbers go from 0, the calling thread, to
      // contexts.size() - 1, which for at least one thread stays below the count that Serve gives
      // ServedDatabase.
      SetThisWorker(static_cast<unsigned>(i));
      s.contexts[i]->run();
    });
  }
  SetThisWorker(0);
  first.run();
  for (std::thread& t : threads)
    t.join();
}

}  // namespace Ravek::Ostrel
