// The router formats of prefix lists: golden files of each, the list names
// each format takes, the template, BIRD's and OpenBGPD's parsers on their
// sets, and BIRD's matching of its sets.
//
// The golden files live in tests/golden/pflist; OSTREL_UPDATE_GOLDEN=1
// rewrites them from the writers (review the difference before committing).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CaptureOutput.hh"
#include "OstrelTestUtil.hh"
#include "RealData.hh"
#include "ostrel/lists/PrefixList.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;
using OstrelTest::CaptureOutput;
using OstrelTest::ReadFile;
using OstrelTest::TempDir;
using OstrelTest::WriteFile;

template <typename F>
PrefixListEntry<F> Entry(const std::string& prefix, unsigned ge, unsigned le)
{
  PrefixListEntry<F> e;
  unsigned length = 0;
  EXPECT_TRUE(F::ParsePrefix(prefix, e.network, length)) << prefix;
  e.length = static_cast<uint8_t>(length);
  e.ge = static_cast<uint8_t>(ge);
  e.le = static_cast<uint8_t>(le);
  return e;
}

template <typename F>
PrefixListEntry<F> Exact(const std::string& prefix)
{
  auto e = Entry<F>(prefix, 0, 0);
  e.ge = e.le = e.length;
  return e;
}

const auto E4 = Entry<Ipv4Family>;
const auto E6 = Entry<Ipv6Family>;
const auto X4 = Exact<Ipv4Family>;
const auto X6 = Exact<Ipv6Family>;

// Both families, exact entries and every shape of range: lengths up to a
// bound (le only), from a bound to the end (ge only), both bounds, one
// length, everything below, everything strictly below.
PrefixList FullList()
{
  PrefixList list;
  list.entries4 = {
      X4("0.0.0.0/0"),
      E4("10.0.0.0/8", 8, 24),         // le only
      E4("100.64.0.0/10", 11, 32),     // strictly longer, to the end
      E4("172.16.0.0/12", 12, 32),     // itself and every longer
      X4("192.0.2.0/24"),
      E4("198.51.100.0/22", 23, 24),   // both bounds
      E4("203.0.113.0/24", 26, 32),    // ge only
      E4("203.0.113.128/25", 28, 28),  // one length
  };
  list.entries6 = {
      X6("2001:db8::/32"),
      E6("2001:db8:1000::/36", 40, 48),
      E6("2001:db8:ff00::/40", 40, 48),
      E6("2001:db8:ffff::/48", 48, 128),
      X6("2001:db8:ffff:1::/64"),
  };
  list.ases = {64496, 64511};
  list.comments = {"ASes: AS64496 AS64511", "source: test.db, built 2024-01-02T03:04:05Z", "options: -A -R 24,48"};
  return list;
}

// The exact entries of list, for the formats without ranges.
PrefixList ExactOnly(PrefixList list)
{
  std::erase_if(list.entries4, [](const auto& e) { return !e.Exact(); });
  std::erase_if(list.entries6, [](const auto& e) { return !e.Exact(); });
  return list;
}

PrefixList ExactList() { return ExactOnly(FullList()); }

// Both families asked for, no entry in either.
PrefixList EmptyList()
{
  PrefixList list;
  list.ases = {64500};
  list.comments = {"ASes: AS64500"};
  return list;
}

// IPv4 asked for and empty, IPv6 with entries.
PrefixList HalfEmptyList()
{
  PrefixList list;
  list.entries6 = {X6("2001:db8::/32"), E6("2001:db8:8000::/33", 33, 48)};
  list.ases = {64501};
  list.comments = {"ASes: AS64501"};
  return list;
}

// IPv6 only (IPv4 not asked for).
PrefixList Ipv6OnlyList()
{
  PrefixList list = HalfEmptyList();
  list.ipv4 = false;
  return list;
}

std::string Write(const PrefixList& list, PrefixListFormat format, const std::string& name = "CUST_1",
                  const std::string& templateText = "")
{
  PrefixListStyle style;
  style.format = format;
  style.name = name;
  style.templateText = templateText;
  std::string error;
  EXPECT_TRUE(CheckPrefixListStyle(list, style, error)) << error;
  // A small buffer, so that lines cross its ends.
  return CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, style, out); }, 256);
}

const std::vector<PrefixListFormat> kVendorFormats = {
    PrefixListFormat::CiscoXr, PrefixListFormat::Arista,   PrefixListFormat::Juniper,
    PrefixListFormat::JuniperRfl, PrefixListFormat::Nokia, PrefixListFormat::Mikrotik,
    PrefixListFormat::Bird,    PrefixListFormat::OpenBgpd,
};

const char* const kTemplate = "{family}\\t{prefix}\\tnet={network} len={length} ge={ge} le={le} {{{name}}} \\\\";

// ---- golden files ----

