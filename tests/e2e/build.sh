#!/usr/bin/env bash
# ostrel build on generated RouteViews files of both families (gzip, bzip2,
# plain), MRT dumps of both formats (mrt-fixture-tool) and an AS names file: the database checks "ok", the independent
# reader (dbfile_reader.py) agrees with the library on the file, on each
# input's size and XXH3 and on the AS names, split here again from the JSON;
# the same content in another encoding gives the same tables; a build with
# SOURCE_DATE_EPOCH is reproducible to the byte; damaged, empty and missing
# inputs and an output that cannot be written fail with status 2, a message
# naming the file and the old output unchanged. MRT dumps give the tables
# of the RouteViews text written here from their routes by hand, in any
# encoding, beside RouteViews files; --min-peers and --default-routes choose
# their prefixes; a cut dump fails, or with --keep-partial builds from the
# records before the cut. stats and the lists' comments show the inputs'
# marks (partial, a last line without newline) and the MRT figures.
#   build.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

py=python3
$py -c 'import xxhash' 2>/dev/null || py=/usr/bin/python3
$py -c 'import xxhash' || { echo "FAIL: no Python with the xxhash module (python3-xxhash)" >&2; exit 1; }
reader="$py $src/tests/e2e/dbfile_reader.py"
ostrel=$bin/ostrel

# Inputs: an IPv4 table from the generator, an IPv6 one made here, the IPv4
# table again as bzip2 and as plain text, an AS names file with odd texts.
$py "$src/scripts/gen-pfx2as.py" --records 3000 --seed 5 v4.gz || fail "gen-pfx2as.py"
zcat v4.gz >v4.txt
bzip2 -c v4.txt >v4.bz2
$py - <<'EOT'
import gzip, json, random
rng = random.Random(6)
lines = set()
while len(lines) < 800:
    length = rng.choice([32, 36, 40, 44, 48, 48, 48, 56, 64])
    net = (0x2001 << 112 | rng.getrandbits(32) << 80) >> (128 - length) << (128 - length)
    words = [net >> (112 - 16 * i) & 0xffff for i in range(8)]
    text = ":".join("%x" % w for w in words)
    lines.add("%s\t%d\t%s" % (text, length, rng.choice(["6939", "3356", "2914_6939", "4200000001", "64512,64513"])))
open("v6.txt", "w").write("\n".join(sorted(lines)) + "\n")
names = {"15169": "GOOGLE - Google Inc., US", "6939": "HURRICANE - Hurricane Electric, Inc., US",
         "3356": "LEVEL3 Level 3 Communications, GB", "2914": "NTT-COMMUNICATIONS-2914 - NTT America, Inc., us",
         "64512": "-Reserved AS-, ZZ", "4200000001": "SERRACYBER INFORM\u00c1TICA LTDA - ME, BR",
         "7": "", "8": " - , DE", "9": "tab\there, FR"}
with gzip.open("names.json.gz", "wt", encoding="utf-8") as f:
    json.dump(names, f, ensure_ascii=False)
EOT

# build FILE ARGS...: runs ostrel build -o FILE ARGS..., status in $rc,
# standard error in build.err.
build() {
  local out=$1
  shift
  "$ostrel" build -o "$out" "$@" 2>build.err
  rc=$?
}

export SOURCE_DATE_EPOCH=1446365643
build a.db v4.gz v6.txt --names names.json.gz
[ "$rc" -eq 0 ] || fail "build a.db: status $rc: $(cat build.err)"
[ "$(wc -l <build.err)" -eq 1 ] || fail "build a.db: not one line: $(cat build.err)"
grep -Eq '^a\.db: 3800 records, [0-9]+ IPv4 prefixes, 800 IPv6 prefixes, [0-9]+ origin ASes, 9 AS names, [0-9.]+ s, [0-9]+ bytes$' build.err ||
  fail "build a.db: summary: $(cat build.err)"
