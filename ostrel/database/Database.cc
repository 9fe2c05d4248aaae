/*
 * Writes an Ostrel database from finished tables, opens one as views over the file's own bytes,
 * and checks and queries it. Write builds the derived indexes, hands every array to a DbFileWriter
 * and has the result opened and checked before it replaces the old file. Opening tests only that
 * sections are there and their sizes agree; Verify goes through the checksums and then the content
 * of the tables. The views point into the file's bytes, so they hold only while the file stays
 * open. DatabaseQuery::Parse stands apart and turns query text into an address or prefix.
 */
#include "ostrel/database/Database.hh"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <numeric>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "ostrel/database/DbFileWriter.hh"
#include "ostrel/inputs/VrpReader.hh"

namespace Ravek::Ostrel {

// The sections hold the in-memory arrays as they are.
static_assert(std::endian::native == std::endian::little, "the file's integers are little-endian");
// Unique object representations mean no padding bytes, so the bytes stored depend on nothing but
// the field values.
static_assert(sizeof(Ipv4Family::Key) == 4 && std::has_unique_object_representations_v<Ipv4Family::Key>);
static_assert(sizeof(Ipv6Family::Key) == 16 && std::has_unique_object_representations_v<Ipv6Family::Key>);
static_assert(sizeof(DatabaseAsNameRecord) == 16 && std::has_unique_object_representations_v<DatabaseAsNameRecord>);

namespace {

// The section kinds of a family (the low 16 bits of the type).
enum Kind : uint32_t {
  kNetworks = 0x0001,
  kSetOffsets = 0x0002,
  kSetNumbers = 0x0003,
  kLengths = 0x0004,
  kSetIds = 0x0005,
  kParents = 0x0006,
  kLpmDirect = 0x0010,
  kLpmNodes = 0x0011,
  kLpmLeaves = 0x0012,
  kAsNumbers = 0x0020,
  kAsOffsets = 0x0021,
  kAsEntries = 0x0022,
  // The history kinds share the block from 0x0040 to 0x004f. OpenHistory finds them by that
  // pattern, so a new history kind has to stay inside it.
  kHistoryNetworks = 0x0040,
  kHistoryLengths = 0x0041,
  kHistoryParents = 0x0042,
  kHistoryRunOffsets = 0x0043,
  kHistoryRuns = 0x0044,
  kHistorySetOffsets = 0x0045,
  kHistorySetNumbers = 0x0046,
};

// Puts the family in the high 16 bits and the kind in the low 16: kParents is 0x40006 for IPv4 and
// 0x60006 for IPv6.
template <typename F>
DbSectionType TypeOf(Kind kind)
{
  constexpr uint32_t family = F::Bits == 32 ? 4 : 6;
  return static_cast<DbSectionType>((family << 16) | kind);
}

// Arrays of more than a page start on a page of their own.
constexpr size_t kPageAlignFrom = 4096;

// Adds a section marked as required. The test is "more than a page": an array of exactly 4096
// bytes keeps the ordinary section alignment, one of 4100 bytes starts on a page.
template <typename T>
void Add(DbFileWriter& writer, DbSectionType type, std::span<const T> elements)
{
  writer.AddArray(type, elements, kDbSectionRequired,
                  elements.size_bytes() > kPageAlignFrom ? kDbPageAlignment : kDbSectionAlignment);
}

// Like Add, but with no required flag, for sections a reader may pass over.
template <typename T>
void AddOptional(DbFileWriter& writer, DbSectionType type, std::span<const T> elements)
{
  writer.AddArray(type, elements, 0, elements.size_bytes() > kPageAlignFrom ? kDbPageAlignment : kDbSectionAlignment);
}

// Hands over all seven arrays even when the family has no history entries, because
// OpenHistoryFamily refuses a file with dates that lacks one of them.
template <typename F>
void AddHistory(DbFileWriter& writer, const typename HistoryFamilyView<F>::Arrays& history)
{
  AddOptional(writer, TypeOf<F>(kHistoryNetworks), history.networks);
  AddOptional(writer, TypeOf<F>(kHistoryLengths), history.lengths);
  AddOptional(writer, TypeOf<F>(kHistoryParents), history.parents);
  AddOptional(writer, TypeOf<F>(kHistoryRunOffsets), history.runOffsets);
  AddOptional(writer, TypeOf<F>(kHistoryRuns), history.runs);
  AddOptional(writer, TypeOf<F>(kHistorySetOffsets), history.setOffsets);
  AddOptional(writer, TypeOf<F>(kHistorySetNumbers), history.setNumbers);
}

// What Write keeps alive for one family until the file is written.
template <typename F>
struct FamilyIndexes {
  OriginIndex ases;
  LpmTrie<F> trie;
};

// Derives the longest-match trie and the AS index from one announced table. The size is tested
// first, so a table that is too large fails before anything is built.
template <typename F>
bool BuildIndexes(const AnnouncedRoutesView<F>& table, FamilyIndexes<F>& out, std::string& error)
{
  using Trie = LpmTrie<F>;
  // Trie values are entry indexes from 0 to MaxValueId, so one more than MaxValueId entries still
  // fit.
  if (table.Size() > size_t{Trie::MaxValueId} + 1) {
    error = std::string(F::Name) + " table: " + std::to_string(table.Size()) +
            " prefixes, more than the longest-match index holds (" + std::to_string(size_t{Trie::MaxValueId} + 1) + ")";
    return false;
  }
  std::vector<typename Trie::Route> routes;
  routes.reserve(table.Size());
  // The value stored with a route is its index i in the table, which lets a trie match lead
  // straight to that entry's row in the other columns.
  for (uint32_t i : table.Entries())
    routes.push_back({table.Network(i), static_cast<uint8_t>(table.Length(i)), i});
  // An empty family keeps the empty trie, whose direct array takes no bytes.
  if (!routes.empty())
    out.trie.Build(std::move(routes));
  out.ases = OriginIndex(table);
  return true;
}

// Adds the family's twelve sections, empty ones included, since OpenFamily fails on any that is
// missing. The index arrays come from indexes, which must outlive the writing.
template <typename F>
void AddFamily(DbFileWriter& writer, const AnnouncedRoutesView<F>& table, const FamilyIndexes<F>& indexes)
{
  const auto& data = table.Data();
  Add(writer, TypeOf<F>(kNetworks), data.networks);
  Add(writer, TypeOf<F>(kLengths), data.lengths);
  Add(writer, TypeOf<F>(kSetIds), data.originSetIds);
  Add(writer, TypeOf<F>(kParents), data.parents);
  Add(writer, TypeOf<F>(kSetOffsets), table.Sets().Offsets());
  Add(writer, TypeOf<F>(kSetNumbers), table.Sets().AllNumbers());
  Add(writer, TypeOf<F>(kLpmDirect), indexes.trie.DirectArray());
  Add(writer, TypeOf<F>(kLpmNodes), indexes.trie.NodeArray());
  Add(writer, TypeOf<F>(kLpmLeaves), indexes.trie.LeafArray());
  Add(writer, TypeOf<F>(kAsNumbers), indexes.ases.Origins());
  Add(writer, TypeOf<F>(kAsOffsets), indexes.ases.Offsets());
  Add(writer, TypeOf<F>(kAsEntries), indexes.ases.AllEntries());
}

// The AS names sections: records in ascending number order, the last entry
// of a number kept, and the text they point into. Entries with the same
// three texts share them (registries give one text to whole blocks of
// numbers).
struct NameSections {
  std::vector<DatabaseAsNameRecord> records;
  std::string text;
};

// Sorts positions rather than the entries, which belong to the caller, then writes one record per
// AS number and each distinct triple of texts once.
bool BuildNames(std::span<const AsNameEntry> names, NameSections& out, std::string& error)
{
  std::vector<size_t> order(names.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // The stable sort keeps entries of one number in the order given, which makes the last one win
  // below. For AS5 "a", AS3 "b", AS5 "c" the order is 1, 0, 2: entry 0 is skipped because entry 2
  // follows with the same number, and AS5 gets "c".
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a].number < names[b].number; });
  std::unordered_map<std::string, uint32_t> placed;
  std::string key;
  out.records.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    const AsNameEntry& entry = names[order[k]];
    if (k + 1 < order.size() && names[order[k + 1]].number == entry.number)
      continue;  // a later entry of the number holds
    // The record stores each length in 16 bits, so a longer text would be cut without notice by
    // the casts below.
    for (const std::string* part : {&entry.name, &entry.organisation, &entry.country})
      if (part->size() > UINT16_MAX) {
        error = "AS names: a text of AS" + std::to_string(entry.number) + " is " + std::to_string(part->size()) +
                " bytes long, more than 65535";
        return false;
      }
    // The key starts with the lengths of name and organisation, two bytes each, so that "ab" + "c"
    // and "a" + "bc" stay apart. The country needs no length, being whatever is left. A name of
    // 300 bytes gives the bytes 0x2c, 0x01.
    key.assign(1, static_cast<char>(entry.name.size() & 0xff));
    key += static_cast<char>(entry.name.size() >> 8);
    key += static_cast<char>(entry.organisation.size() & 0xff);
    key += static_cast<char>(entry.organisation.size() >> 8);
    key += entry.name;
    key += entry.organisation;
    key += entry.country;
    auto [at, added] = placed.try_emplace(key, 0);
    if (added) {
      // key.size() - 4 is the length of the three texts without the four length bytes. Testing the
      // end, not the start, keeps the whole triple within 32-bit offsets.
      if (out.text.size() + key.size() - 4 > UINT32_MAX) {
        error = "AS names: more than 4 GiB of text";
        return false;
      }
      // Replaces the 0 put in by try_emplace, and must come before the appends, which move the end
      // of the text.
      at->second = static_cast<uint32_t>(out.text.size());
      out.text += entry.name;
      out.text += entry.organisation;
      out.text += entry.country;
    }
    // A repeated triple takes the offset of its first use, so several records can point at the
    // same text.
    out.records.push_back({entry.number, at->second, static_cast<uint16_t>(entry.name.size()),
                           static_cast<uint16_t>(entry.organisation.size()), static_cast<uint16_t>(entry.country.size()),
                           0});
  }
  return true;
}

}  // namespace

