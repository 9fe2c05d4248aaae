// Database: random tables of both families written, opened and queried
// through the query engine, every answer compared with a brute-force reading
// of the announced entries; empty families; AS names against a map of what was written, and damaged
// name records; and every byte of a small file changed: the file is then
// refused at open or by Verify(), and no query reads outside it (run under
// the sanitizers).
#include "ostrel/database/Database.hh"
#include "ostrel/queries/QueryEngine.hh"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DbFileSupport.hh"
#include "OstrelTestUtil.hh"
#include "RandomAnnouncedTable.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using OstrelTest::kAses;
using OstrelTest::RandomKey;
using OstrelTest::RandomTable;

// Gives the address just below key, which CompareFamily uses as a probe outside a network that
// starts at key. The IPv6 key is two halves, so a low half of zero borrows one from the high half:
// high 5, low 0 becomes high 4 with all low bits set. Zero has nothing below it and wraps to the
// highest address, which is still a valid probe.
template <typename F>
typename F::Key Before(const typename F::Key& key)
{
  if constexpr (F::Bits == 32)
    return key - 1;
  else
    return Ipv6Address(key.High() - (key.Low() == 0 ? 1 : 0), key.Low() - 1);
}

template <typename F>
bool Holds(const AnnouncedRoutesView<F>& t, uint32_t i, const typename F::Key& key, unsigned len)
{
  return t.Length(i) <= len && F::Masked(key, t.Length(i)) == t.Network(i);
}

// The longest entry holding key/len (at most len long), by scanning them all.
template <typename F>
uint32_t BruteCover(const AnnouncedRoutesView<F>& t, const typename F::Key& key, unsigned len)
{
  // NoEntry doubles as "nothing found yet", so it has to be tested before t.Length(best), which
  // would otherwise be asked for an entry that does not exist. Two different entries of one length
  // cannot both hold the same key, so the strict comparison leaves no ties to settle.
  uint32_t best = AnnouncedRoutesView<F>::NoEntry;
  for (uint32_t i : t.Entries())
    if (Holds(t, i, key, len) && (best == AnnouncedRoutesView<F>::NoEntry || t.Length(i) > t.Length(best)))
      best = i;
  return best;
}

// The entry got of the tables against the oracle's entry want: the same
// index, prefix and origins.
template <typename F>
void ExpectEntry(const AnnouncedRoutesView<F>& oracle, uint32_t want, const AnnouncedRoutesView<F>& routes,
                 uint32_t got, const std::string& what)
{
  // A failed ASSERT returns from this helper only, and the caller goes on to its next probe.
  // Stopping here keeps Prefix and Origins from being asked about an index the oracle did not
  // expect. Comparing indexes works because the tables read back must number their entries as the
  // table they were written from.
  ASSERT_EQ(got, want) << what;
  if (want == AnnouncedRoutesView<F>::NoEntry)
    return;
  EXPECT_EQ(routes.Prefix(got), oracle.Prefix(want)) << what;
  const auto wantOrigins = oracle.Origins(want);
  const auto gotOrigins = routes.Origins(got);
  // Origins are compared as sequences, so their order counts as well as their members.
  EXPECT_EQ(std::vector<uint32_t>(gotOrigins.begin(), gotOrigins.end()),
            std::vector<uint32_t>(wantOrigins.begin(), wantOrigins.end()))
    << what;
}