[ "$("$ostrel" check a.db 2>&1)" == ok ] || fail "ostrel check a.db: $("$ostrel" check a.db 2>&1)"
# The names file given as an input: no table, and a line that points to
# --names; nothing is written.
build slip.db v4.gz names.json.gz
[ "$rc" -eq 2 ] && [ ! -e slip.db ] && [ "$(tail -n 1 build.err)" == "ostrel: build: names.json.gz looks like an AS names file (JSON); give it with --names names.json.gz" ] ||
  fail "build with the names file as an input: status $rc: $(cat build.err)"

# The independent reader agrees on the container and finds it intact.
"$bin/dbfile-tool" dump a.db >cc.out || fail "dbfile-tool dump a.db"
$reader dump a.db >py.out || fail "dbfile_reader.py dump a.db: $(tail -3 py.out)"
diff -u py.out cc.out >diff.out || fail "the readers differ on a.db: $(cat diff.out)"
grep -q '^verify ok$' py.out || fail "dbfile_reader.py: a.db not intact"

# The provenance names every input with its size and XXH3, and the figures.
$py - py.out v4.gz v6.txt names.json.gz <<'EOT' || fail "provenance of a.db"
import json, os, sys, xxhash
out = open(sys.argv[1], encoding="utf-8").read()
prov = json.loads(next(l for l in out.splitlines() if l.startswith("provenance "))[len("provenance "):])
want = [{"name": f, "size": os.path.getsize(f), "kind": "as-names" if f.startswith("names") else "routeviews-pfx2as",
         "xxh3": "%016x" % xxhash.xxh3_64_intdigest(open(f, "rb").read())} for f in sys.argv[2:]]
assert prov["inputs"] == want, (prov["inputs"], want)
assert prov["built"] == "2015-11-01T08:14:03Z", prov["built"]
assert prov["tool"].startswith("ostrel "), prov["tool"]
figures = prov["figures"]
assert figures["records"] == 3800 and figures["prefixes"]["ipv6"] == 800 and figures["skipped_lines"] == 0, figures
EOT

# The AS names: the reader's decoding, the library's answers and the JSON
# split here ("NAME - Organisation, CC") are the same.
$reader names a.db >names.py || fail "dbfile_reader.py names a.db"
cut -f1 names.py | "$bin/dbfile-tool" names a.db >names.cc || fail "dbfile-tool names a.db"
cmp -s names.py names.cc || fail "AS names: reader and library differ: $(diff names.py names.cc)"
$py - <<'EOT' >names.want
import gzip, json, re, sys
names = json.load(gzip.open("names.json.gz", "rt", encoding="utf-8"))
for number in sorted(names, key=int):
    text, country = names[number], ""
    m = re.fullmatch(r"(.*), ([A-Z]{2})", text, re.S)
    if m:
        text, country = m.group(1), m.group(2)
    name, sep, org = text.partition(" - ")
    sys.stdout.buffer.write(("%s\t%s\t%s\t%s\n" % (number, name, org, country)).encode("utf-8"))
EOT
cmp -s names.want names.py || fail "AS names: the file's and the JSON's differ: $(diff names.want names.py)"

# The same IPv4 table as bzip2 and as plain text: the same tables (every
# section but the provenance has the same checksum).
sections() { "$bin/dbfile-tool" dump "$1" | grep '^section ' | grep -v 'name=provenance' | sed 's/ offset=[0-9]*//'; }
build b.db v4.gz
sections b.db >b.sections
for f in v4.bz2 v4.txt; do
  build c.db "$f"
  [ "$rc" -eq 0 ] || fail "build from $f: $(cat build.err)"
  sections c.db | cmp -s - b.sections || fail "$f gives other tables than v4.gz"
done
# Both families from one file, or from two: the same tables.
cat v4.txt v6.txt | gzip -c >both.gz
build d.db both.gz --names names.json.gz
sections d.db | cmp -s - <(sections a.db) || fail "one file of both families gives other tables than two files"

