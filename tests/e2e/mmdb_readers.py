#!/usr/bin/env python3
"""Checks a MaxMind DB export with readers that share no code with ostrel.

  mmdb_readers.py OSTREL DB MMDB CATALOGUE WALK|-

The answers of `ostrel -d DB lookup` to the same addresses are the
reference (it answers ::/96 and ::ffff:0:0/96 as the IPv4 addresses they
carry, as the export does). Checked, each reader that is installed (a
missing one is named and passed over; exit 77 when none is):
  - libmaxminddb, through mmdb-walk's output WALK (the whole tree, every
    data record decoded): the metadata; every leaf's first and last address
    answer as ostrel does, so the leaves cover the address space exactly as
    the announced table does;
  - Python's maxminddb in its C mode (MODE_MMAP_EXT): the metadata, and the
    first and last address of every announced prefix and of every leaf, the
    addresses just outside each prefix, and random addresses of both
    families, IPv4 also as ::ffff:a.b.c.d and as 2002:aabb:ccdd:: (6to4,
    which both answer from the IPv6 table); its
    pure-Python modes (MODE_FILE, MODE_MEMORY) the same on a sample of
    10,000 of them;
  - geoip2's asn() on a sample of those: number, organisation, "not found";
  - mmdblookup on a smaller sample.
An address answers "not found" exactly when ostrel finds no prefix or a
prefix without origin; otherwise autonomous_system_number is the smallest
origin, ostrel_origins all of them, ostrel_prefix the prefix, and
autonomous_system_organization the catalogue's org of that AS, else its
name (absent for an AS without either).
"""
import ipaddress
import json
import random
import shutil
import subprocess
import sys

DATABASE_TYPE = "Ostrel-GeoLite2-ASN"
failures = 0


def fail(message):
    global failures
    failures += 1
    if failures <= 20:
        print("FAIL: " + message, file=sys.stderr)


def ostrel_answers(ostrel, db, queries):
    """{query: (prefix, [origins]) or None} from `ostrel lookup` on stdin."""
    out = subprocess.run([ostrel, "-d", db, "lookup"], input="\n".join(queries) + "\n",
                         capture_output=True, text=True, check=True).stdout
    answers = {}
    for line in out.splitlines():
        fields = line.split("\t")
        if fields[1] == "unrouted":
            answers[fields[0]] = None
        else:
            origins = [] if fields[2] == "-" else [int(x) for x in fields[2].split("_")]
            answers[fields[0]] = (fields[1], origins) if origins else None
    return answers


def reference_query(address):
    """The query to ask ostrel for address: the address itself."""
    return str(ipaddress.ip_address(address))


def expected(answer, organisations):
    if answer is None:
        return None
    prefix, origins = answer
    want = {"autonomous_system_number": origins[0], "ostrel_origins": origins, "ostrel_prefix": prefix}
    if origins[0] in organisations:
        want["autonomous_system_organization"] = organisations[origins[0]]
    return want


def check_metadata(reader_name, metadata, node_count=None):
    want = {"database_type": DATABASE_TYPE, "ip_version": 6, "binary_format_major_version": 2,
            "binary_format_minor_version": 0, "languages": ["en"]}
    for key, value in want.items():
        if getattr(metadata, key) != value:
            fail(f"{reader_name}: metadata {key} is {getattr(metadata, key)!r}, not {value!r}")
    if metadata.record_size not in (24, 28, 32):
        fail(f"{reader_name}: record_size {metadata.record_size}")
    if node_count is not None and metadata.node_count != node_count:
        fail(f"{reader_name}: node_count {metadata.node_count}, libmaxminddb says {node_count}")
    if not metadata.description.get("en", "").startswith("Ostrel"):
        fail(f"{reader_name}: description {metadata.description!r}")
    if metadata.build_epoch <= 1_000_000_000:
        fail(f"{reader_name}: build_epoch {metadata.build_epoch}")


def leaf_ends(network_hex, length):
    first = int(network_hex, 16)
    last = first | ((1 << (128 - length)) - 1)
    return [str(ipaddress.IPv6Address(first)), str(ipaddress.IPv6Address(last))]


