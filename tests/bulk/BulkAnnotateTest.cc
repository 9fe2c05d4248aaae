// ostrel annotate's answerer on the bulk engine: a table of line shapes and
// their annotated lines (text, JSON, fields, delimiters, names, CR line
// ends, a last line without newline, long lines); and, over random tables
// and random log lines with an address planted among words that are none,
// PREFIX and ORIGINS equal to lookup's answer of the planted address, every
// line written back as it was, for one worker and several and block sizes
// from a few bytes up (long lines then arrive in pieces).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CaptureOutput.hh"
#include "RandomAnnouncedTable.hh"
#include "TempDir.hh"
#include "ostrel/bulk/BulkAnnotate.hh"
#include "ostrel/database/Database.hh"
#include "ostrel/queries/Lookup.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// 8.8.8.0/24 (15169, named), 10.0.0.0/8 (64496 and 64497) and
// 2001:db8::/32 (64500), with names.
std::shared_ptr<const QueryEngine> SmallEngine()
{
  // Declared before the engine so that it is destroyed after it: function statics go in reverse
  // order of construction, and the directory has to outlast an engine opened on a file in it.
  static OstrelTest::TempDir dir;
  // Built on the first call and shared by every later one; the tests only read it.
  static const std::shared_ptr<const QueryEngine> engine = [] {
    AnnouncedRoutesBuilder<Ipv4Family> v4(AnnouncedRoutesBuilder<Ipv4Family>::Repeats::KeepLast);
    AnnouncedRoutesBuilder<Ipv6Family> v6(AnnouncedRoutesBuilder<Ipv6Family>::Repeats::KeepLast);
    const uint32_t google[] = {15169}, ten[] = {64496, 64497}, doc[] = {64500};
    v4.Add(0x08080800, 24, google);
    v4.Add(0x0a000000, 8, ten);
    v6.Add(Ipv6Address(0x20010db800000000ull, 0), 32, doc);
    // Only 15169 gets an entry. The other three origins stay nameless on purpose: the cases with
    // names expect "-" (text) or null (JSON) for them.
    const AsNameEntry names[] = {{15169, "GOOGLE", "Google LLC", "US"}};
    Failure failure;
    // EXPECT and not ASSERT, since ASSERT returns void and this lambda returns a pointer.
    EXPECT_TRUE(Database::Write(dir / "small.db", v4.Build(), v6.Build(), names, {}, failure)) << Describe(failure);
    auto e = std::make_shared<QueryEngine>();
    EXPECT_TRUE(e->OpenDatabase(dir / "small.db", true)) << Describe(e->LastFailure());
    return e;
  }();
  return engine;
}

// The output of annotating input, and the result.
std::string Annotate(std::shared_ptr<const QueryEngine> engine, const std::string& input,
                     const AnnotateStreamOptions& options, AnnotateStreamResult* result = nullptr)
{
  // AnnotateStream reads the descriptor, not the FILE, so the bytes must be flushed out of stdio's
  // buffer and the offset set back to 0 before the call.
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::fwrite(input.data(), 1, input.size(), file);
  std::fflush(file);
  std::rewind(file);
  AnnotateStreamResult r;
  // The engine is moved into the source, which makes this callback good for one call only.
  const std::string text = OstrelTest::CaptureOutput(
    [&](OutputBuffer& out) { r = AnnotateStream(BulkSource{std::move(engine)}, fileno(file), out, options); });
  std::fclose(file);
  if (result != nullptr)
    *result = r;
  return text;
}