# MRT dumps. The fixture tool's TABLE_DUMP_V2 dump (AS_SET, confederation
# segments, an empty path, ADD-PATH, AS4_PATH beside 4-byte paths) and
# TABLE_DUMP dump (AS4_PATH rebuilt, AGGREGATOR, one prefix from several
# peers) hold these routes, their origins worked out by hand; ostrel dump of
# the database writes them, and its text builds the same database again.
mkdir mrt && "$bin/mrt-fixture-tool" mrt || fail "mrt-fixture-tool"
routes() { printf '%s\t%s\t%s\n' "$@"; }
routes 10.0.0.0 8 1_2_23456_400000 11.0.0.0 16 703 192.0.2.0 24 8_9_15169_4200000000 198.51.100.0 22 5_23456 \
  2001:db8:: 32 2500 2001:db8:10:: 48 4200000000 2001:db8:10:: 64 4200000000 >mrt.want
routes 0.0.0.0 0 3356 | cat - mrt.want >mrt0.want
routes 10.0.0.0 8 1_2_23456_400000 192.0.2.0 24 8_9_15169_4200000000 >mrt2.want
bzip2 -c mrt/v2.mrt >v2.bz2
gzip -c mrt/v1.mrt >v1.gz
# dumped WANT ARGS...: builds m.db of ARGS as one table (the two dumps are of
# two days: --date makes them one); its dump must be WANT.
dumped() {
  local want=$1
  shift
  build m.db --date 2014-05-23 "$@"
  [ "$rc" -eq 0 ] || fail "build from $*: status $rc: $(cat build.err)"
  "$ostrel" -d m.db dump >m.dump 2>&1 || fail "ostrel dump of the build from $*: $(cat m.dump)"
  cmp -s m.dump "$want" || fail "build from $*: other routes than $want: $(diff "$want" m.dump)"
}
dumped mrt.want mrt/v2.mrt mrt/v1.mrt
grep -Eq '^m\.db: 11 MRT records \(13 RIB entries; 1 default route left out\), 4 IPv4 prefixes, 3 IPv6 prefixes, 11 origin ASes, [0-9.]+ s, [0-9]+ bytes$' build.err ||
  fail "build m.db: summary: $(cat build.err)"
[ "$("$ostrel" check m.db 2>&1)" == ok ] || fail "ostrel check m.db: $("$ostrel" check m.db 2>&1)"
dumped mrt.want v1.gz v2.bz2
gzip -c mrt.want >mrt.gz
dumped mrt.want v1.gz mrt/v2.mrt mrt.gz
dumped mrt.want mrt.gz
dumped mrt2.want --min-peers 2 v2.bz2 mrt/v1.mrt
dumped mrt0.want --default-routes mrt/v2.mrt v1.gz
build m.db --min-peers 2 mrt.gz
[ "$rc" -eq 2 ] && grep -q '^ostrel: a minimum of 2 peers needs an MRT dump among the inputs' build.err ||
  fail "--min-peers 2 without a dump: $rc $(cat build.err)"

# Without --date they make a database of two dates; a dated dump beside an
# undated file is refused, naming the undated one.
build m.db mrt/v2.mrt mrt/v1.mrt
[ "$rc" -eq 0 ] && grep -Eq '^m\.db: 11 MRT records \(13 RIB entries; 1 default route left out\), 2 dates \(2008-05-01 to 2014-05-23; the latest: [0-9]+ IPv4 prefixes, [0-9]+ IPv6 prefixes, [0-9]+ origin ASes\), ' build.err ||
  fail "dumps of two dates: $rc $(cat build.err)"
build m.db mrt/v2.mrt v6.txt
[ "$rc" -eq 2 ] && grep -q "^ostrel: v6.txt: the table has no date (neither its name nor its content gives one), but mrt/v2.mrt is of 2014-05-23; give --date DATE" build.err ||
  fail "a dated dump beside an undated file: $rc $(cat build.err)"

