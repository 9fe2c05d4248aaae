#!/usr/bin/env bash
# Installs the project into a temporary prefix and uses it as an outsider
# would: two small programs, one built through find_package(Ostrel) and one
# through pkg-config, must answer like the installed ostrel; the man pages
# must render without warnings.
# With --deb it then also builds the Debian package, installs it on this
# machine with apt-get, uses it on its bundled sample and removes it again.
# That changes the system, so it runs only when asked (OSTREL_SYSTEM_TESTS=1;
# CTest runs it as e2e.install_deb, label "system") and with root or
# passwordless sudo; otherwise exit 77, skipped.
# Usage: install.sh BIN_DIR SOURCE_DIR [--deb] (the build tree is BIN_DIR/..)
set -euo pipefail
bin=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
build=$(dirname "$bin")
deb=0
[ "${3:-}" = --deb ] && deb=1
if [ $deb = 1 ] && [ "${OSTREL_SYSTEM_TESTS:-0}" != 1 ]; then
  echo "Debian package: skipped (installs a package on this machine; set OSTREL_SYSTEM_TESTS=1)"
  exit 77
fi
tmp=$(mktemp -d)
chmod 755 "$tmp"  # apt reads the package as an unprivileged user
installed_deb=0
sudo=""
cleanup()
{
  if [ $installed_deb = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=300 ostrel >/dev/null
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/mkostreldb bin/ostrel include/libRavek/RavekIpv4Routes.hh include/libRavek/RavekOstrelASes.hh \
         share/man/man1/mkostreldb.1.gz share/man/man1/ostrel.1.gz share/bash-completion/completions/ostrel \
         share/ostrel/sample-pfx2as.gz share/ostrel/sample6-pfx2as.gz; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# Only the public headers: the libraries' implementation details stay
# private, and the installed headers need nothing that is not installed.
for f in RavekOstrelRouteViewsScanner.hh RavekOstrelGzipText.hh RavekOstrelRouteViewsReader.hh; do
  [ ! -e "$prefix/include/libRavek/$f" ] || { echo "private header installed: $f" >&2; exit 1; }
done
for f in "$prefix"/include/libRavek/*.hh; do
  echo "#include <libRavek/$(basename "$f")>"
done >"$tmp/all-headers.cc"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" "$tmp/all-headers.cc"
libdir=$(dirname "$(find "$prefix" -name libRavekOstrel.a)")
[ -f "$libdir/libRavek.a" ] && [ -f "$libdir/pkgconfig/ostrel.pc" ] && [ -f "$libdir/cmake/Ostrel/OstrelConfig.cmake" ]

for page in "$src"/man/*.1 "$prefix"/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done
for page in "$src"/man/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
done

# The programs' answers: the installed commands on the bundled sample.
sample=$prefix/share/ostrel/sample-pfx2as.gz
mapfile -t queries < <(zcat "$sample" | awk 'NR % 1000 == 1 {print $1}')
queries+=(0.0.0.1 255.255.255.255)
"$prefix/bin/mkostreldb" -i "$tmp/ipv42as.db" -a "$tmp/as2ipv4.db" "$sample"
status=0
"$prefix/bin/ostrel" -i "$tmp/ipv42as.db" lookup "${queries[@]}" >"$tmp/expected" || status=$?
[ $status -eq 1 ]  # the last two are unrouted
echo '{"countryCode":"","name":"AS64500","nets":[],"number":64500,"org":""}' >>"$tmp/expected"

mkdir "$tmp/consumer"
cat >"$tmp/consumer/consumer.cc" <<'EOT'
// Loads a RouteViews file and answers addresses as "ostrel lookup" does.
#include <cstdint>
#include <iostream>
#include <set>
#include <string>
#include <utility>

#include <libRavek/RavekIpv4Routes.hh>

#include "RavekOstrelASInfo.hh"
#include "RavekOstrelIpv4Net2ASDb.hh"

int main(int argc, char* argv[])
{
  Ravek::Ostrel::Ipv4Net2ASDb db;
  if (argc < 2 || !db.LoadCAIDARouteViews(argv[1]))
    return 2;
  for (int i = 2; i < argc; ++i) {
    std::pair<Ravek::Ipv4Prefix, std::set<uint32_t>> match;
    if (!db.Entries().FindLongest(Ravek::Ipv4Address(std::string(argv[i])), match)) {
      std::cout << argv[i] << "\tunrouted\n";
      continue;
    }
    std::string ases;
    for (uint32_t as : match.second)
      ases += (ases.empty() ? "" : "_") + std::to_string(as);
    std::cout << argv[i] << '\t' << match.first.ToString() << '\t' << (ases.empty() ? "-" : ases) << "\tlongest\n";
  }
  Ravek::Ostrel::ASInfo info;
  info.Number(64500);
  info.Name("AS64500");
  std::cout << info.ToJson().dump() << '\n';
  return 0;
}
EOT
cat >"$tmp/consumer/CMakeLists.txt" <<'EOT'
cmake_minimum_required(VERSION 3.20)
project(consumer CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Ostrel 0.1 CONFIG REQUIRED)
message(STATUS "Ostrel_DIR=${Ostrel_DIR}")
add_executable(consumer consumer.cc)
target_compile_options(consumer PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(consumer PRIVATE Ostrel::Ravek Ostrel::RavekOstrel)
EOT
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/configure.log"
grep -q "Ostrel_DIR=$libdir/cmake/Ostrel" "$tmp/configure.log"
cmake --build "$tmp/consumer/build" >/dev/null
"$tmp/consumer/build/consumer" "$sample" "${queries[@]}" >"$tmp/got-cmake"
diff -u "$tmp/expected" "$tmp/got-cmake"

# pkg-config: the flags alone build it.
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -ra flags <<<"$(pkg-config --cflags --libs ostrel)"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "$tmp/consumer/consumer.cc" "${flags[@]}" -o "$tmp/consumer-pc"
"$tmp/consumer-pc" "$sample" "${queries[@]}" >"$tmp/got-pc"
diff -u "$tmp/expected" "$tmp/got-pc"
unset PKG_CONFIG_PATH
echo "installed tree: ok"
[ $deb = 1 ] || exit 0

# The Debian package.
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "Debian package: skipped (needs root or passwordless sudo)"; exit 77; }
  sudo=sudo
fi
if dpkg-query -W -f='${Status}' ostrel 2>/dev/null | grep -q "install ok installed"; then
  echo "Debian package: skipped (a package ostrel is installed already; left alone)"
  exit 77
fi
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >/dev/null)
debs=("$tmp"/deb/ostrel_*_"$(dpkg --print-architecture)".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for dep in zlib1g libbz2 libstdc++6 libc6; do
  [[ $depends == *"$dep"* ]] || { echo "Depends lacks $dep: $depends" >&2; exit 1; }
done
# Only what the commands need, so that the package runs on a machine without
# the -dev packages.
installed_deb=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${debs[0]}" >/dev/null
/usr/bin/mkostreldb -i "$tmp/deb/ipv42as.db" -a "$tmp/deb/as2ipv4.db" /usr/share/ostrel/sample-pfx2as.gz
cmp "$tmp/ipv42as.db" "$tmp/deb/ipv42as.db"
cmp "$tmp/as2ipv4.db" "$tmp/deb/as2ipv4.db"
status=0
/usr/bin/ostrel -i "$tmp/deb/ipv42as.db" lookup "${queries[@]}" >"$tmp/got-deb" || status=$?
[ $status -eq 1 ]
diff -u <(head -n -1 "$tmp/expected") "$tmp/got-deb"
# (Slim container images keep dpkg from unpacking man pages at all.)
if ! grep -qs 'path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  [ "$(man -w mkostreldb)" = /usr/share/man/man1/mkostreldb.1.gz ]
fi
read -ra flags <<<"$(pkg-config --cflags --libs ostrel)"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "$tmp/consumer/consumer.cc" "${flags[@]}" -o "$tmp/consumer-usr"
"$tmp/consumer-usr" "$sample" "${queries[@]}" | diff -u "$tmp/expected" -
echo "Debian package $(basename "${debs[0]}"): ok"
