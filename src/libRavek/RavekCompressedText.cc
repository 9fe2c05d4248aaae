#include "libRavek/RavekCompressedText.hh"

#include <bzlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "RavekInputFile.hh"

namespace Ravek::Ostrel {

namespace {

// Input and output blocks of the decoders: 128 KB of file, 64 KB of text at
// a time (large enough that the per-block costs vanish, small enough that a
// block is still in cache when the caller reads it).
constexpr size_t kInSize = size_t{128} << 10;
constexpr size_t kOutSize = size_t{64} << 10;

class Bzip2Decompressor {
public:
  Bzip2Decompressor() { Start(); }
  ~Bzip2Decompressor()
  {
    if (_started)
      BZ2_bzDecompressEnd(&_bs);
  }
  Bzip2Decompressor(const Bzip2Decompressor&) = delete;
  Bzip2Decompressor& operator=(const Bzip2Decompressor&) = delete;

  // Starts over for the next stream, keeping the input not read yet.
  void Restart()
  {
    char* const next = _bs.next_in;
    const unsigned avail = _bs.avail_in;
    BZ2_bzDecompressEnd(&_bs);
    _started = false;
    _bs = bz_stream{};
    Start();
    _bs.next_in = next;
    _bs.avail_in = avail;
  }

  bz_stream& Stream() { return _bs; }

private:
  void Start()
  {
    // small 0: the fast decoder (about 3.5 MB for 900k blocks).
    const int rc = BZ2_bzDecompressInit(&_bs, 0, 0);
    if (rc != BZ_OK)
      throw std::bad_alloc();  // BZ_MEM_ERROR; BZ_CONFIG_ERROR cannot happen with a sane libbz2
    _started = true;
  }

  bz_stream _bs{};
  bool _started = false;
};

std::string Bzip2Error(int rc)
{
  switch (rc) {
  case BZ_DATA_ERROR: return "data integrity error";
  case BZ_DATA_ERROR_MAGIC: return "no bzip2 stream header";
  case BZ_PARAM_ERROR: return "parameter error";
  default: return "bzip2 error " + std::to_string(rc);
  }
}

}  // namespace

const char* Describe(TextEncoding encoding)
{
  switch (encoding) {
  case TextEncoding::Gzip: return "gzip";
  case TextEncoding::Bzip2: return "bzip2";
  case TextEncoding::Plain: break;
  }
  return "plain text";
}

namespace TextInput {

// libbz2's decompressor is used directly, stream after stream, for the same
// reasons as inflate for gzip: every kind of damage is seen where it happens.
// It checks each stream's header, block CRCs and stream CRC itself; after a
// stream ends, the bytes left either end the file or begin another stream
// (whose header the next decompressor checks); and the end of the file while
// the decompressor still wants input is a cut file. Offsets are of the byte
// where the decompressor had read to (bzip2 blocks are not byte-aligned).
CompressedTextResult DecodeBzip2(InputFile& file, const Consumer& consume)
{
  using Status = CompressedTextResult::Status;
  Bzip2Decompressor decompressor;
  bz_stream& bs = decompressor.Stream();
  std::unique_ptr<char[]> in(new char[kInSize]);
  std::unique_ptr<char[]> out(new char[kOutSize]);

  CompressedTextResult result;
  uint64_t fileRead = 0;
  uint64_t streamStart = 0;
  bool inStream = false;
  bool atEof = false;
  for (;;) {
    if (bs.avail_in == 0 && !atEof) {
      ssize_t got = file.Read(reinterpret_cast<unsigned char*>(in.get()), kInSize);
      if (got < 0)
        return Failed(Status::Unreadable, std::strerror(errno), fileRead);
      atEof = got == 0;
      bs.next_in = in.get();
      bs.avail_in = static_cast<unsigned>(got);
      fileRead += static_cast<uint64_t>(got);
    }
    const uint64_t offset = fileRead - bs.avail_in;
    if (!inStream) {
      if (bs.avail_in == 0)  // the end of the file right after a stream
        return result;
      if (result.members > 0)
        decompressor.Restart();
      streamStart = offset;
      inStream = true;
    }

    bs.next_out = out.get();
    bs.avail_out = static_cast<unsigned>(kOutSize);
    const int rc = BZ2_bzDecompress(&bs);
    const size_t produced = kOutSize - bs.avail_out;
    if (produced > 0)
      consume(out.get(), produced);
    switch (rc) {
    case BZ_STREAM_END:
      inStream = false;
      ++result.members;
      break;
    case BZ_OK:
      // Nothing came out although all the file was in: the stream wants
      // bytes that are not there.
      if (produced == 0 && atEof && bs.avail_in == 0)
        return Cut("the file ends inside bzip2 stream " + std::to_string(result.members + 1) + " (from offset " +
                       std::to_string(streamStart) + "): it is truncated",
                   fileRead);
      break;
    case BZ_MEM_ERROR:
      throw std::bad_alloc();
    case BZ_DATA_ERROR_MAGIC:
      if (result.members == 0)
        return Failed(Status::Damaged, "not a bzip2 file (" + Bzip2Error(rc) + ")", streamStart);
      return Failed(Status::Damaged,
                    "the bytes after bzip2 stream " + std::to_string(result.members) +
                        " are not a bzip2 stream (" + Bzip2Error(rc) + ")",
                    streamStart);
    default:  // BZ_DATA_ERROR, BZ_PARAM_ERROR
      return Failed(Status::Damaged,
                    "bzip2 stream " + std::to_string(result.members + 1) + " is damaged (" + Bzip2Error(rc) + ")",
                    fileRead - bs.avail_in);
    }
  }
}

}  // namespace TextInput

namespace {

// Plain text goes on as it is read.
CompressedTextResult CopyPlain(TextInput::InputFile& file, const TextInput::Consumer& consume)
{
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kOutSize]);
  uint64_t fileRead = 0;
  for (;;) {
    ssize_t got = file.Read(buf.get(), kOutSize);
    if (got < 0)
      return TextInput::Failed(CompressedTextResult::Status::Unreadable, std::strerror(errno), fileRead);
    if (got == 0)
      return CompressedTextResult();
    consume(reinterpret_cast<const char*>(buf.get()), static_cast<size_t>(got));
    fileRead += static_cast<uint64_t>(got);
  }
}

}  // namespace

