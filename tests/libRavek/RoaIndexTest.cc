// Route origin validation over the VRP index, both families (typed tests):
// every case of RFC 6811 as a table of small fixtures (written in IPv4
// notation; IPv6 runs the same table with each IPv4 prefix a.b.c.d/len
// mapped to 2001:db8:ab:cd::/(len + 32)), and random VRP sets and routes
// against a brute-force model that scans every VRP, states, reasons and
// covering VRPs alike.
#include <libRavek/RavekRoaIndex.hh>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Ravek;

struct Route {
  const char* prefix;
  uint32_t origin;
};

// Left undefined, so a family without a specialization fails to compile. A specialization gives
// the parsing, the random keys and the shift that its prefix lengths need.
template <typename F>
struct Mapped;

template <>
struct Mapped<Ipv4Family> {
  static constexpr unsigned kShift = 0;
  static void Make(const char* text, ipv4addr_t& network, unsigned& length)
  {
    // A failed ASSERT returns from this function only, and it needs a void return type, hence the
    // results through reference parameters. The caller carries on after a failure.
    ASSERT_TRUE(Ipv4Family::ParsePrefix(text, network, length)) << text;
  }
  static ipv4addr_t RandomKey(std::mt19937_64& rng) { return static_cast<ipv4addr_t>(rng()); }
};

template <>
struct Mapped<Ipv6Family> {
  static constexpr unsigned kShift = 32;
  static void Make(const char* text, Ipv6Address& network, unsigned& length)
  {
    ipv4addr_t v4 = 0;
    ASSERT_TRUE(Ipv4Family::ParsePrefix(text, v4, length)) << text;
    network = Ipv6Address(0x20010db800000000ull | v4, 0);
    length += 32;
  }
  static Ipv6Address RandomKey(std::mt19937_64& rng) { return Ipv6Address(rng(), rng()); }
};

template <typename F>
Vrp<F> MakeVrp(const char* prefix, unsigned maxLength, uint32_t asn)
{
  Vrp<F> v;
  unsigned length = 0;
  Mapped<F>::Make(prefix, v.network, length);
  v.length = static_cast<uint8_t>(length);
  v.maxLength = static_cast<uint8_t>(maxLength + Mapped<F>::kShift);
  v.asn = asn;
  return v;
}

struct VrpText {
  const char* prefix;
  unsigned maxLength;
  uint32_t asn;
};

struct Case {
  const char* what;
  std::vector<VrpText> vrps;
  Route route;
  RoaResult expected;
  // Counts VRPs of any AS and any maxLength, so an AS 0 VRP or one that is too short for the route
  // still adds one.
  size_t covering;  // how many VRPs cover the route
};

// A reason goes with Invalid alone. Length means that some covering VRP has the route's AS but
// none of those allows its length; As means that no covering VRP has a usable match on the AS.
constexpr RoaResult kValid{RoaState::Valid, RoaReason::None};
constexpr RoaResult kNotFound{RoaState::NotFound, RoaReason::None};
constexpr RoaResult kBadAs{RoaState::Invalid, RoaReason::As};
constexpr RoaResult kTooLong{RoaState::Invalid, RoaReason::Length};

