// AS names files: the split of "NAME - Organisation, CC" texts (a table of
// real-world forms, and random texts against a regular-expression oracle),
// AS number keys, both JSON forms, the errors, and the files as gzip, bzip2
// and plain text; the real AS names file when it is there. Also the
// repeated member names that every reader of catalogue and names JSON
// refuses (this reader, ASes::Load, the pflist catalogue, the parse that
// feeds ASInfo::FromJson).
// GCC 12 warns about std::function inside <regex> as maybe uninitialized
// when optimising with the sanitizers; a known false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ostrel/inputs/AsNames.hh"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "GzipWrite.hh"
#include "OstrelTestUtil.hh"
#include "RavekOstrelASInfo.hh"
#include "RavekOstrelASes.hh"
#include "libRavek/RavekJsonMembers.hh"
#include "RealData.hh"
#include "ostrel/lists/ListBuilder.hh"

namespace {

using namespace Ravek::Ostrel;

struct Split {
  const char* text;
  const char* name;
  const char* organisation;
  const char* country;
};

TEST(AsNamesTest, SplitsRegistryTexts)
{
  const Split cases[] = {
    {"GOOGLE - Google Inc., US", "GOOGLE", "Google Inc.", "US"},
    {"EYEMG - EYEMG - interactive media group, US", "EYEMG", "EYEMG - interactive media group", "US"},
    {"GTNUSLLC - Global Tax Network US, LLC, US", "GTNUSLLC", "Global Tax Network US, LLC", "US"},
    {"FITL-IE Fort Technologies, GB", "FITL-IE Fort Technologies", "", "GB"},
    {"-Reserved AS-, ZZ", "-Reserved AS-", "", "ZZ"},
    {"SLLNET Stockholms Lans Landsting, na", "SLLNET Stockholms Lans Landsting, na", "", ""},
    {"TELEF\xc3\x94NICA BRASIL S.A, BR", "TELEF\xc3\x94NICA BRASIL S.A", "", "BR"},
    {"SERRACYBER INFORM\xc3\x81TICA LTDA - ME, BR", "SERRACYBER INFORM\xc3\x81TICA LTDA", "ME", "BR"},
    {"NAME - Org", "NAME", "Org", ""},
    {"NAME - , US", "NAME", "", "US"},
    {" - Org, US", "", "Org", "US"},
    {"NAME-Org, USA", "NAME-Org, USA", "", ""},
    {"NAME, U1", "NAME, U1", "", ""},
    {"NAME,US", "NAME,US", "", ""},
    {", US", "", "", "US"},
    {"US", "US", "", ""},
    {"", "", "", ""},
    {"A - B, US, DE", "A", "B, US", "DE"},
    {"  spaced  - x , US", "  spaced ", "x ", "US"},
  };
  for (const Split& c : cases) {
    const AsNameEntry e = SplitAsNameText(64500, c.text);
    EXPECT_EQ(e.number, 64500u);
    EXPECT_EQ(e.name, c.name) << c.text;
    EXPECT_EQ(e.organisation, c.organisation) << c.text;
    EXPECT_EQ(e.country, c.country) << c.text;
  }
}

// Random texts of the pieces that matter against regular expressions: the
// country is ", " and two capitals ending the text, the name what comes
// before the first " - " of the rest.
TEST(AsNamesTest, SplitAgreesWithARegularExpressionOracle)
{
  const std::vector<std::string> pieces = {", ", " - ", "-", " ", ",", "US", "us", "A", "Z", "x", "\xc3\xa9", "1"};
  const std::regex country("^(.*), ([A-Z]{2})$");
  const std::regex dash("^(.*?) - (.*)$");
  std::mt19937_64 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (size_t n = rng() % 7; n > 0; --n)
      text += pieces[rng() % pieces.size()];
    std::string rest = text, name, organisation, cc;
    std::smatch m;
    if (std::regex_match(text, m, country)) {
      rest = m[1];
      cc = m[2];
    }
    if (std::regex_match(rest, m, dash)) {
      name = m[1];
      organisation = m[2];
    } else {
      name = rest;
    }
    const AsNameEntry e = SplitAsNameText(1, text);
    ASSERT_EQ(e.name, name) << "[" << text << "]";
    ASSERT_EQ(e.organisation, organisation) << "[" << text << "]";
    ASSERT_EQ(e.country, cc) << "[" << text << "]";
  }
}

