"""IPv6 addresses that carry IPv4 ones (::ffff:0:0/96, ::/96): one answer for
every spelling of an address, the same in `ostrel lookup` (arguments and
standard input, text and JSON, one thread and several), in the Python
lookups (lookup, lookup_all, lookup_many of str, int, ipaddress objects and
arrays, lookup_arrays, more_specifics) and in the MaxMind DB export read by
libmaxminddb (mmdblookup), on a small table that announces prefixes inside
the other ranges that carry IPv4 addresses (6to4, Teredo, NAT64) and
inside the two blocks themselves, where lookups never find them."""

import ipaddress
import json
import shutil
import subprocess

import pytest

import ostrel
from conftest import Oracle, build_database, ostrel_command

TABLE = """\
8.8.8.0\t24\t15169
8.0.0.0\t8\t3356
0.0.0.0\t8\t64501
10.0.0.0\t8\t64500
::\t0\t64496
2001:4860::\t32\t15169
2002::\t16\t6939
2002:808:800::\t40\t64510
2001::\t32\t1101
64:ff9b::\t96\t64512
::ffff:0:0\t104\t64513
::8.8.8.0\t120\t64514
"""

# address -> (prefix, origins) or None (unrouted): every case is asked of
# the command, the Python lookups and the MaxMind DB export.
CASES = {
    "8.8.8.8": ("8.8.8.0/24", [15169]),
    "::ffff:8.8.8.8": ("8.8.8.0/24", [15169]),
    "::ffff:808:808": ("8.8.8.0/24", [15169]),
    "::FFFF:0808:0808": ("8.8.8.0/24", [15169]),
    "0:0:0:0:0:ffff:8.8.8.8": ("8.8.8.0/24", [15169]),
    "::8.8.8.8": ("8.8.8.0/24", [15169]),            # IPv4-compatible: ::8.8.8.0/120 is never found
    "::808:808": ("8.8.8.0/24", [15169]),
    "::ffff:8.8.4.4": ("8.0.0.0/8", [3356]),
    "::ffff:0:0": ("0.0.0.0/8", [64501]),            # ::ffff:0:0/104 is never found
    "::ffff:10.1.2.3": ("10.0.0.0/8", [64500]),
    "::ffff:11.0.0.1": None,                         # ::/0 does not reach into the block
    "::11.0.0.1": None,
    "::": ("0.0.0.0/8", [64501]),                    # 0.0.0.0
    "::1": ("0.0.0.0/8", [64501]),                   # 0.0.0.1
    "::1:0:0": ("::/0", [64496]),                    # just after ::/96
    "::fffe:ffff:ffff": ("::/0", [64496]),           # just before ::ffff:0:0/96
    "::1:ffff:0:0": ("::/0", [64496]),               # just after it
    "2002:808:808::1": ("2002:808:800::/40", [64510]),  # 6to4 of 8.8.8.8: as announced
    "2002:a00:1::1": ("2002::/16", [6939]),          # 6to4 of 10.0.0.1
    "2001:0:808:808::": ("2001::/32", [1101]),       # Teredo
    "64:ff9b::8.8.8.8": ("64:ff9b::/96", [64512]),   # NAT64
    "64:ff9b::1:0:0": ("::/0", [64496]),             # just after 64:ff9b::/96
    "2001:4860::1": ("2001:4860::/32", [15169]),
    "11.0.0.1": None,
}

# prefix query -> (prefix, origins, match) of lookup_all or None
# (unrouted), and the prefixes of its more-specifics.
PREFIXES = {
    "::ffff:8.8.8.0/120": (("8.8.8.0/24", [15169], "exact"), []),
    "::8.8.8.0/120": (("8.8.8.0/24", [15169], "exact"), []),
    "::ffff:8.8.8.128/121": (("8.8.8.0/24", [15169], "covering"), []),
    "::ffff:8.0.0.0/104": (("8.0.0.0/8", [3356], "exact"), ["8.8.8.0/24"]),
    "::ffff:8.8.0.0/112": (("8.0.0.0/8", [3356], "covering"), ["8.8.8.0/24"]),
    "::ffff:0:0/96": (None, ["0.0.0.0/8", "8.0.0.0/8", "8.8.8.0/24", "10.0.0.0/8"]),  # 0.0.0.0/0
    "::/96": (None, ["0.0.0.0/8", "8.0.0.0/8", "8.8.8.0/24", "10.0.0.0/8"]),
    "::/95": (("::/0", [64496], "covering"), ["::8.8.8.0/120"]),  # holds all of ::/96: IPv6
    "2002:808:808::/48": (("2002:808:800::/40", [64510], "covering"), []),
}


