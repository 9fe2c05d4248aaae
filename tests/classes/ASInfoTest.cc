// AS record: value semantics and its JSON form.
#include <gtest/gtest.h>

#include <string>

#include "OstrelTestUtil.hh"
#include "RavekOstrelASInfo.hh"

using nlohmann::json;
using Ravek::Ipv4Routes;
using Ravek::Ostrel::ASInfo;
using namespace OstrelTest;

TEST(ASInfo, CopiesOwnTheirPrefixes)
{
  ASInfo a;
  a.Number(64500);
  a.Name("EXAMPLE");
  // The setter hands back the value it has stored, which is checked here with an empty string.
  EXPECT_EQ(a.Org(std::string()), "");
  a.CountryCode("NL");
  a.Nets()[P("192.0.2.0/24")] = 1;
  ASInfo b;
  b = a;
  a.Nets()[P("198.51.100.0/24")] = 1;
  a.Nets().Delete(P("192.0.2.0/24"));
  EXPECT_EQ(b.Number(), 64500u);
  EXPECT_EQ(b.Name(), "EXAMPLE");
  EXPECT_EQ(b.CountryCode(), "NL");
  EXPECT_EQ(b.Nets().Size(), 1u);
  uint8_t v;
  EXPECT_TRUE(b.Nets().Find(P("192.0.2.0/24"), v));

  Ipv4Routes<uint8_t> other;
  other[P("203.0.113.0/24")] = 1;
  b.Nets(other);  // replaces, no merge
  EXPECT_EQ(b.Nets().Size(), 1u);
  EXPECT_TRUE(b.Nets().Find(P("203.0.113.0/24"), v));

  b.Clear();
  EXPECT_EQ(b.Number(), 0u);
  EXPECT_TRUE(b.Name().empty());
  EXPECT_TRUE(b.Nets().Empty());
}

TEST(ASInfo, JsonRoundTrip)
{
  // The number is the largest 32-bit value. The nets are listed in ascending order because JSON
  // arrays compare by position and the output is compared with this same document.
  const json full = json::parse(R"({"number": 4294967295, "name": "EXAMPLE-AS", "org": "Example B.V.",
                                    "countryCode": "NL", "nets": ["10.0.0.0/8", "10.0.0.0/16", "192.0.2.0/24"]})");
  ASInfo info;
  ASSERT_TRUE(info.FromJson(full));
  EXPECT_EQ(info.Number(), 4294967295u);
  EXPECT_EQ(info.Nets().Size(), 3u);
  EXPECT_EQ(info.ToJson(), full);

  // Optional members default to empty; unknown members are ignored.
  ASInfo bare;
  ASSERT_TRUE(bare.FromJson(json::parse(R"({"number": 0, "extra": [1, 2]})")));
  // Each member is written even when empty, while the unknown "extra" is not carried over.
  EXPECT_EQ(bare.ToJson(), json::parse(R"({"number": 0, "name": "", "org": "", "countryCode": "", "nets": []})"));

  // Nets come out in ascending prefix order whatever the input order.
  ASInfo unordered;
  ASSERT_TRUE(unordered.FromJson(json::parse(R"({"number": 1, "nets": ["192.0.2.0/24", "10.0.0.0/16", "10.0.0.0/8"]})")));
  EXPECT_EQ(unordered.ToJson()["nets"], json::parse(R"(["10.0.0.0/8", "10.0.0.0/16", "192.0.2.0/24"])"));

  // A number built in code as a signed integer is accepted too.
  ASInfo signedNumber;
  // Parsed non-negative integers are stored as unsigned, but a C++ int is stored as signed, so a
  // check for the unsigned type alone would refuse this one.
  EXPECT_TRUE(signedNumber.FromJson(json{{"number", 15169}}));
  EXPECT_EQ(signedNumber.Number(), 15169u);
}

TEST(ASInfo, FromJsonRejectsEverythingElseWithoutThrowing)
{
  const char* bad[] = {
    "null", "[]", "17", "\"AS1\"", "{}",
    R"({"name": "X"})",
    R"({"number": -1})",
    R"({"number": 1.5})",
    R"({"number": 1.0})",
    R"({"number": "1"})",
    R"({"number": 4294967296})",
    R"({"number": 18446744073709551615})",
    R"({"number": null})",
    R"({"number": true})",
    R"({"number": 1, "name": 5})",
    R"({"number": 1, "org": null})",
    R"({"number": 1, "countryCode": ["NL"]})",
    R"({"number": 1, "nets": "10.0.0.0/8"})",
    R"({"number": 1, "nets": {"a": "10.0.0.0/8"}})",
    R"({"number": 1, "nets": ["10.0.0.0/33"]})",
    R"({"number": 1, "nets": ["10.0.0.1/8"]})",
    R"({"number": 1, "nets": ["10.0.0.0"]})",
    R"({"number": 1, "nets": ["10.0.0.0/8", 7]})",
    R"({"number": 1, "nets": [null]})",
  };
  for (const char* text : bad) {
    ASInfo info;
    // Known values go in first. Documents with a good number but a bad later member would leave 1
    // here if members were stored as they are read.
    info.Number(77);
    info.Name("kept");
    // Starts as true, so a call that throws also fails the check for false.
    bool result = true;
    EXPECT_NO_THROW(result = info.FromJson(json::parse(text))) << text;
    EXPECT_FALSE(result) << text;
    EXPECT_EQ(info.Number(), 77u) << text;
    EXPECT_EQ(info.Name(), "kept") << text;
  }
}
