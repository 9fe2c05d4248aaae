// Ipv4Net2ASDb: the prefix-to-origin-AS database. For each IPv4 prefix, the
// set of AS numbers that originate it.
//
// Filled from a CAIDA RouteViews prefix-to-AS file (LoadCAIDARouteViews).
// The RouteViews file is gzip text (several gzip members read as one text),
// read as white-space-separated tokens three at a time whatever the lines:
//
//     network  mask-length  AS-field        e.g.  "1.0.4.0 24 56203"
//
//  - The mask length is read as formatted extraction into uint16_t reads it
//    (see RavekOstrelRouteViewsScanner.hh): a token that is not a number, or
//    a value above 65535, ends the load there; a length from 33 to 65535
//    skips the record.
//  - A network that is not a strict dotted quad skips the record.
//  - Every run of digits in the AS field is one AS number ("701_702" and
//    "701,702" both give {701, 702}); a field without digits gives the empty
//    set, and a run above 4294967295 is left out of the set.
//  - A prefix given twice keeps the set of its last record.
// The loaded table is then coalesced once, as Ipv4Routes::Coalesce() does. A
// load always replaces the old content, also when it fails; damaged gzip data
// ends it, keeping the records read before the damage.
//
// The database file (Save, Load) is the table's stream serialization and
// nothing else: the 33 sections of mask lengths 0 to 32, each a count and
// that many (address, AS set) entries, big-endian; no header, no trailer.
#ifndef RAVEK_OSTREL_IPV4NET2ASDB_HH
#define RAVEK_OSTREL_IPV4NET2ASDB_HH

#include <cstdint>
#include <set>
#include <string>

#include "libRavek/RavekIpv4Routes.hh"

namespace Ravek::Ostrel {

class Ipv4Net2ASDb {
public:
  using NetASes = Ipv4Routes<std::set<uint32_t>>;

  // Replaces the content from a RouteViews file; true when the database then
  // holds at least one entry.
  bool LoadCAIDARouteViews(const std::string& path);

  // Reads the database file. True when the whole table was read; bytes after
  // it are not looked at. Each section replaces the entries of its mask
  // length; a short or damaged file stops the reading at the section where it
  // fails, which keeps the entries completely read, while the sections after
  // it keep their old entries. A file that cannot be opened changes nothing.
  bool Load(const std::string& path);

  // Writes the database file. True only when every byte reached the file
  // (flushed, synced and closed) and it took its place; on false the path
  // holds what it held before, with the in-place exceptions below.
  //
  // A regular file, or a path that names nothing yet, is replaced whole
  // through Ravek::AtomicFile (RavekAtomicFile.hh): the table goes to a
  // temporary file "NAME.tmp.XXXXXX" beside it (XXXXXX random, unique to
  // the save), which is synced and renamed over NAME; the directory is
  // synced after. A program reading the path meanwhile sees the old table or
  // the new one, whole. A save killed on the way may leave its temporary
  // file; later saves leave such files alone, as they may be another save's
  // in progress. The file keeps its permission bits, and its owner and group
  // where the process may set them; a new file gets 0666 less the umask. A
  // symbolic link stays and the file it leads to is replaced; other hard
  // links to the old file keep the old table.
  //
  // Written in place, as an ordinary create-or-truncate write: a path that
  // is not a regular file (a device such as /dev/full, /dev/stdout, a FIFO),
  // and a writable file whose directory does not take new files or which
  // cannot be renamed over (another user's file in a sticky directory, a
  // file mounted on its own); a failure then leaves the file partly written.
  // An existing file the process may not write is a failure and stays as it
  // is.
  bool Save(const std::string& path) const;

  const NetASes& Entries() const { return _netASes; }

private:
  NetASes _netASes;
};

}  // namespace Ravek::Ostrel

#endif
