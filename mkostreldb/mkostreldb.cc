// mkostreldb: builds the prefix-to-origin-AS database and the AS-to-prefix
// database from one RouteViews prefix-to-AS file.
//
//   mkostreldb [-i ipv4ToASdb] [-a asToIpv4db] routeViewsFile
//
// Exit status 0 when both databases were built and saved, 1 otherwise; one
// line on standard error for each failure, nothing on success. An output
// that is the RouteViews file itself is refused before anything is read.
// The output files are opened only once the input has loaded, so a bad
// input leaves existing databases untouched, and each save replaces its
// file whole or leaves it as it was (a file-size limit included: SIGXFSZ is
// ignored, so the write fails instead of killing the run). An exception
// (such as running out of memory) ends the run the same way: "mkostreldb:
// out of memory", status 1.
#include <syslog.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

#include <libRavek/RavekAtomicFile.hh>
#include <libRavek/RavekSysLogger.hh>

#include "RavekOstrelAS2Ipv4NetDb.hh"
#include "libRavek/RavekCommandMain.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

namespace {

int Usage(const char* progName)
{
  std::cerr << "Usage: " << progName << " [-i ipv4ToASdb] [-a asToIpv4db] routeViewsFile\n";
  return 1;
}

int Run(int argc, char* argv[])
{
  Ravek::SysLogger::Open("mkostreldb", LOG_PID | LOG_PERROR, "user");

  std::string ipv4ToASdb = "ipv42as.db";
  std::string asToIpv4db = "as2ipv4.db";
  // The leading '+' keeps POSIX order: scanning stops at the first argument
  // that is not an option, so "in.gz -i x.db" names only the input file.
  int opt;
  while ((opt = getopt(argc, argv, "+a:i:")) != -1) {
    switch (opt) {
      case 'a':
        asToIpv4db = optarg;
        break;
      case 'i':
        ipv4ToASdb = optarg;
        break;
      default:
        return Usage(argv[0]);
    }
  }
  if (optind >= argc)
    return Usage(argv[0]);
  const std::string routeViewsFile = argv[optind];
  // An output that is the RouteViews file itself (by any name: a link, say)
  // would replace the input: refused before anything is read, status 1 as
  // for the other argument errors.
  for (const auto& [output, what] : {std::pair{&ipv4ToASdb, "ipv4 net to AS"}, std::pair{&asToIpv4db, "AS to ipv4 net"}}) {
    if (Ravek::AtomicFile::SameFile(*output, routeViewsFile)) {
      std::cerr << "Refusing to save " << what << " database to '" << *output << "': it is the routeviews file '"
                << routeViewsFile << "'\n";
      return 1;
    }
  }

  Ravek::Ostrel::Ipv4Net2ASDb ipv4Net2ASDb;
  if (!ipv4Net2ASDb.LoadCAIDARouteViews(routeViewsFile)) {
    std::cerr << "Failed to load ipv4 net to AS database from routeviews file '" << routeViewsFile << "'\n";
    return 1;
  }
  Ravek::Ostrel::AS2Ipv4NetDb as2Ipv4NetDb;
  if (!as2Ipv4NetDb.Load(ipv4Net2ASDb)) {
    std::cerr << "Failed to load AS to ipv4 net database from ipv4 to AS database\n";
    return 1;
  }
  if (!ipv4Net2ASDb.Save(ipv4ToASdb)) {
    std::cerr << "Failed to save ipv4 net to AS database to '" << ipv4ToASdb << "'\n";
    return 1;
  }
  if (!as2Ipv4NetDb.Save(asToIpv4db)) {
    std::cerr << "Failed to save AS to ipv4 net database to '" << asToIpv4db << "'\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
  return Ravek::Ostrel::CommandMain("mkostreldb", 1, [&] { return Run(argc, argv); });
}
