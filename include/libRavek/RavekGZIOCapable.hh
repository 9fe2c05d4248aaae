// Reading and writing a value over zlib gzip files: the two halves and the
// combined interface. The result is the number of uncompressed bytes read or
// written on success, -1 on failure or for a null handle.
#ifndef RAVEK_GZIOCAPABLE_HH
#define RAVEK_GZIOCAPABLE_HH

#include <zlib.h>

namespace Ravek {

class GZReadable {
public:
  virtual ~GZReadable() = default;
  virtual int Read(gzFile gz) = 0;
};

class GZWritable {
public:
  virtual ~GZWritable() = default;
  virtual int Write(gzFile gz) const = 0;
};

class GZIOCapable : public GZReadable, public GZWritable {};

}  // namespace Ravek

#endif
