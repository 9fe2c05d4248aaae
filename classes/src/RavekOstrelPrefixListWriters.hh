// The writer of each prefix-list format (WritePrefixList picks one).
#ifndef RAVEK_OSTREL_PREFIXLISTWRITERS_HH
#define RAVEK_OSTREL_PREFIXLISTWRITERS_HH

#include "RavekOstrelPrefixList.hh"

namespace Ravek::Ostrel::PrefixListWriters {

// Plain text, JSON and Cisco IOS (RavekOstrelPrefixListBasic.cc).
void WritePlain(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJson(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteCisco(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

// The other routers and the template (RavekOstrelPrefixListVendors.cc).
// The last sequence number of an EOS prefix list: a family of more entries
// cannot be written for EOS.
inline constexpr uint64_t kAristaLastSeq = 65535;
void WriteCiscoXr(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteArista(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJuniper(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteJuniperRfl(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteNokia(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteMikrotik(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteBird(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteOpenBgpd(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);
void WriteTemplate(const PrefixList& list, const PrefixListStyle& style, OutputBuffer& out);

}  // namespace Ravek::Ostrel::PrefixListWriters

#endif
