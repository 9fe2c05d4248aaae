// Prefix table serialization on the five channels (iostream, FILE*,
// descriptor, gzip, bzip2), for both value types: layouts byte by byte, round
// trips through real files, damaged input cut at every offset, odd but valid
// data, bad handles and failing writes. Expectations come from the
// independent codec in SerializationSupport.hh, never from the library.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>
#include <thread>

#include "SerializationSupport.hh"

using namespace SerializationSupport;
using Ravek::Ipv4Address;
using Ravek::Ipv4Prefix;
using Ravek::Ipv4Routes;

namespace {

Bytes Zeros(size_t n) { return Bytes(n, 0); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes StreamBytes(const Ravek::StreamWritable& value)
{
  std::ostringstream os;
  value.Write(os);
  const std::string s = os.str();
  return Bytes(s.begin(), s.end());
}

void ExpectFailureResult(const Channel& ch, const Result& r)
{
  EXPECT_FALSE(r.ok);
  switch (ch.Reporting()) {
  case Channel::Reports::kBytes:
    EXPECT_EQ(r.reported, -1);
    break;
  case Channel::Reports::kOneOrZero:
    EXPECT_EQ(r.reported, 0);
    break;
  case Channel::Reports::kNothing:
    break;
  }
}

// The result of a successful operation that moved `bytes` bytes.
void ExpectSuccessResult(const Channel& ch, const Result& r, uint64_t bytes)
{
  EXPECT_TRUE(r.ok);
  switch (ch.Reporting()) {
  case Channel::Reports::kBytes:
    EXPECT_EQ(r.reported, static_cast<int64_t>(bytes));
    break;
  case Channel::Reports::kOneOrZero:
    EXPECT_EQ(r.reported, 1);
    break;
  case Channel::Reports::kNothing:
    break;
  }
}

// "FILE*" -> "FILE": test names take letters and digits.
std::string Id(std::string name)
{
  name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return !std::isalnum(c); }), name.end());
  return name;
}

template <class V>
constexpr bool kIsSet = std::is_same_v<V, AsSet>;

// ---------------------------------------------------------------------------
// Tables on every channel, for both value types: a table of ten cases, each
// test run on each.

struct TableCase {
  Channel channel;
  bool sets;  // tables of AsSet, else of uint8_t
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.channel.Name() << (c.sets ? ", sets" : ", uint8_t"); }

std::vector<TableCase> EveryTableCase()
{
  std::vector<TableCase> cases;
  for (const Channel& channel : kEveryChannel)
    for (bool sets : {false, true})
      cases.push_back({channel, sets});
  return cases;
}

std::string TableCaseName(const ::testing::TestParamInfo<TableCase>& info)
{
  return Id(info.param.channel.Name()) + (info.param.sets ? "_set" : "_u8");
}

class TableIO : public ::testing::TestWithParam<TableCase> {
protected:
  const Channel& channel() const { return GetParam().channel; }

  // Runs body(std::type_identity<V>{}) for the case's value type V.
  template <class Body>
  void ForValueType(Body&& body)
  {
    if (GetParam().sets)
      body(std::type_identity<AsSet>{});
    else
      body(std::type_identity<uint8_t>{});
  }

  TempDir dir;
  const fs::path path = dir / "table";

  // Reads bytes through the channel into a table with earlier content: the
  // result and the table are what the independent decoding of the bytes
  // says. Returns that decoding.
  template <class V>
  Decoded<V> ExpectReadAsDecoded(const Bytes& bytes)
  {
    channel().Store(path, bytes);
    auto table = FromCanon(OldCanon<V>());
    const Result result = channel().Read(path, table);
    const Decoded<V> data = Decode<V>(bytes);
    if (data.cut < 0)
      ExpectSuccessResult(channel(), result, data.consumed);
    else
      ExpectFailureResult(channel(), result);
    EXPECT_TRUE(Canonical(table) == AfterRead(OldCanon<V>(), data));
    return data;
  }
};

INSTANTIATE_TEST_SUITE_P(EveryChannel, TableIO, ::testing::ValuesIn(EveryTableCase()), TableCaseName);