# The provenance names each input's kind, its date and the MRT figures.
build m.db mrt/v2.mrt v6.txt --date 20140523
$reader dump m.db >m.out || fail "dbfile_reader.py dump m.db"
$py - m.out <<'EOT' || fail "provenance of m.db"
import json, sys
out = open(sys.argv[1], encoding="utf-8").read()
prov = json.loads(next(l for l in out.splitlines() if l.startswith("provenance "))[len("provenance "):])
assert [i["kind"] for i in prov["inputs"]] == ["mrt-table-dump", "routeviews-pfx2as"], prov["inputs"]
assert not any("partial" in i for i in prov["inputs"]), prov["inputs"]
assert prov["date"] == "2014-05-23" and all(i["date"] == "2014-05-23" and i["dateFrom"] == "option"
                                          for i in prov["inputs"]), prov
assert prov["figures"]["records"] == 806 and prov["figures"]["mrt"] == {
    "records": 6, "rib_entries": 8, "min_peers": 1, "default_routes": False, "default_routes_left_out": 1,
    "few_peers_left_out": 0}, prov["figures"]
EOT

# A dump cut inside its last record: the build fails naming the file and
# where the record begins, the old file stays; --keep-partial builds from the
# records before it and says so.
head -c $(($(stat -c %s mrt/v2.mrt) - 3)) mrt/v2.mrt >mrt/cut.mrt
cp a.db a.old
build a.db mrt/cut.mrt
[ "$rc" -eq 2 ] || fail "cut dump: status $rc"
grep -q '^ostrel: mrt/cut.mrt: the dump ends inside the record at offset [0-9]* (TABLE_DUMP_V2 RIB_IPV6_UNICAST_ADDPATH)' build.err ||
  fail "cut dump: $(cat build.err)"
cmp -s a.db a.old || fail "cut dump: a.db changed"
build m.db --keep-partial mrt/cut.mrt
[ "$rc" -eq 0 ] || fail "cut dump, --keep-partial: status $rc: $(cat build.err)"
grep -q '^ostrel: warning: mrt/cut.mrt: .*; the damage begins at byte [0-9]* of the decompressed dump, after 5 records read whole; those 5 records are kept$' build.err ||
  fail "cut dump, --keep-partial: $(cat build.err)"
grep -Eq '^m\.db: 5 MRT records \(7 RIB entries; 1 default route left out\), 2 IPv4 prefixes, 1 IPv6 prefixes' build.err ||
  fail "cut dump, --keep-partial: summary $(cat build.err)"

# Reproducible: the same inputs and SOURCE_DATE_EPOCH give the same bytes.
build e.db v4.gz v6.txt --names names.json.gz
cmp -s a.db e.db || fail "two builds of the same inputs differ"
SOURCE_DATE_EPOCH=x "$ostrel" build -o f.db v4.gz 2>build.err && fail "SOURCE_DATE_EPOCH=x accepted"
grep -q '^ostrel: SOURCE_DATE_EPOCH "x" is not a number' build.err || fail "SOURCE_DATE_EPOCH=x: $(cat build.err)"
unset SOURCE_DATE_EPOCH

