// Database on arbitrary bytes: Open never reads outside the file, and on a
// file that opens every query of both families stays inside it and ends,
// whatever the tables hold (AS names too); Verify() then says whether they hold the
// format's rules.
//
// The first input byte is a mode, the rest the file: bit 0 makes the header
// checksum right before opening (so that the fuzzer reaches the checks of
// the directory and the tables without solving XXH3). The file is copied
// into a buffer of exactly its size, aligned as a mapping is, so that the
// sanitizer catches any read past its end. The queries are addresses and
// prefixes taken from the file's own bytes and a few fixed ones.
#include <cstring>
#include <new>
#include <vector>

#include "DbFileSupport.hh"
#include "FuzzSupport.hh"
#include "ostrel/database/Database.hh"

using namespace Ravek;
using namespace Ravek::Ostrel;

namespace {

template <typename F>
void Query(const Database& db, const typename F::Key& key, unsigned len)
{
  volatile size_t sink = 0;
  const auto longest = db.LongestMatch<F>(key);
  OSTREL_FUZZ_CHECK(!longest.Found() || longest.entry < db.Family<F>().routes.Size());
  for (uint32_t as : longest.origins)
    sink = sink + as;
  sink = sink + db.Covering<F>(key, len).origins.size();
  for (const auto& m : db.MoreSpecifics<F>(key, len))
    sink = sink + m.origins.size();
  for (uint32_t as : longest.origins) {
    for (const auto& m : db.PrefixesOf<F>(as))
      sink = sink + m.origins.size();
    if (const auto names = db.AsName(as))
      sink = sink + names->name.size() + names->organisation.size() + names->country.size();
  }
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
    for (size_t at = 0; at + 16 <= size; at += 61) {
      uint64_t high, low;
      std::memcpy(&high, data + at, 8);
      std::memcpy(&low, data + at + 8, 8);
      Query<Ipv4Family>(db, static_cast<uint32_t>(high), static_cast<unsigned>(low % 40));
      Query<Ipv6Family>(db, Ipv6Address(high, low), static_cast<unsigned>(low % 140));
      if (const auto names = db.AsName(static_cast<uint32_t>(high >> 32)))
        OSTREL_FUZZ_CHECK(names->name.size() + names->organisation.size() + names->country.size() <= size);
    }
    Query<Ipv4Family>(db, 0, 0);
    Query<Ipv6Family>(db, Ipv6Address(0, 0), 0);
    (void)db.Verify();
  } else {
    OSTREL_FUZZ_CHECK(!db.Error().empty());
  }
  ::operator delete(buffer, std::align_val_t(64));
  return 0;
}