TEST_P(TableIO, LayoutsByteByByte)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    using Table = Ipv4Routes<V>;
    const Channel& ch = channel();

    std::vector<std::pair<Table, Bytes>> cases;
    cases.emplace_back(Table(), Zeros(264));
    const Bytes count1 = {0, 0, 0, 0, 0, 0, 0, 1};
    if constexpr (kIsSet<V>) {
      Table emptySet;
      emptySet[Ipv4Prefix(Ipv4Address(0xc0000200u), 24)] = AsSet{};
      cases.emplace_back(emptySet, Cat({Zeros(24 * 8), count1, {0xc0, 0x00, 0x02, 0x00}, Zeros(8), Zeros(8 * 8)}));
      Table twoAses;
      twoAses[Ipv4Prefix(Ipv4Address(0x0a000000u), 8)] = AsSet{7, 3};
      cases.emplace_back(twoAses, Cat({Zeros(8 * 8), count1, {0x0a, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 2},
                                       {0, 0, 0, 3}, {0, 0, 0, 7}, Zeros(24 * 8)}));
    } else {
      Table one;
      one[Ipv4Prefix(Ipv4Address(0xc0000200u), 24)] = 1;
      cases.emplace_back(one, Cat({Zeros(24 * 8), count1, {0xc0, 0x00, 0x02, 0x00, 0x01}, Zeros(8 * 8)}));
      EXPECT_EQ(one.StreamedLength(), 264u + 4 + 1);
    }

    for (const auto& [table, expected] : cases) {
      SCOPED_TRACE(::testing::PrintToString(expected.size()) + " bytes");
      EXPECT_EQ(table.StreamedLength(), expected.size());
      ExpectSuccessResult(ch, ch.Write(path, table), expected.size());
      EXPECT_EQ(ch.Load(path), expected);

      Table back = FromCanon(OldCanon<V>());
      ExpectSuccessResult(ch, ch.Read(path, back), expected.size());
      EXPECT_EQ(Canonical(back), Canonical(table));
    }
  });
}

TEST_P(TableIO, RoundTripAgreesWithTheIndependentCodec)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    using Table = Ipv4Routes<V>;
    const Channel& ch = channel();

    // Library writes, the independent reader reads.
    const Canon<V> canon = RandomCanon<V>(11, 3000);
    const Table table = FromCanon(canon);
    const uint64_t length = table.StreamedLength();
    ExpectSuccessResult(ch, ch.Write(path, table), length);
    const Bytes written = ch.Load(path);
    EXPECT_EQ(written.size(), length);
    EXPECT_EQ(written, StreamBytes(table));  // one layout on every channel
    const Decoded<V> decoded = Decode<V>(written);
    EXPECT_EQ(decoded.cut, -1);
    EXPECT_EQ(decoded.consumed, written.size());
    EXPECT_TRUE(decoded.sections == canon);

    Table back = FromCanon(OldCanon<V>());
    ExpectSuccessResult(ch, ch.Read(path, back), length);
    EXPECT_TRUE(back == table);

    // The independent writer writes (entries in shuffled order, set elements
    // descending), the library reads.
    const Canon<V> other = RandomCanon<V>(12, 500);
    RawTable<V> raw = ToRaw(other);
    std::mt19937 rng(13);
    for (auto& section : raw) {
      std::shuffle(section.begin(), section.end(), rng);
      if constexpr (kIsSet<V>)
        for (auto& entry : section)
          std::reverse(entry.second.begin(), entry.second.end());
    }
    const Bytes data = Encode<V>(raw);
    ch.Store(path, data);
    ExpectSuccessResult(ch, ch.Read(path, back), data.size());
    EXPECT_TRUE(Canonical(back) == other);
    EXPECT_EQ(back.StreamedLength(), data.size());
  });
}

TEST_P(TableIO, InputCutAtEveryOffsetFailsWithThePartialState)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    const Channel& ch = channel();
    const Bytes full = Encode<V>(ToRaw(SmallCanon<V>()));
    const Canon<V> old = OldCanon<V>();
    for (size_t n = 0; n < full.size(); ++n) {
      SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(full.size()));
      ASSERT_NE(ExpectReadAsDecoded<V>(Bytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(n))).cut, -1);
    }

    // Complete data, and complete data followed by bytes that are never read.
    for (const Bytes& data : {full, Cat({full, {0xff, 0xff, 0xff, 0xff, 0xff, 0, 1, 2, 3}})}) {
      ch.Store(path, data);
      auto table = FromCanon(old);
      ExpectSuccessResult(ch, ch.Read(path, table), full.size());
      EXPECT_TRUE(Canonical(table) == SmallCanon<V>());
    }
  });
}

