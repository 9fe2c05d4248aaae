// Test support for the prefix table serialization: an independent codec of
// the byte layout (written from the layout alone, big-endian by hand, no
// library I/O code), sample tables, and one driver per channel that opens a
// real file, runs a read or write on the handle and closes it again.
#ifndef OSTREL_TESTS_SERIALIZATIONSUPPORT_HH
#define OSTREL_TESTS_SERIALIZATIONSUPPORT_HH

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <bzlib.h>
#include <zlib.h>

#include <libRavek/RavekIpv4Routes.hh>

#include "TempDir.hh"

namespace SerializationSupport {

using Bytes = std::vector<uint8_t>;
using AsSet = std::set<uint32_t>;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The layout, by hand.

inline void PutBE(Bytes& out, uint64_t value, int width)
{
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}
inline void PutU8(Bytes& out, uint8_t v) { PutBE(out, v, 1); }
inline void PutU32(Bytes& out, uint32_t v) { PutBE(out, v, 4); }
inline void PutU64(Bytes& out, uint64_t v) { PutBE(out, v, 8); }

struct Cursor {
  const Bytes& bytes;
  size_t pos = 0;
  bool Get(uint64_t& value, int width)
  {
    if (bytes.size() - pos < static_cast<size_t>(width))
      return false;
    value = 0;
    for (int i = 0; i < width; ++i)
      value = (value << 8) | bytes[pos++];
    return true;
  }
};

// How one value type is laid out. Raw is what the data may hold (a set's
// elements in any order, repeats included); the value is what a table holds.
template <class V>
struct Layout;

template <>
struct Layout<uint8_t> {
  using Raw = uint8_t;
  static void Put(Bytes& out, const Raw& raw) { PutU8(out, raw); }
  static bool Get(Cursor& in, uint8_t& value)
  {
    uint64_t v;
    if (!in.Get(v, 1))
      return false;
    value = static_cast<uint8_t>(v);
    return true;
  }
  static uint8_t Cook(const Raw& raw) { return raw; }
  static Raw Uncook(uint8_t value) { return value; }
};

template <>
struct Layout<AsSet> {
  using Raw = std::vector<uint32_t>;
  static void Put(Bytes& out, const Raw& raw)
  {
    PutU64(out, raw.size());
    for (uint32_t e : raw)
      PutU32(out, e);
  }
  static bool Get(Cursor& in, AsSet& value)
  {
    uint64_t count;
    if (!in.Get(count, 8))
      return false;
    AsSet set;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t e;
      if (!in.Get(e, 4))
        return false;
      set.insert(static_cast<uint32_t>(e));
    }
    value = std::move(set);
    return true;
  }
  static AsSet Cook(const Raw& raw) { return AsSet(raw.begin(), raw.end()); }
  static Raw Uncook(const AsSet& value) { return Raw(value.begin(), value.end()); }
};

// A table as plain data: per mask length, key -> value.
template <class V>
using Canon = std::array<std::map<uint32_t, V>, 33>;

// Entries as they are to be laid out, in order, per section.
template <class V>
using RawTable = std::array<std::vector<std::pair<uint32_t, typename Layout<V>::Raw>>, 33>;

template <class V>
Bytes Encode(const RawTable<V>& table)
{
  Bytes out;
  for (const auto& section : table) {
    PutU64(out, section.size());
    for (const auto& [key, raw] : section) {
      PutU32(out, key);
      Layout<V>::Put(out, raw);
    }
  }
  return out;
}

template <class V>
RawTable<V> ToRaw(const Canon<V>& canon)
{
  RawTable<V> raw;
  for (size_t len = 0; len < 33; ++len)
    for (const auto& [key, value] : canon[len])
      raw[len].emplace_back(key, Layout<V>::Uncook(value));
  return raw;
}

// What reading data yields: every section up to the first one that is not
// complete (cut is then its index, and it holds the entries completely read,
// the first value of a key kept), and the bytes of the 33 sections.
template <class V>
struct Decoded {
  Canon<V> sections;
  int cut = -1;
  size_t consumed = 0;
};