# Failures: status 2, one message naming the file, a.db as it was.
cp a.db a.old
head -c $(($(stat -c %s v4.gz) - 30)) v4.gz >cut.gz
: >empty.txt
printf 'not a record\n# nor this\n' >junk.txt
printf '{"15169": "GOOGLE",' >bad.json
echo x >afile
check_failure() {
  local what=$1 message=$2
  shift 2
  build a.db "$@"
  [ "$rc" -eq 2 ] || fail "$what: status $rc, expected 2: $(cat build.err)"
  [ "$(wc -l <build.err)" -eq 1 ] || fail "$what: not one line: $(cat build.err)"
  grep -q "^ostrel: $message" build.err || fail "$what: message $(cat build.err), expected ostrel: $message"
  cmp -s a.db a.old || fail "$what: a.db changed"
}
check_failure "cut gzip" "cut.gz: damaged at offset [0-9]*: the file ends inside gzip member 1" v4.txt cut.gz
check_failure "empty input" "empty.txt: no RouteViews prefix-to-AS records of either family" empty.txt
check_failure "no records" "junk.txt: no RouteViews prefix-to-AS records of either family (2 lines skipped" junk.txt
check_failure "missing input" "missing.gz: cannot open: No such file or directory" v4.gz missing.gz
check_failure "bad names" "bad.json: not JSON: syntax error at byte offset 19" v4.gz --names bad.json
"$ostrel" build -o a.db 2>build.err; rc=$?
[ "$rc" -eq 2 ] && grep -q "^ostrel: build: no input files" build.err || fail "no inputs: $rc $(cat build.err)"
"$ostrel" build -o afile/x.db v4.gz 2>build.err; rc=$?
[ "$rc" -eq 2 ] && grep -q "^ostrel: .*afile/x.db.*Not a directory" build.err || fail "output under a file: $rc $(cat build.err)"
if [ "$(id -u)" -ne 0 ]; then
  mkdir ro && cp a.old ro/a.db && chmod 555 ro
  "$ostrel" build -o ro/a.db v4.gz 2>build.err; rc=$?
  [ "$rc" -eq 2 ] && grep -q "^ostrel: .*ro/a.db" build.err || fail "read-only directory: $rc $(cat build.err)"
  cmp -s ro/a.db a.old || fail "read-only directory: ro/a.db changed"
fi
[ -z "$(ls -A | grep -v -E '^(v4\.(gz|txt|bz2)|v6\.txt|both\.gz|names\.json\.gz|[a-f]\.db|a\.old|.*\.(out|err|py|cc|want|sections)|cut\.gz|empty\.txt|junk\.txt|bad\.json|afile|ro|mrt|mrt[02]?\.want|mrt\.gz|m\.dump|v2\.bz2|v1\.gz|m\.db)$')" ] ||
  fail "files left behind: $(ls -A)"

# What a database says of its inputs, in stats (text and JSON) and in the
# comments of every list format: a plain RouteViews file whose last line has
# no newline builds with a warning and is marked (gzip-compressed, the same
# text proves its end and is not); a cut dump kept with --keep-partial is
# marked partial; a build from an MRT dump shows the MRT figures. A database
# without such inputs shows none of it (the golden stats pin that).
mkdir marks && cd marks || exit 1
printf '5.32.160.0\t21\t15836\n5.32.168.0\t21\t1' >cut.txt
gzip -c cut.txt >cut.txt.gz
"$ostrel" build -o u.db cut.txt 2>u.err || fail "build of cut.txt: $(cat u.err)"
[ "$(head -1 u.err)" == "ostrel: warning: cut.txt: the last line has no newline: the file may be cut" ] ||
  fail "cut.txt: no warning: $(cat u.err)"
"$ostrel" build -o z.db cut.txt.gz 2>z.err || fail "build of cut.txt.gz: $(cat z.err)"
grep -q warning z.err && fail "cut.txt.gz: a warning: $(cat z.err)"
"$ostrel" build -o p.db --keep-partial ../mrt/cut.mrt 2>p.err || fail "build of the cut dump: $(cat p.err)"
"$ostrel" build -o m.db ../mrt/v2.mrt --min-peers 2 2>/dev/null || fail "build of v2.mrt"
unterminated="the last line has no newline: the file may be cut"
partial="partial: cut, only what was read before the cut is in the database"
"$ostrel" -d u.db stats | grep -qxF "input                         cut.txt  $(stat -c %s cut.txt) bytes  routeviews-pfx2as  xxh3 $($py -c "import xxhash,sys; print('%016x' % xxhash.xxh3_64_intdigest(open('cut.txt','rb').read()))")  ($unterminated)" ||
  fail "stats of u.db: $("$ostrel" -d u.db stats | grep ^input)"
