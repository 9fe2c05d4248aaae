"""Bad input to the package: files that are not databases, damaged
databases, malformed addresses, prefixes and AS numbers. Each gets a clear
exception, never a crash."""

import errno
import os
import pathlib
import random
import struct
import subprocess

import pytest

import ostrel
from conftest import ostrel_command


@pytest.fixture(scope="module")
def db(sample_db):
    return ostrel.Database(sample_db)


def test_database_error_is_a_value_error():
    assert issubclass(ostrel.DatabaseError, ValueError)


def test_missing_file(tmp_path):
    path = tmp_path / "none.db"
    with pytest.raises(FileNotFoundError) as caught:
        ostrel.Database(path)
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(path)


@pytest.mark.parametrize("path", ["a.db\0x", b"a.db\0x", pathlib.Path("a.db\0x"), "\0"])
def test_path_with_nul_byte(tmp_path, path):
    # A NUL would cut the name the system sees: ValueError, as open() gives.
    with pytest.raises(ValueError) as expected:
        open(path, "rb")
    with pytest.raises(ValueError) as caught:
        ostrel.Database(path)
    assert not isinstance(caught.value, ostrel.DatabaseError)
    assert str(caught.value) == str(expected.value)


def test_directory(tmp_path):
    with pytest.raises(IsADirectoryError):
        ostrel.Database(tmp_path)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_unreadable_file(tmp_path, sample_db):
    path = tmp_path / "locked.db"
    path.write_bytes(sample_db.read_bytes())
    path.chmod(0)
    with pytest.raises(PermissionError):
        ostrel.Database(path)


@pytest.mark.parametrize("content, reason", [
    (b"", "empty"),
    (b"1.0.0.0\t24\t15169\n", "a RouteViews prefix-to-AS file: build a database with 'ostrel build "),
    (b"hello\tworld\n", "not an Ostrel database"),
    (b"\x89OST\r\n\x1a\n", "cut"),
])
def test_not_a_database(tmp_path, content, reason):
    path = tmp_path / "x.db"
    path.write_bytes(content)
    with pytest.raises(ostrel.DatabaseError, match=reason) as caught:
        ostrel.Database(path)
    assert str(path) in str(caught.value)


@pytest.mark.parametrize("keep", [0.1, 0.5, 0.99])
def test_cut_file(tmp_path, sample_db, keep):
    data = sample_db.read_bytes()
    path = tmp_path / "cut.db"
    path.write_bytes(data[: int(len(data) * keep)])
    with pytest.raises(ostrel.DatabaseError, match="cut|bytes"):
        ostrel.Database(path)


def exercise(db):
    """Every call, on addresses and ASes the sample has and has not. A
    damaged table may make a per-AS call raise DatabaseError."""
    for query in ("7.66.198.0", "1.24.0.1", "203.0.113.9", "203e:25a5::1", "::1"):
        db.lookup(query)
        db.lookup_all(query)
    db.lookup_many(["7.66.198.0", "203e:25a5::1", "bogus"] * 50)
    for prefix in ("0.0.0.0/0", "::/0", "1.24.0.0/16"):
        db.lookup_all(prefix)
        db.more_specifics(prefix)
    for asn in (33115, 63280, 30950, 1):
        db.get_as_prefixes(asn)
        db.names(asn)
        for call in (db.get_as_prefixes_effective, db.get_as_size, db.get_as_size_v6):
            try:
                call(asn)
            except ostrel.DatabaseError as e:
                assert "damaged" in str(e)


def test_damaged_bytes_never_crash(tmp_path, sample_db):
    # Bytes flipped all over the file: opening may refuse it (the header
    # and directory are checked), verifying refuses it, and whatever opens
    # answers every call without reading outside the file.
    data = sample_db.read_bytes()
    rng = random.Random(7)
    positions = list(range(0, 512)) + rng.sample(range(512, len(data)), 300)
    path = tmp_path / "damaged.db"
    opened = refused = 0
    for position in positions:
        damaged = bytearray(data)
        damaged[position] ^= 1 << rng.randrange(8)
        path.write_bytes(damaged)
        with pytest.raises(ostrel.DatabaseError):
            ostrel.Database(path, verify=True)
        try:
            db = ostrel.Database(path)
        except ostrel.DatabaseError:
            refused += 1
            continue
        opened += 1
        exercise(db)
    assert opened and refused


def test_verify_is_ostrel_check(tmp_path, sample_db):
    # A table damaged with its checksums made again: verify=True finds it,
    # with the message "ostrel check" and --verify give.
    xxhash = pytest.importorskip("xxhash")
    data = bytearray(sample_db.read_bytes())
    hsize, count, esize = struct.unpack_from("<I", data, 12)[0], *struct.unpack_from("<II", data, 24)
    for i in range(count):
        kind, _, offset, length = struct.unpack_from("<IIQQ", data, hsize + i * esize)
        if kind == 0x00040005:  # the origin set of each IPv4 entry
            struct.pack_into("<I", data, offset + 4 * 3, 0xFFFFFFF0)
            struct.pack_into("<Q", data, hsize + i * esize + 40, xxhash.xxh3_64_intdigest(bytes(data[offset:offset + length])))
            break
    else:
        pytest.fail("no IPv4 entry origin sets")
    end = hsize + count * esize
    struct.pack_into("<Q", data, 32, xxhash.xxh3_64_intdigest(bytes(data[:32] + bytes(8) + data[40:end])))
    path = tmp_path / "tables.db"
    path.write_bytes(data)
    ostrel.Database(path)  # the header and directory are whole
    with pytest.raises(ostrel.DatabaseError, match="ipv4 announced table") as caught:
        ostrel.Database(path, verify=True)
    for args in (["check", str(path)], ["-d", str(path), "--verify", "lookup", "7.66.198.0"]):
        run = subprocess.run([ostrel_command()] + args, capture_output=True, text=True)
        assert (run.returncode, run.stderr) == (2, f"ostrel: {caught.value}\n"), args


