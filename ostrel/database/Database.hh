// Database: the Ostrel database (docs/ostrel-db-format.md) as tables to
// query. Write() turns the announced-routes tables of both families into the
// file's sections; Open() maps a file and gives its tables (Family()) as
// views over it in place. Queries are answered by the query engine
// (ostrel/queries/QueryEngine.hh), which reads these tables; this class
// opens, checks and writes them.
//
//     Ravek::Ostrel::Database db;
//     if (!db.Open("ostrel.db")) { ... Describe(db.LastFailure()) ... }
//     const auto& routes = db.Family<Ipv4Family>().routes;
//
// What a family holds (the sections of one family, each an array of
// little-endian fixed-size elements, entry i being the i-th announced prefix
// in prefix order):
//  - the announced table (AnnouncedRoutesView): networks, mask lengths,
//    origin set ids, parents, and the origin sets (OriginSetsView);
//  - the longest-match trie (LpmTrieView) whose route codes carry entry
//    indices, so that a longest match names the entry, hence its origins;
//  - the per-AS index (OriginIndexView): for every origin AS the entries it
//    announced.
// Write() builds the trie and the per-AS index from the table.
//
// Besides the families, a database may hold validated ROA payloads of both
// families (VrpSections.hh; both sections or neither, not required), and AS
// names (both sections or
// neither; they are not required): for AS numbers, a name, an organisation
// and a country, as records sorted by number that point into a text section.
// AsName() finds a number's record by binary search and checks its offsets
// against the text before it makes views of it.
//
// Cost of opening, and what is checked when. Open() reads the header and
// the directory (DbFile) and then only section sizes: every section of both
// families is present with its element size, the entry arrays have one
// element per entry, the offsets arrays one more than their sets, the trie's
// arrays the sizes of a trie, and the AS names sections both present or both
// absent. That is O(1): no table page is touched, so a run that answers one
// query faults in the pages that query reads and no others. The contents
// are not checked at open; instead every lookup checks each index it
// follows against its array (AnnouncedRoutesView, OriginSetsView,
// OriginIndexView and LpmTrieView do, and the query engine checks the
// trie's entry index and the per-AS entry indices), so that whatever the
// bytes of the file no query reads outside it or fails to end; a damaged
// table may give a wrong answer. Verify() reads everything: every checksum
// (DbFile::Verify), then every invariant of every table (the views' Check
// functions: offsets monotone and inside their arrays, set ids and parents
// and entry indices in range, every trie node's children and every leaf
// code inside the arrays; AS name records strictly ascending by number, each
// one's text inside the text section). A program that must not answer from
// a damaged file calls Verify() once after Open().
//
// The object is movable; the views live as long as it does.
#ifndef RAVEK_OSTREL_DATABASE_HH
#define RAVEK_OSTREL_DATABASE_HH

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekLpmIndex.hh>
#include <libRavek/RavekOriginIndex.hh>

#include "ostrel/inputs/AsNames.hh"
#include "ostrel/database/DbFile.hh"
#include "ostrel/database/History.hh"
#include "ostrel/database/VrpSections.hh"

namespace Ravek::Ostrel {

// The tables of one family, as views: the database's over its file, and
// the query engine's over whichever source it answers from.
template <typename F>
struct FamilyTables {
  AnnouncedRoutesView<F> routes;
  LpmTrieView<F> trie;   // route codes carry indices of routes' entries
  OriginIndexView ases;  // for every origin AS the entries it announced
};

// A query text: an address or a prefix of either family.
struct DatabaseQuery {
  unsigned family = 0;  // 4 or 6; 0 when the text is neither
  bool isPrefix = false;
  Ipv4Family::Key v4 = 0;
  Ipv6Family::Key v6{};
  unsigned length = 0;  // the mask length of a prefix; the family's width for an address

