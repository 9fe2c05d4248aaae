#!/usr/bin/env python3
"""Independent check of the two database files that mkostreldb writes.

  check-db.py ROUTEVIEWS.gz IPV42AS.db AS2IPV4.db

Reads the RouteViews text itself (three tokens a record, the last record of a
prefix wins, every digit run of the AS field one AS number), reads both
database files from their byte layouts (big-endian), and checks that:
  1. the prefix-to-origin file holds exactly the input coalesced: siblings of
     equal origin sets merged upward, then every entry dropped whose nearest
     covering entry (mask length 1 or more) holds the same set;
  2. every address has the same longest-match origin set in the file as in
     the input (a sweep over the whole address space);
  3. the AS-to-prefix file is exactly the inversion of the first file.
Prints a summary and exits 0 when all hold, 1 otherwise. Meant for inputs in
the published format (one record a line, valid addresses and lengths).
"""
import gzip
import re
import struct
import sys

DIGITS = re.compile(rb"[0-9]+")


def mask(length):
    return 0 if length == 0 else (0xFFFFFFFF << (32 - length)) & 0xFFFFFFFF


def read_routeviews(path):
    table = [dict() for _ in range(33)]
    with gzip.open(path, "rb") as f:
        tokens = f.read().split()
    for i in range(0, len(tokens) - 2, 3):
        a, l, ases = tokens[i:i + 3]
        length = int(l)
        if length > 32:
            continue
        o = [int(x) for x in a.split(b".")]
        addr = (o[0] << 24 | o[1] << 16 | o[2] << 8 | o[3]) & mask(length)
        s = frozenset(int(x) for x in DIGITS.findall(ases) if int(x) <= 0xFFFFFFFF)
        table[length][addr] = s
    return table


def coalesce(table):
    for length in range(32, 0, -1):
        hm = table[length]
        bit = 1 << (32 - length)
        for addr in sorted(hm):
            if addr not in hm or addr & bit:
                continue
            sib = addr | bit
            if sib in hm and hm[sib] == hm[addr]:
                table[length - 1][addr & mask(length - 1)] = hm[addr]
                del hm[sib]
                del hm[addr]
    for length in range(32, 0, -1):
        hm = table[length]
        for addr in list(hm):
            for wml in range(length - 1, 0, -1):
                cover = table[wml].get(addr & mask(wml))
                if cover is not None:
                    if cover == hm[addr]:
                        del hm[addr]
                    break
    return table


def read_ipv42as(path):
    data = open(path, "rb").read()
    pos = 0
    table = [dict() for _ in range(33)]
    for length in range(33):
        (count,) = struct.unpack_from(">Q", data, pos)
        pos += 8
        for _ in range(count):
            addr, n = struct.unpack_from(">IQ", data, pos)
            pos += 12
            elems = struct.unpack_from(">%dI" % n, data, pos)
            pos += 4 * n
            assert list(elems) == sorted(set(elems)), "set elements not ascending"
            assert addr not in table[length], "repeated key"
            table[length][addr] = frozenset(elems)
    assert pos == len(data), "trailing bytes in the prefix-to-origin file"
    return table


def read_as2ipv4(path):
    data = open(path, "rb").read()
    (n_as,) = struct.unpack_from(">I", data, 0)
    pos = 4
    result = {}
    for _ in range(n_as):
        asn, groups = struct.unpack_from(">IB", data, pos)
        pos += 5
        assert asn not in result, "AS listed twice"
        prefixes = set()
        last = -1
        for _ in range(groups):
            length, count = struct.unpack_from(">BI", data, pos)
            pos += 5
            assert last < length <= 32 and count > 0, "bad group"
            last = length
            for addr in struct.unpack_from(">%dI" % count, data, pos):
                prefixes.add((addr, length))
            pos += 4 * count
        result[asn] = prefixes
    assert pos == len(data), "trailing bytes in the AS-to-prefix file"
    return result


def lpm_answers(table, points):
    """The longest-match origin set (None when unrouted) of each address."""
    lengths = [l for l in range(32, -1, -1) if table[l]]
    out = []
    for p in points:
        ans = None
        for l in lengths:
            v = table[l].get(p & mask(l))
            if v is not None:
                ans = v
                break
        out.append(ans)
    return out


def boundaries(*tables):
    """Every address where a longest-match answer can change: the first
    address of every prefix and the one after its last."""
    pts = {0}
    for table in tables:
        for l in range(33):
            size = 1 << (32 - l)
            for addr in table[l]:
                pts.add(addr)
                if addr + size < 2 ** 32:
                    pts.add(addr + size)
    return sorted(pts)


def main():
    rv, db1, db2 = sys.argv[1:4]
    expected = coalesce(read_routeviews(rv))
    raw = read_routeviews(rv)
    got = read_ipv42as(db1)
    ok = True
    if got != expected:
        ok = False
        for length in range(33):
            if got[length] != expected[length]:
                print(f"/{length}: file has {len(got[length])} entries, expected {len(expected[length])}")
    points = boundaries(got, raw)
    if lpm_answers(got, points) != lpm_answers(raw, points):
        ok = False
        print("longest-match answers differ from the input")
    inverted = {}
    for length in range(33):
        for addr, ases in got[length].items():
            for asn in ases:
                inverted.setdefault(asn, set()).add((addr, length))
    if read_as2ipv4(db2) != inverted:
        ok = False
        print("AS-to-prefix file is not the inversion of the prefix-to-origin file")
    entries = sum(len(m) for m in got)
    print(f"input prefixes {sum(len(m) for m in raw)}, coalesced entries {entries}, ASes {len(inverted)}: "
          + ("all checks hold" if ok else "CHECKS FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
