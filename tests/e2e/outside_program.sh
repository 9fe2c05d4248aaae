#!/usr/bin/env bash
# A program outside the project, built only against include/ and libRavek.a,
# fills prefix tables of both value types, lists them, coalesces them and
# asks for longest matches. Usage: outside_program.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
lib="$bin/../lib/libRavek.a"
[ -f "$lib" ] || { echo "missing $lib" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/outside.cc" <<'EOF'
#ifdef FLAT_INCLUDE
#include "RavekIpv4Routes.hh"
#else
#include <libRavek/RavekIpv4Routes.hh>
#endif

#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace Ravek;

static Ipv4Prefix P(const std::string& text)
{
  Ipv4Prefix p;
  if (!Ipv4Prefix::Parse(text, p))
    std::cout << "bad prefix " << text << '\n';
  return p;
}

static std::string Str(const std::set<uint32_t>& s)
{
  std::string out = "{";
  for (uint32_t as : s)
    out += (out.size() > 1 ? "," : "") + std::to_string(as);
  return out + "}";
}
static std::string Str(uint8_t v) { return std::to_string(v); }

template <typename V>
static void List(const char* title, const Ipv4Routes<V>& t)
{
  std::vector<std::pair<Ipv4Prefix, V>> entries;
  t.SortByKey(entries, true);
  std::cout << title << " (" << t.Size() << "):";
  for (const auto& [p, v] : entries)
    std::cout << ' ' << p.ToString() << '=' << Str(v);
  std::cout << '\n';
}

template <typename V>
static void Longest(const Ipv4Routes<V>& t, const char* addrText)
{
  Ipv4Address addr{std::string(addrText)};
  std::pair<Ipv4Prefix, V> m, n;
  std::pair<Ipv4Prefix, const V*> ptr;
  bool found = t.FindLongest(addr, m);
  if (found != t.NewFindLongest(addr, n) || found != t.FindLongest(addr, ptr) ||
      (found && (!(n.first == m.first) || !(ptr.first == m.first) || !(*ptr.second == m.second))))
    std::cout << "lookups disagree for " << addrText << '\n';
  std::cout << "  " << addrText << " -> " << (found ? m.first.ToString() + '=' + Str(m.second) : "none") << '\n';
}

int main()
{
  Ipv4Routes<std::set<uint32_t>> origins;
  origins[P("10.0.0.0/8")] = {65001};
  origins[P("10.1.0.0/16")] = {65002};
  origins[P("10.1.1.0/24")] = {65001};  // nearer cover differs: must stay
  origins[P("10.2.0.0/16")] = {65001};  // covered by an equal /8: goes
  origins[P("192.0.2.0/25")] = {64500, 64501};
  origins[P("192.0.2.128/25")] = {64501, 64500};
  origins[P("198.51.100.0/24")] = {};
  origins[P("198.51.101.0/24")] = {};
  origins[P("203.0.113.0/24")] = {64502};
  origins[P("203.0.113.0/26")] = {64503};
  List("origins", origins);
  origins.Coalesce();
  List("origins coalesced", origins);
  for (const char* a : {"10.1.1.1", "10.1.2.1", "10.2.3.4", "10.200.0.1", "192.0.2.200", "198.51.101.9",
                        "203.0.113.10", "203.0.113.100", "8.8.8.8"})
    Longest(origins, a);

  Ipv4Routes<uint8_t> nets;
  for (const char* text : {"10.0.0.0/24", "10.0.1.0/24", "10.0.2.0/23", "10.0.0.128/25", "10.0.4.0/24",
                           "10.0.6.0/24", "0.0.0.0/32", "255.255.255.255/32", "255.255.255.254/32"})
    nets[P(text)] = 1;
  List("nets", nets);
  nets.Coalesce();
  List("nets coalesced", nets);
  std::cout << "addresses covered: " << nets.AddressesCovered() << '\n';
  for (const char* a : {"10.0.3.255", "10.0.5.0", "10.0.6.77", "255.255.255.254", "0.0.0.1"})
    Longest(nets, a);
  return 0;
}
EOF

cat >"$tmp/expected" <<'EOF'
origins (10): 10.0.0.0/8={65001} 10.1.0.0/16={65002} 10.1.1.0/24={65001} 10.2.0.0/16={65001} 192.0.2.0/25={64500,64501} 192.0.2.128/25={64500,64501} 198.51.100.0/24={} 198.51.101.0/24={} 203.0.113.0/24={64502} 203.0.113.0/26={64503}
origins coalesced (7): 10.0.0.0/8={65001} 10.1.0.0/16={65002} 10.1.1.0/24={65001} 192.0.2.0/24={64500,64501} 198.51.100.0/23={} 203.0.113.0/24={64502} 203.0.113.0/26={64503}
  10.1.1.1 -> 10.1.1.0/24={65001}
  10.1.2.1 -> 10.1.0.0/16={65002}
  10.2.3.4 -> 10.0.0.0/8={65001}
  10.200.0.1 -> 10.0.0.0/8={65001}
  192.0.2.200 -> 192.0.2.0/24={64500,64501}
  198.51.101.9 -> 198.51.100.0/23={}
  203.0.113.10 -> 203.0.113.0/26={64503}
  203.0.113.100 -> 203.0.113.0/24={64502}
  8.8.8.8 -> none
nets (9): 0.0.0.0/32=1 10.0.0.0/24=1 10.0.0.128/25=1 10.0.1.0/24=1 10.0.2.0/23=1 10.0.4.0/24=1 10.0.6.0/24=1 255.255.255.254/32=1 255.255.255.255/32=1
nets coalesced (5): 0.0.0.0/32=1 10.0.0.0/22=1 10.0.4.0/24=1 10.0.6.0/24=1 255.255.255.254/31=1
addresses covered: 1539
  10.0.3.255 -> 10.0.0.0/22=1
  10.0.5.0 -> none
  10.0.6.77 -> 10.0.6.0/24=1
  255.255.255.254 -> 255.255.255.254/31=1
  0.0.0.1 -> none
EOF

# A sanitized build of the library needs the sanitizer runtimes in the program too.
flags=(-std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror)
if nm "$lib" 2>/dev/null | grep '__asan_' >/dev/null; then  # not -q: nm must not die of SIGPIPE
  flags+=(-fsanitize=address,undefined -fno-sanitize-recover=all)
fi
link=("$lib" -lz -lbz2)

g++ "${flags[@]}" -I"$src/include" "$tmp/outside.cc" "${link[@]}" -o "$tmp/outside"
"$tmp/outside" >"$tmp/got"
diff -u "$tmp/expected" "$tmp/got"

# The same source compiles with only include/libRavek on the include path.
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -DFLAT_INCLUDE -I"$src/include/libRavek" "$tmp/outside.cc"
echo "outside program: ok"
