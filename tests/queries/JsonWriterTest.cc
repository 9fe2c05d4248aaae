// The JSON writer of the commands' answers: strings (escaping, UTF-8 kept,
// ill-formed bytes as U+FFFD), numbers, nesting and the three layouts, into
// both sinks. nlohmann::json is the independent oracle: what the writer
// gives parses back to what was written, and the bytes are those of
// nlohmann's dump (the former writer of stats and prefixes) where the
// layouts are the same.
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "ostrel/queries/JsonWriter.hh"

namespace {

using namespace Ravek::Ostrel;
using OstrelTest::CaptureOutput;
using nlohmann::json;

// What the writer gives for one document written by write(writer), into a
// std::string and into an OutputBuffer; the two must agree.
template <typename Write>
std::string Written(JsonLayout layout, Write&& write)
{
  std::string text;
  {
    JsonWriter<std::string> writer(text, layout);
    write(writer);
  }
  // A small buffer, so that pieces meet its end.
  const std::string buffered = CaptureOutput(
    [&](OutputBuffer& out) {
      JsonWriter<OutputBuffer> writer(out, layout);
      write(writer);
    },
    256);
  EXPECT_EQ(text, buffered);
  return text;
}

std::string WrittenString(std::string_view s)
{
  return Written(JsonLayout::Tight, [&](auto& w) { w.String(s); });
}

// nlohmann's text of s, ill-formed bytes replaced as the stats had them.
std::string NlohmannString(const std::string& s)
{
  return json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

struct StringCase {
  const char* what;
  std::string in;
  std::string out;  // the JSON text, quotes included
};

TEST(JsonWriter, StringsEscapeAsTheAnswersAlwaysDid)
{
  const StringCase cases[] = {
    {"empty", "", R"("")"},
    {"plain", "AS15169 GOOGLE", R"("AS15169 GOOGLE")"},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"short escapes", "\n\t\r\b\f", R"("\n\t\r\b\f")"},
    {"other control bytes", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
    {"DEL as it is", "\x7f", "\"\x7f\""},
    {"slash as it is", "a/b", R"("a/b")"},
    {"two-byte UTF-8", "Bj\xc3\xb6rn", "\"Bj\xc3\xb6rn\""},
    {"three-byte UTF-8", "\xe2\x82\xac", "\"\xe2\x82\xac\""},
    {"four-byte UTF-8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    {"lone continuation", "a\x80z", "\"a\xef\xbf\xbdz\""},
    {"overlong two-byte", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
    {"overlong three-byte", "\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    {"cut sequence, then ASCII", "\xe2\x82z", "\"\xef\xbf\xbdz\""},
    {"cut sequence at the end", "ab\xf0\x9f\x98", "\"ab\xef\xbf\xbd\""},
    {"never a lead byte", "\xf5\xff", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = WrittenString(c.in);
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(text, NlohmannString(c.in));
    const json parsed = json::parse(text);
    ASSERT_TRUE(parsed.is_string());
    if (text.find("\xef\xbf\xbd") == std::string::npos) {
      EXPECT_EQ(parsed.get<std::string>(), c.in);
    }
  }
}

TEST(JsonWriter, RandomBytesComeOutAsNlohmannWritesThem)
{
  std::mt19937 random(20140513);
  // Bytes mostly from the awkward ranges: control, ASCII, continuation, lead.
  const unsigned char pool[] = {0x00, 0x09, 0x0a, 0x1f, 0x20, '"', '\\', 'a', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0,
                                0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int round = 0; round < 5000; ++round) {
    std::string s(random() % 24, '\0');
    for (char& c : s)
      c = static_cast<char>(pool[random() % sizeof pool]);
    const std::string text = WrittenString(s);
    ASSERT_EQ(text, NlohmannString(s)) << "round " << round;
    ASSERT_TRUE(json::accept(text)) << "round " << round;
  }
}

TEST(JsonWriter, NumbersBooleansAndNull)
{
  const std::string text = Written(JsonLayout::Tight, [](auto& w) {
    w.BeginArray();
    w.Unsigned(0);
    w.Unsigned(std::numeric_limits<uint64_t>::max());
    w.Signed(-1);
    w.Signed(std::numeric_limits<int64_t>::min());
    w.Signed(std::numeric_limits<int64_t>::max());
    w.Bool(true);
    w.Bool(false);
    w.Null();
    w.EndArray();
  });
  EXPECT_EQ(text, "[0,18446744073709551615,-1,-9223372036854775808,9223372036854775807,true,false,null]");
  const json parsed = json::parse(text);
  EXPECT_EQ(parsed[1].get<uint64_t>(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(parsed[3].get<int64_t>(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(parsed.dump(), text);
}

// A document with every kind of value and nesting, its keys in byte order
// (the order nlohmann keeps them in).
template <typename W>
void Document(W& w)
{
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.EndArray();
  w.Key("b");
  w.BeginObject();
  w.EndObject();
  w.Key("c");
  w.BeginArray();
  w.Unsigned(1);
  w.BeginObject();
  w.Key("x");
  w.String("y\n");
  w.Key("z");
  w.BeginArray();
  w.Null();
  w.Bool(true);
  w.EndArray();
  w.EndObject();
  w.PlainString("192.0.2.0/24");
  w.PlainString(8, [](char* p) {
    for (char c : std::string_view("10.0/8"))
      *p++ = c;
    return p;
  });
  w.EndArray();
  w.Key("d");
  w.Raw("[64500,64501]");
  w.Key("e");
  w.Signed(-7);
  w.EndObject();
}

TEST(JsonWriter, TightIsNlohmannsOneLine)
{
  const std::string text = Written(JsonLayout::Tight, [](auto& w) { Document(w); });
  EXPECT_EQ(text, R"({"a":[],"b":{},"c":[1,{"x":"y\n","z":[null,true]},"192.0.2.0/24","10.0/8"],"d":[64500,64501],"e":-7})");
  EXPECT_EQ(json::parse(text).dump(), text);
}

TEST(JsonWriter, LinesIsNlohmannsIndentOfTwo)
{
  const std::string text = Written(JsonLayout::Lines, [](auto& w) {
    Document(w);
  });
  // Raw goes as it is given: the one-line array of "d" is all it differs in.
  json parsed = json::parse(text);
  std::string expected = parsed.dump(2);
  const std::string d = "[\n    64500,\n    64501\n  ]";
  expected.replace(expected.find(d), d.size(), "[64500,64501]");
  EXPECT_EQ(text, expected);
}

TEST(JsonWriter, SpacedAndMixedLayouts)
{
  // The form of a prefix list: lines outside, entries on one line each.
  const std::string text = Written(JsonLayout::Lines, [](auto& w) {
    w.BeginObject();
    w.Key("ases");
    w.BeginArray(JsonLayout::Spaced);
    w.Unsigned(15169);
    w.Unsigned(64500);
    w.EndArray();
    w.Key("none");
    w.BeginArray(JsonLayout::Spaced);
    w.EndArray();
    w.Key("ipv4");
    w.BeginArray();
    for (int i = 0; i < 2; ++i) {
      w.BeginObject(JsonLayout::Spaced);
      w.Key("prefix");
      w.PlainString(i == 0 ? "10.0.0.0/8" : "192.0.2.0/23");
      w.Key("exact");
      w.Bool(i == 0);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  });
  EXPECT_EQ(text,
            "{\n"
            "  \"ases\": [15169, 64500],\n"
            "  \"none\": [],\n"
            "  \"ipv4\": [\n"
            "    {\"prefix\": \"10.0.0.0/8\", \"exact\": true},\n"
            "    {\"prefix\": \"192.0.2.0/23\", \"exact\": false}\n"
            "  ]\n"
            "}");
  const json parsed = json::parse(text);
  EXPECT_EQ(parsed["ases"], json({15169, 64500}));
  EXPECT_EQ(parsed["ipv4"][1]["prefix"], "192.0.2.0/23");
}

TEST(JsonWriter, LongKeysAndStringsStillWhole)
{
  const std::string key(300, 'k');
  const std::string value(5000, 'v');
  const std::string text = Written(JsonLayout::Lines, [&](auto& w) {
    w.BeginObject();
    w.Key(key);
    w.PlainString(value);
    w.Key("s");
    w.String(value);
    w.EndObject();
  });
  const json parsed = json::parse(text);
  EXPECT_EQ(parsed[key], value);
  EXPECT_EQ(parsed["s"], value);
  EXPECT_EQ(parsed.dump(2), text);
}

TEST(JsonWriter, DeeperThanItKeepsWritesOnWithoutHarm)
{
  constexpr unsigned kDeep = 3 * JsonWriter<std::string>::kMaxDepth;
  const std::string text = Written(JsonLayout::Lines, [](auto& w) {
    for (unsigned i = 0; i < kDeep; ++i)
      w.BeginArray();
    w.Unsigned(1);
    for (unsigned i = 0; i < kDeep; ++i)
      w.EndArray();
    // An End too many is left out.
    w.EndArray();
  });
  json parsed = json::parse(text);
  for (unsigned i = 0; i < kDeep; ++i) {
    ASSERT_TRUE(parsed.is_array());
    ASSERT_EQ(parsed.size(), 1u);
    json inner = parsed[0];
    parsed = inner;
  }
  EXPECT_EQ(parsed, 1);
}

}  // namespace