// Every query of family F on db, through the query engine, against the
// oracle table.
template <typename F>
void CompareFamily(const Database& db, const AnnouncedRoutesView<F>& oracle)
{
  using Key = typename F::Key;
  QueryEngine engine;
  engine.UseDatabase(db);
  const FamilyTables<F>& tables = engine.Tables<F>();
  EXPECT_EQ(tables.routes.Size(), oracle.Size());
  EXPECT_EQ(tables.routes.Sets().Count(), oracle.Sets().Count());

  // The lowest and the highest address of the family: Last of a /0 is the top of the address
  // space. They are probed even when the table is empty, so an empty family still has to answer
  // NoEntry.
  std::vector<Key> probes = {Key{}, F::Last(Key{}, 0)};
  for (uint32_t i : oracle.Entries()) {
    const Key net = oracle.Network(i);
    const Key last = F::Last(net, oracle.Length(i));
    // The edges of an entry are where a wrong range shows: its first and last address must find it
    // or something longer, while the address before it must not find it unless the entry starts at
    // zero, where Before wraps.
    probes.insert(probes.end(), {net, last, Before<F>(net), F::Span(oracle.Length(i), net)});
  }
  for (const Key& addr : probes) {
    const std::string what = F::MakePrefix(addr, F::Bits).ToString();
    // With len at F::Bits no entry is too long to count, so BruteCover becomes a plain longest
    // match.
    ExpectEntry(oracle, BruteCover(oracle, addr, F::Bits), tables.routes, engine.Longest<F>(addr), "longest " + what);
  }
  for (uint32_t i : oracle.Entries()) {
    const Key net = oracle.Network(i);
    // The entry itself, one bit longer and one bit shorter, so that the answer is exact, lies
    // above the key, or has to skip the entry. A /24 is asked as 24, 25 and 23. At the ends the
    // lengths are held in range: a /0 is asked as 0, 1 and 0, and a /32 in IPv4 as 32, 32 and 31.
    for (unsigned len : {oracle.Length(i), oracle.Length(i) + 1, oracle.Length(i) == 0 ? 0 : oracle.Length(i) - 1}) {
      len = std::min(len, F::Bits);
      const Key key = F::Masked(net, len);
      const std::string what = F::MakePrefix(key, len).ToString();
      const uint32_t want = BruteCover(oracle, key, len);
      const auto cover = engine.Covering<F>(key, len);
      ExpectEntry(oracle, want, tables.routes, cover.index, "covering " + what);
      // The cover is known to hold the key, so equal lengths are enough to make it the same
      // prefix.
      EXPECT_EQ(cover.exact, want != AnnouncedRoutesView<F>::NoEntry && oracle.Length(want) == len) << what;

      std::vector<uint32_t> inside;
      // More-specifics are strictly longer than len, so the prefix asked for is not among them.
      // The scan collects them in entry order, and the engine must return them in that order too.
      for (uint32_t j : oracle.Entries())
        if (oracle.Length(j) > len && F::Masked(oracle.Network(j), len) == key)
          inside.push_back(j);
      const auto moreRange = engine.MoreSpecifics<F>(key, len);
      const std::vector<uint32_t> more(moreRange.begin(), moreRange.end());
      // The sizes must agree before the loop below indexes both lists with one k.
      ASSERT_EQ(more.size(), inside.size()) << what;
      for (size_t k = 0; k < inside.size(); ++k)
        ExpectEntry(oracle, inside[k], tables.routes, more[k], "more-specific of " + what);
    }
  }
  for (uint32_t as : kAses) {
    std::vector<uint32_t> announced;
    // The expected list for this AS, in entry order. An entry with several origins turns up in the
    // list of each of those ASes that kAses holds.
    for (uint32_t i : oracle.Entries())
      for (uint32_t origin : oracle.Origins(i))
        if (origin == as)
          announced.push_back(i);
    const std::string what = "prefixes of AS" + std::to_string(as);
    // The per-AS index names the entries, hence their origins too.
    const auto entriesRange = tables.ases.EntriesOf(as);
    const std::vector<uint32_t> entries(entriesRange.begin(), entriesRange.end());
    ASSERT_EQ(entries.size(), announced.size()) << what;
    for (size_t k = 0; k < announced.size(); ++k)
      ExpectEntry(oracle, announced[k], tables.routes, entries[k], what);
    // The engine gives networks and lengths rather than entry indexes, so these are compared field
    // by field. With false as the second argument the list must match the announced entries one
    // for one.
    const auto prefixes = engine.PrefixesOf<F>(as, false);
    ASSERT_EQ(prefixes.size(), announced.size()) << what;
    for (size_t k = 0; k < announced.size(); ++k) {
      EXPECT_EQ(prefixes[k].network, oracle.Network(announced[k])) << what;
      EXPECT_EQ(prefixes[k].length, oracle.Length(announced[k])) << what;
    }
  }
  // An AS that announces nothing gives an empty answer, not a failure. This needs tables in which
  // AS 1 is never an origin, so the ASes that RandomTable draws from must not include it.
  EXPECT_TRUE(tables.ases.EntriesOf(1).empty());
  EXPECT_TRUE(engine.PrefixesOf<F>(1, false).empty());
}

// Fixed values, so that two calls compare equal: one goes into the file and a fresh one is held
// against what is read back.
DbProvenance SampleProvenance()
{
  DbProvenance p;
  p.tool = "ostrel test";
  p.built = "2015-11-02T08:14:03Z";
  p.inputs.push_back({"rib.gz", 1000, "routeviews-pfx2as", 0x0123456789abcdefULL});
  return p;
}

