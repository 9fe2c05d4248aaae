"""Fixtures of the Python package's tests: databases built with the build
tree's `ostrel build`, and an oracle that answers from the RouteViews text
itself, with Python's ipaddress module and plain dictionaries.

CTest runs these with PYTHONPATH set to the build tree's python/ folder and
OSTREL_COMMAND to the built `ostrel`; run by hand, the command is looked for
in build/bin/ of the source tree.
"""

import gzip
import ipaddress
import json
import os
import pathlib
import re
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
SAMPLES = [SOURCE_DIR / "data" / "sample-pfx2as.gz", SOURCE_DIR / "data" / "sample6-pfx2as.gz"]

# A small table of the cases the samples lack: a default route of each
# family, a prefix with several origins, one with none, nested and adjacent
# prefixes, host routes, a 32-bit AS number.
EDGE_TABLE = """\
0.0.0.0\t0\t64496
10.0.0.0\t8\t64500
10.1.0.0\t16\t64501_64500
10.1.2.0\t24\t-
10.1.2.128\t25\t64502
10.2.0.0\t16\t64500
10.3.0.0\t16\t64500
192.0.2.1\t32\t4200000000
::\t0\t64496
2001:db8::\t32\t64500
2001:db8:1::\t48\t64503_64500
2001:db8:2::1\t128\t64504
2001:db8:8000::\t33\t64500
"""

# AS names for the edge table, in the names JSON form "NAME - Organisation, CC".
EDGE_NAMES = {
    "64500": "EXAMPLE-NET - Example Networks Ltd, GB",
    "64501": "JUSTANAME",
    "4200000000": "PRIVATE-32 - Élan Réseaux, FR",
}


def ostrel_command():
    command = os.environ.get("OSTREL_COMMAND") or str(SOURCE_DIR / "build" / "bin" / "ostrel")
    if not os.access(command, os.X_OK):
        pytest.exit(f"no ostrel command at {command}: set OSTREL_COMMAND to the built ostrel", returncode=2)
    return command


def build_database(out, *inputs, names=None, default_routes=False):
    args = [ostrel_command(), "build", "-o", str(out)]
    if names is not None:
        args += ["--names", str(names)]
    if default_routes:
        args.append("--default-routes")  # ostrel build leaves them out otherwise
    subprocess.run(args + [str(i) for i in inputs], check=True, capture_output=True)
    return out


