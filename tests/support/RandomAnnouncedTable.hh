// Random announced-routes tables of either family for the tests: prefixes
// in a few regions, half of them nested inside one made before, so that
// prefixes nest deeply and the tries go deep; origin sets of zero to three
// of a few AS numbers.
#ifndef OSTREL_TEST_RANDOM_ANNOUNCED_TABLE_HH
#define OSTREL_TEST_RANDOM_ANNOUNCED_TABLE_HH

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>
#include <libRavek/RavekAnnouncedRoutes.hh>

namespace OstrelTest {

using Ravek::AnnouncedRoutes;
using Ravek::AnnouncedRoutesBuilder;
using Ravek::Ipv6Address;

inline uint64_t Bits64(std::mt19937_64& rng) { return rng(); }

template <typename F>
typename F::Key RandomKey(std::mt19937_64& rng)
{
  // A few regions, so that prefixes nest and the trie goes deep.
  const uint64_t region = rng() % 4;
  if constexpr (F::Bits == 32)
    return static_cast<uint32_t>((region << 30) | (Bits64(rng) & 0x00ffffffu) | ((rng() % 2) << 24));
  else
    return Ipv6Address((uint64_t{0x2001} << 48) | (region << 40) | (Bits64(rng) & 0xffffffffffu), rng() % 3 == 0 ? rng() : 0);
}

inline const uint32_t kAses[] = {64496, 64497, 64498, 64499, 64500, 65000, 4200000000u};

template <typename F>
AnnouncedRoutes<F> RandomTable(std::mt19937_64& rng, size_t count)
{
  AnnouncedRoutesBuilder<F> builder(AnnouncedRoutesBuilder<F>::Repeats::Union);
  std::vector<std::pair<typename F::Key, unsigned>> made;
  for (size_t i = 0; i < count; ++i) {
    typename F::Key key = RandomKey<F>(rng);
    unsigned len = static_cast<unsigned>(rng() % (F::Bits + 1));
    // Half of the prefixes inside one made before.
    if (!made.empty() && rng() % 2 == 0) {
      const auto& [outer, outerLen] = made[rng() % made.size()];
      len = std::min<unsigned>(F::Bits, outerLen + 1 + static_cast<unsigned>(rng() % 12));
      if constexpr (F::Bits == 32)
        key = outer | (key & ~F::Masked(~uint32_t{0}, outerLen));
      else
        key = Ipv6Address(outer.High() | (key.High() & ~F::Masked(Ipv6Address(~0ull, ~0ull), outerLen).High()),
                          outer.Low() | (key.Low() & ~F::Masked(Ipv6Address(~0ull, ~0ull), outerLen).Low()));
    }
    key = F::Masked(key, len);
    made.emplace_back(key, len);
    std::vector<uint32_t> origins;
    for (size_t k = rng() % 3 + (rng() % 8 == 0 ? 0 : 1); k > 0; --k)
      origins.push_back(kAses[rng() % std::size(kAses)]);
    builder.Add(key, len, origins);
  }
  return builder.Build();
}

}  // namespace OstrelTest

#endif