TEST(DatabaseTest, RandomTablesAnswerAsTheAnnouncedTable)
{
  OstrelTest::TempDir dir;
  // The size asked of RandomTable grows with the square of the seed: 50, 200, 450 and 800 for
  // IPv4, and 40, 160, 360 and 640 for IPv6. Fixed seeds make a failure repeatable, and the trace
  // below names the seed at fault.
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    std::mt19937_64 rng(seed);
    const auto v4 = RandomTable<Ipv4Family>(rng, 50 * seed * seed);
    const auto v6 = RandomTable<Ipv6Family>(rng, 40 * seed * seed);
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "t.db", v4, v6, SampleProvenance(), failure)) << Describe(failure);
    Database db;
    ASSERT_TRUE(db.Open(dir / "t.db")) << Describe(db.LastFailure());
    // Verify comes before the queries, so a wrong answer further down points at the query code or
    // at what was written, not at a damaged file.
    ASSERT_TRUE(db.Verify()) << Describe(db.LastFailure());
    SCOPED_TRACE("seed " + std::to_string(seed));
    CompareFamily(db, static_cast<const AnnouncedRoutesView<Ipv4Family>&>(v4));
    CompareFamily(db, static_cast<const AnnouncedRoutesView<Ipv6Family>&>(v6));
    DbProvenance back;
    ASSERT_TRUE(db.File().Provenance(back));
    EXPECT_EQ(back, SampleProvenance());
  }
}

TEST(DatabaseTest, EmptyFamilies)
{
  OstrelTest::TempDir dir;
  std::mt19937_64 rng(7);
  const AnnouncedRoutes<Ipv4Family> noV4;
  const AnnouncedRoutes<Ipv6Family> noV6;
  const auto v4 = RandomTable<Ipv4Family>(rng, 30);
  const auto v6 = RandomTable<Ipv6Family>(rng, 30);
  // Pointers, because the cases share the four tables above; those must outlive the loop.
  struct Case {
    const AnnouncedRoutes<Ipv4Family>* v4;
    const AnnouncedRoutes<Ipv6Family>* v6;
  };
  // Both families empty, then each one empty beside a filled one. CompareFamily also runs on the
  // empty side, where only its fixed probes and the per-AS checks are left to do.
  for (const Case& c : {Case{&noV4, &noV6}, Case{&v4, &noV6}, Case{&noV4, &v6}}) {
    Failure failure;
    ASSERT_TRUE(Database::Write(dir / "e.db", *c.v4, *c.v6, SampleProvenance(), failure)) << Describe(failure);
    Database db;
    ASSERT_TRUE(db.Open(dir / "e.db")) << Describe(db.LastFailure());
    ASSERT_TRUE(db.Verify()) << Describe(db.LastFailure());
    CompareFamily(db, static_cast<const AnnouncedRoutesView<Ipv4Family>&>(*c.v4));
    CompareFamily(db, static_cast<const AnnouncedRoutesView<Ipv6Family>&>(*c.v6));
    // An empty family costs its directory entries, not a trie's direct array.
    if (c.v4 == &noV4 && c.v6 == &noV6) {
      EXPECT_LT(db.File().Size(), 4096u);
    }
  }
}

