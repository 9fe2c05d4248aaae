/*
 * Turns an HTTP method and target into a reply. Route checks the target, finds the endpoint in
 * kRoutes and gives the rest of the path and the decoded parameters to a handler, which copies its
 * output into an HttpReply. For a bulk lookup Route settles just the options and sets
 * streamLookup; the caller then passes the body to LookupBodyStream, with Feed for each piece and
 * Finish once at the end. Undated lookups of both kinds use the writers and answerers that
 * ServedDatabase keeps per worker and option set, while databases with history go through the
 * dated classes instead.
 */
#include "ostrel/service/HttpRouter.hh"

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <optional>

#include "ostrel/inputs/VrpReader.hh"
#include "ostrel/lists/ListBuilder.hh"
#include "ostrel/lists/PrefixList.hh"
#include "ostrel/queries/DatedLookup.hh"
#include "ostrel/queries/Output.hh"
#include "ostrel/queries/Reports.hh"

namespace Ravek::Ostrel {

namespace {

// Picks the slot a thread works in. Slots have no lock, so threads running at the same time need
// different numbers.
thread_local unsigned tWorker = 0;

// Options with moreSpecifics, names and rpki: eight sets, json always on.
constexpr unsigned kOptionSets = 8;

}  // namespace

unsigned ThisWorker() { return tWorker; }
void SetThisWorker(unsigned worker) { tWorker = worker; }

// What one worker reuses from request to request. The writers hold a reference to out, which is
// declared first and so destroyed after them.
struct ServedDatabase::Slot {
  OutputBuffer out{OutputBuffer::InMemory{}, 1 << 12};
  std::array<std::unique_ptr<LookupWriter>, kOptionSets> writers;
  std::array<std::unique_ptr<LookupAnswerer>, kOptionSets> answerers;
};

ServedDatabase::ServedDatabase(std::shared_ptr<const QueryEngine> engine, unsigned workers) : _engine(std::move(engine))
{
  // At least one slot is made even for zero workers, since Writer and Answerer take the worker
  // number modulo the slot count.
  for (unsigned i = 0; i < std::max(1u, workers); ++i)
    _slots.push_back(std::make_unique<Slot>());
}

// The writers go before the texts they share and the engine they read.
ServedDatabase::~ServedDatabase() { _slots.clear(); }

const LookupRoas* ServedDatabase::Roas() const
{
  const Database* db = _engine->GetDatabase();
  if (db == nullptr || !db->HasVrps())
    return nullptr;
  // Most requests never ask for states: the index is made when one does,
  // not at every load of a file.
  std::call_once(_roasOnce, [&] { _roas = LookupRoas::Of(*db); });
  // call_once makes other workers wait until the index is complete. _roas is not replaced
  // afterwards, so the pointer stays good as long as this object does, and cached writers may keep
  // it.
  return &*_roas;
}

unsigned ServedDatabase::Index(const LookupOptions& options)
{
  // One bit per option: rpki with names but without more specifics is 4 + 2 = 6. Only whether rpki
  // is null counts, which is enough because Roas() gives the same pointer each time. A new option
  // here needs a larger kOptionSets.
  return (options.rpki != nullptr ? 4u : 0u) + (options.names ? 2u : 0u) + (options.moreSpecifics ? 1u : 0u);
}

LookupWriter& ServedDatabase::Writer(const LookupOptions& options, OutputBuffer*& out)
{
  // The modulo keeps any worker number in range, but numbers that differ by a multiple of the slot
  // count land in the same slot.
  Slot& slot = *_slots[ThisWorker() % _slots.size()];
  std::unique_ptr<LookupWriter>& writer = slot.writers[Index(options)];
  // Made on the first request with this set of options and kept. json is fixed to true because
  // Index has no bit for it, so a cached writer could not tell the difference. The bool picks the
  // text cache, 0 without names and 1 with them.
  if (!writer)
    writer = std::make_unique<LookupWriter>(*_engine, slot.out,
                                            LookupOptions{true, options.moreSpecifics, options.names, options.rpki},
                                            &_texts[options.names]);
  // The buffer is shared by all writers of the slot, so the previous answer is gone once a worker
  // asks for a writer again. Copy the output before that.
  slot.out.Clear();
  out = &slot.out;
  return *writer;
}

LookupAnswerer& ServedDatabase::Answerer(const LookupOptions& options)
{
  Slot& slot = *_slots[ThisWorker() % _slots.size()];
  std::unique_ptr<LookupAnswerer>& answerer = slot.answerers[Index(options)];
  // Uses the same text caches as the writers but not slot.out, as AnswerBlock is given its output
  // on each call.
  if (!answerer)
    answerer = std::make_unique<LookupAnswerer>(
      *_engine, LookupOptions{true, options.moreSpecifics, options.names, options.rpki}, &_texts[options.names]);
  return *answerer;
}

std::string JsonError(std::string_view message)
{
  std::string out = "{\"error\": ";
  // Supplies the quotes around the message as well as the escapes, so none are added here.
  AppendJsonString(out, message);
  out += "}\n";
  return out;
}

namespace {

HttpReply Error(unsigned status, std::string_view message, Endpoint endpoint = Endpoint::kOther)
{
  HttpReply reply;
  reply.status = status;
  reply.body = JsonError(message);
  reply.endpoint = endpoint;
  return reply;
}

int HexDigit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  // Setting bit 0x20 folds capitals to small letters, so one range test serves both: 'C' becomes
  // 'c' and gives 2 + 10 = 12.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
    return (c | 0x20) - 'a' + 10;
  return -1;
}

// text with %XX decoded (and '+' as a blank in a query string); nullopt
// for a '%' without two hex digits.
std::optional<std::string> Decode(std::string_view text, bool query)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The bounds are tested before each read, so a '%' at the end of the text, or one digit
      // short of it, gives -1 and fails the decoding.
      const int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (hi < 0 || lo < 0)
        return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a '/'. The two digits are skipped and not looked at again,
      // so "%252F" decodes to "%2F" and no further.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The parameters of a query string, decoded, in order.
struct Parameters {
  std::vector<std::pair<std::string, std::string>> items;
  // False once an item failed to decode; items then holds just those before it.
  bool ok = true;

