#!/usr/bin/env python3
"""Writes a synthetic set of validated ROA payloads (VRPs) over RouteViews
prefix-to-AS tables, as rpki-client JSON (and optionally Routinator CSV).

  gen-vrps.py [--seed S] [--count N] [--csv OUT.csv] [--buildtime T] OUT.json PFX2AS...

Each PFX2AS file is a RouteViews prefix-to-AS table of either family (gzip or
plain: "network<TAB>length<TAB>AS field"). For each announced prefix, by its
first origin, the generator draws one of:

  75%   a VRP of that prefix and AS, maxLength the prefix length (valid)
   8%   the same with maxLength wider than the prefix (up to /24, /48)
   3%   a VRP of a shorter covering prefix with maxLength the prefix's own
         length (valid through the cover)
   5%   a VRP with another AS (invalid, reason as)
   1%   a VRP of AS 0 (invalid: AS 0 never validates)
   8%   none (not found, unless another prefix's VRP covers it)

and, for 2% of the prefixes shorter than the family's /24 or /48, a VRP of
the prefix with maxLength the length itself and the prefix's AS, so that
announced more-specifics of it are too long (invalid, reason length). With
--count the set is cut down to N VRPs, drawn evenly. The same seed and inputs
always give the same bytes.
"""
import argparse
import csv
import gzip
import ipaddress
import json
import random
import sys


def open_text(path):
    with open(path, "rb") as f:
        head = f.read(2)
    return gzip.open(path, "rt") if head == b"\x1f\x8b" else open(path)


def read_table(path):
    """(network, length, first origin) of each record with a plain origin."""
    with open_text(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) != 3:
                continue
            origin = fields[2].replace(",", "_").split("_")[0]
            if not origin.isdigit():
                continue
            yield ipaddress.ip_network(f"{fields[0]}/{fields[1]}"), int(origin)


def vrps_of(network, origin, rng, ases):
    width = network.max_prefixlen
    wide = 24 if width == 32 else 48
    length = network.prefixlen
    draw = rng.random()
    if draw < 0.75:
        out = [(network, length, origin)]
    elif draw < 0.83:
        out = [(network, max(length, min(width, wide, length + rng.randint(1, 8))), origin)]
    elif draw < 0.86 and length > 8:
        cover = network.supernet(new_prefix=max(0, length - rng.randint(1, 4)))
        out = [(cover, length, origin)]
    elif draw < 0.91:
        other = rng.choice(ases)
        out = [(network, length, other if other != origin else origin + 1)]
    elif draw < 0.92:
        out = [(network, width if rng.random() < 0.5 else length, 0)]
    else:
        out = []
    if length < wide and rng.random() < 0.02:
        out.append((network, length, origin))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=0, help="at most this many VRPs")
    parser.add_argument("--csv", help="also write the VRPs as Routinator CSV to this file")
    parser.add_argument("--buildtime", default="2015-11-01T00:00:00Z")
    parser.add_argument("output")
    parser.add_argument("tables", nargs="+")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    routes = [r for path in args.tables for r in read_table(path)]
    ases = sorted({origin for _, origin in routes}) or [64496]
    vrps = set()
    for network, origin in routes:
        vrps.update(vrps_of(network, origin, rng, ases))
    ordered = sorted(vrps, key=lambda v: (v[0].version, v[0].network_address, v[0].prefixlen, v[2], v[1]))
    if args.count and len(ordered) > args.count:
        keep = sorted(rng.sample(range(len(ordered)), args.count))
        ordered = [ordered[i] for i in keep]

    tas = ["afrinic", "apnic", "arin", "lacnic", "ripe"]
    roas = [{"asn": asn, "prefix": str(net), "maxLength": max_length, "ta": tas[i % 5], "expires": 1446940800}
            for i, (net, max_length, asn) in enumerate(ordered)]
    document = {"metadata": {"buildtime": args.buildtime, "roas": len(roas), "generator": "gen-vrps.py"},
                "roas": roas}
    with open(args.output, "w") as f:
        json.dump(document, f, separators=(",", ":"))
        f.write("\n")
    if args.csv:
        with open(args.csv, "w", newline="") as f:
            writer = csv.writer(f, lineterminator="\n")
            writer.writerow(["ASN", "IP Prefix", "Max Length", "Trust Anchor"])
            for roa in roas:
                writer.writerow([f"AS{roa['asn']}", roa["prefix"], roa["maxLength"], roa["ta"]])
    print(f"{args.output}: {len(roas)} VRPs over {len(routes)} announced prefixes", file=sys.stderr)


if __name__ == "__main__":
    main()
