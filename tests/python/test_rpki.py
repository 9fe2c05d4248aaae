"""Route origin validation from Python: Database.has_vrps, Database.rpki()
and Match.rpki of lookup_all(), against `ostrel rpki` on a database built
from the bundled samples with VRPs that scripts/gen-vrps.py draws, and
against a validation by brute force over the VRPs for routes that were not
announced."""

import ipaddress
import json
import random
import subprocess
import sys

import pytest

import ostrel
from conftest import SAMPLES, SOURCE_DIR, ostrel_command


@pytest.fixture(scope="module")
def vrp_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("rpki")
    vrps = folder / "vrps.json"
    subprocess.run([sys.executable, str(SOURCE_DIR / "scripts" / "gen-vrps.py"), "--seed", "6811", str(vrps),
                    *map(str, SAMPLES)], check=True, capture_output=True)
    return folder, vrps


@pytest.fixture(scope="module")
def rpki_db(vrp_files):
    folder, vrps = vrp_files
    out = folder / "rpki.db"
    subprocess.run([ostrel_command(), "build", "-o", str(out), "--vrps", str(vrps), *map(str, SAMPLES)],
                   check=True, capture_output=True)
    return out


@pytest.fixture(scope="module")
def report(rpki_db):
    """`ostrel rpki`: (prefix, origin) -> (state, reason)."""
    text = subprocess.run([ostrel_command(), "-d", str(rpki_db), "rpki"], check=True, capture_output=True,
                          text=True).stdout
    answers = {}
    for line in text.splitlines():
        prefix, origin, state, reason = line.split("\t")
        answers[(prefix, int(origin))] = (state, None if reason == "-" else reason)
    return answers


def by_scan(vrps, prefix, asn):
    """RFC 6811 over every VRP."""
    network = ipaddress.ip_network(prefix)
    covered = same_as = False
    for v in vrps:
        vnet = ipaddress.ip_network(v["prefix"])
        if vnet.version != network.version or not network.subnet_of(vnet):
            continue
        covered = True
        if asn != 0 and v["asn"] == asn:
            same_as = True
            if network.prefixlen <= v["maxLength"]:
                return ("valid", None)
    if not covered:
        return ("not-found", None)
    return ("invalid", "length" if same_as else "as")


def test_every_announcement_as_ostrel_rpki_says(rpki_db, report):
    db = ostrel.Database(rpki_db)
    assert db.has_vrps
    assert len(report) > 1000
    states = {state for state, _ in report.values()}
    assert states == {"valid", "invalid", "not-found"}
    for (prefix, origin), want in report.items():
        assert db.rpki(prefix, origin) == want, (prefix, origin)
        assert db.rpki(prefix, f"AS{origin}") == want


def test_lookup_all_holds_the_state_of_each_origin(rpki_db, report):
    db = ostrel.Database(rpki_db)
    by_prefix = {}
    for (prefix, origin), state in report.items():
        by_prefix.setdefault(prefix, []).append((origin, state))
    for prefix, pairs in list(by_prefix.items())[::7]:
        match = db.lookup_all(prefix)
        assert match.match == "exact"
        assert match.rpki == tuple(state for origin, state in sorted(pairs)), prefix
        assert len(match.rpki) == len(match.origins)
        # An address of the prefix: the same entry, the same states.
        address = str(ipaddress.ip_network(prefix).network_address)
        if db.lookup_all(address).prefix == prefix:
            assert db.lookup_all(address).rpki == match.rpki


def test_routes_not_announced_against_a_scan(rpki_db, vrp_files):
    _, path = vrp_files
    vrps = json.loads(path.read_text())["roas"]
    db = ostrel.Database(rpki_db)
    rng = random.Random(8893)
    for _ in range(300):
        v = rng.choice(vrps)
        network = ipaddress.ip_network(v["prefix"])
        bits = network.max_prefixlen
        length = max(0, min(bits, network.prefixlen + rng.randint(-2, 3)))
        inside = int(network.network_address)
        if bits > network.prefixlen:
            inside += rng.getrandbits(bits - network.prefixlen)
        prefix = str(ipaddress.ip_network((inside, length), strict=False))
        asn = rng.choice([v["asn"], 0, 64511, rng.choice(vrps)["asn"]])
        assert db.rpki(prefix, asn) == by_scan(vrps, prefix, asn), (prefix, asn)


def test_a_database_without_vrps(edge_db):
    db = ostrel.Database(edge_db)
    assert db.has_vrps is False
    match = db.lookup_all("10.1.0.0/16")
    assert match.rpki is None
    # The tuple and its text are those of a Match without the attribute.
    assert match == ((64500, 64501), "10.1.0.0/16", "exact")
    assert repr(match) == "ostrel.Match(origins=(64500, 64501), prefix='10.1.0.0/16', match='exact')"
    assert len(match) == 3
    with pytest.raises(ValueError, match="holds no VRPs.*ostrel build --vrps"):
        db.rpki("10.1.0.0/16", 64500)


def test_malformed_arguments_are_named(rpki_db):
    db = ostrel.Database(rpki_db)
    for bad in ["10.0.0.1/8", "10.0.0.0/33", "bogus", ""]:
        with pytest.raises(ValueError, match=repr(bad).replace("/", "\\/").replace(".", "\\.")):
            db.rpki(bad, 64500)
    for bad in ["ASX", "4294967296"]:
        with pytest.raises(ValueError, match="AS number"):
            db.rpki("10.0.0.0/8", bad)
    with pytest.raises(ValueError, match="out of range"):
        db.rpki("10.0.0.0/8", -1)
    with pytest.raises(TypeError):
        db.rpki(b"10.0.0.0/8", 64500)
    # An address is its host route; AS 0 is never valid.
    assert db.rpki("10.0.0.1", 0)[0] in ("invalid", "not-found")


def test_unrouted_with_vrps(rpki_db):
    db = ostrel.Database(rpki_db)
    match = db.lookup_all("240.0.0.1")
    assert match.match == "unrouted"
    assert match.rpki == ()