  explicit Parameters(std::string_view text)
  {
    while (!text.empty()) {
      // The text is split at '&' and '=' before decoding, so an encoded "%26" or "%3D" stays part
      // of its key or value.
      const size_t amp = text.find('&');
      const std::string_view item = text.substr(0, amp);
      text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
      // Empty items, as in "a=1&&b=2" or after a trailing '&', are passed over without a fault.
      if (item.empty())
        continue;
      // The first '=' divides the item, later ones belong to the value. Without one the whole item
      // is the key and the value is empty, which Flag reads as on: "?names" equals "?names=1".
      const size_t eq = item.find('=');
      std::optional<std::string> key = Decode(item.substr(0, eq), true);
      std::optional<std::string> value =
        Decode(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1), true);
      if (!key || !value) {
        ok = false;
        return;
      }
      items.emplace_back(std::move(*key), std::move(*value));
    }
  }
  // The last value of key, or nullopt.
  std::optional<std::string> Get(std::string_view key) const
  {
    std::optional<std::string> value;
    // The loop runs to the end so that a later value replaces an earlier one: "names=0&names=1"
    // gives "1".
    for (const auto& [k, v] : items)
      if (k == key)
        value = v;
    return value;
  }
};

// A flag parameter: absent, "0" or "false" off, "", "1" or "true" on;
// nullopt for anything else.
std::optional<bool> Flag(const Parameters& parameters, std::string_view key)
{
  const std::optional<std::string> value = parameters.Get(key);
  // An absent flag is a plain false; nullopt is kept for a value that cannot be read, which
  // callers answer with 400.
  if (!value || *value == "0" || *value == "false")
    return false;
  if (value->empty() || *value == "1" || *value == "true")
    return true;
  return std::nullopt;
}

// The parameters a route takes; any other is a fault.
std::string UnknownParameter(const Parameters& parameters, std::initializer_list<std::string_view> known)
{
  // Reports the first unknown key, escaped because it is the client's own text. An empty result
  // means that all keys are known.
  for (const auto& [k, v] : parameters.items) {
    bool found = false;
    for (std::string_view name : known)
      found |= k == name;
    if (!found) {
      std::string shown;
      AppendEscapedText(shown, k);
      return "unknown parameter '" + shown + "'";
    }
  }
  return "";
}

HttpReply Text(OutputBuffer& out, Endpoint endpoint, std::string contentType = "application/json")
{
  HttpReply reply;
  reply.endpoint = endpoint;
  reply.contentType = std::move(contentType);
  // The body is a copy, so the caller may clear or destroy out once this returns.
  reply.body.assign(out.Held());
  return reply;
}

