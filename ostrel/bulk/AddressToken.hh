// The address in a line of a log, as "ostrel annotate" finds it: in the
// first token that is one (FindAddress), or in a given field (the field's
// first token, AddressInToken of it). The address text found is handed to
// the lookup answering path as a query.
//
// A token is a maximal run of bytes other than white space (space, tab, CR,
// LF, VT, FF), the quotes " and ', and , ; = ( ) < >. Within a token these
// forms are addresses (the text handed on in brackets):
//
//   1.2.3.4             {1.2.3.4}         a strict dotted quad (Ipv4Address::Parse)
//   1.2.3.4:443         {1.2.3.4}         IPv4 with a port (1 to 5 digits)
//   1.2.3.4:            {1.2.3.4}         ("client 1.2.3.4: closed")
//   2001:db8::1         {2001:db8::1}     IPv6, never with a port: 2001:db8::1:443
//                                         is the address 2001:db8::1:443
//   ::ffff:1.2.3.4      {::ffff:1.2.3.4}  as lookup takes it
//   [2001:db8::1]       {2001:db8::1}     in brackets, alone or with a port:
//   [2001:db8::1]:443   {2001:db8::1}     [ADDRESS] or [ADDRESS]:PORT, either family
//   10.0.0.0/8          {10.0.0.0/8}      a prefix of either family (host bits clear),
//   2001:db8::/32       {2001:db8::/32}   answered as lookup answers a prefix
//
// Anything else is no address: a name, a number, a dotted quad with a
// leading zero or a fifth part, an address with other bytes stuck to it
// ("ip=1.2.3.4" is two tokens, "ip" and "1.2.3.4", but "x1.2.3.4" one).
// The parses are the strict ones lookup uses (Ipv4Address::Parse,
// DatabaseQuery::Parse), so a token found is a query lookup answers.
//
// Cost: one table look-up per byte to split tokens; a token is parsed only
// when its first byte can start an address (a hex digit, ':' or '[').
#ifndef RAVEK_OSTREL_ADDRESSTOKEN_HH
#define RAVEK_OSTREL_ADDRESSTOKEN_HH

#include <cstdint>
#include <string_view>

namespace Ravek::Ostrel {

struct AddressToken {
  enum class Kind : uint8_t {
    kNone,   // no address
    kIpv4,   // an IPv4 address, parsed: ipv4
    kOther,  // an IPv6 address or a prefix of either family (DatabaseQuery::Parse takes it)
  };
  Kind kind = Kind::kNone;
  std::string_view text;  // the query: the address without port, brackets or quotes
  uint32_t ipv4 = 0;      // kIpv4: the address (host order)

  bool Found() const { return kind != Kind::kNone; }
};

// Whether c separates tokens.
bool IsTokenSeparator(char c);

// The address that the token (as split above) is, or kNone.
AddressToken AddressInToken(std::string_view token);

// The first token of text that is an address, or kNone.
AddressToken FindAddress(std::string_view text);

// The first token of text (empty when text holds none).
std::string_view FirstToken(std::string_view text);

}  // namespace Ravek::Ostrel

#endif
