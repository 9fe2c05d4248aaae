// Reading and writing a value over iostreams: the two halves and the combined
// interface. The stream is the result: failbit or badbit set means failure.
#ifndef RAVEK_STREAMIOCAPABLE_HH
#define RAVEK_STREAMIOCAPABLE_HH

#include <iosfwd>

namespace Ravek {

class StreamReadable {
public:
  virtual ~StreamReadable() = default;
  virtual std::istream& Read(std::istream& is) = 0;
};

class StreamWritable {
public:
  virtual ~StreamWritable() = default;
  virtual std::ostream& Write(std::ostream& os) const = 0;
};

class StreamIOCapable : public StreamReadable, public StreamWritable {};

}  // namespace Ravek

#endif
