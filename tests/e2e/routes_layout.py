#!/usr/bin/env python3
"""An independent reader and writer of the prefix table's binary layout.

Layout: 33 sections, mask length 0 to 32; a section is a uint64 entry count,
then per entry the network address (uint32) and the value: a uint8, or for an
AS set a uint64 element count followed by uint32 elements. Every integer is
big-endian. Entries are text lines "a.b.c.d/len<TAB>value" (a set value is a
comma-separated list, empty for the empty set).

  routes_layout.py gen u8|set COUNT SEED   random entries, sorted, on stdout
  routes_layout.py decode u8|set FILE      entries of a table file, sorted
  routes_layout.py encode u8|set FILE      entries from stdin into a table
                                           file, in scrambled order (sections'
                                           entries shuffled, set elements
                                           reversed and the first repeated)
"""
import random
import struct
import sys


def prefix_text(network, length):
    return "%d.%d.%d.%d/%d" % (network >> 24, (network >> 16) & 255, (network >> 8) & 255, network & 255, length)


def parse_entry(line):
    prefix, value = line.rstrip("\n").split("\t")
    address, length = prefix.split("/")
    octets = [int(o) for o in address.split(".")]
    network = (octets[0] << 24) | (octets[1] << 16) | (octets[2] << 8) | octets[3]
    return int(length), network, value


def value_text(kind, value):
    return str(value) if kind == "u8" else ",".join(str(a) for a in sorted(value))


def sorted_lines(kind, entries):
    # The table's prefix order: network ascending, then mask length.
    return ["%s\t%s" % (prefix_text(net, length), value_text(kind, value))
            for (net, length), value in sorted(entries.items())]


def gen(kind, count, seed):
    rng = random.Random(seed)
    entries = {(0, 0): 1 if kind == "u8" else set()}
    entries[(0xFFFFFFFF, 32)] = 255 if kind == "u8" else {4294967295, 0}
    while len(entries) < count:
        length = rng.randint(0, 32)
        mask = (0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF
        net = rng.getrandbits(32) & mask
        if kind == "u8":
            entries[(net, length)] = rng.randint(0, 255)
        else:
            entries[(net, length)] = {rng.choice([rng.randint(1, 70000), rng.getrandbits(32)])
                                      for _ in range(rng.randint(0, 4))}
    print("\n".join(sorted_lines(kind, entries)))


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise ValueError("data ends inside a value at byte %d" % self.pos)
        (value,) = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return value


def decode(kind, path):
    with open(path, "rb") as f:
        r = Reader(f.read())
    entries = {}
    for length in range(33):
        for _ in range(r.take(">Q")):
            net = r.take(">I")
            if kind == "u8":
                value = r.take(">B")
            else:
                value = {r.take(">I") for _ in range(r.take(">Q"))}
            entries.setdefault((net, length), value)  # the first value of a key stays
    if r.pos != len(r.data):
        raise ValueError("%d bytes after the table" % (len(r.data) - r.pos))
    print("\n".join(sorted_lines(kind, entries)))


def encode(kind, path):
    sections = [[] for _ in range(33)]
    for line in sys.stdin:
        if line.strip():
            length, net, value = parse_entry(line)
            sections[length].append((net, value))
    rng = random.Random(7)
    out = bytearray()
    for section in sections:
        rng.shuffle(section)
        out += struct.pack(">Q", len(section))
        for net, value in section:
            out += struct.pack(">I", net)
            if kind == "u8":
                out += struct.pack(">B", int(value))
            else:
                elements = [int(a) for a in value.split(",") if a][::-1]
                elements += elements[:1]
                out += struct.pack(">Q", len(elements))
                out += b"".join(struct.pack(">I", a) for a in elements)
    with open(path, "wb") as f:
        f.write(out)


def main():
    command, kind = sys.argv[1], sys.argv[2]
    if command == "gen":
        gen(kind, int(sys.argv[3]), int(sys.argv[4]))
    elif command == "decode":
        decode(kind, sys.argv[3])
    elif command == "encode":
        encode(kind, sys.argv[3])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