// Every byte flipped: a count, a key, a value, a set's size or element. The
// read succeeds exactly when the data still holds 33 whole sections, and the
// table holds what they say (or the partial state of a cut); a count that
// claims far more than the data holds fails at its end.
TEST_P(TableIO, InputWithAnyByteFlippedReadsAsTheLayoutSays)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    const Bytes full = Encode<V>(ToRaw(SmallCanon<V>()));
    for (size_t at = 0; at < full.size(); ++at) {
      for (uint8_t mask : {0x01, 0xff}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(mask));
        Bytes flipped = full;
        flipped[at] ^= mask;
        ExpectReadAsDecoded<V>(flipped);
      }
    }
  });
}

TEST_P(TableIO, RepeatedKeysAndUnorderedSetsReadAsTheTableHoldsThem)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    using Raw = typename Layout<V>::Raw;
    const Channel& ch = channel();

    auto raw = [](unsigned i) -> Raw {
      if constexpr (kIsSet<V>)
        return i == 1 ? Raw{9, 3, 9, 1} : i == 2 ? Raw{5, 5} : Raw{4000000000u, 2, 3000000000u};
      else
        return static_cast<Raw>(i);
    };
    RawTable<V> data;
    data[16] = {{0x0a010000, raw(1)}, {0x0a020000, raw(3)}, {0x0a010000, raw(2)}};  // repeated key
    data[31] = {{0xc0000202, raw(2)}};
    data[8] = {{0x0a0000ff, raw(3)}};  // host bits set: stored as read
    const Bytes bytes = Encode<V>(data);

    Canon<V> expected;
    expected[16][0x0a010000] = Layout<V>::Cook(raw(1));
    expected[16][0x0a020000] = Layout<V>::Cook(raw(3));
    expected[31][0xc0000202] = Layout<V>::Cook(raw(2));
    expected[8][0x0a0000ff] = Layout<V>::Cook(raw(3));

    ch.Store(path, Cat({bytes, Bytes(17, 0xee)}));
    auto table = FromCanon(OldCanon<V>());
    ExpectSuccessResult(ch, ch.Read(path, table), bytes.size());
    EXPECT_TRUE(Canonical(table) == expected);
    if constexpr (kIsSet<V>) {
      EXPECT_EQ(table[Ipv4Prefix(Ipv4Address(0x0a010000u), 16)], (AsSet{1, 3, 9}));
    }
  });
}

TEST_P(TableIO, BadHandles)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    const Channel& ch = channel();
    const Canon<V> old = OldCanon<V>();
    auto table = FromCanon(old);
    ExpectFailureResult(ch, ch.ReadBad(table));
    Canon<V> expected = old;
    if (!ch.Is(Channel::kStream))
      expected[0].clear();  // emptied before the handle is looked at
    EXPECT_TRUE(Canonical(table) == expected);

    ExpectFailureResult(ch, ch.WriteBad(table));
    EXPECT_TRUE(Canonical(table) == expected);
  });
}

TEST_P(TableIO, WritesThatFailEndWithTheFailureResult)
{
  ForValueType([&]<class V>(std::type_identity<V>) {
    const Channel& ch = channel();

    // A full device: the table is larger than any buffer on the way.
    const auto big = FromCanon(RandomCanon<V>(21, 40000));
    ASSERT_GT(big.StreamedLength(), 120000u);
    ExpectFailureResult(ch, ch.WriteFull(big));

    // A handle open for reading only: nothing is written.
    const Bytes content = {1, 2, 3};
    WriteFile(path, content);
    ExpectFailureResult(ch, ch.WriteReadOnly(path, FromCanon(SmallCanon<V>())));
    EXPECT_EQ(ReadFile(path), content);
  });
}

// ---------------------------------------------------------------------------
// Addresses, prefixes, primitives and containers on every channel.

class ValueIO : public ::testing::TestWithParam<Channel> {
protected:
  TempDir dir;
  const fs::path path = dir / "value";
};

INSTANTIATE_TEST_SUITE_P(EveryChannel, ValueIO, ::testing::ValuesIn(kEveryChannel),
                         [](const ::testing::TestParamInfo<Channel>& info) { return Id(info.param.Name()); });

