// One gzip member (zlib) or one bzip2 stream (libbz2) holding text: the test
// fixtures' way to make compressed RouteViews and JSON files in memory.
#ifndef OSTREL_TEST_GZIPWRITE_HH
#define OSTREL_TEST_GZIPWRITE_HH

#include <bzlib.h>
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace OstrelTest {

inline std::string Gzip(const std::string& text)
{
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END)
    throw std::runtime_error("deflate");
  return out;
}

// blockSize100k 1 to 9: small blocks make a text of several blocks.
inline std::string Bzip2(const std::string& text, int blockSize100k = 9)
{
  std::string out(text.size() + text.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()),
                               blockSize100k, 0, 0) != BZ_OK)
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  out.resize(size);
  return out;
}

}  // namespace OstrelTest

#endif