// Builds every index first, so that input the format cannot hold is refused before a writer
// exists. The indexes and encoded arrays are locals of this function and stay alive until
// writer.Write returns.
bool Database::Write(const std::string& path, const AnnouncedRoutesView<Ipv4Family>& ipv4,
                     const AnnouncedRoutesView<Ipv6Family>& ipv6, std::span<const AsNameEntry> names,
                     DbProvenance provenance, Failure& failure, const DatabaseVrps& vrps,
                     const DatabaseHistoryData& history)
{
  FamilyIndexes<Ipv4Family> v4;
  FamilyIndexes<Ipv6Family> v6;
  NameSections nameSections;
  std::string error;
  if (!BuildIndexes(ipv4, v4, error) || !BuildIndexes(ipv6, v6, error) || !BuildNames(names, nameSections, error)) {
    // Tables this format cannot hold: nothing is written, and the reason
    // ("AS names: more than 4 GiB of text") is the message.
    failure = {FailureStatus::Refused, path, std::nullopt, error, FailureWording::ReasonWhole};
    return false;
  }
  DbFileWriter writer;
  AddFamily(writer, ipv4, v4);
  AddFamily(writer, ipv6, v6);
  if (!nameSections.records.empty()) {
    // Not required: a reader that skips them answers everything but names.
    writer.AddArray(DbSectionType::AsNameRecords, std::span<const DatabaseAsNameRecord>(nameSections.records), 0,
                    nameSections.records.size() * sizeof(DatabaseAsNameRecord) > kPageAlignFrom ? kDbPageAlignment
                                                                                               : kDbSectionAlignment);
    writer.AddArray(DbSectionType::AsNameText, std::span<const char>(nameSections.text));
  }
  // Not required either: a reader that skips them answers everything but
  // validity.
  const auto vrps4 = vrps.present ? EncodeVrps(vrps.ipv4) : std::vector<DbVrpRecord<Ipv4Family>>();
  // Encoded outside the if below so that the arrays live until the file is written.
  const auto vrps6 = vrps.present ? EncodeVrps(vrps.ipv6) : std::vector<DbVrpRecord<Ipv6Family>>();
  // Both sections are added even when they hold no record, which keeps a database whose VRP set is
  // empty apart from one that was given none.
  if (vrps.present) {
    writer.AddArray(DbSectionType::Ipv4Vrps, std::span<const DbVrpRecord<Ipv4Family>>(vrps4));
    writer.AddArray(DbSectionType::Ipv6Vrps, std::span<const DbVrpRecord<Ipv6Family>>(vrps6));
  }
  if (!history.dates.empty()) {
    // Not required: a reader that skips them answers as of the latest date,
    // whose tables are the sections above.
    writer.SetMinorVersion(kDbHistoryMinorVersion);
    // The dates go in together with the history of both families, as OpenHistory accepts all of
    // these sections or none.
    writer.AddArray(DbSectionType::HistoryDates, history.dates);
    AddHistory<Ipv4Family>(writer, history.ipv4);
    AddHistory<Ipv6Family>(writer, history.ipv6);
  }
  writer.SetProvenance(std::move(provenance));
  // The writer has checked every checksum of the file read back; its tables
  // must hold every invariant too before it replaces the old file.
  writer.SetReadBackCheck([](const DbFile& file, std::string& reason) {
    // Opens the bytes just written as a reader would and checks the table content. It calls
    // CheckTables and not Verify, which would go through the checksums a second time. Only the
    // reason is passed on; the name is left empty here.
    Database db;
    if (db.OpenBytes(file.Data(), "") && db.CheckTables())
      return true;
    reason = db.LastFailure().reason;
    return false;
  });
  if (!writer.Write(path)) {
    failure = writer.LastFailure();
    return false;
  }
  return true;
}