TEST_P(ValueIO, PrimitivesAreBigEndian)
{
  const Channel& ch = GetParam();
  const auto nested = std::make_pair(uint8_t{0xab}, std::make_pair(uint32_t{0x01020304u}, uint64_t{0x1122334455667788u}));
  const Bytes expected = {0xab, 1, 2, 3, 4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ExpectSuccessResult(ch, ch.Write(path, nested), expected.size());
  EXPECT_EQ(ch.Load(path), expected);

  ch.Store(path, expected);
  uint8_t u8 = 0;
  ExpectSuccessResult(ch, ch.Read(path, u8), 1);
  EXPECT_EQ(u8, 0xab);
  ch.Store(path, Bytes(expected.begin() + 1, expected.end()));
  uint32_t u32 = 0;
  ExpectSuccessResult(ch, ch.Read(path, u32), 4);
  EXPECT_EQ(u32, 0x01020304u);
  ch.Store(path, Bytes(expected.begin() + 5, expected.end()));
  uint64_t u64 = 0;
  ExpectSuccessResult(ch, ch.Read(path, u64), 8);
  EXPECT_EQ(u64, 0x1122334455667788u);
}

TEST_P(ValueIO, AValueCutShortIsAFailureAndLeavesTheTarget)
{
  const Channel& ch = GetParam();
  for (size_t n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    ch.Store(path, Bytes(n, 0x5a));
    uint64_t u64 = 42;
    const Result r = ch.Read(path, u64);
    EXPECT_FALSE(r.ok && r.reported != 0);
    if (ch.Counts()) {
      EXPECT_EQ(r.reported, n == 0 ? 0 : -1);  // 0: end of data before the first byte
    }
    EXPECT_EQ(u64, 42u);
    if (n < 4) {
      Ipv4Address addr(0x01010101u);
      const Result a = ch.Read(path, addr);
      EXPECT_FALSE(a.ok && a.reported != 0);
      EXPECT_EQ(addr.Raw(), 0x01010101u);
    }
  }
}

TEST_P(ValueIO, AddressesAndPrefixes)
{
  const Channel& ch = GetParam();
  const Ipv4Address addr(0xc0000201u);
  EXPECT_EQ(addr.StreamedLength(), 4u);
  ExpectSuccessResult(ch, ch.Write(path, addr), 4);
  EXPECT_EQ(ch.Load(path), (Bytes{0xc0, 0x00, 0x02, 0x01}));
  Ipv4Address addrBack;
  ExpectSuccessResult(ch, ch.Read(path, addrBack), 4);
  EXPECT_EQ(addrBack, addr);

  const Ipv4Prefix pfx(Ipv4Address(0x0a010000u), 16);
  EXPECT_EQ(pfx.StreamedLength(), 5u);
  ExpectSuccessResult(ch, ch.Write(path, pfx), 5);
  EXPECT_EQ(ch.Load(path), (Bytes{0x0a, 0x01, 0x00, 0x00, 16}));
  Ipv4Prefix pfxBack;
  ExpectSuccessResult(ch, ch.Read(path, pfxBack), 5);
  EXPECT_EQ(pfxBack, pfx);

  // Only what Write produces reads back: a length above 32, host bits beyond
  // the length, or a cut byte fail and leave the prefix as it was.
  const Bytes bad[] = {{0x0a, 0, 0, 0, 33}, {0x0a, 0, 0, 1, 8}, {0x0a, 0, 0, 0}, {0, 0, 0, 0, 255}};
  for (const Bytes& bytes : bad) {
    ch.Store(path, bytes);
    Ipv4Prefix kept = pfx;
    ExpectFailureResult(ch, ch.Read(path, kept));
    EXPECT_EQ(kept, pfx);
  }
  ch.Store(path, Bytes{0, 0, 0, 0, 0});
  ExpectSuccessResult(ch, ch.Read(path, pfxBack), 5);
  EXPECT_EQ(pfxBack, Ipv4Prefix());
  ch.Store(path, Bytes{0xff, 0xff, 0xff, 0xff, 32});
  ExpectSuccessResult(ch, ch.Read(path, pfxBack), 5);
  EXPECT_EQ(pfxBack, Ipv4Prefix(Ipv4Address(0xffffffffu), 32));
}

TEST_P(ValueIO, ContainerHelpers)
{
  const Channel& ch = GetParam();
  const AsSet set = {7, 3};
  const Bytes setBytes = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 7};
  ExpectSuccessResult(ch, ch.Write(path, set), setBytes.size());
  EXPECT_EQ(ch.Load(path), setBytes);

  AsSet setBack = {99};
  ExpectSuccessResult(ch, ch.Read(path, setBack), setBytes.size());
  EXPECT_EQ(setBack, set);

  // A map keyed by addresses, with a repeated key: the first value stays.
  const Bytes mapBytes = {0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4, 10, 5, 6, 7, 8, 20, 1, 2, 3, 4, 30};
  ch.Store(path, mapBytes);
  std::map<Ipv4Address, uint8_t> map = {{Ipv4Address(9u), 9}};
  ExpectSuccessResult(ch, ch.Read(path, map), mapBytes.size());
  EXPECT_EQ(map, (std::map<Ipv4Address, uint8_t>{{Ipv4Address(0x01020304u), 10}, {Ipv4Address(0x05060708u), 20}}));

  // An array of containers, and its length.
  const std::array<AsSet, 3> arr = {AsSet{1}, AsSet{}, AsSet{2, 3}};
  EXPECT_EQ(Ravek::IOUtils::StreamedLength(arr), 12u + 8u + 16u);
  ExpectSuccessResult(ch, ch.Write(path, arr), 36);
  std::array<AsSet, 3> arrBack;
  ExpectSuccessResult(ch, ch.Read(path, arrBack), 36);
  EXPECT_EQ(arrBack, arr);
}