void CheckGolden(const std::string& file, const std::string& got)
{
  const std::string path = OstrelTest::SourceDir() + "/tests/golden/pflist/" + file;
  const char* update = std::getenv("OSTREL_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, got);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing (OSTREL_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(ReadFile(path), got) << "differs from " << path;
}

TEST(PrefixListFormats, GoldenFiles)
{
  for (const PrefixListFormat format : kVendorFormats) {
    const std::string name = PrefixListFormatName(format);
    SCOPED_TRACE(name);
    auto fit = [format](PrefixList list) { return format == PrefixListFormat::Juniper ? ExactOnly(list) : list; };
    CheckGolden(name + ".out", Write(fit(FullList()), format));
    CheckGolden(name + "-empty.out", Write(EmptyList(), format));
    CheckGolden(name + "-ipv4-empty.out", Write(fit(HalfEmptyList()), format));
    CheckGolden(name + "-ipv6-only.out", Write(fit(Ipv6OnlyList()), format));
  }
  CheckGolden("template.out", Write(FullList(), PrefixListFormat::Template, "CUST_1", kTemplate));
  CheckGolden("template-ipv6-only.out", Write(Ipv6OnlyList(), PrefixListFormat::Template, "CUST_1", kTemplate));
}

// A list's text does not depend on where the output buffer's blocks end:
// the same text from a buffer of 256 bytes and of a megabyte, for a list
// long enough to fill many blocks.
TEST(PrefixListFormats, LongListsWholeAcrossBufferBlocks)
{
  PrefixList list;
  for (uint32_t i = 0; i < 3000; ++i) {
    PrefixListEntry<Ipv4Family> e;
    e.network = (uint32_t{10} << 24) | (i << 8);
    e.length = 24;
    e.ge = 24;
    e.le = static_cast<uint8_t>(24 + i % 9);
    list.entries4.push_back(e);
    PrefixListEntry<Ipv6Family> e6;
    e6.network = Ipv6Address(0x20010db800000000ULL | (uint64_t{i} << 16), 0);
    e6.length = 48;
    e6.ge = static_cast<uint8_t>(48 + i % 2);
    e6.le = 64;
    list.entries6.push_back(e6);
  }
  for (const PrefixListFormat format : kVendorFormats) {
    if (format == PrefixListFormat::Juniper)
      continue;  // ranges
    SCOPED_TRACE(PrefixListFormatName(format));
    PrefixListStyle style;
    style.format = format;
    style.name = "LONG";
    const std::string small = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, style, out); }, 256);
    const std::string large = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, style, out); }, 1 << 20);
    EXPECT_EQ(small, large);
    EXPECT_NE(small.find("10.11.183.0/24"), std::string::npos);
  }
}

// The writers stay within their buffer whatever the name (the command checks
// it first; a name the check refuses still writes no byte out of place).
TEST(PrefixListFormats, WritersHoldAnyName)
{
  const std::string name(1000, 'n');
  PrefixList list = FullList();
  list.entries6.push_back(E6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ff00/120", 128, 128));
  for (const PrefixList& l : {list, EmptyList()}) {
    for (int f = static_cast<int>(PrefixListFormat::CiscoXr); f <= static_cast<int>(PrefixListFormat::Template);
         ++f) {
      PrefixListStyle style;
      style.format = static_cast<PrefixListFormat>(f);
      style.name = name;
      style.templateText = "{name} {prefix}";
      const std::string text = CaptureOutput([&](OutputBuffer& out) { WritePrefixList(l, style, out); }, 256);
      if (style.format != PrefixListFormat::Template || !l.Empty()) {
        EXPECT_NE(text.find(name), std::string::npos) << PrefixListFormatName(style.format);
      }
    }
  }
}

// EOS sequence numbers stay within 1..65535: steps of 10 while they fit,
// then steps of 1; a family with more entries than that is refused.
TEST(PrefixListFormats, AristaSequenceNumbersStayInRange)
{
  struct Case {
    uint32_t entries;
    std::string last;  // the last entry line
  };
  const std::vector<Case> cases = {
      {6553, "   seq 65530 permit 10.25.152.0/24"},
      {6554, "   seq 6554 permit 10.25.153.0/24"},
      {65535, "   seq 65535 permit 10.255.254.0/24"},
  };
  for (const auto& c : cases) {
    PrefixList list;
    list.ipv6 = false;
    for (uint32_t i = 0; i < c.entries; ++i)
      list.entries4.push_back(X4(Ipv4Address((uint32_t{10} << 24) | (i << 8)).ToString() + "/24"));
    const std::string text = Write(list, PrefixListFormat::Arista);
    const size_t end = text.rfind("\nexit\n");
    ASSERT_NE(end, std::string::npos);
    const size_t start = text.rfind('\n', end - 1) + 1;
    EXPECT_EQ(text.substr(start, end - start), c.last) << c.entries << " entries";
  }
  for (const bool ipv6 : {false, true}) {
    PrefixList list;
    list.ipv4 = !ipv6;
    list.ipv6 = ipv6;
    for (uint32_t i = 0; i < 65536; ++i) {
      if (ipv6)
        list.entries6.push_back(X6(Ipv6Address(0x20010db800000000ULL | (uint64_t{i} << 16), 0).ToString() + "/48"));
      else
        list.entries4.push_back(X4(Ipv4Address((uint32_t{10} << 24) | (i << 8)).ToString() + "/24"));
    }
    PrefixListStyle style;
    style.format = PrefixListFormat::Arista;
    std::string error;
    EXPECT_FALSE(CheckPrefixListStyle(list, style, error));
    EXPECT_EQ(error, "format arista: EOS numbers the entries of a prefix list from 1 to 65535, and the list has 65536 "
                     "entries in one family; aggregation (--aggregate) makes fewer");
  }
}

// Comments stay comments: a newline, a control character or a byte that is
// not ASCII inside a comment is written as \xHH, so that no comment can start
// a line of configuration.
TEST(PrefixListFormats, CommentsCannotBreakOutOfTheirLine)
{
  const std::vector<std::pair<PrefixListFormat, std::string>> markers = {
      {PrefixListFormat::CiscoXr, "!"}, {PrefixListFormat::Arista, "!"},   {PrefixListFormat::Juniper, "#"},
      {PrefixListFormat::JuniperRfl, "#"}, {PrefixListFormat::Nokia, "#"}, {PrefixListFormat::Mikrotik, "#"},
      {PrefixListFormat::Bird, "#"},    {PrefixListFormat::OpenBgpd, "#"},
  };
  PrefixList list = ExactList();
  list.comments = {"source: a\nno ip prefix-list X\r\x1b[2J */ caf\xc3\xa9", ""};
  for (const auto& [format, marker] : markers) {
    SCOPED_TRACE(PrefixListFormatName(format));
    const std::string text = Write(list, format);
    const std::string want = marker + " source: a\\x0ano ip prefix-list X\\x0d\\x1b[2J */ caf\\xc3\\xa9\n" + marker + "\n";
    EXPECT_EQ(text.substr(0, want.size()), want);
    for (const char c : text)
      EXPECT_TRUE(c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) << "byte " << int(static_cast<unsigned char>(c));
  }
}

// ---- every range, read back ----

// An entry as a reader of a format's text understood it.
struct ReadEntry {
  std::string prefix;
  unsigned ge = 0, le = 0;
  friend bool operator==(const ReadEntry&, const ReadEntry&) = default;
};

std::ostream& operator<<(std::ostream& os, const ReadEntry& e)
{
  return os << e.prefix << " [" << e.ge << ", " << e.le << "]";
}

std::vector<std::string> Words(std::string line, const std::string& separators)
{
  for (char& c : line)
    if (separators.find(c) != std::string::npos)
      c = ' ';
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;)
    words.push_back(w);
  return words;
}