// A table's failure at open: its sections are not what a database holds.
bool Database::Fail(const std::string& reason)
{
  // Takes the name before the file is closed, then drops every view, because they point into bytes
  // that Close may release. A database that failed here answers nothing. It returns false so that
  // callers can return its result directly.
  _failure = {FailureStatus::Malformed, _file.Name(), std::nullopt, reason, FailureWording::ReasonPlaced};
  _file.Close();
  _ipv4 = {};
  _ipv6 = {};
  _nameRecords = {};
  _nameText = {};
  _vrps = {};
  _history = {};
  return false;
}

// Names are optional, but records and text only make sense together: neither is a database without
// names, one alone is an error.
bool Database::OpenNames()
{
  const DbSection* records = _file.Find(DbSectionType::AsNameRecords);
  const DbSection* text = _file.Find(DbSectionType::AsNameText);
  if (records == nullptr && text == nullptr)
    return true;
  if (records == nullptr || text == nullptr)
    return Fail(std::string(records == nullptr ? "AS name text without AS name records"
                                               : "AS name records without AS name text"));
  // DbFile checked the element sizes; only a misaligned buffer fails here.
  const auto array = _file.Array<DatabaseAsNameRecord>(DbSectionType::AsNameRecords);
  if (!array)
    return Fail("AS name records: not an array of " + std::to_string(sizeof(DatabaseAsNameRecord)) +
                "-byte records in place");
  const auto bytes = _file.Bytes(*text);
  // Both are views into the file, not copies.
  _nameRecords = *array;
  _nameText = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return true;
}

