// The AS-to-prefix database: for every AS number, the table of the prefixes
// that AS originates (values always 1: the tables are sets of prefixes).
//
// It is derived by inverting the prefix-to-origin-AS database (a prefix with
// several origins is entered for each of them) and has a file format of its
// own, every integer big-endian:
//
//   AS count                 uint32
//   per AS (hash order):     AS number uint32, group count uint8,
//     per non-empty mask length, ascending:
//                            mask length uint8, prefix count uint32,
//                            prefix count network addresses (4 bytes each)
//
// There is no header or trailer; bytes after the last AS record are ignored.
#ifndef RAVEK_OSTREL_AS2IPV4NETDB_HH
#define RAVEK_OSTREL_AS2IPV4NETDB_HH

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <unordered_map>

#include <libRavek/RavekIpv4Routes.hh>
#include <libRavek/RavekStreamIOCapable.hh>

#include "RavekOstrelIpv4Net2ASDb.hh"

namespace Ravek::Ostrel {

class AS2Ipv4NetDb : public StreamIOCapable {
public:
  using ASNets = std::unordered_map<uint32_t, Ipv4Routes<uint8_t>>;

  AS2Ipv4NetDb() = default;
  ~AS2Ipv4NetDb() override = default;

  // Replaces the content with what is read from is. Reading stops at the
  // first failed read (or a group whose mask length is above 32, which sets
  // failbit); what was read before it stays.
  std::istream& Read(std::istream& is) override;
  // Writes the content in the file format above; a failure shows in the
  // returned stream's state.
  std::ostream& Write(std::ostream& os) const override;

  // Replaces the content with the inversion of db; true when at least one AS
  // is held afterwards.
  bool Load(const Ipv4Net2ASDb& db);
  // Replaces the content with the file's; true when the file was opened and
  // read without failure. A file that cannot be opened leaves the content
  // unchanged.
  bool Load(const std::string& path);
  // Writes the content to the file as Ipv4Net2ASDb::Save does: true only
  // when every byte reached the file (flushed, synced and closed) and it
  // took its place. A regular file, or a path that names nothing yet, is
  // replaced whole through a temporary file "NAME.tmp.XXXXXX" beside it,
  // renamed over NAME (Ravek::AtomicFile), so that a failed or killed save
  // leaves the old file byte for byte, at most with its temporary file
  // beside it (which later saves leave alone). Mode, and owner and group
  // where the process may set them, are kept; a symbolic link stays and its
  // file is replaced; other hard links keep the old content. A regular file
  // is never written into: one whose directory takes no new file or which
  // cannot be renamed over makes the save fail and stays as it is. Only a
  // path that is not a regular file (a device, a FIFO) is written in place;
  // an existing file the process may not write is a failure and stays as it
  // is.
  bool Save(const std::string& path) const;

  // Number of ASes held.
  uint32_t Size() const { return static_cast<uint32_t>(_asNets.size()); }

  const ASNets& Nets() const { return _asNets; }

private:
  ASNets _asNets;
};

}  // namespace Ravek::Ostrel

#endif
