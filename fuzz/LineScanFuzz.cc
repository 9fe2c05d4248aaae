// The parse of the bulk answerers' IPv4 lines (Ipv4Address::Parse) and
// their line ends (LineScan::LineLength, LineScan::ForEachLine) on text
// inside a block: the parse accepts exactly what inet_pton(AF_INET)
// accepts, with the same value, the line end is memchr's and the lines of
// the whole text those that memchr finds one after the other, whatever the
// bytes after the text.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "FuzzSupport.hh"
#include "ostrel/bulk/LineScan.hh"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // The first byte: the length of the text (up to 19, or, when its top bit
  // is set, all the bytes) for the parse; the rest: the text and what
  // follows it.
  if (size == 0)
    return 0;
  std::string bytes(OstrelFuzz::AsText(data + 1, size - 1));
  const size_t length = std::min<size_t>(data[0] & 0x80 ? bytes.size() : data[0] % 20, bytes.size());
  bytes.resize(std::max(bytes.size(), length + Ravek::Ostrel::LineScan::kReadPast), '.');
  const std::string_view text(bytes.data(), length);
  const std::string copy(text);
  in_addr want{};
  const bool wantOk = copy.find('\0') == std::string::npos && inet_pton(AF_INET, copy.c_str(), &want) == 1;
  uint32_t got = 1;
  OSTREL_FUZZ_CHECK(Ravek::Ipv4Address::Parse(text, got) == wantOk);
  OSTREL_FUZZ_CHECK(got == (wantOk ? ntohl(want.s_addr) : 1u));
  const void* nl = std::memchr(text.data(), '\n', text.size());
  const size_t line = nl == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(nl) - text.data());
  OSTREL_FUZZ_CHECK(Ravek::Ostrel::LineScan::LineLength(text.data(), text.data() + text.size()) == line);
  // The lines of the text, one memchr after the other.
  const char* at = text.data();
  const char* const end = at + text.size();
  Ravek::Ostrel::LineScan::ForEachLine(text, [&](std::string_view got) {
    OSTREL_FUZZ_CHECK(at < end && got.data() == at);
    const void* found = std::memchr(at, '\n', static_cast<size_t>(end - at));
    const char* lineEnd = found == nullptr ? end : static_cast<const char*>(found);
    OSTREL_FUZZ_CHECK(got.size() == static_cast<size_t>(lineEnd - at));
    at = found == nullptr ? end : lineEnd + 1;
  });
  OSTREL_FUZZ_CHECK(at == end);
  return 0;
}