unsigned Number(const std::string& text) { return static_cast<unsigned>(std::stoul(text)); }

unsigned LengthOf(const std::string& prefix) { return Number(prefix.substr(prefix.find('/') + 1)); }

// Independent readers of one entry line of each format, written from the
// vendors' descriptions of the range words, for the entries of a family of
// bits addresses; empty prefix for a line that is not an entry.
ReadEntry ReadLine(PrefixListFormat format, const std::string& line, unsigned bits)
{
  using enum PrefixListFormat;
  ReadEntry r;
  std::vector<std::string> w;
  size_t at = 0;  // the word after the prefix
  switch (format) {
    case CiscoXr:
      if (line.rfind("  ", 0) != 0)
        return r;
      w = Words(line, ",");
      at = 1;
      break;
    case Arista:
      if (line.rfind("   seq ", 0) != 0)
        return r;
      w = Words(line, "");
      at = 4;
      break;
    case JuniperRfl:
      if (line.rfind("        ", 0) != 0)
        return r;
      w = Words(line, ";");
      at = 1;
      break;
    case Bird:
      if (line.rfind("    ", 0) != 0)
        return r;
      w = Words(line, ",{}");
      at = 1;
      break;
    case Nokia:
      if (line.find(" prefix ") == std::string::npos)
        return r;
      w = Words(line.substr(line.find(" prefix ") + 8), "");
      at = 1;
      break;
    case Mikrotik:
      if (line.find("rule=\"if (") == std::string::npos)
        return r;
      w = Words(line.substr(line.find("(") + 1), "()=&\"{}");
      at = 1;  // after "dst"
      break;
    case OpenBgpd:
      if (line.rfind("\t", 0) != 0)
        return r;
      w = Words(line, "");
      at = 1;
      break;
    default: return r;
  }
  if (format == Mikrotik) {
    // dst==P: "dst P accept"; dst in P && dst-len in G-L: "dst in P dst-len in G-L accept"
    r.prefix = w[1] == "in" ? w[2] : w[1];
  } else {
    r.prefix = w[at - 1];
  }
  const unsigned length = LengthOf(r.prefix);
  const std::vector<std::string> rest(w.begin() + static_cast<long>(at), w.end());
  r.ge = r.le = length;
  auto word = [&rest](size_t i) { return i < rest.size() ? rest[i] : std::string(); };
  switch (format) {
    case CiscoXr:
    case Arista:
      // "le L": length..L; "ge G": G..bits; "ge G le L": G..L; "eq G": G only.
      for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        if (rest[i] == "ge") {
          r.ge = Number(rest[i + 1]);
          r.le = bits;
        } else if (rest[i] == "le") {
          r.le = Number(rest[i + 1]);
        } else if (rest[i] == "eq" && format == CiscoXr) {
          r.ge = r.le = Number(rest[i + 1]);
        } else {
          ADD_FAILURE() << "unknown words in " << line;
        }
      }
      break;
    case JuniperRfl:
      if (word(0) == "orlonger") {
        r.le = bits;
      } else if (word(0) == "longer") {
        r.ge = length + 1;
        r.le = bits;
      } else if (word(0) == "upto") {
        r.le = Number(word(1).substr(1));
      } else if (word(0) == "prefix-length-range") {
        const std::string range = word(1);  // /G-/L
        r.ge = Number(range.substr(1, range.find('-') - 1));
        r.le = Number(range.substr(range.find('-') + 2));
      } else if (word(0) != "exact") {
        ADD_FAILURE() << "unknown words in " << line;
      }
      break;
    case Nokia:
      if (word(1) == "through" && word(2) == "through-length") {
        r.le = Number(word(3));
      } else if (word(1) == "range" && word(2) == "start-length" && word(4) == "end-length") {
        r.ge = Number(word(3));
        r.le = Number(word(5));
      } else if (word(0) != "type" || word(1) != "exact" || rest.size() != 2) {
        ADD_FAILURE() << "unknown words in " << line;
      }
      break;
    case Mikrotik:
      if (w[1] == "in") {
        EXPECT_EQ(w[3], "dst-len");
        EXPECT_EQ(w[4], "in");
        r.ge = Number(w[5].substr(0, w[5].find('-')));
        r.le = Number(w[5].substr(w[5].find('-') + 1));
      }
      break;
    case Bird:
      if (rest.size() == 1) {
        ADD_FAILURE() << "unknown words in " << line;
      } else if (rest.size() == 2) {
        r.ge = Number(rest[0]);
        r.le = Number(rest[1]);
      }
      break;
    case OpenBgpd:
      if (word(0) == "or-longer") {
        r.le = bits;
      } else if (word(0) == "prefixlen" && word(1) == "=") {
        r.ge = r.le = Number(word(2));
      } else if (word(0) == "prefixlen" && word(2) == "-") {
        r.ge = Number(word(1));
        r.le = Number(word(3));
      } else if (!rest.empty()) {
        ADD_FAILURE() << "unknown words in " << line;
      }
      break;
    default: break;
  }
  return r;
}

