#!/usr/bin/env python3
"""Writes a synthetic RouteViews prefix-to-AS file (gzip text).

  gen-pfx2as.py [--records N] [--seed S] OUT.gz

Each line is "network<TAB>mask length<TAB>AS field", sorted by network then
mask length, every prefix once, like the published files. The table is built
the way the real one grows: an AS holds address blocks (/8 to /22), announces
some of them whole and deaggregates most into more-specifics (mostly /24,
often in runs of adjacent prefixes, some announced by a customer AS), so the
mask-length mix and the nesting of prefixes resemble a real table. About 1% of
the records carry several origins ("701_702") and about 0.05% an AS set
("701,702"). The same seed and size always give the same bytes.
"""
import argparse
import bisect
import gzip
import random
import sys

# Mask-length mix of a real IPv4 table (records per length, 2014).
REAL_MIX = {8: 16, 9: 12, 10: 30, 11: 90, 12: 259, 13: 487, 14: 974, 15: 1726, 16: 13017,
            17: 7050, 18: 11917, 19: 24936, 20: 35828, 21: 37624, 22: 57782, 23: 47385,
            24: 270023, 25: 918, 26: 1060, 27: 537, 28: 138, 29: 292, 30: 331, 31: 20, 32: 169}


def weighted(rng, table):
    keys = list(table)
    cum = []
    total = 0
    for k in keys:
        total += table[k]
        cum.append(total)
    return lambda: keys[bisect.bisect_right(cum, rng.random() * total)]


def unicast_block(rng, length):
    """A random aligned block of the given length in 1.0.0.0 - 223.255.255.255,
    outside 10/8 and 127/8."""
    while True:
        first = rng.randrange(1, 224)
        if first in (10, 127):
            continue
        addr = (first << 24) | rng.getrandbits(24)
        return addr & ((0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--records", type=int, default=5000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("out")
    args = ap.parse_args()
    if args.records < 1:
        ap.error("--records must be at least 1")

    rng = random.Random(args.seed)
    n_as = max(10, args.records // 11)
    # 16-bit AS numbers, then 32-bit ones as registries hand them out today.
    asns = rng.sample(range(1, 64496), min(n_as * 2 // 3, 64000))
    # The 32-bit numbers come from 131072 to 399999, or from a wider range
    # when a large table needs more ASes than that one holds.
    n_wide = n_as - len(asns)
    asns += rng.sample(range(131072, max(400000, 131072 + 2 * n_wide)), n_wide)
    rng.shuffle(asns)
    # Heavy tail: a few ASes announce thousands of prefixes, most a handful.
    as_weight = [1.0 / (i + 1) ** 0.9 for i in range(len(asns))]
    cum_w = []
    t = 0.0
    for w in as_weight:
        t += w
        cum_w.append(t)

    def pick_as():
        return asns[bisect.bisect_right(cum_w, rng.random() * t)]

    block_len = weighted(rng, {k: v for k, v in REAL_MIX.items() if k <= 22})
    specific_len = weighted(rng, {k: v for k, v in REAL_MIX.items() if k >= 17})

    def origin_field(asn):
        r = rng.random()
        if r < 0.010:
            other = pick_as()
            return f"{asn}_{other}" if other != asn else str(asn)
        if r < 0.0105:
            return f"{asn},{pick_as()},{pick_as()}"
        return str(asn)

    table = {}
    while len(table) < args.records:
        asn = pick_as()
        blen = block_len()
        block = unicast_block(rng, blen)
        if rng.random() < 0.55:
            table[(block, blen)] = origin_field(asn)
        # Deaggregate into more-specifics, often as runs of adjacent prefixes.
        n_specific = min(int(rng.expovariate(1 / 6.0)), 2 ** (24 - blen) if blen < 24 else 0)
        while n_specific > 0 and len(table) < args.records:
            slen = max(specific_len(), blen + 1)
            span = 1 << (slen - blen)
            start = rng.randrange(span)
            run = min(1 + int(rng.expovariate(1 / 2.0)), span - start, n_specific)
            owner = asn if rng.random() < 0.7 else pick_as()
            for i in range(run):
                net = block + ((start + i) << (32 - slen))
                table[(net, slen)] = origin_field(owner)
            n_specific -= run

    with gzip.GzipFile(args.out, "wb", mtime=0) as out:
        lines = []
        for (net, length) in sorted(table)[: args.records]:
            lines.append(f"{net >> 24}.{(net >> 16) & 255}.{(net >> 8) & 255}.{net & 255}\t{length}\t{table[(net, length)]}\n")
        out.write("".join(lines).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
