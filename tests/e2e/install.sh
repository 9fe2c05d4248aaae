#!/usr/bin/env bash
# Installs the project into a temporary prefix and uses it as an outsider
# would: two small programs, one built through find_package(Ostrel) and one
# through pkg-config, must answer like the installed ostrel; the man pages
# must render without warnings. When the build has the Python package, its
# component alone is installed into a prefix of its own, where Debian's
# interpreter imports it and it answers as the command does.
# With --deb it then also builds the Debian packages (ostrel, and
# python3-ostrel when the build has the Python package), installs them on
# this machine with apt-get, uses them on the bundled sample and removes them
# again.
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
packages=(ostrel)
python=0
if grep -q '^OSTREL_PYTHON:BOOL=ON$' "$build/CMakeCache.txt"; then
  python=1
  packages+=(python3-ostrel)
fi
sudo=""
cleanup()
{
  if [ $installed_deb = 1 ]; then
    local installed=()
    for package in "${packages[@]}"; do
      dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" && installed+=("$package")
    done
    [ ${#installed[@]} -eq 0 ] ||
      DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=300 "${installed[@]}" >/dev/null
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
for f in libRavek/RavekRouteViewsScanner.hh libRavek/RavekCatalogueReader.hh ostrel/inputs/RouteViewsReader.hh \
         ostrel/lists/Template.hh ostrel/lists/Writers.hh; do
  [ ! -e "$prefix/include/$f" ] || { echo "private header installed: $f" >&2; exit 1; }
done
[ -f "$prefix/include/ostrel/database/Database.hh" ] || { echo "not installed: include/ostrel/database/Database.hh" >&2; exit 1; }
(cd "$prefix/include" && for f in libRavek/*.hh ostrel/*/*.hh; do echo "#include <$f>"; done) >"$tmp/all-headers.cc"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -I"$prefix/include/libRavek" \
  "$tmp/all-headers.cc"
libdir=$(dirname "$(find "$prefix" -name libRavekOstrel.a)")
[ -f "$libdir/libRavek.a" ] && [ -f "$libdir/libOstrel.a" ] && [ -f "$libdir/pkgconfig/ostrel.pc" ] && [ -f "$libdir/cmake/Ostrel/OstrelConfig.cmake" ]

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

# A program of the product's library (Ostrel::Ostrel, libOstrel.a): the
# statistics of a database, as "ostrel stats" prints them.
mkdir "$tmp/product"
cat >"$tmp/product/stats.cc" <<'EOT'
#include <ostrel/queries/Output.hh>
#include <ostrel/queries/QueryEngine.hh>
#include <ostrel/queries/Reports.hh>

int main(int argc, char* argv[])
{
  Ravek::Ostrel::QueryEngine engine;
  if (argc != 2 || !engine.OpenDatabase(argv[1], true))
    return 2;
  Ravek::Ostrel::OutputBuffer out(1);
  Ravek::Ostrel::WriteStats(engine, false, out);
  return out.Flush() ? 0 : 2;
}
EOT
cat >"$tmp/product/CMakeLists.txt" <<'EOT'
cmake_minimum_required(VERSION 3.20)
project(product CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Ostrel 0.1 CONFIG REQUIRED)
add_executable(stats stats.cc)
target_compile_options(stats PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(stats PRIVATE Ostrel::Ostrel)
EOT
"$prefix/bin/ostrel" build -o "$tmp/product.db" "$sample" "$prefix/share/ostrel/sample6-pfx2as.gz" >/dev/null
"$prefix/bin/ostrel" -d "$tmp/product.db" stats >"$tmp/expected-stats"
cmake -S "$tmp/product" -B "$tmp/product/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/product/build" >/dev/null
"$tmp/product/build/stats" "$tmp/product.db" | diff -u "$tmp/expected-stats" -
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -ra flags <<<"$(pkg-config --cflags --libs ostrel)"
g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "$tmp/product/stats.cc" "${flags[@]}" -o "$tmp/stats-pc"
"$tmp/stats-pc" "$tmp/product.db" | diff -u "$tmp/expected-stats" -
unset PKG_CONFIG_PATH
echo "installed product library: ok"

# The Python package: the component alone, in a prefix of its own, where
# Debian's interpreter looks under such a prefix (lib/python3.X/dist-packages),
# run from outside the source tree (-B: no bytecode written beside it).
if [ $python = 1 ]; then
  read -r pyversion pyext < <(/usr/bin/python3 -c \
    'import sys, sysconfig; print("%d.%d" % sys.version_info[:2], sysconfig.get_config_var("EXT_SUFFIX"))')
  pyprefix=$tmp/python-prefix
  cmake --install "$build" --prefix "$pyprefix" --component python >/dev/null
  pydir=$pyprefix/lib/python$pyversion/dist-packages/ostrel
  diff -u <(printf '%s\n' __init__.py _ostrel.pyi "_ostrel$pyext" py.typed | sort) <(cd "$pydir" && find . -type f -printf '%P\n' | sort)
  [ -z "$(find "$pyprefix" -type f ! -path "$pydir/*")" ]
  "$prefix/bin/ostrel" build -o "$tmp/sample.db" "$sample" "$prefix/share/ostrel/sample6-pfx2as.gz" >/dev/null
  mapfile -t pyqueries < <(zcat "$prefix/share/ostrel/sample6-pfx2as.gz" | awk 'NR % 500 == 1 {print $1}')
  pyqueries+=("${queries[@]}" 2001:db8::1 "$(zcat "$sample" | awk 'NR == 7 {print $1 "/" $2}')")
  status=0
  "$prefix/bin/ostrel" -d "$tmp/sample.db" lookup "${pyqueries[@]}" >"$tmp/expected-python" || status=$?
  [ $status -eq 1 ]
  (cd "$tmp" && PYTHONPATH=$pyprefix/lib/python$pyversion/dist-packages /usr/bin/python3 -B \
     "$src/tests/e2e/python_answers.py" "$pydir" "$tmp/sample.db" "${pyqueries[@]}") >"$tmp/got-python"
  diff -u "$tmp/expected-python" "$tmp/got-python"
  echo "Python package in a prefix: ok"
fi
[ $deb = 1 ] || exit 0

# The Debian package.
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "Debian package: skipped (needs root or passwordless sudo)"; exit 77; }
  sudo=sudo
fi
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "Debian package: skipped (a package $package is installed already; left alone)"
    exit 77
  fi
done
(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >/dev/null)
arch=$(dpkg --print-architecture)
debs=("$tmp"/deb/ostrel_*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ]
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for dep in zlib1g libbz2 libstdc++6 libc6; do
  [[ $depends == *"$dep"* ]] || { echo "Depends lacks $dep: $depends" >&2; exit 1; }
done
# The Python package is python3-ostrel's alone.
! dpkg-deb -c "${debs[0]}" | grep -q -e dist-packages -e python
if [ $python = 1 ]; then
  pydebs=("$tmp"/deb/python3-ostrel_*_"$arch".deb)
  [ ${#pydebs[@]} -eq 1 ] && [ -f "${pydebs[0]}" ]
  [ "$(ls "$tmp"/deb/*.deb | wc -l)" -eq 2 ]
  debs+=("${pydebs[0]}")
  # Built for one interpreter: Debian's python3 of this minor version, and
  # the shared libraries the extension loads.
  depends=$(dpkg-deb -f "${pydebs[0]}" Depends)
  next=$((${pyversion#*.} + 1))
  for dep in "python3 (>= $pyversion~)" "python3 (<< ${pyversion%.*}.$next)" libstdc++6 libc6; do
    [[ $depends == *"$dep"* ]] || { echo "python3-ostrel's Depends lacks $dep: $depends" >&2; exit 1; }
  done
  diff -u <(printf '%s\n' __init__.py _ostrel.pyi "_ostrel$pyext" py.typed | sed 's|^|./usr/lib/python3/dist-packages/ostrel/|' | sort) \
          <(dpkg-deb -c "${pydebs[0]}" | awk '$1 !~ /^d/ {print $6}' | sort)
fi
# Only what the commands need, so that the package runs on a machine without
# the -dev packages.
installed_deb=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "${debs[@]}" >/dev/null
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
if [ $python = 1 ]; then
  # Debian's interpreter finds the package in /usr/lib/python3/dist-packages
  # by itself, from any folder; removing the package leaves nothing behind,
  # not even the bytecode the import wrote.
  /usr/bin/ostrel build -o "$tmp/deb/sample.db" /usr/share/ostrel/sample-pfx2as.gz /usr/share/ostrel/sample6-pfx2as.gz >/dev/null
  (cd "$tmp/deb" && env -u PYTHONPATH /usr/bin/python3 "$src/tests/e2e/python_answers.py" \
     /usr/lib/python3/dist-packages/ostrel "$tmp/deb/sample.db" "${pyqueries[@]}") >"$tmp/got-python-deb"
  diff -u "$tmp/expected-python" "$tmp/got-python-deb"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq --purge -o DPkg::Lock::Timeout=300 python3-ostrel >/dev/null
  [ ! -e /usr/lib/python3/dist-packages/ostrel ] || { echo "left behind: $(find /usr/lib/python3/dist-packages/ostrel)" >&2; exit 1; }
fi
echo "Debian packages $(basename -a "${debs[@]}" | paste -sd ' '): ok"
