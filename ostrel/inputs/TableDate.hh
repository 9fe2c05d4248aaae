// The date of a routing table: the UTC day it was taken, held as the number
// YYYYMMDD (20140513), 0 for none. A table's date comes from the input:
//  - a RouteViews prefix-to-AS file: its name, the first run of exactly
//    eight digits that is a calendar date (DateInFileName,
//    ostrel/inputs/VrpReader.hh: "routeviews-rv2-20140513-1200.pfx2as.gz",
//    "rib-20140513-pfx2as.gz");
//  - an MRT dump: the day of its PEER_INDEX_TABLE's timestamp (TABLE_DUMP_V2)
//    or of its first record (TABLE_DUMP), MrtReadReport::tableTime;
//  - a pyasn ipasn file gives none.
// "ostrel build --date" gives the date of every input instead.
#ifndef RAVEK_OSTREL_TABLEDATE_HH
#define RAVEK_OSTREL_TABLEDATE_HH

#include <cstdint>
#include <string>

namespace Ravek::Ostrel {

// The UTC day of a time in seconds since 1970, as YYYYMMDD.
uint32_t DateOfTime(int64_t secondsSinceEpoch);

// "YYYY-MM-DD" of a date YYYYMMDD; empty for 0.
std::string DateText(uint32_t date);

}  // namespace Ravek::Ostrel

#endif
