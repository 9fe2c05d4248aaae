#!/usr/bin/env python3
"""Times two shell commands run by turns (A B A B ...), so that the load of
a shared machine falls on both alike, and prints the median of each, the
difference and the ratio.

  alternate.py [--runs N] [--pin CORES] [--target RATIO] NAME_A CMD_A NAME_B CMD_B

Each command runs through /bin/sh, pinned with taskset when --pin is given,
after one warm-up run of each; its output and its messages are thrown away. A command that
fails stops the comparison.
"""
import argparse
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("--runs", type=int, default=10)
parser.add_argument("--pin")
parser.add_argument("--target", type=float)
parser.add_argument("name_a")
parser.add_argument("cmd_a")
parser.add_argument("name_b")
parser.add_argument("cmd_b")
args = parser.parse_args()


def run(command):
    argv = ["sh", "-c", command]
    if args.pin:
        argv = ["taskset", "-c", args.pin] + argv
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command}: status {done.returncode}")
    return elapsed


times = {args.name_a: [], args.name_b: []}
run(args.cmd_a)
run(args.cmd_b)
for _ in range(args.runs):
    times[args.name_a].append(run(args.cmd_a))
    times[args.name_b].append(run(args.cmd_b))
a = statistics.median(times[args.name_a]) * 1000
b = statistics.median(times[args.name_b]) * 1000
line = (f"median: {args.name_a} {a:.1f} ms, {args.name_b} {b:.1f} ms "
        f"(difference {b - a:.1f} ms, ratio {b / a:.3f}")
if args.target:
    line += f"; target: ratio {args.target} or less"
print(line + ")")
print("  " + args.name_a + ": " + " ".join(f"{t * 1000:.0f}" for t in times[args.name_a]))
print("  " + args.name_b + ": " + " ".join(f"{t * 1000:.0f}" for t in times[args.name_b]))
