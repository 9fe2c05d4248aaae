// JSON text written as it goes: the one writer of every JSON answer of the
// commands (lookup lines, prefixes, stats, prefix lists).
//
// A JsonWriter appends to an OutputBuffer or a std::string and keeps only
// the layout of the open containers and whether each has an element yet
// (in registers, for 22 of them), so nothing is built in memory first. The
// caller gives the members in the order they are to appear.
// Each container has a layout, given when it is opened or else the
// writer's:
//
//   Tight   {"a":1,"b":[1,2]}            (lookup lines)
//   Spaced  {"a": 1, "b": [1, 2]}        (the entries of a prefix list)
//   Lines   one member or element per line, indented by 2 per open
//           container, ": " after a key; an empty container as {} or []
//
// Strings are written as AppendJsonString writes them (Output.hh): valid
// UTF-8 as it is, control characters escaped, ill-formed bytes as U+FFFD,
// so the text is valid UTF-8 JSON whatever the bytes given. The writer
// does not check the grammar: a value where a key is due, or an End
// without its Begin, gives bad JSON, not a crash.
#ifndef RAVEK_OSTREL_JSON_WRITER_HH
#define RAVEK_OSTREL_JSON_WRITER_HH

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "ostrel/queries/Output.hh"

namespace Ravek::Ostrel {

enum class JsonLayout : uint8_t { Tight, Spaced, Lines };

template <typename Sink>
class JsonWriter {
  static_assert(std::is_same_v<Sink, OutputBuffer> || std::is_same_v<Sink, std::string>);

public:
  // The deepest indentation of Lines (deeper containers are indented as
  // deep as this).
  static constexpr unsigned kMaxDepth = 16;

  explicit JsonWriter(Sink& out, JsonLayout layout = JsonLayout::Tight) : _out(out), _layout(layout) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  [[gnu::always_inline]] void BeginObject() { Open('{', _layout); }
  [[gnu::always_inline]] void BeginObject(JsonLayout layout) { Open('{', layout); }
  [[gnu::always_inline]] void EndObject() { Close('}'); }
  [[gnu::always_inline]] void BeginArray() { Open('[', _layout); }
  [[gnu::always_inline]] void BeginArray(JsonLayout layout) { Open('[', layout); }
  [[gnu::always_inline]] void EndArray() { Close(']'); }

  // The name of the next member: a name of the program's own, written as
  // it is (no byte of it may need escaping).
  [[gnu::always_inline]] void Key(std::string_view name)
  {
    if (name.size() > kPiece - kMostSeparator - 4) {
      Separate();
      Put('"');
      Put(name);
      Put(KeyEnd());
    } else {
      char* p = Separator(Begin(kMostSeparator + name.size() + 4));
      *p++ = '"';
      p = Copy(p, name);
      End(Copy(p, KeyEnd()));
    }
    _afterKey = true;
  }

  // A string from anywhere, escaped.
  void String(std::string_view s)
  {
    Separate();
    if constexpr (std::is_same_v<Sink, std::string>)
      AppendJsonString(_out, s);
    else
      PutJsonString(_out, s);
  }
  // A string whose bytes need no escaping (printable ASCII other than '"'
  // and '\'), such as an address, a prefix or a query that parsed as one:
  // written between quotes as it is.
  [[gnu::always_inline]] void PlainString(std::string_view s)
  {
    if (s.size() > kPiece - kMostSeparator - 2) {
      Separate();
      Put('"');
      Put(s);
      Put('"');
      return;
    }
    char* p = Separator(Begin(kMostSeparator + s.size() + 2));
    *p++ = '"';
    p = Copy(p, s);
    *p++ = '"';
    End(p);
  }
  // The same for a string of at most most bytes (at most 200) that
  // fill(at) writes and returns the end of, such as a prefix formatted in
  // place.
  template <typename Fill>
  [[gnu::always_inline]] void PlainString(size_t most, Fill&& fill)
  {
    char* p = Separator(Begin(kMostSeparator + most + 2));
    *p++ = '"';
    p = fill(p);
    *p++ = '"';
    End(p);
  }
  void Unsigned(uint64_t n)
  {
    End(FormatDecimal(n, Separator(Begin(kMostSeparator + 20))));
  }
  void Signed(int64_t n)
  {
    // The magnitude of n, INT64_MIN included.
    const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    char* p = Separator(Begin(kMostSeparator + 21));
    if (n < 0)
      *p++ = '-';
    End(FormatDecimal(magnitude, p));
  }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Null() { Raw("null"); }
  // A value already written as JSON (in the layout of where it goes), such
  // as an origin set's array kept from an earlier answer.
  [[gnu::always_inline]] void Raw(std::string_view json)
  {
    Separate();
    Put(json);
  }

