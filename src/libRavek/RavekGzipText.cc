#include "RavekInputFile.hh"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace Ravek::Ostrel {

namespace {

class Inflater {
public:
  Inflater() : _ok(inflateInit2(&_zs, 15 + 16) == Z_OK) {}  // window bits 15, gzip wrapper only
  ~Inflater()
  {
    if (_ok)
      inflateEnd(&_zs);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool Ok() const { return _ok; }
  z_stream& Stream() { return _zs; }

private:
  z_stream _zs{};
  bool _ok;
};

}  // namespace

// zlib's inflate is used directly, one member after another, rather than
// through a decompressing stream, so that every kind of damage is found where
// it happens and can be told with its reason and offset: inflate itself
// checks the header, the deflate data and the trailer's CRC-32 and length
// (window bits 15 + 16: gzip only); a member that ends is followed either by
// the end of the file or by another member, whose header inflate checks in
// turn; and the end of the file inside a member is seen as exactly that. A
// stream would fold all of these into one failed state (or, for gzread,
// ignore bytes after the last member). The text also comes straight from
// inflate in large blocks, with no stream buffer in between.
namespace TextInput {

CompressedTextResult DecodeGzip(InputFile& file, const Consumer& consume)
{
  using Status = CompressedTextResult::Status;
  Inflater inflater;
  if (!inflater.Ok())
    throw std::bad_alloc();
  z_stream& zs = inflater.Stream();

  // 64 KB of text at a time: large enough that the per-block costs vanish,
  // small enough that a block is still in cache when the caller reads it.
  constexpr size_t kInSize = size_t{128} << 10;
  constexpr size_t kOutSize = size_t{64} << 10;
  std::unique_ptr<unsigned char[]> in(new unsigned char[kInSize]);
  std::unique_ptr<unsigned char[]> out(new unsigned char[kOutSize]);

  CompressedTextResult result;
  uint64_t fileRead = 0;     // bytes read from the file so far
  uint64_t memberStart = 0;  // offset of the member being read
  unsigned char memberFirstByte = 0;
  bool inMember = false;
  bool atEof = false;
  gz_header header{};
  zs.avail_in = 0;
  for (;;) {
    if (zs.avail_in == 0 && !atEof) {
      ssize_t got = file.Read(in.get(), kInSize);
      if (got < 0)
        return Failed(Status::Unreadable, std::strerror(errno), fileRead);
      atEof = got == 0;
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(got);
      fileRead += static_cast<uint64_t>(got);
    }
    const uint64_t offset = fileRead - zs.avail_in;  // of the next byte inflate reads
    if (!inMember) {
      if (zs.avail_in == 0) {  // the end of the file, after a member or at the start
        if (result.members == 0)
          return Failed(Status::Damaged, "the file is empty, not gzip", 0);
        return result;
      }
      if (result.members > 0)
        inflateReset(&zs);  // keeps the window; cannot fail on a stream set up by inflateInit2
      header = gz_header{};
      inflateGetHeader(&zs, &header);
      memberStart = offset;
      memberFirstByte = *zs.next_in;
      inMember = true;
    }

    zs.next_out = out.get();
    zs.avail_out = static_cast<uInt>(kOutSize);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = kOutSize - zs.avail_out;
    if (produced > 0)
      consume(reinterpret_cast<const char*>(out.get()), produced);
    switch (rc) {
    case Z_STREAM_END:
      inMember = false;
      ++result.members;
      break;
    case Z_OK:
      break;
    case Z_BUF_ERROR:  // no progress: inflate needs more input
      // inflate checks the magic once it has both bytes: one stray byte
      // after a member is not the start of a cut one.
      if (atEof && zs.avail_in == 0 && header.done != 1 && memberFirstByte != 0x1f)
        return Failed(Status::Damaged,
                      "the bytes after gzip member " + std::to_string(result.members) +
                          " are not a gzip member (one byte, not a gzip header)",
                      memberStart);
      if (atEof && zs.avail_in == 0)
        return Cut("the file ends inside gzip member " + std::to_string(result.members + 1) +
                       " (from offset " + std::to_string(memberStart) + "): it is truncated",
                   fileRead);
      break;
    case Z_MEM_ERROR:
      throw std::bad_alloc();
    default: {  // Z_DATA_ERROR, Z_NEED_DICT, Z_STREAM_ERROR
      const std::string what = zs.msg != nullptr ? zs.msg : "inflate error " + std::to_string(rc);
      // header.done is 1 once the member's header was read whole.
      if (header.done != 1 && result.members == 0)
        return Failed(Status::Damaged, "not a gzip file (" + what + ")", memberStart);
      if (header.done != 1)
        return Failed(Status::Damaged,
                      "the bytes after gzip member " + std::to_string(result.members) + " are not a gzip member (" +
                          what + ")",
                      memberStart);
      return Failed(Status::Damaged, "gzip member " + std::to_string(result.members + 1) + " is damaged (" + what + ")",
                    fileRead - zs.avail_in);
    }
    }
  }
}

}  // namespace TextInput

// The outcomes DecodeGzip comes to on such a file: inflate reads the two
// magic bytes before anything else and refuses a header that does not begin
// with them; one byte is taken as the start of a cut member when it is the
// first byte of the magic.
CompressedTextResult NotGzip(std::string_view head)
{
  using Status = CompressedTextResult::Status;
  CompressedTextResult result;
  if (head.empty())
    result = TextInput::Failed(Status::Damaged, "the file is empty, not gzip", 0);
  else if (head.size() == 1 && static_cast<unsigned char>(head[0]) == 0x1f)
    result = TextInput::Cut("the file ends inside gzip member 1 (from offset 0): it is truncated", 1);
  else if (head.size() == 1)
    result = TextInput::Failed(Status::Damaged,
                               "the bytes after gzip member 0 are not a gzip member (one byte, not a gzip header)", 0);
  else
    result = TextInput::Failed(Status::Damaged, "not a gzip file (incorrect header check)", 0);
  result.encoding = TextEncoding::Gzip;
  return result;
}

}  // namespace Ravek::Ostrel