// Every range a prefix of a few lengths can have, each written and read
// back by the format's reader: the words each writer picks say exactly the
// lengths of the entry, at both ends of each family.
template <typename F>
void CheckEveryRange(const std::vector<unsigned>& lengths)
{
  PrefixList list;
  list.ipv4 = F::Bits == 32;
  list.ipv6 = F::Bits == 128;
  std::vector<ReadEntry> want;
  auto& entries = [&list]() -> auto& {
    if constexpr (F::Bits == 32)
      return list.entries4;
    else
      return list.entries6;
  }();
  for (const unsigned length : lengths) {
    for (unsigned ge = length; ge <= F::Bits; ++ge) {
      for (unsigned le = ge; le <= F::Bits; ++le) {
        const std::string prefix = F::Bits == 32 ? "128.0.0.0/" + std::to_string(length)
                                                 : "8000::/" + std::to_string(length);
        const std::string text = length == 0 ? (F::Bits == 32 ? "0.0.0.0/0" : "::/0") : prefix;
        entries.push_back(Entry<F>(text, ge, le));
        want.push_back({text, ge, le});
      }
    }
  }
  for (const PrefixListFormat format : kVendorFormats) {
    if (format == PrefixListFormat::Juniper)
      continue;  // exact only: its golden files show it
    SCOPED_TRACE(PrefixListFormatName(format));
    std::istringstream lines(Write(list, format));
    std::vector<ReadEntry> got;
    for (std::string line; std::getline(lines, line);) {
      ReadEntry r = ReadLine(format, line, F::Bits);
      if (!r.prefix.empty())
        got.push_back(r);
    }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(got[i], want[i]);
  }
}

TEST(PrefixListFormats, EveryRangeReadsBack)
{
  CheckEveryRange<Ipv4Family>({0, 1, 8, 24, 31, 32});
  CheckEveryRange<Ipv6Family>({0, 1, 48, 127, 128});
}

// ---- names ----

TEST(PrefixListFormats, NameRules)
{
  struct Case {
    PrefixListFormat format;
    std::string name;
    bool ok;
  };
  using enum PrefixListFormat;
  const std::string max63(63, 'a');
  const std::string max60(60, 'b');
  std::vector<Case> cases = {
      // '-' and '.' where the vendors take them
      {Cisco, "CUST-V4", true},       {Cisco, "as.64496", true},     {Cisco, "-CUST", false},
      {Cisco, ".CUST", false},        {CiscoXr, "CUST-V4", true},     {CiscoXr, "CUST.V4", false},
      {Arista, "CUST-V4.in", true},   {Juniper, "CUST-V4.in", true}, {JuniperRfl, "CUST-V4", true},
      {Nokia, "CUST-V4.in", true},    {Mikrotik, "bgp-in.cust", true}, {OpenBgpd, "cust-v4", true},
      {Template, "a-b.c", true},      {Plain, "a-b", true},          {Json, "a.b", true},
      // BIRD symbols: letters, digits and '_', not a digit first, short
      // enough for the _v4 and _v6 ending
      {Bird, "CUST-V4", false},       {Bird, "CUST.V4", false},      {Bird, "CUST_V4", true},
      {Bird, "_cust", true},          {Bird, "4cust", false},        {Bird, max60, true},
      {Bird, max60 + "b", false},
      {Cisco, "4cust", true},
  };
  // Everywhere: letters, digits and '_' pass; nothing that could end the
  // name's syntax, no control character, no byte outside ASCII; 1 to 63
  // characters.
  for (int f = 0; f <= static_cast<int>(Template); ++f) {
    const auto format = static_cast<PrefixListFormat>(f);
    for (const std::string& good : {std::string("CUST_1"), std::string("a"), std::string("_")})
      cases.push_back({format, good, true});
    for (const std::string& bad : {std::string(""), std::string("a b"), std::string("a\"b"), std::string("a'b"),
                                   std::string("a;b"), std::string("a{b"), std::string("a}b"), std::string("a[b"),
                                   std::string("a\\b"), std::string("a$b"), std::string("a\nb"), std::string("a\tb"),
                                   std::string("ab\r"), std::string("a/b"), std::string("a*b"), std::string("a#b"),
                                   std::string("a!b"), std::string("caf\xc3\xa9"), std::string("a\0b", 3),
                                   max63 + "a"})
      cases.push_back({format, bad, false});
    if (format != Bird)
      cases.push_back({format, max63, true});
  }
  const PrefixList list = ExactList();
  for (const auto& c : cases) {
    PrefixListStyle style;
    style.format = c.format;
    style.name = c.name;
    if (c.format == Template)
      style.templateText = "{prefix}";
    std::string error;
    std::string shown;
    AppendEscapedText(shown, c.name);
    EXPECT_EQ(CheckPrefixListStyle(list, style, error), c.ok) << PrefixListFormatName(c.format) << " '" << shown << "'";
    if (!c.ok) {
      // The error names the format and shows the name without its odd bytes.
      EXPECT_NE(error.find(std::string("format ") + PrefixListFormatName(c.format) + ":"), std::string::npos) << error;
      if (!c.name.empty()) {
        EXPECT_NE(error.find("'" + shown + "'"), std::string::npos) << error;
      }
    }
  }
}

