// Reading and writing a value over stdio files: the two halves and the
// combined interface. The result is nonzero (1) on success, 0 on failure or
// for a null FILE*.
#ifndef RAVEK_FILEIOCAPABLE_HH
#define RAVEK_FILEIOCAPABLE_HH

#include <cstdio>
#include <cstddef>

namespace Ravek {

class FileReadable {
public:
  virtual ~FileReadable() = default;
  virtual size_t Read(FILE* fp) = 0;
};

class FileWritable {
public:
  virtual ~FileWritable() = default;
  virtual size_t Write(FILE* fp) const = 0;
};

class FileIOCapable : public FileReadable, public FileWritable {};

}  // namespace Ravek

#endif
