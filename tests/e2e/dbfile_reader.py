#!/usr/bin/env python3
"""An independent reader and writer of the Ostrel database file, written from
docs/ostrel-db-format.md alone (Python 3 and the xxhash module: Debian's
python3-xxhash).

  dbfile_reader.py dump FILE         the header, the directory and the
                                     provenance as text, then "verify ok" or
                                     the damaged parts; status 0, 1 when
                                     damaged, 2 when refused at open
  dbfile_reader.py names FILE        the AS names, one line per record:
                                     number, name, organisation, country,
                                     separated by tabs
  dbfile_reader.py lookup FILE DATE QUERY...
                                     a database of several dates: the
                                     answers as of DATE from the history
                                     sections, as "ostrel lookup --at" gives
                                     them
  dbfile_reader.py write FILE SEED   a valid file as a later minor version
                                     might write it: longer header and
                                     entries, reserved fields set, unknown
                                     flags, extra zero bytes between sections

The dump's lines are those of the library's dbfile-tool for the same file.
"""
import datetime
import json
import random
import struct
import sys

import xxhash

MAGIC = b"\x89OST\r\n\x1a\n"
FAMILY_KINDS = {0x0001: "entries", 0x0002: "origin-set offsets", 0x0003: "origin-set elements",
                0x0004: "entry lengths", 0x0005: "entry origin sets", 0x0006: "entry parents",
                0x0010: "longest-match direct array", 0x0011: "longest-match nodes",
                0x0012: "longest-match leaves", 0x0020: "AS numbers", 0x0021: "AS prefix offsets",
                0x0022: "AS prefix indices", 0x0040: "history entries", 0x0041: "history entry lengths",
                0x0042: "history entry parents", 0x0043: "history run offsets", 0x0044: "history runs",
                0x0045: "history origin-set offsets", 0x0046: "history origin-set elements"}
COMMON_KINDS = {0x0001: "provenance", 0x0100: "AS name records", 0x0101: "AS name text", 0x0200: "history dates"}
ELEMENT_SIZES = {0x00000001: 1, 0x00000100: 16, 0x00000101: 1, 0x00000200: 8}
FAMILY_SIZES = {0x0001: {4: 4, 6: 16}, 0x0002: 4, 0x0003: 4, 0x0004: 1, 0x0005: 4, 0x0006: 4, 0x0010: 4,
                0x0011: 24, 0x0012: 4, 0x0020: 4, 0x0021: 4, 0x0022: 4, 0x0040: {4: 4, 6: 16}, 0x0041: 1,
                0x0042: 4, 0x0043: 4, 0x0044: 12, 0x0045: 4, 0x0046: 4}
HISTORY_DATES = 0x00000200
for _kind, _size in FAMILY_SIZES.items():
    for _family in (4, 6):
        ELEMENT_SIZES[_family << 16 | _kind] = _size[_family] if isinstance(_size, dict) else _size
AS_NAME_RECORDS = 0x00000100
AS_NAME_TEXT = 0x00000101
PROVENANCE = 0x00000001
REQUIRED = 1


def xxh3(data):
    return xxhash.xxh3_64_intdigest(bytes(data))


def name_of(section_type):
    family, kind = section_type >> 16, section_type & 0xFFFF
    if family == 0 and kind in COMMON_KINDS:
        return COMMON_KINDS[kind]
    if family in (4, 6) and kind in FAMILY_KINDS:
        return "ipv%d %s" % (family, FAMILY_KINDS[kind])
    return "type 0x%08x" % section_type


def known(section_type):
    return not name_of(section_type).startswith("type ")


class Refused(Exception):
    pass