// ---------------------------------------------------------------------------
// Channel specifics.

TEST(StreamChannel, AFailedStreamIsLeftAloneByTheTable)
{
  Ipv4Routes<AsSet> table = FromCanon(OldCanon<AsSet>());
  std::istringstream in(std::string(264, '\0'));
  in.setstate(std::ios::failbit);
  EXPECT_EQ(&table.Read(in), &in);
  EXPECT_EQ(in.rdstate(), std::ios::failbit);
  EXPECT_TRUE(Canonical(table) == OldCanon<AsSet>());
  in.clear();
  EXPECT_EQ(in.tellg(), 0);  // nothing consumed

  std::ostringstream out;
  out.setstate(std::ios::badbit);
  EXPECT_EQ(&table.Write(out), &out);
  EXPECT_EQ(out.rdstate(), std::ios::badbit);
  EXPECT_TRUE(out.str().empty());
}

TEST(StreamChannel, ReadingStopsAfterTheTable)
{
  const auto table = FromCanon(SmallCanon<uint8_t>());
  std::stringstream io;
  table.Write(io);
  io << "tail";
  Ipv4Routes<uint8_t> back;
  ASSERT_TRUE(back.Read(io));
  std::string rest;
  io >> rest;
  EXPECT_EQ(rest, "tail");
  EXPECT_TRUE(back == table);
}

TEST(ContainerHelpers, RangeAndPairWritersOnEachClass)
{
  const std::vector<uint32_t> range = {1, 0xfffffffeu};
  const Bytes rangeBytes = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe};
  std::ostringstream os;
  Ravek::StreamIO::Write(os, range.begin(), range.end());
  const std::string written = os.str();
  EXPECT_EQ(Bytes(written.begin(), written.end()), rangeBytes);
  EXPECT_EQ(Ravek::IOUtils::StreamedLength(range.begin(), range.end()), 8u);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(Ravek::DescriptorIO::Write(fds[1], range.begin(), range.end()), 8);
  const std::pair<const Ipv4Address, uint8_t> entry(Ipv4Address(0x7f000001u), 9);
  EXPECT_EQ(Ravek::DescriptorIO::Write(fds[1], entry), 5);
  EXPECT_EQ(Ravek::IOUtils::StreamedLength(entry), 5u);
  EXPECT_EQ(Ravek::DescriptorIO::Write(fds[1], range.begin(), range.begin()), 0);
  EXPECT_EQ(Ravek::DescriptorIO::Write(-1, range.begin(), range.begin()), -1);
  Bytes got(13);
  EXPECT_EQ(read(fds[0], got.data(), got.size()), 13);
  EXPECT_EQ(got, Cat({rangeBytes, {0x7f, 0, 0, 1, 9}}));
  close(fds[0]);
  close(fds[1]);

  EXPECT_EQ(Ravek::FileIO::Write(static_cast<FILE*>(nullptr), range.begin(), range.end()), 0u);
  EXPECT_EQ(Ravek::GZIO::Write(static_cast<gzFile>(nullptr), entry), -1);
  EXPECT_EQ(Ravek::BZ2IO::BZWrite(static_cast<BZFILE*>(nullptr), range.begin(), range.end()), -1);
}