// Each input line gives one output line: the line without its CR, then PREFIX and ORIGINS, joined
// by a tab or by the options' delimiter. A missing last newline is added.
TEST(BulkAnnotateTest, LineShapes)
{
  struct Case {
    const char* name;
    std::string input;
    AnnotateOptions options;
    std::string want;
  };
  AnnotateOptions json;
  json.json = true;
  AnnotateOptions field2;
  field2.field = 2;
  AnnotateOptions csv3;
  csv3.field = 3;
  csv3.delimiter = ',';
  AnnotateOptions names;
  names.names = true;
  // Copied from csv3, so it has field 3 and the comma too. A comma inside a name would then look
  // like a further column, which is why the wanted text has it as \x2c.
  AnnotateOptions namesCsv = csv3;
  namesCsv.names = true;
  AnnotateOptions namesJson = json;
  namesJson.names = true;
  // 8 + 5000 = 5008 bytes. It begins with a routed address and still wants "-" twice, because a
  // line over the length limit is written back but not searched.
  const std::string longLine = "8.8.8.8 " + std::string(5000, 'x');
  // Five bytes a turn, so 1800 turns make exactly 9000. A sequence torn between two pieces would
  // come out as replacement characters in the JSON; only the stray \xff after it may become one.
  std::string longUtf8;
  while (longUtf8.size() < 9000)
    longUtf8 += "\xc3\xa9\xe2\x82\xac";  // two- and three-byte sequences, cut anywhere by the blocks
  const Case cases[] = {
    {"an access log line", "8.8.8.8 - - [04/Jan/2027:19:00:00 +0000] \"GET /\" 200\n", {},
     "8.8.8.8 - - [04/Jan/2027:19:00:00 +0000] \"GET /\" 200\t8.8.8.0/24\t15169\n"},
    {"port, brackets, quotes, comma", "a 10.1.2.3:443\nb [2001:db8::7]:80\nc \"8.8.8.9\",\n", {},
     "a 10.1.2.3:443\t10.0.0.0/8\t64496_64497\nb [2001:db8::7]:80\t2001:db8::/32\t64500\n"
     "c \"8.8.8.9\",\t8.8.8.0/24\t15169\n"},
    {"unrouted, none, empty", "11.0.0.1\nno address\n\n", {}, "11.0.0.1\t-\t-\nno address\t-\t-\n\t-\t-\n"},
    {"a prefix", "route 10.0.0.0/16\n8.8.8.0/24\n", {},
     "route 10.0.0.0/16\t10.0.0.0/8\t64496_64497\n8.8.8.0/24\t8.8.8.0/24\t15169\n"},
    {"IPv6 with no port", "2001:db8::1:443\n", {}, "2001:db8::1:443\t2001:db8::/32\t64500\n"},
    {"CR line ends, a last line without newline", "8.8.8.8 x\r\nnone\r\n10.0.0.1", {},
     "8.8.8.8 x\t8.8.8.0/24\t15169\nnone\t-\t-\n10.0.0.1\t10.0.0.0/8\t64496_64497\n"},
    {"field 2", "8.8.8.8 10.0.0.1 x\n10.0.0.1\n", field2,
     "8.8.8.8 10.0.0.1 x\t10.0.0.0/8\t64496_64497\n10.0.0.1\t-\t-\n"},
    {"field 3 of a CSV line", "1,x,\"8.8.8.8\",y\n1,8.8.8.8,,y\n", csv3,
     "1,x,\"8.8.8.8\",y,8.8.8.0/24,15169\n1,8.8.8.8,,y,-,-\n"},
    {"names", "8.8.8.8\n10.0.0.1\nx\n", names,
     "8.8.8.8\t8.8.8.0/24\t15169\tGOOGLE - Google LLC, US\n10.0.0.1\t10.0.0.0/8\t64496_64497\t- | -\nx\t-\t-\t-\n"},
    {"names with the delimiter in them", "a,b,8.8.8.8\n", namesCsv,
     "a,b,8.8.8.8,8.8.8.0/24,15169,GOOGLE - Google LLC\\x2c US\n"},
    {"a long line, written back whole", longLine + "\n8.8.8.8\n", {}, longLine + "\t-\t-\n8.8.8.8\t8.8.8.0/24\t15169\n"},
    {"a long line ending in CRLF, and one ending the input", longLine + "\r\n" + longLine, {},
     longLine + "\t-\t-\n" + longLine + "\t-\t-\n"},
    {"a long line of UTF-8 and a stray byte, in JSON", longUtf8 + "\xff\n", json,
     "{\"line\":\"" + longUtf8 + "\xef\xbf\xbd\",\"query\":null,\"prefix\":null,\"origins\":[]}\n"},
    {"JSON", "x 8.8.8.8:80 \"q\"\nnone \xff\n11.0.0.1\n", json,
     "{\"line\":\"x 8.8.8.8:80 \\\"q\\\"\",\"query\":\"8.8.8.8\",\"prefix\":\"8.8.8.0/24\",\"origins\":[15169]}\n"
     "{\"line\":\"none \xef\xbf\xbd\",\"query\":null,\"prefix\":null,\"origins\":[]}\n"
     "{\"line\":\"11.0.0.1\",\"query\":\"11.0.0.1\",\"prefix\":null,\"origins\":[]}\n"},
    {"JSON with names", "[2001:db8::1]\nx\n", namesJson,
     "{\"line\":\"[2001:db8::1]\",\"query\":\"2001:db8::1\",\"prefix\":\"2001:db8::/32\",\"origins\":[64500],"
     "\"names\":[{\"as\":64500,\"name\":null,\"organisation\":null,\"country\":null}]}\n"
     "{\"line\":\"x\",\"query\":null,\"prefix\":null,\"origins\":[],\"names\":[]}\n"},
  };
  // Six runs for each case. Blocks of 5 bytes spread the lines over many blocks and bring long
  // ones in pieces; with three threads the output must still come in input order.
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 3u}) {
      for (const size_t blockSize : {size_t{5}, size_t{4096}, BlockReader::kDefaultBlockSize}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, blocks of " +
                     std::to_string(blockSize));
        EXPECT_EQ(Annotate(SmallEngine(), c.input, {c.options, threads, blockSize}), c.want);
      }
    }
  }
}

