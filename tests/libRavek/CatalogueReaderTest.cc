// The one reader of AS catalogue records: the rules of each AsRecordFields,
// a parsed value fed as the parser's events, and a catalogue read as a
// stream.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RavekOstrelASInfo.hh"
#include "libRavek/RavekCatalogueReader.hh"

using Ravek::Ostrel::AsRecord;
using Ravek::Ostrel::AsRecordFields;
using Ravek::Ostrel::AsRecordReader;
using Ravek::Ostrel::ASInfo;
using Ravek::Ostrel::CatalogueReading;
using Ravek::Ostrel::FeedAsRecord;
using Ravek::Ostrel::ReadCatalogue;
using Fault = CatalogueReading::Fault;

namespace {

struct Read {
  CatalogueReading reading;
  std::vector<uint32_t> numbers;
  std::vector<std::string> names;
  std::vector<size_t> nets;
};

Read ReadText(const std::string& text, AsRecordFields fields)
{
  std::istringstream is(text);
  Read read;
  read.reading = ReadCatalogue(is, fields, [&](AsRecord& record) {
    read.numbers.push_back(record.number);
    read.names.push_back(record.name);
    read.nets.push_back(record.nets.Size());
  });
  return read;
}

bool Accepts(const std::string& record, AsRecordFields fields)
{
  return ReadText(R"({"ASes": [)" + record + "]}", fields).reading.fault == Fault::None;
}

}  // namespace

// The faults of the text as a whole are found after a refused record, and
// outrank it; the records before it have been handed on.
TEST(CatalogueReader, FaultsOfTheWholeTextOutrankARefusedRecord)
{
  const struct {
    const char* text;
    Fault fault;
  } cases[] = {
    {R"({"ASes": [{"number": 1}, {"number": 2}, {"name": "X"}, {"number": 3}]})", Fault::NotARecord},
    {R"({"ASes": [{"number": 1}, {"number": 2}, {"name": "X"}, {"number": 3}]},)", Fault::NotJson},
    {R"({"ASes": [{"number": 1}, {"number": 2}, {"name": "X"}, {"a": 1, "a": 2}]})", Fault::RepeatedMember},
    {R"({"ASes": [{"number": 1}, {"number": 2}, {"name": "X"}], "ASes": 1})", Fault::RepeatedMember},
  };
  for (const auto& c : cases) {
    const Read read = ReadText(c.text, AsRecordFields::Full);
    EXPECT_EQ(read.reading.fault, c.fault) << c.text;
    EXPECT_EQ(read.numbers, (std::vector<uint32_t>{1, 2})) << c.text;
  }
  EXPECT_EQ(ReadText(cases[0].text, AsRecordFields::Full).reading.record, 2u);
  EXPECT_EQ(ReadText(cases[2].text, AsRecordFields::Full).reading.repeated, "a");

  const char* noAses[] = {R"({"asses": []})", R"({"ASes": {"number": 1}})", R"([{"ASes": []}])", R"({"x": {"ASes": []}})",
                          R"("ASes")"};
  for (const char* text : noAses)
    EXPECT_EQ(ReadText(text, AsRecordFields::Full).reading.fault, Fault::NoAses) << text;
  EXPECT_EQ(ReadText("// c\n{\"ASes\": []}", AsRecordFields::Full).reading.fault, Fault::NotJson);
  const Read empty = ReadText(R"({"x": [1, {"y": 2}], "ASes": [], "z": null})", AsRecordFields::Full);
  EXPECT_EQ(empty.reading.fault, Fault::None);
  EXPECT_TRUE(empty.numbers.empty());
}

// What each kind of reader checks and keeps of the same records.
TEST(CatalogueReader, EachFieldsChecksAndKeepsItsOwn)
{
  const std::string text =
    R"({"ASes": [{"number": 7, "name": "SEVEN", "nets": ["10.0.0.0/8", "192.0.2.0/24"], "x": [[{"nets": 1}]]}]})";
  for (const AsRecordFields fields : {AsRecordFields::Number, AsRecordFields::Names, AsRecordFields::Full}) {
    const Read read = ReadText(text, fields);
    ASSERT_EQ(read.reading.fault, Fault::None);
    EXPECT_EQ(read.numbers, (std::vector<uint32_t>{7}));
    EXPECT_EQ(read.names, (std::vector<std::string>{fields == AsRecordFields::Number ? "" : "SEVEN"}));
    EXPECT_EQ(read.nets, (std::vector<size_t>{fields == AsRecordFields::Full ? 2u : 0u}));
  }
  // The AS number alone: everything else passes.
  const char* numberOnly[] = {R"({"number": 1, "name": 5})", R"({"nets": "10.0.0.0/8", "number": 1})",
                              R"({"number": 1, "nets": [["x"]], "org": {"a": null}, "countryCode": []})"};
  for (const char* record : numberOnly) {
    EXPECT_TRUE(Accepts(record, AsRecordFields::Number)) << record;
    EXPECT_FALSE(Accepts(record, AsRecordFields::Names)) << record;
    EXPECT_FALSE(Accepts(record, AsRecordFields::Full)) << record;
  }
  const char* noNumber[] = {R"({"number": -1})", R"({"number": 1.0})", R"({"number": "1"})", R"({"number": 4294967296})",
                            R"({"name": "X"})", "1", "[]", R"({"x": {"number": 1}})"};
  for (const char* record : noNumber) {
    for (const AsRecordFields fields : {AsRecordFields::Number, AsRecordFields::Names, AsRecordFields::Full})
      EXPECT_FALSE(Accepts(record, fields)) << record;
  }
}

// "-0" is a non-negative integer to ASInfo's form, as it was to its
// conversion from a parsed value; the names and the pflist catalogue have
// always refused a number written with a minus sign.
TEST(CatalogueReader, MinusZeroIsANumberOfTheASInfoFormAlone)
{
  EXPECT_TRUE(Accepts(R"({"number": -0})", AsRecordFields::Full));
  EXPECT_FALSE(Accepts(R"({"number": -0})", AsRecordFields::Names));
  EXPECT_FALSE(Accepts(R"({"number": -0})", AsRecordFields::Number));
  ASInfo info;
  EXPECT_TRUE(info.FromJson(nlohmann::json::parse(R"({"number": -0})")));
  // An integer of a value built in code is one too.
  EXPECT_TRUE(info.FromJson(nlohmann::json{{"number", 64500}}));
  EXPECT_EQ(info.Number(), 64500u);
  EXPECT_FALSE(info.FromJson(nlohmann::json{{"number", -1}}));
  EXPECT_FALSE(info.FromJson(nlohmann::json{{"number", int64_t{1} << 32}}));
}

// A parsed value's members that are passed over are not looked into: a
// member nested a hundred thousand deep costs no deeper a walk than a flat
// one.
TEST(CatalogueReader, FeedingAValueLooksIntoNothingPassedOver)
{
  const size_t depth = 100000;
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  const nlohmann::json record = nlohmann::json::parse(R"({"number": 5, "x": )" + deep + "}");
  AsRecordReader reader(AsRecordFields::Full);
  ASSERT_TRUE(FeedAsRecord(record, reader));
  EXPECT_TRUE(reader.Ended());
  EXPECT_EQ(reader.Record().number, 5u);
  EXPECT_EQ(reader.Count(), 1u);
  // The events of the same text through a stream.
  EXPECT_TRUE(Accepts(R"({"number": 5, "x": )" + deep + "}", AsRecordFields::Full));
}
