// Ipv4Net2ASDb: the prefix-to-origin-AS database. For each IPv4 prefix, the
// set of AS numbers that originate it.
//
// Filled from a CAIDA RouteViews prefix-to-AS file (LoadCAIDARouteViews): gzip
// text, one record per line (see libRavek/RavekRouteViewsScanner.hh):
//
//     network  mask-length  AS-field        e.g.  "1.0.4.0<TAB>24<TAB>56203"
//
//  - Fields are separated by space, \t, \v, \f or \r; lines end at \n.
//  - A line that is not exactly these three fields, with a strict dotted-quad
//    network and a mask length of plain decimal digits from 0 to 32, is
//    skipped and counted; reading goes on with the next line. IPv6 records
//    ("2001:200::<TAB>32<TAB>2500") are such lines: the database is IPv4 only.
//    Empty lines are ignored.
//  - Every run of digits in the AS field is one AS number ("701_702" and
//    "701,702" both give {701, 702}); a field without digits gives the empty
//    set, and a run above 4294967295 is left out of the set.
//  - A prefix given twice keeps the set of its last record.
// The loaded table is then coalesced once, as Ipv4Routes::Coalesce() does.
//
// The gzip file must be whole: one or more complete, intact members and
// nothing else (see libRavek/RavekCompressedText.hh). Several members read as one
// text. A file that cannot be read, is not gzip, or is damaged or truncated
// anywhere fails the load, whatever was read before the damage. A load always
// replaces the old content; after a failed load the database is empty.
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

#include "libRavek/RavekRouteViewsReport.hh"

namespace Ravek::Ostrel {

class Ipv4Net2ASDb {
public:
  using NetASes = Ipv4Routes<std::set<uint32_t>>;

  // Replaces the content from a RouteViews file. True when the whole file
  // was read and the database then holds at least one entry; skipped lines
  // do not make it false. On false the database is empty.
  bool LoadCAIDARouteViews(const std::string& path);
  // The same, also telling what was read and skipped, and why the file was
  // not read whole when it was not.
  bool LoadCAIDARouteViews(const std::string& path, RouteViewsLoadReport& report);

  // Reads the database file. True when the whole table was read; bytes after
  // it are not looked at. Each section replaces the entries of its mask
  // length; a short or damaged file stops the reading at the section where it
  // fails, which keeps the entries completely read, while the sections after
  // it keep their old entries. A file that cannot be opened changes nothing.
  bool Load(const std::string& path);

  // Writes the database file. True only when every byte reached the file
  // (flushed, synced and closed) and it took its place; on false the path
  // holds what it held before (unless it is not a regular file, below).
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
  // A regular file is never written into: a writable file whose directory
  // does not take new files, or which cannot be renamed over (another
  // user's file in a sticky directory, a file mounted on its own), makes the
  // save fail and stays as it is. Only a path that is not a regular file (a
  // device such as /dev/full, /dev/stdout, a FIFO) is written in place, as
  // an ordinary open for writing; a failure then leaves it partly written.
  // An existing file the process may not write is a failure and stays as it
  // is.
  bool Save(const std::string& path) const;

  const NetASes& Entries() const { return _netASes; }

private:
  NetASes _netASes;
};

}  // namespace Ravek::Ostrel

#endif