TEST(BulkAnnotateTest, CountsTheLines)
{
  AnnotateStreamResult r;
  Annotate(SmallEngine(), "8.8.8.8\n11.0.0.1\nx\n\n" + std::string(6000, 'a') + "\n10.0.0.0/8", {{}, 2, 7}, &r);
  EXPECT_EQ(r.lines, 6u);
  EXPECT_EQ(r.answered, 2u);
  EXPECT_EQ(r.unrouted, 1u);
  EXPECT_EQ(r.withoutAddress, 3u);
  EXPECT_EQ(r.readError, 0);
  EXPECT_FALSE(r.outputFailed);
  EXPECT_FALSE(r.sourceChanged);
}

// lookup's text answer of query: its PREFIX and ORIGINS, "-" for none.
std::pair<std::string, std::string> LookupFields(const QueryEngine& engine, const std::string& query)
{
  // The expected values come from the single-query path, so the bulk engine is checked against
  // other code and not against itself.
  const std::string answer = OstrelTest::CaptureOutput([&](OutputBuffer& out) {
    LookupWriter(engine, out, {}).Answer(query);
  });
  // Cut at tabs and newlines alike; what follows the last separator is dropped. Pieces 1 and 2 are
  // PREFIX and ORIGINS, and an answer of fewer than four pieces is taken as no route.
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = answer.find_first_of("\t\n", start)) != std::string::npos; start = tab + 1)
    fields.push_back(answer.substr(start, tab - start));
  if (fields.size() < 4)
    return {"-", "-"};
  return {fields[1], fields[2]};
}

