#!/usr/bin/env python3
"""Checks an Ostrel database against an independent reading of its inputs.

  check-real-tables.py BIN_DIR WORK_DIR ROUTEVIEWS... [--old IPV42AS.db]

Builds WORK_DIR/check.db from the RouteViews prefix-to-AS files with
"ostrel build", reads the same files itself (one record a line: network,
mask length, AS field; a prefix repeated within a file keeps its last line;
across files the origin sets are joined; every digit run of the AS field is
one AS number), and checks that
  1. "ostrel lookup" of every announced prefix answers "exact" with exactly
     the announced origins;
  2. "ostrel prefixes --with-as" of every origin AS lists exactly the
     prefixes it announced, in both families;
  3. with --old (the prefix-to-origin file that mkostreldb wrote from the
     same IPv4 input), the first and last address of every IPv4 prefix and
     100,000 random addresses get the same origins from both databases.
Prints a line per check and exits 0 when all hold, 1 otherwise.
"""
import gzip
import bz2
import random
import re
import socket
import subprocess
import sys

DIGITS = re.compile(rb"[0-9]+")


def opener(path):
    with open(path, "rb") as f:
        magic = f.read(3)
    if magic[:2] == b"\x1f\x8b":
        return gzip.open(path, "rb")
    if magic == b"BZh":
        return bz2.open(path, "rb")
    return open(path, "rb")


def canonical(network, length):
    """(family, packed network, length) of a record, or None when it is not one."""
    text = network.decode("ascii", "replace")
    family = socket.AF_INET6 if ":" in text else socket.AF_INET
    try:
        packed = socket.inet_pton(family, text)
    except OSError:
        return None
    bits = len(packed) * 8
    if family == socket.AF_INET and text.count(".") != 3:
        return None
    if not length.isdigit() or int(length) > bits:
        return None
    n = int.from_bytes(packed, "big")
    length = int(length)
    if length < bits and n & ((1 << (bits - length)) - 1):
        return None
    return family, packed, length


def prefix_text(family, packed, length):
    return "%s/%d" % (socket.inet_ntop(family, packed), length)


def read_inputs(paths):
    table = {}
    for path in paths:
        own = {}
        with opener(path) as f:
            for line in f:
                fields = line.split()
                if len(fields) != 3:
                    continue
                key = canonical(fields[0], fields[1].decode("ascii", "replace"))
                if key is None:
                    continue
                ases = {int(d) for d in DIGITS.findall(fields[2]) if int(d) <= 0xFFFFFFFF}
                own[key] = ases
        for key, ases in own.items():
            table.setdefault(key, set()).update(ases)
    return table


def run(args, stdin_text):
    result = subprocess.run(args, input=stdin_text.encode(), stdout=subprocess.PIPE, check=False)
    if result.returncode not in (0, 1):
        sys.exit("%s: exit status %d" % (" ".join(args), result.returncode))
    return result.stdout.decode().splitlines()


def origins_text(ases):
    return "_".join(str(a) for a in sorted(ases)) if ases else "-"


def main():
    argv = sys.argv[1:]
    old = None
    if "--old" in argv:
        i = argv.index("--old")
        old = argv[i + 1]
        del argv[i:i + 2]
    bin_dir, work, inputs = argv[0], argv[1], argv[2:]
    ostrel = bin_dir + "/ostrel"
    db = work + "/check.db"
    subprocess.run([ostrel, "build", "-o", db] + inputs, check=True)
    table = read_inputs(inputs)
    ok = True

    # 1. every announced prefix is answered exact, with its origins.
    keys = sorted(table, key=lambda k: (k[0], k[1], k[2]))
    queries = [prefix_text(*k) for k in keys]
    answers = run([ostrel, "-d", db, "lookup"], "".join(q + "\n" for q in queries))
    wrong = [(q, a) for q, k, a in zip(queries, keys, answers)
             if a != "%s\t%s\t%s\texact" % (q, q, origins_text(table[k]))]
    if len(answers) != len(queries):
        wrong.append(("(count)", "%d answers for %d queries" % (len(answers), len(queries))))
    print("lookup PREFIX: %d announced prefixes, %d not answered exact with their origins"
          % (len(queries), len(wrong)))
    for q, a in wrong[:5]:
        print("  %s -> %s" % (q, a))
    ok &= not wrong

    # 2. every origin AS lists exactly what it announced.
    expected = {}
    for k, ases in table.items():
        for a in ases:
            expected.setdefault(a, set()).add(prefix_text(*k))
    numbers = sorted(expected)
    got = {}
    for start in range(0, len(numbers), 20000):
        chunk = [str(a) for a in numbers[start:start + 20000]]
        for line in run([ostrel, "-d", db, "prefixes", "--with-as"] + chunk, ""):
            a, p = line.split("\t")
            got.setdefault(int(a), set()).add(p)
    differ = [a for a in numbers if got.get(a) != expected[a]]
    print("prefixes ASN: %d origin ASes, %d with another list" % (len(numbers), len(differ)))
    ok &= not differ

    # 3. the origins of addresses are those of the old prefix-to-origin file.
    if old is not None:
        rng = random.Random(7)
        addresses = []
        for family, packed, length in keys:
            if family != socket.AF_INET:
                continue
            n = int.from_bytes(packed, "big")
            addresses.append(n)
            addresses.append(n | ((1 << (32 - length)) - 1))
        addresses += [rng.getrandbits(32) for _ in range(100000)]
        text = "".join(socket.inet_ntoa(a.to_bytes(4, "big")) + "\n" for a in addresses)
        new = run([ostrel, "-d", db, "lookup"], text)
        before = run([ostrel, "-i", old, "lookup"], text)

        def origins(line):
            f = line.split("\t")
            return f[2] if len(f) > 2 else f[1]
        differ = sum(1 for x, y in zip(new, before) if origins(x) != origins(y))
        differ += abs(len(new) - len(before))
        print("lookup ADDRESS: %d addresses, %d with other origins than the old database"
              % (len(addresses), differ))
        ok &= differ == 0
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
