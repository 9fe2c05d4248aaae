#include "RavekIpv4Address.hh"

#include "RavekBZ2IO.hh"
#include "RavekDecimalText.hh"
#include "RavekDescriptorIO.hh"
#include "RavekFileIO.hh"
#include "RavekGZIO.hh"
#include "RavekStreamIO.hh"

namespace Ravek {

Ipv4Address::Ipv4Address(const std::string& text)
{
  Parse(text, _addr);
}

bool Ipv4Address::Parse(std::string_view text, ipv4addr_t& addr)
{
  // Hand-written rather than inet_pton: the RouteViews loader calls this once
  // per record, and a string_view saves the NUL-terminated copy.
  ipv4addr_t value = 0;
  size_t pos = 0;
  const size_t len = text.size();
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= len || text[pos] != '.')
        return false;
      ++pos;
    }
    size_t start = pos;
    unsigned num = 0;
    while (pos < len && pos - start < 4 && text[pos] >= '0' && text[pos] <= '9')
      num = num * 10 + static_cast<unsigned>(text[pos++] - '0');
    size_t digits = pos - start;
    if (digits == 0 || digits > 3 || num > 255 || (digits > 1 && text[start] == '0'))
      return false;
    value = (value << 8) | num;
  }
  if (pos != len)
    return false;
  addr = value;
  return true;
}

std::string Ipv4Address::ToString() const
{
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
