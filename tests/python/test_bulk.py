"""lookup_many() gives what lookup() gives, for every form of input, and
threads calling at once get the same answers as one thread."""

import ipaddress
import itertools
import random
import threading

import numpy
import pytest

import ostrel


@pytest.fixture(scope="module")
def db(sample_db):
    return ostrel.Database(sample_db)


MALFORMED = ["", "bogus", "1.2.3", "1.2.3.4/32", "01.2.3.4", " 1.2.3.4", "1.2.3.4\n", "2001:::1", "fe80::1%eth0",
             "１.２.３.４", "\udc80"]

# Items that are neither a str nor an address object: lookup_many() refuses
# the call with TypeError naming the item's index and type.
NOT_ADDRESSES = [None, b"1.2.3.4", bytearray(b"::1"), float("nan"), 1.5, ("1.2.3.4",), True, object()]

# Address objects: ints (IPv4 below 2**32, else IPv6) and ipaddress addresses.
ADDRESS_OBJECTS = [16909060, 0, 2**32 - 1, 2**32, 2**128 - 1, int(ipaddress.ip_address("2001:db8::1")),
                   ipaddress.IPv4Address("8.8.8.8"), ipaddress.IPv6Address("::1"),
                   ipaddress.IPv6Address("2001:db8::1")]


def single(db, item):
    """What lookup_many gives for one item: lookup(), None for a malformed str."""
    try:
        return db.lookup(item)
    except ValueError:
        if isinstance(item, str):
            return None
        raise


def test_list_of_str_equals_lookup(db, sample_queries):
    assert db.lookup_many(sample_queries) == [db.lookup(q) for q in sample_queries]


@pytest.mark.parametrize("make", [list, tuple, iter, lambda xs: (x for x in xs), dict.fromkeys],
                         ids=["list", "tuple", "iterator", "generator", "dict"])
