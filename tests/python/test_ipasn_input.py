"""`ostrel build` of pyasn's ipasn files ("PREFIX<TAB>ASN" lines).

The property: for a random table of both families, the database built from
its RouteViews text and the one built from the same table written as an
ipasn file (one line per origin, in shuffled order, with comments, blank
lines, carriage returns, gzip or bzip2 or plain) dump the same bytes.

Against pyasn itself (Debian python3-pyasn; skipped without it): pyasn loads
the same ipasn file, and for random addresses of both families `ostrel
lookup` on the database built from that file gives pyasn's answer.
"""

import bz2
import gzip
import ipaddress
import random
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE_DIR, ostrel_command


def random_table(tmp, seed):
    """{(network, length): sorted origins} of generated RouteViews tables of
    both families (scripts/gen-pfx2as.py), the last record of a prefix
    holding, records without an origin left out (an ipasn line has one)."""
    table = {}
    for family in (4, 6):
        out = tmp / f"gen{family}.gz"
        subprocess.run([sys.executable, str(SOURCE_DIR / "scripts" / "gen-pfx2as.py"), "--records", "400",
                        "--seed", str(seed), "--family", str(family), str(out)], check=True)
        with gzip.open(out, "rt", encoding="ascii") as text:
            for line in text:
                network, length, field = line.rstrip("\n").split("\t")
                origins = sorted({int(a) for a in field.replace(",", "_").split("_") if a not in ("", "-")})
                key = (network, int(length))
                table.pop(key, None)
                if origins:
                    table[key] = origins
    return table


def write_routeviews(table, path):
    path.write_text("".join(f"{n}\t{l}\t{'_'.join(map(str, o))}\n" for (n, l), o in table.items()))


def write_ipasn(table, path, rng):
    lines = [f"{n}/{l}\t{a}" for (n, l), origins in table.items() for a in origins]
    rng.shuffle(lines)
    text = "; IP-ASN32-DAT file\n; generated\n"
    for line in lines:
        if rng.random() < 0.05:
            text += "\n" if rng.random() < 0.5 else "; a comment\n"
        text += line + ("\r\n" if rng.random() < 0.2 else "\n")
    data = text.encode("ascii")
    kind = rng.choice(["plain", "gzip", "bzip2"])
    path.write_bytes(gzip.compress(data) if kind == "gzip" else bz2.compress(data) if kind == "bzip2" else data)


def build(out, *inputs):
    subprocess.run([ostrel_command(), "build", "-o", str(out), *map(str, inputs)], check=True,
                   capture_output=True)
    return out


def dump(db):
    return subprocess.run([ostrel_command(), "-d", str(db), "dump"], check=True, capture_output=True).stdout


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_ipasn_and_routeviews_text_of_one_table_dump_alike(tmp_path, seed):
    rng = random.Random(seed)
    table = random_table(tmp_path, seed)
    write_routeviews(table, tmp_path / "table.txt")
    write_ipasn(table, tmp_path / "ipasn.dat", rng)
    want = dump(build(tmp_path / "rv.db", tmp_path / "table.txt"))
    got = dump(build(tmp_path / "ipasn.db", tmp_path / "ipasn.dat"))
    assert want.count(b"\n") > 100
    assert got == want


def test_a_bad_line_names_the_file_and_line(tmp_path):
    (tmp_path / "ipasn.dat").write_text("; c\n10.0.0.0/8\t1\n10.0.0.1/8\t2\n")
    run = subprocess.run([ostrel_command(), "build", "-o", str(tmp_path / "o.db"), str(tmp_path / "ipasn.dat")],
                         capture_output=True, text=True)
    assert run.returncode == 2
    assert run.stderr == (f"ostrel: {tmp_path / 'ipasn.dat'}: line 3: the prefix '10.0.0.1/8' has bits set beyond "
                          "its length /8 (a pyasn ipasn file; --keep-partial skips such lines)\n")
    assert not (tmp_path / "o.db").exists()