TEST(AsNamesTest, AsNumberKeys)
{
  const std::pair<const char*, long long> cases[] = {
    {"0", 0},           {"15169", 15169}, {"4294967295", 4294967295LL}, {"4294967296", -1}, {"99999999999", -1},
    {"015169", -1},     {"", -1},         {"-1", -1},                   {"+1", -1},         {" 1", -1},
    {"1 ", -1},         {"AS15169", -1},  {"1.5", -1},                  {"1e3", -1},        {"00", -1},
  };
  for (const auto& [text, want] : cases) {
    uint32_t number = 7;
    EXPECT_EQ(ParseAsNumber(text, number), want >= 0) << text;
    if (want >= 0) {
      EXPECT_EQ(number, static_cast<uint32_t>(want)) << text;
    }
  }
}

TEST(AsNamesTest, BothFormsGiveSortedNamesWithTheLastRecordOfANumber)
{
  AsNames names;
  Failure failure;
  ASSERT_TRUE(ParseAsNames(R"({"15169": "GOOGLE - Google Inc., US", "3": "LAST - later, DE",
                              "4294967295": "odd \u00e9 \t name"})",
                           "names.json", names, failure))
    << Describe(failure);
  const AsNames want = {{3, "LAST", "later", "DE"}, {15169, "GOOGLE", "Google Inc.", "US"},
                        {4294967295u, "odd \xc3\xa9 \t name", "", ""}};
  EXPECT_EQ(names, want);

  ASSERT_TRUE(ParseAsNames(R"({"ASes": [{"number": 15169, "name": "GOOGLE", "org": "Google Inc.", "countryCode": "US",
                                         "nets": ["8.8.8.0/24"]},
                                        {"number": 3, "name": "first"},
                                        {"number": 3, "name": "MIT - X", "org": "MIT, US"}]})",
                           "catalogue.json", names, failure))
    << Describe(failure);
  // The catalogue's fields are taken as they are, not split.
  const AsNames catalogue = {{3, "MIT - X", "MIT, US", ""}, {15169, "GOOGLE", "Google Inc.", "US"}};
  EXPECT_EQ(names, catalogue);

  ASSERT_TRUE(ParseAsNames("{}", "empty.json", names, failure)) << Describe(failure);
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(ParseAsNames(R"({"ASes": []})", "empty.json", names, failure)) << Describe(failure);
  EXPECT_TRUE(names.empty());
}

TEST(AsNamesTest, ErrorsNameTheFileAndTheFault)
{
  const std::pair<const char*, const char*> cases[] = {
    {"", "names.json: not JSON: syntax error at byte offset 0"},
    {R"({"1": "a",)", "names.json: not JSON: syntax error at byte offset 10"},
    {R"({"1": "a"} x)", "names.json: not JSON: syntax error at byte offset 11"},
    {R"({"1": "a", "AS2": "b"})", "names.json: key \"AS2\" is not an AS number"},
    {R"({"4294967296": "b"})", "names.json: key \"4294967296\" is not an AS number"},
    {R"({"1": 5})", "names.json: the value of \"1\" is number, not a string"},
    {R"({"1": null})", "names.json: the value of \"1\" is null, not a string"},
    {R"({"ASes": [{"number": 1, "x": 1e999}]})", "names.json: not JSON: syntax error at byte offset"},  // out of range
    {R"({"ASes": [{"number": -1}]})", "names.json: ASes[0] is not an AS record"},
    {R"({"ASes": [{"number": 1}, {"name": "x"}]})", "names.json: ASes[1] is not an AS record"},
    {R"({"ASes": [{"number": 1, "name": 7}]})", "names.json: ASes[0] is not an AS record"},
    {R"({"ASes": 3})", "names.json: key \"ASes\" is not an AS number"},
    {R"(["GOOGLE"])", "names.json: neither an AS names mapping"},
    {"\"text\"", "names.json: neither an AS names mapping"},
  };
  for (const auto& [text, want] : cases) {
    AsNames names = {{1, "kept", "", ""}};
    Failure failure;
    EXPECT_FALSE(ParseAsNames(text, "names.json", names, failure)) << text;
    EXPECT_EQ(Describe(failure).rfind(want, 0), 0u) << text << ": " << Describe(failure);
    EXPECT_EQ(failure.status, FailureStatus::Malformed) << text;
    EXPECT_EQ(failure.path, "names.json") << text;
    EXPECT_EQ(names, (AsNames{{1, "kept", "", ""}})) << text;
  }
}

