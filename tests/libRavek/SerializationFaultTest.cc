// Table writes that fail part-way, at every byte offset, on every channel:
// the write reports failure, the channel holds what it accepted before the
// failure, and nothing is written after it, even when the channel would take
// more. Also descriptor reads and writes that the system splits into pieces
// or interrupts.
//
// The library's calls to read(2), write(2), gzwrite() and BZ2_bzwrite() go
// through the wrappers below (the link wraps those symbols for this program
// only); a wrapper acts on the one handle a test arms and passes every other
// call straight through.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <sstream>
#include <string>

#include "SerializationSupport.hh"

using namespace SerializationSupport;
using Ravek::Ipv4Routes;

extern "C" {
ssize_t __real_read(int fd, void* buf, size_t count);
ssize_t __real_write(int fd, const void* buf, size_t count);
int __real_gzwrite(gzFile gz, voidpc buf, unsigned len);
int __real_BZ2_bzwrite(BZFILE* bz, void* buf, int len);
}

namespace {

// A sink that takes failAt bytes, fails once, then takes everything again
// (counting the calls that come after the failure).
struct FailOnce {
  size_t failAt = SIZE_MAX;
  size_t accepted = 0;
  bool failed = false;
  int callsAfterFailure = 0;

  // How much of a call of n bytes gets through; 0 with failed set is the
  // failure itself.
  size_t Admit(size_t n)
  {
    if (failed) {
      ++callsAfterFailure;
      return n;
    }
    if (accepted + n <= failAt)
      return n;
    const size_t room = failAt - accepted;
    if (room == 0)
      failed = true;
    return room;
  }
};

// The armed handle and what its wrapper does.
struct Plan {
  int fd = -1;
  gzFile gz = nullptr;
  BZFILE* bz = nullptr;
  FailOnce sink;
  size_t maxPiece = SIZE_MAX;  // split calls into pieces of at most this size
  unsigned interruptEvery = 0;  // fail every n-th call with EINTR first
  unsigned calls = 0;
  bool closeAtFailure = false;  // the write failure closes fd instead
  size_t readCloseAt = SIZE_MAX;  // close fd once this many bytes were read
  size_t readSoFar = 0;
  bool closed = false;

  bool Interrupt() { return interruptEvery != 0 && ++calls % interruptEvery == 0; }
};
Plan plan;

}  // namespace

extern "C" {

ssize_t __wrap_read(int fd, void* buf, size_t count)
{
  if (fd != plan.fd || fd < 0)
    return __real_read(fd, buf, count);
  if (plan.Interrupt()) {
    errno = EINTR;
    return -1;
  }
  if (plan.readSoFar >= plan.readCloseAt && !plan.closed) {
    close(fd);
    plan.closed = true;
  }
  const ssize_t got = __real_read(fd, buf, std::min({count, plan.maxPiece, plan.readCloseAt - plan.readSoFar}));
  if (got > 0)
    plan.readSoFar += static_cast<size_t>(got);
  return got;
}

ssize_t __wrap_write(int fd, const void* buf, size_t count)
{
  if (fd != plan.fd || fd < 0)
    return __real_write(fd, buf, count);
  if (plan.Interrupt()) {
    errno = EINTR;
    return -1;
  }
  const size_t admitted = std::min(plan.sink.Admit(count), plan.maxPiece);
  if (admitted == 0 && plan.closeAtFailure && !plan.closed) {
    close(fd);
    plan.closed = true;
    return __real_write(fd, buf, count);
  }
  if (admitted == 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t put = __real_write(fd, buf, admitted);
  if (put > 0)
    plan.sink.accepted += static_cast<size_t>(put);
  return put;
}

// gzwrite() and BZ2_bzwrite() take a call whole or not at all.
int __wrap_gzwrite(gzFile gz, voidpc buf, unsigned len)
{
  if (gz != plan.gz || gz == nullptr)
    return __real_gzwrite(gz, buf, len);
  if (plan.sink.Admit(len) < len)
    return 0;
  plan.sink.accepted += len;
  return __real_gzwrite(gz, buf, len);
}

int __wrap_BZ2_bzwrite(BZFILE* bz, void* buf, int len)
{
  if (bz != plan.bz || bz == nullptr)
    return __real_BZ2_bzwrite(bz, buf, len);
  if (plan.sink.Admit(static_cast<size_t>(len)) < static_cast<size_t>(len))
    return -1;
  plan.sink.accepted += static_cast<size_t>(len);
  return __real_BZ2_bzwrite(bz, buf, len);
}

}  // extern "C"

namespace {

// An iostream buffer and a FILE* over the same kind of sink.
class FailOnceBuf : public std::streambuf {
public:
  explicit FailOnceBuf(size_t failAt) { _sink.failAt = failAt; }
  const std::string& Data() const { return _data; }
  const FailOnce& Sink() const { return _sink; }

protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    // Admit never lets more through than it is asked; the min tells g++,
    // whose -Warray-bounds otherwise fears a copy past the one byte of
    // overflow().
    const size_t admitted = std::min(_sink.Admit(static_cast<size_t>(n)), static_cast<size_t>(n));
    _data.append(s, admitted);
    _sink.accepted += admitted;
    return static_cast<std::streamsize>(admitted);
  }
  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

private:
  FailOnce _sink;
  std::string _data;
};

struct CookieSink {
  FailOnce sink;
  std::string data;
};

ssize_t CookieWrite(void* cookie, const char* buf, size_t size)
{
  auto* c = static_cast<CookieSink*>(cookie);
  const size_t admitted = c->sink.Admit(size);
  c->data.append(buf, admitted);
  c->sink.accepted += admitted;
  return static_cast<ssize_t>(admitted);
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <class V>
Bytes Complete(const Ipv4Routes<V>& table)
{
  std::ostringstream os;
  table.Write(os);
  return AsBytes(os.str());
}
Bytes Head(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n)); }

