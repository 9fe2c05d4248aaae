"""Agreement with pyasn (Debian python3-pyasn), an independent longest-prefix
matcher with a radix tree and a file format of its own, on the same tables.

pyasn reads "PREFIX/LENGTH<TAB>ASN" lines, one origin per prefix. A record
with several origins ("701_702", or an AS set "701,702") is written for it
with its smallest origin, the one Database.lookup() answers. (pyasn's own
converter, which reads MRT dumps, keeps an arbitrary member of an AS set.) So
lookup() must agree with pyasn for every address, origin and prefix, and
get_as_prefixes() for every AS of a table without several origins. With
several origins the one difference that remains is in get_as_prefixes():
Database lists such a prefix under each of its origins, pyasn only under the
one it was given; the tests check exactly that, against the table's text.

The generated tables (scripts/gen-pfx2as.py, with such records) run with the
other tests. The real RouteViews tables (the 2014 IPv4 table, the 2015 IPv6
table) take a minute: they run when OSTREL_REAL_DATA_TESTS=1, as the CTest
test python.pyasn_real (label slow) sets, and are skipped when the data
folder ($OSTREL_DATA_DIR, else ../shared/data beside the source tree) lacks
them. Everything is skipped without pyasn.
"""

import gzip
import ipaddress
import os
import random
import re
import subprocess
import sys
import textwrap
from collections import defaultdict
from pathlib import Path

import pytest

import ostrel

pyasn = pytest.importorskip("pyasn")

SOURCE_DIR = Path(__file__).resolve().parents[2]
real_data = pytest.mark.skipif(os.environ.get("OSTREL_REAL_DATA_TESTS") != "1",
                               reason="real tables: set OSTREL_REAL_DATA_TESTS=1 (CTest test python.pyasn_real)")


@pytest.fixture(scope="module")
def ostrel_command():
    """The built ostrel: $OSTREL_COMMAND, as CTest sets it, else build/bin/."""
    return os.environ.get("OSTREL_COMMAND") or str(SOURCE_DIR / "build" / "bin" / "ostrel")


def data_dir():
    return Path(os.environ.get("OSTREL_DATA_DIR") or SOURCE_DIR.parent / "shared" / "data")


def read_pfx2as(path):
    """{prefix text: sorted origins} of a RouteViews prefix-to-AS file, read
    here with the standard library (independent of ostrel's reader)."""
    table = {}
    with gzip.open(path, "rt", encoding="ascii") as text:
        for line in text:
            network, length, field = line.split()
            prefix = ipaddress.ip_network(f"{network}/{length}")
            origins = {int(asn) for asn in re.findall(r"[0-9]+", field)}
            if origins:  # (a record without an origin answers nothing)
                table[prefix.compressed] = sorted(origins)
    return table


def write_ipasn(table, path):
    """pyasn's file: one line per prefix, with its smallest origin."""
    with open(path, "w", encoding="ascii") as out:
        out.write("; the same table, smallest origin of each prefix\n")
        for prefix, origins in table.items():
            out.write(f"{prefix}\t{origins[0]}\n")


class Pair:
    """The same table as an Ostrel database and as a pyasn file."""

    def __init__(self, tmp, sources, ostrel_command):
        self.table = {}
        for source in sources:
            self.table.update(read_pfx2as(source))
        db_path = tmp / "ostrel.db"
        subprocess.run([ostrel_command, "build", "-o", str(db_path), *map(str, sources)], check=True,
                       stdout=subprocess.DEVNULL)
        ipasn = tmp / "ipasn.dat"
        write_ipasn(self.table, ipasn)
        self.db_path, self.ipasn_path = db_path, ipasn
        self.db = ostrel.Database(str(db_path))
        self.pyasn = pyasn.pyasn(str(ipasn))