// A table's failure at verification: its content breaks an invariant.
bool Database::Damaged(const std::string& reason, std::optional<uint64_t> offset)
{
  // Unlike Fail, this leaves the file open and the views in place, and records only what is wrong.
  _failure = {FailureStatus::Damaged, _file.Name(), offset, reason, FailureWording::ReasonPlaced};
  return false;
}

// Checks what AsName relies on: numbers strictly ascending, for its binary search, and every text
// inside the text section. A failure gives the file offset of the record at fault.
bool Database::CheckNames()
{
  const DbSection* records = _file.Find(DbSectionType::AsNameRecords);
  const uint64_t recordsAt = records != nullptr ? records->offset : 0;
  for (size_t i = 0; i < _nameRecords.size(); ++i) {
    const DatabaseAsNameRecord& r = _nameRecords[i];
    const std::string what = "AS name records: record " + std::to_string(i) + " (AS" + std::to_string(r.number) + ")";
    const uint64_t at = recordsAt + i * sizeof(DatabaseAsNameRecord);
    if (i > 0 && r.number <= _nameRecords[i - 1].number)
      return Damaged(what + " is not above the one before it", at);
    // Summed in 64 bits, because in 32 bits an offset of 4294967290 with 10 bytes of text would
    // wrap to 4 and pass the test.
    const uint64_t end = uint64_t{r.text} + r.nameLength + r.organisationLength + r.countryLength;
    if (end > _nameText.size())
      return Damaged(what + ": its text ends at " + std::to_string(end) + ", past the " +
                       std::to_string(_nameText.size()) + " bytes of the AS name text",
                     at);
  }
  return true;
}

