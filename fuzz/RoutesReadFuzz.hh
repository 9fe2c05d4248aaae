// The prefix table's stream reader on arbitrary bytes. Whatever table it
// leaves, complete or cut short by a failure, writes out and reads back to an
// equal table, using every byte written. (Entries within a mask length come
// out in hash order, so equal tables need not give equal bytes.)
#ifndef OSTREL_FUZZ_ROUTES_READ_HH
#define OSTREL_FUZZ_ROUTES_READ_HH

#include <sstream>
#include <string>

#include <libRavek/RavekIpv4Routes.hh>

#include "FuzzSupport.hh"

namespace OstrelFuzz {

template <typename Value>
int FuzzRoutesRead(const uint8_t* data, size_t size)
{
  std::istringstream in{std::string(AsText(data, size))};
  Ravek::Ipv4Routes<Value> table;
  table.Read(in);

  std::ostringstream out;
  OSTREL_FUZZ_CHECK(table.Write(out));
  const std::string bytes = out.str();

  std::istringstream again(bytes);
  Ravek::Ipv4Routes<Value> reread;
  OSTREL_FUZZ_CHECK(reread.Read(again));
  OSTREL_FUZZ_CHECK(reread == table);
  OSTREL_FUZZ_CHECK(again.peek() == std::char_traits<char>::eof());
  return 0;
}

}  // namespace OstrelFuzz

#endif
