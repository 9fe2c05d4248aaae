"""Database.lookup_arrays(): for random addresses of both families, in each
array form it takes (uint32, (n, 2) uint64, S16; contiguous or not), every
array agrees with lookup_all() and lookup() one by one; empty arrays give
empty answers; other dtypes and shapes are refused."""

import ipaddress
import random

import numpy
import pytest

import ostrel
from conftest import queries_around


@pytest.fixture(scope="module")
def db(sample_db):
    return ostrel.Database(sample_db)


def random_addresses(db_queries, family, count, seed):
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        if rng.random() < 0.5:
            q = ipaddress.ip_address(rng.choice(db_queries))
            if q.version == family:
                out.append(q)
                continue
        out.append(ipaddress.IPv4Address(rng.getrandbits(32)) if family == 4
                   else ipaddress.IPv6Address(rng.getrandbits(128)))
    return out


def check(db, addresses, result):
    n = len(addresses)
    assert set(result) == {"origin", "prefix_length", "network", "origins", "origin_offsets"}
    assert result["origin"].dtype == numpy.int64 and result["origin"].shape == (n,)
    assert result["prefix_length"].dtype == numpy.int16 and result["prefix_length"].shape == (n,)
    assert result["origins"].dtype == numpy.uint32
    assert result["origin_offsets"].dtype == numpy.int64 and result["origin_offsets"].shape == (n + 1,)
    offsets = result["origin_offsets"].tolist()
    assert offsets[0] == 0 and offsets[-1] == len(result["origins"])
    for i, address in enumerate(addresses):
        match = db.lookup_all(str(address))
        asn, prefix = db.lookup(str(address))
        origins = result["origins"][offsets[i]:offsets[i + 1]].tolist()
        if match.prefix is None:
            assert (result["origin"][i], result["prefix_length"][i], origins) == (-1, -1, [])
            network = None
        else:
            net = ipaddress.ip_network(match.prefix)
            assert origins == sorted(match.origins)
            assert result["origin"][i] == (asn if asn is not None else -1)
            assert result["prefix_length"][i] == net.prefixlen
            network = net.network_address
        yield i, network


@pytest.mark.parametrize("seed", [1, 2])
def test_ipv4_uint32(db, sample_queries, seed):
    addresses = random_addresses(sample_queries, 4, 3000, seed)
    array = numpy.array([int(a) for a in addresses], dtype=numpy.uint32)
    for given in (array, numpy.repeat(array, 2)[::2], array.astype(">u4")):
        result = db.lookup_arrays(given)
        assert result["network"].dtype == numpy.uint32 and result["network"].shape == (len(addresses),)
        for i, network in check(db, addresses, result):
            assert result["network"][i] == (int(network) if network is not None else 0)
        assert result["origin"].tolist() == db.lookup_many(given).tolist()


@pytest.mark.parametrize("seed", [3, 4])
def test_ipv6_words_and_bytes(db, sample_queries, seed):
    addresses = random_addresses(sample_queries, 6, 3000, seed)
    words = numpy.array([[int(a) >> 64, int(a) & (2**64 - 1)] for a in addresses], dtype=numpy.uint64)
    packed = numpy.array([a.packed for a in addresses], dtype="S16")
    for given in (words, numpy.asfortranarray(words), numpy.repeat(words, 2, axis=0)[::2]):
        result = db.lookup_arrays(given)
        assert result["network"].dtype == numpy.uint64 and result["network"].shape == (len(addresses), 2)
        for i, network in check(db, addresses, result):
            n = int(network) if network is not None else 0
            assert result["network"][i].tolist() == [n >> 64, n & (2**64 - 1)]
        assert result["origin"].tolist() == db.lookup_many(words).tolist()
    for given in (packed, numpy.repeat(packed, 2)[::2]):
        result = db.lookup_arrays(given)
        assert result["network"].dtype == numpy.dtype("S16")
        for i, network in check(db, addresses, result):
            want = network.packed if network is not None else bytes(16)
            assert result["network"][i].ljust(16, b"\0") == want


@pytest.mark.parametrize("given", [numpy.zeros(0, dtype=numpy.uint32), numpy.zeros((0, 2), dtype=numpy.uint64),
                                   numpy.zeros(0, dtype="S16")])
def test_empty_arrays(db, given):
    result = db.lookup_arrays(given)
    assert [len(result[k]) for k in ("origin", "prefix_length", "network", "origins")] == [0, 0, 0, 0]
    assert result["origin_offsets"].tolist() == [0]