  // The same for a value of at most most bytes (at most 200) that fill(at)
  // writes and returns the end of: one reservation for a small object
  // written whole, as an answer line's more-specific is.
  template <typename Fill>
  [[gnu::always_inline]] void Raw(size_t most, Fill&& fill)
  {
    End(fill(Separator(Begin(kMostSeparator + most))));
  }

private:
  // Bytes written in one piece at most (what OutputBuffer::Reserve gives),
  // and the longest separator: ", " or ",\n" and the indentation.
  static constexpr size_t kPiece = 256;
  static constexpr size_t kMostSeparator = 2 + 2 * kMaxDepth;

  static char* Copy(char* p, std::string_view s)
  {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  std::string_view KeyEnd() const
  {
    return _depth != 0 && _top.layout != JsonLayout::Tight ? std::string_view("\": ") : std::string_view("\":");
  }
  // Room for most bytes (at most kPiece) written at the pointer returned;
  // End(the end of what was written).
  [[gnu::always_inline]] char* Begin(size_t most)
  {
    if constexpr (std::is_same_v<Sink, std::string>) {
      const size_t at = _out.size();
      _out.resize(at + most);
      return _out.data() + at;
    } else {
      return _out.Reserve(most);
    }
  }
  [[gnu::always_inline]] void End(char* end)
  {
    if constexpr (std::is_same_v<Sink, std::string>)
      _out.resize(static_cast<size_t>(end - _out.data()));
    else
      _out.Commit(end);
  }
  void Put(std::string_view s)
  {
    if constexpr (std::is_same_v<Sink, std::string>)
      _out.append(s);
    else
      _out.Put(s);
  }
  void Put(char c)
  {
    if constexpr (std::is_same_v<Sink, std::string>)
      _out.push_back(c);
    else
      _out.Put(c);
  }
  char* Indent(char* p, unsigned depth)
  {
    const size_t n = 2 * std::min(depth, kMaxDepth);
    *p++ = '\n';
    std::memset(p, ' ', n);
    return p + n;
  }
  // What goes before a value or a key, at p: nothing after a key or at the
  // top, else the separator from the previous element and the line break
  // of the container's layout. Returns the end.
  [[gnu::always_inline]] char* Separator(char* p)
  {
    if (_afterKey) {
      _afterKey = false;
      return p;
    }
    if (_depth == 0)
      return p;
    if (_top.any) {
      *p++ = ',';
      if (_top.layout == JsonLayout::Spaced)
        *p++ = ' ';
    }
    _top.any = true;
    if (_top.layout == JsonLayout::Lines)
      p = Indent(p, _depth);
    return p;
  }
  [[gnu::always_inline]] void Separate()
  {
    if (_afterKey)
      _afterKey = false;
    else if (_depth != 0)
      End(Separator(Begin(kMostSeparator)));
  }
  [[gnu::always_inline]] void Open(char bracket, JsonLayout layout)
  {
    char* p = Separator(Begin(kMostSeparator + 1));
    *p++ = bracket;
    End(p);
    if (_depth != 0)
      _outer = _outer << kLevelBits | _top.Bits();
    _top = {layout, false};
    ++_depth;
  }
  [[gnu::always_inline]] void Close(char bracket)
  {
    if (_depth == 0)
      return;
    const bool lines = _top.layout == JsonLayout::Lines && _top.any;
    --_depth;
    if (_depth != 0) {
      _top = Level::From(_outer);
      _outer >>= kLevelBits;
    }
    char* p = Begin(kMostSeparator + 1);
    if (lines)
      p = Indent(p, _depth);
    *p++ = bracket;
    End(p);
  }

  struct Level {
    JsonLayout layout = JsonLayout::Tight;
    bool any = false;  // an element or member written

    uint64_t Bits() const { return uint64_t{static_cast<uint8_t>(layout)} << 1 | uint64_t{any}; }
    static Level From(uint64_t bits)
    {
      return {static_cast<JsonLayout>(bits >> 1 & 3), (bits & 1) != 0};
    }
  };
  // The containers around the innermost, kLevelBits each, the innermost of
  // them lowest (beyond 64 / kLevelBits of them, the outermost are lost: the
  // text is then not valid, but nothing breaks).
  static constexpr unsigned kLevelBits = 3;

  Sink& _out;
  JsonLayout _layout;
  bool _afterKey = false;  // a key written: its value goes right after it
  unsigned _depth = 0;
  Level _top;           // the innermost open container
  uint64_t _outer = 0;  // the ones around it
};

}  // namespace Ravek::Ostrel

#endif