def test_ostrel_lookup_agrees_with_pyasn_on_its_own_file(tmp_path):
    pyasn = pytest.importorskip("pyasn")
    rng = random.Random(7)
    table = random_table(tmp_path, 7)
    # pyasn keeps one AS a prefix: the file gives each prefix one.
    single = {key: [rng.choice(origins)] for key, origins in table.items()}
    path = tmp_path / "ipasn.dat"
    write_ipasn(single, path, random.Random(8))
    if path.read_bytes()[:3] == b"BZh":  # pyasn reads gzip or plain
        path.write_bytes(gzip.compress(bz2.decompress(path.read_bytes())))
    db = build(tmp_path / "ipasn.db", path)
    asndb = pyasn.pyasn(str(path))
    prefixes = [ipaddress.ip_network(f"{n}/{l}") for n, l in single]
    addresses = []
    for _ in range(300):
        p = prefixes[rng.randrange(len(prefixes))]
        addresses.append(str(p.network_address + rng.randrange(p.num_addresses)))
        addresses.append(str(ipaddress.IPv4Address(rng.getrandbits(32))))
        addresses.append(str(ipaddress.IPv6Address((0x2 << 124) | rng.getrandbits(125))))
    run = subprocess.run([ostrel_command(), "-d", str(db), "lookup"], input="\n".join(addresses) + "\n",
                         check=True, capture_output=True, text=True)
    answers = run.stdout.splitlines()
    assert len(answers) == len(addresses)
    routed = 0
    for address, answer in zip(addresses, answers):
        fields = answer.split("\t")
        assert fields[0] == address
        got = (None, None) if fields[1] == "unrouted" else (int(fields[2]), fields[1])
        want = asndb.lookup(address)
        assert got == want, address
        routed += got[0] is not None
    assert routed >= 300


@pytest.mark.parametrize("name, content, what", [
    ("ipasn.dat", b"; c\n1.0.0.0/24\t13335\n", "a pyasn ipasn text file: build a database with 'ostrel build {}'"),
    ("ipasn.dat.gz", gzip.compress(b"1.0.0.0/24\t13335\n"),
     "a pyasn ipasn text file: build a database with 'ostrel build {}'"),
    ("pfx2as.gz", gzip.compress(b"1.0.0.0\t24\t13335\n"),
     "a RouteViews prefix-to-AS file: build a database with 'ostrel build {}'"),
])
def test_an_input_opened_as_a_database_says_what_it_is(tmp_path, name, content, what):
    import ostrel
    path = tmp_path / name
    path.write_bytes(content)
    message = f"{path}: " + what.format(path)
    with pytest.raises(ostrel.DatabaseError) as raised:
        ostrel.Database(str(path))
    assert str(raised.value) == message
    run = subprocess.run([ostrel_command(), "-d", str(path), "lookup", "1.0.0.1"], capture_output=True, text=True)
    assert run.returncode == 2
    assert run.stderr == f"ostrel: {message}\n"


def test_a_maxmind_db_file_is_named(tmp_path):
    import ostrel
    db = build(tmp_path / "o.db", write_routeviews_file(tmp_path))
    subprocess.run([ostrel_command(), "-d", str(db), "export", "--format", "mmdb", "-o", str(tmp_path / "o.mmdb")],
                   check=True, capture_output=True)
    with pytest.raises(ostrel.DatabaseError) as raised:
        ostrel.Database(str(tmp_path / "o.mmdb"))
    assert str(raised.value) == (f"{tmp_path / 'o.mmdb'}: a MaxMind DB file: ostrel reads its own database; "
                                 "'ostrel export --format mmdb' writes MaxMind DB files")


def write_routeviews_file(tmp):
    path = tmp / "t.txt"
    path.write_text("1.0.0.0\t24\t13335\n")
    return path