TEST(DatabaseTest, QueryTexts)
{
  struct Case {
    const char* text;
    bool ok;
    unsigned family;
    bool isPrefix;
    unsigned length;
  };
  const Case cases[] = {
    {"192.0.2.1", true, 4, false, 32},   {"192.0.2.0/24", true, 4, true, 24}, {"0.0.0.0/0", true, 4, true, 0},
    {"2001:db8::1", true, 6, false, 128}, {"2001:db8::/32", true, 6, true, 32}, {"::/0", true, 6, true, 0},
    {"192.0.2.1/24", false, 0, false, 0}, {"2001:db8::1/32", false, 0, false, 0}, {"192.0.2", false, 0, false, 0},
    {"", false, 0, false, 0},             {"01.2.3.4", false, 0, false, 0},   {"1.2.3.4/33", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    DatabaseQuery q;
    ASSERT_EQ(DatabaseQuery::Parse(c.text, q), c.ok) << c.text;
    // The remaining columns of a refused text are only fillers; what Parse leaves in q is not
    // checked.
    if (!c.ok)
      continue;
    EXPECT_EQ(q.family, c.family) << c.text;
    EXPECT_EQ(q.isPrefix, c.isPrefix) << c.text;
    EXPECT_EQ(q.length, c.length) << c.text;
  }
}

// Random names, numbers given more than once, texts shared by many numbers,
// empty and longest fields: AsName answers what a map of the last entry of
// each number holds, and nothing for other numbers.
TEST(DatabaseTest, AsNamesAnswerAsTheLastEntryOfEachNumber)
{
  OstrelTest::TempDir dir;
  const AnnouncedRoutes<Ipv4Family> noV4;
  const AnnouncedRoutes<Ipv6Family> noV6;
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "none.db", noV4, noV6, SampleProvenance(), failure)) << Describe(failure);
  Database plain;
  ASSERT_TRUE(plain.Open(dir / "none.db")) << Describe(plain.LastFailure());
  // Written without names, the file has no name records at all, so a reader can tell "no names
  // stored" from "this number has no name".
  EXPECT_FALSE(plain.HasNames());
  EXPECT_FALSE(plain.AsName(15169).has_value());
  EXPECT_EQ(plain.File().Find(DbSectionType::AsNameRecords), nullptr);

  // The texts include an empty one, one of 65535 bytes, which is the longest allowed, one beyond
  // ASCII and separators that could confuse joined texts. The last needs its explicit length of 3:
  // it begins with a zero byte and would otherwise be cut to nothing. Countries are drawn from the
  // first five only.
  const std::vector<std::string> pieces = {"", "A", "GOOGLE", "Google Inc.", "US", "Servi\xc3\xa7os", "a - b", ", ",
                                           std::string(65535, 'x'), std::string("\0\t\n", 3)};
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    std::mt19937_64 rng(seed);
    AsNames names;
    std::map<uint32_t, AsNameEntry> oracle;
    // 1, 6000 and 9000 entries. Numbers are drawn from twice that range, which leaves both repeats
    // and gaps.
    const size_t count = seed == 1 ? 1 : 3000 * seed;
    for (size_t i = 0; i < count; ++i) {
      // In the third round, odd entries take one of the top 50 numbers, 4294967246 to 4294967295.
      // That gives 4500 entries for 50 numbers, so repeats are certain, and it tests the search at
      // the upper end of 32 bits.
      const uint32_t number = seed == 3 && i % 2 ? 4294967295u - static_cast<uint32_t>(rng() % 50)
                                                 : static_cast<uint32_t>(rng() % (count * 2));
      // Braces evaluate from left to right, so the order of the draws, and with it the data of a
      // seed, does not depend on the compiler.
      AsNameEntry entry{number, pieces[rng() % pieces.size()], pieces[rng() % pieces.size()],
                        pieces[rng() % 5]};
      // Assignment replaces an earlier entry of the same number, which is the rule the database
      // must follow. The copy has to be made before the entry is moved from on the next line.
      oracle[number] = entry;
      names.push_back(std::move(entry));
    }
    ASSERT_TRUE(Database::Write(dir / "n.db", noV4, noV6, names, SampleProvenance(), failure)) << Describe(failure);
    Database db;
    ASSERT_TRUE(db.Open(dir / "n.db")) << Describe(db.LastFailure());
    ASSERT_TRUE(db.Verify()) << Describe(db.LastFailure());
    ASSERT_TRUE(db.HasNames());
    EXPECT_EQ(db.NameCount(), oracle.size());
    for (const auto& [number, entry] : oracle) {
      const auto got = db.AsName(number);
      ASSERT_TRUE(got.has_value()) << number;
      EXPECT_EQ(got->name, entry.name) << number;
      EXPECT_EQ(got->organisation, entry.organisation) << number;
      EXPECT_EQ(got->country, entry.country) << number;
      // The neighbours are where a search that is off by one would answer wrongly. The arithmetic
      // is unsigned and wraps: below 0 comes 4294967295, and above that comes 0.
      for (uint32_t other : {number - 1, number + 1})
        if (!oracle.contains(other)) {
          EXPECT_FALSE(db.AsName(other).has_value()) << other;
        }
    }
    // Entries with the same three texts share them: the text section holds
    // each distinct triple once.
    std::set<std::tuple<std::string, std::string, std::string>> distinct;
    // Sharing is by whole triple, not by single text: ("A", "", "US") and ("A", "A", "US") count 3
    // and 4 bytes, 7 together, although they have texts in common.
    size_t textBytes = 0;
    for (const auto& [number, entry] : oracle)
      if (distinct.insert({entry.name, entry.organisation, entry.country}).second)
        textBytes += entry.name.size() + entry.organisation.size() + entry.country.size();
    const DbSection* text = db.File().Find(DbSectionType::AsNameText);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->length, textBytes);
  }
}

TEST(DatabaseTest, AsNamesTooLongAreRefusedAndTheFileKept)
{
  OstrelTest::TempDir dir;
  const AnnouncedRoutes<Ipv4Family> noV4;
  const AnnouncedRoutes<Ipv6Family> noV6;
  Failure failure;
  const AsNames fine = {{64500, "NAME", "Org", "US"}};
  ASSERT_TRUE(Database::Write(dir / "n.db", noV4, noV6, fine, SampleProvenance(), failure)) << Describe(failure);
  const std::string old = OstrelTest::ReadFile(dir / "n.db");
  // One field at a time is made too long, starting from the good names, so that the limit is shown
  // to hold for each of the three.
  for (int field = 0; field < 3; ++field) {
    AsNames names = fine;
    std::string& text = field == 0 ? names[0].name : field == 1 ? names[0].organisation : names[0].country;
    // One byte above the limit; the test before this one stores texts of exactly 65535 bytes.
    text.assign(65536, 'x');
    EXPECT_FALSE(Database::Write(dir / "n.db", noV4, noV6, names, SampleProvenance(), failure));
    const std::string error = Describe(failure);
    EXPECT_NE(error.find("AS64500"), std::string::npos) << error;
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
    EXPECT_EQ(failure.status, FailureStatus::Refused);
    // The refused write went to the path of an existing file, which must keep its old bytes.
    EXPECT_EQ(OstrelTest::ReadFile(dir / "n.db"), old);
  }
}

