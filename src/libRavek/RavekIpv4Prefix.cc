/*
 * Steps, merges, parses, prints and serializes IPv4 prefixes, each a network address with a mask
 * length. Text and binary input follow the same rule: a length of at most 32 and no address bit
 * set beyond it. The readers fill local variables and assign the prefix only once both parts have
 * passed, so a failed read leaves the old value. Files, descriptors, gzip and bzip2 differ only in
 * the calls they make and in how they report the outcome.
 */
#include "RavekIpv4Prefix.hh"

#include <algorithm>
#include <istream>

#include "RavekBZ2IO.hh"
#include "RavekDescriptorIO.hh"
#include "RavekFileIO.hh"
#include "RavekGZIO.hh"
#include "RavekStreamIO.hh"

namespace Ravek {

Ipv4Prefix& Ipv4Prefix::operator++()
{
  if (_maskLen > 0 && _maskLen <= 32) {
    uint64_t step = uint64_t{1} << (32 - _maskLen);
    _network = Ipv4Address(static_cast<ipv4addr_t>(_network.Raw() + step));
  }
  return *this;
}

std::pair<bool, Ipv4Prefix> Ipv4Prefix::Combine(const Ipv4Prefix& other) const
{
  if (_maskLen == 0 || _maskLen > 32 || _maskLen != other._maskLen)
    return {false, Ipv4Prefix()};
  ipv4addr_t bit = ipv4addr_t{1} << (32 - _maskLen);
  if ((_network.Raw() ^ other._network.Raw()) != bit)
    return {false, Ipv4Prefix()};
  return {true, Ipv4Prefix(_network, static_cast<uint8_t>(_maskLen - 1))};
}

bool Ipv4Prefix::Parse(std::string_view text, Ipv4Prefix& prefix)
{
  size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return false;
  ipv4addr_t addr;
  if (!Ipv4Address::Parse(text.substr(0, slash), addr))
    return false;
  std::string_view lenText = text.substr(slash + 1);
  if (lenText.empty() || lenText.size() > 2 || (lenText.size() > 1 && lenText[0] == '0'))
    return false;
  unsigned maskLen = 0;
  for (char c : lenText) {
    if (c < '0' || c > '9')
      return false;
    maskLen = maskLen * 10 + static_cast<unsigned>(c - '0');
  }
  if (maskLen > 32 || (addr & ~Mask(static_cast<uint8_t>(maskLen))) != 0)
    return false;
  prefix = Ipv4Prefix(Ipv4Address(addr), static_cast<uint8_t>(maskLen));
  return true;
}

bool Ipv4Prefix::Parse(std::string_view text, Ipv4Prefix& prefix, Ipv4ParseError& error)
{
  error = Ipv4ParseError::None;
  if (Parse(text, prefix))
    return true;
  // The accepting parse has already failed, so the rest only finds the reason. Without a slash,
  // substr takes the whole text, and a bad address is therefore reported ahead of a missing
  // length.
  const size_t slash = text.find('/');
  ipv4addr_t addr;
  if (!Ipv4Address::Parse(text.substr(0, slash), addr, error))
    return false;
  if (slash == std::string_view::npos) {
    error = Ipv4ParseError::MissingLength;
    return false;
  }
  // The length: decimal digits only, "0" or no leading zero; once above 32
  // it stays above, whatever digits follow.
  const std::string_view digits = text.substr(slash + 1);
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0') ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    error = Ipv4ParseError::BadLength;
    return false;
  }
  unsigned length = 0;
  // Stopping above 32 also prevents overflow: 4294967297 stops at 42, where a full 32-bit sum
  // would wrap to 1.
  for (const char c : digits)
    if (length <= 32)
      length = length * 10 + static_cast<unsigned>(c - '0');
  // A length of 0 to 32 that Parse() refused sets host bits.
  error = length > 32 ? Ipv4ParseError::LengthTooLarge : Ipv4ParseError::HostBitsSet;
  return false;
}

std::string Ipv4Prefix::ToString() const
{
  return _network.ToString() + '/' + std::to_string(_maskLen);
}

// Binary form: the network through its own operations, then the mask length
// byte. Only what Write produces is accepted back.