def random_addresses(table, count, seed):
    """Half uniformly random addresses of the table's families, half inside
    its prefixes (at a random offset), where nested prefixes are."""
    rng = random.Random(seed)
    prefixes = [ipaddress.ip_network(p) for p in table]
    families = {p.version for p in prefixes}
    addresses = []
    for _ in range(count // 2):
        if 4 in families and (6 not in families or rng.random() < 0.5):
            addresses.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))
        else:  # the global unicast block, where IPv6 prefixes are
            addresses.append(str(ipaddress.IPv6Address((0x2 << 124) | rng.getrandbits(125))))
    for _ in range(count - count // 2):
        p = prefixes[rng.randrange(len(prefixes))]
        addresses.append(str(p.network_address + rng.randrange(p.num_addresses)))
    return addresses


def assert_lookups_agree(pair, addresses):
    """The same (origin, prefix) for each address, from lookup() and from
    lookup_many(); returns how many were routed."""
    differ = [(a, pair.db.lookup(a), pair.pyasn.lookup(a)) for a in addresses
              if pair.db.lookup(a) != pair.pyasn.lookup(a)]
    assert differ == [], f"{len(differ)} of {len(addresses)} differ, first {differ[:5]}"
    # And the bulk call, on the same addresses.
    assert pair.db.lookup_many(addresses) == [pair.pyasn.lookup(a) for a in addresses]
    return sum(1 for a in addresses if pair.pyasn.lookup(a)[0] is not None)


def assert_as_prefixes_agree(pair):
    """get_as_prefixes for every origin of the table and a few others:
    pyasn's set is the prefixes of which the AS is the smallest origin;
    Database's is every prefix the AS originates, as in the text."""
    originated = defaultdict(set)
    smallest = defaultdict(set)
    for prefix, origins in pair.table.items():
        for asn in origins:
            originated[asn].add(prefix)
        smallest[origins[0]].add(prefix)
    only_in_sets = 0
    for asn in originated:
        ours = pair.db.get_as_prefixes(asn)
        assert ours == originated[asn], asn
        theirs = pair.pyasn.get_as_prefixes(asn)
        assert (theirs or set()) == smallest[asn], asn
        assert (theirs or set()) <= ours, asn
        only_in_sets += ours != (theirs or set())
    for asn in (0, 64496, 4294967295):  # originates nothing here
        if asn not in originated:
            assert pair.db.get_as_prefixes(asn) is None
            assert pair.pyasn.get_as_prefixes(asn) is None
    return only_in_sets


def assert_effective_agree(pair, asns):
    """The collapsed prefixes and the sizes, against pyasn's (built with
    the ipaddress module) for ASes that are their prefixes' smallest origin.
    pyasn's get_as_size counts 2 ** (32 - length) for every prefix, right for
    IPv4 only: the IPv6 size is summed here from its collapsed prefixes."""
    for asn in asns:
        effective = pair.pyasn.get_as_prefixes_effective(asn)
        assert pair.db.get_as_prefixes_effective(asn) == effective, asn
        v6 = [ipaddress.ip_network(p) for p in effective if ":" in p]
        if not v6:
            assert pair.db.get_as_size(asn) == pair.pyasn.get_as_size(asn), asn
        assert pair.db.get_as_size_v6(asn) == sum(p.num_addresses for p in v6), asn


def single_origin_ases(table):
    """ASes whose every prefix names them alone, where pyasn knows it all."""
    shared = {asn for origins in table.values() if len(origins) > 1 for asn in origins}
    return sorted({origins[0] for origins in table.values()} - shared)


@pytest.fixture(scope="module")
def generated(tmp_path_factory, ostrel_command):
    """Generated tables of both families, with records of several origins."""
    tmp = tmp_path_factory.mktemp("generated")
    sources = []
    for family, records in ((4, 30000), (6, 5000)):
        path = tmp / f"gen{family}.gz"
        subprocess.run([sys.executable, str(SOURCE_DIR / "scripts" / "gen-pfx2as.py"), "--records",
                        str(records), "--seed", "18", "--family", str(family), str(path)], check=True)
        sources.append(path)
    return Pair(tmp, sources, ostrel_command)


def test_generated_table_lookups_agree(generated):
    assert any(len(origins) > 1 for origins in generated.table.values())
    addresses = random_addresses(generated.table, 20000, seed=1)
    assert 10000 <= assert_lookups_agree(generated, addresses) < 20000


def test_generated_table_as_prefixes(generated):
    # Several origins do occur, so the sets differ for some ASes, and only
    # as described above.
    assert assert_as_prefixes_agree(generated) > 0
    ases = single_origin_ases(generated.table)
    assert_effective_agree(generated, random.Random(2).sample(ases, 200))


def test_pyasn_script_runs_unchanged(generated, tmp_path):
    """A script written for pyasn, with pyasn.pyasn(file) replaced by
    ostrel.Database(file), prints the same."""
    rng = random.Random(3)
    addresses = random_addresses(generated.table, 2000, seed=4)
    (tmp_path / "addresses.txt").write_text("\n".join(addresses) + "\n")
    # pyasn's get_as_size is right for IPv4 only (see assert_effective_agree).
    ipv6_ases = {origins[0] for prefix, origins in generated.table.items() if ":" in prefix}
    ases = rng.sample([asn for asn in single_origin_ases(generated.table) if asn not in ipv6_ases], 50)
    (tmp_path / "ases.txt").write_text("\n".join(map(str, ases)) + "\n")
    script = textwrap.dedent("""\
        import sys
        import pyasn

        asndb = pyasn.pyasn(sys.argv[1])
        counts = {}
        with open(sys.argv[2]) as addresses:
            for line in addresses:
                ip = line.strip()
                asn, prefix = asndb.lookup(ip)
                print(ip, asn, prefix)
                counts[asn] = counts.get(asn, 0) + 1
        print("unrouted", counts.get(None, 0))
        for line in open(sys.argv[3]):
            asn = int(line)
            prefixes = asndb.get_as_prefixes(asn)
            print(asn, len(prefixes), sorted(prefixes)[:3], asndb.get_as_size(asn),
                  asndb.get_as_prefixes_effective(asn)[:3])
        """)
    (tmp_path / "for_pyasn.py").write_text(script)
    replaced = script.replace("asndb = pyasn.pyasn(sys.argv[1])", "import ostrel\nasndb = ostrel.Database(sys.argv[1])")
    assert replaced != script
    (tmp_path / "for_ostrel.py").write_text(replaced)

    def run(name, table):
        return subprocess.run([sys.executable, str(tmp_path / name), str(table), str(tmp_path / "addresses.txt"),
                               str(tmp_path / "ases.txt")], check=True, capture_output=True, text=True).stdout

    expected = run("for_pyasn.py", generated.ipasn_path)
    assert expected.count("\n") == len(addresses) + 1 + len(ases)
    assert run("for_ostrel.py", generated.db_path) == expected


def real_pair(tmp_path_factory, ostrel_command, name):
    source = data_dir() / name
    if not source.is_file():
        pytest.skip(f"no {source}")
    return Pair(tmp_path_factory.mktemp(name.split("-")[0]), [source], ostrel_command)


@pytest.fixture(scope="module")
def table_2014(tmp_path_factory, ostrel_command):
    return real_pair(tmp_path_factory, ostrel_command, "rib-20140513-pfx2as.gz")


@pytest.fixture(scope="module")
def table6_2015(tmp_path_factory, ostrel_command):
    return real_pair(tmp_path_factory, ostrel_command, "rib6-20151101-pfx2as.gz")


@real_data
def test_real_2014_table_lookups_agree(table_2014):
    """100,000 uniformly random IPv4 addresses, then 100,000 inside the
    table's prefixes."""
    rng = random.Random(20140513)
    uniform = [str(ipaddress.IPv4Address(rng.getrandbits(32))) for _ in range(100000)]
    assert 0 < assert_lookups_agree(table_2014, uniform) < len(uniform)
    inside = random_addresses(table_2014.table, 200000, seed=5)[100000:]
    assert assert_lookups_agree(table_2014, inside) == len(inside)


@real_data
def test_real_2014_table_as_prefixes(table_2014):
    assert all(len(origins) == 1 for origins in table_2014.table.values())
    assert assert_as_prefixes_agree(table_2014) == 0
    ases = single_origin_ases(table_2014.table)
    by_size = sorted(ases, key=lambda asn: len(table_2014.pyasn.get_as_prefixes(asn)))
    assert_effective_agree(table_2014, by_size[-50:] + random.Random(6).sample(ases, 1000))


@real_data
def test_real_2015_ipv6_table_agrees(table6_2015):
    addresses = random_addresses(table6_2015.table, 100000, seed=7)
    assert 50000 <= assert_lookups_agree(table6_2015, addresses) < len(addresses)
    assert assert_as_prefixes_agree(table6_2015) == 0
    assert_effective_agree(table6_2015, random.Random(8).sample(single_origin_ases(table6_2015.table), 500))