TEST(IOUtils, StreamedLengths)
{
  using Ravek::IOUtils;
  EXPECT_EQ(IOUtils::StreamedLength(uint8_t{1}), 1u);
  EXPECT_EQ(IOUtils::StreamedLength(uint32_t{1}), 4u);
  EXPECT_EQ(IOUtils::StreamedLength(uint64_t{1}), 8u);
  EXPECT_EQ(IOUtils::StreamedLength(Ipv4Address(1u)), 4u);
  EXPECT_EQ(IOUtils::StreamedLength(Ipv4Prefix()), 5u);
  EXPECT_EQ(IOUtils::StreamedLength(AsSet{}), 8u);
  EXPECT_EQ(IOUtils::StreamedLength(AsSet{1, 2, 3}), 20u);
  EXPECT_EQ(IOUtils::ContainerStreamedLength(std::vector<Ipv4Prefix>(3)), 8u + 15u);
  const std::unordered_map<Ipv4Address, AsSet, Ravek::OurIpv4AddressHash> map = {{Ipv4Address(1u), {5}},
                                                                                 {Ipv4Address(2u), {}}};
  EXPECT_EQ(IOUtils::StreamedLength(map), 8u + (4 + 12) + (4 + 8));
  EXPECT_EQ(IOUtils::StreamedLength(std::make_pair(Ipv4Address(1u), AsSet{4})), 16u);
}

// The byte counts of the gzip and bzip2 channels are ints: a total beyond
// their range is a failure, never a wrapped count.
TEST(ContainerHelpers, ByteCountsThatWouldOverflowFail)
{
  Ravek::ContainerIO::ByteTally<int> tally;
  EXPECT_TRUE(tally.Add(std::type_identity<uint32_t>{}, INT_MAX - 8));
  EXPECT_TRUE(tally.Add(std::type_identity<uint64_t>{}, 8));
  EXPECT_EQ(tally.Outcome(true), INT_MAX);
  EXPECT_FALSE(tally.Add(std::type_identity<uint8_t>{}, 1));
  EXPECT_EQ(tally.Outcome(false), -1);

  Ravek::ContainerIO::ByteTally<ssize_t> counts;
  EXPECT_FALSE(counts.Add(std::type_identity<uint64_t>{}, 4));  // a count moves 8 bytes or fails
  EXPECT_FALSE(counts.Add(std::type_identity<uint32_t>{}, 0));
  EXPECT_TRUE(counts.Add(std::type_identity<uint32_t>{}, 4));
  EXPECT_EQ(counts.Total(), 4);
}

// A pipe delivers the data in small pieces (short reads) and holds more after
// the table: the reader takes exactly the table's bytes.
TEST(DescriptorChannel, PipesInPiecesAndDataAfterTheTableStays)
{
  const auto table = FromCanon(RandomCanon<AsSet>(31, 2000));
  const Bytes bytes = Cat({StreamBytes(table), {'t', 'a', 'i', 'l'}});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    for (size_t piece = 1; done < bytes.size(); piece = piece % 7 + 1) {
      const size_t n = std::min(piece, bytes.size() - done);
      if (write(fds[1], bytes.data() + done, n) != static_cast<ssize_t>(n))
        break;
      done += n;
    }
    close(fds[1]);
  });
  Ipv4Routes<AsSet> back;
  const ssize_t got = back.Read(fds[0]);
  char rest[8];
  const ssize_t restLen = read(fds[0], rest, sizeof rest);
  writer.join();
  close(fds[0]);
  EXPECT_EQ(got, static_cast<ssize_t>(table.StreamedLength()));
  EXPECT_TRUE(back == table);
  EXPECT_EQ(std::string(rest, static_cast<size_t>(std::max<ssize_t>(restLen, 0))), "tail");

  // And the other way: a table written into a pipe arrives whole.
  ASSERT_EQ(pipe(fds), 0);
  Bytes received;
  std::thread reader([&] {
    unsigned char buf[1000];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
      received.insert(received.end(), buf, buf + n);
  });
  EXPECT_EQ(table.Write(fds[1]), static_cast<ssize_t>(table.StreamedLength()));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(received, StreamBytes(table));
}

// Compressed files cut short: never a crash, and never a table other than
// the one written.
template <class Ch>
void CutCompressedFiles()
{
  TempDir dir;
  const fs::path path = dir / "t";
  const auto table = FromCanon(SmallCanon<AsSet>());
  ASSERT_TRUE(Ch::Write(path, table).ok);
  const Bytes file = ReadFile(path);
  for (size_t n = 0; n < file.size(); ++n) {
    WriteFile(path, Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
    auto back = FromCanon(OldCanon<AsSet>());
    const Result r = Ch::Read(path, back);
    if (r.ok) {
      EXPECT_TRUE(back == table) << "cut at " << n;
    }
  }
}

TEST(CompressedChannels, CutFilesNeverCrash)
{
  CutCompressedFiles<GZChannel>();
  CutCompressedFiles<BZ2Channel>();
}

}  // namespace