template <class V>
class FailingWrites : public ::testing::Test {
protected:
  const Ipv4Routes<V> table = FromCanon(SmallCanon<V>());
  const Bytes full = Complete(table);  // what the table writes when nothing fails
  TempDir dir;
  const fs::path path = dir / "t";

  void TearDown() override { plan = Plan(); }
};

using ValueTypes = ::testing::Types<uint8_t, AsSet>;
TYPED_TEST_SUITE(FailingWrites, ValueTypes);

TYPED_TEST(FailingWrites, Stream)
{
  for (size_t k = 0; k < this->full.size(); ++k) {
    FailOnceBuf buf(k);
    std::ostream os(&buf);
    this->table.Write(os);
    EXPECT_TRUE(os.bad()) << k;
    ASSERT_EQ(AsBytes(buf.Data()), Head(this->full, k));
    EXPECT_EQ(buf.Sink().callsAfterFailure, 0);
  }
}

TYPED_TEST(FailingWrites, File)
{
  for (size_t k = 0; k < this->full.size(); ++k) {
    CookieSink cookie;
    cookie.sink.failAt = k;
    FILE* fp = fopencookie(&cookie, "w", cookie_io_functions_t{nullptr, CookieWrite, nullptr, nullptr});
    ASSERT_NE(fp, nullptr);
    setvbuf(fp, nullptr, _IONBF, 0);
    EXPECT_EQ(this->table.Write(fp), 0u) << k;
    fclose(fp);
    ASSERT_EQ(AsBytes(cookie.data), Head(this->full, k));
    EXPECT_EQ(cookie.sink.callsAfterFailure, 0);
  }
}

