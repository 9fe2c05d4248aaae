#!/usr/bin/env python3
"""Writes a daily series of RouteViews prefix-to-AS tables, one file per date
with the date in its name (OUTDIR/rib-YYYYMMDD.pfx2as, or .pfx2as.gz with
--gzip), both families in each file, for "ostrel build" of a database of
several dates.

  gen-history.py [--seed N] [--days D] [--start YYYY-MM-DD] [--step DAYS]
                 [--prefixes N] [--ipv6 N] [--change FRACTION] [--from FILE ...]
                 [--gzip] OUTDIR

The first day's table is generated (--prefixes IPv4 and --ipv6 IPv6
prefixes, nested, a few with several origins) or read from RouteViews
prefix-to-AS files (--from, gzip or plain, either family). Each later day
changes about FRACTION of the prefixes (default 0.003): withdrawals, new
prefixes (more-specifics of announced ones and new blocks), origin changes
(some to several origins), and flapping prefixes that come back with the
origins they had. The same arguments give the same files byte for byte.
"""
import argparse
import datetime
import gzip
import ipaddress
import os
import random
import sys


def read_table(paths):
    table = {}
    for path in paths:
        with open(path, "rb") as f:
            raw = f.read()
        if raw[:2] == b"\x1f\x8b":
            raw = gzip.decompress(raw)
        for line in raw.decode("ascii", "replace").splitlines():
            fields = line.split("\t")
            if len(fields) != 3 or not fields[1].isdigit():
                continue
            try:
                net = ipaddress.ip_network("%s/%s" % (fields[0], fields[1]))
            except ValueError:
                continue
            origins = tuple(sorted({int(a) for a in fields[2].replace(",", "_").split("_") if a.isdigit()}))
            if origins:
                table[(net.version, int(net.network_address), net.prefixlen)] = origins
    return table


def random_as(rnd):
    return rnd.choice([rnd.randrange(1, 64496), rnd.randrange(131072, 400000)])


def random_prefix(rnd, version, table_keys):
    bits = 32 if version == 4 else 128
    if table_keys and rnd.random() < 0.6:
        v, network, length = rnd.choice(table_keys)
        if v == version and length < bits:
            new = min(bits, length + rnd.randint(1, 8 if version == 4 else 16))
            network |= rnd.getrandbits(new - length) << (bits - new)
            mask = ((1 << new) - 1) << (bits - new)
            return (version, network & mask, new)
    if version == 4:
        length = rnd.choice([16, 18, 19, 20, 21, 22, 22, 23, 24, 24, 24, 24])
        network = rnd.randrange(1, 224) << 24 | rnd.getrandbits(24)
    else:
        length = rnd.choice([32, 32, 36, 40, 44, 48, 48, 48])
        network = (0x2000 | rnd.getrandbits(12)) << 112 | rnd.getrandbits(112)
    mask = ((1 << length) - 1) << (bits - length)
    return (version, network & mask, length)


def generated(rnd, v4, v6):
    table = {}
    keys = []
    for version, count in ((4, v4), (6, v6)):
        while sum(1 for k in keys if k[0] == version) < count:
            key = random_prefix(rnd, version, keys)
            if key not in table:
                origins = (random_as(rnd),) if rnd.random() > 0.01 else tuple(sorted({random_as(rnd), random_as(rnd)}))
                table[key] = origins
                keys.append(key)
    return table


def change(rnd, table, withdrawn, fraction):
    keys = sorted(table)
    n = max(1, int(len(keys) * fraction))
    for _ in range(n):
        r = rnd.random()
        if r < 0.35 and keys:
            key = rnd.choice(keys)
            if key in table:
                withdrawn[key] = table.pop(key)
        elif r < 0.55 and withdrawn:
            key = rnd.choice(sorted(withdrawn))  # a flapping prefix comes back
            table[key] = withdrawn.pop(key)
        elif r < 0.80:
            key = random_prefix(rnd, 4 if rnd.random() < 0.85 else 6, keys)
            if key not in table:
                table[key] = (random_as(rnd),)
        elif keys:
            key = rnd.choice(keys)
            if key in table:
                table[key] = (random_as(rnd),) if rnd.random() < 0.8 else tuple(
                    sorted(set(table[key]) | {random_as(rnd)}))


def write(path, table, compress):
    lines = []
    for version, network, length in sorted(table):
        address = ipaddress.ip_address(network) if version == 4 else ipaddress.IPv6Address(network)
        lines.append("%s\t%d\t%s\n" % (address, length, "_".join(map(str, table[(version, network, length)]))))
    data = "".join(lines).encode("ascii")
    if compress:
        data = gzip.compress(data, compresslevel=1, mtime=0)
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--days", type=int, default=10)
    parser.add_argument("--start", default="2014-01-01")
    parser.add_argument("--step", type=int, default=1, help="days between two tables")
    parser.add_argument("--prefixes", type=int, default=2000, help="IPv4 prefixes of a generated first table")
    parser.add_argument("--ipv6", type=int, default=300, help="IPv6 prefixes of a generated first table")
    parser.add_argument("--change", type=float, default=0.003)
    parser.add_argument("--from", dest="sources", action="append", default=[])
    parser.add_argument("--gzip", action="store_true")
    parser.add_argument("outdir")
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    table = read_table(args.sources) if args.sources else generated(rnd, args.prefixes, args.ipv6)
    if not table:
        sys.exit("gen-history.py: no prefixes in %s" % " ".join(args.sources))
    os.makedirs(args.outdir, exist_ok=True)
    day = datetime.date.fromisoformat(args.start)
    withdrawn = {}
    for _ in range(args.days):
        name = "rib-%s.pfx2as%s" % (day.strftime("%Y%m%d"), ".gz" if args.gzip else "")
        write(os.path.join(args.outdir, name), table, args.gzip)
        change(rnd, table, withdrawn, args.change)
        day += datetime.timedelta(days=args.step)


if __name__ == "__main__":
    main()