// Name records damaged with their checksums made right again: Verify names
// the record, and AsName answers nothing rather than read outside the text.
TEST(DatabaseTest, DamagedAsNameRecords)
{
  OstrelTest::TempDir dir;
  const AnnouncedRoutes<Ipv4Family> noV4;
  const AnnouncedRoutes<Ipv6Family> noV6;
  Failure failure;
  // The texts take 8, 3 and 6 bytes, 17 in all, and start at offsets 0, 8 and 11. The cases below
  // rely on these figures.
  const AsNames names = {{64500, "A", "Org A", "US"}, {64501, "B", "", "DE"}, {64502, "C", "Org C", ""}};
  ASSERT_TRUE(Database::Write(dir / "n.db", noV4, noV6, names, SampleProvenance(), failure)) << Describe(failure);
  const std::string file = OstrelTest::ReadFile(dir / "n.db");
  Database reference;
  ASSERT_TRUE(reference.Open(dir / "n.db")) << Describe(reference.LastFailure());
  const DbSection records = *reference.File().Find(DbSectionType::AsNameRecords);
  const DbSection text = *reference.File().Find(DbSectionType::AsNameText);

  // One overwritten field of a 16-byte record: the number is at byte 0, the text offset at 4, the
  // name length at 8, the country length at 12 and a reserved field at 14.
  struct Case {
    const char* name;
    size_t record;
    size_t field;  // byte offset in the record
    uint64_t value;
    size_t width;
    const char* verify;      // what Verify says; nullptr: the change is allowed
    uint32_t unanswered;     // an AS that AsName no longer answers (0: none)
  };
  // The country length case shows the sum: record 2 starts at 11, its name and organisation take 1
  // and 5, and 65535 more makes 65552. The offset 0xffffffff is there for the addition itself:
  // with the 3 bytes of record 1 it would wrap to 2 in 32 bits and look as if it lay inside the
  // text.
  const Case cases[] = {
    {"number repeated", 1, 0, 64500, 4, "record 1 (AS64500) is not above the one before it", 0},
    {"numbers out of order", 2, 0, 7, 4, "record 2 (AS7) is not above the one before it", 64502},
    {"text offset past the end", 0, 4, text.length, 4, "record 0 (AS64500): its text ends at", 64500},
    {"offset overflowing 32 bits", 1, 4, 0xffffffffu, 4, "record 1 (AS64501): its text ends at", 64501},
    {"name length past the end", 2, 8, 0xffff, 2, "record 2 (AS64502): its text ends at", 64502},
    {"country length past the end", 2, 12, 0xffff, 2,
     "record 2 (AS64502): its text ends at 65552, past the 17 bytes of the AS name text", 64502},
    {"reserved field set", 0, 14, 0xffff, 2, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The block is exactly as long as the file, so the address sanitizer catches a read past the
    // end. Memory from an aligned new must go back through the aligned delete, hence the deleter.
    std::unique_ptr<std::byte[], void (*)(std::byte*)> bytes(
      new (std::align_val_t(64)) std::byte[file.size()], [](std::byte* p) { operator delete[](p, std::align_val_t(64)); });
    std::memcpy(bytes.get(), file.data(), file.size());
    OstrelTest::StoreLE(bytes.get() + records.offset + c.record * 16 + c.field, c.value, c.width);
    // The section's checksum is kept in its directory entry, so it must be stored before the
    // header is resealed. The other way round, the header checksum would no longer fit and the
    // file would be refused before the records are looked at.
    const uint64_t sum = DbChecksum(bytes.get() + records.offset, records.length);
    OstrelTest::StoreLE(bytes.get() + kDbHeaderSize + records.index * kDbEntrySize + kDbEntryChecksumAt, sum, 8);
    OstrelTest::ResealHeader(bytes.get(), file.size());
    Database db;
    // Opening must succeed: damage inside a record is left for Verify and AsName to deal with.
    ASSERT_TRUE(db.OpenBytes({bytes.get(), file.size()}, "n.db")) << Describe(db.LastFailure());
    // Looked up before Verify has run, so the lookups meet the damage unwarned. The answers are
    // dropped; the numbers include the damaged records, absent ones and both ends of the range.
    for (uint32_t as : {64500u, 64501u, 64502u, 7u, 0u, 4294967295u})
      (void)db.AsName(as);
    if (c.unanswered != 0) {
      EXPECT_FALSE(db.AsName(c.unanswered).has_value());
    }
    if (c.verify == nullptr) {
      EXPECT_TRUE(db.Verify()) << Describe(db.LastFailure());
    } else {
      EXPECT_FALSE(db.Verify());
      // Searched for as a part of the message, so a case may give just the beginning of what
      // Verify says about its record.
      EXPECT_NE(Describe(db.LastFailure()).find(std::string("n.db: AS name records: ") + c.verify), std::string::npos)
        << Describe(db.LastFailure());
      // The record of it: damage at the offset of the record that breaks the order or leaves the text.
      EXPECT_EQ(db.LastFailure().status, FailureStatus::Damaged);
      EXPECT_EQ(db.LastFailure().path, "n.db");
      EXPECT_EQ(db.LastFailure().offset, records.offset + c.record * 16);
    }
  }

  // One section without the other is refused at open.
  for (const DbSection& gone : {records, text}) {
    std::unique_ptr<std::byte[], void (*)(std::byte*)> bytes(
      new (std::align_val_t(64)) std::byte[file.size()], [](std::byte* p) { operator delete[](p, std::align_val_t(64)); });
    std::memcpy(bytes.get(), file.data(), file.size());
    // Giving the entry another type hides the section while its bytes, and so its own checksum,
    // stay as they were. Only the header has to be resealed.
    OstrelTest::StoreLE(bytes.get() + kDbHeaderSize + gone.index * kDbEntrySize + kDbEntryTypeAt, 0x00007777, 4);
    OstrelTest::ResealHeader(bytes.get(), file.size());
    Database db;
    EXPECT_FALSE(db.OpenBytes({bytes.get(), file.size()}, "n.db"));
    // The message names the section that is still there first, so hiding the records brings up the
    // text, and the other way round.
    EXPECT_NE(Describe(db.LastFailure()).find(gone.type == records.type ? "AS name text without AS name records"
                                                        : "AS name records without AS name text"),
              std::string::npos)
      << Describe(db.LastFailure());
    EXPECT_EQ(db.LastFailure().status, FailureStatus::Malformed);
    EXPECT_EQ(db.LastFailure().path, "n.db");
    EXPECT_FALSE(db.HasNames());
  }
}

// Verify() is the one check of a database ("ostrel check", --verify and
// Python's verify=True call it): a table damaged with its checksums made
// again is found as surely as a changed byte, and Damage() lists every
// damaged part.
TEST(DatabaseTest, VerifyFindsTableDamageBehindGoodChecksums)
{
  OstrelTest::TempDir dir;
  std::mt19937_64 rng(5);
  const auto v4 = RandomTable<Ipv4Family>(rng, 200);
  const auto v6 = RandomTable<Ipv6Family>(rng, 100);
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "t.db", v4, v6, SampleProvenance(), failure)) << Describe(failure);
  const std::string file = OstrelTest::ReadFile(dir / "t.db");
  Database reference;
  ASSERT_TRUE(reference.Open(dir / "t.db")) << Describe(reference.LastFailure());
  // Returns a copy of the directory entry. The type must be present in the file, since Find gives
  // nullptr for one that is not.
  const auto section = [&](DbSectionType type) { return *reference.File().Find(type); };

  struct Change {
    DbSectionType type;
    size_t element;
    uint64_t value;
    size_t width;
  };
  struct Case {
    const char* name;
    std::vector<Change> changes;
    bool resealed;                        // checksums made again after the change
    std::vector<std::string> damage;      // what Damage() holds, in order (each a prefix)
  };
  const std::string entrySets = "t.db: ipv4 announced table: ";
  // The first three cases pass all checksums, so only the checks of the tables can find them. The
  // last fails by its checksums, and must be reported by section number instead.
  const Case cases[] = {
    {"an origin set id out of range, checksums made again",
     {{DbSectionType::Ipv4EntryOriginSets, 3, 0xfffffff0u, 4}}, true, {entrySets}},
    {"an IPv6 parent out of range, checksums made again",
     {{DbSectionType::Ipv6EntryParents, 7, 0x7ffffff0u, 4}}, true, {"t.db: ipv6 announced table: "}},
    {"a trie leaf naming no entry, checksums made again",
     {{DbSectionType::Ipv4LpmLeaves, 0, 0xfffffff0u, 4}}, true, {"t.db: ipv4 longest-match index: "}},
    {"two sections changed, checksums left",
     {{DbSectionType::Ipv4EntryOriginSets, 3, 0xfffffff0u, 4}, {DbSectionType::Ipv6EntryParents, 7, 0x7ffffff0u, 4}},
     false,
     {"t.db: section " + std::to_string(section(DbSectionType::Ipv4EntryOriginSets).index) + " (ipv4 entry origin sets)",
      "t.db: section " + std::to_string(section(DbSectionType::Ipv6EntryParents).index) + " (ipv6 entry parents)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<std::byte[], void (*)(std::byte*)> bytes(
      new (std::align_val_t(64)) std::byte[file.size()], [](std::byte* p) { operator delete[](p, std::align_val_t(64)); });
    std::memcpy(bytes.get(), file.data(), file.size());
    for (const Change& change : c.changes) {
      const DbSection s = section(change.type);
      // Keeps the write inside the section if the random tables come out smaller than a case
      // expects.
      ASSERT_GT(s.count, change.element);
      OstrelTest::StoreLE(bytes.get() + s.offset + change.element * s.elementSize, change.value, change.width);
      if (c.resealed) {
        const uint64_t sum = DbChecksum(bytes.get() + s.offset, s.length);
        OstrelTest::StoreLE(bytes.get() + kDbHeaderSize + s.index * kDbEntrySize + kDbEntryChecksumAt, sum, 8);
      }
    }
    // Done for the unsealed case as well: a changed section then fails by its own checksum in
    // Verify, and the file still opens.
    OstrelTest::ResealHeader(bytes.get(), file.size());
    DbFile checksums;
    ASSERT_TRUE(checksums.OpenBytes({bytes.get(), file.size()}, "t.db")) << Describe(checksums.LastFailure());
    // The file layer alone sees nothing wrong once the checksums fit, which is why the database's
    // Verify has to look at the tables too.
    EXPECT_EQ(checksums.Verify(), c.resealed) << "the checksums alone";
    Database db;
    ASSERT_TRUE(db.OpenBytes({bytes.get(), file.size()}, "t.db")) << Describe(db.LastFailure());
    EXPECT_FALSE(db.Verify());
    // An exact count, so one fault must not be reported twice: with two stale checksums there are
    // two lines, and none about the tables built on those sections.
    ASSERT_EQ(db.Damage().size(), c.damage.size()) << Describe(db.LastFailure());
    for (size_t i = 0; i < c.damage.size(); ++i)
      EXPECT_EQ(db.Damage()[i].rfind(c.damage[i], 0), 0u) << db.Damage()[i];
    // The failure kept is the first damage found; the rest is only in Damage().
    EXPECT_EQ(Describe(db.LastFailure()), db.Damage().front());
  }
  // An intact file: nothing damaged.
  Database db;
  ASSERT_TRUE(db.Open(dir / "t.db"));
  EXPECT_TRUE(db.Verify()) << Describe(db.LastFailure());
  EXPECT_TRUE(db.Damage().empty());
}

