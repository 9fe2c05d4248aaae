// ReadGzipText: the decompressed text of a gzip file (RFC 1952), all of its
// members one after another, and whether the file was whole.
//
// A file is whole when it is one or more complete gzip members and nothing
// else: every member's deflate data is intact, its trailer's CRC-32 and
// length match the text, and the file ends right after a member. Anything
// else is damage: a file that is empty or does not begin with a gzip header,
// damaged compressed data, a trailer that does not match, bytes after a
// member that do not begin another member (zero padding too), and a file
// that ends inside a member, header or trailer included (a cut download).
//
// The text is handed on in blocks as it is decompressed, so that a file of
// any size streams through in constant memory. When the file is damaged, the
// text before the damage has been handed on already; the caller must treat
// all of it as suspect.
#ifndef RAVEK_OSTREL_GZIPTEXT_HH
#define RAVEK_OSTREL_GZIPTEXT_HH

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "libRavek/RavekCompressedText.hh"

namespace Ravek::Ostrel {

// The result of a gzip read: encoding is always Gzip, members counts the
// members read whole, and Damaged covers a file that is not gzip at all.
using GzipTextResult = CompressedTextResult;

// Reads the gzip file at path, calling consume(text, size) with each block of
// decompressed text in order (size is never 0).
GzipTextResult ReadGzipText(const std::string& path, const std::function<void(const char*, size_t)>& consume);

}  // namespace Ravek::Ostrel

#endif
