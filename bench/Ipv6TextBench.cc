// Reading and writing IPv6 text: Ipv6Address::Parse and ToChars beside glibc's
// inet_pton and inet_ntop, and Ipv6Prefix::Parse, on 4096 texts of each shape
// (cycled):
//   host     any address in 2000::/3, mostly eight full groups
//   network  a /32 to /48 network in 2000::/3, as routing tables hold them
//   mapped   an IPv4-mapped address, ::ffff:a.b.c.d
//
//   Ipv6TextBench [benchmark flags]
#include <arpa/inet.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <libRavek/RavekIpv6Prefix.hh>

using Ravek::Ipv6Address;
using Ravek::Ipv6Prefix;

namespace {

// Each list built below holds exactly this many entries, which keeps the index i++ % Count in
// range. As a power of two it also makes that remainder cheap inside the timed loops.
constexpr size_t Count = 4096;

// The values index the array in Prefixes, set the seeds and travel as benchmark arguments, so they
// must stay 0 to 2 without gaps.
enum Shape { Host, Network, Mapped };

// Each shape's list is made at its first use and not changed afterwards, so the returned reference
// stays valid and each benchmark of a shape works on the same addresses.
const std::vector<Ipv6Prefix>& Prefixes(Shape shape)
{
  static std::vector<Ipv6Prefix> shapes[3];
  std::vector<Ipv6Prefix>& prefixes = shapes[shape];
  if (prefixes.empty()) {
    std::mt19937_64 rng(shape + 1);
    for (size_t i = 0; i < Count; ++i) {
      // The shift clears the top three bits and the constant sets them to 001, which places the
      // address between 2000:: and 3fff:ffff:... The number is drawn for Mapped too, though unused
      // there, and so is part of that shape's random sequence.
      const uint64_t high = (rng() >> 3) | 0x2000000000000000ULL;
      switch (shape) {
      case Host:
        prefixes.emplace_back(Ipv6Address(high, rng()), 128);
        break;
      case Network:
        // The remainder is 0 to 16, so the length runs from 32 to 48. The low 64 bits are zero,
        // which leaves a long run of zero groups for the text to shorten.
        prefixes.emplace_back(Ipv6Address(high, 0), 32 + rng() % 17);
        break;
      case Mapped:
        prefixes.emplace_back(Ipv6Address::Ipv4Mapped(static_cast<uint32_t>(rng())), 128);
        break;
      }
    }
  }
  return prefixes;
}

// The texts come from the library's own ToString, and BM_Parse and BM_InetPton both read them, so
// the two parsers get identical input.
std::vector<std::string> AddressTexts(Shape shape)
{
  std::vector<std::string> texts;
  for (const Ipv6Prefix& p : Prefixes(shape))
    texts.push_back(p.Network().ToString());
  return texts;
}

void BM_Parse(benchmark::State& state)
{
  const auto texts = AddressTexts(static_cast<Shape>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    Ipv6Address addr;
    // Both the returned result and the parsed address are kept alive. Otherwise the compiler might
    // drop the part of the work whose outcome nobody reads.
    benchmark::DoNotOptimize(Ipv6Address::Parse(texts[i++ % Count], addr));
    benchmark::DoNotOptimize(addr);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_InetPton(benchmark::State& state)
{
  const auto texts = AddressTexts(static_cast<Shape>(state.range(0)));
  size_t i = 0;
  for (auto _ : state) {
    in6_addr addr;
    benchmark::DoNotOptimize(inet_pton(AF_INET6, texts[i++ % Count].c_str(), &addr));
    benchmark::DoNotOptimize(addr);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ToChars(benchmark::State& state)
{
  const auto& prefixes = Prefixes(static_cast<Shape>(state.range(0)));
  size_t i = 0;
  char text[Ipv6Address::MaxTextLength];
  for (auto _ : state) {
    benchmark::DoNotOptimize(prefixes[i++ % Count].Network().ToChars(text));
    // Makes the compiler treat the characters written to text as read, so the writes are not
    // optimised away between iterations.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The addresses are converted to in6_addr before timing starts, so the loop measures inet_ntop
// alone. The bytes are copied in the order Bytes() gives them.
void BM_InetNtop(benchmark::State& state)
{
  std::vector<in6_addr> addrs;
  for (const Ipv6Prefix& p : Prefixes(static_cast<Shape>(state.range(0)))) {
    const auto bytes = p.Network().Bytes();
    in6_addr a;
    for (size_t k = 0; k < 16; ++k)
      a.s6_addr[k] = bytes[k];
    addrs.push_back(a);
  }
  size_t i = 0;
  char text[INET6_ADDRSTRLEN];
  for (auto _ : state) {
    benchmark::DoNotOptimize(inet_ntop(AF_INET6, &addrs[i++ % Count], text, sizeof text));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// These texts carry the length as well, so Host and Mapped end in /128.
void BM_PrefixParse(benchmark::State& state)
{
  std::vector<std::string> texts;
  for (const Ipv6Prefix& p : Prefixes(static_cast<Shape>(state.range(0))))
    texts.push_back(p.ToString());
  size_t i = 0;
  for (auto _ : state) {
    Ipv6Prefix prefix;
    benchmark::DoNotOptimize(Ipv6Prefix::Parse(texts[i++ % Count], prefix));
    benchmark::DoNotOptimize(prefix);
  }
  state.SetItemsProcessed(state.iterations());
}

// Each benchmark runs once per shape. The enumerator becomes state.range(0), which the functions
// cast back to Shape.
void Shapes(benchmark::internal::Benchmark* b)
{
  b->ArgName("shape")->Arg(Host)->Arg(Network)->Arg(Mapped);
}

}  // namespace

BENCHMARK(BM_Parse)->Apply(Shapes);
BENCHMARK(BM_InetPton)->Apply(Shapes);
BENCHMARK(BM_ToChars)->Apply(Shapes);
BENCHMARK(BM_InetNtop)->Apply(Shapes);
BENCHMARK(BM_PrefixParse)->Apply(Shapes);
BENCHMARK_MAIN();
