// Why a lookup query that is no address or prefix is not, when that can be
// said better than "malformed address or prefix" (Lookup.hh's
// kMalformedQuery): a query that is an AS number, and a prefix whose
// address has host bits set beyond its length.
#ifndef RAVEK_OSTREL_MALFORMEDQUERY_HH
#define RAVEK_OSTREL_MALFORMEDQUERY_HH

#include <string>
#include <string_view>

namespace Ravek::Ostrel {

// For a query (trimmed) that parses as neither an address nor a prefix:
//  - "AS15169" or "15169": "an AS number, not an address or prefix (its
//    prefixes: 'ostrel prefixes AS15169')";
//  - "192.0.2.1/24": "host bits set beyond /24 (the prefix is
//    192.0.2.0/24)";
// and "" for anything else, which keeps the generic reason.
std::string MalformedQueryReason(std::string_view query);

}  // namespace Ravek::Ostrel

#endif