def read(data):
    """The header fields and the directory of data, checked as the document's
    "Checks at open" list them; raises Refused."""
    size = len(data)
    if size == 0:
        raise Refused("empty file")
    if data[:8] != MAGIC[:min(size, 8)]:
        raise Refused("no magic number")
    if size < 64:
        raise Refused("cut inside the header")
    major, minor, hsize, fsize, count, esize, checksum = struct.unpack_from("<HHIQIIQ", data, 8)
    if major != 1:
        raise Refused("major version %d" % major)
    for value in (hsize, esize):
        if value % 8 or not 64 <= value <= 4096:
            raise Refused("header or entry size %d" % value)
    if count > 65536:
        raise Refused("section count %d" % count)
    dend = hsize + count * esize
    if dend > size:
        raise Refused("cut inside the directory")
    if xxh3(data[:32] + bytes(8) + data[40:dend]) != checksum:
        raise Refused("header checksum mismatch")
    if fsize != size:
        raise Refused("file size %d, header gives %d" % (size, fsize))
    sections, seen, end = [], set(), dend
    for i in range(count):
        stype, flags, offset, length, elements, esz, _, sum_ = struct.unpack_from("<IIQQQIIQ", data, hsize + i * esize)
        if stype == 0:
            raise Refused("type 0")
        if offset % 64 or offset < dend or offset > size or length > size - offset:
            raise Refused("section %d out of place" % i)
        if esz == 0 or length % esz or length // esz != elements:
            raise Refused("section %d: count and size" % i)
        if offset < end or stype in seen:
            raise Refused("section %d: overlap or repeated type" % i)
        if stype in ELEMENT_SIZES and ELEMENT_SIZES[stype] != esz:
            raise Refused("section %d: element size" % i)
        if not known(stype) and flags & REQUIRED:
            raise Refused("section %d: unknown and required" % i)
        seen.add(stype)
        end = offset + length
        sections.append(dict(index=i, type=stype, flags=flags, offset=offset, length=length, count=elements,
                             element_size=esz, checksum=sum_))
    if PROVENANCE not in seen:
        raise Refused("no provenance")
    return dict(major=major, minor=minor, size=size, dend=dend, sections=sections)


def iso_date(value):
    """Whether value is a calendar date written YYYY-MM-DD."""
    try:
        return isinstance(value, str) and len(value) == 10 and datetime.date.fromisoformat(value) is not None
    except ValueError:
        return False


def provenance_damage(text):
    """Why the provenance text is damaged, or None (the document's table)."""
    try:
        doc = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return "not a JSON object"
    if not isinstance(doc, dict):
        return "not a JSON object"

    def number(obj, key):
        v = obj.get(key) if isinstance(obj, dict) else None
        return isinstance(v, int) and not isinstance(v, bool) and 0 <= v < 2**53

    def string(obj, key):
        return isinstance(obj.get(key), str)

    if not number(doc, "version") or doc["version"] == 0:
        return "no version"
    if doc["version"] != 1:
        return None
    figures = doc.get("figures")
    prefixes = figures.get("prefixes") if isinstance(figures, dict) else None
    ok = (string(doc, "tool") and string(doc, "built") and isinstance(doc.get("inputs"), list)
          and all(number(figures, k) for k in ("records", "skipped_lines", "origin_ases"))
          and all(number(prefixes, k) for k in ("ipv4", "ipv6")))
    for item in doc.get("inputs") or []:
        ok = ok and isinstance(item, dict) and string(item, "name") and number(item, "size") and string(item, "kind")
        ok = ok and string(item, "xxh3") and len(item["xxh3"]) == 16 and all(c in "0123456789abcdef" for c in item["xxh3"])
        ok = ok and isinstance(item.get("partial", False), bool)
        ok = ok and ("date" not in item or (iso_date(item["date"]) and item.get("dateFrom") in ("name", "mrt", "option")))
    ok = ok and ("date" not in doc or iso_date(doc["date"]))
    if ok and "mrt" in figures:
        mrt = figures["mrt"]
        ok = (all(number(mrt, k) for k in ("records", "rib_entries", "min_peers", "default_routes_left_out",
                                            "few_peers_left_out"))
              and isinstance(mrt.get("default_routes"), bool))
    return None if ok else "bad provenance"


