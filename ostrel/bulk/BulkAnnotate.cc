#include "ostrel/bulk/BulkAnnotate.hh"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libRavek/RavekIpv4Address.hh>

#include "ostrel/bulk/BulkLookup.hh"
#include "ostrel/bulk/LineScan.hh"
#include "ostrel/queries/JsonWriter.hh"

namespace Ravek::Ostrel {

namespace {

bool WhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// The field-th field of line (from 1), split as the options say; empty when
// the line has fewer.
std::string_view Field(std::string_view line, const AnnotateOptions& options)
{
  const char* p = line.data();
  const char* const end = p + line.size();
  if (options.delimiter == 0) {
    for (unsigned n = 1;; ++n) {
      while (p != end && WhiteSpace(*p))
        ++p;
      const char* const start = p;
      while (p != end && !WhiteSpace(*p))
        ++p;
      if (start == p)
        return {};
      if (n == options.field)
        return {start, static_cast<size_t>(p - start)};
    }
  }
  for (unsigned n = 1;; ++n) {
    const char* const next = static_cast<const char*>(std::memchr(p, options.delimiter, static_cast<size_t>(end - p)));
    const char* const stop = next == nullptr ? end : next;
    if (n == options.field)
      return {p, static_cast<size_t>(stop - p)};
    if (next == nullptr)
      return {};
    p = next + 1;
  }
}

// The member values of lookup's JSON answer line: {"query":Q,"prefix":P,
// "origins":O,"match":M[,"error":E][,"names":N]}. The query is a JSON
// string and the other members come in this order, so no key searched for
// can appear inside a value (a '"' inside a string is escaped).
struct JsonAnswer {
  std::string_view query, prefix, origins, names;
};

JsonAnswer SplitJsonAnswer(std::string_view a)
{
  JsonAnswer j;
  const auto between = [&](std::string_view key, std::string_view next, size_t& at) {
    const size_t from = a.find(key, at);
    if (from == std::string_view::npos)
      return std::string_view();
    const size_t start = from + key.size();
    const size_t stop = next.empty() ? a.size() - 1 : a.find(next, start);
    at = stop == std::string_view::npos ? a.size() : stop;
    return a.substr(start, at - start);
  };
  size_t at = 0;
  j.query = between("{\"query\":", ",\"prefix\":", at);
  j.prefix = between(",\"prefix\":", ",\"origins\":", at);
  j.origins = between(",\"origins\":", ",\"match\":", at);
  j.names = between(",\"names\":", "", at);
  return j;
}

}  // namespace

AddressToken AnnotatedAddress(std::string_view line, const AnnotateOptions& options)
{
  if (options.field == 0)
    return FindAddress(line);
  const std::string_view field = Field(line, options);
  // The common case first: the field is the address, so it is its own
  // token (a dotted quad holds no separator).
  if (uint32_t addr; Ipv4Address::Parse(field, addr))
    return {AddressToken::Kind::kIpv4, field, addr};
  return AddressInToken(FirstToken(field));
}

AnnotateAnswerer::AnnotateAnswerer(const QueryEngine& engine, AnnotateOptions options, LookupTextCache& shared,
                                   AnnotateCounts& counts)
  : _options(options),
    _delimiter(options.delimiter == 0 ? '\t' : options.delimiter),
    _plain(!options.json && !options.names && _delimiter == '\t'),
    _firstWord(options.field == 1 && options.delimiter == 0),
    _answers(OutputBuffer::InMemory{}, 8192),
    _writer(engine, _answers, {options.json, false, options.names}, &shared),
    _counts(counts)
{}

void AnnotateAnswerer::AnswerBlock(std::string_view text, BulkBlockOutput& out) { Annotate(text, false, false, out); }

void AnnotateAnswerer::AnswerInput(const InputBlock& block, BulkBlockOutput& out)
{
  Annotate(block.Text(), block.Continued(), block.Unfinished(), out);
}

void AnnotateAnswerer::Annotate(std::string_view text, bool continued, bool unfinished, BulkBlockOutput& out)
{
  _out = &out.Text();
  uint64_t lines = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto withoutCr = [](std::string_view line) {
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    return line;
  };
  if (continued) {
    // The rest of a long line begun in an earlier block (counted there).
    const size_t length = LineScan::LineLength(p, end);
    const bool ends = length != static_cast<size_t>(end - p) || !unfinished;
    const std::string_view piece(p, length);
    PutPiece(ends ? withoutCr(piece) : piece, false);
    if (ends)
      EndLongLine();
    p = length == static_cast<size_t>(end - p) ? end : p + length + 1;
  }
  while (p != end) {
    const size_t length = LineScan::LineLength(p, end);
    const bool last = length == static_cast<size_t>(end - p);
    const std::string_view line = withoutCr({p, length});
    p = last ? end : p + length + 1;
    ++lines;
    if (last && unfinished) {
      // The head of a long line, ended in a later block.
      Flush();
      ++_without;
      PutPiece({line.data(), length}, true);
      break;
    }
    if (line.size() > BlockReader::MaxLineLength) {
      // Too long to look into: written back whole.
      Flush();
      ++_without;
      PutPiece(line, true);
      EndLongLine();
      continue;
    }
    const AddressToken token = Address(line);
    switch (token.kind) {
      case AddressToken::Kind::kNone:
        ++_without;
        if (_pendingCount == 0)
          PutNone(line);
        else
          _pending[_pendingCount++] = {line, false};
        break;
      case AddressToken::Kind::kIpv4:
        // The text answer needs no echo of the query: lookup's answer then
        // begins at its tab.
        // (An empty text with bytes behind it: it is copied.)
        _queries[_queryCount] = _options.json ? token.text : std::string_view("");
        _addrs[_queryCount++] = token.ipv4;
        _pending[_pendingCount++] = {line, true};
        break;
      case AddressToken::Kind::kOther:
        Flush();
        _answers.Clear();
        _writer.AnswerOther(token.text);
        Put(line, _answers.Held());
        break;
    }
    if (_pendingCount == kRun)
      Flush();
  }
  Flush();
  out.SetLines(lines);
  _counts.lines.fetch_add(lines, std::memory_order_relaxed);
  _counts.answered.fetch_add(std::exchange(_answered, 0), std::memory_order_relaxed);
  _counts.unrouted.fetch_add(std::exchange(_unrouted, 0), std::memory_order_relaxed);
  _counts.withoutAddress.fetch_add(std::exchange(_without, 0), std::memory_order_relaxed);
  _out = nullptr;
}

AddressToken AnnotateAnswerer::Address(std::string_view line) const
{
  if (_firstWord && !line.empty()) {
    // -f 1 of white-space fields on a line that begins with an IPv4
    // address, the bulk case: the word found at once (the block's bytes
    // after the line are readable), then parsed as AnnotatedAddress would.
    const size_t length = LineScan::ShortWordLength(line.data(), line.size());
    if (length != 0 && length < 16 && (length == line.size() || WhiteSpace(line[length])))
      if (uint32_t addr; Ipv4Address::Parse(line.substr(0, length), addr))
        return {AddressToken::Kind::kIpv4, line.substr(0, length), addr};
  }
  return AnnotatedAddress(line, _options);
}

void AnnotateAnswerer::Flush()
{
  if (_pendingCount == 0)
    return;
  _answers.Clear();
  if (_queryCount != 0)
    _writer.AnswerAddresses(std::span(_queries, _queryCount), std::span(_addrs, _queryCount));
  const std::string_view answers = _answers.Held();
  if (_plain) {
    // The common case in one pass: lookup's answer of an address in a run
    // is "\tPREFIX\tORIGINS\tlongest" (the query echo is empty) or
    // "\tunrouted"; the fields are the first part of the one, "-" for the
    // other.
    constexpr std::string_view kLongest = "\tlongest", kNone = "\t-\t-";
    OutputBuffer& out = *_out;
    const char* a = answers.data();
    const char* const aEnd = a + answers.size();
    for (size_t i = 0; i < _pendingCount; ++i) {
      const std::string_view line = _pending[i].line;
      std::string_view fields = kNone;
      if (_pending[i].asked) {
        const char* const nl = static_cast<const char*>(std::memchr(a, '\n', static_cast<size_t>(aEnd - a)));
        const auto length = static_cast<size_t>(nl - a);
        if (length > kLongest.size() && std::string_view(nl - kLongest.size(), kLongest.size()) == kLongest) {
          fields = {a, length - kLongest.size()};
          ++_answered;
        } else {
          ++_unrouted;
        }
        a = nl + 1;
      }
      if (const size_t n = line.size() + fields.size() + 1; n <= 256) {
        char* const o = out.Reserve(n);
        char* const f = line.size() <= 64 ? CopyUpTo64(o, line) : CopyShort(o, line);
        (fields.size() <= 64 ? CopyUpTo64(f, fields) : CopyShort(f, fields))[0] = '\n';
        out.Commit(o + n);
      } else {
        out.Put(line);
        out.Put(fields);
        out.Put('\n');
      }
    }
    _pendingCount = 0;
    _queryCount = 0;
    return;
  }
  size_t at = 0;
  for (size_t i = 0; i < _pendingCount; ++i) {
    if (!_pending[i].asked) {
      PutNone(_pending[i].line);
      continue;
    }
    const size_t nl = answers.find('\n', at);
    Put(_pending[i].line, answers.substr(at, nl - at));
    at = nl + 1;
  }
  _pendingCount = 0;
  _queryCount = 0;
}

void AnnotateAnswerer::Put(std::string_view line, std::string_view answer)
{
  OutputBuffer& out = *_out;
  if (!answer.empty() && answer.back() == '\n')
    answer.remove_suffix(1);
  if (_options.json) {
    const JsonAnswer a = SplitJsonAnswer(answer);
    const bool routed = a.prefix != "null";
    ++(routed ? _answered : _unrouted);
    JsonWriter<OutputBuffer> json(out);
    json.BeginObject();
    json.Key("line");
    json.String(line);
    json.Key("query");
    json.Raw(a.query);
    json.Key("prefix");
    json.Raw(a.prefix);
    json.Key("origins");
    json.Raw(a.origins);
    if (_options.names) {
      json.Key("names");
      json.Raw(a.names.empty() ? std::string_view("[]") : a.names);
    }
    json.EndObject();
    out.Put('\n');
    return;
  }
  // QUERY\tPREFIX\tORIGINS\tMATCH[\tNAMES], QUERY\tunrouted or QUERY\terror:
  // the echoed query (empty for a run of IPv4 addresses) holds no tab (it
  // is an address, or escaped).
  const size_t tab = answer.find('\t');
  const std::string_view rest = tab == std::string_view::npos ? std::string_view() : answer.substr(tab + 1);
  if (_delimiter == '\t' && !_options.names) {
    // "\tPREFIX\tORIGINS" as lookup's answer holds it, before its last tab
    // (MATCH); "unrouted" and "error" hold none.
    const size_t originsEnd = rest.rfind('\t');
    if (originsEnd == std::string_view::npos) {
      ++_unrouted;
      PutNone(line);
      return;
    }
    ++_answered;
    const std::string_view fields = answer.substr(tab, originsEnd + 1);
    if (const size_t n = line.size() + fields.size() + 1; n <= 256) {
      char* o = out.Reserve(n);
      std::memcpy(o, line.data(), line.size());
      std::memcpy(o + line.size(), fields.data(), fields.size());
      o[n - 1] = '\n';
      out.Commit(o + n);
    } else {
      out.Put(line);
      out.Put(fields);
      out.Put('\n');
    }
    return;
  }
  const size_t prefixEnd = rest.find('\t');
  if (prefixEnd == std::string_view::npos) {
    // "unrouted", or "error" (a family the source does not hold).
    ++_unrouted;
    PutNone(line);
    return;
  }
  ++_answered;
  const size_t originsEnd = rest.find('\t', prefixEnd + 1);
  out.Put(line);
  out.Put(_delimiter);
  out.Put(rest.substr(0, prefixEnd));
  out.Put(_delimiter);
  out.Put(rest.substr(prefixEnd + 1, originsEnd - prefixEnd - 1));
  if (_options.names) {
    const size_t namesAt = originsEnd == std::string_view::npos ? std::string_view::npos : rest.find('\t', originsEnd + 1);
    std::string_view names = namesAt == std::string_view::npos ? std::string_view("-") : rest.substr(namesAt + 1);
    out.Put(_delimiter);
    if (_delimiter != '\t' && names.find(_delimiter) != std::string_view::npos) {
      // The delimiter byte inside a name, written as lookup writes odd bytes.
      _scratch.clear();
      for (const char c : names) {
        if (c == _delimiter) {
          constexpr char kHex[] = "0123456789abcdef";
          const auto b = static_cast<unsigned char>(c);
          _scratch += "\\x";
          _scratch += kHex[b >> 4];
          _scratch += kHex[b & 15];
        } else {
          _scratch += c;
        }
      }
      names = _scratch;
    }
    out.Put(names);
  }
  out.Put('\n');
}

void AnnotateAnswerer::PutNone(std::string_view line)
{
  OutputBuffer& out = *_out;
  if (_options.json) {
    JsonWriter<OutputBuffer> json(out);
    json.BeginObject();
    json.Key("line");
    json.String(line);
    json.Key("query");
    json.Null();
    json.Key("prefix");
    json.Null();
    json.Key("origins");
    json.Raw("[]");
    if (_options.names) {
      json.Key("names");
      json.Raw("[]");
    }
    json.EndObject();
    out.Put('\n');
    return;
  }
  out.Put(line);
  EndLongLine();
}

void AnnotateAnswerer::PutPiece(std::string_view piece, bool first)
{
  if (!_options.json) {
    _out->Put(piece);
    return;
  }
  // The string's text without its quotes: the pieces of one string. A piece
  // ends where no UTF-8 sequence is left open (BlockReader), so the
  // replacement of ill-formed bytes is the same as for the whole line.
  if (first)
    _out->Put("{\"line\":\"");
  _scratch.clear();
  AppendJsonString(_scratch, piece);
  _out->Put(std::string_view(_scratch).substr(1, _scratch.size() - 2));
}

void AnnotateAnswerer::EndLongLine()
{
  OutputBuffer& out = *_out;
  if (_options.json) {
    out.Put(_options.names ? "\",\"query\":null,\"prefix\":null,\"origins\":[],\"names\":[]}\n"
                           : "\",\"query\":null,\"prefix\":null,\"origins\":[]}\n");
    return;
  }
  // The fields of no address.
  const char fields[] = {_delimiter, '-', _delimiter, '-', _delimiter, '-'};
  out.Put(std::string_view(fields, _options.names ? 6 : 4));
  out.Put('\n');
}

AnnotateStreamResult AnnotateStream(const BulkSource& source, int fd, OutputBuffer& out,
                                    const AnnotateStreamOptions& options,
                                    const std::function<void(const Failure&)>& onRefused)
{
  AnnotateCounts counts;
  const unsigned threads = std::max(1u, options.threads);
  BulkOptions bulk{options.blockSize};
  bulk.keepLongLines = true;
  const BulkReloadResult r = RunReloading(
    source,
    [&](const QueryEngine& engine) {
      return std::make_unique<SharedTextAnswerers>(threads, [&](LookupTextCache& texts) {
        return std::make_unique<AnnotateAnswerer>(engine, options.annotate, texts, counts);
      });
    },
    fd, out, bulk, {}, onRefused);
  AnnotateStreamResult result;
  static_cast<BulkStreamEnd&>(result) = r.End();
  result.lines = counts.lines.load();
  result.answered = counts.answered.load();
  result.unrouted = counts.unrouted.load();
  result.withoutAddress = counts.withoutAddress.load();
  return result;
}

}  // namespace Ravek::Ostrel
