#!/usr/bin/env bash
# "ostrel annotate -f 1" beside "ostrel lookup" on the same 10,000,000
# random IPv4 addresses (a file on standard input, output to /dev/null),
# and annotate on the same addresses as access-log lines (the address, then
# "- - [date] "GET /path HTTP/1.1" 200 SIZE"), with -f 1 and with the first
# address token (--field auto); each command run RUNS times, the commands
# alternated run by run, all pinned to CORES; medians side by side, and the
# peak memory of each.
#   bash bench/annotate.sh [CORES] [N] [RUNS]   (default: 12-14, 10,000,000, 7)
# The table is the 2015 IPv4 and IPv6 pair of ../shared/data; the inputs go
# to a temporary folder and are deleted at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/bin/ostrel ] || bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release
cores=${1:-12-14}
n=${2:-10000000}
runs=${3:-7}
data=$(cd ../shared/data && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ostrel=$(pwd)/build/bin/ostrel
$ostrel build -o "$work/t.db" "$data/rib-20151101-pfx2as.gz" "$data/rib6-20151101-pfx2as.gz" 2>/dev/null
python3 - "$n" "$work" <<'PY'
import random, sys
n, work = int(sys.argv[1]), sys.argv[2]
rng = random.Random(42)
with open(work + "/v4.txt", "w") as plain, open(work + "/log.txt", "w") as log:
    left = n
    while left:
        k = min(100000, left)
        left -= k
        addrs = ["%d.%d.%d.%d" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(k)]
        plain.write("".join(a + "\n" for a in addrs))
        log.write("".join('%s - - [04/Jan/2027:19:%02d:%02d +0000] "GET /p/%d HTTP/1.1" 200 %d\n'
                          % (a, i % 60, i % 59, i % 997, 100 + i % 9000) for i, a in enumerate(addrs)))
PY
echo "== $n lines, table rib-20151101 + rib6-20151101, cores $cores, $runs alternated runs"
python3 - "$ostrel" "$work" "$cores" "$runs" <<'PY'
import statistics, subprocess, sys, time
ostrel, work, cores, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
db = work + "/t.db"
commands = {
    "lookup": ([ostrel, "-d", db, "lookup"], "v4.txt"),
    "annotate -f 1": ([ostrel, "-d", db, "annotate", "-f", "1", "--quiet"], "v4.txt"),
    "annotate -f 1, log lines": ([ostrel, "-d", db, "annotate", "-f", "1", "--quiet"], "log.txt"),
    "annotate auto, log lines": ([ostrel, "-d", db, "annotate", "--quiet"], "log.txt"),
}
times = {name: [] for name in commands}
peaks = {}
def run(argv, input_name, timed=True):
    with open(work + "/" + input_name, "rb") as stdin, open("/dev/null", "wb") as out:
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", cores] + argv, stdin=stdin, stdout=out, check=True)
        return time.perf_counter() - start
for argv, input_name in commands.values():
    run(argv, input_name)  # warm-up: the page cache
for _ in range(runs):
    for name, (argv, input_name) in commands.items():
        times[name].append(run(argv, input_name))
for name, (argv, input_name) in commands.items():
    with open(work + "/" + input_name, "rb") as stdin:
        r = subprocess.run(["/usr/bin/time", "-f", "%M", "taskset", "-c", cores] + argv, stdin=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    peaks[name] = int(r.stderr.decode().split()[-1]) // 1024
base = statistics.median(times["lookup"])
for name in commands:
    m = statistics.median(times[name])
    print(f"  {name:26} median {m * 1000:8.1f} ms  {m / base:5.2f} x lookup  peak {peaks[name]:4d} MiB")
PY
# annotate -f 1 answers as lookup does, line for line.
paste <($ostrel -d "$work/t.db" lookup < "$work/v4.txt" | awk -F'\t' '{print $1 "\t" ($2 == "unrouted" ? "-\t-" : $2 "\t" $3)}') /dev/null \
  | cut -f1-3 | cmp -s - <($ostrel -d "$work/t.db" annotate -f 1 --quiet < "$work/v4.txt") \
  || { echo "annotate.sh: annotate -f 1 differs from lookup" >&2; exit 1; }
