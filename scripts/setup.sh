#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and benchmarks with,
# when any is missing. Runs apt-get as root (through sudo when not root).
set -euo pipefail

packages=(build-essential cmake pkg-config zlib1g-dev libbz2-dev
          nlohmann-json3-dev libxxhash-dev googletest libgtest-dev libgmock-dev libbenchmark-dev gzip bzip2
          python3 python3-xxhash bgpdump
          python3-pyasn python3-pybind11 python3-build python3-setuptools python3-wheel python3-venv
          libmaxminddb-dev mmdb-bin python3-maxminddb python3-geoip2
          python3-dev pybind11-dev python3-numpy python3-pytest
          dpkg-dev file man-db groff-base
          clang libclang-rt-dev lld valgrind)
# FRR, BIRD 2 and OpenBGPD read the lists of ostrel pflist (vtysh -C, bird -p,
# bgpd -n) in the tests.
packages+=(frr bird2 openbgpd)
# ostrel serve is built on Boost.Asio and Boost.Beast; its tests talk to it
# with curl and python3-cymruwhois, its benchmark loads it with wrk beside
# nginx-light.
packages+=(libboost1.81-dev curl python3-cymruwhois wrk nginx-light)
if [ "${OSTREL_BENCH_PACKAGES:-0}" = 1 ]; then
  packages+=(hyperfine iprange time)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
