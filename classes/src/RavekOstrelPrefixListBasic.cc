// Prefix lists as plain text, JSON and Cisco IOS prefix lists.
#include "RavekOstrelPrefixListWriters.hh"

namespace Ravek::Ostrel::PrefixListWriters {

void WritePlain(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteJson(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteCisco(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

}  // namespace Ravek::Ostrel::PrefixListWriters