TEST(BulkAnnotateTest, AnswersAsLookupAnswersThePlantedAddress)
{
  // A constant seed, so that a failure comes back on the next run.
  std::mt19937_64 rng(2027);
  OstrelTest::TempDir dir;
  const std::string path = dir / "random.db";
  Failure failure;
  ASSERT_TRUE(Database::Write(path, OstrelTest::RandomTable<Ipv4Family>(rng, 3000),
                              OstrelTest::RandomTable<Ipv6Family>(rng, 1500), {}, failure))
    << Describe(failure);
  auto engine = std::make_shared<QueryEngine>();
  ASSERT_TRUE(engine->OpenDatabase(path, true)) << Describe(engine->LastFailure());
  // References into the engine's tables, valid as long as engine is held here; Annotate is given
  // copies of the pointer, never the last one.
  const AnnouncedRoutesView<Ipv4Family>& routes4 = engine->Tables<Ipv4Family>().routes;
  const AnnouncedRoutesView<Ipv6Family>& routes6 = engine->Tables<Ipv6Family>().routes;

  // Words that hold no address.
  const char* const noise[] = {"GET", "-", "user=bob", "200", "HTTP/1.1", "[04/Jan/2027:19:00:00", "+0000]",
                               "x1.2.3.4", "1.2.3.4.5", "port", "12:34:56", "01.2.3.4", "\"/index.html\"", "ab:cd",
                               "\xc3\xa9t\xc3\xa9", "\xff", "10.0.0.1/8", "[::1", "1.2.3.4:123456"};
  // The shift binds tighter than the &, so each term is (a >> n) & 255: 0x0a010203 gives 10.1.2.3.
  const auto text4 = [](uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
  };
  const auto text6 = [](const Ipv6Address& a) {
    char out[Ipv6Family::MaxPrefixText];
    return std::string(out, Ipv6Family::ToChars(a, out));
  };
  // An address or prefix to plant, and its text as a query.
  const auto planted = [&]() -> std::pair<std::string, bool> {
    // Of ten kinds, 0 is a random IPv4 address, 1 to 4 lie inside a route of the table, 5 is a
    // random IPv6 key, 6 and 7 lie near an IPv6 route's network, 8 is an IPv4 prefix and 9 the
    // ::ffff: form. The bool tells decorated that no bare port may follow.
    const uint64_t kind = rng() % 10;
    if (kind < 5) {
      const uint32_t e = static_cast<uint32_t>(rng() % routes4.Size());
      const unsigned len = routes4.Length(e);
      // Random host bits below the network: for a /24 the shift leaves 8 of them. A /32 has none
      // and is kept apart because shifting 32 bits by 32 is undefined.
      const uint32_t inside = routes4.Network(e) | (len == 32 ? 0 : static_cast<uint32_t>(rng()) >> len);
      return {text4(kind == 0 ? static_cast<uint32_t>(rng()) : inside), false};
    }
    if (kind < 8) {
      const uint32_t e = static_cast<uint32_t>(rng() % routes6.Size());
      const Ipv6Address network = routes6.Network(e);
      // The random low byte may reach into the network bits of a route longer than /120. That does
      // no harm, as the wanted answer is looked up for the final address.
      const Ipv6Address a = kind == 5 ? OstrelTest::RandomKey<Ipv6Family>(rng) : Ipv6Address(network.High(), network.Low() | (rng() & 0xff));
      return {text6(Ipv6Family::Masked(a, 128)), true};
    }
    if (kind == 8) {
      const uint32_t e = static_cast<uint32_t>(rng() % routes4.Size());
      const unsigned len = std::min(32u, routes4.Length(e) + static_cast<unsigned>(rng() % 3));
      return {text4(Ipv4Family::Masked(routes4.Network(e) | static_cast<uint32_t>(rng() % 256), len)) + "/" +
                std::to_string(len),
              false};
    }
    return {"::ffff:" + text4(static_cast<uint32_t>(rng())), true};
  };
  // The address written as a log writes it.
  const auto decorated = [&](const std::string& query, bool v6) {
    // A port is appended bare only to a plain IPv4 address. After IPv6 it would read as one more
    // group, so there it needs the brackets.
    const bool prefix = query.find('/') != std::string::npos;
    switch (rng() % 7) {
      case 0: return "\"" + query + "\"";
      case 1: return query + ",";
      case 2: return v6 || prefix ? "[" + query + "]" : query + ":" + std::to_string(rng() % 65536);
      case 3: return "[" + query + "]:" + std::to_string(rng() % 65536);
      case 4: return "(" + query + ")";
      default: return query;
    }
  };
  for (const int mode : {0, 1, 2}) {  // 0: the first address token; 1: -f 3; 2: -f 1
    std::vector<std::string> lines, want;
    for (int i = 0; i < 2500; ++i) {
      std::vector<std::string> words;
      // Two to six words. Two is the least that mode 1 can do with, as it inserts at index 2.
      for (uint64_t n = 2 + rng() % 5; n > 0; --n)
        words.push_back(noise[rng() % std::size(noise)]);
      std::string query;
      const uint64_t kind = rng() % 20;
      // One line in twenty has no address at all and keeps query empty, which stands for "-" in
      // both columns below.
      if (kind != 0) {
        bool v6;
        std::tie(query, v6) = planted();
        // Index 2 is field 3 and index 0 is field 1. In mode 0 the place is any but the very end,
        // so a noise word always follows.
        const long at = mode == 1 ? 2 : mode == 2 ? 0 : static_cast<long>(rng() % words.size());
        words.insert(words.begin() + at, decorated(query, v6));
        // A second address after the first is never the one taken.
        if (rng() % 4 == 0)
          words.push_back(planted().first);
      }
      std::string line;
      // Tabs and spaces are mixed, so splitting into fields has to take either as a separator.
      for (const std::string& w : words)
        line += (line.empty() ? "" : rng() % 3 == 0 ? "\t" : " ") + w;
      if (kind == 1)
        line += std::string(4100 + rng() % 3000, 'z');  // too long to look into
      // Looked up by the bare query, not by its decorated form: quotes, brackets and ports must
      // not change the answer.
      const auto [prefix, origins] =
        query.empty() || kind == 1 ? std::pair<std::string, std::string>("-", "-") : LookupFields(*engine, query);
      // Has to come before the CR is added, since the output is the line without it.
      want.push_back(line + "\t" + prefix + "\t" + origins + "\n");
      if (rng() % 10 == 0)
        line += "\r";
      lines.push_back(line);
    }
    std::string input, wanted;
    for (size_t i = 0; i < lines.size(); ++i) {
      input += lines[i] + "\n";
      wanted += want[i];
    }
    // Most planted addresses are routed: the comparison is of answers.
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](const std::string& w) { return !w.ends_with("\t-\t-\n"); }),
              1000);
    AnnotateOptions options;
    options.field = mode == 1 ? 3 : mode == 2 ? 1 : 0;
    // Blocks smaller than most lines, blocks of about the length of the long ones, and the
    // default; each with one worker and with four.
    const std::pair<unsigned, size_t> runs[] = {{1, 7}, {1, 4099}, {1, BlockReader::kDefaultBlockSize},
                                                {4, 13}, {4, 5000}, {4, BlockReader::kDefaultBlockSize}};
    for (const auto& [threads, blockSize] : runs) {
      SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(threads) + " threads, blocks of " +
                   std::to_string(blockSize));
      AnnotateStreamResult r;
      const std::string got = Annotate(engine, input, {options, threads, blockSize}, &r);
      EXPECT_EQ(r.lines, lines.size());
      // One comparison of the whole text checks content and order together; the search below only
      // keeps the failure message to a single line.
      if (got != wanted) {
        // The first line that differs.
        size_t at = 0;
        while (at < got.size() && at < wanted.size() && got[at] == wanted[at])
          ++at;
        // Both texts agree up to at, so a line start found in wanted before it holds for got too.
        const size_t from = wanted.rfind('\n', at) == std::string::npos ? 0 : wanted.rfind('\n', at) + 1;
        ADD_FAILURE() << "want [" << wanted.substr(from, wanted.find('\n', from) - from) << "]\n got ["
                      << got.substr(from, got.find('\n', from) - from) << "]";
      }
    }
    // JSON: the same addresses, and each line back as a JSON string.
    options.json = true;
    // The options still carry the mode's field, so JSON is checked for all three modes.
    const std::string json = Annotate(engine, input, {options, 3, 777});
    size_t n = 0, start = 0;
    for (size_t nl; (nl = json.find('\n', start)) != std::string::npos; start = nl + 1, ++n) {
      // The parser throws on malformed JSON and on invalid UTF-8, so the \xff among the noise
      // words must have been replaced by then.
      const nlohmann::json object = nlohmann::json::parse(json.substr(start, nl - start));
      // Guards want[n] should there be more output lines than input lines.
      ASSERT_LT(n, want.size());
      const std::string& w = want[n];
      const size_t t2 = w.rfind('\t'), t1 = w.rfind('\t', t2 - 1);
      const std::string prefix = w.substr(t1 + 1, t2 - t1 - 1);
      EXPECT_EQ(object["prefix"].is_null() ? "-" : object["prefix"].get<std::string>(), prefix) << w;
    }
    // Catches missing lines, which the loop alone would let pass.
    EXPECT_EQ(n, lines.size());
  }
}

}  // namespace
