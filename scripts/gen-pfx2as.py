#!/usr/bin/env python3
"""Writes a synthetic RouteViews prefix-to-AS file (gzip text).

  gen-pfx2as.py [--records N] [--seed S] [--family 4|6] OUT.gz

Each line is "network<TAB>mask length<TAB>AS field", sorted by network then
mask length, every prefix once, like the published files. The table is built
the way the real one grows: an AS holds address blocks (/8 to /22), announces
some of them whole and deaggregates most into more-specifics (mostly /24,
often in runs of adjacent prefixes, some announced by a customer AS), so the
mask-length mix and the nesting of prefixes resemble a real table. About 1% of
the records carry several origins ("701_702") and about 0.05% an AS set
("701,702"). The same seed and size always give the same bytes.

With --family 6 the file is an IPv6 table of the same shape: blocks of /19 to
/48 inside 2000::/3, deaggregated mostly into /32 to /48, networks written as
inet_ntop writes them ("2001:db8::"), lengths mixed as in a real IPv6 table.
"""
import argparse
import bisect
import gzip
import random
import socket
import sys

# Mask-length mix of a real IPv4 table (records per length, 2014).
REAL_MIX = {8: 16, 9: 12, 10: 30, 11: 90, 12: 259, 13: 487, 14: 974, 15: 1726, 16: 13017,
            17: 7050, 18: 11917, 19: 24936, 20: 35828, 21: 37624, 22: 57782, 23: 47385,
            24: 270023, 25: 918, 26: 1060, 27: 537, 28: 138, 29: 292, 30: 331, 31: 20, 32: 169}


# Mask-length mix of a real IPv6 table (records per length, 2015; the rare
# lengths above /64 left out).
REAL_MIX6 = {19: 2, 20: 9, 21: 3, 22: 4, 23: 4, 24: 19, 25: 5, 26: 14, 27: 16, 28: 70, 29: 859,
             30: 100, 31: 71, 32: 7262, 33: 313, 34: 213, 35: 251, 36: 1004, 37: 95, 38: 203,
             39: 73, 40: 1221, 41: 188, 42: 200, 43: 149, 44: 1125, 45: 119, 46: 379, 47: 191,
             48: 12142, 56: 180, 64: 772}


class Family:
    """What differs between the families: width, length mixes, blocks, text."""

    def __init__(self, version):
        self.version = version
        if version == 4:
            self.bits, self.mix, self.block_max, self.specific_min, self.deagg_to = 32, REAL_MIX, 22, 17, 24
        else:
            self.bits, self.mix, self.block_max, self.specific_min, self.deagg_to = 128, REAL_MIX6, 48, 32, 48

    def block(self, rng, length):
        if self.version == 4:
            return unicast_block(rng, length)
        # Global unicast 2000::/3.
        addr = (1 << 125) | rng.getrandbits(125)
        return addr & (((1 << 128) - 1) << (128 - length) & ((1 << 128) - 1))

    def text(self, net):
        if self.version == 4:
            return f"{net >> 24}.{(net >> 16) & 255}.{(net >> 8) & 255}.{net & 255}"
        return socket.inet_ntop(socket.AF_INET6, net.to_bytes(16, "big"))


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
    ap.add_argument("--family", type=int, choices=(4, 6), default=4)
    ap.add_argument("out")
    args = ap.parse_args()
    if args.records < 1:
        ap.error("--records must be at least 1")

    fam = Family(args.family)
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

    block_len = weighted(rng, {k: v for k, v in fam.mix.items() if k <= fam.block_max})
    specific_len = weighted(rng, {k: v for k, v in fam.mix.items() if k >= fam.specific_min})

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
        block = fam.block(rng, blen)
        if rng.random() < 0.55:
            table[(block, blen)] = origin_field(asn)
        # Deaggregate into more-specifics, often as runs of adjacent prefixes.
        n_specific = min(int(rng.expovariate(1 / 6.0)), 2 ** (fam.deagg_to - blen) if blen < fam.deagg_to else 0)
        while n_specific > 0 and len(table) < args.records:
            slen = max(specific_len(), blen + 1)
            span = 1 << (slen - blen)
            start = rng.randrange(span)
            run = min(1 + int(rng.expovariate(1 / 2.0)), span - start, n_specific)
            owner = asn if rng.random() < 0.7 else pick_as()
            for i in range(run):
                net = block + ((start + i) << (fam.bits - slen))
                table[(net, slen)] = origin_field(owner)
            n_specific -= run

    with gzip.GzipFile(args.out, "wb", mtime=0) as out:
        lines = []
        for (net, length) in sorted(table)[: args.records]:
            lines.append(f"{fam.text(net)}\t{length}\t{table[(net, length)]}\n")
        out.write("".join(lines).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
