/*
 * Turns ipasn text, arriving in blocks cut anywhere, into routes in one builder per address
 * family. Scan cuts the blocks into lines and carries an unfinished one over to the next block;
 * Line counts each line and hands routes to Route, which checks them and adds them to the builder.
 * Route answers with a reason, empty on success; otherwise Line records a fault, which stops the
 * reading for good, or counts a skipped line. End must follow the last Scan, or a last line
 * without '\n' is lost.
 */
#include "ostrel/inputs/IpasnReader.hh"

#include <libRavek/RavekDecimal.hh>

namespace Ravek::Ostrel {

namespace {

std::string_view WithoutCr(std::string_view line)
{
  if (!line.empty() && line.back() == '\r')
    line.remove_suffix(1);
  return line;
}

// Neither blank nor a comment: a line that must be a route.
bool HoldsRoute(std::string_view line) { return !line.empty() && line.front() != ';'; }

// A line shown in a reason: at most 60 bytes of it.
std::string Quoted(std::string_view text)
{
  constexpr size_t kShown = 60;
  std::string quoted(1, '\'');
  quoted.append(text.substr(0, kShown));
  quoted.append(text.size() > kShown ? "...'" : "'");
  return quoted;
}

}  // namespace

std::optional<bool> LooksLikeIpasn(std::string_view text, bool atEnd)
{
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // A line still being cut could gain another tab, so it decides nothing unless the text really
    // ends here.
    if (end == std::string_view::npos && !atEnd)
      return std::nullopt;
    const std::string_view line = WithoutCr(text.substr(0, end));
    if (HoldsRoute(line)) {
      const size_t tab = line.find('\t');
      return tab != std::string_view::npos && line.find('\t', tab + 1) == std::string_view::npos &&
             line.substr(0, tab).find('/') != std::string_view::npos;
    }
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return atEnd ? std::optional<bool>(false) : std::nullopt;
}

bool IpasnTables::Scan(const char* data, size_t size)
{
  std::string_view text(data, size);
  // Line's result is not looked at: a bad line sets _fault, which ends the loop here and makes
  // later calls return false at once.
  while (!_fault) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      _carry.append(text);
      return true;
    }
    if (_carry.empty()) {
      Line(text.substr(0, end));
    } else {
      _carry.append(text.substr(0, end));
      // Line gets a view into _carry, so the clearing has to come after it.
      Line(_carry);
      _carry.clear();
    }
    text.remove_prefix(end + 1);
  }
  return false;
}

bool IpasnTables::End()
{
  if (!_fault && !_carry.empty()) {
    lastLineUnterminated = true;
    Line(_carry);
    _carry.clear();
  }
  return !_fault;
}

bool IpasnTables::Line(std::string_view line)
{
  // Blank lines and comments count too, so that reported numbers match the file's own.
  ++_line;
  line = WithoutCr(line);
  if (!HoldsRoute(line))
    return true;
  std::string reason;
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) {
    reason = "not a route 'PREFIX<TAB>ASN' (two fields apart by one tab): " + Quoted(line);
  } else {
    const std::string_view prefix = line.substr(0, tab);
    const std::string_view as = line.substr(tab + 1);
    reason = prefix.find(':') == std::string_view::npos ? Route(prefix, as, builder4, default4LeftOut)
                                                        : Route(prefix, as, builder6, default6LeftOut);
  }
  if (reason.empty()) {
    // A default route that is left out also counts here, since Route gives no reason for it.
    ++records;
    return true;
  }
  if (!_skipBad) {
    _fault = BadLine{_line, std::move(reason)};
    return false;
  }
  if (skippedLines++ == 0)
    firstSkippedLine = _line;
  return true;
}

template <typename F>
std::string IpasnTables::Route(std::string_view prefix, std::string_view as, AnnouncedRoutesBuilder<F>& builder,
                               bool& defaultLeftOut)
{
  const size_t slash = prefix.find('/');
  typename F::Key network{};
  unsigned length = 0;
  if (slash == std::string_view::npos || !F::ParseAddress(prefix.substr(0, slash), network) ||
      !ParseDecimal(prefix.substr(slash + 1), {.max = F::Bits}, length))
    return Quoted(prefix) + " is not an IPv4 or IPv6 prefix (NETWORK/LENGTH)";
  if (F::Masked(network, length) != network)
    return "the prefix " + Quoted(prefix) + " has bits set beyond its length /" + std::to_string(length);
  uint32_t origin = 0;
  if (!ParseDecimal(as, {.max = UINT32_MAX, .leadingZeros = true}, origin)) {
    // Only the wording depends on this: 4294967296 is all digits and so out of range, while "AS15"
    // is no number at all.
    const bool digits = !as.empty() && as.find_first_not_of("0123456789") == std::string_view::npos;
    return digits ? "the AS number " + Quoted(as) + " is out of range (0 to 4294967295)"
                  : Quoted(as) + " is not an AS number";
  }
  if (length == 0 && !_defaultRoutes)
    defaultLeftOut = true;
  else
    builder.Add(network, length, {&origin, 1});
  return {};
}

}  // namespace Ravek::Ostrel
