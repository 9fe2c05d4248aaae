// Prefix list builder on a catalogue of every AS of a real table, side by
// side with iprange merging the same prefixes from a text file.
//
// Run through bench/pflist.sh, which prepares the inputs and sets
// OSTREL_CATALOGUE (catalogue JSON), OSTREL_ASDB (as2ipv4.db) and
// OSTREL_PREFIXES (every prefix of the table, one per line, for iprange).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "RavekOstrelASes.hh"

using Ravek::Ipv4Prefix;
using Ravek::Ostrel::ASes;

namespace {

const char* Env(const char* name)
{
  const char* value = std::getenv(name);
  if (!value) {
    std::cerr << name << " is not set; run bench/pflist.sh\n";
    std::exit(2);
  }
  return value;
}

const ASes& Catalogue()
{
  static ASes ases = [] {
    ASes a;
    if (!a.Load(Env("OSTREL_CATALOGUE"), Env("OSTREL_ASDB"))) {
      std::cerr << "catalogue does not load\n";
      std::exit(2);
    }
    return a;
  }();
  return ases;
}

// 10,000 exceptions from the table's own address space: a random prefix of a
// random catalogued AS, narrowed to a random length at or below it.
const std::vector<Ipv4Prefix>& Exceptions()
{
  static std::vector<Ipv4Prefix> exceptions = [] {
    std::vector<Ipv4Prefix> all;
    for (const auto& [n, info] : Catalogue().ASMap()) {
      std::vector<Ipv4Prefix> keys;
      info.Nets().GetAllKeys(keys);
      all.insert(all.end(), keys.begin(), keys.end());
    }
    std::mt19937 rng(7);
    std::vector<Ipv4Prefix> out;
    for (int i = 0; i < 10000; ++i) {
      const Ipv4Prefix& p = all[rng() % all.size()];
      uint8_t len = static_cast<uint8_t>(p.MaskLength() + rng() % (33 - p.MaskLength()));
      uint32_t host = static_cast<uint32_t>(rng()) & ~Ipv4Prefix::Mask(p.MaskLength());
      out.emplace_back(Ravek::Ipv4Address(p.Network().Raw() | host), len);
    }
    return out;
  }();
  return exceptions;
}

// iprange's output, normalised to "a.b.c.d/len".
std::set<std::string> IprangeResult()
{
  std::string cmd = std::string("iprange '") + Env("OSTREL_PREFIXES") + "'";
  std::set<std::string> out;
  FILE* p = popen(cmd.c_str(), "r");
  char line[64];
  while (p && fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
      s.pop_back();
    out.insert(s.find('/') == std::string::npos ? s + "/32" : s);
  }
  if (p)
    pclose(p);
  return out;
}

void BM_MakePfList(benchmark::State& state)
{
  const ASes& ases = Catalogue();
  std::vector<Ipv4Prefix> none;
  const std::vector<Ipv4Prefix>& exceptions = state.range(0) ? Exceptions() : none;
  std::vector<Ipv4Prefix> pfList;
  for (auto _ : state) {
    ases.MakePfList(pfList, exceptions);
    benchmark::DoNotOptimize(pfList.data());
  }
  state.counters["prefixes"] = static_cast<double>(pfList.size());
  state.counters["exceptions"] = static_cast<double>(exceptions.size());
  if (exceptions.empty()) {
    std::set<std::string> ours;
    for (const auto& p : pfList)
      ours.insert(p.ToString());
    state.counters["same_as_iprange"] = ours == IprangeResult() ? 1 : 0;
  }
}
BENCHMARK(BM_MakePfList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Iprange(benchmark::State& state)
{
  const char* prefixes = Env("OSTREL_PREFIXES");
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execlp("iprange", "iprange", prefixes, static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("iprange failed");
  }
}
BENCHMARK(BM_Iprange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
