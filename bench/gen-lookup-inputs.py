#!/usr/bin/env python3
"""The query files of the lookup benchmarks, in WORK:
  v4.txt      N random IPv4 addresses, dotted quads;
  v6.txt      N IPv6 addresses, every other one inside a prefix of TABLE6 (a
              RouteViews IPv6 prefix-to-AS file, gzip), the others random;
  mapped.txt  the addresses of v4.txt as IPv4-mapped IPv6 (::ffff:a.b.c.d).
The same N gives the same files.
  gen-lookup-inputs.py N TABLE6 WORK"""
import gzip
import ipaddress
import random
import sys

n, table, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(42)
with open(work + "/v4.txt", "w") as out, open(work + "/mapped.txt", "w") as mapped:
    left = n
    while left:
        k = min(100000, left)
        left -= k
        lines = ["%d.%d.%d.%d\n" % tuple(rng.getrandbits(32).to_bytes(4, "big")) for _ in range(k)]
        out.write("".join(lines))
        mapped.write("".join("::ffff:" + line for line in lines))
prefixes = []
for line in gzip.open(table, "rt"):
    net, length, _ = line.split("\t")
    prefixes.append((int(ipaddress.IPv6Address(net)), int(length)))
with open(work + "/v6.txt", "w") as out:
    left = n
    while left:
        k = min(100000, left)
        left -= k
        lines = []
        for i in range(k):
            if i % 2:
                a = rng.getrandbits(128)
            else:
                net, length = prefixes[rng.randrange(len(prefixes))]
                a = net | (rng.getrandbits(128 - length) if length < 128 else 0)
            lines.append(str(ipaddress.IPv6Address(a)))
        out.write("\n".join(lines) + "\n")