template <class V>
Decoded<V> Decode(const Bytes& bytes)
{
  Decoded<V> d;
  Cursor in{bytes};
  for (int len = 0; len < 33; ++len) {
    uint64_t count;
    if (!in.Get(count, 8)) {
      d.cut = len;
      return d;
    }
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t key;
      V value{};
      if (!in.Get(key, 4) || !Layout<V>::Get(in, value)) {
        d.cut = len;
        return d;
      }
      d.sections[static_cast<size_t>(len)].emplace(static_cast<uint32_t>(key), std::move(value));
    }
  }
  d.consumed = in.pos;
  return d;
}

template <class V>
Canon<V> Canonical(const Ravek::Ipv4Routes<V>& table)
{
  Canon<V> canon;
  for (size_t len = 0; len < 33; ++len)
    for (const auto& [key, value] : table.HashMaps()[len])
      canon[len].emplace(key.Raw(), value);
  return canon;
}

template <class V>
Ravek::Ipv4Routes<V> FromCanon(const Canon<V>& canon)
{
  Ravek::Ipv4Routes<V> table;
  for (size_t len = 0; len < 33; ++len)
    for (const auto& [key, value] : canon[len])
      table[Ravek::Ipv4Prefix(Ravek::Ipv4Address(key), static_cast<uint8_t>(len))] = value;
  return table;
}

// ---------------------------------------------------------------------------
// Sample tables.

template <class V>
V SampleValue(std::mt19937& rng)
{
  if constexpr (std::is_same_v<V, uint8_t>) {
    return static_cast<uint8_t>(rng());
  } else {
    AsSet set;
    const unsigned size = rng() % 4;  // 0 to 3 elements, empty sets included
    for (unsigned i = 0; i < size; ++i)
      set.insert(i == 0 && rng() % 4 == 0 ? 0xffffffffu : static_cast<uint32_t>(rng() % 70000));
    return set;
  }
}

// A table with entries at random mask lengths (every length likely used).
template <class V>
Canon<V> RandomCanon(unsigned seed, size_t entries)
{
  std::mt19937 rng(seed);
  Canon<V> canon;
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t len = static_cast<uint8_t>(rng() % 33);
    const uint32_t key = static_cast<uint32_t>(rng()) & Ravek::Ipv4Prefix::Mask(len);
    canon[len][key] = SampleValue<V>(rng);
  }
  return canon;
}

// A small table for cutting at every offset: entries at lengths 0, 8 (two),
// 24 and 32; the set table includes an empty set and the largest AS number.
template <class V>
Canon<V> SmallCanon()
{
  Canon<V> canon;
  auto value = [](unsigned i) {
    if constexpr (std::is_same_v<V, uint8_t>)
      return static_cast<uint8_t>(i + 1);
    else
      return i == 0 ? AsSet{} : i == 1 ? AsSet{7, 3} : AsSet{64500 + i, 0xffffffffu};
  };
  canon[0][0] = value(0);
  canon[8][0x0a000000] = value(1);
  canon[8][0x0b000000] = value(2);
  canon[24][0xc0000200] = value(3);
  canon[32][0xcb007101] = value(4);
  return canon;
}

// The content a table has before it is read into: one entry at every mask
// length, no key shared with the other samples.
template <class V>
Canon<V> OldCanon()
{
  Canon<V> canon;
  for (uint32_t len = 0; len < 33; ++len) {
    const uint32_t key = 0xf0f0f0f0u & Ravek::Ipv4Prefix::Mask(static_cast<uint8_t>(len));
    if constexpr (std::is_same_v<V, uint8_t>)
      canon[len][key] = static_cast<uint8_t>(100 + len);
    else
      canon[len][key] = AsSet{1000 + len};
  }
  return canon;
}

// The table after a read that stopped in section `cut` (or read everything,
// cut -1): earlier sections as in the data, the cut section with what was
// read whole, later sections as before.
template <class V>
Canon<V> AfterRead(const Canon<V>& before, const Decoded<V>& data)
{
  Canon<V> after = before;
  const int last = data.cut < 0 ? 32 : data.cut;
  for (int len = 0; len <= last; ++len)
    after[static_cast<size_t>(len)] = data.sections[static_cast<size_t>(len)];
  return after;
}

// ---------------------------------------------------------------------------
// Files.

