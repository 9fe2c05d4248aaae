#!/usr/bin/env python3
"""The in-process half of bench/lookup_arrays.sh: Database.lookup_arrays()
beside lookup_many() on the same arrays of N addresses (seeded), in each
form lookup_arrays takes:

  v4 random     uint32, random IPv4 addresses
  v4 announced  uint32, addresses inside prefixes of the IPv4 table
  v6 random     (n, 2) uint64, half random, half inside IPv6 prefixes
  v6 mapped     (n, 2) uint64, ::ffff: and the random IPv4 addresses
  S16           the "v6 random" addresses as 16 bytes (lookup_many takes
                no S16 array: beside it, lookup_many of the same uint64)

The two calls alternate, R rounds after a warm-up, and the medians are
printed with their ratio (the aim: lookup_arrays at most 2 x lookup_many).
"origin" of lookup_arrays is checked against lookup_many first.

  lookup_arrays_bench.py DB RIB4 RIB6 [N] [R]
  lookup_arrays_bench.py DB RIB4 RIB6 N 0 CASE    one call of lookup_arrays
                                                   on CASE, for /usr/bin/time
"""

import gzip
import random
import statistics
import sys
import time

import numpy
import ostrel


def prefixes(path, limit=None):
    out = []
    with gzip.open(path, "rt") as f:
        for line in f:
            network, length, _ = line.split("\t", 2)
            out.append((network, int(length)))
    return out


def inside(rng, table, count, bits):
    import ipaddress
    out = []
    for _ in range(count):
        network, length = rng.choice(table)
        base = int(ipaddress.ip_address(network))
        out.append(base | rng.getrandbits(bits - length) if length < bits else base)
    return out


def words6(values):
    a = numpy.array([[v >> 64, v & (2**64 - 1)] for v in values], dtype=numpy.uint64)
    return a


def cases(rib4, rib6, n):
    rng = random.Random(42)
    v4 = numpy.array([rng.getrandbits(32) for _ in range(n)], dtype=numpy.uint32)
    announced4 = numpy.array(inside(rng, prefixes(rib4), n, 32), dtype=numpy.uint32)
    table6 = prefixes(rib6)
    v6 = inside(rng, table6, n // 2, 128) + [rng.getrandbits(128) for _ in range(n - n // 2)]
    rng.shuffle(v6)
    w6 = words6(v6)
    mapped = numpy.empty((n, 2), dtype=numpy.uint64)
    mapped[:, 0] = 0
    mapped[:, 1] = numpy.uint64(0xffff00000000) | v4.astype(numpy.uint64)
    s16 = numpy.frombuffer(b"".join(v.to_bytes(16, "big") for v in v6), dtype="S16")
    return {"v4 random": (v4, v4), "v4 announced": (announced4, announced4), "v6 random": (w6, w6),
            "v6 mapped": (mapped, mapped), "S16": (s16, w6)}


def main():
    db_path, rib4, rib6 = sys.argv[1:4]
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 1000000
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 15
    db = ostrel.Database(db_path)
    all_cases = cases(rib4, rib6, n)
    if rounds == 0:
        db.lookup_arrays(all_cases[sys.argv[6]][0])
        return
    print(f"  {n:,} addresses per array, medians of {rounds} alternated rounds")
    for name, (given, many_input) in all_cases.items():
        arrays = db.lookup_arrays(given)
        assert arrays["origin"].tolist() == db.lookup_many(many_input).tolist(), name
        db.lookup_many(many_input)
        many, both = [], []
        for _ in range(rounds):
            start = time.perf_counter()
            db.lookup_many(many_input)
            many.append(time.perf_counter() - start)
            start = time.perf_counter()
            db.lookup_arrays(given)
            both.append(time.perf_counter() - start)
        m, a = statistics.median(many), statistics.median(both)
        print(f"  {name:<13} lookup_many {m * 1000:7.2f} ms   lookup_arrays {a * 1000:7.2f} ms   "
              f"{a / m:5.2f} x   ({len(arrays['origins']):,} origins)")


if __name__ == "__main__":
    main()