TYPED_TEST(FailingWrites, Descriptor)
{
  for (size_t k = 0; k < this->full.size(); ++k) {
    const int fd = open(Fresh(this->path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    plan = Plan();
    plan.fd = fd;
    plan.sink.failAt = k;
    EXPECT_EQ(this->table.Write(fd), -1) << k;
    close(fd);
    EXPECT_TRUE(plan.sink.failed);
    EXPECT_EQ(plan.sink.callsAfterFailure, 0);
    ASSERT_EQ(ReadFile(this->path), Head(this->full, k));
  }
}

// The descriptor closed midway, after every byte count, writing and then
// reading: -1 (the system answers EBADF), the bytes before the close on the
// channel or in the table as a cut there leaves them, and no write after.
TYPED_TEST(FailingWrites, DescriptorClosedMidway)
{
  for (size_t k = 0; k < this->full.size(); ++k) {
    SCOPED_TRACE(k);
    int fd = open(Fresh(this->path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    plan = Plan();
    plan.fd = fd;
    plan.sink.failAt = k;
    plan.closeAtFailure = true;
    EXPECT_EQ(this->table.Write(fd), -1);
    EXPECT_TRUE(plan.closed);
    EXPECT_EQ(plan.sink.callsAfterFailure, 0);
    ASSERT_EQ(ReadFile(this->path), Head(this->full, k));

    WriteFile(this->path, this->full);
    fd = open(this->path.c_str(), O_RDONLY);
    plan = Plan();
    plan.fd = fd;
    plan.readCloseAt = k;
    auto back = FromCanon(OldCanon<TypeParam>());
    EXPECT_EQ(back.Read(fd), -1);
    EXPECT_TRUE(plan.closed);
    ASSERT_TRUE(Canonical(back) == AfterRead(OldCanon<TypeParam>(), Decode<TypeParam>(Head(this->full, k))));
  }
}

// The compressed channels lose the whole primitive that crosses the failure
// point (at most 8 bytes before it).
template <class V>
void ExpectCutNear(const Bytes& written, const Bytes& full, size_t k)
{
  ASSERT_LE(written.size(), k);
  EXPECT_GT(written.size() + 8, k);
  EXPECT_EQ(written, Head(full, written.size()));
}

TYPED_TEST(FailingWrites, Gzip)
{
  for (size_t k = 0; k < this->full.size(); ++k) {
    gzFile gz = gzopen(Fresh(this->path).c_str(), "wb1");
    plan = Plan();
    plan.gz = gz;
    plan.sink.failAt = k;
    EXPECT_EQ(this->table.Write(gz), -1) << k;
    gzclose(gz);
    EXPECT_EQ(plan.sink.callsAfterFailure, 0);
    ExpectCutNear<TypeParam>(GZChannel::Load(this->path), this->full, k);
  }
}

TYPED_TEST(FailingWrites, Bzip2)
{
  for (size_t k = 0; k < this->full.size(); ++k) {
    BZFILE* bz = BZ2_bzopen(Fresh(this->path).c_str(), "wb1");
    plan = Plan();
    plan.bz = bz;
    plan.sink.failAt = k;
    EXPECT_EQ(this->table.BZWrite(bz), -1) << k;
    BZ2_bzclose(bz);
    EXPECT_EQ(plan.sink.callsAfterFailure, 0);
    ExpectCutNear<TypeParam>(BZ2Channel::Load(this->path), this->full, k);
  }
}

// Every read and write split into pieces of 1 to 3 bytes, and every third
// call interrupted first: the table still moves whole, and the byte counts
// are exact.
TEST(DescriptorPieces, ShortAndInterruptedCallsAreCompleted)
{
  TempDir dir;
  const fs::path path = dir / "t";
  const auto table = FromCanon(RandomCanon<AsSet>(41, 300));
  const ssize_t length = static_cast<ssize_t>(table.StreamedLength());
  std::ostringstream expected;
  table.Write(expected);

  for (size_t piece = 1; piece <= 3; ++piece) {
    SCOPED_TRACE(piece);
    int fd = open(Fresh(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    plan = Plan();
    plan.fd = fd;
    plan.maxPiece = piece;
    plan.interruptEvery = 3;
    EXPECT_EQ(table.Write(fd), length);
    close(fd);
    EXPECT_EQ(ReadFile(path), AsBytes(expected.str()));

    fd = open(path.c_str(), O_RDONLY);
    plan = Plan();
    plan.fd = fd;
    plan.maxPiece = piece;
    plan.interruptEvery = 3;
    Ipv4Routes<AsSet> back = FromCanon(OldCanon<AsSet>());
    EXPECT_EQ(back.Read(fd), length);
    close(fd);
    EXPECT_TRUE(back == table);
  }
  plan = Plan();
}

// A descriptor whose every write fails (a full device) or that refuses
// writes: -1 at once, and nothing is tried after the first failure.
TEST(DescriptorPieces, AFailingDescriptorIsNotWrittenAgain)
{
  const auto table = FromCanon(SmallCanon<uint8_t>());
  int fd = open("/dev/full", O_WRONLY);
  plan = Plan();
  plan.fd = fd;
  plan.sink.failAt = SIZE_MAX;  // pass the calls through, only count them
  plan.sink.failed = true;
  EXPECT_EQ(table.Write(fd), -1);
  EXPECT_EQ(plan.sink.callsAfterFailure, 1);
  close(fd);
  plan = Plan();
}

}  // namespace