// The lookup options of a request, or the fault; dated: "at" is known.
std::optional<LookupOptions> LookupParameters(const Parameters& parameters, const ServedDatabase& served,
                                              std::string& fault, bool dated = false)
{
  const QueryEngine& engine = served.Engine();
  if (!parameters.ok) {
    fault = "malformed query string";
    return std::nullopt;
  }
  // "at" is known for a single lookup but not for a bulk one, where it is refused as an unknown
  // parameter.
  fault = dated ? UnknownParameter(parameters, {"names", "more_specifics", "rpki", "at"})
                : UnknownParameter(parameters, {"names", "more_specifics", "rpki"});
  if (!fault.empty())
    return std::nullopt;
  const std::optional<bool> names = Flag(parameters, "names");
  const std::optional<bool> more = Flag(parameters, "more_specifics");
  const std::optional<bool> rpki = Flag(parameters, "rpki");
  if (!names || !more || !rpki) {
    fault = "names, more_specifics and rpki take 1 or 0";
    return std::nullopt;
  }
  // The first request with rpki on builds the VRP index here. The call at the end of the function
  // then returns the same pointer.
  if (*rpki && served.Roas() == nullptr) {
    fault = "rpki: the database holds no VRPs; build it with them: ostrel build --vrps FILE ... INPUT ...";
    return std::nullopt;
  }
  if (*names && !engine.HasNames()) {
    fault = "names: the database holds no AS names";
    return std::nullopt;
  }
  return LookupOptions{true, *more, *names, *rpki ? served.Roas() : nullptr};
}

// The answer of query as of the date at (empty: the latest), as
// "ostrel --json lookup --at" gives it (the date answered from in "date").
HttpReply LookupAt(const std::string& query, const std::string& at, const LookupOptions& options,
                   const QueryEngine& engine)
{
  // The fault names what brought the request here: the "at" parameter, or the database's history
  // when no date was given.
  if (options.moreSpecifics || options.names || options.rpki != nullptr)
    return Error(400,
                 std::string(at.empty() ? "a database of several dates" : "at") +
                   " answers without names, more_specifics and rpki",
                 Endpoint::kLookup);
  uint32_t date = 0;  // the latest
  if (!at.empty() && !ParseVrpDate(at, date)) {
    std::string shown;
    AppendEscapedText(shown, at);
    return Error(400, "at: '" + shown + "' is not a date YYYY-MM-DD or YYYYMMDD", Endpoint::kLookup);
  }
  const Database* db = engine.GetDatabase();
  // Reached only with ?at= in the request, since Lookup sends a request without it here only when
  // there is a Database with history.
  if (db == nullptr)
    return Error(400, "at: mkostreldb's coalesced prefixes are of no date", Endpoint::kLookup);
  DatedTables tables;
  std::string error;
  // A date of 0 asks for the latest one. Resolve reports a failure in error, which becomes the
  // reply's message.
  if (!DatedTables::Resolve(*db, engine.SourceName(), date, false, tables, error))
    return Error(400, "at: " + error, Endpoint::kLookup);
  DatedLookup dated;
  dated.Open(std::move(tables), true);
  OutputBuffer out(OutputBuffer::InMemory{}, 512);
  const LookupOutcome outcome = dated.Answer(query, out);
  HttpReply reply = Text(out, Endpoint::kLookup);
  reply.queries = 1;
  // Other outcomes keep status 200. The body is in either case what Answer wrote, not a text from
  // JsonError.
  if (outcome == LookupOutcome::Error)
    reply.status = 400;
  return reply;
}

HttpReply Lookup(std::string_view query, const Parameters& parameters, ServedDatabase& served)
{
  std::string fault;
  const std::optional<LookupOptions> options = LookupParameters(parameters, served, fault, true);
  if (!options)
    return Error(400, fault, Endpoint::kLookup);
  // In a path '+' stands for itself, hence false. The '/' of a prefix may come plain or as "%2F".
  const std::optional<std::string> decoded = Decode(query, false);
  if (!decoded)
    return Error(400, "malformed percent-encoding in the path", Endpoint::kLookup);
  // A database of several dates answers as of its latest date without ?at=,
  // as "ostrel lookup" does, the date in the answer.
  const Database* db = served.Engine().GetDatabase();
  // An empty "?at=" also takes this way and asks for the latest date.
  if (const std::optional<std::string> at = parameters.Get("at"); at || (db != nullptr && db->HasHistory()))
    return LookupAt(*decoded, at.value_or(""), *options, served.Engine());
  OutputBuffer* out = nullptr;
  // The writer and its buffer belong to this worker's slot. They are used and copied from before
  // the function returns, so no lock is needed.
  LookupWriter& writer = served.Writer(*options, out);
  const LookupOutcome outcome = writer.Answer(*decoded);
  HttpReply reply = Text(*out, Endpoint::kLookup);
  out->Clear();
  reply.queries = 1;
  if (outcome == LookupOutcome::Error)
    reply.status = 400;
  return reply;
}

