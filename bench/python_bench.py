#!/usr/bin/env python3
"""The in-process half of bench/python.sh: N random IPv4 addresses (seeded)
answered four ways in one process, each timed R times (median):

  pyasn loop         for a in addresses: pyasn_db.lookup(a)
  lookup loop        for a in addresses: db.lookup(a)
  lookup_many list   db.lookup_many(addresses)            (list of str)
  lookup_many numpy  db.lookup_many(array)                (numpy.uint32)

Checks first that every answer agrees with pyasn's.

  python_bench.py all OSTREL_DB PYASN_FILE [N] [R]
  python_bench.py WAY OSTREL_DB PYASN_FILE [N]    one way once, for /usr/bin/time
                                                   (WAY: pyasn, loop, list, numpy)
"""

import random
import statistics
import sys
import time

import numpy
import ostrel
import pyasn


def addresses(n):
    rng = random.Random(42)
    words = [rng.getrandbits(32) for _ in range(n)]
    text = ["%d.%d.%d.%d" % (w >> 24, (w >> 16) & 255, (w >> 8) & 255, w & 255) for w in words]
    return text, numpy.array(words, dtype=numpy.uint32)


def pyasn_loop(db, text):
    lookup = db.lookup
    for a in text:
        lookup(a)


def ostrel_loop(db, text):
    lookup = db.lookup
    for a in text:
        lookup(a)


def timed(fn, repeat):
    """Medians of the wall-clock and the CPU time of the process: on a
    shared machine the second is the steadier."""
    wall, cpu = [], []
    for _ in range(repeat):
        start, start_cpu = time.perf_counter(), time.process_time()
        fn()
        wall.append(time.perf_counter() - start)
        cpu.append(time.process_time() - start_cpu)
    return statistics.median(wall), statistics.median(cpu)


def main():
    way, db_path, pyasn_path = sys.argv[1:4]
    n = int(sys.argv[4]) if len(sys.argv) > 4 else 1000000
    repeat = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    text, words = addresses(n)
    if way != "all":
        if way == "pyasn":
            pyasn_loop(pyasn.pyasn(pyasn_path), text)
        else:
            db = ostrel.Database(db_path)
            {"loop": lambda: ostrel_loop(db, text), "list": lambda: db.lookup_many(text),
             "numpy": lambda: db.lookup_many(words), "arrays": lambda: db.lookup_arrays(words)}[way]()
        return
    start = time.perf_counter()
    theirs = pyasn.pyasn(pyasn_path)
    load_pyasn = time.perf_counter() - start
    start = time.perf_counter()
    db = ostrel.Database(db_path)
    open_ostrel = time.perf_counter() - start

    # The same answers, origin and prefix, before any timing.
    expected = [theirs.lookup(a) for a in text]
    assert [db.lookup(a) for a in text] == expected, "lookup differs from pyasn"
    assert db.lookup_many(text) == expected, "lookup_many (list) differs from pyasn"
    origins = db.lookup_many(words)
    assert origins.dtype == numpy.int64
    assert origins.tolist() == [-1 if asn is None else asn for asn, _ in expected], "lookup_many (numpy) differs"
    arrays = db.lookup_arrays(words)
    assert arrays["origin"].tolist() == origins.tolist(), "lookup_arrays differs from lookup_many (numpy)"
    unrouted = sum(1 for asn, _ in expected if asn is None)

    results = [
        ("pyasn loop", timed(lambda: pyasn_loop(theirs, text), repeat)),
        ("lookup loop", timed(lambda: ostrel_loop(db, text), repeat)),
        ("lookup_many list", timed(lambda: db.lookup_many(text), repeat)),
        ("lookup_many numpy", timed(lambda: db.lookup_many(words), repeat)),
        ("lookup_arrays", timed(lambda: db.lookup_arrays(words), repeat)),
    ]
    base, base_cpu = results[0][1]
    print(f"  {n:,} random IPv4 addresses ({unrouted:,} unrouted), the same answers as pyasn; "
          f"median of {repeat}; pyasn loads its table in {load_pyasn * 1000:.0f} ms, "
          f"ostrel.Database opens in {open_ostrel * 1000:.2f} ms")
    for name, (seconds, cpu) in results:
        print(f"  {name:<18} {seconds * 1000:8.1f} ms  {seconds / n * 1e9:6.1f} ns/address  "
              f"{base / seconds:6.1f} x pyasn's loop;  CPU time {cpu * 1000:8.1f} ms  {cpu / n * 1e9:6.1f} ns/address  "
              f"{base_cpu / cpu:6.1f} x")


if __name__ == "__main__":
    main()