TEST(PrefixListFormats, NameErrorsSayTheRule)
{
  struct Case {
    PrefixListFormat format;
    std::string name;
    std::string error;
  };
  const std::vector<Case> cases = {
      {PrefixListFormat::Bird, "CUST-V4",
       "format bird: list name 'CUST-V4' may hold only letters, digits and '_' (a BIRD symbol, with _v4 and _v6 appended)"},
      {PrefixListFormat::Bird, "4cust",
       "format bird: list name '4cust' must start with a letter or '_' (a BIRD symbol, with _v4 and _v6 appended)"},
      {PrefixListFormat::CiscoXr, "a.b",
       "format cisco-xr: list name 'a.b' may hold only letters, digits, '_' and '-' (an IOS XR routing-policy set name)"},
      {PrefixListFormat::Nokia, "a\nb",
       "format nokia: list name 'a\\x0ab' may hold only letters, digits, '_', '-' and '.' (an SR OS policy name)"},
      {PrefixListFormat::Arista, std::string(64, 'x'),
       "format arista: list name '" + std::string(64, 'x') + "' is longer than 63 characters (an EOS prefix-list name)"},
      {PrefixListFormat::Json, "", "format json: the list name is empty"},
  };
  for (const auto& c : cases) {
    PrefixListStyle style;
    style.format = c.format;
    style.name = c.name;
    std::string error;
    EXPECT_FALSE(CheckPrefixListStyle(ExactList(), style, error));
    EXPECT_EQ(error, c.error);
  }
}

// A Junos prefix-list holds exact prefixes only: a list with a range, in
// either family, is refused with the way out; the same list passes as a
// route-filter-list.
TEST(PrefixListFormats, JuniperTakesExactListsOnly)
{
  struct Case {
    PrefixList list;
    std::string range;  // the first range the error shows; empty: passes
  };
  PrefixList range6 = ExactList();
  range6.entries6.push_back(E6("2001:db8:ffff:2::/64", 64, 96));
  PrefixList range6NotAsked = range6;
  range6NotAsked.ipv6 = false;
  const std::vector<Case> cases = {
      {FullList(), "10.0.0.0/8 (lengths 8 to 24)"},
      {range6, "2001:db8:ffff:2::/64 (lengths 64 to 96)"},
      {range6NotAsked, ""},
      {ExactList(), ""},
      {EmptyList(), ""},
  };
  for (const auto& c : cases) {
    PrefixListStyle style;
    style.format = PrefixListFormat::Juniper;
    std::string error;
    EXPECT_EQ(CheckPrefixListStyle(c.list, style, error), c.range.empty()) << error;
    if (!c.range.empty()) {
      EXPECT_EQ(error, "format juniper: a Junos prefix-list holds exact prefixes only, and the list has ranges (first: " +
                           c.range +
                           "); use --format juniper-rfl for a route-filter-list, or make the list without "
                           "aggregation and more-specifics");
    }
    style.format = PrefixListFormat::JuniperRfl;
    EXPECT_TRUE(CheckPrefixListStyle(c.list, style, error)) << error;
  }
}

// ---- the template ----