// Finds the record by binary search and returns views into the file's text, valid only while the
// database stays open. An unknown number gives nullopt.
std::optional<DatabaseAsName> Database::AsName(uint32_t asNumber) const
{
  const auto it = std::lower_bound(_nameRecords.begin(), _nameRecords.end(), asNumber,
                                   [](const DatabaseAsNameRecord& r, uint32_t n) { return r.number < n; });
  if (it == _nameRecords.end() || it->number != asNumber)
    return std::nullopt;
  const uint64_t end = uint64_t{it->text} + it->nameLength + it->organisationLength + it->countryLength;
  // Tested again here because opening does not run CheckNames, so a file that was never verified
  // can reach this point with an offset past the text.
  if (end > _nameText.size())
    return std::nullopt;
  const std::string_view text = _nameText.substr(it->text);
  // The three texts lie end to end with no separator. With text 100 and lengths 5, 4 and 2, the
  // name is bytes 100 to 104, the organisation 105 to 108 and the country 109 to 110.
  return DatabaseAsName{text.substr(0, it->nameLength), text.substr(it->nameLength, it->organisationLength),
                        text.substr(size_t{it->nameLength} + it->organisationLength, it->countryLength)};
}

// Maps the family's sections and tests only that their counts agree, so the cost of opening does
// not grow with the number of entries in these tests; CheckFamily reads the content. The family's
// views are set at the end, once every test has passed.
template <typename F>
bool Database::OpenFamily(FamilyTables<F>& family)
{
  // A section of the family as an array of T; nullopt (and the failure
  // noted) when it is missing or has another element size.
  std::string missing;
  // The pointer argument only tells the lambda its element type and is never read. The first
  // section that fails is the one reported; later calls go on with empty spans until missing is
  // tested.
  auto array = [&]<typename T>(Kind kind, T*) -> std::span<const T> {
    const DbSectionType type = TypeOf<F>(kind);
    auto elements = _file.Array<T>(type);
    if (!elements) {
      if (missing.empty()) {
        const DbSection* section = _file.Find(type);
        missing = DbSectionName(type) + (section == nullptr ? ": missing"
                                                            : ": element size " + std::to_string(section->elementSize) +
                                                                ", not " + std::to_string(sizeof(T)));
      }
      return {};
    }
    return *elements;
  };
  using Key = typename F::Key;
  typename AnnouncedRoutesView<F>::Arrays arrays;
  arrays.networks = array(kNetworks, static_cast<Key*>(nullptr));
  arrays.lengths = array(kLengths, static_cast<uint8_t*>(nullptr));
  arrays.originSetIds = array(kSetIds, static_cast<uint32_t*>(nullptr));
  arrays.parents = array(kParents, static_cast<uint32_t*>(nullptr));
  const auto setOffsets = array(kSetOffsets, static_cast<uint32_t*>(nullptr));
  const auto setNumbers = array(kSetNumbers, static_cast<uint32_t*>(nullptr));
  const auto direct = array(kLpmDirect, static_cast<uint32_t*>(nullptr));
  const auto nodes = array(kLpmNodes, static_cast<LpmDetail::Node*>(nullptr));
  const auto leaves = array(kLpmLeaves, static_cast<uint32_t*>(nullptr));
  const auto asNumbers = array(kAsNumbers, static_cast<uint32_t*>(nullptr));
  const auto asOffsets = array(kAsOffsets, static_cast<uint32_t*>(nullptr));
  const auto asEntries = array(kAsEntries, static_cast<uint32_t*>(nullptr));
  if (!missing.empty())
    return Fail(missing);

  const size_t n = arrays.networks.size();
  const std::string name = F::Bits == 32 ? "ipv4" : "ipv6";
  // NoEntry is kept as a marker for "no entry", so a real index must never reach it.
  if (n >= AnnouncedRoutesView<F>::NoEntry)
    return Fail(name + " entries: more than 2^32 - 2");
  if (arrays.lengths.size() != n || arrays.originSetIds.size() != n || arrays.parents.size() != n)
    return Fail(name + " entries: the entry sections differ in element count");
  if (setOffsets.size() > UINT32_MAX || setNumbers.size() > UINT32_MAX || asNumbers.size() > UINT32_MAX ||
      asEntries.size() > UINT32_MAX)
    return Fail(name + ": a section of more than 2^32 - 1 elements");
  if (setOffsets.empty() && n != 0)
    return Fail(name + " origin-set offsets: none, for " + std::to_string(n) + " entries");
  // AS number i owns the entries from offset i to offset i + 1, so 3 numbers need 4 offsets. With
  // no numbers, either no offsets or a single one is accepted.
  if (asNumbers.empty() ? asOffsets.size() > 1 : asOffsets.size() != asNumbers.size() + 1)
    return Fail(name + " AS prefix offsets: " + std::to_string(asOffsets.size()) + " for " +
                std::to_string(asNumbers.size()) + " AS numbers");
  // The sizes are tested on a local view before it becomes the family's, so lookups never run on
  // arrays whose sizes do not fit together.
  LpmTrieView<F> trie(direct, nodes, leaves);
  std::string why;
  if (!trie.CheckSizes(why))
    return Fail(name + " longest-match index: " + why);
  family.routes = AnnouncedRoutesView<F>(arrays, OriginSetsView(setOffsets, setNumbers));
  family.ases = OriginIndexView(asNumbers, asOffsets, asEntries);
  family.trie = trie;
  return true;
}

