"""The calls of ostrel.Database on databases built from RouteViews text,
against an oracle that answers from the text by brute force (conftest.py)
and against the ostrel command."""

import ipaddress
import json
import pathlib
import subprocess
import sys

import pytest

import ostrel
from conftest import ostrel_command


@pytest.fixture(scope="module")
def db(sample_db):
    return ostrel.Database(sample_db)


@pytest.fixture(scope="module")
def edge(edge_db):
    return ostrel.Database(edge_db)


def test_lookup_agrees_with_the_text(db, sample_oracle, sample_queries):
    wrong = [(q, db.lookup(q), sample_oracle.lookup(q)) for q in sample_queries
             if db.lookup(q) != sample_oracle.lookup(q)]
    assert wrong == []
    # The queries reach routed and unrouted addresses of both families.
    answers = [db.lookup(q) for q in sample_queries]
    assert any(a[1] and ":" in a[1] for a in answers) and any(a[1] and ":" not in a[1] for a in answers)
    assert (None, None) in answers


@pytest.mark.parametrize("address, answer", [
    ("0.0.0.0", (64496, "0.0.0.0/0")),
    ("255.255.255.255", (64496, "0.0.0.0/0")),
    ("10.0.0.1", (64500, "10.0.0.0/8")),
    ("10.1.0.0", (64500, "10.1.0.0/16")),         # two origins: the smaller one
    ("10.1.2.1", (None, "10.1.2.0/24")),          # announced without an origin
    ("10.1.2.255", (64502, "10.1.2.128/25")),
    ("192.0.2.1", (4200000000, "192.0.2.1/32")),
    ("192.0.2.2", (64496, "0.0.0.0/0")),
    ("::", (64496, "0.0.0.0/0")),                 # 0.0.0.0 (::/96 is IPv4's)
    ("::1", (64496, "0.0.0.0/0")),
    ("::1:0:0", (64496, "::/0")),                 # just after ::/96
    ("::ffff:10.1.2.200", (64502, "10.1.2.128/25")),
    ("::ffff:a01:2c8", (64502, "10.1.2.128/25")),
    ("::10.1.2.200", (64502, "10.1.2.128/25")),
    ("2001:db8:1::ffff", (64500, "2001:db8:1::/48")),
    ("2001:db8:2::1", (64504, "2001:db8:2::1/128")),
    ("2001:DB8:2:0::1", (64504, "2001:db8:2::1/128")),  # any spelling of the address
    ("2001:db8:2::2", (64500, "2001:db8::/32")),
])
def test_lookup_edge_cases(edge, edge_oracle, address, answer):
    assert edge.lookup(address) == answer == edge_oracle.lookup(address)


def test_lookup_all_agrees_with_the_text(db, sample_oracle, sample_queries):
    prefixes = [str(n) for n in sample_oracle.table]
    # Prefixes around the announced ones: shorter, longer, unannounced.
    around = [str(n.supernet()) for n in sample_oracle.table if n.prefixlen > 8]
    around += [str(next(n.subnets())) for n in sample_oracle.table if n.prefixlen < n.max_prefixlen]
    for query in sample_queries[::7] + prefixes + around:
        assert tuple(db.lookup_all(query)) == sample_oracle.lookup_all(query), query
    kinds = {db.lookup_all(q).match for q in sample_queries[::7] + prefixes + around}
    assert kinds == {"longest", "exact", "covering", "unrouted"}


def test_lookup_all_agrees_with_the_command(sample_db, db, sample_oracle):
    queries = ["7.66.198.0", "203.0.113.9", "7.66.198.0/24", "1.24.0.0/16", "1.24.0.0/15", "203e:25a5::1",
               "203e:25a5::/32", "203e:25a4::/31"] + [str(n) for n in list(sample_oracle.table)[::50]]
    out = subprocess.run([ostrel_command(), "-d", str(sample_db), "--json", "lookup", *queries],
                         capture_output=True, text=True).stdout
    for query, line in zip(queries, out.splitlines(), strict=True):
        expected = json.loads(line)
        match = db.lookup_all(query)
        assert (list(match.origins), match.prefix, match.match) == (
            expected["origins"], expected["prefix"], expected["match"]), query