"$ostrel" -d z.db stats | grep -q "no newline" && fail "stats of z.db tells of a missing newline"
"$ostrel" -d p.db stats | grep -q "^input  .*  ($partial)$" || fail "stats of p.db: $("$ostrel" -d p.db stats | grep ^input)"
"$ostrel" -d m.db stats | grep '^MRT' >m.stats
printf '%s\n' "MRT records                   6" "MRT RIB entries               8" "MRT minimum peers             2" \
  "MRT default routes            left out" "MRT default routes left out   1" "MRT prefixes under min peers  3" |
  diff - m.stats >&2 || fail "stats of m.db: the MRT figures"
"$ostrel" -d u.db stats | grep -q '^MRT' && fail "stats of u.db shows MRT figures"
for db in u z p m; do "$ostrel" -d $db.db stats --json >$db.json || fail "stats --json of $db.db"; done
$py - <<'EOT' || fail "stats --json of the marked databases"
import json
def inputs(db):
    return json.load(open(db + ".json"))["provenance"]["inputs"]
assert inputs("u")[0]["lastLineUnterminated"] is True and "partial" not in inputs("u")[0], inputs("u")
assert "lastLineUnterminated" not in inputs("z")[0] and "partial" not in inputs("z")[0], inputs("z")
assert inputs("p")[0]["partial"] is True and "lastLineUnterminated" not in inputs("p")[0], inputs("p")
assert json.load(open("m.json"))["provenance"]["mrt"] == {
    "records": 6, "ribEntries": 8, "minPeers": 2, "defaultRoutes": False, "defaultRoutesLeftOut": 1,
    "fewPeersLeftOut": 3}, json.load(open("m.json"))["provenance"]
assert json.load(open("p.json"))["provenance"]["mrt"]["records"] == 5
for db in "u", "z":
    assert "mrt" not in json.load(open(db + ".json"))["provenance"]
EOT
# The lists' comments, in every format.
as_of() { "$ostrel" -d "$1" dump | head -1 | cut -f3 | cut -d_ -f1; }
for format in plain json cisco cisco-xr arista juniper juniper-rfl nokia mikrotik bird openbgpd; do
  "$ostrel" -d u.db pflist --format $format 15836 >list.out || fail "pflist --format $format of u.db"
  grep -qF "input: cut.txt ($unterminated)" list.out || fail "pflist --format $format of u.db: $(cat list.out)"
  "$ostrel" -d z.db pflist --format $format 15836 >list.out || fail "pflist --format $format of z.db"
  grep -qF "input: cut.txt.gz" list.out && ! grep -q "no newline\|MRT" list.out || fail "pflist --format $format of z.db: $(cat list.out)"
  "$ostrel" -d p.db pflist --keep-bogons --format $format "$(as_of p.db)" >list.out || fail "pflist --format $format of p.db"
  grep -qF "input: ../mrt/cut.mrt ($partial)" list.out && grep -qF "MRT: 5 records, 7 RIB entries, at least 1 peer, default routes left out (1)" list.out ||
    fail "pflist --format $format of p.db: $(cat list.out)"
  "$ostrel" -d m.db pflist --keep-bogons --format $format "$(as_of m.db)" >list.out || fail "pflist --format $format of m.db"
  grep -qF "MRT: 6 records, 8 RIB entries, at least 2 peers, default routes left out (1), 3 prefixes under 2 peers left out" list.out ||
    fail "pflist --format $format of m.db: $(cat list.out)"
done
cd .. || exit 1

# The default output is ostrel.db in the working directory; --help.
mkdir default && (cd default && "$ostrel" build ../v6.txt 2>/dev/null) && [ -f default/ostrel.db ] ||
  fail "no default/ostrel.db"
"$ostrel" build --help | grep -q '^Usage: ostrel build \[-o FILE\] \[--names FILE\] INPUT\.\.\.$' || fail "ostrel build --help"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "build.sh: ok"