TEST(PrefixListFormats, Templates)
{
  struct Case {
    std::string text;
    std::string want;  // the output for 192.0.2.0/24 ge 25 le 26 and 2001:db8::/32; or the error
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{prefix}", "192.0.2.0/24\n2001:db8::/32\n", true},
      {"{network} {length} {ge} {le} {family} {name}", "192.0.2.0 24 25 26 4 T\n2001:db8:: 32 32 32 6 T\n", true},
      {"{{{prefix}}}", "{192.0.2.0/24}\n{2001:db8::/32}\n", true},
      {"}}{{ {length}", "}{ 24\n}{ 32\n", true},
      {"a\\tb\\\\{le}\\n", "a\tb\\26\n\na\tb\\32\n\n", true},
      {"{prefix}{prefix}", "192.0.2.0/24192.0.2.0/24\n2001:db8::/322001:db8::/32\n", true},
      {"", "format template: no template given (--template TEXT)", false},
      {"{prefix", "format template: '{' at offset 0 is not closed (write {{ for a brace)", false},
      {"{pre{fix}", "format template: '{' at offset 0 is not closed (write {{ for a brace)", false},
      {"x {{prefix}", "format template: '}' at offset 10 closes nothing (write }} for a brace)", false},
      {"prefix}", "format template: '}' at offset 6 closes nothing (write }} for a brace)", false},
      {"{pfx}",
       "format template: unknown placeholder '{pfx}' at offset 0 (known: {prefix} {network} {length} {ge} {le} "
       "{family} {name})",
       false},
      {"{PREFIX}", "format template: unknown placeholder '{PREFIX}'", false},
      {"{}", "format template: unknown placeholder '{}'", false},
      {"{\x1b}", "format template: unknown placeholder '{\\x1b}'", false},
      {"{prefix}\\r", "format template: '\\' at offset 8 starts no known escape (\\n, \\t, \\\\)", false},
      {"{prefix}\\", "format template: '\\' at offset 8 starts no known escape (\\n, \\t, \\\\)", false},
      {"permit any", "format template: the template has no placeholder, so it would write the same text for every entry",
       false},
  };
  PrefixList list;
  list.entries4 = {E4("192.0.2.0/24", 25, 26)};
  list.entries6 = {X6("2001:db8::/32")};
  list.comments = {"not written"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    PrefixListStyle style;
    style.format = PrefixListFormat::Template;
    style.name = "T";
    style.templateText = c.text;
    std::string error;
    ASSERT_EQ(CheckPrefixListStyle(list, style, error), c.ok) << error;
    if (c.ok)
      EXPECT_EQ(CaptureOutput([&](OutputBuffer& out) { WritePrefixList(list, style, out); }), c.want);
    else
      EXPECT_EQ(error.substr(0, c.want.size()), c.want);
  }
  // Empty families write nothing; a template belongs to its format only.
  PrefixListStyle style;
  style.format = PrefixListFormat::Template;
  style.templateText = "{prefix}";
  std::string error;
  ASSERT_TRUE(CheckPrefixListStyle(EmptyList(), style, error));
  EXPECT_EQ(CaptureOutput([&](OutputBuffer& out) { WritePrefixList(EmptyList(), style, out); }), "");
  style.format = PrefixListFormat::Bird;
  EXPECT_FALSE(CheckPrefixListStyle(list, style, error));
  EXPECT_EQ(error, "format bird: a template is written by --format template only");
}

TEST(PrefixListFormats, HelpDescribesEveryFormat)
{
  const std::string help = PrefixListFormatHelp();
  for (int f = 0; f <= static_cast<int>(PrefixListFormat::Template); ++f)
    EXPECT_NE(help.find(std::string("  ") + PrefixListFormatName(static_cast<PrefixListFormat>(f)) + " "),
              std::string::npos)
        << PrefixListFormatName(static_cast<PrefixListFormat>(f));
  for (const char* placeholder : {"{prefix}", "{network}", "{length}", "{ge}", "{le}", "{family}", "{name}"})
    EXPECT_NE(help.find(placeholder), std::string::npos) << placeholder;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << line;
}

// ---- BIRD's parser ----

// A program of a router's daemon, or empty when it is not installed (they
// live in sbin, which a user's PATH may leave out).
std::string FindProgram(const std::string& name)
{
  std::string dirs = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::istringstream in(dirs);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
      return dir + "/" + name;
  }
  return "";
}

std::string FindBird() { return FindProgram("bird"); }

// Runs a configuration checker: program, then options, then the file that
// holds config. The exit status, and what the checker said followed by the
// configuration (for a failure's message).
std::pair<int, std::string> CheckConfig(const std::string& program, const std::string& options, const TempDir& dir,
                                        const std::string& config)
{
  WriteFile(dir / "router.conf", config);
  const std::string command =
      "'" + program + "' " + options + " '" + (dir / "router.conf") + "' > '" + (dir / "checker.out") + "' 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / "checker.out") + "\n" + config};
}

// bird -p -c on sets followed by filters that use them.
std::pair<int, std::string> BirdParse(const std::string& bird, const TempDir& dir, const std::string& sets,
                                      const std::vector<std::string>& setNames)
{
  std::string config = "router id 192.0.2.1;\nprotocol device {}\n" + sets;
  for (const auto& set : setNames)
    config += "filter accept_" + set + " { if net ~ " + set + " then accept; reject; }\n";
  return CheckConfig(bird, "-p -c", dir, config);
}