def test_any_iterable_with_malformed_items(db, sample_queries, make):
    # Malformed items among good ones, in every position: each gets None,
    # the others their answer, in order.
    items = []
    for i, query in enumerate(sample_queries[:2000]):
        items.append(query)
        if i % 97 == 0:
            items.append(MALFORMED[i // 97 % len(MALFORMED)])
    items = list(dict.fromkeys(items))  # once each, as a dict's keys are
    answers = db.lookup_many(make(items))
    assert answers == [single(db, item) for item in items]
    assert answers.count(None) >= len(MALFORMED) - 1


@pytest.mark.parametrize("items", [[], ["bogus"], ["8.8.8.8"], ["::"], MALFORMED, ADDRESS_OBJECTS])
def test_small_inputs(db, items):
    assert db.lookup_many(items) == [single(db, item) for item in items]


def address_text(item):
    """The str of an address object: an int below 2**32 is IPv4, else IPv6."""
    if isinstance(item, int):
        return str(ipaddress.IPv4Address(item) if item < 2**32 else ipaddress.IPv6Address(item))
    return str(item)


def test_ints_and_ipaddress_objects_are_addresses(db, sample_queries):
    # Each object gets what its text gets, in lookup_many() and lookup().
    rng = random.Random(4)
    items = []
    for q in sample_queries[:3000]:
        address = ipaddress.ip_address(q)
        items.append(rng.choice([int(address), address, q]) if address.version == 4 or int(address) >= 2**32
                     else address)
    items += ADDRESS_OBJECTS
    want = [db.lookup(address_text(item)) for item in items]
    assert db.lookup_many(items) == want
    assert [db.lookup(item) for item in items] == want
    assert db.lookup_many(tuple(items)) == want


@pytest.mark.parametrize("item", NOT_ADDRESSES, ids=repr)
@pytest.mark.parametrize("at", [0, 5, 700])
def test_an_item_of_another_type_is_refused_naming_it(db, item, at):
    items = ["8.8.8.8"] * 1000
    items[at] = item
    with pytest.raises(TypeError, match=rf"^lookup_many\(\): item {at} is a {type(item).__name__}, not an address"):
        db.lookup_many(items)
    with pytest.raises(TypeError, match=r"^an address must be a str, an int or an ipaddress address, not "):
        db.lookup(item)


@pytest.mark.parametrize("number", [-1, -2**64, 2**128, 2**200])
def test_an_int_beyond_the_addresses_is_refused(db, number):
    with pytest.raises(ValueError, match=rf"^lookup_many\(\): item 1: the int {number} is no address"):
        db.lookup_many([1, number])
    with pytest.raises(ValueError, match=rf"^lookup\(\): the int {number} is no address"):
        db.lookup(number)


def test_numpy_ipv4_equals_lookup(db, sample_queries):
    v4 = [q for q in sample_queries if ":" not in q]
    array = numpy.array([int(ipaddress.IPv4Address(q)) for q in v4], dtype=numpy.uint32)
    expected = [db.lookup(q)[0] for q in v4]
    origins = db.lookup_many(array)
    assert origins.dtype == numpy.int64 and origins.shape == (len(v4),)
    assert origins.tolist() == [-1 if e is None else e for e in expected]
    # Byte-swapped, strided and read-only arrays answer the same.
    assert db.lookup_many(array.astype(">u4")).tolist() == origins.tolist()
    assert db.lookup_many(numpy.repeat(array, 2)[::2]).tolist() == origins.tolist()
    array.setflags(write=False)
    assert db.lookup_many(array).tolist() == origins.tolist()


def test_numpy_ipv6_equals_lookup(db, sample_queries):
    v6 = [q for q in sample_queries if ":" in q]
    values = [int(ipaddress.IPv6Address(q)) for q in v6]
    array = numpy.array([[v >> 64, v & (2**64 - 1)] for v in values], dtype=numpy.uint64)
    expected = [db.lookup(q)[0] for q in v6]
    assert db.lookup_many(array).tolist() == [-1 if e is None else e for e in expected]
    assert db.lookup_many(numpy.asfortranarray(array)).tolist() == [-1 if e is None else e for e in expected]


def test_numpy_arrays_of_text_are_iterables(db, sample_queries):
    for array in (numpy.array(sample_queries[:300] + ["bogus"]),
                  numpy.array(sample_queries[:300] + ["bogus", 16909060], dtype=object)):
        assert db.lookup_many(array) == [single(db, x if isinstance(x, int) else str(x)) for x in array]
    with pytest.raises(TypeError, match=r"^lookup_many\(\): item 301 is a NoneType"):
        db.lookup_many(numpy.array(sample_queries[:300] + ["bogus", None], dtype=object))


def test_numpy_prefix_without_origin_is_minus_one(edge_db):
    edge = ostrel.Database(edge_db)
    array = numpy.array([int(ipaddress.IPv4Address(a)) for a in ("10.1.2.1", "10.1.0.1", "192.0.2.1")],
                        dtype=numpy.uint32)
    assert edge.lookup_many(array).tolist() == [-1, 64500, 4200000000]
    assert edge.lookup_many(numpy.zeros((0, 2), dtype=numpy.uint64)).tolist() == []


@pytest.mark.parametrize("bad, error", [
    ("8.8.8.8", TypeError),
    (b"8.8.8.8", TypeError),
    (12, TypeError),
    (numpy.zeros(3, dtype=numpy.int64), TypeError),
    (numpy.zeros(3, dtype=numpy.uint64), TypeError),
    (numpy.zeros((3, 3), dtype=numpy.uint64), TypeError),
    (numpy.zeros((3, 1), dtype=numpy.uint32), TypeError),
    (numpy.zeros(3, dtype=numpy.float64), TypeError),
])
def test_bulk_arguments_refused(db, bad, error):
    with pytest.raises(error):
        db.lookup_many(bad)


def test_generator_failure_propagates(db):
    def addresses():
        yield "8.8.8.8"
        raise RuntimeError("source failed")

    with pytest.raises(RuntimeError, match="source failed"):
        db.lookup_many(addresses())


def test_threads_get_the_same_answers(sample_db, sample_queries):
    db = ostrel.Database(sample_db)
    fresh = ostrel.Database(sample_db)
    v4 = numpy.array([int(ipaddress.IPv4Address(q)) for q in sample_queries if ":" not in q], dtype=numpy.uint32)
    expected = [db.lookup(q) for q in sample_queries]
    expected_v4 = db.lookup_many(v4).tolist()
    failures = []

    def work(k):
        try:
            # The fresh database makes its kept answers while the threads race.
            for target in (fresh, db):
                for round_ in range(3):
                    if (k + round_) % 3 == 0:
                        got = [target.lookup(q) for q in sample_queries]
                    elif (k + round_) % 3 == 1:
                        got = target.lookup_many(sample_queries)
                    else:
                        got = target.lookup_many(iter(sample_queries))
                    if got != expected:
                        failures.append((k, "lookups"))
                    if target.lookup_many(v4).tolist() != expected_v4:
                        failures.append((k, "numpy"))
        except Exception as e:  # pragma: no cover - reported below
            failures.append((k, repr(e)))

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_objects_holding_arrays(db, sample_queries):
    # What holds an array (__array__, as a pandas column does) is answered
    # as the array it holds.
    class Column:
        def __init__(self, values):
            self.values = values

        def __array__(self, dtype=None):
            return self.values

        def __iter__(self):
            return iter(self.values.tolist())

    v4 = [q for q in sample_queries if ":" not in q][:500]
    numbers = numpy.array([int(ipaddress.IPv4Address(q)) for q in v4], dtype=numpy.uint32)
    assert db.lookup_many(Column(numbers)).tolist() == db.lookup_many(numbers).tolist()
    texts = numpy.array(v4 + ["bogus"], dtype=object)
    assert db.lookup_many(Column(texts)) == [single(db, q) for q in texts]


def test_pandas_columns(db, sample_queries):
    pandas = pytest.importorskip("pandas")
    v4 = [q for q in sample_queries if ":" not in q][:500]
    frame = pandas.DataFrame({"address": v4 + ["bogus"],
                              "number": [int(ipaddress.IPv4Address(q)) for q in v4] + [0]})
    frame["number"] = frame["number"].astype("uint32")
    assert db.lookup_many(frame["address"]) == [single(db, q) for q in frame["address"]]
    expected = [e if e is not None else -1 for e, _ in (db.lookup(q) for q in v4)] + [db.lookup_many(
        numpy.zeros(1, dtype=numpy.uint32))[0]]
    assert db.lookup_many(frame["number"]).tolist() == expected


class Text(str):
    """A str subclass: its instances keep their characters apart from the object."""


def mixed_items(rng, queries, count):
    """Random items of every kind lookup_many meets: addresses of both
    families from the table, texts near an address (one character changed,
    dropped or added), prefixes, non-ASCII and surrogate texts, str
    subclasses and non-str objects."""
    alphabet = "0123456789.:/abcdef x%\n"
    items = []
    for _ in range(count):
        kind = rng.randrange(10)
        base = rng.choice(queries)
        if kind < 3:
            item = base
        elif kind == 3:
            at = rng.randrange(len(base) + 1)
            item = base[:at] + rng.choice(alphabet + "\u00e9\uff10\udc80") + base[at + 1:]
        elif kind == 4:
            at = rng.randrange(len(base))
            item = base[:at] + base[at + 1:]
        elif kind == 5:
            item = "".join(rng.choice(alphabet) for _ in range(rng.randrange(18)))
        elif kind == 6:
            item = f"{base}/{rng.randrange(130)}"
        elif kind == 7:
            item = Text(rng.choice([base, base + "\u00e9", base[:-1]]))
        elif kind == 8:
            item = rng.choice(["%d.%d.%d.%d" % tuple(rng.randrange(300) for _ in range(4)),
                               "%d.%d.%d.%d" % tuple(rng.randrange(256) for _ in range(4)),
                               "::ffff:%d.%d.%d.%d" % tuple(rng.randrange(256) for _ in range(4)),
                               "0%d.1.2.3" % rng.randrange(10), "\u00e9" * rng.randrange(1, 9)])
        else:
            item = rng.choice(ADDRESS_OBJECTS + [ipaddress.ip_address(base)])
        items.append(item)
    return items


def test_dotted_quads_at_every_boundary(db):
    # Every dotted quad of the octet texts at the edges of what an octet may
    # be (leading zeros, 255 and 256, four digits, empty), with a NUL byte,
    # a blank or a fifth octet after some: lookup_many parses them as
    # lookup() does.
    octets = ["0", "00", "01", "1", "9", "10", "99", "100", "199", "200", "249", "250", "255", "256", "259",
              "260", "299", "300", "999", "1000", ""]
    items = [".".join(quad) for quad in itertools.product(octets, repeat=4)]
    items += [text + tail for text in items[::97] for tail in ("\0", " ", ".", ".1", "0")]
    assert db.lookup_many(items) == [single(db, item) for item in items]


def test_mixed_items_equal_lookup_one_by_one(db, sample_queries):
    # A property against the one-item call: for random mixtures of good and
    # bad items, in lists long enough to be walked in batches without the
    # GIL and short enough not to be, each item gets what lookup() gives.
    rng = random.Random(20140513)
    for round_ in range(40):
        items = mixed_items(rng, sample_queries, rng.choice([1, 7, 100, 511, 512, 3000]))
        expected = [single(db, item) for item in items]
        assert db.lookup_many(items) == expected, f"round {round_}"
        assert db.lookup_many(tuple(items)) == expected, f"round {round_}"


def test_list_changed_by_another_thread(db, sample_queries):
    # While lookup_many answers a list, another thread replaces, removes and
    # adds its items (and drops the only references to them): the call never
    # crashes and gives an answer of the right form for each item it saw.
    items = [Text(q) if i % 5 == 0 else q for i, q in enumerate(sample_queries * 4)]
    stop = threading.Event()

    def mutate():
        rng = random.Random(7)
        while not stop.is_set():
            at = rng.randrange(len(items))
            choice = rng.randrange(4)
            if choice == 0:
                items[at] = "%d.%d.%d.%d" % tuple(rng.randrange(256) for _ in range(4))
            elif choice == 1:
                items[at] = rng.choice(sample_queries) + ""
            elif choice == 2 and len(items) > 1000:
                del items[at:at + rng.randrange(1, 50)]
            else:
                items[at:at] = [rng.choice(sample_queries) for _ in range(rng.randrange(1, 50))]

    thread = threading.Thread(target=mutate)
    thread.start()
    try:
        for _ in range(30):
            for answer in db.lookup_many(items):
                assert answer is None or (isinstance(answer, tuple) and len(answer) == 2)
    finally:
        stop.set()
        thread.join()
    assert db.lookup_many(items) == [single(db, item) for item in items]