HttpReply Prefixes(std::string_view asText, const Parameters& parameters, const QueryEngine& engine)
{
  if (!parameters.items.empty())
    return Error(400, "/v1/prefixes takes no parameters", Endpoint::kPrefixes);
  uint32_t as = 0;
  if (!ParseAsArgument(asText, as)) {
    std::string shown;
    AppendEscapedText(shown, asText);
    return Error(400, "'" + shown + "' is not an AS number from 0 to 4294967295", Endpoint::kPrefixes);
  }
  OutputBuffer out(OutputBuffer::InMemory{}, 1 << 12);
  // The span covers the single local as, which has to live until the call returns.
  WritePrefixes(engine, std::span(&as, 1), {.json = true}, out);
  HttpReply reply = Text(out, Endpoint::kPrefixes);
  reply.queries = 1;
  return reply;
}

HttpReply Pflist(const Parameters& parameters, const QueryEngine& engine)
{
  constexpr Endpoint kEndpoint = Endpoint::kPflist;
  if (!parameters.ok)
    return Error(400, "malformed query string", kEndpoint);
  if (const std::string fault = UnknownParameter(parameters, {"as", "format", "name", "aggregate", "max_length"});
      !fault.empty())
    return Error(400, fault, kEndpoint);
  PrefixListStyle style;
  if (!ParsePrefixListFormat(parameters.Get("format").value_or("plain"), style.format))
    return Error(400, "unknown format (plain, json, cisco, cisco-xr, arista, juniper, juniper-rfl, nokia, "
                      "mikrotik, bird, openbgpd or template)", kEndpoint);
  if (style.format == PrefixListFormat::Template)
    return Error(400, "the template format is not served", kEndpoint);
  style.name = parameters.Get("name").value_or("ostrel");
  std::string error;
  // Checked first against an empty list, so that a fault in the style itself is found before the
  // costly build, and again below against the entries built.
  if (!CheckPrefixListStyle(PrefixList{}, style, error))
    return Error(400, error, kEndpoint);
  std::vector<uint32_t> ases;
  std::string_view list = "";
  const std::optional<std::string> asList = parameters.Get("as");
  if (!asList || asList->empty())
    return Error(400, "give the ASes: as=AS1,AS2", kEndpoint);
  // list is a view into asList, which must outlive the loop.
  list = *asList;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    // After the last comma the list is empty and the loop ends, so "AS1," is read like "AS1".
    // Repeated ASes are passed on as given.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    uint32_t as = 0;
    if (!ParseAsArgument(item, as)) {
      std::string shown;
      AppendEscapedText(shown, item);
      return Error(400, "'" + shown + "' is not an AS number from 0 to 4294967295", kEndpoint);
    }
    // One special-purpose AS refuses the whole request; no list is built from the remaining ones.
    if (const std::string reason = SpecialPurposeAsReason(as); !reason.empty())
      return Error(400, reason, kEndpoint);
    ases.push_back(as);
  }
  const std::optional<bool> aggregate = Flag(parameters, "aggregate");
  if (!aggregate)
    return Error(400, "aggregate takes 1 or 0", kEndpoint);
  PrefixListOptions options;
  options.aggregate = *aggregate;
  const bool coalesced = BuiltFromCoalesced(engine);
  // An engine built from coalesced prefixes is asked for no IPv6 entries.
  options.ipv6 = !coalesced;
  // Not a choice of the client: when the database holds VRPs, the list is built with
  // LeaveOutInvalid.
  if (engine.GetDatabase() != nullptr && engine.GetDatabase()->HasVrps())
    options.rpki = PrefixListRpki::LeaveOutInvalid;
  if (const std::optional<std::string> maxLength = parameters.Get("max_length")) {
    const size_t comma = maxLength->find(',');
    unsigned v4 = 0, v6 = 0;
    const std::string_view text = *maxLength;
    const auto number = [](std::string_view t, unsigned& n) {
      // from_chars stops at the first character that is no digit, so requiring it to reach the end
      // refuses "24x", and "48,1" as the part after the first comma of "24,48,1".
      return !t.empty() && std::from_chars(t.data(), t.data() + t.size(), n).ptr == t.data() + t.size();
    };
    // The missing comma must be tested first, as the substr calls rely on its position. For "24,"
    // the second part is empty and number refuses it.
    if (comma == std::string::npos || !number(text.substr(0, comma), v4) || !number(text.substr(comma + 1), v6) ||
        v4 > Ipv4Family::Bits || v6 > Ipv6Family::Bits)
      return Error(400, "max_length takes IPV4,IPV6 lengths (such as 24,48)", kEndpoint);
    options.maxLength4 = v4;
    options.maxLength6 = v6;
  }
  const PrefixList built = BuildPrefixList(engine, ases, options);
  if (!CheckPrefixListStyle(built, style, error))
    return Error(400, error, kEndpoint);
  OutputBuffer out(OutputBuffer::InMemory{}, 1 << 12);
  WritePrefixList(built, style, out);
  HttpReply reply = Text(out, kEndpoint, style.format == PrefixListFormat::Json ? "application/json" : "text/plain");
  reply.queries = 1;
  return reply;
}

