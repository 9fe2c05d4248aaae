// Shared pieces of the fuzz targets: failing loudly on a broken invariant,
// scratch files for the readers that take a path, and gzip compression.
#ifndef OSTREL_FUZZ_SUPPORT_HH
#define OSTREL_FUZZ_SUPPORT_HH

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <libRavek/RavekIpv4Prefix.hh>
#include <libRavek/RavekSysLogger.hh>

#include "RavekOstrelIpv4Net2ASDb.hh"

namespace OstrelFuzz {

// A broken invariant: report it and abort, which libFuzzer records as a crash.
#define OSTREL_FUZZ_CHECK(cond)                                                                  \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond);          \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

inline std::string_view AsText(const uint8_t* data, size_t size)
{
  return {reinterpret_cast<const char*>(data), size};
}

// A file of this process's own under the temporary folder, removed at exit.
class ScratchFile {
public:
  explicit ScratchFile(const char* tag)
  {
    const char* dir = std::getenv("TMPDIR");
    _path = std::string(dir && *dir ? dir : "/tmp") + "/ostrel-fuzz-" + tag + "-" + std::to_string(getpid());
  }
  ~ScratchFile() { std::remove(_path.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& Path() const { return _path; }

  // Replaces the file's content by bytes.
  void Write(std::string_view bytes) const
  {
    std::ofstream os(_path, std::ios::binary | std::ios::trunc);
    os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    os.close();
    OSTREL_FUZZ_CHECK(os);
  }

  std::string Read() const
  {
    std::ifstream is(_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
  }

private:
  std::string _path;
};

// text as one gzip member.
inline std::string Gzip(std::string_view text)
{
  z_stream z{};
  OSTREL_FUZZ_CHECK(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  OSTREL_FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What the loader leaves: no mask length above 32 (the table has no room for
// one), no host bits, and a table that coalescing no longer changes.
template <typename Table>
void CheckLoadedTable(const Table& table)
{
  const auto& maps = table.HashMaps();
  static_assert(std::tuple_size_v<std::decay_t<decltype(maps)>> == 33);
  for (size_t len = 0; len < maps.size(); ++len)
    for (const auto& entry : maps[len])
      OSTREL_FUZZ_CHECK((entry.first.Raw() & ~Ravek::Ipv4Prefix::Mask(static_cast<uint8_t>(len))) == 0);
  Table again = table;
  again.Coalesce();
  OSTREL_FUZZ_CHECK(again == table);
}

// A small prefix-to-origin database: nested and adjacent prefixes, a prefix
// with two origins and one without.
inline const Ravek::Ostrel::Ipv4Net2ASDb& SmallDb()
{
  static const Ravek::Ostrel::Ipv4Net2ASDb db = [] {
    ScratchFile text("small-routeviews");
    text.Write(Gzip("10.0.0.0 8 64500\n10.1.0.0 16 64501\n10.1.2.0 24 64500_64502\n"
                    "192.0.2.0 25 64502\n192.0.2.128 25 64502\n198.51.100.0 24 64503\n"
                    "203.0.113.0 24 -\n0.0.0.0 0 64504\n"));
    Ravek::Ostrel::Ipv4Net2ASDb loaded;
    OSTREL_FUZZ_CHECK(loaded.LoadCAIDARouteViews(text.Path()));
    return loaded;
  }();
  return db;
}

// The catalogue logs its failures; a fuzz run would flood syslog with them.
inline void SilenceLog()
{
  Ravek::SysLogger::SetSink([](const Ravek::SysLogger::Record&) {});
}

}  // namespace OstrelFuzz

#endif