const std::vector<Case>& Rfc6811Cases()
{
  static const std::vector<Case> cases = {
    {"no VRP at all", {}, {"10.0.0.0/8", 1}, kNotFound, 0},
    {"exact prefix, same AS", {{"10.0.0.0/8", 8, 1}}, {"10.0.0.0/8", 1}, kValid, 1},
    {"exact prefix, other AS", {{"10.0.0.0/8", 8, 1}}, {"10.0.0.0/8", 2}, kBadAs, 1},
    {"covering VRP within maxLength", {{"10.0.0.0/8", 16, 1}}, {"10.1.0.0/16", 1}, kValid, 1},
    {"maxLength boundary plus one", {{"10.0.0.0/8", 16, 1}}, {"10.1.128.0/17", 1}, kTooLong, 1},
    {"maxLength equal to the length: a more specific is too long", {{"10.0.0.0/8", 8, 1}}, {"10.1.0.0/16", 1}, kTooLong, 1},
    {"covering VRP, other AS, within maxLength", {{"10.0.0.0/8", 16, 1}}, {"10.1.0.0/16", 2}, kBadAs, 1},
    {"a VRP more specific than the route does not cover it", {{"10.1.0.0/16", 16, 1}}, {"10.0.0.0/8", 1}, kNotFound, 0},
    {"a sibling does not cover", {{"10.1.0.0/16", 24, 1}}, {"10.2.0.0/16", 1}, kNotFound, 0},
    {"AS 0 never makes a route valid", {{"10.0.0.0/8", 32, 0}}, {"10.1.0.0/16", 1}, kBadAs, 1},
    {"a route of origin 0 is never valid", {{"10.0.0.0/8", 32, 0}}, {"10.1.0.0/16", 0}, kBadAs, 1},
    {"AS 0 beside a matching VRP", {{"10.0.0.0/8", 32, 0}, {"10.0.0.0/8", 24, 1}}, {"10.1.0.0/16", 1}, kValid, 2},
    {"several VRPs, one matches",
     {{"10.0.0.0/8", 8, 2}, {"10.0.0.0/12", 24, 3}, {"10.1.0.0/16", 16, 1}, {"10.1.0.0/16", 20, 4}},
     {"10.1.0.0/16", 1}, kValid, 4},
    {"the matching AS is on a shorter VRP", {{"10.0.0.0/8", 24, 1}, {"10.1.0.0/16", 16, 2}}, {"10.1.2.0/24", 1}, kValid, 2},
    {"same AS too short, other AS long enough: length",
     {{"10.0.0.0/8", 8, 1}, {"10.0.0.0/8", 24, 2}}, {"10.1.0.0/16", 1}, kTooLong, 2},
    {"same AS twice, one long enough", {{"10.0.0.0/8", 8, 1}, {"10.0.0.0/8", 16, 1}}, {"10.1.0.0/16", 1}, kValid, 2},
    {"more specific than every VRP, past every maxLength",
     {{"10.0.0.0/8", 16, 1}, {"10.1.0.0/16", 20, 1}}, {"10.1.2.3/32", 1}, kTooLong, 2},
    {"a default-route VRP covers everything", {{"0.0.0.0/0", 32, 5}}, {"192.0.2.0/24", 5}, kValid, 1},
    {"the route is the whole space", {{"0.0.0.0/0", 0, 5}}, {"0.0.0.0/0", 6}, kBadAs, 1},
    {"a predecessor that does not hold the route, its parent does",
     {{"10.0.0.0/8", 24, 1}, {"10.0.0.0/16", 24, 2}, {"10.0.5.0/24", 24, 3}}, {"10.0.7.0/24", 1}, kValid, 2},
    {"a predecessor chain that holds nothing", {{"10.0.0.0/16", 24, 2}, {"10.0.5.0/24", 24, 3}}, {"10.1.0.0/24", 2}, kNotFound, 0},
  };
  return cases;
}

template <typename F>
class RoaIndexTest : public testing::Test {};
using Families = testing::Types<Ipv4Family, Ipv6Family>;
TYPED_TEST_SUITE(RoaIndexTest, Families);

TYPED_TEST(RoaIndexTest, AnswersEveryCaseOfRfc6811)
{
  using F = TypeParam;
  for (const Case& c : Rfc6811Cases()) {
    std::vector<Vrp<F>> vrps;
    for (const VrpText& v : c.vrps)
      vrps.push_back(MakeVrp<F>(v.prefix, v.maxLength, v.asn));
    const RoaIndex<F> index(vrps);
    // Zeroed first, since the test goes on with this value if Make fails to parse.
    typename F::Key network{};
    unsigned length = 0;
    Mapped<F>::Make(c.route.prefix, network, length);
    EXPECT_EQ(index.Validate(network, length, c.route.origin), c.expected) << c.what;
    std::vector<Vrp<F>> covering;
    // The overload that also collects the covering VRPs must reach the same result as the plain
    // one. Only their number is checked here; the random test compares the VRPs themselves.
    EXPECT_EQ(index.Validate(network, length, c.route.origin, covering), c.expected) << c.what;
    EXPECT_EQ(covering.size(), c.covering) << c.what;
  }
}

TYPED_TEST(RoaIndexTest, ValidatesEachOriginOfAMultiOriginPrefixOnItsOwn)
{
  using F = TypeParam;
  const RoaIndex<F> index(std::vector{MakeVrp<F>("10.0.0.0/8", 16, 1), MakeVrp<F>("10.0.0.0/8", 8, 2)});
  typename F::Key network{};
  unsigned length = 0;
  Mapped<F>::Make("10.1.0.0/16", network, length);
  // The same /16 gets three answers from one index: AS 1 is allowed up to 16, AS 2 only up to 8,
  // and AS 3 has no VRP.
  EXPECT_EQ(index.Validate(network, length, 1), kValid);
  EXPECT_EQ(index.Validate(network, length, 2), kTooLong);
  EXPECT_EQ(index.Validate(network, length, 3), kBadAs);
}

TYPED_TEST(RoaIndexTest, KeepsRepeatsOnceInVrpOrder)
{
  using F = TypeParam;
  // Four VRPs go in and three stay. The repeated /16 is dropped, while the two /8 entries differ
  // in AS, so both remain, ordered by it.
  const RoaIndex<F> index(std::vector{MakeVrp<F>("10.1.0.0/16", 16, 1), MakeVrp<F>("10.0.0.0/8", 8, 2),
                                      MakeVrp<F>("10.1.0.0/16", 16, 1), MakeVrp<F>("10.0.0.0/8", 8, 1)});
  EXPECT_EQ(index.Size(), 3u);
  EXPECT_EQ(index.Vrps(), (std::vector{MakeVrp<F>("10.0.0.0/8", 8, 1), MakeVrp<F>("10.0.0.0/8", 8, 2),
                                       MakeVrp<F>("10.1.0.0/16", 16, 1)}));
}

