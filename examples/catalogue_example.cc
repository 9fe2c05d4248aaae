// Loads an AS catalogue from a JSON file and an AS-to-prefix database, prints
// it back as JSON, and builds its prefix list with and without exceptions:
//   catalogue_example CATALOGUE.json AS2IPV4.db [EXCEPTION ...]
#include <iostream>
#include <string>
#include <vector>

#include <libRavek/RavekIpv4Prefix.hh>
#include <libRavek/RavekSysLogger.hh>

#include "RavekOstrelASes.hh"

int main(int argc, char* argv[])
{
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " CATALOGUE.json AS2IPV4.db [EXCEPTION ...]\n";
    return 2;
  }
  // Show the catalogue's load failures here instead of in syslog.
  Ravek::SysLogger::SetSink([](const Ravek::SysLogger::Record& r) { std::cerr << r.message << '\n'; });

  Ravek::Ostrel::ASes ases;
  if (!ases.Load(argv[1], argv[2]))
    return 1;
  std::cout << ases.ToJson().dump(1) << '\n';

  std::vector<Ravek::Ipv4Prefix> exceptions;
  for (int i = 3; i < argc; ++i) {
    Ravek::Ipv4Prefix prefix;
    if (!Ravek::Ipv4Prefix::Parse(argv[i], prefix)) {
      std::cerr << "not a prefix: " << argv[i] << '\n';
      return 2;
    }
    exceptions.push_back(prefix);
  }
  std::vector<Ravek::Ipv4Prefix> pfList;
  ases.MakePfList(pfList, {});
  std::cout << "prefix list:";
  for (const auto& p : pfList)
    std::cout << ' ' << p.ToString();
  ases.MakePfList(pfList, exceptions);
  std::cout << "\nwithout the exceptions:";
  for (const auto& p : pfList)
    std::cout << ' ' << p.ToString();
  std::cout << '\n';
  return 0;
}
