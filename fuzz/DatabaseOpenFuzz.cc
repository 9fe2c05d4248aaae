// Database on arbitrary bytes: Open never reads outside the file, and on a
// file that opens every query of both families (through the query engine)
// stays inside it and ends, whatever the tables hold (AS names too);
// Verify() then says whether they hold the format's rules. The VRPs of a
// file that has them decode to well-formed VRPs only, whatever the records
// hold, and validate routes through the index. The history of a database of
// several dates answers at every date index inside the file.
//
// The first input byte is a mode, the rest the file: bit 0 makes the header
// checksum right before opening (so that the fuzzer reaches the checks of
// the directory and the tables without solving XXH3). The file is copied
// into a buffer of exactly its size, aligned as a mapping is, so that the
// sanitizer catches any read past its end. The queries are addresses and
// prefixes taken from the file's own bytes and a few fixed ones.
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "DbFileSupport.hh"
#include "FuzzSupport.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/QueryEngine.hh"
#include "VrpFuzz.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

template <typename F>
void Query(const QueryEngine& engine, const typename F::Key& key, unsigned len)
{
  volatile size_t sink = 0;
  const AnnouncedRoutesView<F>& routes = engine.Tables<F>().routes;
  const uint32_t longest = engine.Longest<F>(key);
  OSTREL_FUZZ_CHECK(longest == routes.NoEntry || longest < routes.Size());
  const std::span<const uint32_t> origins =
    longest == routes.NoEntry ? std::span<const uint32_t>() : routes.Origins(longest);
  for (uint32_t as : origins)
    sink = sink + as;
  if (const auto cover = engine.Covering<F>(key, len); cover.Found())
    sink = sink + routes.Origins(cover.index).size();
  for (uint32_t entry : engine.MoreSpecifics<F>(key, len))
    sink = sink + routes.Origins(entry).size();
  for (uint32_t as : origins) {
    for (const auto& p : engine.PrefixesOf<F>(as, false))
      sink = sink + p.length;
    if (const auto names = engine.AsName(as))
      sink = sink + names->name.size() + names->organisation.size() + names->country.size();
  }
}

// The database's VRPs of family F decoded (damaged records left out), and
// the route key/len validated against them.
template <typename F>
void Validate(const Database& db, const typename F::Key& key, unsigned len, uint32_t asn)
{
  uint64_t damaged = 0;
  const std::vector<Vrp<F>> vrps = DecodeVrps(db.VrpRecords<F>(), &damaged);
  OSTREL_FUZZ_CHECK(vrps.size() + damaged == db.VrpRecords<F>().size());
  for (const Vrp<F>& v : vrps)
    OSTREL_FUZZ_CHECK(F::Masked(v.network, v.length) == v.network && v.length <= v.maxLength && v.maxLength <= F::Bits);
  const RoaIndex<F> index(vrps);
  len = std::min(len, F::Bits);
  std::vector<Vrp<F>> covering;
  (void)index.Validate(F::Masked(key, len), len, asn, covering);
  OSTREL_FUZZ_CHECK(covering.size() <= vrps.size());
}

// A query of the history (a database of several dates) at date index d:
// the answer is a history entry holding the query with a run at d, and its
// origins lie inside the file.
template <typename F>
void QueryAt(const Database& db, const typename F::Key& key, unsigned len, uint32_t d)
{
  const HistoryFamilyView<F>& history = db.History().Family<F>();
  const auto match = history.Covering(key, std::min(len, F::Bits), d);
  if (!match.Found())
    return;
  OSTREL_FUZZ_CHECK(match.entry < history.Size() && match.run->first <= d && d <= match.run->last);
  volatile size_t sink = 0;
  for (uint32_t as : history.Origins(*match.run))
    sink = sink + as;
  for (const DbHistoryRun& run : history.Runs(match.entry))
    sink = sink + run.set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
    return 0;
  const unsigned mode = data[0];
  ++data;
  --size;
  std::byte* buffer = static_cast<std::byte*>(::operator new(size ? size : 1, std::align_val_t(64)));
  std::memcpy(buffer, data, size);
  if (mode & 1)
    OstrelTest::ResealHeader(buffer, size);

  Database db;
  if (db.OpenBytes({buffer, size}, "input")) {
    QueryEngine engine;
    engine.UseDatabase(db);
    for (size_t at = 0; at + 16 <= size; at += 61) {
      uint64_t high, low;
      std::memcpy(&high, data + at, 8);
      std::memcpy(&low, data + at + 8, 8);
      Query<Ipv4Family>(engine, static_cast<uint32_t>(high), static_cast<unsigned>(low % 40));
      Query<Ipv6Family>(engine, Ipv6Address(high, low), static_cast<unsigned>(low % 140));
      if (const auto names = db.AsName(static_cast<uint32_t>(high >> 32)))
        OSTREL_FUZZ_CHECK(names->name.size() + names->organisation.size() + names->country.size() <= size);
    }
    Query<Ipv4Family>(engine, 0, 0);
    Query<Ipv6Family>(engine, Ipv6Address(0, 0), 0);
    if (db.HasHistory()) {
      const uint32_t dates = static_cast<uint32_t>(db.History().dates.size());
      for (size_t at = 0; at + 16 <= size; at += 61) {
        uint64_t high, low;
        std::memcpy(&high, data + at, 8);
        std::memcpy(&low, data + at + 8, 8);
        const uint32_t d = static_cast<uint32_t>(low >> 32) % (dates + 1);  // one past the last too
        QueryAt<Ipv4Family>(db, static_cast<uint32_t>(high), static_cast<unsigned>(low % 40), d);
        QueryAt<Ipv6Family>(db, Ipv6Address(high, low), static_cast<unsigned>(low % 140), d);
      }
      QueryAt<Ipv4Family>(db, 0, 0, 0);
      QueryAt<Ipv6Family>(db, Ipv6Address(0, 0), 0, dates - 1);
    }
    if (db.HasVrps()) {
      uint64_t high = 0, low = 0;
      std::memcpy(&high, data, std::min<size_t>(size, 8));
      Validate<Ipv4Family>(db, static_cast<uint32_t>(high), static_cast<unsigned>(low % 33), static_cast<uint32_t>(high >> 32));
      Validate<Ipv6Family>(db, Ipv6Address(high, low), static_cast<unsigned>(high % 129), static_cast<uint32_t>(high));
    }
    (void)db.Verify();
  } else {
    OSTREL_FUZZ_CHECK(db.LastFailure().Failed() && !Describe(db.LastFailure()).empty());
  }
  ::operator delete(buffer, std::align_val_t(64));
  return 0;
}
