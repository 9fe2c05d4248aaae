// Reads one VRP file (ostrel/inputs/VrpReader.hh) and nothing else, for
// timing and profiling the VRP reading of "ostrel build --vrps" on its own.
//
//   read_vrps FILE
//
// Prints the entries and the VRPs of each family read and the time the read
// took; exit status 0 when the file was read, 2 with the reason otherwise.
#include <chrono>
#include <cstdio>
#include <string>

#include "ostrel/inputs/VrpReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s VRP-FILE\n", argv[0]);
    return 2;
  }
  VrpFile file;
  const auto start = std::chrono::steady_clock::now();
  const Failure failure = ReadVrpFile(argv[1], {.date = 20260101}, file);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (failure.Failed()) {
    std::fprintf(stderr, "%s\n", Describe(failure).c_str());
    return 2;
  }
  std::printf("%llu entries, %zu IPv4 VRPs, %zu IPv6 VRPs, %.1f ms\n", static_cast<unsigned long long>(file.entries),
              file.vrps.ipv4.size(), file.vrps.ipv6.size(), ms);
  return 0;
}
