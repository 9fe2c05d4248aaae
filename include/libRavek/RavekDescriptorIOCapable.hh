// Reading and writing a value over POSIX file descriptors: the two halves and
// the combined interface. The result is the number of bytes read or written on
// success, -1 on failure or for a negative descriptor.
#ifndef RAVEK_DESCRIPTORIOCAPABLE_HH
#define RAVEK_DESCRIPTORIOCAPABLE_HH

#include <sys/types.h>

namespace Ravek {

class DescriptorReadable {
public:
  virtual ~DescriptorReadable() = default;
  virtual ssize_t Read(int fd) = 0;
};

class DescriptorWritable {
public:
  virtual ~DescriptorWritable() = default;
  virtual ssize_t Write(int fd) const = 0;
};

class DescriptorIOCapable : public DescriptorReadable, public DescriptorWritable {};

}  // namespace Ravek

#endif
