/*
 * Converts an IPv4 address between its integer form, dotted-quad text and a 4-byte binary form.
 * The binary methods hand the stored integer to the helper for their channel and pass its result
 * on unchanged, so the meaning of success follows the channel: 1 for FILE*, a byte count for gzip.
 */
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
