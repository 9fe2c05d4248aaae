// An independent reading of a gzip file (RFC 1952), for checking the loader's
// own: each member's header and trailer are taken apart here byte by byte,
// the deflate data between them is inflated raw (zlib, window bits -15, which
// knows nothing of the gzip wrapper), and the CRC-32 and length of the text
// are compared here. The file is whole when it is one or more members and
// nothing else.
#ifndef OSTREL_GZIP_ORACLE_HH
#define OSTREL_GZIP_ORACLE_HH

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace OstrelTest {

struct GzipDecoding {
  bool whole = false;
  std::string text;  // of the members read whole before anything went wrong
};

namespace GzipOracleDetail {

inline uint32_t LittleEndian32(const unsigned char* p)
{
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The member at bytes[pos...]: its text appended to text, pos moved past it;
// false when it is not a whole, intact member.
inline bool ReadMember(std::string_view bytes, size_t& pos, std::string& text)
{
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  const size_t start = pos;
  if (size - pos < 10 || b[pos] != 0x1f || b[pos + 1] != 0x8b || b[pos + 2] != 8 || (b[pos + 3] & 0xe0) != 0)
    return false;
  const unsigned flags = b[pos + 3];
  pos += 10;
  if (flags & 0x04) {  // FEXTRA
    if (size - pos < 2)
      return false;
    const size_t xlen = b[pos] | size_t{b[pos + 1]} << 8;
    pos += 2;
    if (size - pos < xlen)
      return false;
    pos += xlen;
  }
  for (unsigned field : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: zero-terminated
    if (flags & field) {
      const void* nul = std::memchr(b + pos, 0, size - pos);
      if (nul == nullptr)
        return false;
      pos = static_cast<size_t>(static_cast<const unsigned char*>(nul) - b) + 1;
    }
  }
  if (flags & 0x02) {  // FHCRC: the low 16 bits of the CRC-32 of the header
    if (size - pos < 2)
      return false;
    const uLong crc = crc32(0, b + start, static_cast<uInt>(pos - start));
    if ((b[pos] | unsigned{b[pos + 1]} << 8) != (crc & 0xffff))
      return false;
    pos += 2;
  }

  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK)
    return false;
  zs.next_in = const_cast<unsigned char*>(b + pos);
  zs.avail_in = static_cast<uInt>(size - pos);
  std::string member;
  unsigned char out[16384];
  int rc;
  do {
    zs.next_out = out;
    zs.avail_out = sizeof out;
    rc = inflate(&zs, Z_NO_FLUSH);
    member.append(reinterpret_cast<const char*>(out), sizeof out - zs.avail_out);
  } while (rc == Z_OK);
  pos = size - zs.avail_in;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || size - pos < 8)
    return false;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(member.data()), static_cast<uInt>(member.size()));
  if (LittleEndian32(b + pos) != crc || LittleEndian32(b + pos + 4) != static_cast<uint32_t>(member.size()))
    return false;
  pos += 8;
  text += member;
  return true;
}

}  // namespace GzipOracleDetail

inline GzipDecoding DecodeGzip(std::string_view bytes)
{
  GzipDecoding decoding;
  size_t pos = 0;
  do {
    if (!GzipOracleDetail::ReadMember(bytes, pos, decoding.text))
      return decoding;
  } while (pos < bytes.size());
  decoding.whole = true;
  return decoding;
}

}  // namespace OstrelTest

#endif
