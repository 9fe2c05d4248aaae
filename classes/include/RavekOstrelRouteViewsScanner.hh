// RouteViewsScanner: the tokenizer of RouteViews prefix-to-AS text.
//
// The text is a sequence of tokens separated by white space (the classic
// locale's: space, \t, \n, \v, \f, \r), taken three at a time whatever the
// lines: network, mask length, AS field. Each token is read exactly as the
// formatted extractions
//
//     text >> network >> maskLen >> asField   // std::string, uint16_t, std::string
//
// would read it in the classic locale:
//  - the network and the AS field are any run of non-white-space characters;
//  - the mask length is a decimal number with an optional sign, read as
//    num_get reads an unsigned short: "+24" is 24, "-5" wraps to 65531, "-0"
//    is 0, leading zeros are fine; the number ends at the first character
//    that is not a digit, and that character begins the next token ("24abc"
//    is 24, then the AS field "abc"). A token with no digit after the sign, or
//    a value above 65535, fails the extraction: the scan stops there for good.
//
// The scanner works on blocks of any size, keeps its place between blocks and
// never holds more than one token's worth of state (a network token is kept to
// its first 16 characters, a longer one is not an address anyway), so a file
// streams through it in constant memory.
//
// Every complete record goes to the sink as
//     sink(bool networkValid, ipv4addr_t network, uint16_t maskLen,
//          std::span<const uint32_t> asNumbers)
// where networkValid tells whether the network text is a strict dotted quad
// (network is then its value, else 0), and asNumbers holds the AS numbers of
// the AS field in the order they occur, duplicates included (see
// ASDigitRuns). A very long field is the exception: once more than kCompactAt
// of its numbers are held, they are kept ascending without repeats, so that a
// field that repeats a few numbers without end (100 MB of "1_1_1...") is never
// held whole. Records with a mask length above 32 or an invalid network go
// to the sink too; the caller decides what to keep.
//
// End of text: Finish(true) after a clean end, where a final AS field ended by
// the end of the text completes its record; Finish(false) after a read error,
// where the record in progress is dropped, because the extraction of its last
// token would have needed the character that could not be read.
#ifndef RAVEK_OSTREL_ROUTEVIEWSSCANNER_HH
#define RAVEK_OSTREL_ROUTEVIEWSSCANNER_HH

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "libRavek/RavekIpv4Address.hh"

namespace Ravek::Ostrel {

// White space of the classic locale.
constexpr bool IsClassicSpace(char c)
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

class RouteViewsScanner {
public:
  static constexpr size_t kCompactAt = size_t{1} << 16;

  // Scans the next block of text. Returns false once a mask-length token has
  // failed: the rest of the text is not read (further calls do nothing).
  template <typename Sink>
  bool Scan(const char* p, size_t size, Sink&& sink);

  // The text ended, cleanly (atEnd true) or by a read error (false).
  template <typename Sink>
  void Finish(bool atEnd, Sink&& sink);

private:
  enum class State : uint8_t { BeforeNetwork, Network, BeforeMask, Mask, BeforeAS, AS, Stopped };

  static constexpr size_t kNetworkKept = 16;  // one more than "255.255.255.255"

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

  template <typename Sink>
  void Emit(Sink& sink)
  {
    if (_asCompacted)
      CompactASNumbers();  // the numbers since the last time, too
    // A longer token was cut to 16 characters, which never parse.
    ipv4addr_t network = 0;
    bool valid = Ipv4Address::Parse(std::string_view(_network, _networkLen), network);
    sink(valid, valid ? network : ipv4addr_t{0}, _maskLen, std::span<const uint32_t>(_asNumbers));
  }

  State _state = State::BeforeNetwork;
  char _network[kNetworkKept] = {};
  size_t _networkLen = 0;  // counts up to kNetworkKept, then stays
  bool _maskNegative = false;
  bool _maskDigits = false;
  uint32_t _maskValue = 0;  // stops growing once above 65535
  uint16_t _maskLen = 0;
  ASDigitRuns _runs;
  std::vector<uint32_t> _asNumbers;
  size_t _compactAbove = kCompactAt;
  bool _asCompacted = false;
};

template <typename Sink>
bool RouteViewsScanner::Scan(const char* p, size_t size, Sink&& sink)
{
  const char* const end = p + size;
  while (p != end) {
    switch (_state) {
    case State::BeforeNetwork:
      while (p != end && IsClassicSpace(*p))
        ++p;
      if (p == end)
        return true;
      _networkLen = 0;
      _state = State::Network;
      [[fallthrough]];
    case State::Network:
      while (p != end && !IsClassicSpace(*p)) {
        if (_networkLen < kNetworkKept)
          _network[_networkLen++] = *p;
        ++p;
      }
      if (p == end)
        return true;
      _state = State::BeforeMask;
      [[fallthrough]];
    case State::BeforeMask:
      while (p != end && IsClassicSpace(*p))
        ++p;
      if (p == end)
        return true;
      _maskNegative = *p == '-';
      _maskDigits = false;
      _maskValue = 0;
      if (*p == '-' || *p == '+')
        ++p;
      _state = State::Mask;
      [[fallthrough]];
    case State::Mask:
      for (; p != end; ++p) {
        unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit > 9)
          break;
        _maskDigits = true;
        if (_maskValue <= UINT16_MAX)
          _maskValue = _maskValue * 10 + digit;
      }
      if (p == end)
        return true;
      if (!_maskDigits || _maskValue > UINT16_MAX) {
        _state = State::Stopped;
        return false;
      }
      // num_get negates in the unsigned type: "-5" is 65531.
      _maskLen = static_cast<uint16_t>(_maskNegative ? 0u - _maskValue : _maskValue);
      _state = State::BeforeAS;
      [[fallthrough]];
    case State::BeforeAS:
      while (p != end && IsClassicSpace(*p))
        ++p;
      if (p == end)
        return true;
      _asNumbers.clear();
      _compactAbove = kCompactAt;
      _asCompacted = false;
      _state = State::AS;
      [[fallthrough]];
    case State::AS: {
      const char* first = p;
      while (p != end && !IsClassicSpace(*p))
        ++p;
      _runs.Feed(first, p, _asNumbers);
      if (_asNumbers.size() > _compactAbove)
        CompactASNumbers();
      if (p == end)
        return true;
      _runs.Finish(_asNumbers);
      Emit(sink);
      _state = State::BeforeNetwork;
      break;
    }
    case State::Stopped:
      return false;
    }
  }
  return _state != State::Stopped;
}

template <typename Sink>
void RouteViewsScanner::Finish(bool atEnd, Sink&& sink)
{
  if (atEnd && _state == State::AS) {
    _runs.Finish(_asNumbers);
    Emit(sink);
  }
  if (_state != State::Stopped)
    _state = State::BeforeNetwork;
  _runs = ASDigitRuns();
}

}  // namespace Ravek::Ostrel

#endif
