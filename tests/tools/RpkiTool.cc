// rpki-tool: the library's side of the comparison of route origin validation
// with BIRD's roa_check() (e2e/rpki_bird.sh).
//
//   rpki-tool VRPS    reads the VRP file (VrpReader.hh; the date need not be
//                     in it), then answers each line "NETWORK<TAB>LENGTH
//                     <TAB>ORIGIN" of standard input with "PREFIX<TAB>ORIGIN
//                     <TAB>STATE" (valid, invalid, not-found); a line that is
//                     not of that form is answered "bad line"
//
// Status 0; 1 with the reason on standard error when the file is not read.
#include <iostream>
#include <sstream>
#include <string>

#include "libRavek/RavekDecimal.hh"
#include "libRavek/RavekRoaIndex.hh"
#include "ostrel/inputs/VrpReader.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

template <typename F>
bool Answer(const RoaIndex<F>& index, const std::string& network, const std::string& length, uint32_t origin,
            std::string& out)
{
  typename F::Key key{};
  unsigned len = 0;
  if (!F::ParsePrefix(network + "/" + length, key, len))
    return false;
  out += network + "/" + length + "\t" + std::to_string(origin) + "\t" +
         RoaStateName(index.Validate(key, len, origin).state) + "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: rpki-tool VRPS < ROUTES\n";
    return 1;
  }
  VrpFile file;
  const Failure failure = ReadVrpFile(argv[1], {.date = 19700101}, file);
  if (failure.Failed()) {
    std::cerr << Describe(failure) << "\n";
    return 1;
  }
  const RoaIndex<Ipv4Family> ipv4(file.vrps.ipv4);
  const RoaIndex<Ipv6Family> ipv6(file.vrps.ipv6);
  std::string line, out;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    std::string network, length, origin, rest;
    uint32_t asn = 0;
    const bool ok = fields >> network >> length >> origin && !(fields >> rest) &&
                    ParseDecimal(origin, {.max = UINT32_MAX}, asn) &&
                    (network.find(':') == std::string::npos ? Answer(ipv4, network, length, asn, out)
                                                            : Answer(ipv6, network, length, asn, out));
    if (!ok)
      out += "bad line\n";
  }
  std::cout << out;
  return 0;
}