def test_damaged_tables_many_bytes(tmp_path, sample_db):
    # Whole runs of a table overwritten: still answers, never crashes.
    data = sample_db.read_bytes()
    rng = random.Random(11)
    path = tmp_path / "scribbled.db"
    for _ in range(40):
        damaged = bytearray(data)
        start = rng.randrange(4096, len(data) - 4096)
        damaged[start:start + 4096] = rng.randbytes(4096)
        path.write_bytes(damaged)
        exercise(ostrel.Database(path))


@pytest.mark.parametrize("call", ["lookup", "lookup_all", "more_specifics"])
@pytest.mark.parametrize("text, reason", [
    ("", "not an IPv4 or IPv6 address"),
    ("bogus", "not an IPv4 or IPv6 address"),
    ("1.2.3", "not an IPv4 or IPv6 address"),
    ("1.2.3.256", "not an IPv4 or IPv6 address"),
    ("01.2.3.4", "not an IPv4 or IPv6 address"),
    (" 8.8.8.8", "not an IPv4 or IPv6 address"),
    ("8.8.8.8\n", "not an IPv4 or IPv6 address"),
    ("2001:::1", "'::' more than once"),
    ("2001:db8::g", "character"),
    ("fe80::1%eth0", "zone"),
    ("１.２.３.４", "not an IPv4 or IPv6 address"),
    ("8.8.8.8\udc80", "not an IPv4 or IPv6 address"),  # no UTF-8 for it
])
def test_malformed_addresses(db, call, text, reason):
    with pytest.raises(ValueError, match=reason) as caught:
        getattr(db, call)(text)
    assert repr(text) in str(caught.value)


@pytest.mark.parametrize("text, reason", [
    ("10.0.0.1/8", "host bits set"),
    ("10.0.0.0/33", "length above 32"),
    ("10.0.0.0/08", "plain decimal"),
    ("10.0.0.0/", "plain decimal"),
    ("10.0.0/8", "before the '/'"),
    ("256.0.0.0/8", "before the '/'"),
    ("/8", "before the '/'"),
    ("10.0.0.0/100", "length above 32"),
    ("10.0.0.0/3x", "plain decimal"),
    ("10.0.0.0/8/8", "plain decimal"),
    ("10.0.0.0/99999999999", "length above 32"),
    ("2001:db8::1/32", "bits set beyond the length"),
    ("2001:db8::/129", "128"),
])
@pytest.mark.parametrize("call", ["lookup_all", "more_specifics"])
def test_malformed_prefixes(db, call, text, reason):
    with pytest.raises(ValueError, match=reason) as caught:
        getattr(db, call)(text)
    assert repr(text) in str(caught.value)


def test_lookup_takes_addresses_not_prefixes(db):
    with pytest.raises(ValueError, match="a prefix, not an address"):
        db.lookup("7.66.198.0/23")


@pytest.mark.parametrize("call", ["lookup", "lookup_all", "more_specifics"])
@pytest.mark.parametrize("value", [None, 134744072, b"8.8.8.8", ["8.8.8.8"]])
def test_queries_must_be_str(db, call, value):
    if call == "lookup" and isinstance(value, int):
        # lookup() takes an int as an address too (an IPv4 one below 2**32).
        assert db.lookup(value) == db.lookup("8.8.8.8")
        return
    with pytest.raises(TypeError, match="str"):
        getattr(db, call)(value)


@pytest.mark.parametrize("call", ["get_as_prefixes", "get_as_prefixes_effective", "get_as_size", "get_as_size_v6",
                                  "names"])
@pytest.mark.parametrize("asn, error", [
    (-1, ValueError),
    (2**32, ValueError),
    (2**80, ValueError),
    ("AS", ValueError),
    ("AS-1", ValueError),
    ("4294967296", ValueError),
    ("15169.5", ValueError),
    (" 15169", ValueError),
    ("AS\udc80", ValueError),
    (True, TypeError),
    (15169.0, TypeError),
    (None, TypeError),
])
def test_malformed_as_numbers(db, call, asn, error):
    with pytest.raises(error, match="AS number"):
        getattr(db, call)(asn)


def test_unopened_objects():
    class Lazy(ostrel.Database):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="__init__"):
        Lazy()
    bare = ostrel.Database.__new__(ostrel.Database)
    for call in (lambda: bare.lookup("8.8.8.8"), lambda: bare.lookup_many(["8.8.8.8"]),
                 lambda: bare.get_as_prefixes(1), lambda: repr(bare)):
        with pytest.raises((ValueError, TypeError)):
            call()


def test_methods_refuse_other_objects():
    with pytest.raises(TypeError):
        ostrel.Database.lookup(object(), "8.8.8.8")
    with pytest.raises(TypeError):
        ostrel.Database.lookup_many(object(), ["8.8.8.8"])