def test_match_fields(edge):
    match = edge.lookup_all("10.1.0.0/16")
    assert isinstance(match, ostrel.Match) and isinstance(match, tuple)
    assert (match.origins, match.prefix, match.match) == ((64500, 64501), "10.1.0.0/16", "exact")
    assert edge.lookup_all("10.1.2.0/24").origins == ()


def test_more_specifics_agree_with_the_text(db, edge, sample_oracle, edge_oracle):
    queries = ["0.0.0.0/0", "::/0", "1.24.0.0/16", "1.0.0.0/8", "203e::/16", "7.66.198.0/23", "7.66.198.1"]
    queries += [str(n.supernet(new_prefix=max(n.prefixlen - 4, 0))) for n in list(sample_oracle.table)[::40]]
    for query in queries:
        assert db.more_specifics(query) == sample_oracle.more_specifics(query), query
    assert edge.more_specifics("10.0.0.0/8") == edge_oracle.more_specifics("10.0.0.0/8") == [
        ("10.1.0.0/16", (64500, 64501)), ("10.1.2.0/24", ()), ("10.1.2.128/25", (64502,)),
        ("10.2.0.0/16", (64500,)), ("10.3.0.0/16", (64500,))]
    assert db.more_specifics("7.66.198.0/24") == []


def test_get_as_prefixes_for_every_origin(db, sample_oracle):
    for asn in sample_oracle.origins():
        assert db.get_as_prefixes(asn) == {str(n) for n in sample_oracle.prefixes_of(asn)}, asn


def test_get_as_prefixes_effective_and_sizes_for_every_origin(db, sample_oracle):
    for asn in sample_oracle.origins():
        v4, v6 = sample_oracle.effective(asn, 4), sample_oracle.effective(asn, 6)
        assert db.get_as_prefixes_effective(asn) == [str(n) for n in v4 + v6], asn
        assert db.get_as_size(asn) == sum(n.num_addresses for n in v4), asn
        assert db.get_as_size_v6(asn) == sum(n.num_addresses for n in v6), asn


@pytest.mark.parametrize("asn, prefixes, effective, size, size_v6", [
    (64500, {"10.0.0.0/8", "10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16", "2001:db8::/32", "2001:db8:1::/48",
             "2001:db8:8000::/33"},
     ["10.0.0.0/8", "2001:db8::/32"], 2**24, 2**96),
    (64496, {"0.0.0.0/0", "::/0"}, ["0.0.0.0/0", "::/0"], 2**32, 2**128),
    (64502, {"10.1.2.128/25"}, ["10.1.2.128/25"], 128, 0),
    (64504, {"2001:db8:2::1/128"}, ["2001:db8:2::1/128"], 0, 1),
    (4200000000, {"192.0.2.1/32"}, ["192.0.2.1/32"], 1, 0),
    (64511, None, None, 0, 0),
    (0, None, None, 0, 0),
    (4294967295, None, None, 0, 0),
])
def test_per_as_calls_edge_cases(edge, edge_oracle, asn, prefixes, effective, size, size_v6):
    assert edge.get_as_prefixes(asn) == prefixes
    assert edge.get_as_prefixes_effective(asn) == effective
    assert edge.get_as_size(asn) == size
    assert edge.get_as_size_v6(asn) == size_v6
    collapsed = edge_oracle.effective(asn, 4) + edge_oracle.effective(asn, 6)
    assert [str(n) for n in collapsed] == (effective or [])


@pytest.mark.parametrize("asn", [64500, "64500", "AS64500", "as64500", "AS064500"])
def test_as_number_spellings(edge, asn):
    assert edge.get_as_prefixes_effective(asn) == ["10.0.0.0/8", "2001:db8::/32"]


def test_adjacent_halves_are_joined(tmp_path):
    from conftest import build_database
    table = tmp_path / "t"
    table.write_text("192.0.2.0\t25\t64500\n192.0.2.128\t25\t64500\n198.51.100.0\t24\t64500\n"
                     "198.51.101.0\t24\t64500\n2001:db8::\t33\t64500\n2001:db8:8000::\t33\t64500\n")
    db = ostrel.Database(build_database(tmp_path / "t.db", table))
    assert db.get_as_prefixes_effective(64500) == ["192.0.2.0/24", "198.51.100.0/23", "2001:db8::/32"]
    assert db.get_as_size(64500) == 256 + 512


