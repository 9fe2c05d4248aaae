// What a file that is not an Ostrel database looks like, so that opening one
// by mistake (an input of "ostrel build", a MaxMind DB file) says what it
// is and what to do instead of only "not an Ostrel database".
//
// The recognition reads the first bytes of the file, decompressed when they
// are gzip or bzip2 (at most kInputKindHeadBytes of text, from at most
// kInputKindCompressedBytes of the file: enough for the first bzip2 block,
// which gives no text before it is whole), and, for a MaxMind DB file, its
// metadata marker "\xab\xcd\xefMaxMind.com" in the last 128 KiB, where the
// format puts it. The kinds are the build's own inputs, told apart as the
// build tells them apart (an MRT record header, LooksLikeMrt; a first route
// line "PREFIX<TAB>ASN", LooksLikeIpasn; a first line of three tab-separated
// fields whose first is an address and whose second a mask length, a
// RouteViews prefix-to-AS line), and MaxMind DB files.
#ifndef RAVEK_OSTREL_INPUTKIND_HH
#define RAVEK_OSTREL_INPUTKIND_HH

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Ravek::Ostrel {

enum class InputKind : uint8_t { Unknown, RouteViews, Ipasn, Mrt, Mmdb };

inline constexpr size_t kInputKindHeadBytes = 4096;
inline constexpr size_t kInputKindCompressedBytes = size_t{1} << 20;

// What the bytes of a whole file look like.
InputKind RecognizeInput(std::span<const std::byte> file);

// What a file of that kind is and what to do with it, for a message that
// follows "PATH: ": "a pyasn ipasn text file: build a database with 'ostrel
// build PATH'". Empty for Unknown.
std::string DescribeInputKind(InputKind kind, const std::string& path);

}  // namespace Ravek::Ostrel

#endif