// Clears the old tables first, then runs the steps in order and stops at the first that fails.
// Success says that the sections fit together, not that their content is right; that takes Verify.
bool Database::Open(const std::string& path)
{
  _failure = {};
  _damage.clear();
  _ipv4 = {};
  _ipv6 = {};
  _nameRecords = {};
  _nameText = {};
  if (!_file.Open(path)) {
    _failure = _file.LastFailure();
    return false;
  }
  return OpenFamily(_ipv4) && OpenFamily(_ipv6) && OpenNames() && OpenVrps() && OpenHistory();
}

// The same steps as Open for a file already in memory. The name is the one failures carry.
bool Database::OpenBytes(std::span<const std::byte> bytes, std::string name)
{
  _failure = {};
  _damage.clear();
  _ipv4 = {};
  _ipv6 = {};
  _nameRecords = {};
  _nameText = {};
  if (!_file.OpenBytes(bytes, std::move(name))) {
    _failure = _file.LastFailure();
    return false;
  }
  return OpenFamily(_ipv4) && OpenFamily(_ipv6) && OpenNames() && OpenVrps() && OpenHistory();
}

// The announced table is checked first because the AS index and the trie are then checked against
// its entry count: both refer to entries by index.
template <typename F>
bool Database::CheckFamily(const FamilyTables<F>& family)
{
  const std::string name = F::Bits == 32 ? "ipv4" : "ipv6";
  std::string why;
  if (!family.routes.Check(why))
    return Damaged(name + " announced table: " + why);
  if (!family.ases.Check(family.routes.Size(), why))
    return Damaged(name + " AS index: " + why);
  if (!family.trie.Check(family.routes.Size(), why))
    return Damaged(name + " longest-match index: " + why);
  return true;
}

