// A value that knows the number of bytes its serialized form takes, the same
// on every channel, without writing it.
//
// The destructor is protected and not virtual: the interface adds no vtable
// slot for it, and a value cannot be deleted through a pointer to it.
#ifndef RAVEK_STREAMEDLENGTHCAPABLE_HH
#define RAVEK_STREAMEDLENGTHCAPABLE_HH

#include <cstdint>

namespace Ravek {

class StreamedLengthCapable {
public:
  virtual uint64_t StreamedLength() const = 0;

protected:
  ~StreamedLengthCapable() = default;
};

}  // namespace Ravek

#endif
