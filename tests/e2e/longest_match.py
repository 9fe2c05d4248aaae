#!/usr/bin/env python3
"""An independent reader of RouteViews prefix-to-AS files and longest match
over them, written with Python's ipaddress module, for the comparison with
the library (routeviews-tool, e2e/ipv6_table.sh).

  longest_match.py generate OUT.gz SEED        a table of IPv6 prefixes nested
                                               as in the real one, and a few
                                               IPv4 ones
  longest_match.py sample FILE N SEED          N addresses from the routed
                                               space: a prefix chosen
                                               uniformly, then an address
                                               uniformly inside it
  longest_match.py check FILE ADDRESSES ANSWERS
                                               the answers (routeviews-tool's
                                               output for ADDRESSES) against
                                               this reader's, compared as
                                               numbers; status 1 on any
                                               difference

Reading: gzip, bzip2 or plain text by the first bytes; a line is a record
when it splits into exactly three fields, the length is decimal digits, and
"network/length" is a strict network of ipaddress (no host bits, no zone);
the origins are the digit runs of the third field up to 4294967295; a prefix
given again keeps its last record.
"""
import bz2
import gzip
import ipaddress
import random
import re
import sys


def open_text(path):
    with open(path, "rb") as f:
        magic = f.read(4)
    if magic[:2] == b"\x1f\x8b":
        return gzip.open(path, "rt", encoding="latin-1", newline="\n")
    if len(magic) == 4 and magic[:3] == b"BZh" and magic[3:4] in b"123456789":
        return bz2.open(path, "rt", encoding="latin-1", newline="\n")
    return open(path, "rt", encoding="latin-1", newline="\n")


def read_table(path):
    """{(version, length): {network as int: frozenset of origins}}"""
    table = {}
    with open_text(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 3 or not fields[1].isdigit() or "%" in fields[0]:
                continue
            try:
                net = ipaddress.ip_network(f"{fields[0]}/{int(fields[1])}", strict=True)
            except ValueError:
                continue
            origins = frozenset(n for n in map(int, re.findall(r"[0-9]+", fields[2])) if n <= 0xFFFFFFFF)
            table.setdefault((net.version, net.prefixlen), {})[int(net.network_address)] = origins
    return table


def generate(out, seed):
    rng = random.Random(seed)
    lines = []
    for _ in range(500):
        base = (0x2000 << 112) | (rng.getrandbits(28) << 96)
        lines.append((base, 32))
        for i in range(rng.randrange(60)):
            length = 48 if i % 5 else rng.randrange(33, 65)
            net = base | rng.getrandbits(96)
            lines.append((net & ~((1 << (128 - length)) - 1), length))
    lines.append((0, 0))
    lines.append(((0xffff << 32) | rng.getrandbits(24) << 8, 120))  # IPv4-mapped
    lines.append((rng.getrandbits(128), 128))
    with gzip.open(out, "wt") as f:
        for net, length in sorted(set(lines)):
            origins = "_".join(str(rng.randrange(1, 400000)) for _ in range(1 if rng.random() < 0.95 else 2))
            f.write(f"{ipaddress.IPv6Address(net)}\t{length}\t{origins}\n")
        for i in range(50):
            f.write(f"{ipaddress.IPv4Address(rng.getrandbits(24) << 8)}\t24\t{i + 1}\n")


def sample(path, n, seed):
    table = read_table(path)
    prefixes = [(version, length, net) for (version, length), nets in table.items() for net in nets]
    prefixes.sort()
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        version, length, net = rng.choice(prefixes)
        width = 32 if version == 4 else 128
        addr = net | rng.getrandbits(width - length) if length < width else net
        out.append(str(ipaddress.IPv4Address(addr) if version == 4 else ipaddress.IPv6Address(addr)))
    sys.stdout.write("\n".join(out) + "\n")


def longest(table, lengths, version, addr):
    width = 32 if version == 4 else 128
    for length in lengths[version]:
        net = addr & ~((1 << (width - length)) - 1) if length else 0
        origins = table[(version, length)].get(net)
        if origins is not None:
            return net, length, origins
    return None


def check(path, addresses, answers):
    table = read_table(path)
    lengths = {v: sorted((l for (w, l) in table if w == v), reverse=True) for v in (4, 6)}
    with open(addresses) as a, open(answers) as b:
        queries = a.read().split("\n")[:-1]
        replies = b.read().split("\n")[:-1]
    if len(queries) != len(replies):
        print(f"{len(queries)} addresses but {len(replies)} answers")
        return 1
    differences = 0
    for query, reply in zip(queries, replies):
        addr = ipaddress.ip_address(query)
        want = longest(table, lengths, addr.version, int(addr))
        if reply == "-":
            got = None
        else:
            prefix, _, origins = reply.partition(" ")
            try:
                net = ipaddress.ip_network(prefix, strict=True)
                got = (int(net.network_address), net.prefixlen,
                       frozenset(int(o) for o in origins.split(",") if o))
            except ValueError:
                got = reply  # not an answer: a difference
        if got != want:
            differences += 1
            if differences <= 10:
                print(f"{query}: library {reply!r}, independent reader {want}")
    print(f"{len(queries)} addresses, {differences} differences")
    return 1 if differences else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "generate":
        generate(argv[2], int(argv[3]))
        return 0
    if len(argv) == 5 and argv[1] == "sample":
        sample(argv[2], int(argv[3]), int(argv[4]))
        return 0
    if len(argv) == 5 and argv[1] == "check":
        return check(argv[2], argv[3], argv[4])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