// The records of a catalogue are checked as ASInfo::FromJson checks them
// (both read them through AsRecordReader): the same records pass, with the
// same fields. The one number they take differently, "-0", is pinned in
// CatalogueReaderTest.
TEST(AsNamesTest, CatalogueRecordsPassAsASInfoFromJsonPassesThem)
{
  const char* records[] = {
    R"({"number": 15169, "name": "GOOGLE", "org": "Google Inc.", "countryCode": "US", "nets": ["8.8.8.0/24"]})",
    R"({"number": 0})",
    R"({"number": 4294967295, "extra": [1, {"a": [null, true]}], "more": {"b": "c"}, "name": "X"})",
    R"({"nets": [], "number": 7})",
    R"({"number": 1, "nets": ["10.0.0.0/8", "192.0.2.0/24"], "org": ""})",
    "null", "[]", "17", "\"AS1\"", "{}", "[{\"number\": 1}]",
    R"({"name": "X"})",
    R"({"number": -1})",
    R"({"number": 1.5})",
    R"({"number": 1.0})",
    R"({"number": 1e2})",
    R"({"number": "1"})",
    R"({"number": 4294967296})",
    R"({"number": 18446744073709551615})",
    R"({"number": null})",
    R"({"number": true})",
    R"({"number": [1]})",
    R"({"number": {"n": 1}})",
    R"({"number": 1, "name": 5})",
    R"({"number": 1, "name": {"x": "y"}})",
    // A streaming reader meets the fault before the number, too.
    R"({"org": null, "number": 1})",
    R"({"countryCode": ["NL"], "number": 1})",
    R"({"nets": "10.0.0.0/8", "number": 1})",
    R"({"nets": {"a": "10.0.0.0/8"}, "number": 1})",
    R"({"nets": ["10.0.0.0/33"], "number": 1})",
    R"({"nets": ["10.0.0.1/8"], "number": 1})",
    R"({"nets": ["10.0.0.0"], "number": 1})",
    R"({"nets": ["10.0.0.0/8", 7], "number": 1})",
    R"({"number": 1, "nets": [["10.0.0.0/8"]]})",
    R"({"number": 1, "nets": [null]})",
  };
  for (const char* record : records) {
    ASInfo info;
    const bool want = info.FromJson(nlohmann::json::parse(record));
    AsNames names;
    Failure failure;
    EXPECT_EQ(ParseAsNames(std::string(R"({"ASes": [{"number": 9}, )") + record + "]}", "c.json", names, failure), want)
      << record << ": " << Describe(failure);
    if (want) {
      const AsNameEntry got = names[0].number == 9 ? names.back() : names[0];  // sorted, 9 the other record
      EXPECT_EQ(got, (AsNameEntry{info.Number(), info.Name(), info.Org(), info.CountryCode()})) << record;
    } else {
      EXPECT_EQ(Describe(failure).rfind("c.json: ASes[1] is not an AS record", 0), 0u)
        << record << ": " << Describe(failure);
    }
  }
}

