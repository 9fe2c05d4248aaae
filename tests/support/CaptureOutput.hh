// What a writer puts into an OutputBuffer, as a string: the buffer writes to
// a memory file that is read back when the writer is done.
#ifndef OSTREL_TEST_CAPTURE_OUTPUT_HH
#define OSTREL_TEST_CAPTURE_OUTPUT_HH

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "ostrel/queries/Output.hh"

namespace OstrelTest {

// Runs write(out) on a buffer of capacity bytes and returns the bytes that
// reached the file; throws when the output failed.
template <typename Write>
std::string CaptureOutput(Write&& write, size_t capacity = 4096)
{
  const int fd = memfd_create("ostrel-test-output", 0);
  if (fd < 0)
    throw std::runtime_error("memfd_create failed");
  bool ok;
  {
    Ravek::Ostrel::OutputBuffer out(fd, capacity);
    write(out);
    ok = out.Flush();
  }
  std::string text;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (!ok)
    throw std::runtime_error("output failed");
  return text;
}

}  // namespace OstrelTest

#endif
