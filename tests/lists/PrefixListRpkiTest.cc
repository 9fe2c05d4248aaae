// The RPKI stage of prefix lists (ListBuilder.hh): which announcements it
// leaves out under each mode, and that with -R every prefix a list accepts
// is valid for an AS asked for, against a validation by brute force over
// the VRPs of random tables of both families.
#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekRoaIndex.hh>

#include "ostrel/lists/ListBuilder.hh"

namespace {

using namespace Ravek;
using namespace Ravek::Ostrel;

// RFC 6811 by a scan of every VRP: the oracle.
template <typename F>
RoaState StateByScan(const std::vector<Vrp<F>>& vrps, const typename F::Key& network, unsigned length, uint32_t asn)
{
  bool covered = false;
  for (const Vrp<F>& v : vrps) {
    // A VRP covers the announcement when its prefix is the same or shorter and both agree in the
    // VRP's first bits. The length test comes first, so a VRP longer than the announcement never
    // counts as covering it.
    if (length < v.length || F::Masked(network, v.length) != v.network)
      continue;
    // Set before the AS and maxLength are looked at: a covering VRP that doesn't match must give
    // Invalid, while NotFound is left for announcements no VRP covers.
    covered = true;
    // The tables below hold VRPs of AS 0. Such a VRP can cover and so invalidate, but the test for
    // 0 keeps it from making anything valid.
    if (asn != 0 && v.asn == asn && length <= v.maxLength)
      return RoaState::Valid;
  }
  return covered ? RoaState::Invalid : RoaState::NotFound;
}

template <typename F>
PlainPrefix<F> Parsed(const char* text)
{
  typename F::Key network{};
  unsigned length = 0;
  EXPECT_TRUE(F::ParsePrefix(text, network, length)) << text;
  return {network, static_cast<uint8_t>(length)};
}

// A random prefix of length base.length + depth inside base.
template <typename F>
PlainPrefix<F> RandomInside(const PlainPrefix<F>& base, unsigned depth, std::mt19937& rng)
{
  typename F::Key key = base.network;
  for (unsigned l = base.length + 1; l <= base.length + depth; ++l)
    if (rng() % 2 == 1)
      key = F::Span(l, key);  // the upper half at length l
  return {key, static_cast<uint8_t>(base.length + depth)};
}

// Every prefix inside a range.
template <typename F>
std::vector<PlainPrefix<F>> Expand(const PrefixRange<F>& r)
{
  std::vector<PlainPrefix<F>> out;
  for (unsigned l = r.ge; l <= r.le; ++l) {
    typename F::Key key = r.network;
    const typename F::Key last = F::Last(r.network, r.length);
    while (true) {
      out.push_back({key, static_cast<uint8_t>(l)});
      // Compared before stepping on, so a range that ends at the last address of the family stops
      // there instead of wrapping round.
      if (F::Masked(last, l) == key)
        break;
      key = F::Span(l, key);
    }
  }
  return out;
}

// A prefix holds itself too; both the soundness and the completeness checks rely on that.
template <typename F>
bool Holds(const PlainPrefix<F>& outer, const PlainPrefix<F>& inner)
{
  return inner.length >= outer.length && F::Masked(inner.network, outer.length) == outer.network;
}

template <typename F>
struct Families;
template <>
struct Families<Ipv4Family> {
  static constexpr const char* kBase = "10.0.0.0/8";
};
template <>
struct Families<Ipv6Family> {
  static constexpr const char* kBase = "2001:db8::/32";
};

template <typename F>
class PrefixListRpkiTest : public ::testing::Test {};
using BothFamilies = ::testing::Types<Ipv4Family, Ipv6Family>;
TYPED_TEST_SUITE(PrefixListRpkiTest, BothFamilies);

// Each round draws one table and runs it through both modes, with and without aggregation and
// more-specifics. Results are compared as sets of accepted prefixes, so the check doesn't depend
// on how the entries are merged.
TYPED_TEST(PrefixListRpkiTest, RandomTablesAgainstAScan)
{
  using F = TypeParam;
  const PlainPrefix<F> base = Parsed<F>(Families<F>::kBase);
  // Bounds every expansion: at the deepest length a base holds 2^8 = 256 prefixes.
  constexpr unsigned kDepth = 8;
  // The fixed seed gives the same tables on each run, so the round number in a failure message is
  // enough to find its table again.
  std::mt19937 rng(6811);
  for (int round = 0; round < 150; ++round) {
    std::vector<Vrp<F>> vrps;
    const int nVrps = static_cast<int>(rng() % 12);
    for (int i = 0; i < nVrps; ++i) {
      const PlainPrefix<F> p = RandomInside(base, rng() % (kDepth - 1), rng);
      // Ranges from the VRP's own length to base.length + kDepth. Under the IPv4 /8, a /14 VRP
      // draws from three values and gets a maxLength of 14, 15 or 16.
      const uint8_t maxLength = static_cast<uint8_t>(p.length + rng() % (base.length + kDepth + 1 - p.length));
      vrps.push_back({p.network, p.length, maxLength, static_cast<uint32_t>(rng() % 4)});  // AS 0 too
    }
    PrefixListRoas<F> roas;
    roas.index = RoaIndex<F>(vrps);
    const std::vector<uint32_t> asked = {1, 2};
    std::vector<PlainPrefix<F>> announced;
    const int nRoutes = 1 + static_cast<int>(rng() % 10);
    for (int i = 0; i < nRoutes; ++i) {
      const PlainPrefix<F> p = RandomInside(base, rng() % kDepth, rng);
      // A bit mask in which the AS numbers 1 and 2 serve as their own bits, so 3 means both. An
      // asked AS that is not a power of two would break this.
      const uint32_t origins = 1 + rng() % 3;  // AS1, AS2 or both
      for (uint32_t as : asked)
        if ((origins & as) != 0)
          roas.announcements.push_back({p, as});
      announced.push_back(p);
    }
    const auto less = [](const auto& a, const auto& b) {
      return a.first.network != b.first.network ? a.first.network < b.first.network
             : a.first.length != b.first.length ? a.first.length < b.first.length
                                                 : a.second < b.second;
    };
    // std::unique drops only neighbouring repeats, so the sort must come first. The order by
    // network, length and origin is also the order in which the left-out pairs are expected
    // further down.
    std::sort(roas.announcements.begin(), roas.announcements.end(), less);
    roas.announcements.erase(std::unique(roas.announcements.begin(), roas.announcements.end()),
                             roas.announcements.end());
    std::sort(announced.begin(), announced.end(), [](const PlainPrefix<F>& a, const PlainPrefix<F>& b) {
      return a.network != b.network ? a.network < b.network : a.length < b.length;
    });
    announced.erase(std::unique(announced.begin(), announced.end()), announced.end());

    for (const PrefixListRpki mode : {PrefixListRpki::LeaveOutInvalid, PrefixListRpki::ValidOnly}) {
      // An upper length of 0 asks for no more-specifics; the other value, 16 for IPv4 and 40 for
      // IPv6, reaches the deepest maxLength drawn.
      for (const auto& [aggregate, upTo] : {std::pair{false, 0u}, std::pair{true, 0u},
                                            std::pair{false, base.length + kDepth}, std::pair{true, base.length + kDepth}}) {
        PrefixListOptions options;
        options.rpki = mode;
        options.keepSpecialPurpose = true;  // the bases are documentation prefixes
        options.aggregate = aggregate;
        (F::Bits == 32 ? options.moreSpecifics4 : options.moreSpecifics6) = upTo;
        PrefixListLeftOut<F> leftOut;
        const std::vector<PrefixRange<F>> entries =
          PrefixListEntries<F>(announced, options, &leftOut, &roas);
        std::set<std::pair<typename F::Key, unsigned>> accepted;
        for (const auto& r : entries)
          for (const auto& p : Expand(r))
            accepted.insert({p.network, p.length});

        // Which prefixes stay, and the pairs named of those left out.
        std::vector<std::pair<PlainPrefix<F>, uint32_t>> wantLeftOut;
        std::vector<PlainPrefix<F>> kept;
        for (const PlainPrefix<F>& p : announced) {
          bool valid = false, notFound = false;
          std::vector<std::pair<PlainPrefix<F>, uint32_t>> pairs;
          for (const auto& [q, as] : roas.announcements)
            if (q == p) {
              const RoaState s = StateByScan(vrps, p.network, p.length, as);
              valid |= s == RoaState::Valid;
              notFound |= s == RoaState::NotFound;
              pairs.push_back({p, as});
            }
          // One valid origin keeps the prefix whatever the other is. With AS1 invalid and AS2 not
          // found, it stays under LeaveOutInvalid and goes under ValidOnly.
          const bool keep = valid || (mode == PrefixListRpki::LeaveOutInvalid && notFound);
          // A prefix left out may still be accepted as a valid more-specific
          // of a kept one (checked below); without -R it is not.
          if (keep || upTo == 0) {
            EXPECT_EQ(accepted.count({p.network, p.length}) == 1, keep) << F::MakePrefix(p.network, p.length).ToString();
          }
          if (keep)
            kept.push_back(p);
          else
            wantLeftOut.insert(wantLeftOut.end(), pairs.begin(), pairs.end());
        }
        std::vector<std::pair<PlainPrefix<F>, uint32_t>> gotLeftOut;
        for (const auto& l : leftOut.rpki) {
          gotLeftOut.push_back({l.prefix, l.origin});
          EXPECT_EQ(l.result.state, StateByScan(vrps, l.prefix.network, l.prefix.length, l.origin));
        }
        // Compares vectors, so the order counts as well as the content. A prefix left out is named
        // once for each origin.
        EXPECT_EQ(gotLeftOut, wantLeftOut);

        // Soundness: every prefix accepted is a kept announcement or valid
        // for an AS asked for that announces validly a kept prefix holding
        // it. Completeness: each VRP that makes a kept announcement valid
        // has its more-specifics up to its maxLength (and -R) accepted.
        for (const auto& [network, length] : accepted) {
          const PlainPrefix<F> q{network, static_cast<uint8_t>(length)};
          bool sound = std::find(kept.begin(), kept.end(), q) != kept.end();
          // The same AS must be valid for both p and q. A kept announcement that is merely not
          // found therefore justifies itself but none of its more-specifics.
          for (const auto& [p, as] : roas.announcements)
            sound |= Holds(p, q) && std::find(kept.begin(), kept.end(), p) != kept.end() &&
                     StateByScan(vrps, p.network, p.length, as) == RoaState::Valid &&
                     StateByScan(vrps, q.network, q.length, as) == RoaState::Valid;
          EXPECT_TRUE(sound) << F::MakePrefix(q.network, q.length).ToString() << " accepted, round " << round;
        }
        for (const auto& [p, as] : roas.announcements) {
          if (std::find(kept.begin(), kept.end(), p) == kept.end())
            continue;
          for (const Vrp<F>& v : vrps) {
            if (v.asn != as || !Holds(PlainPrefix<F>{v.network, v.length}, p) || p.length > v.maxLength)
              continue;
            // With p a /10, maxLength 12 and more-specifics up to 16, le is 12. With upTo 0 the
            // minimum is 0 and the maximum brings le back to 10, so only p itself is required.
            const uint8_t le = static_cast<uint8_t>(std::max<unsigned>(p.length, std::min<unsigned>(v.maxLength, upTo)));
            for (const auto& q : Expand(PrefixRange<F>{p.network, p.length, p.length, le}))
              EXPECT_EQ(accepted.count({q.network, q.length}), 1u)
                << F::MakePrefix(q.network, q.length).ToString() << " not accepted, round " << round;
          }
        }
      }
    }
  }
}

TYPED_TEST(PrefixListRpkiTest, KeepLeavesNothingOutAndRangesWhole)
{
  using F = TypeParam;
  const PlainPrefix<F> base = Parsed<F>(Families<F>::kBase);
  PrefixListRoas<F> roas;
  // A VRP of another AS: the announcement is invalid.
  roas.index = RoaIndex<F>(std::vector<Vrp<F>>{{base.network, base.length, base.length, 7}});
  roas.announcements = {{base, 1}};
  PrefixListOptions options;
  options.keepSpecialPurpose = true;
  const unsigned upTo = base.length + 2u;
  (F::Bits == 32 ? options.moreSpecifics4 : options.moreSpecifics6) = upTo;
  for (const PrefixListRpki mode : {PrefixListRpki::Keep, PrefixListRpki::Off}) {
    options.rpki = mode;
    PrefixListLeftOut<F> leftOut;
    // The ROA data is passed in both modes, so it is the mode, not a lack of data, that must leave
    // the invalid announcement in.
    const auto entries = PrefixListEntries<F>({base}, options, &leftOut, &roas);
    ASSERT_EQ(entries.size(), 1u);
    // The range reaches upTo although the VRP's maxLength is only base.length: these modes don't
    // shorten it either.
    EXPECT_EQ(entries[0].le, upTo);
    EXPECT_TRUE(leftOut.rpki.empty());
  }
  // The counterpart on the same data: this mode must drop the announcement, which shows that the
  // table does make it invalid.
  options.rpki = PrefixListRpki::LeaveOutInvalid;
  PrefixListLeftOut<F> leftOut;
  EXPECT_TRUE(PrefixListEntries<F>({base}, options, &leftOut, &roas).empty());
  ASSERT_EQ(leftOut.rpki.size(), 1u);
  // The VRP's maxLength equals the announced length, so the AS (7 against 1) is the only mismatch
  // and the reason must name it.
  EXPECT_EQ(leftOut.rpki[0].result, (RoaResult{RoaState::Invalid, RoaReason::As}));
}

TEST(PrefixListRpkiModes, Names)
{
  // Starts at a value none of the accepted names gives, and each name parsed differs from the one
  // before, so a parse that succeeds without storing its result is caught.
  PrefixListRpki mode = PrefixListRpki::Off;
  EXPECT_TRUE(ParsePrefixListRpki("drop-invalid", mode));
  EXPECT_EQ(mode, PrefixListRpki::LeaveOutInvalid);
  EXPECT_TRUE(ParsePrefixListRpki("keep", mode));
  EXPECT_EQ(mode, PrefixListRpki::Keep);
  EXPECT_TRUE(ParsePrefixListRpki("valid-only", mode));
  EXPECT_EQ(mode, PrefixListRpki::ValidOnly);
  // Names must match whole and in lower case; "off" is refused although the enumeration has that
  // mode.
  for (const char* bad : {"", "off", "Keep", "valid", "keep "})
    EXPECT_FALSE(ParsePrefixListRpki(bad, mode)) << bad;
}

}  // namespace
