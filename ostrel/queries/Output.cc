/*
 * Gathers output in one block and moves it on in one of two ways, chosen by the sign of the
 * descriptor: out through write(2), or into a block that grows. Drain is the turning point: the
 * inline Put and Reserve call it when room is short and count on finding room afterwards. The
 * first error sticks, and later drains discard their bytes. The free functions format numbers and
 * escape text; one template writes JSON strings to both kinds of sink.
 */
#include "ostrel/queries/Output.hh"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>

namespace Ravek::Ostrel {

namespace {
// The most Reserve asks for.
constexpr size_t kMaxReserve = 256;
}  // namespace

// _capacity is declared before _data, so it is already set when the array is sized from it; the
// two must keep that order in the class.
OutputBuffer::OutputBuffer(int fd, size_t capacity)
  : _fd(fd), _capacity(std::max<size_t>(capacity, 256)), _data(new char[_capacity])
{}

OutputBuffer::OutputBuffer(InMemory, size_t capacity) : OutputBuffer(-1, capacity) {}

OutputBuffer::~OutputBuffer()
{
  Flush();
}

bool OutputBuffer::BrokenPipe() const
{
  return _error == EPIPE;
}

bool OutputBuffer::WriteAll(const char* data, size_t size)
{
  // write may take only part of the data, so the loop goes on from the first byte not yet taken.
  while (size > 0) {
    const ssize_t n = ::write(_fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Waits without a time limit. When a signal interrupts poll, the loop simply tries the write
      // again.
      pollfd p{_fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
        _error = errno;
        return false;
      }
    } else {
      // A write that returns 0 sets no errno, so it is recorded as EIO; otherwise _error could
      // stay 0 for lost output.
      _error = n < 0 ? errno : EIO;
      return false;
    }
  }
  return true;
}

void OutputBuffer::Grow(size_t n)
{
  size_t capacity = _capacity;
  // With 200 of 256 bytes held and n = 300, the room is 56, so the capacity doubles to 512, which
  // leaves 312. Growth replaces the block, so pointers from an earlier Reserve no longer hold.
  while (n > capacity - _size)
    capacity *= 2;
  std::unique_ptr<char[]> data(new char[capacity]);
  std::memcpy(data.get(), _data.get(), _size);
  _data = std::move(data);
  _capacity = capacity;
}

void OutputBuffer::Drain()
{
  if (_fd < 0) {
    // Reserve and Put drain when the room is short: double it instead.
    Grow(kMaxReserve);
    return;
  }
  if (_error == 0)
    WriteAll(_data.get(), _size);
  // Emptied even after a failure, so that Put and Reserve still find room and need no error check
  // of their own.
  _size = 0;
}

void OutputBuffer::PutLarge(std::string_view s)
{
  if (_fd < 0) {
    Grow(s.size());
    std::memcpy(_data.get() + _size, s.data(), s.size());
    _size += s.size();
    return;
  }
  Drain();
  // The buffer is empty here, so whatever fits the whole capacity is copied; only a longer text is
  // written straight from its own memory.
  if (s.size() <= _capacity) {
    std::memcpy(_data.get(), s.data(), s.size());
    _size = s.size();
  } else if (_error == 0) {
    WriteAll(s.data(), s.size());
  }
}

void OutputBuffer::PutBlock(std::string_view s)
{
  // With the default 1 MiB block, texts under 262144 bytes are copied. In memory there is no
  // descriptor to write to, so every size goes through Put.
  if (_fd < 0 || s.size() < _capacity / 4) {
    Put(s);
    return;
  }
  Drain();
  if (_error == 0)
    WriteAll(s.data(), s.size());
}

bool OutputBuffer::Flush()
{
  // Returns before Drain, which would enlarge an in-memory buffer instead of emptying it.
  if (_fd < 0)
    return true;
  Drain();
  return _error == 0;
}

char* FormatDecimal(uint64_t n, char* out)
{
  // The largest value, 18446744073709551615, has 20 digits. They are filled in from the right, and
  // the do-while gives 0 its one digit.
  char digits[20];
  char* p = digits + sizeof digits;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  const size_t count = static_cast<size_t>(digits + sizeof digits - p);
  std::memcpy(out, p, count);
  return out + count;
}

namespace {
constexpr char kHex[] = "0123456789abcdef";
}

void AppendEscapedText(std::string& out, std::string_view s)
{
  for (char c : s) {
    // Where char is signed, a byte such as 0xe9 would be negative and make a wrong index into
    // kHex.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b <= 0x7e && b != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (2 to 4), or 0 when
// the bytes there are no such sequence; then *bad is the length of the
// maximal ill-formed subsequence (the bytes that become one U+FFFD).
size_t Utf8Sequence(std::string_view s, size_t i, size_t* bad)
{
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  size_t need;
  unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
  // 0xc0 and 0xc1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xc2.
  if (b >= 0xc2 && b <= 0xdf) {
    need = 2;
  } else if (b >= 0xe0 && b <= 0xef) {
    need = 3;
    // The narrowed second byte rules out overlong forms (after 0xe0 and 0xf0), surrogates (after
    // 0xed) and code points above U+10FFFF (after 0xf4).
    if (b == 0xe0)
      lo = 0xa0;
    else if (b == 0xed)
      hi = 0x9f;
  } else if (b >= 0xf0 && b <= 0xf4) {
    need = 4;
    if (b == 0xf0)
      lo = 0x90;
    else if (b == 0xf4)
      hi = 0x8f;
  } else {
    *bad = 1;
    return 0;
  }
  size_t k = 1;
  // For e2 82 41 the loop stops at k = 2: two bytes are bad, and 41 is read afresh as plain text.
  // A sequence cut off by the end of s stops the same way.
  for (; k < need; ++k) {
    if (i + k >= s.size())
      break;
    const unsigned char c = at(i + k);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xbf))
      break;
  }
  if (k == need)
    return need;
  *bad = k;
  return 0;
}

}  // namespace

namespace {

// AppendJsonString into a std::string or an OutputBuffer: the runs of bytes
// that go as they are, then each byte or sequence that does not.
template <typename Sink>
void WriteJsonString(Sink& out, std::string_view s)
{
  const auto put = [&out](std::string_view piece) {
    if constexpr (std::is_same_v<Sink, std::string>)
      out.append(piece);
    else
      out.Put(piece);
  };
  put("\"");
  size_t i = 0;
  while (i < s.size()) {
    size_t plain = i;
    while (plain < s.size()) {
      const auto c = static_cast<unsigned char>(s[plain]);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
        break;
      ++plain;
    }
    if (plain != i) {
      put(s.substr(i, plain - i));
      i = plain;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      size_t bad = 0;
      if (const size_t n = Utf8Sequence(s, i, &bad); n != 0) {
        put(s.substr(i, n));
        i += n;
      } else {
        put("\xef\xbf\xbd");
        i += bad;
      }
      continue;
    }
    switch (b) {
      case '"': put("\\\""); break;
      case '\\': put("\\\\"); break;
      case '\n': put("\\n"); break;
      case '\t': put("\\t"); break;
      case '\r': put("\\r"); break;
      case '\b': put("\\b"); break;
      case '\f': put("\\f"); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        put(std::string_view(escape, sizeof escape));
      }
    }
    ++i;
  }
  put("\"");
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view s)
{
  WriteJsonString(out, s);
}

void PutJsonString(OutputBuffer& out, std::string_view s)
{
  WriteJsonString(out, s);
}

}  // namespace Ravek::Ostrel