class Oracle:
    """The answers of a RouteViews table, found by brute force over its text."""

    def __init__(self, texts):
        # (network, length) -> set of origins; a prefix repeated in a text
        # keeps its last line, texts add up.
        self.table = {}
        for text in texts:
            seen = {}
            for line in text.splitlines():
                fields = line.split("\t")
                if len(fields) != 3:
                    continue
                network = ipaddress.ip_network(f"{fields[0]}/{fields[1]}")
                seen[network] = {int(d) for d in re.findall(r"\d+", fields[2]) if int(d) < 2**32}
            for network, origins in seen.items():
                self.table.setdefault(network, set()).update(origins)
        # (version, length) -> the networks of that length, as ints.
        self.by_length = {}
        for network in self.table:
            self.by_length.setdefault((network.version, network.prefixlen), set()).add(int(network.network_address))

    @staticmethod
    def carried(network):
        """network, or the IPv4 network it stands for: an IPv6 network of /96 or
        longer inside ::ffff:0:0/96 or ::/96 (RFC 4291 2.5.5) is its last 32
        bits with the length less 96."""
        if network.version == 6 and network.prefixlen >= 96 and any(
                network.subnet_of(ipaddress.ip_network(block)) for block in ("::/96", "::ffff:0:0/96")):
            return ipaddress.IPv4Network((int(network.network_address) & 0xffffffff, network.prefixlen - 96))
        return network

    def longest(self, network):
        """The longest announced prefix holding network (an ip_network), or None."""
        network = self.carried(network)
        bits = network.max_prefixlen
        value = int(network.network_address)
        for length in range(network.prefixlen, -1, -1):
            masked = value & (((1 << length) - 1) << (bits - length))
            if masked in self.by_length.get((network.version, length), ()):
                kind = ipaddress.IPv4Network if network.version == 4 else ipaddress.IPv6Network
                return kind((masked, length))
        return None

    def lookup(self, address):
        found = self.longest(ipaddress.ip_network(address))
        if found is None:
            return (None, None)
        origins = self.table[found]
        return (min(origins) if origins else None, str(found))

    def lookup_all(self, query):
        network = self.carried(ipaddress.ip_network(query))
        found = self.longest(network)
        if found is None:
            return ((), None, "unrouted")
        if "/" not in query:
            kind = "longest"
        else:
            kind = "exact" if found == network else "covering"
        return (tuple(sorted(self.table[found])), str(found), kind)

    def more_specifics(self, prefix):
        outer = self.carried(ipaddress.ip_network(prefix))
        inside = [n for n in self.table if n.version == outer.version and n != outer and n.subnet_of(outer)]
        inside.sort(key=lambda n: (int(n.network_address), n.prefixlen))
        return [(str(n), tuple(sorted(self.table[n]))) for n in inside]

    def prefixes_of(self, asn):
        return {n for n, origins in self.table.items() if asn in origins}

    def effective(self, asn, version):
        networks = [n for n in self.prefixes_of(asn) if n.version == version]
        return sorted(ipaddress.collapse_addresses(networks))

    def origins(self):
        return sorted(set().union(*self.table.values()))


@pytest.fixture(scope="session")
def sample_db(tmp_path_factory):
    """The bundled samples of both families as one database (path)."""
    return build_database(tmp_path_factory.mktemp("sample") / "ostrel.db", *SAMPLES)


@pytest.fixture(scope="session")
def sample_oracle():
    return Oracle([gzip.decompress(path.read_bytes()).decode() for path in SAMPLES])


@pytest.fixture(scope="session")
def edge_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("edge")
    table = folder / "edge-pfx2as"
    table.write_text(EDGE_TABLE)
    names = folder / "names.json"
    names.write_text(json.dumps(EDGE_NAMES, ensure_ascii=False))
    return table, names


@pytest.fixture(scope="session")
def edge_db(edge_files):
    """The edge table with AS names (path), its default routes kept."""
    table, names = edge_files
    return build_database(table.parent / "edge.db", table, names=names, default_routes=True)


@pytest.fixture(scope="session")
def edge_oracle():
    return Oracle([EDGE_TABLE])


def queries_around(networks, seed, count):
    """Addresses that test a table's edges: each prefix's first and last
    address and the ones just outside, and count random addresses of each
    family (half of them inside the table's /16s or /32s)."""
    import random

    rng = random.Random(seed)
    out = set()
    for network in networks:
        first, last = int(network.network_address), int(network.broadcast_address)
        top = 2**network.max_prefixlen - 1
        for value in (first, last, first - 1, last + 1):
            if 0 <= value <= top:
                out.add(str(ipaddress.ip_address(value) if network.version == 6 else ipaddress.IPv4Address(value)))
    networks = list(networks)
    for _ in range(count):
        network = rng.choice(networks)
        bits = network.max_prefixlen
        near = 16 if network.version == 4 else 32
        base = int(network.network_address) >> (bits - near) << (bits - near)
        value = base | rng.getrandbits(bits - near)
        out.add(str(ipaddress.ip_address(value) if network.version == 6 else ipaddress.IPv4Address(value)))
        out.add(str(ipaddress.IPv4Address(rng.getrandbits(32))))
        out.add(str(ipaddress.IPv6Address(rng.getrandbits(128))))
    return sorted(out)


@pytest.fixture(scope="session")
def sample_queries(sample_oracle):
    return queries_around(sample_oracle.table, 1, 3000)
