#include "RavekIpv4Address.hh"

#include <algorithm>

#include "RavekBZ2IO.hh"
#include "RavekDecimalText.hh"
#include "RavekDescriptorIO.hh"
#include "RavekFileIO.hh"
#include "RavekGZIO.hh"
#include "RavekStreamIO.hh"

namespace Ravek {

const char* Describe(Ipv4ParseError error)
{
  switch (error) {
  case Ipv4ParseError::None:
    return "valid";
  case Ipv4ParseError::Empty:
    return "empty text";
  case Ipv4ParseError::BadCharacter:
    return "a character other than decimal digits and '.'";
  case Ipv4ParseError::EmptyNumber:
    return "a '.' at the start or the end, or two together";
  case Ipv4ParseError::TooFewNumbers:
    return "fewer than 4 numbers";
  case Ipv4ParseError::TooManyNumbers:
    return "more than 4 numbers";
  case Ipv4ParseError::LeadingZero:
    return "a number with a leading zero";
  case Ipv4ParseError::NumberTooLarge:
    return "a number above 255";
  case Ipv4ParseError::MissingLength:
    return "no '/' and length";
  case Ipv4ParseError::BadLength:
    return "a length that is not plain decimal digits without leading zeros";
  case Ipv4ParseError::LengthTooLarge:
    return "a length above 32";
  case Ipv4ParseError::HostBitsSet:
    return "address bits set beyond the length";
  }
  return "unknown error";
}

namespace {

// Why text, which Parse() refused, is not a dotted quad: one pass from the
// left, every character first, then the numbers in order.
Ipv4ParseError Fault(std::string_view text)
{
  if (text.empty())
    return Ipv4ParseError::Empty;
  for (const char c : text)
    if ((c < '0' || c > '9') && c != '.')
      return Ipv4ParseError::BadCharacter;
  size_t numbers = 0;
  Ipv4ParseError first = Ipv4ParseError::None;  // the first fault of a number's digits
  for (size_t begin = 0; begin <= text.size();) {
    const size_t dot = std::min(text.find('.', begin), text.size());
    const std::string_view number = text.substr(begin, dot - begin);
    if (number.empty())
      return Ipv4ParseError::EmptyNumber;
    ++numbers;
    if (first == Ipv4ParseError::None) {
      if (number.size() > 1 && number[0] == '0')
        first = Ipv4ParseError::LeadingZero;
      else if (number.size() > 3 || (number.size() == 3 && number > "255"))
        first = Ipv4ParseError::NumberTooLarge;
    }
    begin = dot + 1;
  }
  if (numbers < 4)
    return Ipv4ParseError::TooFewNumbers;
  if (numbers > 4)
    return Ipv4ParseError::TooManyNumbers;
  // Four numbers of digits, none empty: a fault of their digits is the one
  // left. Parse() and this agree on every other text, so one is there.
  return first;
}

}  // namespace

bool Ipv4Address::Parse(std::string_view text, ipv4addr_t& addr, Ipv4ParseError& error)
{
  if (Parse(text, addr)) {
    error = Ipv4ParseError::None;
    return true;
  }
  error = Fault(text);
  return false;
}

Ipv4Address::Ipv4Address(const std::string& text)
{
  Parse(text, _addr);
}

std::string Ipv4Address::ToString() const
{
  // Exactly enough for 255.255.255.255. No terminator is needed, because the string is built from
  // the start and end pointers.
  char buf[15];
  return std::string(buf, DecimalText::WriteDottedQuad(buf, _addr));
}

// The value is stored only when the channel delivered all 4 bytes: the
// primitive leaves its target alone otherwise.

uint64_t Ipv4Address::StreamedLength() const { return sizeof(ipv4addr_t); }

std::istream& Ipv4Address::Read(std::istream& is) { return StreamIO::Read(is, _addr); }
std::ostream& Ipv4Address::Write(std::ostream& os) const { return StreamIO::Write(os, _addr); }
size_t Ipv4Address::Read(FILE* fp) { return FileIO::Read(fp, _addr); }
size_t Ipv4Address::Write(FILE* fp) const { return FileIO::Write(fp, _addr); }
ssize_t Ipv4Address::Read(int fd) { return DescriptorIO::Read(fd, _addr); }
ssize_t Ipv4Address::Write(int fd) const { return DescriptorIO::Write(fd, _addr); }
int Ipv4Address::Read(gzFile gz) { return GZIO::Read(gz, _addr); }
int Ipv4Address::Write(gzFile gz) const { return GZIO::Write(gz, _addr); }
int Ipv4Address::BZRead(BZFILE* bz) { return BZ2IO::BZRead(bz, _addr); }
int Ipv4Address::BZWrite(BZFILE* bz) const { return BZ2IO::BZWrite(bz, _addr); }

}  // namespace Ravek
