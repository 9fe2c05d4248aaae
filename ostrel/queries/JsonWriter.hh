// JSON text written as it goes: the one writer of every JSON answer of the
// commands (lookup lines, prefixes, stats, prefix lists).
//
// A JsonWriter appends to an OutputBuffer or a std::string and keeps only
// the open containers (at most kMaxDepth), so nothing is built in memory
// first. The caller gives the members in the order they are to appear.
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

#include <cstdint>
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
  static constexpr unsigned kMaxDepth = 16;

  explicit JsonWriter(Sink& out, JsonLayout layout = JsonLayout::Tight) : _out(out), _layout(layout) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject() { Open('{', _layout); }
  void BeginObject(JsonLayout layout) { Open('{', layout); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('[', _layout); }
  void BeginArray(JsonLayout layout) { Open('[', layout); }
  void EndArray() { Close(']'); }

  // The name of the next member: a name of the program's own, written as
  // it is (no byte of it may need escaping).
  void Key(std::string_view name)
  {
    Separate();
    Put('"');
    Put(name);
    Put(_depth != 0 && _levels[_depth - 1].layout != JsonLayout::Tight ? std::string_view("\": ")
                                                                       : std::string_view("\":"));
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
  void PlainString(std::string_view s)
  {
    Separate();
    Put('"');
    Put(s);
    Put('"');
  }
  void Unsigned(uint64_t n)
  {
    Separate();
    char digits[20];
    Put(std::string_view(digits, static_cast<size_t>(FormatDecimal(n, digits) - digits)));
  }
  void Signed(int64_t n)
  {
    if (n >= 0) {
      Unsigned(static_cast<uint64_t>(n));
      return;
    }
    Separate();
    char digits[21];
    digits[0] = '-';
    // The magnitude of n, INT64_MIN included.
    const uint64_t magnitude = uint64_t{0} - static_cast<uint64_t>(n);
    Put(std::string_view(digits, static_cast<size_t>(FormatDecimal(magnitude, digits + 1) - digits)));
  }
  void Bool(bool b) { Raw(b ? "true" : "false"); }
  void Null() { Raw("null"); }
  // A value already written as JSON (in the layout of where it goes), such
  // as an origin set's array kept from an earlier answer.
  void Raw(std::string_view json)
  {
    Separate();
    Put(json);
  }

private:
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
  void Indent(unsigned depth)
  {
    static constexpr std::string_view kSpaces = "                                ";
    static_assert(kSpaces.size() == 2 * kMaxDepth);
    Put('\n');
    Put(kSpaces.substr(0, 2 * depth));
  }
  // What goes before a value or a key: nothing after a key or at the top,
  // else the separator from the previous element and the line break of
  // the container's layout.
  void Separate()
  {
    if (_afterKey) {
      _afterKey = false;
      return;
    }
    if (_depth == 0)
      return;
    Level& level = _levels[(_depth < kMaxDepth ? _depth : kMaxDepth) - 1];
    if (level.any)
      Put(level.layout == JsonLayout::Spaced ? std::string_view(", ") : std::string_view(","));
    level.any = true;
    if (level.layout == JsonLayout::Lines)
      Indent(_depth);
  }
  void Open(char bracket, JsonLayout layout)
  {
    Separate();
    Put(bracket);
    if (_depth < kMaxDepth)
      _levels[_depth] = {layout, false};
    ++_depth;
  }
  void Close(char bracket)
  {
    if (_depth == 0)
      return;
    --_depth;
    if (_depth < kMaxDepth && _levels[_depth].layout == JsonLayout::Lines && _levels[_depth].any)
      Indent(_depth);
    Put(bracket);
  }

  struct Level {
    JsonLayout layout = JsonLayout::Tight;
    bool any = false;  // an element or member written
  };

  Sink& _out;
  JsonLayout _layout;
  bool _afterKey = false;
  unsigned _depth = 0;
  Level _levels[kMaxDepth];
};

}  // namespace Ravek::Ostrel

#endif