  // Parses "192.0.2.1", "192.0.2.0/24", "2001:db8::1", "2001:db8::/32"
  // strictly (Ipv4Address, Ipv6Address and their prefixes); false when the
  // text is none of these. A prefix with host bits set is refused.
  static bool Parse(std::string_view text, DatabaseQuery& query);
};

// An AS's names, as views into the database (valid while it is open). Any
// of them may be empty.
struct DatabaseAsName {
  std::string_view name, organisation, country;
};

// An AS name record as the file stores it (16 bytes, little-endian): the
// name, the organisation and the country lie one after another in the text
// section from text on.
struct DatabaseAsNameRecord {
  uint32_t number;
  uint32_t text;
  uint16_t nameLength;
  uint16_t organisationLength;
  uint16_t countryLength;
  uint16_t reserved;
};

// The history sections a database of several dates holds (History.hh):
// none when dates is empty.
struct DatabaseHistoryData {
  std::span<const DbHistoryDate> dates;
  HistoryFamilyView<Ipv4Family>::Arrays ipv4;
  HistoryFamilyView<Ipv6Family>::Arrays ipv6;
};

class Database {
public:
  Database() = default;
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Writes a database of both tables (either may be empty) to path,
  // atomically (DbFileWriter; the file read back must pass Verify() before
  // it replaces path), and with names the AS names sections (in any
  // order; a number given twice keeps its last entry; no names, no
  // sections). False, with path as it was and the failure as a record, when
  // the write fails (the writer's, DbFileWriter::LastFailure) or the format
  // cannot hold the tables (status Refused): a table too large for the
  // trie's value ids, a name, organisation or country longer than 65535
  // bytes, the names' text over 4 GiB.
  static bool Write(const std::string& path, const AnnouncedRoutesView<Ipv4Family>& ipv4,
                    const AnnouncedRoutesView<Ipv6Family>& ipv6, std::span<const AsNameEntry> names,
                    DbProvenance provenance, Failure& failure, const DatabaseVrps& vrps = {},
                    const DatabaseHistoryData& history = {});
  static bool Write(const std::string& path, const AnnouncedRoutesView<Ipv4Family>& ipv4,
                    const AnnouncedRoutesView<Ipv6Family>& ipv6, DbProvenance provenance, Failure& failure)
  {
    return Write(path, ipv4, ipv6, {}, std::move(provenance), failure);
  }

  // Maps path and checks its header, directory and section sizes (see
  // above). False, with LastFailure() set, when it is not a database this
  // reader can answer from.
  bool Open(const std::string& path);
  // The same for bytes the caller keeps unchanged while this object lives,
  // aligned to 64 bytes.
  bool OpenBytes(std::span<const std::byte> bytes, std::string name);
  // Every checksum and every table invariant; false with LastFailure()
  // naming the first damage. The one verification of a database: "ostrel check",
  // --verify and Python's verify=True all call it.
  bool Verify();
  // After a failed Verify(), every damaged part found, one message each:
  // each damaged section (DbFile::Damage), or else the table invariant that
  // fails. LastFailure() is the first.
  const std::vector<std::string>& Damage() const { return _damage; }
  // Why the last Open() or Verify() failed, as a record (the file's own,
  // DbFile::LastFailure, or a table's: status Malformed at open, Damaged
  // at verification); Describe() words it.
  const Failure& LastFailure() const { return _failure; }

  const DbFile& File() const { return _file; }

  // The tables of family F, valid while this object lives (empty before a
  // successful Open()).
  template <typename F>
  const FamilyTables<F>& Family() const
  {
    if constexpr (F::Bits == 32)
      return _ipv4;
    else
      return _ipv6;
  }

  // Whether the database holds AS names.
  bool HasNames() const { return !_nameRecords.empty(); }
  // The names of asNumber; nullopt when the database has none for it (or
  // its record points outside the text, which only a damaged file does).
  std::optional<DatabaseAsName> AsName(uint32_t asNumber) const;
  // The number of ASes with names.
  size_t NameCount() const { return _nameRecords.size(); }

  // Whether the database holds VRPs (VrpSections.hh; both sections, maybe
  // empty), and the records of family F, in place, unchecked: DecodeVrps
  // leaves out a damaged one, Verify() refuses it.
  bool HasVrps() const { return _vrps.present; }
  template <typename F>
  std::span<const DbVrpRecord<F>> VrpRecords() const
  {
    if constexpr (F::Bits == 32)
      return _vrps.ipv4;
    else
      return _vrps.ipv6;
  }

  // Whether the database holds several dates (the history sections), and
  // its history, in place, checked at open for sizes only (History.hh).
  bool HasHistory() const { return !_history.dates.empty(); }
  const DatabaseHistory& History() const { return _history; }

private:
  template <typename F>
  bool OpenFamily(FamilyTables<F>& family);
  template <typename F>
  bool CheckFamily(const FamilyTables<F>& family);
  bool OpenNames();
  bool CheckNames();
  bool OpenVrps();  // VrpSections.cc
  bool CheckVrps();
  template <typename F>
  bool OpenHistoryFamily(HistoryFamilyView<F>& view);
  bool OpenHistory();
  bool CheckHistory();
  bool CheckTables();
  bool Fail(const std::string& reason);
  bool Damaged(const std::string& reason, std::optional<uint64_t> offset = std::nullopt);

  DbFile _file;
  FamilyTables<Ipv4Family> _ipv4;
  FamilyTables<Ipv6Family> _ipv6;
  std::span<const DatabaseAsNameRecord> _nameRecords;
  std::string_view _nameText;
  Failure _failure;
  struct {
    bool present = false;
    std::span<const DbVrpRecord<Ipv4Family>> ipv4;
    std::span<const DbVrpRecord<Ipv6Family>> ipv6;
  } _vrps;
  std::vector<std::string> _damage;
  DatabaseHistory _history;
};

}  // namespace Ravek::Ostrel

#endif
