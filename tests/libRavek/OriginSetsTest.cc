// Interning of origin sets (RavekOriginSets.hh) against a std::map from
// std::set to id, on many random sets, and its edge cases.
#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekOriginSets.hh>

namespace {

using Ravek::OriginSets;
using Numbers = std::vector<uint32_t>;

// std::span has no operator==, so the numbers are copied into vectors that EXPECT_EQ can compare
// and print.
Numbers ToVector(std::span<const uint32_t> s) { return Numbers(s.begin(), s.end()); }

TEST(OriginSetsTest, EqualSetsShareAnIdWhateverTheirOrder)
{
  OriginSets sets;
  struct Case {
    Numbers a, b;
    bool same;
  };
  const std::vector<Case> cases = {
    {{1, 2}, {2, 1}, true},
    {{1, 2}, {1, 2, 2, 1}, true},
    {{1, 2}, {1, 2, 3}, false},
    {{}, {}, true},
    {{}, {0}, false},
    {{7}, {7, 7, 7}, true},
    {{4294967295u, 0}, {0, 4294967295u}, true},
    {{5}, {6}, false},
  };
  for (const Case& c : cases) {
    // One OriginSets serves every row, so {1, 2} from the first row must be found again in the
    // next two.
    const uint32_t a = sets.Intern(c.a), b = sets.Intern(c.b);
    EXPECT_EQ(a == b, c.same) << ::testing::PrintToString(c.a) << " " << ::testing::PrintToString(c.b);
    // std::set sorts and drops repeats, which is the form a stored set must have: {1, 2, 2, 1}
    // reads back as {1, 2}.
    std::set<uint32_t> sorted(c.a.begin(), c.a.end());
    EXPECT_EQ(ToVector(sets.Numbers(a)), Numbers(sorted.begin(), sorted.end()));
  }
  std::string why;
  EXPECT_TRUE(sets.View().Check(why)) << why;
}

TEST(OriginSetsTest, ManyRandomSetsAgainstAMap)
{
  // Enough sets to grow the hash table several times.
  std::mt19937_64 rng(3);
  OriginSets sets;
  std::map<std::set<uint32_t>, uint32_t> ids;
  for (int i = 0; i < 20000; ++i) {
    Numbers numbers;
    // Zero to three numbers below 3000 make empty and one-number sets recur often, so both finding
    // and adding are exercised.
    const unsigned count = static_cast<unsigned>(rng() % 4);
    for (unsigned k = 0; k < count; ++k)
      numbers.push_back(static_cast<uint32_t>(rng() % 3000));
    if (rng() % 3 == 0)
      numbers.push_back(static_cast<uint32_t>(rng()));
    const std::set<uint32_t> key(numbers.begin(), numbers.end());
    const uint32_t countBefore = sets.Count();
    const uint32_t id = sets.Intern(numbers);
    // emplace leaves an existing entry alone, so it->second is the id from the first time this set
    // came up.
    const auto [it, added] = ids.emplace(key, id);
    ASSERT_EQ(it->second, id);
    ASSERT_EQ(sets.Count(), countBefore + (added ? 1 : 0)) << "only a new set is added";
    if (added) {
      ASSERT_EQ(id, countBefore) << "a new set gets the next id";
    }
    ASSERT_EQ(ToVector(sets.Numbers(id)), Numbers(key.begin(), key.end()));
  }
  for (int i = 0; i < 2000; ++i) {
    // Ids run from 0 to Count() - 1. Count() is read anew in each round because Union may have
    // added a set.
    const uint32_t a = static_cast<uint32_t>(rng() % sets.Count()), b = static_cast<uint32_t>(rng() % sets.Count());
    std::set<uint32_t> both;
    for (uint32_t n : sets.Numbers(a))
      both.insert(n);
    for (uint32_t n : sets.Numbers(b))
      both.insert(n);
    const uint32_t u = sets.Union(a, b);
    ASSERT_EQ(ToVector(sets.Numbers(u)), Numbers(both.begin(), both.end()));
    // A union must be found by Intern too, not just appended under an id of its own.
    ASSERT_EQ(sets.Intern(Numbers(both.begin(), both.end())), u);
  }
  std::string why;
  EXPECT_TRUE(sets.View().Check(why)) << why;
  EXPECT_GE(sets.MemoryBytes(), sets.View().MemoryBytes());
}

TEST(OriginSetsTest, CompactKeepsTheSetsInUse)
{
  OriginSets sets;
  sets.Intern(Numbers{1});
  const uint32_t b = sets.Intern(Numbers{2, 3});
  sets.Intern(Numbers{});
  const uint32_t d = sets.Intern(Numbers{4});
  // Ids 1 and 3 are in use, each twice, and 0 and 2 are not. Compact rewrites the vector in place,
  // 1 becoming 0 and 3 becoming 1.
  std::vector<uint32_t> ids{d, b, d, b};
  sets.Compact(ids);
  EXPECT_EQ(sets.Count(), 2u);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 0, 1, 0}));  // old order kept: b before d
  EXPECT_EQ(ToVector(sets.Numbers(0)), (Numbers{2, 3}));
  EXPECT_EQ(ToVector(sets.Numbers(1)), (Numbers{4}));
  // Interning still finds the kept sets, and adds the dropped ones anew.
  EXPECT_EQ(sets.Intern(Numbers{3, 2}), 0u);
  EXPECT_EQ(sets.Intern(Numbers{1}), 2u);

  // Id 7 is past the three sets held. The throw must leave everything as it was: keeping only set
  // 0 would have brought Count() down to 1.
  std::vector<uint32_t> bad{0, 7};
  EXPECT_THROW(sets.Compact(bad), std::out_of_range);
  EXPECT_EQ(bad, (std::vector<uint32_t>{0, 7}));
  EXPECT_EQ(sets.Count(), 3u);
}

TEST(OriginSetsTest, ReleaseHandsOverTheArrays)
{
  OriginSets sets;
  sets.Intern(Numbers{5, 1});
  sets.Intern(Numbers{});
  sets.Intern(Numbers{9});
  std::vector<uint32_t> offsets, numbers;
  sets.Release(offsets, numbers);
  // Set i spans numbers from offsets[i] up to offsets[i + 1], so there is one offset more than
  // sets, and the empty set shows as the equal pair 2, 2.
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 2, 2, 3}));
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 5, 9}));
  EXPECT_EQ(sets.Count(), 0u);
  // {9} had id 2 before the release. Getting 0 now shows that the lookup was emptied along with
  // the arrays.
  EXPECT_EQ(sets.Intern(Numbers{9}), 0u);
}

TEST(OriginSetsTest, ViewOfNoSets)
{
  const Ravek::OriginSetsView none;
  EXPECT_EQ(none.Count(), 0u);
  EXPECT_EQ(none.MemoryBytes(), 0u);
  std::string why;
  EXPECT_TRUE(none.Check(why));
}

}  // namespace
