// Failures as one record (Ravek::Ostrel::Failure: what failed, the file,
// where in it, why) and Describe, the one wording of it; the IPv4 parsers'
// reasons.
#include <libRavek/RavekFailure.hh>
#include <libRavek/RavekIpv4Prefix.hh>

#include <iostream>

#include "ostrel/database/Database.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

int main()
{
  Database db;
  if (!db.Open("/nonexistent/ostrel.db")) {
    const Failure& failure = db.LastFailure();
    std::cout << (failure.status == FailureStatus::Unopened) << ' ' << failure.path << '\n';  // 1 /nonexistent/ostrel.db
    std::cout << Describe(failure) << '\n';  // /nonexistent/ostrel.db: cannot open: No such file or directory
  }

  // A reader of one's own words its failures as every reader does.
  const Failure cut{.status = FailureStatus::Cut, .path = "rib.gz", .offset = 4096,
                    .reason = "the file ends inside a gzip member"};
  std::cout << Describe(cut) << '\n';  // rib.gz: damaged at offset 4096: the file ends inside a gzip member

  Ipv4Prefix prefix;
  Ipv4ParseError why;
  if (!Ipv4Prefix::Parse("10.0.0.1/8", prefix, why))
    std::cout << "refused: " << Describe(why) << '\n';  // refused: address bits set beyond the length
  if (!Ipv4Prefix::Parse("10.0.0.0/08", prefix, why))
    std::cout << "refused: " << Describe(why) << '\n';  // refused: a length that is not plain decimal digits without leading zeros
  return 0;
}
