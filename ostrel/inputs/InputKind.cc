/*
 * Judges what kind of file a run of bytes is and words that verdict for a message. RecognizeInput
 * searches the raw tail for the MaxMind DB marker first, then takes the head, decompressed when
 * its magic bytes say gzip or bzip2, and puts that text to the MRT, ipasn and RouteViews tests in
 * turn. The first test that holds decides; when none does the kind is Unknown, which
 * DescribeInputKind turns into an empty string.
 */
#include "ostrel/inputs/InputKind.hh"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <string_view>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekDecimal.hh>

#include "ostrel/inputs/IpasnReader.hh"
#include "ostrel/inputs/MrtReader.hh"

namespace Ravek::Ostrel {

namespace {

constexpr std::string_view kMmdbMarker = "\xab\xcd\xefMaxMind.com";
constexpr size_t kMmdbMetadataBytes = 128 * 1024;

std::string_view AsText(std::span<const std::byte> bytes)
{
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The first kInputKindHeadBytes of a gzip member's text, or fewer when the
// member, or the part of the file looked at, gives fewer.
std::string GzipHead(std::string_view file)
{
  std::string text(kInputKindHeadBytes, '\0');
  z_stream zs{};
  // Window bits of 15 accept every window size, and the added 16 makes zlib take a gzip header
  // only, not a zlib one.
  if (inflateInit2(&zs, 15 + 16) != Z_OK)
    return {};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
  zs.avail_in = static_cast<uInt>(std::min(file.size(), kInputKindCompressedBytes));
  zs.next_out = reinterpret_cast<Bytef*>(text.data());
  zs.avail_out = static_cast<uInt>(text.size());
  // One call may stop early, so it repeats until the buffer is full or inflate returns something
  // else: Z_STREAM_END at the member's end, or Z_BUF_ERROR once the input is used up, which keeps
  // the empty loop from spinning.
  while (zs.avail_out > 0 && inflate(&zs, Z_NO_FLUSH) == Z_OK) {
  }
  // avail_out is what stayed unused: a 100-byte text leaves 3996 of 4096, so 100 bytes are kept.
  text.resize(text.size() - zs.avail_out);
  inflateEnd(&zs);
  return text;
}

std::string Bzip2Head(std::string_view file)
{
  std::string text(kInputKindHeadBytes, '\0');
  bz_stream bs{};
  if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK)
    return {};
  bs.next_in = const_cast<char*>(file.data());
  bs.avail_in = static_cast<unsigned>(std::min(file.size(), kInputKindCompressedBytes));
  bs.next_out = text.data();
  bs.avail_out = static_cast<unsigned>(text.size());
  // BZ2_bzDecompress can return BZ_OK with no input left, so without the avail_in test a cut-off
  // stream would loop forever.
  while (bs.avail_out > 0 && bs.avail_in > 0 && BZ2_bzDecompress(&bs) == BZ_OK) {
  }
  text.resize(text.size() - bs.avail_out);
  BZ2_bzDecompressEnd(&bs);
  return text;
}

// Whether the first line of text that is not blank has three tab-separated
// fields, an address and a mask length first: a RouteViews line.
bool LooksLikeRouteViews(std::string_view text)
{
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!line.empty()) {
      const size_t tab1 = line.find('\t');
      // A missing first tab carries over as npos, so the one test below refuses every line with
      // fewer than two tabs.
      const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
      if (tab2 == std::string_view::npos || line.find('\t', tab2 + 1) != std::string_view::npos)
        return false;
      const std::string_view network = line.substr(0, tab1);
      Ipv4Family::Key v4{};
      Ipv6Family::Key v6{};
      unsigned length = 0;
      return (Ipv4Family::ParseAddress(network, v4) || Ipv6Family::ParseAddress(network, v6)) &&
             ParseDecimal(line.substr(tab1 + 1, tab2 - tab1 - 1), {.max = Ipv6Family::Bits}, length);
    }
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

InputKind RecognizeInput(std::span<const std::byte> file)
{
  const std::string_view bytes = AsText(file);
  // For a file under 128 KiB the min makes the start 0 instead of letting the unsigned subtraction
  // wrap.
  const std::string_view tail = bytes.substr(bytes.size() - std::min(bytes.size(), kMmdbMetadataBytes));
  if (tail.find(kMmdbMarker) != std::string_view::npos)
    return InputKind::Mmdb;
  std::string text;
  if (bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b')
    text = GzipHead(bytes);
  else if (bytes.size() >= 4 && bytes.starts_with("BZh") && bytes[3] >= '1' && bytes[3] <= '9')
    text = Bzip2Head(bytes);
  else
    text = bytes.substr(0, kInputKindHeadBytes);
  if (LooksLikeMrt(text))
    return InputKind::Mrt;
  // A head cut short of the file's end may cut the first route line: a
  // line that is not whole decides nothing.
  if (LooksLikeIpasn(text, text.size() < kInputKindHeadBytes).value_or(false))
    return InputKind::Ipasn;
  // Cannot clash with the ipasn test, which wants exactly one tab in its route line where this one
  // wants two.
  if (LooksLikeRouteViews(text))
    return InputKind::RouteViews;
  return InputKind::Unknown;
}

std::string DescribeInputKind(InputKind kind, const std::string& path)
{
  const std::string build = ": build a database with 'ostrel build " + path + "'";
  switch (kind) {
    case InputKind::RouteViews:
      return "a RouteViews prefix-to-AS file" + build;
    case InputKind::Ipasn:
      return "a pyasn ipasn text file" + build;
    case InputKind::Mrt:
      return "an MRT routing table dump" + build;
    case InputKind::Mmdb:
      return "a MaxMind DB file: ostrel reads its own database; 'ostrel export --format mmdb' writes MaxMind DB "
             "files";
    case InputKind::Unknown:
      break;
  }
  return {};
}

}  // namespace Ravek::Ostrel