def test_names(edge, db):
    assert edge.has_names and not db.has_names
    assert edge.names(64500) == ("EXAMPLE-NET", "Example Networks Ltd", "GB")
    name = edge.names("AS4200000000")
    assert isinstance(name, ostrel.AsName)
    assert (name.name, name.organisation, name.country) == ("PRIVATE-32", "Élan Réseaux", "FR")
    assert edge.names(64501) == ("JUSTANAME", None, None)
    assert edge.names(64502) is None
    assert db.names(33115) is None


def test_names_agree_with_the_command(edge_db, edge):
    out = subprocess.run([ostrel_command(), "-d", str(edge_db), "--json", "lookup", "--names", "10.1.0.1",
                          "192.0.2.1"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        for entry in json.loads(line)["names"]:
            expected = tuple(entry[k] for k in ("name", "organisation", "country"))
            assert edge.names(entry["as"]) == expected


def test_path_forms(sample_db):
    for path in (sample_db, str(sample_db), bytes(sample_db)):
        db = ostrel.Database(path)
        assert db.path == path if not isinstance(path, pathlib.Path) else db.path == str(path)
        assert db.lookup("7.66.198.0") == (63280, "7.66.198.0/23")
    assert repr(ostrel.Database(sample_db)).endswith(": 5000 IPv4 prefixes, 2000 IPv6 prefixes>")


def test_verified_open_answers_the_same(sample_db, db, sample_queries):
    verified = ostrel.Database(sample_db, verify=True)
    assert [verified.lookup(q) for q in sample_queries[:500]] == [db.lookup(q) for q in sample_queries[:500]]


def test_answers_are_fresh_values_for_the_caller(db):
    # Kept answers are shared, but they are immutable: what a caller holds
    # cannot change another caller's answer.
    first = db.lookup("7.66.198.1")
    assert db.lookup("7.66.198.0") is first or db.lookup("7.66.198.0") == first
    assert isinstance(first, tuple) and isinstance(first[0], int) and isinstance(first[1], str)


def test_prefix_texts_are_canonical(db, sample_oracle):
    for network in list(sample_oracle.table)[::25]:
        assert db.lookup_all(str(network)).prefix == str(network)
        assert db.lookup_all(str(network)).prefix == network.compressed
    assert ipaddress.ip_network(db.lookup("203e:25a5::1")[1])


def test_date(tmp_path, db):
    """The table's date as a datetime.date: from a RouteViews file's name, from
    --date in either spelling; None for undated inputs."""
    import datetime
    from conftest import build_database
    assert db.date is None
    table = tmp_path / "rib-20140513-pfx2as.txt"
    table.write_text("192.0.2.0\t24\t64500\n")
    assert ostrel.Database(build_database(tmp_path / "a.db", table)).date == datetime.date(2014, 5, 13)
    for option in ("2015-11-01", "20151101"):
        out = tmp_path / "b.db"
        subprocess.run([ostrel_command(), "build", "-o", str(out), "--date", option, str(table)], check=True,
                       capture_output=True)
        assert ostrel.Database(out).date == datetime.date(2015, 11, 1)


def test_dates(tmp_path, db):
    """Every date of a database of several dates, ascending, as the file
    names of the generated series give them; the one date of a dated table;
    none for undated inputs."""
    import datetime
    from conftest import SOURCE_DIR, build_database
    assert db.dates == []
    series = tmp_path / "series"
    subprocess.run([sys.executable, str(SOURCE_DIR / "scripts/gen-history.py"), "--seed", "3", "--days", "5",
                    "--step", "3", "--prefixes", "50", "--ipv6", "10", str(series)], check=True, capture_output=True)
    files = sorted(series.glob("rib-*.pfx2as"))
    want = [datetime.datetime.strptime(f.name[4:12], "%Y%m%d").date() for f in files]
    assert len(want) == 5 and want == sorted(set(want))
    out = tmp_path / "h.db"
    # The files given newest first: the dates still come ascending.
    subprocess.run([ostrel_command(), "build", "-o", str(out)] + [str(f) for f in reversed(files)], check=True,
                   capture_output=True)
    many = ostrel.Database(out)
    assert many.dates == want
    assert all(type(d) is datetime.date for d in many.dates)
    assert many.date == want[-1]
    one = ostrel.Database(build_database(tmp_path / "one.db", files[2]))
    assert one.dates == [want[2]] == [one.date]