// Runs every kind of query on db through the query engine; only what the
// sanitizers see matters.
template <typename F>
size_t Exercise(const Database& db, const std::vector<typename F::Key>& probes)
{
  QueryEngine engine;
  engine.UseDatabase(db);
  const AnnouncedRoutesView<F>& routes = engine.Tables<F>().routes;
  // The sum of the sizes gives the loops a result that depends on the answers; callers ignore its
  // value.
  size_t answers = 0;
  for (const auto& key : probes) {
    if (const uint32_t entry = engine.Longest<F>(key); entry != routes.NoEntry)
      answers += routes.Origins(entry).size();
    // Keys are passed with their host bits still set, unlike in CompareFamily, so the queries also
    // meet keys that are not proper prefixes.
    for (unsigned len : {0u, 8u, 16u, 24u, F::Bits}) {
      if (const auto cover = engine.Covering<F>(key, len); cover.Found())
        answers += routes.Origins(cover.index).size();
      for (uint32_t entry : engine.MoreSpecifics<F>(key, len))
        answers += routes.Origins(entry).size();
    }
  }
  for (uint32_t as : kAses) {
    answers += engine.PrefixesOf<F>(as, false).size();
    if (const auto names = engine.AsName(as))
      answers += names->name.size() + names->organisation.size() + names->country.size();
  }
  answers += engine.Figures<F>().prefixes;
  return answers;
}