def main():
    ostrel, db, mmdb, catalogue, walk = sys.argv[1:6]
    rng = random.Random(19)
    with open(catalogue) as f:
        organisations = {}
        for entry in json.load(f)["ASes"]:
            text = entry.get("org") or entry.get("name")
            if text:
                organisations[entry["number"]] = text

    # The addresses to ask: from the announced table and at random.
    dump = subprocess.run([ostrel, "-d", db, "dump"], capture_output=True, text=True, check=True).stdout
    addresses = []
    for line in dump.splitlines():
        network, length, _ = line.split("\t")
        net = ipaddress.ip_network(f"{network}/{length}")
        first, last = int(net.network_address), int(net.broadcast_address)
        top = (1 << net.max_prefixlen) - 1
        cls = ipaddress.IPv4Address if net.version == 4 else ipaddress.IPv6Address
        for value in (first, last, first - 1, last + 1):
            if 0 <= value <= top:
                addresses.append(str(cls(value)))
    for _ in range(1000):
        addresses.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))
        addresses.append(str(ipaddress.IPv6Address((0x2 << 125) | rng.getrandbits(125))))
        addresses.append(str(ipaddress.IPv6Address(rng.getrandbits(128))))
    # IPv4 addresses through the IPv4-mapped range, and their 6to4
    # addresses.
    aliased = []
    for a in addresses:
        ip = ipaddress.ip_address(a)
        if ip.version == 4:
            aliased.append(f"::ffff:{ip}")
            aliased.append(str(ipaddress.IPv6Address((0x2002 << 112) | (int(ip) << 80) | rng.getrandbits(80))))
    addresses += aliased

    walked = []
    node_count = None
    if walk != "-":
        with open(walk) as f:
            lines = f.read().splitlines()
        meta = {}
        for line in lines:
            if line.startswith("metadata "):
                _, key, value = line.split(" ", 2)
                meta[key] = value
                continue
            walked.append(line.split("\t"))
        want_meta = {"database_type": DATABASE_TYPE, "ip_version": "6", "binary_format_major_version": "2",
                     "binary_format_minor_version": "0", "languages": "en"}
        for key, value in want_meta.items():
            if meta.get(key) != value:
                fail(f"libmaxminddb: metadata {key} is {meta.get(key)!r}, not {value!r}")
        node_count = int(meta["node_count"])
        for leaf in walked:
            addresses += leaf_ends(leaf[0], int(leaf[1]))

    queries = sorted({reference_query(a) for a in addresses})
    answers = ostrel_answers(ostrel, db, queries)
    want_of = {a: expected(answers[reference_query(a)], organisations) for a in set(addresses)}
    print(f"{len(want_of)} addresses, {sum(1 for w in want_of.values() if w)} found by ostrel")
    readers = 0

    # libmaxminddb: the whole tree.
    if walk != "-":
        readers += 1
        covered = 0
        for leaf in walked:
            ends = leaf_ends(leaf[0], int(leaf[1]))
            if leaf[2] == "empty":
                got = None
            else:
                asn, org, origins, prefix = int(leaf[2]), leaf[3], leaf[4], leaf[5]
                got = {"autonomous_system_number": asn, "ostrel_origins": [int(x) for x in origins.split("_")],
                       "ostrel_prefix": prefix}
                if org != "-":
                    got["autonomous_system_organization"] = org
            for a in ends:
                covered += 1
                if got != want_of[a]:
                    fail(f"libmaxminddb: leaf {ends[0]}/{leaf[1]}: {a}: {got} but ostrel {want_of[a]}")
        print(f"libmaxminddb: {len(walked)} leaves, {covered} ends checked")

    # Python maxminddb, C and pure Python.
    try:
        import maxminddb
    except ImportError:
        maxminddb = None
        print("SKIP: Python maxminddb (Debian python3-maxminddb) is not installed")
    if maxminddb is not None:
        readers += 1
        for mode, name in ((maxminddb.MODE_MMAP_EXT, "MODE_MMAP_EXT"), (maxminddb.MODE_FILE, "MODE_FILE"),
                           (maxminddb.MODE_MEMORY, "MODE_MEMORY")):
            try:
                reader = maxminddb.open_database(mmdb, mode)
            except (ImportError, ValueError) as e:
                print(f"SKIP: maxminddb {name}: {e}")
                continue
            check_metadata(f"maxminddb {name}", reader.metadata(), node_count)
            # The C reader takes every address; the pure-Python ones, some
            # fifty times slower, a sample.
            asked = sorted(want_of)
            if mode != maxminddb.MODE_MMAP_EXT:
                asked = rng.sample(asked, min(10000, len(asked)))
            for a in asked:
                got = reader.get(a)
                if got != want_of[a]:
                    fail(f"maxminddb {name}: {a}: {got} but ostrel {want_of[a]}")
            reader.close()
            print(f"maxminddb {name}: {len(asked)} addresses")

    # geoip2's ASN reader.
    try:
        import geoip2.database
        import geoip2.errors
    except ImportError:
        geoip2 = None
        print("SKIP: geoip2 (Debian python3-geoip2) is not installed")
    if geoip2 is not None:
        readers += 1
        sample = rng.sample(sorted(want_of), min(3000, len(want_of)))
        with geoip2.database.Reader(mmdb) as reader:
            for a in sample:
                want = want_of[a]
                try:
                    r = reader.asn(a)
                    got = (r.autonomous_system_number, r.autonomous_system_organization)
                except geoip2.errors.AddressNotFoundError:
                    got = None
                if want is not None:
                    want = (want["autonomous_system_number"], want.get("autonomous_system_organization"))
                if got != want:
                    fail(f"geoip2 asn(): {a}: {got} but ostrel {want}")
        print(f"geoip2 asn(): {len(sample)} addresses")

    # mmdblookup.
    if shutil.which("mmdblookup") is None:
        print("SKIP: mmdblookup (Debian mmdb-bin) is not installed")
    else:
        readers += 1
        sample = rng.sample(sorted(want_of), min(60, len(want_of)))
        for a in sample:
            r = subprocess.run(["mmdblookup", "--file", mmdb, "--ip", a, "autonomous_system_number"],
                               capture_output=True, text=True)
            want = want_of[a]
            if want is None:
                ok = "Could not find an entry" in r.stdout + r.stderr
            else:
                ok = r.returncode == 0 and r.stdout.split() == [str(want["autonomous_system_number"]), "<uint32>"]
            if not ok:
                fail(f"mmdblookup {a}: {r.stdout.strip()!r} {r.stderr.strip()!r} but ostrel {want}")
        print(f"mmdblookup: {len(sample)} addresses")

    if failures:
        print(f"{failures} failures", file=sys.stderr)
        return 1
    return 0 if readers else 77


if __name__ == "__main__":
    sys.exit(main())