namespace {

bool IsPrefix(const Ipv4Address& network, uint8_t maskLen)
{
  return maskLen <= 32 && (network.Raw() & ~Ipv4Prefix::Mask(maskLen)) == 0;
}

// The descriptor, gzip and bzip2 channels: bytes read, 0 at end of data
// before the first byte, -1 otherwise.
template <class Result, class ReadAddr, class ReadLen>
Result ReadCounted(Ipv4Prefix& prefix, ReadAddr readAddr, ReadLen readLen)
{
  Ipv4Address network;
  uint8_t maskLen = 0;
  const Result addrBytes = readAddr(network);
  // Passes 0 through as a clean end of data; once the address is in, a missing length byte is an
  // error instead.
  if (addrBytes <= 0)
    return addrBytes;
  const Result lenBytes = readLen(maskLen);
  if (lenBytes <= 0 || !IsPrefix(network, maskLen))
    return -1;
  prefix = Ipv4Prefix(network, maskLen);
  return addrBytes + lenBytes;
}

// Unlike reading, a count of 0 is a failure here too. A failure on the length comes after the
// address was written.
template <class Result, class WriteAddr, class WriteLen>
Result WriteCounted(WriteAddr writeAddr, WriteLen writeLen)
{
  const Result addrBytes = writeAddr();
  if (addrBytes <= 0)
    return -1;
  const Result lenBytes = writeLen();
  if (lenBytes <= 0)
    return -1;
  return addrBytes + lenBytes;
}

}  // namespace

uint64_t Ipv4Prefix::StreamedLength() const { return _network.StreamedLength() + 1; }

std::istream& Ipv4Prefix::Read(std::istream& is)
{
  Ipv4Address network;
  uint8_t maskLen = 0;
  if (network.Read(is) && StreamIO::Read(is, maskLen)) {
    // Both parts were read, so the stream itself is still good; failbit has to be set by hand to
    // report a bad prefix.
    if (IsPrefix(network, maskLen))
      *this = Ipv4Prefix(network, maskLen);
    else
      is.setstate(std::ios_base::failbit);
  }
  return is;
}

std::ostream& Ipv4Prefix::Write(std::ostream& os) const
{
  if (_network.Write(os))
    StreamIO::Write(os, _maskLen);
  return os;
}

size_t Ipv4Prefix::Read(FILE* fp)
{
  Ipv4Address network;
  uint8_t maskLen = 0;
  if (network.Read(fp) == 0 || FileIO::Read(fp, maskLen) == 0 || !IsPrefix(network, maskLen))
    return 0;
  *this = Ipv4Prefix(network, maskLen);
  return 1;
}

size_t Ipv4Prefix::Write(FILE* fp) const
{
  return _network.Write(fp) != 0 && FileIO::Write(fp, _maskLen) != 0 ? 1 : 0;
}

ssize_t Ipv4Prefix::Read(int fd)
{
  return ReadCounted<ssize_t>(
    *this, [fd](Ipv4Address& a) { return a.Read(fd); }, [fd](uint8_t& l) { return DescriptorIO::Read(fd, l); });
}

ssize_t Ipv4Prefix::Write(int fd) const
{
  return WriteCounted<ssize_t>([&] { return _network.Write(fd); }, [&] { return DescriptorIO::Write(fd, _maskLen); });
}

int Ipv4Prefix::Read(gzFile gz)
{
  return ReadCounted<int>(
    *this, [gz](Ipv4Address& a) { return a.Read(gz); }, [gz](uint8_t& l) { return GZIO::Read(gz, l); });
}

int Ipv4Prefix::Write(gzFile gz) const
{
  return WriteCounted<int>([&] { return _network.Write(gz); }, [&] { return GZIO::Write(gz, _maskLen); });
}

int Ipv4Prefix::BZRead(BZFILE* bz)
{
  return ReadCounted<int>(
    *this, [bz](Ipv4Address& a) { return a.BZRead(bz); }, [bz](uint8_t& l) { return BZ2IO::BZRead(bz, l); });
}

int Ipv4Prefix::BZWrite(BZFILE* bz) const
{
  return WriteCounted<int>([&] { return _network.BZWrite(bz); }, [&] { return BZ2IO::BZWrite(bz, _maskLen); });
}

}  // namespace Ravek
