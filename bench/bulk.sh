#!/usr/bin/env bash
# The bulk engine as a whole process: "ostrel lookup" answering 10,000,000
# random IPv4 addresses from a file on standard input (text and --json, one
# thread and the default, one per core), and 10,000,000 IPv6 addresses, half
# of them drawn inside prefixes announced in the IPv6 table, each beside
# "wc -l" of the same file, every command pinned to CORES; the commands are
# run in turn, RUNS rounds (default 7), and the medians of wall and CPU time
# compared. With $OSTREL_BASELINE (an ostrel built from another commit) its
# runs go in the same rounds, side by side. Then the peak memory for 10M and
# 100M lines.
# Also --json lookup --more-specifics of 3,000 prefixes (announced prefixes
# cut to /16, each holding many), beside the baseline when it is set.
#   bash bench/bulk.sh [CORES] [N]     (default: cores 13,14 and 10,000,000)
# CORES is a taskset list ("13,14", "12-14"). The table is the 2015 IPv4
# and IPv6 pair of ../shared/data; the inputs go to a temporary folder and
# are deleted at the end. $OSTREL names the ostrel measured (default
# build/bin/ostrel, built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
OSTREL_BENCH_PACKAGES=1 bash scripts/setup.sh
[ -n "${OSTREL:-}" ] || [ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
cores=${1:-13,14}
n=${2:-10000000}
data=$(cd ../shared/data && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ostrel=${OSTREL:-build/bin/ostrel}
$ostrel build -o "$work/t.db" "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" 2>/dev/null
python3 bench/gen-lookup-inputs.py "$n" "$data/rib6-20151101-pfx2as.gz" "$work"
echo "== $n lines, table rib-20151101 + rib6-20151101, cores $cores${OSTREL_BASELINE:+, baseline $OSTREL_BASELINE}"
pin="taskset -c $cores"
python3 - "${RUNS:-7}" "$pin" "$ostrel" "${OSTREL_BASELINE:-}" "$work" <<'PY'
import resource, statistics, subprocess, sys, time
runs, pin, ostrel, baseline, work = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
db = f"{work}/t.db"
commands = [("wc-v4", f"{pin} wc -l {work}/v4.txt"), ("wc-v6", f"{pin} wc -l {work}/v6.txt")]
for tag, binary in [("", ostrel)] + ([("base-", baseline)] if baseline else []):
    commands += [
        (tag + "text", f"{pin} {binary} -d {db} lookup < {work}/v4.txt"),
        (tag + "text-1", f"{pin} {binary} -d {db} lookup --threads 1 < {work}/v4.txt"),
        (tag + "json", f"{pin} {binary} -d {db} --json lookup < {work}/v4.txt"),
        (tag + "v6", f"{pin} {binary} -d {db} lookup < {work}/v6.txt"),
    ]
wall = {name: [] for name, _ in commands}
cpu = {name: [] for name, _ in commands}
# One round to warm up, then the rounds that count, each command in turn.
for round in range(runs + 1):
    for name, command in commands:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(command + " > /dev/null", shell=True, check=True)
        took = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if round:
            wall[name].append(took)
            cpu[name].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
r = {name: statistics.median(v) for name, v in wall.items()}
c = {name: statistics.median(v) for name, v in cpu.items()}
for name, _ in commands:
    print(f"  {name:12} median {r[name] * 1000:8.1f} ms  (CPU {c[name] * 1000:7.1f} ms)")
for tag in [""] + (["base-"] if baseline else []):
    who = "baseline" if tag else "this build"
    print(f"  {who}:")
    print(f"    text / wc -l        {r[tag + 'text'] / r['wc-v4']:.1f} x")
    print(f"    text-1 / wc -l      {r[tag + 'text-1'] / r['wc-v4']:.1f} x")
    print(f"    json / text         {r[tag + 'json'] / r[tag + 'text']:.2f} x")
    print(f"    v6 / text           {r[tag + 'v6'] / r[tag + 'text']:.2f} x  (wc -l of v6: {r[tag + 'v6'] / r['wc-v6']:.1f} x)")
    print(f"    default / one       {r[tag + 'text-1'] / r[tag + 'text']:.2f} x as fast")
PY
zcat "$data/rib-20151101-pfx2as.gz" | awk 'NR % 200 == 1 && NR <= 600000 {split($1, a, "."); print a[1] "." a[2] ".0.0/16"}' > "$work/prefixes.txt"
if [ -n "${OSTREL_BASELINE:-}" ]; then
  hyperfine -N -i --warmup 2 --runs 15 --export-json "$work/more.json" \
    -n json-more "$pin sh -c '$ostrel -d $work/t.db --json lookup --more-specifics < $work/prefixes.txt > /dev/null'" \
    -n json-more-baseline "$pin sh -c '$OSTREL_BASELINE -d $work/t.db --json lookup --more-specifics < $work/prefixes.txt > /dev/null'" >/dev/null
else
  hyperfine -N -i --warmup 2 --runs 15 --export-json "$work/more.json" \
    -n json-more "$pin sh -c '$ostrel -d $work/t.db --json lookup --more-specifics < $work/prefixes.txt > /dev/null'" >/dev/null
fi
python3 - "$work/more.json" "$(wc -l < "$work/prefixes.txt")" <<'PY'
import json, sys
for x in json.load(open(sys.argv[1]))["results"]:
    print(f"  {x['command']:18} median {x['median'] * 1000:7.1f} ms ({sys.argv[2]} prefixes, --json --more-specifics)")
PY
# The output is the same for every number of threads.
for t in 1 2 5; do $ostrel -d "$work/t.db" lookup --threads $t < "$work/v6.txt" | md5sum; done | uniq | wc -l | grep -qx 1 \
  || { echo "bulk.sh: outputs differ between thread counts" >&2; exit 1; }
if [ -n "${OSTREL_BASELINE:-}" ]; then
  for input in v4 v6; do
    cmp -s <($ostrel -d "$work/t.db" lookup < "$work/$input.txt") <($OSTREL_BASELINE -d "$work/t.db" lookup < "$work/$input.txt") \
      || { echo "bulk.sh: the output differs from the baseline's on $input" >&2; exit 1; }
  done
fi
peak() { { $pin /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -n 1; }
for _ in 1 2 3 4 5 6 7 8 9 10; do cat "$work/v4.txt"; done > "$work/v4x10.txt"
rm "$work/v6.txt"
for binary in $ostrel ${OSTREL_BASELINE:-}; do
  echo "  $binary:"
  echo "    peak memory, $n lines: $(( $(peak $binary -d "$work/t.db" lookup < "$work/v4.txt") / 1024 )) MiB"
  echo "    peak memory, $((10 * n)) lines: $(( $(peak $binary -d "$work/t.db" lookup < "$work/v4x10.txt") / 1024 )) MiB"
  echo "    peak memory, $((10 * n)) lines, --threads 1: $(( $(peak $binary -d "$work/t.db" lookup --threads 1 < "$work/v4x10.txt") / 1024 )) MiB"
done
