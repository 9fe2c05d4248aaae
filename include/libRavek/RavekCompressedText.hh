// ReadCompressedText: the text of a file that is gzip, bzip2 or plain text,
// told apart by its first bytes (never by its name), and whether the file
// was whole.
//
//  - gzip: the file begins with 1f 8b. It is one or more complete gzip
//    members (RFC 1952) one after another, read as one text, and nothing
//    else: every member's deflate data is intact, its trailer's CRC-32 and
//    length match the text, and the file ends right after a member. Damaged
//    compressed data, a trailer that does not match, bytes after a member
//    that do not begin another member (zero padding too), and a file that
//    ends inside a member, header or trailer included, are damage.
//  - bzip2: the file begins with "BZh" and a block-size digit 1 to 9. It is
//    one or more complete bzip2 streams one after another (as bzip2 -c a b
//    or pbzip2 write), read as one text, and nothing else: the decompressor
//    checks each block's and each stream's CRC; a decompressor error, a file
//    that ends inside a stream, and bytes after a stream that do not begin
//    another one (zero padding too) are damage.
//  - plain text: anything else, the empty file included. Its only failures
//    are those of reading.
//
// The text is handed on in blocks as it is decoded, so that a file of any
// size streams through in constant memory. When the file is damaged, the
// text before the damage has been handed on already; the caller must treat
// all of it as suspect, with one exception: a file that is only cut (it
// ends inside a gzip member or a bzip2 stream, the result's cut) gave text
// that is what was compressed, as far as it goes. A bzip2 block gives text
// only once the whole block was read, and its CRC is checked before the
// next block is read, so the text of a cut bzip2 file is all verified (the
// block the cut falls in gives none); a gzip member's CRC is at its
// end, so the text of a cut gzip file is unchecked (inflate still refuses
// any deflate data that breaks its structure, most damage, as damage).
#ifndef RAVEK_OSTREL_COMPRESSEDTEXT_HH
#define RAVEK_OSTREL_COMPRESSEDTEXT_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "libRavek/RavekFailure.hh"

namespace Ravek::Ostrel {

enum class TextEncoding : uint8_t { Gzip, Bzip2, Plain };

// "gzip", "bzip2" or "plain text".
const char* Describe(TextEncoding encoding);

// How reading a file ended: the one status of every reader of text input.
enum class TextStatus : uint8_t {
  Whole,       // read to its end; every gzip member or bzip2 stream complete and intact
  Unopened,    // the file could not be opened
  Unreadable,  // reading failed (an I/O error; a directory)
  Damaged,     // see above; for a reader of gzip alone also a file that is not gzip (NotGzip)
};

struct CompressedTextResult {
  using Status = TextStatus;
  Status status = Status::Whole;
  std::string problem;   // what went wrong, in words; empty when Whole
  uint64_t offset = 0;   // Damaged, Unreadable: the offset in the file where reading stopped
  uint64_t members = 0;  // gzip members or bzip2 streams read whole
  // Damaged only: the damage is that the file ends inside a gzip member
  // (header and trailer included) or a bzip2 stream, and nothing read
  // before that end was found wrong. False for every other damage: a
  // decompressor error, a CRC or length that does not match, bytes after
  // a member or stream that do not begin another one.
  bool cut = false;
  TextEncoding encoding = TextEncoding::Plain;  // as the first bytes say (Plain when unopened)
};

// A reading's end as the one failure record (RavekFailure.hh), worded
// StatusFirst: Whole is None, Unopened has no offset, Unreadable and Damaged
// have the offset where reading stopped, and Damaged that is only cut is Cut.
// Describe() of it is "PATH: cannot open: REASON", "PATH: cannot read at
// offset N: REASON", "PATH: damaged at offset N: PROBLEM" (Whole: "PATH").
Failure TextFailure(const std::string& path, TextStatus status, const std::string& problem, uint64_t offset,
                    bool cut = false);
Failure TextFailure(const std::string& path, const CompressedTextResult& result);

// Sees the bytes of a file as they are read, before decoding: each byte
// once, in file order, in blocks (size never 0).
using RawBytesObserver = std::function<void(const unsigned char*, size_t)>;

// Reads the file at path, calling consume(text, size) with each block of its
// text in order (size is never 0), and raw (when given) with each block of
// the file's bytes as read: over a whole file, raw sees exactly the bytes
// decoded, so that a checksum or a progress figure of the file costs no
// second reading. consume may throw to stop the reading: the exception
// leaves ReadCompressedText, which closes the file and frees what it holds
// on the way. When encoding is given, it is set to the file's encoding
// before the first call of consume.
CompressedTextResult ReadCompressedText(const std::string& path,
                                        const std::function<void(const char*, size_t)>& consume,
                                        const RawBytesObserver& raw = {}, TextEncoding* encoding = nullptr);

// For a reader that takes gzip files alone: what reading as gzip finds in a
// file of another encoding, in the gzip decoder's own words ("not a gzip
// file (incorrect header check)", "the file is empty, not gzip", ...).
// head: the file's first two bytes, fewer when it is shorter. The encoding
// of the result is Gzip, the one the file was read as.
CompressedTextResult NotGzip(std::string_view head);

}  // namespace Ravek::Ostrel

#endif