// The model: every VRP looked at, the rules of RFC 6811 written out.
template <typename F>
RoaResult Model(const std::vector<Vrp<F>>& vrps, const typename F::Key& network, unsigned length, uint32_t asn,
                std::vector<Vrp<F>>& covering)
{
  // Kept apart because a match on the AS alone does not validate the route but does decide the
  // reason.
  bool sameAs = false, valid = false;
  for (const Vrp<F>& v : vrps) {
    if (v.length > length || F::Masked(network, v.length) != v.network)
      continue;
    // The index holds a repeated VRP once, so the model must list it once for the two results to
    // compare equal.
    if (std::find(covering.begin(), covering.end(), v) == covering.end())
      covering.push_back(v);
    // Testing the route's asn against 0 also rules out AS 0 VRPs, as the two must be equal. A
    // covered route of origin 0 thus ends as Invalid with reason As.
    if (v.asn == asn && asn != 0) {
      sameAs = true;
      valid = valid || length <= v.maxLength;
    }
  }
  // The caller must pass an empty vector: a leftover entry would turn NotFound into Invalid.
  if (covering.empty())
    return kNotFound;
  return valid ? kValid : RoaResult{RoaState::Invalid, sameAs ? RoaReason::Length : RoaReason::As};
}

TYPED_TEST(RoaIndexTest, AgreesWithAScanOfEveryVrp)
{
  using F = TypeParam;
  std::mt19937_64 rng(6811);
  // Keys drawn from a few top bits, so that VRPs nest and routes hit them.
  const auto key = [&rng](unsigned bits) {
    // Half of the keys keep only their top 3 bits, which leaves eight possible values and so
    // plenty of nesting and hits.
    typename F::Key k = F::Masked(Mapped<F>::RandomKey(rng), bits);
    if (rng() % 2)
      k = F::Masked(k, 3);  // many near the same corner
    return k;
  };
  size_t counts[3] = {};
  for (int round = 0; round < 300; ++round) {
    std::vector<Vrp<F>> vrps;
    // Zero is among the draws, so an index without VRPs is tried as well.
    const size_t n = rng() % 40;
    for (size_t i = 0; i < n; ++i) {
      const unsigned length = static_cast<unsigned>(rng() % 13);
      // Lies from length to length + 4, so a VRP always allows at least its own length.
      const unsigned maxLength = std::min<unsigned>(F::Bits, length + static_cast<unsigned>(rng() % 5));
      // Masking to the drawn length clears the bits past it, as the model's comparison requires.
      // ASes 0 to 3 make matches common and bring in AS 0.
      vrps.push_back({F::Masked(key(12), length), static_cast<uint8_t>(length), static_cast<uint8_t>(maxLength),
                      static_cast<uint32_t>(rng() % 4)});
      // About one VRP in eight is repeated, to exercise the dropping of duplicates.
      if (rng() % 8 == 0)
        vrps.push_back(vrps.back());
    }
    const RoaIndex<F> index(vrps);
    for (int r = 0; r < 200; ++r) {
      // Routes reach length 17 while no maxLength passes 12 + 4 = 16, so some are too long for
      // every VRP.
      const unsigned length = static_cast<unsigned>(rng() % 18);
      const typename F::Key network = F::Masked(key(16), length);
      const uint32_t asn = static_cast<uint32_t>(rng() % 4);
      std::vector<Vrp<F>> want, got;
      const RoaResult expected = Model(vrps, network, length, asn, want);
      ASSERT_EQ(index.Validate(network, length, asn), expected) << "round " << round;
      ASSERT_EQ(index.Validate(network, length, asn, got), expected);
      // The model lists covering VRPs in input order and the index in its own. Sorting both
      // compares the contents and leaves the order open.
      std::sort(want.begin(), want.end(), VrpLess<F>);
      std::sort(got.begin(), got.end(), VrpLess<F>);
      ASSERT_EQ(got, want) << "round " << round;
      // The state's value is the subscript, so RoaState must stay within 0 to 2 or counts has to
      // grow. A fourth state would also need its own share of the 60000 routes.
      ++counts[static_cast<size_t>(expected.state)];
    }
  }
  // The draw reaches every state often.
  for (size_t count : counts)
    EXPECT_GT(count, 1000u);
}

TEST(RoaIndexNamesTest, NamesStatesAndReasons)
{
  // EXPECT_STREQ compares the characters, where EXPECT_EQ on two C strings would compare the
  // pointers.
  EXPECT_STREQ(RoaStateName(RoaState::Valid), "valid");
  EXPECT_STREQ(RoaStateName(RoaState::Invalid), "invalid");
  EXPECT_STREQ(RoaStateName(RoaState::NotFound), "not-found");
  EXPECT_STREQ(RoaReasonName(RoaReason::As), "as");
  EXPECT_STREQ(RoaReasonName(RoaReason::Length), "length");
  EXPECT_STREQ(RoaReasonName(RoaReason::None), "-");
}

}  // namespace