// Checksums come before tables, so a changed byte is reported as such and not as some broken
// invariant it led to. The damage list is the file's own when checksums fail, and a single line
// when a table does, since CheckTables stops at its first failure.
bool Database::Verify()
{
  _damage.clear();
  if (!_file.IsOpen()) {
    _failure = {FailureStatus::Refused, "", std::nullopt, "no database open", FailureWording::ReasonWhole};
    _damage.push_back(Describe(_failure));
    return false;
  }
  if (!_file.Verify()) {
    _failure = _file.LastFailure();
    _damage = _file.Damage();
    return false;
  }
  if (!CheckTables()) {
    _damage.push_back(Describe(_failure));
    return false;
  }
  return true;
}

// The history sections: all of both families and the dates, or none; the
// entry columns of one count, n + 1 run offsets. Sizes only: the content is
// checked by each query as it reads it, and by CheckHistory.
template <typename F>
bool Database::OpenHistoryFamily(HistoryFamilyView<F>& view)
{
  const std::string name = F::Bits == 32 ? "ipv4" : "ipv6";
  typename HistoryFamilyView<F>::Arrays arrays;
  std::string missing;
  // Takes the element type from the span it fills, and notes only the first section that cannot be
  // used.
  const auto array = [&]<typename T>(Kind kind, std::span<const T>& out) {
    const DbSectionType type = TypeOf<F>(kind);
    if (auto elements = _file.Array<T>(type))
      out = *elements;
    else if (missing.empty())
      missing = DbSectionName(type) + (_file.Find(type) == nullptr ? ": missing" : ": not an array in place");
  };
  array(kHistoryNetworks, arrays.networks);
  array(kHistoryLengths, arrays.lengths);
  array(kHistoryParents, arrays.parents);
  array(kHistoryRunOffsets, arrays.runOffsets);
  array(kHistoryRuns, arrays.runs);
  array(kHistorySetOffsets, arrays.setOffsets);
  array(kHistorySetNumbers, arrays.setNumbers);
  if (!missing.empty())
    return Fail(missing + " in a file with history dates");
  const size_t n = arrays.networks.size();
  if (n >= AnnouncedRoutesView<F>::NoEntry || arrays.runs.size() > UINT32_MAX ||
      arrays.setOffsets.size() > UINT32_MAX || arrays.setNumbers.size() > UINT32_MAX)
    return Fail(name + " history: a section of more than 2^32 - 2 elements");
  if (arrays.lengths.size() != n || arrays.parents.size() != n)
    return Fail(name + " history entries: the entry sections differ in element count");
  // Entry i owns the runs from offset i to offset i + 1, hence n + 1 offsets: 4 for 3 entries. An
  // empty family may have none or one.
  if (n > 0 ? arrays.runOffsets.size() != n + 1 : arrays.runOffsets.size() > 1)
    return Fail(name + " history run offsets: " + std::to_string(arrays.runOffsets.size()) + " for " +
                std::to_string(n) + " entries");
  view = HistoryFamilyView<F>(arrays);
  return true;
}

