// Tables and VRPs written as text, for the tests of route origin validation.
#ifndef RAVEK_OSTREL_TEST_RPKITESTUTIL_HH
#define RAVEK_OSTREL_TEST_RPKITESTUTIL_HH

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <libRavek/RavekAnnouncedRoutes.hh>
#include <libRavek/RavekRoaIndex.hh>

namespace OstrelTest {

// Adds the route prefix ("10.0.0.0/8", "2001:db8::/32") with its origins.
template <typename F>
void AddRoute(Ravek::AnnouncedRoutesBuilder<F>& builder, const char* prefix, std::vector<uint32_t> origins)
{
  typename F::Key network{};
  unsigned length = 0;
  ASSERT_TRUE(F::ParsePrefix(prefix, network, length)) << prefix;
  builder.Add(network, length, origins);
}

template <typename F>
Ravek::Vrp<F> MakeVrp(const char* prefix, unsigned maxLength, uint32_t asn)
{
  Ravek::Vrp<F> v;
  unsigned length = 0;
  EXPECT_TRUE(F::ParsePrefix(prefix, v.network, length)) << prefix;
  v.length = static_cast<uint8_t>(length);
  v.maxLength = static_cast<uint8_t>(maxLength);
  v.asn = asn;
  return v;
}

}  // namespace OstrelTest

#endif