// One table over every reader of catalogue and names JSON: an object that
// names a member twice, at any depth, is refused; the same text without the
// repeat is read.
TEST(AsNamesTest, RepeatedMemberNamesAreRefusedByEveryReader)
{
  struct Case {
    std::string text;     // with the repeat
    std::string once;     // the same without it
    std::string name;     // the name repeated, as JSON writes it
    std::string where;    // where the names reader says it is: "" or "ASes[N]: "
    bool catalogue;       // a catalogue, which every reader reads; else a names mapping
  };
  const Case cases[] = {
    {R"({"15169": "A", "15169": "B"})", R"({"15169": "A", "15170": "B"})", R"("15169")", "", false},
    {R"({"1": "A", "2": "B", "1": "C"})", R"({"1": "A", "2": "B", "3": "C"})", R"("1")", "", false},
    {R"({"ASes": [{"number": 1, "number": 2}]})", R"({"ASes": [{"number": 1, "numbers": 2}]})", R"("number")",
     "ASes[0]: ", true},
    {R"({"ASes": [{"number": 1}, {"number": 2, "name": "A", "name": "B"}]})",
     R"({"ASes": [{"number": 1}, {"number": 2, "name": "A", "org": "B"}]})", R"("name")", "ASes[1]: ", true},
    {R"({"ASes": [{"number": 1, "x": {"a": 1, "b": {"c": 1, "c": 2}}}]})",
     R"({"ASes": [{"number": 1, "x": {"a": 1, "b": {"c": 1, "d": 2}}}]})", R"("c")", "ASes[0]: ", true},
    {R"({"ASes": [{"number": 1, "x": [{"a": 1}, {"a": 1, "a": 1}]}]})",
     R"({"ASes": [{"number": 1, "x": [{"a": 1}, {"a": 1, "b": 1}]}]})", R"("a")", "ASes[0]: ", true},
    {R"({"ASes": [{"number": 1}], "ASes": [{"number": 2}]})", R"({"ASes": [{"number": 1}], "ASES": [{"number": 2}]})",
     R"("ASes")", "", true},
    {R"({"ASes": [{"number": 1}], "x": {"y": 1, "y": 2}})", R"({"ASes": [{"number": 1}], "x": {"y": 1, "z": 2}})",
     R"("y")", "", true},
    {R"({"7": "A", "7": "B", "ASes": [{"number": 1}]})", R"({"7": "A", "8": "B", "ASes": [{"number": 1}]})", R"("7")",
     "", true},
    {R"({"ASes": [{"number": 1, "n\u0061me": "A", "name": "B"}]})",
     R"({"ASes": [{"number": 1, "n\u0061me": "A", "org": "B"}]})", R"("name")", "ASes[0]: ", true},
  };
  OstrelTest::TempDir dir;
  const std::string asdb = dir / "missing.db";  // ASes::Load keeps the records of a JSON file it read
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool repeated : {true, false}) {
      const std::string& text = repeated ? c.text : c.once;
      // The names reader, on a text and on a gzip file.
      AsNames names;
      Failure failure;
      EXPECT_EQ(ParseAsNames(text, "n.json", names, failure), !repeated) << Describe(failure);
      if (repeated) {
        EXPECT_EQ(Describe(failure), "n.json: " + c.where + "an object names the member " + c.name + " twice");
        EXPECT_EQ(failure.status, FailureStatus::Malformed);
      }
      OstrelTest::WriteFile(dir / "n.json.gz", OstrelTest::Gzip(text));
      EXPECT_EQ(ReadAsNames(dir / "n.json.gz", names, failure), !repeated) << Describe(failure);
      if (repeated) {
        EXPECT_EQ(Describe(failure),
                  dir / "n.json.gz" + ": " + c.where + "an object names the member " + c.name + " twice");
        EXPECT_EQ(failure.path, dir / "n.json.gz");
      }
      // A document parse with RepeatedMembers, as a program that hands parsed
      // values to ASInfo::FromJson checks them.
      RepeatedMembers repeats;
      const nlohmann::json doc = nlohmann::json::parse(text, repeats.Callback(), false);
      ASSERT_FALSE(doc.is_discarded());
      EXPECT_EQ(repeats.Found(), repeated);
      if (repeated) {
        EXPECT_EQ(nlohmann::json(repeats.Name()).dump(), c.name);
      }
      if (!c.catalogue)
        continue;
      // ASes::Load and the pflist catalogue.
      OstrelTest::WriteFile(dir / "c.json", text);
      ASes ases;
      EXPECT_FALSE(ases.Load(dir / "c.json", asdb));
      EXPECT_EQ(ases.ASMap().empty(), repeated);
      std::vector<uint32_t> numbers;
      EXPECT_EQ(ReadCatalogueAses(dir / "c.json", numbers, failure), !repeated) << Describe(failure);
      if (repeated) {
        EXPECT_EQ(Describe(failure),
                  "catalogue '" + (dir / "c.json") + "': an object names the member " + c.name + " twice");
        EXPECT_EQ(failure.status, FailureStatus::Malformed);
      }
    }
  }
}