// The endpoints by path: the exact path, or a prefix of it before a
// parameter in the path.
struct RouteEntry {
  // For a prefix entry, path ends in the '/' before the parameter; Route cuts off its length to
  // get the parameter.
  std::string_view path;
  bool prefix;  // the path goes on with a parameter
  Endpoint endpoint;
  std::string_view methods;  // for Allow
};

// Searched in order, the first match wins. A new endpoint also needs a case in one of Route's
// switches, or it ends in a default and is answered 404.
constexpr RouteEntry kRoutes[] = {
  {"/v1/lookup/", true, Endpoint::kLookup, "GET, HEAD"},
  {"/v1/lookup", false, Endpoint::kLookupBulk, "POST"},
  {"/v1/prefixes/", true, Endpoint::kPrefixes, "GET, HEAD"},
  {"/v1/pflist", false, Endpoint::kPflist, "GET, HEAD"},
  {"/v1/stats", false, Endpoint::kStats, "GET, HEAD"},
  {"/healthz", false, Endpoint::kHealthz, "GET, HEAD"},
  {"/readyz", false, Endpoint::kReadyz, "GET, HEAD"},
  {"/metrics", false, Endpoint::kMetrics, "GET, HEAD"},
};

}  // namespace

HttpReply Route(std::string_view method, std::string_view target, const RouterContext& context)
{
  if (target.size() > kMaxTarget)
    return Error(414, "request target longer than " + std::to_string(kMaxTarget) + " bytes");
  if (target.empty() || target.front() != '/')
    return Error(400, "the request target is no absolute path");
  const size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  const Parameters parameters(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
  const RouteEntry* route = nullptr;
  // The path is compared as sent, without decoding. A prefix entry needs at least one more
  // character, so "/v1/lookup/" alone matches neither lookup entry and gives 404.
  for (const RouteEntry& r : kRoutes)
    if (r.prefix ? path.starts_with(r.path) && path.size() > r.path.size() : path == r.path) {
      route = &r;
      break;
    }
  if (route == nullptr)
    return Error(404, "no such endpoint");
  const bool post = route->endpoint == Endpoint::kLookupBulk;
  // The bulk lookup takes just POST, all other endpoints GET and HEAD. The path is matched first,
  // so a wrong method on an unknown path is 404 and not 405.
  if (post ? method != "POST" : method != "GET" && method != "HEAD") {
    HttpReply reply = Error(405, "method not allowed", route->endpoint);
    reply.allow = route->methods;
    return reply;
  }
  // Empty for an exact path; otherwise the parameter, still percent-encoded.
  const std::string_view rest = path.substr(route->path.size());
  // These endpoints come before the check for a database, so that /healthz and /metrics answer
  // while none is served.
  switch (route->endpoint) {
    case Endpoint::kHealthz: {
      HttpReply reply;
      reply.endpoint = route->endpoint;
      reply.body = "{\"status\": \"ok\"}\n";
      return reply;
    }
    case Endpoint::kReadyz: {
      if (!context.served)
        return Error(503, "no database served", route->endpoint);
      HttpReply reply;
      reply.endpoint = route->endpoint;
      reply.body = "{\"status\": \"ready\", \"database\": ";
      AppendJsonString(reply.body, context.served->Engine().SourceName());
      reply.body += "}\n";
      return reply;
    }
    case Endpoint::kMetrics: {
      HttpReply reply;
      reply.endpoint = route->endpoint;
      reply.contentType = "text/plain; version=0.0.4";
      reply.body = context.metrics ? context.metrics() : std::string();
      return reply;
    }
    default: break;
  }
  // The handlers below dereference the database. Without one the answer is 503 even when the
  // parameters are faulty too.
  if (!context.served)
    return Error(503, "no database served", route->endpoint);
  ServedDatabase& served = *context.served;
  switch (route->endpoint) {
    case Endpoint::kLookup: return Lookup(rest, parameters, served);
    case Endpoint::kLookupBulk: {
      std::string fault;
      const std::optional<LookupOptions> options = LookupParameters(parameters, served, fault);
      if (!options)
        return Error(400, fault, route->endpoint);
      // A database of several dates answers a body as of its latest date
      // (LookupBodyStream), as "ostrel lookup" answers standard input there.
      if (const Database* db = served.Engine().GetDatabase();
          db != nullptr && db->HasHistory() && (options->moreSpecifics || options->names || options->rpki != nullptr))
        return Error(400, "a database of several dates answers without names, more_specifics and rpki", route->endpoint);
      HttpReply reply;
      reply.endpoint = route->endpoint;
      reply.contentType = "application/x-ndjson";
      // The reply carries no body yet. lookup.rpki may point into the served database, so that
      // must be kept alive until the stream is done; LookupBodyStream holds it by shared pointer.
      reply.streamLookup = true;
      reply.lookup = *options;
      return reply;
    }
    case Endpoint::kPrefixes: {
      const std::optional<std::string> decoded = Decode(rest, false);
      if (!decoded)
        return Error(400, "malformed percent-encoding in the path", route->endpoint);
      return Prefixes(*decoded, parameters, served.Engine());
    }
    case Endpoint::kPflist: return Pflist(parameters, served.Engine());
    case Endpoint::kStats: {
      if (!parameters.items.empty())
        return Error(400, "/v1/stats takes no parameters", route->endpoint);
      OutputBuffer out(OutputBuffer::InMemory{}, 1 << 12);
      WriteStats(served.Engine(), true, out);
      return Text(out, route->endpoint);
    }
    default: return Error(404, "no such endpoint");
  }
}

LookupBodyStream::LookupBodyStream(std::shared_ptr<ServedDatabase> served, LookupOptions options)
  : _served(std::move(served)), _options(options)
{
  const QueryEngine& engine = _served->Engine();
  // Date 0 stands for the latest, as in LookupAt. When _dated is set, AnswerWhole uses it in place
  // of the worker's answerer.
  if (const Database* db = engine.GetDatabase(); db != nullptr && db->HasHistory()) {
    DatedTables tables;
    std::string error;
    if (DatedTables::Resolve(*db, engine.SourceName(), 0, false, tables, error)) {
      DatedLookup dated;
      dated.Open(std::move(tables), true);
      _dated = std::make_unique<DatedLookupAnswerer>(dated);
    }
  }
}

void LookupBodyStream::AnswerWhole(std::string& out)
{
  // Empty when the piece completed no line; the partial line waits in _blocks for the next Feed.
  const std::string_view whole = _blocks.WholeLines();
  if (whole.empty())
    return;
  // The answerer is looked up anew for every block, because the next piece of a body may be
  // handled by a different worker.
  BulkBlockOutput block;
  if (_dated)
    _dated->AnswerBlock(whole, block);
  else
    _served->Answerer(_options).AnswerBlock(whole, block);
  const std::string_view text = block.Text().Held();
  out.append(text.data(), text.size());
  // Comes last because whole is a view of the lines being consumed.
  _blocks.Consume();
}

void LookupBodyStream::Feed(std::string_view bytes, std::string& out)
{
  // Counts newlines as they arrive, so blank and '#' lines are in Lines() although they get no
  // answer.
  _lines += static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
  _blocks.Append(bytes);
  AnswerWhole(out);
}

void LookupBodyStream::Finish(std::string& out)
{
  // Must be asked before _blocks.Finish(), which closes the partial line. The body "a\nb" counts 1
  // in Feed and 1 here, 2 in all; one that ends in a newline adds nothing.
  if (_blocks.Unfinished() != 0)
    ++_lines;
  _blocks.Finish();
  AnswerWhole(out);
}

}  // namespace Ravek::Ostrel
