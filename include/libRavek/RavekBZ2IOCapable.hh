// Reading and writing a value over bzip2 files: the two halves and the
// combined interface. The result is the number of uncompressed bytes read or
// written on success, -1 on failure or for a null handle. BZFILE is void in
// bzlib.h, hence the BZ prefix: plain Read/Write overloads taking a BZFILE*
// would accept any pointer.
#ifndef RAVEK_BZ2IOCAPABLE_HH
#define RAVEK_BZ2IOCAPABLE_HH

#include <cstdio>
#include <bzlib.h>

namespace Ravek {

class BZ2Readable {
public:
  virtual ~BZ2Readable() = default;
  virtual int BZRead(BZFILE* bz) = 0;
};

class BZ2Writable {
public:
  virtual ~BZ2Writable() = default;
  virtual int BZWrite(BZFILE* bz) const = 0;
};

class BZ2IOCapable : public BZ2Readable, public BZ2Writable {};

}  // namespace Ravek

#endif
