// One gzip member holding text, written with zlib: the test fixtures' way to
// make compressed RouteViews files in memory.
#ifndef OSTREL_TEST_GZIPWRITE_HH
#define OSTREL_TEST_GZIPWRITE_HH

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

}  // namespace OstrelTest

#endif
