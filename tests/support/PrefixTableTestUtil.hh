// Random prefix tables of either address family with the structure that
// routing tables have (clusters under one root, nested prefixes, runs of
// siblings, split parents, covering prefixes, the ends of the address space,
// the IPv4-mapped space of IPv6), and the brute-force helpers the tests hold
// the family-generic structures against.
#ifndef OSTREL_PREFIX_TABLE_TEST_UTIL_HH
#define OSTREL_PREFIX_TABLE_TEST_UTIL_HH

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <libRavek/RavekAddressFamily.hh>

namespace PrefixTest {

using Ravek::Ipv4Family;
using Ravek::Ipv6Address;
using Ravek::Ipv6Family;

// A prefix as (network, length): the pair order is the prefix order.
template <typename F>
using Prefix = std::pair<typename F::Key, unsigned>;

inline uint32_t RandomKey(Ipv4Family, std::mt19937_64& rng) { return static_cast<uint32_t>(rng()); }
// The draws of a table are sequenced (never two in one call's arguments,
// whose order the compiler chooses), so that every compiler makes the same
// tables.
inline Ipv6Address RandomKey(Ipv6Family, std::mt19937_64& rng)
{
  const uint64_t low = rng();
  const uint64_t high = rng();
  return Ipv6Address(high, low);
}
template <typename F>
typename F::Key RandomKey(std::mt19937_64& rng)
{
  return RandomKey(F{}, rng);
}

// The first n bits of a, the rest of b.
inline uint32_t Splice(uint32_t a, uint32_t b, unsigned n)
{
  const uint32_t mask = Ipv4Family::Masked(~uint32_t{0}, n);
  return (a & mask) | (b & ~mask);
}
inline Ipv6Address Splice(const Ipv6Address& a, const Ipv6Address& b, unsigned n)
{
  const Ipv6Address mask = Ipv6Address(~uint64_t{0}, ~uint64_t{0}).Masked(n);
  return Ipv6Address((a.High() & mask.High()) | (b.High() & ~mask.High()),
                     (a.Low() & mask.Low()) | (b.Low() & ~mask.Low()));
}

// The numerically next and previous address, wrapping at the ends.
inline uint32_t Next(uint32_t key) { return key + 1; }
inline uint32_t Prev(uint32_t key) { return key - 1; }
inline Ipv6Address Next(const Ipv6Address& key) { return key.Next(); }
inline Ipv6Address Prev(const Ipv6Address& key) { return key.Prev(); }

template <typename F>
bool Holds(const typename F::Key& network, unsigned len, const typename F::Key& addr)
{
  return F::Masked(addr, len) == network;
}
// Every address of inner lies in outer (equal included).
template <typename F>
bool Holds(const Prefix<F>& outer, const Prefix<F>& inner)
{
  return inner.second >= outer.second && Holds<F>(outer.first, outer.second, inner.first);
}

template <typename F>
std::string Text(const typename F::Key& key)
{
  char text[F::MaxAddressText];
  return std::string(text, F::ToChars(key, text));
}
template <typename F>
std::string Text(const Prefix<F>& p)
{
  return Text<F>(p.first) + "/" + std::to_string(p.second);
}
template <typename F>
Prefix<F> Parse(const char* text)
{
  Prefix<F> p;
  if (!F::ParsePrefix(text, p.first, p.second))
    throw std::invalid_argument(std::string("test prefix ") + text);
  return p;
}

// A random prefix of length len inside outer (len at least outer's).
template <typename F>
Prefix<F> Inside(const Prefix<F>& outer, unsigned len, std::mt19937_64& rng)
{
  return {F::Masked(Splice(outer.first, RandomKey<F>(rng), outer.second), len), len};
}

// The other half of the parent of p (length 1 or more).
template <typename F>
Prefix<F> Sibling(const Prefix<F>& p)
{
  const unsigned len = p.second;
  return {F::Bit(p.first, len - 1) ? F::Masked(p.first, len - 1) : F::Span(len, p.first), len};
}

// The first and last address of p and their outer neighbours.
template <typename F>
void AddBoundaries(const Prefix<F>& p, std::vector<typename F::Key>& out)
{
  const typename F::Key last = F::Last(p.first, p.second);
  out.insert(out.end(), {p.first, Prev(p.first), last, Next(last)});
}

// Where random tables of a family put their prefixes.
template <typename F>
struct Space;
template <>
struct Space<Ipv4Family> {
  static constexpr unsigned rootLens[] = {0, 0, 4, 8, 8, 12, 16, 16, 20, 24};
  static constexpr unsigned maxSpread = 12;  // lengths below the root
  static constexpr unsigned maxNest = 8;     // lengths below a nesting entry
  static constexpr const char* edges[] = {"0.0.0.0/0",         "0.0.0.0/1",          "128.0.0.0/1",
                                          "0.0.0.0/32",        "255.255.255.255/32", "255.255.255.254/32",
                                          "0.0.0.1/32",        "128.0.0.0/2",        "64.0.0.0/2"};
  static uint32_t Root(unsigned, std::mt19937_64& rng) { return static_cast<uint32_t>(rng()); }
};
template <>
struct Space<Ipv6Family> {
  // 96: the IPv4-mapped space, ::ffff:0:0/96.
  static constexpr unsigned rootLens[] = {0, 0, 16, 24, 29, 32, 32, 40, 48, 64, 96, 96, 104, 112, 120};
  static constexpr unsigned maxSpread = 24;
  static constexpr unsigned maxNest = 16;
  static constexpr const char* edges[] = {"::/0",
                                          "::/1",
                                          "8000::/1",
                                          "::/128",
                                          "::1/128",
                                          "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff/128",
                                          "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe/128",
                                          "::ffff:0:0/96",
                                          "::ffff:0.0.0.0/128",
                                          "::ffff:255.255.255.255/128",
                                          "::ffff:0:0/97",
                                          "2000::/3",
                                          "::/96",
                                          "4000::/2",
                                          "c000::/2"};
  static Ipv6Address Root(unsigned len, std::mt19937_64& rng)
  {
    if (len == 96)
      return Ipv6Address::Ipv4Mapped(0);
    // Mostly global unicast space, as real tables are.
    const uint64_t low = rng();
    const uint64_t high = rng();
    const Ipv6Address any(high, low);
    return rng() % 4 == 0 ? any : Splice(Ipv6Address(0x2000000000000000ULL, 0), any, 3);
  }
};

struct Shape {
  int count;      // about this many prefixes
  int numValues;  // values drawn from this many distinct ones, 0 to numValues - 1
  bool top;       // the /0 prefix and the ends of the address space may come up
};

// A random table: prefix -> value id.
template <typename F>
std::map<Prefix<F>, int> Generate(std::mt19937_64& rng, const Shape& shape)
{
  using S = Space<F>;
  using P = Prefix<F>;
  std::map<P, int> table;
  std::vector<P> keys;
  auto put = [&](const P& p, int id) {
    if (p.second == 0 && !shape.top)
      return;
    if (table.insert_or_assign(p, id).second)
      keys.push_back(p);
  };
  auto anyValue = [&] { return static_cast<int>(rng() % static_cast<unsigned>(shape.numValues)); };
  auto sameOr = [&](int id, unsigned percentSame) { return rng() % 100 < percentSame ? id : anyValue(); };

  const unsigned rootLen = S::rootLens[rng() % std::size(S::rootLens)];
  const P root{F::Masked(S::Root(rootLen, rng), rootLen), rootLen};
  const unsigned spread = std::min(F::Bits - rootLen, 2u + static_cast<unsigned>(rng() % S::maxSpread));
  auto underRoot = [&] { return Inside<F>(root, rootLen + static_cast<unsigned>(rng() % (spread + 1)), rng); };

  for (int attempts = 0; static_cast<int>(table.size()) < shape.count && attempts < 50 * shape.count; ++attempts) {
    unsigned pick = static_cast<unsigned>(rng() % 10);
    if (keys.empty() && pick >= 3)
      pick = 0;
    const P base = keys.empty() ? root : keys[rng() % keys.size()];
    const unsigned len = base.second;
    const int baseValue = keys.empty() ? anyValue() : table[base];
    switch (pick) {
    case 0:
    case 1:
    case 2:
      {
        const int id = anyValue();
        put(underRoot(), id);
      }
      break;
    case 3:
    case 4:  // nested inside an entry
      if (len < F::Bits) {
        const int id = sameOr(baseValue, 50);
        const unsigned nestLen = std::min(F::Bits, len + 1 + static_cast<unsigned>(rng() % S::maxNest));
        put(Inside<F>(base, nestLen, rng), id);
      }
      break;
    case 5:
    case 6: {  // a run of siblings at one length, mostly of one value
      if (len == 0)
        break;
      const unsigned runLog = std::min(len, static_cast<unsigned>(rng() % 5));
      const bool aligned = rng() % 2;
      typename F::Key net = aligned ? F::Masked(base.first, len - runLog) : base.first;
      const unsigned n = aligned ? 1u << runLog : 2 + static_cast<unsigned>(rng() % 7);
      const int id = sameOr(baseValue, 50);
      for (unsigned i = 0; i < n; ++i) {
        if (rng() % 100 >= 10)  // else a gap
          put(P{net, len}, sameOr(id, 85));
        const typename F::Key next = F::Span(len, net);
        if (next < net)
          break;  // off the end of the space
        net = next;
      }
      break;
    }
    case 7: {  // both halves of an entry
      if (len == F::Bits)
        break;
      const int id = sameOr(baseValue, 40);
      put(P{base.first, len + 1}, id);
      put(P{F::Span(len + 1, base.first), len + 1}, sameOr(id, 75));
      break;
    }
    case 8: {  // a covering entry
      const unsigned up = 1 + static_cast<unsigned>(rng() % 8);
      const unsigned wider = len > up ? len - up : (shape.top ? 0 : 1);
      if (wider < len)
        put(P{F::Masked(base.first, wider), wider}, sameOr(baseValue, 50));
      break;
    }
    default:  // the ends of the space
      if (shape.top)
        {
          const int id = anyValue();
          put(Parse<F>(S::edges[rng() % std::size(S::edges)]), id);
        }
      else
        {
          const int id = anyValue();
          put(underRoot(), id);
        }
    }
  }
  return table;
}

// The longest of the prefixes that holds addr, by scanning them all; end
// when none does.
template <typename F, typename Map>
typename Map::const_iterator LongestByScan(const Map& table, const typename F::Key& addr)
{
  auto best = table.end();
  for (auto it = table.begin(); it != table.end(); ++it)
    if (Holds<F>(it->first.first, it->first.second, addr) && (best == table.end() || it->first.second > best->first.second))
      best = it;
  return best;
}

// Addresses to ask about: random ones, and the boundaries of every prefix of
// the tables given, sorted and without repeats.
template <typename F, typename... Maps>
std::vector<typename F::Key> Probes(std::mt19937_64& rng, int randomCount, const Maps&... tables)
{
  std::vector<typename F::Key> addrs;
  for (int i = 0; i < randomCount; ++i)
    addrs.push_back(RandomKey<F>(rng));
  auto add = [&](const auto& table) {
    for (const auto& entry : table)
      AddBoundaries<F>(entry.first, addrs);
  };
  (add(tables), ...);
  std::sort(addrs.begin(), addrs.end());
  addrs.erase(std::unique(addrs.begin(), addrs.end()), addrs.end());
  return addrs;
}

}  // namespace PrefixTest

#endif