CompressedTextResult ReadCompressedText(const std::string& path,
                                        const std::function<void(const char*, size_t)>& consume,
                                        const RawBytesObserver& raw, TextEncoding* encodingSeen)
{
  using Status = CompressedTextResult::Status;
  TextInput::InputFile file(path);
  if (!file.IsOpen())
    return TextInput::Failed(Status::Unopened, std::strerror(errno));
  file.Observe(&raw);
  const unsigned char* magic = nullptr;
  const ssize_t n = file.Peek(magic);
  if (n < 0)
    return TextInput::Failed(Status::Unreadable, std::strerror(errno));
  TextEncoding encoding = TextEncoding::Plain;
  if (n >= 2 && magic[0] == 0x1f && magic[1] == 0x8b)
    encoding = TextEncoding::Gzip;
  else if (n >= 4 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h' && magic[3] >= '1' && magic[3] <= '9')
    encoding = TextEncoding::Bzip2;
  if (encodingSeen != nullptr)
    *encodingSeen = encoding;
  CompressedTextResult result;
  switch (encoding) {
  case TextEncoding::Gzip: result = TextInput::DecodeGzip(file, consume); break;
  case TextEncoding::Bzip2: result = TextInput::DecodeBzip2(file, consume); break;
  case TextEncoding::Plain: result = CopyPlain(file, consume); break;
  }
  result.encoding = encoding;
  return result;
}

Failure TextFailure(const std::string& path, TextStatus status, const std::string& problem, uint64_t offset, bool cut)
{
  using Status = TextStatus;
  Failure failure;
  failure.path = path;
  failure.reason = problem;
  switch (status) {
  case Status::Whole: break;
  case Status::Unopened: failure.status = FailureStatus::Unopened; break;
  case Status::Unreadable:
    failure.status = FailureStatus::Unreadable;
    failure.offset = offset;
    break;
  case Status::Damaged:
    failure.status = cut ? FailureStatus::Cut : FailureStatus::Damaged;
    failure.offset = offset;
    break;
  }
  return failure;
}

Failure TextFailure(const std::string& path, const CompressedTextResult& result)
{
  return TextFailure(path, result.status, result.problem, result.offset, result.cut);
}

}  // namespace Ravek::Ostrel