TEST(DatabaseTest, EveryChangedByteIsRefusedOrFoundAndNeverReadsOutside)
{
  OstrelTest::TempDir dir;
  std::mt19937_64 rng(11);
  const auto v4 = RandomTable<Ipv4Family>(rng, 12);
  const auto v6 = RandomTable<Ipv6Family>(rng, 12);
  const AsNames names = {{kAses[0], "NAME", "Organisation", "US"}, {kAses[2], "", "", ""}, {kAses[6], "X", "", "DE"}};
  Failure failure;
  ASSERT_TRUE(Database::Write(dir / "d.db", v4, v6, names, SampleProvenance(), failure)) << Describe(failure);
  std::ifstream in(dir / "d.db", std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t size = file.size();
  // 64-byte aligned, as a mapping is.
  std::unique_ptr<std::byte[], void (*)(std::byte*)> bytes(
    new (std::align_val_t(64)) std::byte[size], [](std::byte* p) { operator delete[](p, std::align_val_t(64)); });
  std::memcpy(bytes.get(), file.data(), size);
  const std::span<const std::byte> all(bytes.get(), size);

  std::vector<Ipv4Family::Key> probes4;
  std::vector<Ipv6Family::Key> probes6;
  // Probes come from the tables in memory, not from the file, so they stay the same whatever byte
  // is damaged. The random keys added below mostly serve to reach beyond the entries.
  for (uint32_t i : v4.Entries())
    probes4.insert(probes4.end(), {v4.Network(i), Ipv4Family::Last(v4.Network(i), v4.Length(i))});
  for (uint32_t i : v6.Entries())
    probes6.insert(probes6.end(), {v6.Network(i), Ipv6Family::Last(v6.Network(i), v6.Length(i))});
  for (int k = 0; k < 8; ++k) {
    probes4.push_back(RandomKey<Ipv4Family>(rng));
    probes6.push_back(RandomKey<Ipv6Family>(rng));
  }

  Database db;
  ASSERT_TRUE(db.OpenBytes(all, "d.db")) << Describe(db.LastFailure());
  // The direct arrays are most of the file and alike: every byte elsewhere,
  // one in 499 in them.
  std::vector<std::pair<uint64_t, uint64_t>> sparse;
  // Sections of up to 4096 bytes are tried in full; a longer one still gets at least 8 changed
  // bytes.
  for (const DbSection& s : db.File().Sections())
    if (s.length > 4096)
      sparse.emplace_back(s.offset, s.offset + s.length);
  // The end of the header and directory, the part for which the resealed round makes sense.
  const size_t directoryEnd = db.File().Sections().empty() ? 0 : kDbHeaderSize + db.File().Sections().size() * kDbEntrySize;
  // The intact database is dropped before the bytes it was opened on begin to change.
  db = Database();

  size_t opened = 0;
  size_t tried = 0;
  for (size_t at = 0; at < size; ++at) {
    bool inSparse = false;
    for (const auto& [b, e] : sparse)
      inSparse = inSparse || (at >= b && at < e);
    // The step is odd, so successive hits fall on different byte positions within elements of 2, 4
    // or 8 bytes, not always on the same one.
    if (inSparse && at % 499 != 0)
      continue;
    // Header and directory bytes both as they are and resealed, so that
    // the checks behind the header checksum meet every changed field.
    for (bool reseal : {false, true}) {
      // Behind the directory, resealing would only repeat the first round: the header has not
      // changed, and the section's own checksum stays wrong.
      if (reseal && at >= directoryEnd)
        break;
      // Flipping all eight bits guarantees that the byte differs from the one written, whatever
      // its value.
      bytes[at] ^= std::byte{0xff};
      if (reseal)
        OstrelTest::ResealHeader(bytes.get(), size);
      // The next round starts from the file as written.
      struct Restore {
        std::byte* to;
        const char* from;
        size_t at;
        // Runs at the end of the round, also when a refused open leaves it by continue. Besides
        // the flipped byte it puts back the 8 checksum bytes that resealing rewrote. The database
        // under test is declared later, so it is destroyed before the bytes change back.
        ~Restore()
        {
          to[at] = static_cast<std::byte>(from[at]);
          std::memcpy(to + kDbHeaderChecksumAt, from + kDbHeaderChecksumAt, 8);
        }
      } restore{bytes.get(), file.data(), at};
      ++tried;
      Database damaged;
      // Refusal is a good outcome here, but it has to come with a reason that can be printed.
      if (!damaged.OpenBytes(all, "d.db")) {
        EXPECT_TRUE(damaged.LastFailure().Failed());
        EXPECT_FALSE(Describe(damaged.LastFailure()).empty());
        continue;
      }
      ++opened;
      // The queries run before Verify, as for a caller who skips it: they may answer wrongly on a
      // damaged table, but must stay within the buffer.
      Exercise<Ipv4Family>(damaged, probes4);
      Exercise<Ipv6Family>(damaged, probes6);
      // A resealed header may have changed a reserved field, which readers
      // ignore; any other change is found.
      const bool verified = damaged.Verify();
      if (!reseal) {
        EXPECT_FALSE(verified) << "byte " << at << " changed unnoticed";
      }
    }
  }
  // Guards against a test that proves nothing: some damaged files must have opened, or no query
  // would have run on one, and some must have been refused at open.
  EXPECT_GT(opened, 0u);
  EXPECT_GT(tried, opened);
}

}  // namespace
