// Reads one MRT routing table dump through the library and nothing else, for
// timing against bzcat and bgpdump (bench/mrt.sh).
//
//   read_mrt FILE
//
// Prints what the read found (records, RIB entries, prefixes by family,
// skipped records), the records per second and, on a failure, the reason and
// where the damage begins. Exit status 0 when the dump was read whole.
#include <chrono>
#include <cstdio>
#include <string>

#include "ostrel/inputs/MrtReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MRT-FILE\n", argv[0]);
    return 2;
  }
  uint64_t origins = 0;
  auto count = [&](const auto& route) { origins += route.origins.size(); };
  MrtReadReport report;
  const auto start = std::chrono::steady_clock::now();
  const bool read = ReadMrt(argv[1], count, count, report);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  std::printf("%s (%s): %s; %llu origins over the prefixes; %.1f ms, %.0f records/s\n", read ? "read" : "failed",
              Describe(report.encoding), DescribeMrtRead(report).c_str(), static_cast<unsigned long long>(origins),
              took.count() * 1000, static_cast<double>(report.records) / took.count());
  if (!read)
    std::printf("%s: %s (damage begins at offset %llu of the decompressed dump)\n", argv[1], report.problem.c_str(),
                static_cast<unsigned long long>(report.offset));
  return read ? 0 : 1;
}