@pytest.mark.parametrize("given", [numpy.zeros(3, dtype=numpy.int32), numpy.zeros(3, dtype=numpy.float64),
                                   numpy.zeros((3, 3), dtype=numpy.uint64), numpy.zeros((3, 2), dtype=numpy.uint32),
                                   numpy.zeros(3, dtype=numpy.uint64), numpy.zeros(3, dtype="S15"),
                                   numpy.zeros((3, 1), dtype=numpy.uint32), numpy.array(["1.2.3.4"])])
def test_other_arrays_are_refused(db, given):
    with pytest.raises(TypeError, match=r"^lookup_arrays\(\) takes a uint32 array of IPv4 addresses"):
        db.lookup_arrays(given)


@pytest.mark.parametrize("given", [[1, 2], "1.2.3.4", None])
def test_not_an_array(db, given):
    with pytest.raises(TypeError, match=r"^lookup_arrays\(\) takes a NumPy array"):
        db.lookup_arrays(given)


@pytest.mark.parametrize("table", ["sample", "edge"])
def test_carried_ipv4_and_several_origins(request, table):
    """IPv6 addresses that carry IPv4 ones (::ffff:a.b.c.d, ::a.b.c.d),
    mixed with plain IPv6 ones, on the samples and on the edge table (a
    prefix of several origins, one of none, default routes): each of the
    five arrays agrees with lookup_all() of the IPv4 address, its network
    the IPv4 network in the address's block and its length 96 more."""
    db = ostrel.Database(request.getfixturevalue(f"{table}_db"))
    oracle = request.getfixturevalue(f"{table}_oracle")
    rng = random.Random(7)
    queries = [ipaddress.ip_address(q) for q in queries_around(oracle.table, 5, 1500)]
    v4 = [int(q) for q in queries if q.version == 4]
    v6 = [int(q) for q in queries if q.version == 6]
    values = [rng.choice((0xffff00000000, 0)) | a for a in v4] + v6
    rng.shuffle(values)
    words = numpy.array([[v >> 64, v & (2**64 - 1)] for v in values], dtype=numpy.uint64)
    packed = numpy.array([v.to_bytes(16, "big") for v in values], dtype="S16")
    several = 0
    for given in (words, packed):
        r = db.lookup_arrays(given)
        assert r["origin"].tolist() == db.lookup_many(words).tolist()
        offsets = r["origin_offsets"].tolist()
        assert offsets[0] == 0 and offsets[-1] == len(r["origins"])
        for i, value in enumerate(values):
            address = ipaddress.IPv6Address(value)
            carried = address.ipv4_mapped or (ipaddress.IPv4Address(value) if value < 2**32 else None)
            match = db.lookup_all(str(carried or address))
            origins = r["origins"][offsets[i]:offsets[i + 1]].tolist()
            network = (int(r["network"][i][0]) << 64 | int(r["network"][i][1]) if given is words
                       else int.from_bytes(r["network"][i].ljust(16, b"\0"), "big"))
            if match.prefix is None:
                assert (r["origin"][i], r["prefix_length"][i], network, origins) == (-1, -1, 0, []), address
                continue
            net = ipaddress.ip_network(match.prefix)
            above = 96 if carried else 0
            block = value & ~0xffffffff if carried else 0
            assert origins == sorted(match.origins), address
            assert r["origin"][i] == (min(match.origins) if match.origins else -1), address
            assert (r["prefix_length"][i], network) == (net.prefixlen + above, block | int(net.network_address)), address
            several += len(origins) > 1
    assert several > 0


@pytest.mark.parametrize("first", ["10.1.4.0", "10.2.0.0"])
def test_arrays_outlive_the_dict(edge_db, first):
    """The arrays share their memory: each stays whole and writable when the
    dict and the others are gone, also when the origins outnumber the
    addresses (10.1.0.0/16 has two)."""
    import gc

    db = ostrel.Database(edge_db)
    base = int(ipaddress.IPv4Address(first))
    addresses = numpy.arange(base, base + 1000, dtype=numpy.uint32)
    match = db.lookup_all(first)
    kept = {name: array for name, array in db.lookup_arrays(addresses).items() if name != "network"}
    gc.collect()
    db.lookup_arrays(addresses[::-1].copy())
    assert kept["origins"].tolist() == sorted(match.origins) * 1000
    assert kept["origin_offsets"].tolist() == list(range(0, 1001 * len(match.origins), len(match.origins)))
    assert kept["origin"].tolist() == [min(match.origins)] * 1000
    assert kept["prefix_length"].tolist() == [16] * 1000
    for array in kept.values():
        array[:] = 0
    assert kept["origin"].sum() == 0
