#!/usr/bin/env python3
"""Turns an AS names file into the AS catalogue's JSON document.

  asnames-to-catalogue.py ASNAMES.json.gz [ROUTEVIEWS.gz] > catalogue.json

ASNAMES maps AS numbers (as strings) to one text "NAME - Organisation, CC";
some texts lack the " - ", the organisation or the country code, so the split
is: the country code is the text after the last ", " when it is two letters;
the name is the text before the first " - ", or else the first word when it
is an upper-case handle (the rest is the organisation), or else the whole
text. ASes that originate prefixes in ROUTEVIEWS but have no name get a
record with the number alone.
"""
import gzip
import json
import re
import sys

HANDLE = re.compile(r"^[A-Z0-9][A-Z0-9_.-]*$")
DIGITS = re.compile(rb"[0-9]+")


def split(text):
    cc = ""
    head, sep, tail = text.rpartition(", ")
    if sep and re.fullmatch(r"[A-Za-z]{2}", tail):
        text, cc = head, tail
    name, sep, org = text.partition(" - ")
    if not sep:
        first, _, rest = text.partition(" ")
        if rest and HANDLE.match(first):
            name, org = first, rest
        else:
            name, org = text, ""
    return name.strip(), org.strip(), cc


def main():
    with gzip.open(sys.argv[1], "rt", encoding="utf-8") as f:
        names = json.load(f)
    records = {}
    for number, text in names.items():
        n = int(number)
        if 0 <= n <= 0xFFFFFFFF:
            name, org, cc = split(text)
            records[n] = {"number": n, "name": name, "org": org, "countryCode": cc}
    if len(sys.argv) > 2:
        with gzip.open(sys.argv[2], "rb") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 3:
                    for m in DIGITS.findall(fields[2]):
                        n = int(m)
                        if n <= 0xFFFFFFFF and n not in records:
                            records[n] = {"number": n}
    json.dump({"ASes": [records[n] for n in sorted(records)]}, sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