// A file without dates is one without history, provided it has no history section either. The
// views are gathered in a local and kept only when both families open.
bool Database::OpenHistory()
{
  _history = {};
  const DbSection* dates = _file.Find(DbSectionType::HistoryDates);
  if (dates == nullptr) {
    // The mask drops the family in the high bits and the last hex digit, so 0x40043 and 0x60046
    // both give 0x0040. Kinds in that block that are not known are passed over.
    for (const DbSection& section : _file.Sections())
      if ((section.type & 0xfff0) == 0x0040 && DbSectionKindOf(section.type).known)
        return Fail(DbSectionName(section.type) + " without history dates");
    return true;
  }
  const auto array = _file.Array<DbHistoryDate>(DbSectionType::HistoryDates);
  if (!array || array->empty())
    return Fail("history dates: none, or not an array in place");
  if (array->size() > UINT32_MAX)
    return Fail("history dates: more than 2^32 - 1");
  DatabaseHistory history;
  history.dates = *array;
  if (!OpenHistoryFamily(history.ipv4) || !OpenHistoryFamily(history.ipv6))
    return false;
  _history = history;
  return true;
}

// Checks the dates before the families, whose runs are checked against the number of dates.
// Without history there is nothing to check.
bool Database::CheckHistory()
{
  if (!HasHistory())
    return true;
  const auto dates = _history.dates;
  for (size_t i = 0; i < dates.size(); ++i) {
    uint32_t date = 0;
    char text[16];
    // Padded to eight digits so that a small number reaches the parser in YYYYMMDD form: 101
    // becomes "00000101". The buffer also holds the ten digits of the largest 32-bit value.
    std::snprintf(text, sizeof text, "%08u", dates[i].date);
    // Strictly ascending dates also rule out duplicates, and only the two family bits may be set.
    if (!ParseVrpDate(text, date) || (dates[i].families & ~(kHistoryIpv4 | kHistoryIpv6)) != 0 ||
        (i > 0 && dates[i].date <= dates[i - 1].date))
      return Damaged("history dates: date " + std::to_string(i) + " (" + std::to_string(dates[i].date) +
                     ") is not a date above the one before it, or has reserved bits set");
  }
  std::string why;
  // The cast loses nothing, as OpenHistory refuses more than 2^32 - 1 dates.
  const uint32_t count = static_cast<uint32_t>(dates.size());
  if (!_history.ipv4.Check(count, why) || !_history.ipv6.Check(count, why))
    return Damaged(why);
  return true;
}

// Stops at the first failure, which is then the one in _failure. It does not look at checksums, so
// callers have those checked first.
bool Database::CheckTables()
{
  return CheckFamily(_ipv4) && CheckFamily(_ipv6) && CheckNames() && CheckVrps() && CheckHistory();
}

// A ':' anywhere makes the text IPv6, otherwise it is read as IPv4; a '/' makes it a prefix. The
// query is written only on success, so a failed parse leaves the caller's value as it was.
bool DatabaseQuery::Parse(std::string_view text, DatabaseQuery& query)
{
  DatabaseQuery q;
  const bool slash = text.find('/') != std::string_view::npos;
  q.isPrefix = slash;
  if (text.find(':') != std::string_view::npos) {
    q.family = 6;
    if (slash ? !Ipv6Family::ParsePrefix(text, q.v6, q.length) : !Ipv6Family::ParseAddress(text, q.v6))
      return false;
    if (!slash)
      q.length = Ipv6Family::Bits;
    // Refuses a prefix with bits set past its length instead of masking them off.
    if (Ipv6Family::Masked(q.v6, q.length) != q.v6)
      return false;
  } else {
    q.family = 4;
    if (slash ? !Ipv4Family::ParsePrefix(text, q.v4, q.length) : !Ipv4Family::ParseAddress(text, q.v4))
      return false;
    if (!slash)
      q.length = Ipv4Family::Bits;
    if (Ipv4Family::Masked(q.v4, q.length) != q.v4)
      return false;
  }
  query = q;
  return true;
}

}  // namespace Ravek::Ostrel
