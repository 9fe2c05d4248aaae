#!/usr/bin/python3
"""Checks Cisco IOS prefix lists written by "ostrel pflist" against the
announcements of a RouteViews prefix-to-AS file, read here on its own.

  check-pflist.py PFX2AS.gz AS[,AS...] LIST.conf...

The expected set is every prefix of the file whose AS field names one of the
ASes (origins joined by "_", AS sets by ","). Each list is read as IOS reads
it: "ip prefix-list NAME seq N permit|deny P [ge G] [le L]", where "P le L"
matches lengths len to L, "P ge G" G to 32, "P ge G le L" G to L, "P" len
only; the first rule that matches a prefix decides, and no match denies. A
list passes when every expected prefix is permitted and nothing else is:
each permit rule is expanded into every prefix it matches (every length of
its range), and each such prefix must be expected and decided by that rule
or an earlier permit. Prints the counts; exit status 1 on any difference.
"""
import gzip
import ipaddress
import sys


def announced(path, ases):
    expected = set()
    with gzip.open(path, "rt") as f:
        for line in f:
            fields = line.split()
            if len(fields) != 3 or ipaddress.ip_address(fields[0]).version != 4:
                continue
            origins = set(fields[2].replace(",", "_").split("_"))
            if origins & ases:
                expected.add((int(ipaddress.IPv4Address(fields[0])), int(fields[1])))
    return expected


def rules_of(path):
    rules = []
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0] != "ip" or words[1] != "prefix-list":
                continue
            if words[3] != "seq" or words[5] not in ("permit", "deny"):
                raise SystemExit(f"{path}: line {number}: not a rule: {line.strip()}")
            net = ipaddress.IPv4Network(words[6])
            length = net.prefixlen
            bounds = dict(zip(words[7::2], (int(w) for w in words[8::2])))
            lo = bounds.get("ge", length)
            hi = bounds.get("le", 32 if "ge" in bounds else length)
            if not (length <= lo <= hi <= 32) or ("ge" in bounds and bounds["ge"] <= length) or \
                    ("le" in bounds and bounds["le"] <= length):
                raise SystemExit(f"{path}: line {number}: bounds IOS refuses: {line.strip()}")
            rules.append((words[5] == "permit", int(net.network_address), length, lo, hi))
    return rules


def first_match(rules, network, length):
    for permit, rnet, rlen, lo, hi in rules:
        if lo <= length <= hi and (rlen == 0 or network >> (32 - rlen) == rnet >> (32 - rlen)):
            return permit
    return False


def check(path, expected):
    rules = rules_of(path)
    # Every prefix a permit rule matches, each then decided by the first
    # rule that matches it: together, everything the list accepts.
    budget = 4 * len(expected) + 1000
    matched = set()
    for index, (permit, rnet, rlen, lo, hi) in enumerate(rules):
        if not permit:
            continue
        for length in range(lo, hi + 1):
            count = 1 << (length - rlen)
            budget -= count
            if budget < 0:
                print(f"{path}: rule {index + 1} accepts far more prefixes than announced")
                return False
            step = 1 << (32 - length)
            matched.update((rnet + k * step, length) for k in range(count))
    accepted = {p for p in matched if first_match(rules, *p)}
    extra = accepted - expected
    missing = expected - accepted
    ok = not extra and not missing
    print(f"{path}: {len(rules)} lines, accept {len(expected) - len(missing)} of {len(expected)} announcements, "
          f"{len(extra)} other prefixes, {len(missing)} missing: {'ok' if ok else 'DIFFERENT'}")
    for network, length in sorted(extra)[:5]:
        print(f"  accepts {ipaddress.IPv4Address(network)}/{length}, not announced")
    for network, length in sorted(missing)[:5]:
        print(f"  misses {ipaddress.IPv4Address(network)}/{length}")
    return ok


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    ases = set(sys.argv[2].split(","))
    expected = announced(sys.argv[1], ases)
    print(f"{len(ases)} ASes announce {len(expected)} IPv4 prefixes in {sys.argv[1]}")
    ok = all([check(path, expected) for path in sys.argv[3:]])
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
