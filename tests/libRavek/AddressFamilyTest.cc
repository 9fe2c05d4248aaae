// The family traits against bit-by-bit definitions, on random keys; IPv4
// text against inet_ntop.
#include <arpa/inet.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <libRavek/RavekAddressFamily.hh>

namespace {

using Ravek::Ipv4Family;
using Ravek::Ipv6Address;
using Ravek::Ipv6Family;

// Declared without a body, so using it with a family that has no specialisation below fails at
// link time.
template <typename F>
typename F::Key RandomKey(std::mt19937_64& rng);
template <>
uint32_t RandomKey<Ipv4Family>(std::mt19937_64& rng) { return static_cast<uint32_t>(rng()); }
// C++ leaves the order of the two rng() calls open, so another compiler may swap the halves and
// test other keys from the same seed.
template <>
Ipv6Address RandomKey<Ipv6Family>(std::mt19937_64& rng) { return Ipv6Address(rng(), rng()); }

// Bit i of the key, counted from the most significant, by the family's Bit;
// every other operation is checked against it.
template <typename F>
bool BitOf(const typename F::Key& key, unsigned i) { return i < F::Bits && F::Bit(key, i); }

template <typename F>
class AddressFamilyTest : public ::testing::Test {};
using Families = ::testing::Types<Ipv4Family, Ipv6Family>;
// Runs each TYPED_TEST below once per family, with TypeParam as that family.
TYPED_TEST_SUITE(AddressFamilyTest, Families);

TYPED_TEST(AddressFamilyTest, MaskedChunkAndSpanAgreeWithBits)
{
  using F = TypeParam;
  // A fixed seed, so that a failing round comes back on the next run.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const typename F::Key key = RandomKey<F>(rng);
    // The + 1 lets both ends occur: length 0, which masks everything away, and the full length,
    // which keeps the whole key.
    const unsigned len = static_cast<unsigned>(rng() % (F::Bits + 1));
    const typename F::Key masked = F::Masked(key, len);
    for (unsigned i = 0; i < F::Bits; ++i)
      ASSERT_EQ(BitOf<F>(masked, i), i < len && BitOf<F>(key, i)) << len << " " << i;

    // The chunk may start up to seven bits past the end of the key. BitOf gives 0 there, so Chunk
    // must fill with zeros: for IPv4, four bits from bit 30 are the last two key bits and then 00.
    const unsigned first = static_cast<unsigned>(rng() % (F::Bits + 8));
    const unsigned width = 1 + static_cast<unsigned>(rng() % 32);
    uint32_t expected = 0;
    for (unsigned i = 0; i < width; ++i)
      expected = expected << 1 | (BitOf<F>(key, first + i) ? 1u : 0u);
    ASSERT_EQ(F::Chunk(key, first, width), expected) << first << " " << width;

    // Length 0 is left out because it has no bit len - 1 to add the one to.
    if (len >= 1) {
      // Span: the network plus one at bit len - 1, carrying upwards.
      typename F::Key span = F::Span(len, masked);
      bool carry = true;
      for (int i = static_cast<int>(len) - 1; i >= 0; --i) {
        bool bit = BitOf<F>(masked, static_cast<unsigned>(i));
        ASSERT_EQ(BitOf<F>(span, static_cast<unsigned>(i)), bit != carry);
        carry = bit && carry;
      }
      for (unsigned i = len; i < F::Bits; ++i)
        ASSERT_FALSE(BitOf<F>(span, i));
    }
    const typename F::Key last = F::Last(masked, len);
    for (unsigned i = 0; i < F::Bits; ++i)
      ASSERT_EQ(BitOf<F>(last, i), i < len ? BitOf<F>(masked, i) : true);
  }
}

TYPED_TEST(AddressFamilyTest, AddressAndPrefixTextRoundTrip)
{
  using F = TypeParam;
  std::mt19937_64 rng(11);
  for (int round = 0; round < 1000; ++round) {
    const unsigned len = static_cast<unsigned>(rng() % (F::Bits + 1));
    const typename F::Key network = F::Masked(RandomKey<F>(rng), len);
    char text[F::MaxPrefixText + 1];
    // The length comes from the returned end pointer, as the test does not count on a terminating
    // zero.
    char* end = F::ToChars(network, text);
    ASSERT_LE(static_cast<size_t>(end - text), F::MaxAddressText);
    typename F::Key parsed{};
    ASSERT_TRUE(F::ParseAddress(std::string_view(text, static_cast<size_t>(end - text)), parsed));
    ASSERT_EQ(parsed, network);
    std::string prefix = std::string(text, end) + "/" + std::to_string(len);
    // No prefix has length 999, so a ParsePrefix that leaves the length unset is caught.
    unsigned parsedLen = 999;
    ASSERT_TRUE(F::ParsePrefix(prefix, parsed, parsedLen)) << prefix;
    ASSERT_EQ(parsed, network);
    ASSERT_EQ(parsedLen, len);
    ASSERT_EQ(F::MakePrefix(network, len).ToString(), prefix);
  }
}

// Every octet value in every place of an IPv4 address, and random
// addresses, written as inet_ntop writes them, within MaxAddressText bytes.
TEST(AddressFamilyIpv4, ToCharsWritesWhatInetNtopWrites)
{
  std::mt19937_64 rng(4);
  std::vector<uint32_t> keys;
  // Gives 4 * 256 keys. The mask clears the octet's place in the random number before the octet is
  // put in, so the other three octets stay random.
  for (unsigned place = 0; place < 32; place += 8)
    for (uint32_t octet = 0; octet < 256; ++octet)
      keys.push_back((octet << place) | static_cast<uint32_t>(rng() & ~(uint32_t{255} << place)));
  for (int i = 0; i < 10000; ++i)
    keys.push_back(static_cast<uint32_t>(rng()));
  for (const uint32_t key : keys) {
    char text[Ravek::Ipv4Family::MaxAddressText + 1];
    // The buffer has one byte more than the longest address; its 'x' shows below whether ToChars
    // wrote too far.
    std::memset(text, 'x', sizeof text);
    char* end = Ravek::Ipv4Family::ToChars(key, text);
    ASSERT_EQ(text[Ravek::Ipv4Family::MaxAddressText], 'x');
    // Keys hold the first octet in their highest byte, while inet_ntop expects network byte order,
    // hence htonl.
    in_addr a{htonl(key)};
    char want[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, &a, want, sizeof want), nullptr);
    ASSERT_EQ(std::string(text, end), want);
  }
}

}  // namespace