@pytest.fixture(scope="module")
def table_db(tmp_path_factory):
    folder = tmp_path_factory.mktemp("embedded")
    text = folder / "table-pfx2as"
    text.write_text(TABLE)
    return build_database(folder / "t.db", text, default_routes=True)


@pytest.fixture(scope="module")
def db(table_db):
    return ostrel.Database(table_db)


def run_lookup(db, *args, stdin=None):
    """The output of `ostrel -d DB ARGS...`; status 1 says some query was
    unrouted."""
    r = subprocess.run([ostrel_command(), "-d", str(db)] + list(args), input=stdin, capture_output=True, text=True)
    assert r.returncode in (0, 1), r.stderr
    return r.stdout


def answer_of_line(line):
    fields = line.split("\t")
    if fields[1] == "unrouted":
        return fields[0], None
    return fields[0], (fields[1], [] if fields[2] == "-" else [int(x) for x in fields[2].split("_")])


def expected_lookup(want):
    return (want[1][0], want[0]) if want else (None, None)


def test_the_oracle_reads_the_cases_so():
    # The brute-force oracle of the other tests (conftest.py) agrees with
    # the table of cases written by hand.
    oracle = Oracle([TABLE])
    for address, want in CASES.items():
        assert oracle.lookup(address) == expected_lookup(want), address
    for query, (answer, more) in PREFIXES.items():
        assert oracle.lookup_all(query) == ((tuple(answer[1]), answer[0], answer[2]) if answer else ((), None, "unrouted")), query
        assert [ipaddress.ip_network(p) for p, _ in oracle.more_specifics(query)] == [
            ipaddress.ip_network(p) for p in more], query


@pytest.mark.parametrize("threads", ["1", "3"])
def test_the_command_answers_every_case(table_db, threads):
    queries = list(CASES)
    # Standard input: one run of lines, each case repeated in every spelling
    # order, so that the batched paths meet mixed families.
    lines = "\n".join(queries + queries[::-1]) + "\n"
    text = run_lookup(table_db, "lookup", "--threads", threads, stdin=lines)
    got = [answer_of_line(line) for line in text.splitlines()]
    assert got == [(q, CASES[q]) for q in queries + queries[::-1]]
    # Arguments, text and JSON.
    text = run_lookup(table_db, "lookup", *queries)
    assert [answer_of_line(line) for line in text.splitlines()] == [(q, CASES[q]) for q in queries]
    text = run_lookup(table_db, "--json", "lookup", *queries)
    for query, line in zip(queries, text.splitlines(), strict=True):
        record = json.loads(line)
        assert record["query"] == query
        want = CASES[query]
        assert (record["prefix"], record["origins"]) == (want if want else (None, []))
        assert record["match"] == ("longest" if want else "unrouted")


def test_the_command_answers_prefixes(table_db):
    queries = list(PREFIXES)
    text = run_lookup(table_db, "lookup", "--more-specifics", *queries)
    by_query = {}
    for line in text.splitlines():
        fields = line.split("\t")
        by_query.setdefault(fields[0], []).append(fields[1:])
    for query, (answer, more) in PREFIXES.items():
        lines = by_query[query]
        if answer is None:
            assert lines[0] == ["unrouted"], query
        else:
            assert lines[0] == [answer[0], "_".join(map(str, answer[1])), answer[2]], query
        assert [f[0] for f in lines[1:]] == more, query