def dump(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        info = read(data)
    except Refused as e:
        print("refused")
        print("%s: %s" % (path, e), file=sys.stderr)
        return 2
    print("version %d.%d" % (info["major"], info["minor"]))
    print("size %d" % info["size"])
    print("sections %d" % len(info["sections"]))
    for s in info["sections"]:
        print("section %d type=0x%08x flags=0x%08x offset=%d length=%d count=%d element_size=%d checksum=0x%016x name=%s"
              % (s["index"], s["type"], s["flags"], s["offset"], s["length"], s["count"], s["element_size"],
                 s["checksum"], name_of(s["type"])))
    prov = next(s for s in info["sections"] if s["type"] == PROVENANCE)
    text = data[prov["offset"]:prov["offset"] + prov["length"]]
    try:
        shown = json.dumps(json.loads(text.decode("utf-8")), sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    except (UnicodeDecodeError, ValueError):
        shown = "undecodable"
    print("provenance " + shown)

    damage = []

    def gap(start, stop, where):
        for at in range(start, stop):
            if data[at]:
                damage.append("%s: byte at offset %d (padding %s) is not zero" % (path, at, where))
                return

    end, where, intact = info["dend"], "after the directory", True
    for s in info["sections"]:
        gap(end, s["offset"], where)
        if xxh3(data[s["offset"]:s["offset"] + s["length"]]) != s["checksum"]:
            damage.append("%s: section %d (%s) at offset %d: checksum mismatch"
                          % (path, s["index"], name_of(s["type"]), s["offset"]))
            intact = intact and s["type"] != PROVENANCE
        end, where = s["offset"] + s["length"], "after section %d" % s["index"]
    gap(end, info["size"], where)
    why = intact and provenance_damage(text)
    if why:
        damage.append("%s: section %d (provenance) at offset %d: %s" % (path, prov["index"], prov["offset"], why))
    for line in damage:
        print(line)
    if not damage:
        print("verify ok")
    return 1 if damage else 0


def write(path, seed):
    rnd = random.Random(seed)
    hsize, esize = rnd.choice([64, 72, 128, 256]), rnd.choice([64, 80, 128])
    types = {PROVENANCE}
    for _ in range(rnd.randrange(8)):
        family = rnd.choice([0, 4, 6, 9])
        kind = rnd.choice(list(COMMON_KINDS if family == 0 else FAMILY_KINDS) + [0x7777])
        types.add(family << 16 | kind)
    provenance = json.dumps({
        "version": 1, "tool": "dbfile_reader.py", "built": "2015-11-02T08:14:03Z", "later key": [1, {"x": None}],
        "inputs": [{"name": "r\u00e9seau %d" % i, "size": rnd.randrange(2**53), "kind": "routeviews-pfx2as",
                    "xxh3": "%016x" % rnd.getrandbits(64)} for i in range(rnd.randrange(3))],
        "figures": {"records": 5, "skipped_lines": 1, "prefixes": {"ipv4": 3, "ipv6": 2}, "origin_ases": 4,
                    "later figure": 7}}, ensure_ascii=False).encode("utf-8")
    contents = []
    for t in sorted(types, key=lambda t: rnd.random()):
        if t == PROVENANCE:
            contents.append((t, provenance, 1))
        else:
            esz = ELEMENT_SIZES.get(t) or rnd.choice([1, 4, 8, 24])
            contents.append((t, bytes(rnd.getrandbits(8) for _ in range(esz * rnd.randrange(40))), esz))
    dend = hsize + len(contents) * esize
    offset, placed = -(-dend // 64) * 64, []
    for t, body, esz in contents:
        offset += 64 * rnd.randrange(3)
        placed.append((t, body, esz, offset))
        offset = -(-(offset + len(body)) // 64) * 64
    size = placed[-1][3] + len(placed[-1][1]) + rnd.randrange(100)
    data = bytearray(size)
    struct.pack_into("<8sHHIQII", data, 0, MAGIC, 1, rnd.randrange(1, 100), hsize, size, len(placed), esize)
    data[40:hsize] = bytes(rnd.getrandbits(8) for _ in range(hsize - 40))  # reserved: ignored
    for i, (t, body, esz, at) in enumerate(placed):
        flags = rnd.getrandbits(32) & ~REQUIRED | (REQUIRED if known(t) and rnd.random() < 0.5 else 0)
        struct.pack_into("<IIQQQIIQ", data, hsize + i * esize, t, flags, at, len(body), len(body) // esz, esz,
                         rnd.getrandbits(32), xxh3(body))
        e = hsize + i * esize + 48
        data[e:hsize + (i + 1) * esize] = bytes(rnd.getrandbits(8) for _ in range(esize - 48))
        data[at:at + len(body)] = body
    struct.pack_into("<Q", data, 32, xxh3(data[:32] + bytes(8) + data[40:dend]))
    with open(path, "wb") as f:
        f.write(data)


def open_sections(path):
    """The file's bytes and its sections by type; None, with the reason on
    standard error, when it is refused."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        info = read(data)
    except Refused as e:
        print("%s: %s" % (path, e), file=sys.stderr)
        return None
    return data, {s["type"]: s for s in info["sections"]}


def names(path):
    """The AS names of the file, one "number<TAB>name<TAB>organisation<TAB>
    country" line per record in file order; status 2 when the file is
    refused, has only one of the two sections or a record out of order or
    outside the text."""
    opened = open_sections(path)
    if opened is None:
        return 2
    data, found = opened
    if AS_NAME_RECORDS not in found and AS_NAME_TEXT not in found:
        return 0
    if AS_NAME_RECORDS not in found or AS_NAME_TEXT not in found:
        print("%s: one AS names section without the other" % path, file=sys.stderr)
        return 2
    records, text = found[AS_NAME_RECORDS], found[AS_NAME_TEXT]
    text = data[text["offset"]:text["offset"] + text["length"]]
    last = -1
    for i in range(records["count"]):
        number, at, nlen, olen, clen, _ = struct.unpack_from("<IIHHHH", data, records["offset"] + 16 * i)
        if number <= last or at + nlen + olen + clen > len(text):
            print("%s: AS name record %d is damaged" % (path, i), file=sys.stderr)
            return 2
        last = number
        parts = [text[at:at + nlen], text[at + nlen:at + nlen + olen], text[at + nlen + olen:at + nlen + olen + clen]]
        sys.stdout.buffer.write(b"%d\t%s\n" % (number, b"\t".join(parts)))
    return 0


def history_lookup(path, date, queries):
    """Answers queries ("192.0.2.1", "2001:db8::/32") as of date (YYYYMMDD)
    from the history sections as the document's "Answering at a date" says,
    one "QUERY<TAB>PREFIX<TAB>ORIGINS<TAB>MATCH<TAB>DATE" line each
    ("QUERY<TAB>unrouted<TAB>DATE" when none holds it); status 2 when the
    file is refused or holds no history, 1 when the date is before the
    first."""
    import ipaddress
    opened = open_sections(path)
    if opened is None:
        return 2
    data, found = opened
    if HISTORY_DATES not in found:
        print("%s: no history dates" % path, file=sys.stderr)
        return 2

    def array(section_type, fmt):
        s = found[section_type]
        return [struct.unpack_from("<" + fmt, data, s["offset"] + i * s["element_size"])
                for i in range(s["count"])]

    dates = array(HISTORY_DATES, "II")
    if date < dates[0][0]:
        print("%s: %d is before the first date %d" % (path, date, dates[0][0]), file=sys.stderr)
        return 1
    for text in queries:
        net = ipaddress.ip_network(text, strict=True)
        family, bits = (4, 32) if net.version == 4 else (6, 128)
        at = [i for i, (d, fams) in enumerate(dates) if d <= date and fams & (1 if family == 4 else 2)]
        if not at:
            print("%s\terror\t%s" % (text, "-"))
            continue
        t = at[-1]
        shown = "%04d-%02d-%02d" % (dates[t][0] // 10000, dates[t][0] // 100 % 100, dates[t][0] % 100)
        kind = family << 16
        if family == 4:
            networks = [n for (n,) in array(kind | 0x0040, "I")]
        else:
            networks = [hi << 64 | lo for hi, lo in array(kind | 0x0040, "QQ")]
        lengths = [n for (n,) in array(kind | 0x0041, "B")]
        parents = [n for (n,) in array(kind | 0x0042, "I")]
        offsets = [n for (n,) in array(kind | 0x0043, "I")]
        runs = array(kind | 0x0044, "III")
        set_offsets = [n for (n,) in array(kind | 0x0045, "I")]
        set_numbers = [n for (n,) in array(kind | 0x0046, "I")]
        q, qlen = int(net.network_address), net.prefixlen

        def holds(i):
            return lengths[i] <= qlen and (q >> (bits - lengths[i]) if lengths[i] else 0) == \
                (networks[i] >> (bits - lengths[i]) if lengths[i] else 0)

        # The last entry at or below q, then parents to the longest holding q.
        lo, hi = 0, len(networks)
        while lo < hi:
            mid = (lo + hi) // 2
            if networks[mid] <= q:
                lo = mid + 1
            else:
                hi = mid
        i = lo - 1
        while i >= 0 and not holds(i):
            i = parents[i] if parents[i] < i else -1
        first, answer = i, None
        while i >= 0 and answer is None:
            for r_first, r_last, r_set in runs[offsets[i]:offsets[i + 1]]:
                if r_first <= t <= r_last:
                    answer = (i, set_numbers[set_offsets[r_set]:set_offsets[r_set + 1]])
                    break
            else:
                i = parents[i] if parents[i] < i else -1
        if answer is None:
            print("%s\tunrouted\t%s" % (text, shown))
            continue
        i, origins = answer
        prefix = ipaddress.ip_network((networks[i], lengths[i]))
        match = ("longest" if "/" not in text else
                 "exact" if i == first and lengths[i] == qlen else "covering")
        print("%s\t%s\t%s\t%s\t%s" % (text, prefix, "_".join(map(str, origins)) or "-", match, shown))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "dump":
        return dump(argv[2])
    if len(argv) == 3 and argv[1] == "names":
        return names(argv[2])
    if len(argv) >= 4 and argv[1] == "lookup":
        return history_lookup(argv[2], int(argv[3].replace("-", "")), argv[4:])
    if len(argv) == 4 and argv[1] == "write":
        write(argv[2], int(argv[3]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
