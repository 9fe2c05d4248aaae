// Prefix lists in the formats of the other routers, and from a template.
#include "RavekOstrelPrefixListWriters.hh"

namespace Ravek::Ostrel::PrefixListWriters {

void WriteCiscoXr(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteArista(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteJuniper(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteJuniperRfl(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteNokia(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteMikrotik(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteBird(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteOpenBgpd(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

void WriteTemplate(const PrefixList& /*list*/, const PrefixListStyle& /*style*/, OutputBuffer& /*out*/) {}

}  // namespace Ravek::Ostrel::PrefixListWriters
