#!/usr/bin/env bash
# The Python package ostrel against pyasn, on the 2014 table (one origin per
# prefix, so both answer the same):
#   (a) a fresh /usr/bin/python3 that imports ostrel, opens the database and
#       answers one lookup, beside "python3 -c pass" and pyasn loading its
#       file and answering the same (hyperfine, whole processes, medians);
#       the aim is at most 1.5 x "python3 -c pass" + 10 ms;
#   (b) N random IPv4 addresses in one process (bench/python_bench.py): a
#       Python loop of pyasn's lookup, a loop of Database.lookup (aim: 3 x
#       pyasn's loop), lookup_many on the list of strings (30 x) and on a
#       NumPy uint32 array (100 x), and lookup_arrays on that array (aim: at
#       most 2 x lookup_many's time), after a check that all give pyasn's
#       answers;
#   peak memory (/usr/bin/time) of (a) and of each way of (b) as a process.
#   bash bench/python.sh [N]     (default 1,000,000; the 2014 table of ../shared/data,
#                                 or of $OSTREL_DATA_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2 --target ostrel ostrel_python >/dev/null
data=$(cd "${OSTREL_DATA_DIR:-../shared/data}" && pwd)
rib=$data/rib-20140513-pfx2as.gz
n=${1:-1000000}
python=/usr/bin/python3  # Debian's, the one the module is built for
export PYTHONPATH=$(pwd)/build/python
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$here/build/bin/ostrel" build -o ostrel.db "$rib" >/dev/null
zcat "$rib" | awk '{split($3, a, /[_,]/); print $1 "/" $2 "\t" a[1]}' > pyasn.dat
cat > one_ostrel.py <<'PY'
import ostrel
print(ostrel.Database("ostrel.db").lookup("8.8.8.8"))
PY
cat > one_pyasn.py <<'PY'
import pyasn
print(pyasn.pyasn("pyasn.dat").lookup("8.8.8.8"))
PY
[ "$($python one_ostrel.py)" = "$($python one_pyasn.py)" ]

echo "== one lookup from a fresh interpreter, table $(basename "$rib")"
hyperfine -N --warmup 5 --runs 50 --export-json one.json \
  -n "python3 -c pass" "$python -c pass" \
  -n "ostrel open + lookup" "$python one_ostrel.py" >/dev/null
hyperfine -N --warmup 1 --runs 5 --export-json one-pyasn.json \
  -n "pyasn load + lookup" "$python one_pyasn.py" >/dev/null
$python - one.json one-pyasn.json <<'PY'
import json, sys
r = {x["command"]: x for f in sys.argv[1:] for x in json.load(open(f))["results"]}
base, ours = r["python3 -c pass"]["median"], r["ostrel open + lookup"]["median"]
for name, x in r.items():
    print(f"  {name:<22} median {x['median'] * 1000:8.2f} ms  (user {x['user'] * 1000:.1f} ms, "
          f"system {x['system'] * 1000:.1f} ms)")
limit = 1.5 * base + 0.010
print(f"  ostrel: {ours / base:.2f} x python3 -c pass, {(ours - base) * 1000:+.1f} ms; "
      f"aim <= {limit * 1000:.1f} ms: {'met' if ours <= limit else 'MISSED'}")
cpu = {name: x["user"] + x["system"] for name, x in r.items()}
print(f"  CPU time: ostrel {cpu['ostrel open + lookup'] * 1000:.1f} ms against "
      f"{cpu['python3 -c pass'] * 1000:.1f} ms ({cpu['ostrel open + lookup'] / cpu['python3 -c pass']:.2f} x)")
PY
for script in one_ostrel.py one_pyasn.py; do
  peak=$(/usr/bin/time -f %M $python $script 2>&1 >/dev/null | tail -n 1)
  echo "  $script: peak memory $((peak / 1024)) MiB"
done
peak=$(/usr/bin/time -f %M $python -c pass 2>&1 | tail -n 1)
echo "  python3 -c pass: peak memory $((peak / 1024)) MiB"

echo "== $n random IPv4 addresses in one process"
$python "$here/bench/python_bench.py" all ostrel.db pyasn.dat "$n"
for way in pyasn loop list numpy arrays; do
  peak=$(/usr/bin/time -f %M $python "$here/bench/python_bench.py" $way ostrel.db pyasn.dat "$n" 2>&1 | tail -n 1)
  echo "  $way as a process (making the addresses included): peak memory $((peak / 1024)) MiB"
done