inline Bytes ReadFile(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files are replaced by new ones rather than truncated: ext4 flushes a file
// that was truncated and written again when it is closed, which makes a test
// that rewrites one file hundreds of times wait on the disk.
inline const fs::path& Fresh(const fs::path& path)
{
  std::error_code ec;
  fs::remove(path, ec);
  return path;
}

inline void WriteFile(const fs::path& path, const Bytes& bytes)
{
  Fresh(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush())
    throw std::runtime_error("cannot write " + path.string());
}

using OstrelTest::TempDir;  // TempDir.hh

// ---------------------------------------------------------------------------
// Channel drivers. Each has:
//   Store(path, bytes) / Load(path): put raw layout bytes into a file the
//     channel reads (compressed for gzip and bzip2) / get them back out;
//   Write(path, x) / Read(path, x): open, move x (a table, an address, a
//     prefix, or a primitive or container through the channel class), close;
//   WriteBad(x) / ReadBad(x): the same on a bad handle;
//   WriteReadOnly(path, x): write on a handle open for reading only;
//   WriteFull(x): write to /dev/full.
// Results: ok as the channel reports it, and the reported number (bytes for
// the counting channels, the 1 or 0 of FILE*, -1 for iostreams).

struct Result {
  bool ok;
  int64_t reported;
};

template <class Obj, class Base>
constexpr bool Implements = std::is_base_of_v<Base, Obj>;

struct StreamChannel {
  static constexpr const char* kName = "iostream";
  static constexpr bool kCounts = false;
  static void Store(const fs::path& path, const Bytes& bytes) { WriteFile(path, bytes); }
  static Bytes Load(const fs::path& path) { return ReadFile(path); }

  template <class T>
  static Result WriteOn(std::ostream& os, const T& x)
  {
    if constexpr (Implements<T, Ravek::StreamWritable>)
      x.Write(os);
    else
      Ravek::StreamIO::Write(os, x);
    return {!os.fail(), -1};
  }
  template <class T>
  static Result ReadOn(std::istream& is, T& x)
  {
    if constexpr (Implements<T, Ravek::StreamReadable>)
      x.Read(is);
    else
      Ravek::StreamIO::Read(is, x);
    return {!is.fail(), -1};
  }
  template <class T>
  static Result Write(const fs::path& path, const T& x)
  {
    std::ofstream os(Fresh(path), std::ios::binary | std::ios::trunc);
    Result r = WriteOn(os, x);
    os.close();
    r.ok = r.ok && !os.fail();
    return r;
  }
  template <class T>
  static Result Read(const fs::path& path, T& x)
  {
    std::ifstream is(path, std::ios::binary);
    return ReadOn(is, x);
  }
  template <class T>
  static Result WriteBad(const T& x)
  {
    std::ostringstream os;
    os.setstate(std::ios::failbit);
    return WriteOn(os, x);
  }
  template <class T>
  static Result ReadBad(T& x)
  {
    std::istringstream is(std::string(300, '\0'));
    is.setstate(std::ios::failbit);
    return ReadOn(is, x);
  }
  template <class T>
  static Result WriteReadOnly(const fs::path& path, const T& x)
  {
    std::filebuf buf;
    buf.open(path, std::ios::in | std::ios::binary);
    std::ostream os(&buf);
    return WriteOn(os, x);
  }
  template <class T>
  static Result WriteFull(const T& x)
  {
    std::ofstream os("/dev/full", std::ios::binary);
    return WriteOn(os, x);
  }
};

struct FileChannel {
  static constexpr const char* kName = "FILE*";
  static constexpr bool kCounts = false;
  static void Store(const fs::path& path, const Bytes& bytes) { WriteFile(path, bytes); }
  static Bytes Load(const fs::path& path) { return ReadFile(path); }

  template <class T>
  static Result WriteOn(FILE* fp, const T& x)
  {
    size_t r;
    if constexpr (Implements<T, Ravek::FileWritable>)
      r = x.Write(fp);
    else
      r = Ravek::FileIO::Write(fp, x);
    return {r != 0, static_cast<int64_t>(r)};
  }
  template <class T>
  static Result ReadOn(FILE* fp, T& x)
  {
    size_t r;
    if constexpr (Implements<T, Ravek::FileReadable>)
      r = x.Read(fp);
    else
      r = Ravek::FileIO::Read(fp, x);
    return {r != 0, static_cast<int64_t>(r)};
  }
  template <class T>
  static Result Write(const fs::path& path, const T& x)
  {
    FILE* fp = fopen(Fresh(path).c_str(), "wb");
    Result r = WriteOn(fp, x);
    r.ok = fclose(fp) == 0 && r.ok;
    return r;
  }
  template <class T>
  static Result Read(const fs::path& path, T& x)
  {
    FILE* fp = fopen(path.c_str(), "rb");
    Result r = ReadOn(fp, x);
    fclose(fp);
    return r;
  }
  template <class T>
  static Result WriteBad(const T& x)
  {
    return WriteOn(static_cast<FILE*>(nullptr), x);
  }
  template <class T>
  static Result ReadBad(T& x)
  {
    return ReadOn(static_cast<FILE*>(nullptr), x);
  }
  template <class T>
  static Result WriteReadOnly(const fs::path& path, const T& x)
  {
    FILE* fp = fopen(path.c_str(), "rb");
    Result r = WriteOn(fp, x);
    fclose(fp);
    return r;
  }
  template <class T>
  static Result WriteFull(const T& x)
  {
    FILE* fp = fopen("/dev/full", "wb");
    Result r = WriteOn(fp, x);
    fclose(fp);
    return r;
  }
};

struct DescriptorChannel {
  static constexpr const char* kName = "descriptor";
  static constexpr bool kCounts = true;
  static void Store(const fs::path& path, const Bytes& bytes) { WriteFile(path, bytes); }
  static Bytes Load(const fs::path& path) { return ReadFile(path); }

  template <class T>
  static Result WriteOn(int fd, const T& x)
  {
    ssize_t r;
    if constexpr (Implements<T, Ravek::DescriptorWritable>)
      r = x.Write(fd);
    else
      r = Ravek::DescriptorIO::Write(fd, x);
    return {r >= 0, r};
  }
  template <class T>
  static Result ReadOn(int fd, T& x)
  {
    ssize_t r;
    if constexpr (Implements<T, Ravek::DescriptorReadable>)
      r = x.Read(fd);
    else
      r = Ravek::DescriptorIO::Read(fd, x);
    return {r >= 0, r};
  }
  template <class T>
  static Result Write(const fs::path& path, const T& x)
  {
    const int fd = open(Fresh(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Result r = WriteOn(fd, x);
    r.ok = close(fd) == 0 && r.ok;
    return r;
  }
  template <class T>
  static Result Read(const fs::path& path, T& x)
  {
    const int fd = open(path.c_str(), O_RDONLY);
    Result r = ReadOn(fd, x);
    close(fd);
    return r;
  }
  template <class T>
  static Result WriteBad(const T& x)
  {
    return WriteOn(-1, x);
  }
  template <class T>
  static Result ReadBad(T& x)
  {
    return ReadOn(-1, x);
  }
  template <class T>
  static Result WriteReadOnly(const fs::path& path, const T& x)
  {
    const int fd = open(path.c_str(), O_RDONLY);
    Result r = WriteOn(fd, x);
    close(fd);
    return r;
  }
  template <class T>
  static Result WriteFull(const T& x)
  {
    const int fd = open("/dev/full", O_WRONLY);
    Result r = WriteOn(fd, x);
    close(fd);
    return r;
  }
};

struct GZChannel {
  static constexpr const char* kName = "gzip";
  static constexpr bool kCounts = true;
  static void Store(const fs::path& path, const Bytes& bytes)
  {
    gzFile gz = gzopen(Fresh(path).c_str(), "wb1");
    if (!bytes.empty())
      gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size()));
    if (gzclose(gz) != Z_OK)
      throw std::runtime_error("gzip store failed");
  }
  static Bytes Load(const fs::path& path)
  {
    gzFile gz = gzopen(path.c_str(), "rb");
    Bytes out;
    unsigned char buf[4096];
    int got;
    while ((got = gzread(gz, buf, sizeof buf)) > 0)
      out.insert(out.end(), buf, buf + got);
    gzclose(gz);
    return out;
  }

  template <class T>
  static Result WriteOn(gzFile gz, const T& x)
  {
    int r;
    if constexpr (Implements<T, Ravek::GZWritable>)
      r = x.Write(gz);
    else
      r = Ravek::GZIO::Write(gz, x);
    return {r >= 0, r};
  }
  template <class T>
  static Result ReadOn(gzFile gz, T& x)
  {
    int r;
    if constexpr (Implements<T, Ravek::GZReadable>)
      r = x.Read(gz);
    else
      r = Ravek::GZIO::Read(gz, x);
    return {r >= 0, r};
  }
  template <class T>
  static Result Write(const fs::path& path, const T& x)
  {
    gzFile gz = gzopen(Fresh(path).c_str(), "wb");
    Result r = WriteOn(gz, x);
    r.ok = gzclose(gz) == Z_OK && r.ok;
    return r;
  }
  template <class T>
  static Result Read(const fs::path& path, T& x)
  {
    gzFile gz = gzopen(path.c_str(), "rb");
    Result r = ReadOn(gz, x);
    gzclose(gz);
    return r;
  }
  template <class T>
  static Result WriteBad(const T& x)
  {
    return WriteOn(static_cast<gzFile>(nullptr), x);
  }
  template <class T>
  static Result ReadBad(T& x)
  {
    return ReadOn(static_cast<gzFile>(nullptr), x);
  }
  template <class T>
  static Result WriteReadOnly(const fs::path& path, const T& x)
  {
    gzFile gz = gzopen(path.c_str(), "rb");
    Result r = WriteOn(gz, x);
    gzclose(gz);
    return r;
  }
  template <class T>
  static Result WriteFull(const T& x)
  {
    gzFile gz = gzopen("/dev/full", "wb");
    Result r = WriteOn(gz, x);
    gzclose(gz);
    return r;
  }
};

struct BZ2Channel {
  static constexpr const char* kName = "bzip2";
  static constexpr bool kCounts = true;
  static void Store(const fs::path& path, const Bytes& bytes)
  {
    BZFILE* bz = BZ2_bzopen(Fresh(path).c_str(), "wb1");
    Bytes copy = bytes;
    if (!copy.empty() && BZ2_bzwrite(bz, copy.data(), static_cast<int>(copy.size())) < 0)
      throw std::runtime_error("bzip2 store failed");
    BZ2_bzclose(bz);
  }
  static Bytes Load(const fs::path& path)
  {
    BZFILE* bz = BZ2_bzopen(path.c_str(), "rb");
    Bytes out;
    unsigned char buf[4096];
    int got;
    while ((got = BZ2_bzread(bz, buf, sizeof buf)) > 0)
      out.insert(out.end(), buf, buf + got);
    BZ2_bzclose(bz);
    return out;
  }

  template <class T>
  static Result WriteOn(BZFILE* bz, const T& x)
  {
    int r;
    if constexpr (Implements<T, Ravek::BZ2Writable>)
      r = x.BZWrite(bz);
    else
      r = Ravek::BZ2IO::BZWrite(bz, x);
    return {r >= 0, r};
  }
  template <class T>
  static Result ReadOn(BZFILE* bz, T& x)
  {
    int r;
    if constexpr (Implements<T, Ravek::BZ2Readable>)
      r = x.BZRead(bz);
    else
      r = Ravek::BZ2IO::BZRead(bz, x);
    return {r >= 0, r};
  }
  // Written through the low-level interface (BZ2_bzWriteOpen on a FILE*),
  // read back through the high-level one (BZ2_bzopen): both make handles the
  // channel takes.
  template <class T>
  static Result Write(const fs::path& path, const T& x)
  {
    FILE* fp = fopen(Fresh(path).c_str(), "wb");
    int err;
    BZFILE* bz = BZ2_bzWriteOpen(&err, fp, 1, 0, 0);
    Result r = WriteOn(bz, x);
    BZ2_bzWriteClose(&err, bz, 0, nullptr, nullptr);
    r.ok = err == BZ_OK && fclose(fp) == 0 && r.ok;
    return r;
  }
  template <class T>
  static Result Read(const fs::path& path, T& x)
  {
    BZFILE* bz = BZ2_bzopen(path.c_str(), "rb");
    Result r = ReadOn(bz, x);
    BZ2_bzclose(bz);
    return r;
  }
  template <class T>
  static Result WriteBad(const T& x)
  {
    return WriteOn(static_cast<BZFILE*>(nullptr), x);
  }
  template <class T>
  static Result ReadBad(T& x)
  {
    return ReadOn(static_cast<BZFILE*>(nullptr), x);
  }
  template <class T>
  static Result WriteReadOnly(const fs::path& path, const T& x)
  {
    BZFILE* bz = BZ2_bzopen(path.c_str(), "rb");
    Result r = WriteOn(bz, x);
    BZ2_bzclose(bz);
    return r;
  }
  // BZ2_bzWriteClose() frees nothing while the FILE* shows an error, so the
  // error is cleared before the handle is abandoned.
  template <class T>
  static Result WriteFull(const T& x)
  {
    FILE* fp = fopen("/dev/full", "wb");
    int err;
    BZFILE* bz = BZ2_bzWriteOpen(&err, fp, 1, 0, 0);
    Result r = WriteOn(bz, x);
    clearerr(fp);
    BZ2_bzWriteClose(&err, bz, 1, nullptr, nullptr);
    fclose(fp);
    return r;
  }
};

// ---------------------------------------------------------------------------
// A channel chosen at run time, for tables of cases that run the same checks
// on every channel: each call goes to the driver above that the value names.

class Channel {
public:
  enum Kind { kStream, kFile, kDescriptor, kGzip, kBzip2 };
  // What a channel reports besides ok: the bytes moved (descriptor, gzip,
  // bzip2), the 1 or 0 of FILE*, or nothing (iostreams).
  enum class Reports { kBytes, kOneOrZero, kNothing };

  constexpr explicit Channel(Kind kind) : _kind(kind) {}

private:
  // Calls f with the driver of this channel.
  template <class F>
  decltype(auto) Visit(F&& f) const
  {
    switch (_kind) {
    case kStream:
      return f(StreamChannel{});
    case kFile:
      return f(FileChannel{});
    case kDescriptor:
      return f(DescriptorChannel{});
    case kGzip:
      return f(GZChannel{});
    case kBzip2:
      break;
    }
    return f(BZ2Channel{});
  }

public:
  const char* Name() const
  {
    return Visit([](auto ch) { return decltype(ch)::kName; });
  }
  bool Counts() const
  {
    return Visit([](auto ch) { return decltype(ch)::kCounts; });
  }
  Reports Reporting() const
  {
    return Counts() ? Reports::kBytes : _kind == kFile ? Reports::kOneOrZero : Reports::kNothing;
  }
  bool Is(Kind kind) const { return _kind == kind; }

  void Store(const fs::path& path, const Bytes& bytes) const
  {
    Visit([&](auto ch) { decltype(ch)::Store(path, bytes); });
  }
  Bytes Load(const fs::path& path) const
  {
    return Visit([&](auto ch) { return decltype(ch)::Load(path); });
  }
  template <class T>
  Result Write(const fs::path& path, const T& x) const
  {
    return Visit([&](auto ch) { return decltype(ch)::Write(path, x); });
  }
  template <class T>
  Result Read(const fs::path& path, T& x) const
  {
    return Visit([&](auto ch) { return decltype(ch)::Read(path, x); });
  }
  template <class T>
  Result WriteBad(const T& x) const
  {
    return Visit([&](auto ch) { return decltype(ch)::WriteBad(x); });
  }
  template <class T>
  Result ReadBad(T& x) const
  {
    return Visit([&](auto ch) { return decltype(ch)::ReadBad(x); });
  }
  template <class T>
  Result WriteReadOnly(const fs::path& path, const T& x) const
  {
    return Visit([&](auto ch) { return decltype(ch)::WriteReadOnly(path, x); });
  }
  template <class T>
  Result WriteFull(const T& x) const
  {
    return Visit([&](auto ch) { return decltype(ch)::WriteFull(x); });
  }

private:
  Kind _kind;
};

// GoogleTest names the channel of a failing case with this.
inline void PrintTo(const Channel& channel, std::ostream* os) { *os << channel.Name(); }

inline constexpr Channel kEveryChannel[] = {Channel(Channel::kStream), Channel(Channel::kFile),
                                            Channel(Channel::kDescriptor), Channel(Channel::kGzip),
                                            Channel(Channel::kBzip2)};

}  // namespace SerializationSupport

#endif