TEST(PrefixListFormats, BirdParsesTheSets)
{
  const std::string bird = FindBird();
  if (bird.empty())
    GTEST_SKIP() << "bird (Debian package bird2) is not installed: the sets are not checked by BIRD's parser";
  TempDir dir;
  struct Case {
    std::string what;
    PrefixList list;
    std::vector<std::string> sets;
  };
  const std::vector<Case> cases = {
      {"both families, exact and ranges", FullList(), {"CUST_1_v4", "CUST_1_v6"}},
      {"both families empty", EmptyList(), {"CUST_1_v4", "CUST_1_v6"}},
      {"IPv4 empty", HalfEmptyList(), {"CUST_1_v4", "CUST_1_v6"}},
      {"IPv6 only", Ipv6OnlyList(), {"CUST_1_v6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [status, said] = BirdParse(bird, dir, Write(c.list, PrefixListFormat::Bird), c.sets);
    EXPECT_EQ(status, 0) << said;
  }
  // The check is real: what the name rules and the writer keep out fails.
  const std::string good = Write(FullList(), PrefixListFormat::Bird);
  struct Broken {
    std::string what;
    std::string from, to;
  };
  const std::vector<Broken> broken = {
      {"a name with '-'", "CUST_1_v4", "CUST-1_v4"},
      {"a name with a digit first", "CUST_1_v4", "1CUST_v4"},
      {"a length past the family's", "10.0.0.0/8{8,24}", "10.0.0.0/8{8,33}"},
      {"an IPv6 prefix in the IPv4 set", "    0.0.0.0/0,", "    ::/0,"},
      {"a comma after the last entry", "203.0.113.128/25{28,28}", "203.0.113.128/25{28,28},"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.what);
    std::string sets = good;
    const size_t at = sets.find(b.from);
    ASSERT_NE(at, std::string::npos);
    sets.replace(at, b.from.size(), b.to);
    std::vector<std::string> names = {"CUST_1_v6"};
    if (sets.find("CUST_1_v4") != std::string::npos)
      names.push_back("CUST_1_v4");
    const auto [status, said] = BirdParse(bird, dir, sets, names);
    EXPECT_NE(status, 0) << said;
  }
}

// OpenBGPD's parser (bgpd -n) on the set and filter rules that use it.
std::pair<int, std::string> BgpdParse(const std::string& bgpd, const TempDir& dir, const std::string& set)
{
  const std::string config = "AS 64496\nrouter-id 192.0.2.1\n" + set +
                             "deny from any\nallow from any prefix-set \"CUST_1\"\n";
  return CheckConfig(bgpd, "-n -f", dir, config);
}

TEST(PrefixListFormats, OpenBgpdParsesTheSet)
{
  const std::string bgpd = FindProgram("bgpd");
  if (bgpd.empty())
    GTEST_SKIP() << "bgpd (Debian package openbgpd) is not installed: the set is not checked by OpenBGPD's parser";
  TempDir dir;
  for (const auto& [what, list] : std::vector<std::pair<std::string, PrefixList>>{
           {"both families, exact and ranges", FullList()},
           {"both families empty", EmptyList()},
           {"IPv4 empty", HalfEmptyList()},
           {"IPv6 only", Ipv6OnlyList()},
       }) {
    SCOPED_TRACE(what);
    const auto [status, said] = BgpdParse(bgpd, dir, Write(list, PrefixListFormat::OpenBgpd));
    EXPECT_EQ(status, 0) << said;
  }
  // The check is real: what the name rules and the writer keep out fails.
  const std::string good = Write(FullList(), PrefixListFormat::OpenBgpd);
  const std::vector<std::pair<std::string, std::string>> broken = {
      {"2001:db8:ffff:1::/64\n}", "2001:db8:ffff:1::/64\n"},                 // the set not closed
      {"10.0.0.0/8 prefixlen 8 - 24", "10.0.0.0/8 prefixlen 8 - 33"},          // past the family's lengths
      {"2001:db8::/32\n", "2001:db8::/32 prefixlen 33 - 32\n"},                // bounds the wrong way round
      {"192.0.2.0/24\n", "192.0.2.0/24 exact\n"},                              // a word bgpd does not know
  };
  for (const auto& [from, to] : broken) {
    SCOPED_TRACE(to);
    std::string set = good;
    const size_t at = set.find(from);
    ASSERT_NE(at, std::string::npos);
    set.replace(at, from.size(), to);
    const auto [status, said] = BgpdParse(bgpd, dir, set);
    EXPECT_NE(status, 0) << said;
  }
}

// ---- BIRD's reading of the sets ----

// Prefixes around each entry of list: at every length from one shorter than
// the entry to one longer than its last, the first and the last prefix inside
// it and the first one after it; text of each, with whether the list accepts
// it (by the meaning of an entry, checked entry by entry).
template <typename F>
std::vector<std::pair<std::string, bool>> Probes(const std::vector<PrefixListEntry<F>>& entries)
{
  auto text = [](const typename F::Key& network, unsigned len) {
    char buf[F::MaxPrefixText + 8];
    char* p = F::ToChars(network, buf);
    *p++ = '/';
    p = FormatDecimal(len, p);
    return std::string(buf, p);
  };
  auto accepted = [&entries](const typename F::Key& network, unsigned len) {
    for (const auto& e : entries) {
      if (len >= e.length && len >= e.ge && len <= e.le && F::Masked(network, e.length) == e.network)
        return true;
    }
    return false;
  };
  std::set<std::pair<std::string, bool>> probes;
  for (const auto& e : entries) {
    const unsigned from = e.length == 0 ? 0 : e.length - 1;
    const unsigned to = std::min<unsigned>(F::Bits, e.le + 1u);
    for (unsigned len = from; len <= to; ++len) {
      for (const auto& key : {e.network, F::Last(e.network, e.length), F::Span(e.length, e.network)}) {
        const auto network = F::Masked(key, len);
        probes.insert({text(network, len), accepted(network, len)});
      }
    }
  }
  return {probes.begin(), probes.end()};
}

// A BIRD daemon of the test's own, in dir, on config: started unprivileged
// with its control socket in dir, stopped (and waited for) at the end.
class BirdDaemon {
public:
  BirdDaemon(const std::string& bird, const TempDir& dir) : _birdc(bird + "c"), _socket(dir / "bird.ctl")
  {
    const std::string config = dir / "bird.conf";
    const std::string pidFile = dir / "bird.pid";
    const std::string log = dir / "bird.log";
    std::vector<std::string> args = {bird, "-f", "-c", config, "-s", _socket, "-P", pidFile};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&_pid, bird.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~BirdDaemon()
  {
    if (_pid <= 0)
      return;
    Command("down");
    // BIRD leaves on "down"; should it not, it is ended.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(_pid, nullptr, WNOHANG) == _pid)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }
  BirdDaemon(const BirdDaemon&) = delete;
  BirdDaemon& operator=(const BirdDaemon&) = delete;

  bool Started() const { return _pid > 0; }

  // What birdc printed for command (and whether it ran).
  std::pair<bool, std::string> Command(const std::string& command) const
  {
    const std::string line = "'" + _birdc + "' -s '" + _socket + "' " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr)
      return {false, ""};
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
      text.append(buf, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
  }

  // Waits until the static protocols are up: BIRD starts them after it
  // reads its configuration. A bound on the wait (a minute), not a time the
  // test measures.
  bool WaitUp(const std::vector<std::string>& protocols) const
  {
    for (int i = 0; i < 1200; ++i) {
      const auto [ran, text] = Command("show protocols");
      bool up = ran;
      for (const auto& p : protocols)
        up = up && text.find(p + " ") != std::string::npos &&
             text.find(" up ", text.find(p + " ")) < text.find('\n', text.find(p + " "));
      if (up)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

private:
  std::string _birdc;
  std::string _socket;
  pid_t _pid = -1;
};

// The prefixes of a "show route" answer.
template <typename F>
std::set<std::string> RoutesShown(const std::string& text)
{
  std::set<std::string> routes;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string first = line.substr(0, line.find_first_of(" \t"));
    typename F::Key network{};
    unsigned len = 0;
    if (first.find('/') != std::string::npos && F::ParsePrefix(first, network, len)) {
      char buf[F::MaxPrefixText + 8];
      char* p = F::ToChars(network, buf);
      *p++ = '/';
      p = FormatDecimal(len, p);
      routes.insert(std::string(buf, p));
    }
  }
  return routes;
}

// BIRD itself reads the sets as the list means them: routes around every
// entry go into a table, and the filter "net ~ SET" lets through exactly
// those the list accepts; the empty sets let nothing through.
TEST(PrefixListFormats, BirdMatchesWhatTheListAccepts)
{
  const std::string bird = FindBird();
  if (bird.empty() || ::access((bird + "c").c_str(), X_OK) != 0)
    GTEST_SKIP() << "bird and birdc (Debian package bird2) are not installed: BIRD's matching is not checked";
  TempDir dir;
  const PrefixList full = FullList();
  const auto probes4 = Probes<Ipv4Family>(full.entries4);
  const auto probes6 = Probes<Ipv6Family>(full.entries6);
  std::string config = "router id 192.0.2.1;\nipv4 table t4;\nipv6 table t6;\n";
  config += Write(full, PrefixListFormat::Bird, "CUST_1") + Write(EmptyList(), PrefixListFormat::Bird, "NONE");
  config += "protocol static st4 { ipv4 { table t4; };\n";
  for (const auto& [prefix, accepted] : probes4)
    config += "  route " + prefix + " blackhole;\n";
  config += "}\nprotocol static st6 { ipv6 { table t6; };\n";
  for (const auto& [prefix, accepted] : probes6)
    config += "  route " + prefix + " blackhole;\n";
  config += "}\n";
  for (const std::string set : {"CUST_1_v4", "CUST_1_v6", "NONE_v4", "NONE_v6"})
    config += "filter accept_" + set + " { if net ~ " + set + " then accept; reject; }\n";
  WriteFile(dir / "bird.conf", config);
  std::set<std::string> want4, want6;
  for (const auto& [prefix, accepted] : probes4)
    if (accepted)
      want4.insert(prefix);
  for (const auto& [prefix, accepted] : probes6)
    if (accepted)
      want6.insert(prefix);
  ASSERT_GT(want4.size(), 20u);
  ASSERT_LT(want4.size(), probes4.size());
  ASSERT_GT(want6.size(), 20u);
  ASSERT_LT(want6.size(), probes6.size());

  BirdDaemon daemon(bird, dir);
  ASSERT_TRUE(daemon.Started());
  ASSERT_TRUE(daemon.WaitUp({"st4", "st6"})) << ReadFile(dir / "bird.log");
  const auto all4 = daemon.Command("show route table t4");
  EXPECT_EQ(RoutesShown<Ipv4Family>(all4.second).size(), probes4.size()) << all4.second;
  const auto got4 = daemon.Command("show route table t4 filter accept_CUST_1_v4");
  const auto got6 = daemon.Command("show route table t6 filter accept_CUST_1_v6");
  ASSERT_TRUE(got4.first && got6.first) << got4.second << got6.second;
  EXPECT_EQ(RoutesShown<Ipv4Family>(got4.second), want4);
  EXPECT_EQ(RoutesShown<Ipv6Family>(got6.second), want6);
  const auto none4 = daemon.Command("show route table t4 filter accept_NONE_v4");
  const auto none6 = daemon.Command("show route table t6 filter accept_NONE_v6");
  ASSERT_TRUE(none4.first && none6.first) << none4.second << none6.second;
  EXPECT_EQ(RoutesShown<Ipv4Family>(none4.second), std::set<std::string>{});
  EXPECT_EQ(RoutesShown<Ipv6Family>(none6.second), std::set<std::string>{});
}

}  // namespace