TEST(AsNamesTest, ReadsGzipBzip2AndPlainFiles)
{
  OstrelTest::TempDir dir;
  const std::string json = R"({"15169": "GOOGLE - Google Inc., US", "3320": "DTAG Deutsche Telekom AG, DE"})";
  const AsNames want = {{3320, "DTAG Deutsche Telekom AG", "", "DE"}, {15169, "GOOGLE", "Google Inc.", "US"}};
  const std::pair<const char*, std::string> files[] = {
    {"n.json", json}, {"n.json.gz", OstrelTest::Gzip(json)}, {"n.json.bz2", OstrelTest::Bzip2(json)}, {"n.bin", OstrelTest::Bzip2(json)}};
  for (const auto& [name, bytes] : files) {
    OstrelTest::WriteFile(dir / name, bytes);
    AsNames names;
    Failure failure;
    ASSERT_TRUE(ReadAsNames(dir / name, names, failure)) << Describe(failure);
    EXPECT_EQ(names, want) << name;
  }

  // A cut gzip file, a missing file and a directory: the file is named.
  const std::string gz = OstrelTest::Gzip(json);
  OstrelTest::WriteFile(dir / "cut.gz", gz.substr(0, gz.size() - 5));
  for (const std::string& path : {dir / "cut.gz", dir / "missing.json", dir.Path()}) {
    AsNames names;
    Failure failure;
    EXPECT_FALSE(ReadAsNames(path, names, failure)) << path;
    EXPECT_EQ(Describe(failure).rfind(path + ": ", 0), 0u) << Describe(failure);
    EXPECT_EQ(failure.path, path);
  }
}

TEST(AsNamesTest, TheRealAsNamesFile)
{
  const std::string path = OstrelTest::RealDataDir() + "/asnames-20140524.json.gz";
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << path << " is not there";
  AsNames names;
  Failure failure;
  ASSERT_TRUE(ReadAsNames(path, names, failure)) << Describe(failure);
  EXPECT_EQ(names.size(), 77586u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                             [](const AsNameEntry& a, const AsNameEntry& b) { return a.number < b.number; }));
  const auto find = [&](uint32_t number) {
    const auto it = std::lower_bound(names.begin(), names.end(), number,
                                     [](const AsNameEntry& e, uint32_t n) { return e.number < n; });
    return it != names.end() && it->number == number ? *it : AsNameEntry{};
  };
  EXPECT_EQ(find(15169), (AsNameEntry{15169, "GOOGLE", "Google Inc.", "US"}));
  EXPECT_EQ(find(50088), (AsNameEntry{50088, "FITL-IE Fort Technologies", "", "GB"}));
  EXPECT_EQ(find(19399), (AsNameEntry{19399, "SLLNET Stockholms Lans Landsting, na", "", ""}));
  size_t withCountry = 0;
  for (const auto& e : names)
    withCountry += e.country.empty() ? 0 : 1;
  EXPECT_EQ(withCountry, names.size() - 1);
}

}  // namespace