def test_python_answers_every_case(db):
    for address, want in CASES.items():
        expected = expected_lookup(want)
        assert db.lookup(address) == expected, address
        assert db.lookup(ipaddress.ip_address(address)) == expected, address
        match = db.lookup_all(address)
        assert (match.prefix, list(match.origins), match.match) == (
            (want[0], want[1], "longest") if want else (None, [], "unrouted")), address
    addresses = list(CASES)
    expected = [db.lookup(a) for a in addresses]
    assert db.lookup_many(addresses) == expected
    assert db.lookup_many([ipaddress.ip_address(a) for a in addresses]) == expected
    # ints: an IPv6 address below 2**32 (::8.8.8.8) is read as IPv4 anyway.
    assert db.lookup_many([int(ipaddress.ip_address(a)) for a in addresses]) == expected


def test_python_answers_prefixes(db):
    for query, (answer, more) in PREFIXES.items():
        match = db.lookup_all(query)
        assert (match.prefix, list(match.origins), match.match) == (
            tuple(answer) if answer else (None, [], "unrouted")), query
        assert [p for p, _ in db.more_specifics(query)] == more, query


def test_python_arrays_answer_every_case(db):
    numpy = pytest.importorskip("numpy")
    v6 = [ipaddress.IPv6Address(a) for a in CASES if ":" in a]
    pairs = numpy.array([[int(a) >> 64, int(a) & (2**64 - 1)] for a in v6], dtype=numpy.uint64)
    packed = numpy.array([a.packed for a in v6], dtype="S16")
    want_origin = [CASES[str_of(a)][1][0] if CASES[str_of(a)] else -1 for a in v6]
    assert list(db.lookup_many(pairs)) == want_origin
    for array in (pairs, packed):
        r = db.lookup_arrays(array)
        assert list(r["origin"]) == want_origin
        for i, a in enumerate(v6):
            want = CASES[str_of(a)]
            if want is None:
                assert r["prefix_length"][i] == -1
                continue
            prefix = ipaddress.ip_network(want[0])
            if array is pairs:
                network = ipaddress.IPv6Address(int(r["network"][i][0]) << 64 | int(r["network"][i][1]))
            else:
                network = ipaddress.IPv6Address(r["network"].view(numpy.uint8).reshape(-1, 16)[i].tobytes())
            if prefix.version == 4:
                # The IPv4 prefix in the address's block, 96 bits longer.
                assert r["prefix_length"][i] == prefix.prefixlen + 96, a
                assert network == ipaddress.IPv6Address((int(a) & ~0xffffffff) | int(prefix.network_address)), a
                assert a in ipaddress.IPv6Network((network, prefix.prefixlen + 96)), a
            else:
                assert (network, int(r["prefix_length"][i])) == (prefix.network_address, prefix.prefixlen), a
            offsets = r["origin_offsets"]
            assert list(r["origins"][offsets[i]:offsets[i + 1]]) == want[1], a


def str_of(address):
    """The case text that spells address (the first that does)."""
    for text in CASES:
        if ":" in text and ipaddress.ip_address(text) == address:
            return text
    raise KeyError(address)


def test_the_mmdb_export_answers_every_case(table_db, tmp_path):
    if shutil.which("mmdblookup") is None:
        pytest.skip("mmdblookup (Debian mmdb-bin) is not installed")
    mmdb = tmp_path / "t.mmdb"
    subprocess.run([ostrel_command(), "-d", str(table_db), "export", "--format", "mmdb", "-o", str(mmdb)],
                   check=True, capture_output=True)
    for address, want in CASES.items():
        r = subprocess.run(["mmdblookup", "--file", str(mmdb), "--ip", address, "ostrel_prefix"],
                           capture_output=True, text=True)
        if want is None:
            assert "Could not find an entry" in r.stdout + r.stderr, address
            continue
        assert r.returncode == 0, (address, r.stderr)
        assert r.stdout.split() == [f'"{want[0]}"', "<utf8_string>"], address
        r = subprocess.run(["mmdblookup", "--file", str(mmdb), "--ip", address, "autonomous_system_number"],
                           capture_output=True, text=True, check=True)
        assert r.stdout.split() == [str(want[1][0]), "<uint32>"], address
