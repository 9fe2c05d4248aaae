// RouteViewsScanner: the line reader of RouteViews prefix-to-AS text.
//
// Each line is one record:
//
//     network  mask-length  AS-field        e.g.  "1.0.4.0<TAB>24<TAB>56203"
//
// Lines end at '\n'. Within a line, fields are separated by runs of the other
// white-space characters of the classic locale: space, \t, \v, \f and \r (so
// a CRLF line reads like its LF form). A line is a record when it holds
// exactly three fields and the mask length is plain decimal digits ("24",
// also "024"; no sign, nothing else) whose value is at most the scanner's
// largest mask length. Every other line is skipped and counted: fewer or more
// fields, "+24", "-0", "24abc", "x", a length too large. Reading always goes
// on with the next line, so a damaged line never shifts the ones after it.
// Empty lines, and lines of white space alone, are ignored and not counted.
// The last line needs no '\n' after it.
//
// The scanner knows nothing of address families: every line of record shape
// goes to the sink, which parses the network text and says whether the line
// is a record of its family; a line it refuses is counted as skipped like the
// others. The sink is called as
//
//     bool sink(uint64_t line, std::string_view network, uint8_t maskLen,
//               std::span<const uint32_t> asNumbers)
//
// with the line's number (from 1), its network text, the mask length, and
// the AS numbers of the AS field in the order they occur, duplicates
// included (see ASDigitRuns). A very long AS field is the exception: once
// more than kCompactAt of its numbers are held, they are kept ascending
// without repeats, so that a field that repeats a few numbers without end
// (100 MB of "1_1_1...") is never held whole. The views are valid during the
// call only.
//
// The text comes in blocks of any size; a line or field may be split
// anywhere. The scanner never holds more than a line's fixed-size state: a
// network text is kept to its first kNetworkKept characters (a longer one is
// no address, and its line is skipped without asking the sink), a mask
// length stops growing once too large, and the rest of a skipped line is
// passed over without being looked at. A file therefore streams through it
// in constant memory, whatever its lines.
//
// The AS field is read under one of two rules (ASFieldRule). Digits, the
// rule of the IPv4 database loader: every run of digits is a number and
// anything else separates runs (see ASDigitRuns), so a field without digits
// gives no numbers. Strict, the rule of the database build: the field must
// be decimal numbers 0 to 4294967295 joined by single '_' (several origins)
// or ',' (an AS set), and nothing else ("4294967296", "abc", "-5", "1.10",
// "1__2", "1_" are not), or a lone '-', which states that the prefix has
// no origin (as ostrel dump writes one); a line whose field is neither is
// skipped and counted like the other malformed lines, so no record reaches
// the sink with numbers that the field does not state, or without origin
// unless the field says so.
//
// End of text: Finish(true) after a clean end, where a last line without
// '\n' is read like the others (and LastLineUnterminated says there was
// one); Finish(false) when the text was cut by an error, where that line is
// dropped and not counted.
//
// ReadRouteViewsText, at the end, is the one reading of a RouteViews file:
// its text as ReadCompressedText gives it, through a scanner, into a sink;
// the Ostrel builder's tables (ostrel/inputs/RouteViewsReader.hh) and the
// IPv4 database loader's table (RavekOstrelIpv4Net2ASDb.cc) are its sinks.
#ifndef RAVEK_OSTREL_ROUTEVIEWSSCANNER_HH
#define RAVEK_OSTREL_ROUTEVIEWSSCANNER_HH

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libRavek/RavekCompressedText.hh"
#include "libRavek/RavekRouteViewsReport.hh"

