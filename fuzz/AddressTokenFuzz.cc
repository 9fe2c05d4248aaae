// The address recogniser of ostrel annotate (AddressToken.hh) on any line:
// what it finds lies inside the line, holds no separator, parses as lookup
// parses it (the IPv4 value included), and sits in a token that begins at a
// separator or the line's start; the field mode (the first byte: the field
// number and the delimiter) finds only what the field's first token is.
#include <string>

#include <libRavek/RavekIpv4Address.hh>

#include "FuzzSupport.hh"
#include "ostrel/bulk/AddressToken.hh"
#include "ostrel/bulk/BulkAnnotate.hh"
#include "ostrel/database/Database.hh"

using namespace Ravek::Ostrel;

namespace {

void CheckFound(std::string_view line, const AddressToken& token)
{
  if (!token.Found()) {
    OSTREL_FUZZ_CHECK(token.text.empty());
    return;
  }
  OSTREL_FUZZ_CHECK(!token.text.empty());
  OSTREL_FUZZ_CHECK(token.text.data() >= line.data() &&
                    token.text.data() + token.text.size() <= line.data() + line.size());
  for (const char c : token.text)
    OSTREL_FUZZ_CHECK(!IsTokenSeparator(c) && c != '[' && c != ']');
  if (token.kind == AddressToken::Kind::kIpv4) {
    uint32_t addr = 0;
    OSTREL_FUZZ_CHECK(Ravek::Ipv4Address::Parse(token.text, addr));
    OSTREL_FUZZ_CHECK(addr == token.ipv4);
  } else {
    DatabaseQuery q;
    OSTREL_FUZZ_CHECK(DatabaseQuery::Parse(token.text, q));
    uint32_t addr;
    OSTREL_FUZZ_CHECK(!Ravek::Ipv4Address::Parse(token.text, addr));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const std::string line(OstrelFuzz::AsText(data + 1, size - 1));
  const AddressToken first = FindAddress(line);
  CheckFound(line, first);
  if (first.Found()) {
    // The token holding it starts the line or follows a separator; the
    // address is the token itself, or within brackets, or before a port.
    size_t start = static_cast<size_t>(first.text.data() - line.data());
    if (start != 0 && line[start - 1] == '[')
      --start;
    OSTREL_FUZZ_CHECK(start == 0 || IsTokenSeparator(line[start - 1]));
    // No token before it is an address.
    OSTREL_FUZZ_CHECK(!FindAddress(std::string_view(line).substr(0, start)).Found());
  }
  AnnotateOptions options;
  options.field = 1 + data[0] % 4;
  options.delimiter = data[0] & 0x80 ? ',' : 0;
  const AddressToken inField = AnnotatedAddress(line, options);
  CheckFound(line, inField);
  if (options.field == 1 && options.delimiter == 0 && inField.Found())
    OSTREL_FUZZ_CHECK(first.Found() && first.text.data() == inField.text.data());
  return 0;
}