namespace Ravek::Ostrel {

// White space within a line: the classic locale's white space except '\n'.
constexpr bool IsFieldSeparator(char c)
{
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// A character that ends a field: a separator or the end of the line.
constexpr bool IsFieldEnd(char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The AS numbers of an AS field: every maximal run of the ASCII digits 0-9 is
// one number, in decimal; every other character only separates runs. A run
// whose value exceeds 4294967295 is not an AS number and is left out, however
// long it is; leading zeros do not count ("0007018" is 7018). Feeds may split
// a field anywhere.
class ASDigitRuns {
public:
  // Scans the next piece of the field, appending each run that it ends.
  void Feed(const char* first, const char* last, std::vector<uint32_t>& out)
  {
    for (; first != last; ++first) {
      unsigned digit = static_cast<unsigned char>(*first) - static_cast<unsigned>('0');
      if (digit <= 9) {
        _inRun = true;
        // Leading zeros do not count. Eleven significant digits are already
        // above 4294967295, so the value stops growing there.
        if ((_value != 0 || digit != 0) && _significant <= kMaxDigits) {
          ++_significant;
          _value = _value * 10 + digit;
        }
      } else if (_inRun) {
        EndRun(out);
      }
    }
  }

  // The field ended: appends the run that was still open, and starts over.
  void Finish(std::vector<uint32_t>& out)
  {
    if (_inRun)
      EndRun(out);
  }

private:
  static constexpr unsigned kMaxDigits = 10;  // 4294967295 has ten

  void EndRun(std::vector<uint32_t>& out)
  {
    if (_value <= UINT32_MAX)
      out.push_back(static_cast<uint32_t>(_value));
    _inRun = false;
    _significant = 0;
    _value = 0;
  }

  bool _inRun = false;
  unsigned _significant = 0;
  uint64_t _value = 0;
};

// All AS numbers of one whole field, in order of occurrence.
inline void ScanASNumbers(std::string_view field, std::vector<uint32_t>& out)
{
  ASDigitRuns runs;
  runs.Feed(field.data(), field.data() + field.size(), out);
  runs.Finish(out);
}

// Whether an AS field is decimal numbers 0 to 4294967295 joined by single
// '_' or ',' and nothing else, or a lone '-' (the Strict rule above).
// Leading zeros are allowed, as in the mask length ("07018" is 7018).
// Feeds may split the field anywhere.
class StrictASField {
public:
  void Feed(const char* first, const char* last)
  {
    for (; first != last && _ok; ++first) {
      const unsigned digit = static_cast<unsigned char>(*first) - static_cast<unsigned>('0');
      const bool start = _start;
      _start = false;
      if (_none) {
        _ok = false;  // something after a '-'
      } else if (*first == '-' && start) {
        _none = true;
      } else if (digit <= 9) {
        _inNumber = true;
        if (_value != 0 || digit != 0) {
          _ok = ++_significant <= kMaxDigits;
          _value = _value * 10 + digit;
        }
      } else if ((*first == '_' || *first == ',') && _inNumber) {
        _ok = _value <= UINT32_MAX;
        _inNumber = false;
        _significant = 0;
        _value = 0;
      } else {
        _ok = false;
      }
    }
  }

  // The field ended: whether it was well formed. Starts over.
  bool Finish()
  {
    const bool good = _ok && (_none || (_inNumber && _value <= UINT32_MAX));
    *this = StrictASField();
    return good;
  }

private:
  static constexpr unsigned kMaxDigits = 10;  // 4294967295 has ten

  bool _ok = true;
  bool _start = true;      // nothing of the field seen yet
  bool _none = false;      // the field began with '-'
  bool _inNumber = false;  // false at the start and after a separator: a digit must come
  unsigned _significant = 0;
  uint64_t _value = 0;  // at most ten significant digits: never overflows
};

enum class ASFieldRule : uint8_t {
  Digits,  // every run of digits is a number, anything else separates runs
  Strict,  // numbers joined by single '_' or ','; anything else skips the line
};

class RouteViewsScanner {
public:
  static constexpr size_t kCompactAt = size_t{1} << 16;
  // Longer than any address text of either family
  // ("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255" has 45 characters).
  static constexpr size_t kNetworkKept = 64;

  // maxMaskLength: the longest mask length of the address family (32 for
  // IPv4, 128 for IPv6); lines with a longer one are skipped.
  explicit RouteViewsScanner(uint8_t maxMaskLength, ASFieldRule asRule = ASFieldRule::Digits)
    : _maxMaskLength(maxMaskLength), _strictAS(asRule == ASFieldRule::Strict)
  {
  }

  // Scans the next block of text.
  template <typename Sink>
  void Scan(const char* p, size_t size, Sink&& sink);

  // The text ended, cleanly (atEnd true) or cut by an error (false).
  template <typename Sink>
  void Finish(bool atEnd, Sink&& sink);

  // Lines the sink took as records.
  uint64_t Records() const { return _records; }
  // Lines skipped, and the number of the first one (0 when there is none).
  uint64_t SkippedLines() const { return _skipped; }
  uint64_t FirstSkippedLine() const { return _firstSkipped; }
  // After Finish(true): the text's last line, not blank, had no '\n' after
  // it (read like the others, but the text may have been cut inside it).
  bool LastLineUnterminated() const { return _lastLineUnterminated; }

private:
  enum class State : uint8_t { LineStart, Network, BeforeMask, Mask, BeforeAS, AS, AfterAS, Skip };

  // Once the AS field's numbers outgrow their limit, only the distinct ones
  // are kept, ascending; the limit then doubles over what is left, so the
  // numbers never take much more than twice the room of the distinct ones.
  void CompactASNumbers()
  {
    std::sort(_asNumbers.begin(), _asNumbers.end());
    _asNumbers.erase(std::unique(_asNumbers.begin(), _asNumbers.end()), _asNumbers.end());
    _compactAbove = std::max(kCompactAt, 2 * _asNumbers.size());
    _asCompacted = true;
  }

  void SkipLine()
  {
    if (_skipped++ == 0)
      _firstSkipped = _line;
  }

  // The current line ended after its AS field (and _runs was finished).
  template <typename Sink>
  void EndRecord(Sink& sink)
  {
    if (_asCompacted)
      CompactASNumbers();  // the numbers since the last time, too
    const bool asGood = !_strictAS || _asField.Finish();
    if (asGood && _networkLen <= kNetworkKept &&
        sink(_line, std::string_view(_network, _networkLen), static_cast<uint8_t>(_maskLength),
             std::span<const uint32_t>(_asNumbers)))
      ++_records;
    else
      SkipLine();
  }

  uint8_t _maxMaskLength;
  bool _strictAS;
  StrictASField _asField;  // the AS field being read, under the Strict rule
  bool _lastLineUnterminated = false;
  State _state = State::LineStart;
  uint64_t _line = 1;  // number of the line being read
  char _network[kNetworkKept] = {};
  size_t _networkLen = 0;  // counts up to kNetworkKept + 1, then stays
  unsigned _maskLength = 0;  // stops growing once above 255
  ASDigitRuns _runs;
  std::vector<uint32_t> _asNumbers;
  size_t _compactAbove = kCompactAt;
  bool _asCompacted = false;
  uint64_t _records = 0;
  uint64_t _skipped = 0;
  uint64_t _firstSkipped = 0;
};

template <typename Sink>
void RouteViewsScanner::Scan(const char* p, size_t size, Sink&& sink)
{
  const char* const end = p + size;
  // Passes over field separators; false when the block ends first.
  auto skipSeparators = [&p, end] {
    while (p != end && IsFieldSeparator(*p))
      ++p;
    return p != end;
  };
  // Each state reads what it can of its part of the line and returns when
  // the block ends; the next block picks up in the same state. A line that
  // ends before its AS field, or holds something else than expected, goes
  // to Skip, which passes over the rest of it.
  while (p != end) {
    switch (_state) {
    case State::LineStart:
      if (!skipSeparators())
        return;
      if (*p == '\n') {  // a blank line
        ++p;
        ++_line;
        break;
      }
      _networkLen = 0;
      _state = State::Network;
      [[fallthrough]];
    case State::Network:
      while (p != end && !IsFieldEnd(*p)) {
        if (_networkLen < kNetworkKept)
          _network[_networkLen] = *p;
        _networkLen += _networkLen <= kNetworkKept;
        ++p;
      }
      if (p == end)
        return;
      _state = State::BeforeMask;
      [[fallthrough]];
    case State::BeforeMask:
      if (!skipSeparators())
        return;
      _maskLength = 0;
      _state = *p == '\n' ? State::Skip : State::Mask;
      break;
    case State::Mask:
      // The field begins with a character that is not white space, so a
      // field that reaches white space here has at least one digit.
      for (; p != end; ++p) {
        unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit > 9)
          break;
        if (_maskLength <= UINT8_MAX)
          _maskLength = _maskLength * 10 + digit;
      }
      if (p == end)
        return;
      _state = IsFieldSeparator(*p) && _maskLength <= _maxMaskLength ? State::BeforeAS : State::Skip;
      break;
    case State::BeforeAS:
      if (!skipSeparators())
        return;
      _asNumbers.clear();
      _compactAbove = kCompactAt;
      _asCompacted = false;
      _asField = StrictASField();
      _state = *p == '\n' ? State::Skip : State::AS;
      break;
    case State::AS: {
      const char* first = p;
      while (p != end && !IsFieldEnd(*p))
        ++p;
      _runs.Feed(first, p, _asNumbers);
      if (_strictAS)
        _asField.Feed(first, p);
      if (_asNumbers.size() > _compactAbove)
        CompactASNumbers();
      if (p == end)
        return;
      _runs.Finish(_asNumbers);
      _state = State::AfterAS;
      [[fallthrough]];
    }
    case State::AfterAS:
      if (!skipSeparators())
        return;
      if (*p != '\n') {  // a fourth field
        _state = State::Skip;
        break;
      }
      ++p;
      EndRecord(sink);
      ++_line;
      _state = State::LineStart;
      break;
    case State::Skip: {
      const void* newline = std::memchr(p, '\n', static_cast<size_t>(end - p));
      if (newline == nullptr)
        return;
      p = static_cast<const char*>(newline) + 1;
      SkipLine();
      ++_line;
      _state = State::LineStart;
      break;
    }
    }
  }
}

template <typename Sink>
void RouteViewsScanner::Finish(bool atEnd, Sink&& sink)
{
  if (atEnd) {
    _lastLineUnterminated = _state != State::LineStart;
    switch (_state) {
    case State::LineStart:
      break;
    case State::AS:
      _runs.Finish(_asNumbers);
      EndRecord(sink);
      break;
    case State::AfterAS:
      EndRecord(sink);
      break;
    default:
      SkipLine();
      break;
    }
  }
  _state = State::LineStart;
  _runs = ASDigitRuns();
}

// The end of a RouteViews text: the scanner finishes (a last line without
// '\n' counts only when the text is whole), and the report takes how the
// reading ended and the scanner's counts. True when the text was whole.
template <typename Sink>
bool EndRouteViewsText(RouteViewsScanner& scanner, Sink& sink, const CompressedTextResult& input,
                       RouteViewsLoadReport& report)
{
  const bool whole = input.status == TextStatus::Whole;
  scanner.Finish(whole, sink);
  report.input = input.status;
  report.problem = input.problem;
  report.offset = input.offset;
  report.cut = input.cut;
  report.encoding = input.encoding;
  report.records = scanner.Records();
  report.skippedLines = scanner.SkippedLines();
  report.firstSkippedLine = scanner.FirstSkippedLine();
  return whole;
}

// The encodings a reader takes: gzip, bzip2 and plain text, or gzip alone
// (the IPv4 database loader), where a file of another encoding is damage as
// NotGzip tells it, none of its text is scanned, and the report's encoding
// is Gzip.
enum class TextEncodings : uint8_t { Any, GzipOnly };

// Reads the file at path through scanner into sink, and says in report what
// came of it; raw, when given, sees the file's bytes as they are read. True
// when the file was read whole; on false the records already handed to the
// sink come from a damaged or cut file.
template <typename Sink>
bool ReadRouteViewsText(const std::string& path, RouteViewsScanner& scanner, Sink& sink, RouteViewsLoadReport& report,
                        TextEncodings accepted = TextEncodings::Any, const RawBytesObserver& raw = {})
{
  struct NotAccepted {};
  const bool gzipOnly = accepted == TextEncodings::GzipOnly;
  TextEncoding encoding = TextEncoding::Plain;
  std::string head;  // gzip alone: the first bytes of a plain file
  CompressedTextResult input;
  bool refused = false;
  try {
    input = ReadCompressedText(
        path,
        [&](const char* text, size_t size) {
          if (gzipOnly && encoding != TextEncoding::Gzip) {
            // Plain text is the file's bytes themselves.
            head.append(text, std::min(size, 2 - head.size()));
            if (encoding == TextEncoding::Bzip2 || head.size() == 2)
              throw NotAccepted{};
            return;
          }
          scanner.Scan(text, size, sink);
        },
        raw, &encoding);
  } catch (const NotAccepted&) {
    refused = true;
  }
  if (gzipOnly) {
    // A bzip2 file begins with "BZ"; a plain one that could not be opened
    // or read keeps that failure.
    if (encoding == TextEncoding::Bzip2)
      input = NotGzip("BZ");
    else if (encoding == TextEncoding::Plain && (refused || input.status == TextStatus::Whole))
      input = NotGzip(head);
    input.encoding = TextEncoding::Gzip;
  }
  return EndRouteViewsText(scanner, sink, input, report);
}

}  // namespace Ravek::Ostrel

#endif
