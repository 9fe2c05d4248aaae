#!/usr/bin/env bash
# ostrel build --vrps/--slurm/--date and ostrel rpki from the command line:
# a database without VRPs refused by rpki with the way to add them (status
# 2), a build with VRPs that rpki and stats answer from, filters, JSON, a
# refused VRP file that leaves the old database, options refused.
#   rpki.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
ostrel=$bin/ostrel
printf '10.0.0.0\t8\t64500\n10.1.0.0\t16\t64500_64501\n10.1.2.0\t24\t64500\n198.51.100.0\t24\t64502\n2001:db8::\t32\t64510\n' > routes.txt
printf '{"metadata": {"buildtime": "2026-01-04T00:00:00Z"}, "roas": [{"asn": 64500, "prefix": "10.0.0.0/8", "maxLength": 16, "ta": "x"}, {"asn": 64510, "prefix": "2001:db8::/32", "maxLength": 48, "ta": "x"}]}' > vrps.json
printf 'ASN,IP Prefix,Max Length,Trust Anchor\r\nAS64502,198.51.100.0/24,24,x\r\n' > vrps.csv

"$ostrel" build -o plain.db routes.txt 2>/dev/null || fail "build without VRPs"
"$ostrel" -d plain.db rpki > out.txt 2> err.txt
[ $? -eq 2 ] || fail "rpki on a database without VRPs: status not 2"
grep -q "holds no VRPs.*ostrel build --vrps FILE" err.txt || fail "rpki without VRPs: $(cat err.txt)"
[ -s out.txt ] && fail "rpki without VRPs wrote: $(cat out.txt)"
"$ostrel" -d plain.db stats | grep -q rpki && fail "stats of a database without VRPs speaks of rpki"

"$ostrel" build -o rpki.db --vrps vrps.json --vrps vrps.csv --date 20260105 routes.txt 2> build.txt ||
  fail "build with VRPs: $(cat build.txt)"
grep -q "2 IPv4 VRPs, 1 IPv6 VRPs, " build.txt || fail "build report: $(cat build.txt)"
"$ostrel" -d rpki.db rpki > all.txt || fail "rpki failed"
printf '10.0.0.0/8\t64500\tvalid\t-\n10.1.0.0/16\t64500\tvalid\t-\n10.1.0.0/16\t64501\tinvalid\tas\n10.1.2.0/24\t64500\tinvalid\tlength\n198.51.100.0/24\t64502\tvalid\t-\n2001:db8::/32\t64510\tvalid\t-\n' > want.txt
cmp -s all.txt want.txt || fail "rpki: $(diff want.txt all.txt)"
[ "$("$ostrel" -d rpki.db rpki --state invalid --as AS64501)" = "$(printf '10.1.0.0/16\t64501\tinvalid\tas')" ] ||
  fail "rpki --state invalid --as AS64501"
[ "$("$ostrel" -d rpki.db --json rpki --as 64500 --state invalid)" = '{"prefix": "10.1.2.0/24", "origin": 64500, "state": "invalid", "reason": "length"}' ] ||
  fail "rpki --json"
"$ostrel" -d rpki.db stats > stats.txt
grep -q "^ipv4 rpki invalid  *2$" stats.txt || fail "stats: $(grep rpki stats.txt)"
grep -q "^vrp file  *vrps.csv .* date 2026-01-05$" stats.txt || fail "stats: $(grep 'vrp file' stats.txt)"
"$ostrel" -d rpki.db --json stats | python3 -c 'import json, sys; r = json.load(sys.stdin)["rpki"]; sys.exit(r["ipv4"]["valid"] != 3 or r["ipv6"]["vrps"] != 1)' ||
  fail "stats --json rpki"
"$ostrel" -d rpki.db check > /dev/null || fail "check of a database with VRPs"

# A refused VRP file leaves the database as it was.
cp rpki.db before.db
printf '{"roas": [{"asn": 1, "prefix": "10.0.0.1/8", "maxLength": 8}]}' > bad-20260101.json
"$ostrel" build -o rpki.db --vrps bad-20260101.json routes.txt 2> err.txt
[ $? -eq 2 ] || fail "a bad VRP file: status not 2"
grep -qF 'bad-20260101.json: malformed: roas[0]: the prefix "10.0.0.1/8" has host bits set' err.txt || fail "bad VRP file: $(cat err.txt)"
cmp -s rpki.db before.db || fail "a failed build changed the database"
"$ostrel" build -o rpki.db --slurm vrps.json routes.txt 2> err.txt
[ $? -eq 2 ] && grep -q "needs --vrps" err.txt || fail "--slurm without --vrps: $(cat err.txt)"
"$ostrel" build -o rpki.db --vrps vrps.json --date 20261301 routes.txt 2> err.txt
[ $? -eq 2 ] && grep -q "not a date" err.txt || fail "--date 20261301: $(cat err.txt)"
"$ostrel" -d rpki.db rpki --state bogus 2> err.txt
[ $? -eq 2 ] || fail "--state bogus: status not 2"

# export --format mmdb: ostrel_rpki beside ostrel_origins, in its order,
# only with VRPs.
if command -v mmdblookup > /dev/null; then
  "$ostrel" -d rpki.db export --format mmdb -o rpki.mmdb 2> /dev/null || fail "export of a database with VRPs"
  mmdblookup --file rpki.mmdb --ip 10.1.0.1 ostrel_rpki > states.txt || fail "mmdblookup ostrel_rpki"
  [ "$(grep -o '"[a-z-]*"' states.txt | tr '\n' ' ')" = '"valid" "invalid" ' ] || fail "ostrel_rpki of 10.1.0.0/16: $(cat states.txt)"
  "$ostrel" -d plain.db export --format mmdb -o plain.mmdb 2> /dev/null || fail "export without VRPs"
  mmdblookup --file plain.mmdb --ip 10.1.0.1 ostrel_rpki > /dev/null 2>&1 && fail "ostrel_rpki without VRPs"
fi

# pflist: RPKI-invalid announcements left out by default, named in a comment
# and counted in one warning; keep and valid-only; -R only as far as a VRP
# allows; --rpki refused without VRPs; without VRPs the list is unchanged.
"$ostrel" -d rpki.db pflist -4 --keep-bogons AS64500 AS64501 > list.txt 2> err.txt || fail "pflist with VRPs: $(cat err.txt)"
[ "$(grep -v '^#' list.txt)" = "$(printf '10.0.0.0/8\n10.1.0.0/16')" ] || fail "pflist drop-invalid: $(cat list.txt)"
grep -qx '# left out: 10.1.2.0/24 from AS64500, RPKI invalid (length)' list.txt || fail "pflist comment: $(cat list.txt)"
grep -q 'from AS64501' list.txt && fail "a prefix another AS announces validly named as left out"
[ "$(grep -c warning err.txt)" = 1 ] && grep -q '1 RPKI-invalid announcement of the ASes left out of the list (10.1.2.0/24 AS64500; named in its comments); --rpki keep keeps it' err.txt ||
  fail "pflist warning: $(cat err.txt)"
"$ostrel" -d rpki.db pflist -4 --keep-bogons AS64501 > list.txt 2> err.txt
[ $? -eq 1 ] || fail "pflist of an AS whose only announcement is invalid: status not 1"
grep -qx '# left out: 10.1.0.0/16 from AS64501, RPKI invalid (as)' list.txt || fail "pflist AS64501: $(cat list.txt)"
"$ostrel" -d rpki.db pflist -4 --keep-bogons --rpki keep AS64500 > list.txt 2> err.txt || fail "pflist --rpki keep"
[ "$(grep -v '^#' list.txt)" = "$(printf '10.0.0.0/8\n10.1.0.0/16\n10.1.2.0/24')" ] && [ ! -s err.txt ] || fail "pflist --rpki keep: $(cat list.txt err.txt)"
grep -qx '# RPKI: announcements not validated (--rpki keep)' list.txt || fail "pflist --rpki keep comment"
"$ostrel" -d rpki.db pflist -4 --keep-bogons -R 24 AS64500 > list.txt 2> /dev/null || fail "pflist -R with VRPs"
[ "$(grep -v '^#' list.txt)" = '10.0.0.0/8{8,16}' ] || fail "pflist -R 24 beyond the VRP's maxLength: $(cat list.txt)"
"$ostrel" -d rpki.db pflist -4 --keep-bogons -R 24 --rpki keep AS64500 > list.txt 2> /dev/null
[ "$(grep -v '^#' list.txt)" = '10.0.0.0/8{8,24}' ] || fail "pflist -R 24 --rpki keep: $(cat list.txt)"
printf '10.0.0.0\t8\t64500\n192.0.0.0\t8\t64500\n' > nf.txt
"$ostrel" build -o nf.db --vrps vrps.json nf.txt 2>/dev/null || fail "build nf.db"
"$ostrel" -d nf.db pflist -4 --keep-bogons --rpki valid-only AS64500 > list.txt 2> err.txt || fail "pflist valid-only"
[ "$(grep -v '^#' list.txt)" = '10.0.0.0/8' ] || fail "pflist valid-only: $(cat list.txt)"
grep -qx '# left out: 192.0.0.0/8 from AS64500, RPKI not-found' list.txt && grep -q '1 announcement not RPKI-valid' err.txt ||
  fail "pflist valid-only comment: $(cat list.txt err.txt)"
"$ostrel" -d nf.db pflist -4 --keep-bogons -R 24 AS64500 > list.txt 2> /dev/null
[ "$(grep -v '^#' list.txt)" = "$(printf '10.0.0.0/8{8,16}\n192.0.0.0/8')" ] || fail "pflist -R under not-found: $(cat list.txt)"
"$ostrel" -d rpki.db pflist -4 --keep-bogons --format cisco AS64500 | grep -qx '! left out: 10.1.2.0/24 from AS64500, RPKI invalid (length)' ||
  fail "pflist cisco comment"
"$ostrel" -d rpki.db pflist --keep-bogons --rpki bogus AS64500 > /dev/null 2> err.txt
[ $? -eq 2 ] && grep -q "unknown mode 'bogus'" err.txt || fail "--rpki bogus: $(cat err.txt)"
"$ostrel" -d plain.db pflist --keep-bogons --rpki keep AS64500 > out.txt 2> err.txt
[ $? -eq 2 ] && grep -q "holds no VRPs.*ostrel build --vrps FILE" err.txt && [ ! -s out.txt ] || fail "pflist --rpki without VRPs: $(cat err.txt)"
"$ostrel" -d plain.db pflist -4 --keep-bogons AS64500 > list.txt 2> /dev/null
[ "$(grep -v '^#' list.txt)" = "$(printf '10.0.0.0/8\n10.1.0.0/16\n10.1.2.0/24')" ] && ! grep -q RPKI list.txt ||
  fail "pflist without VRPs: $(cat list.txt)"

# lookup --rpki: each origin's state in text, the same from arguments and
# standard input on one and on several threads; the lines without --rpki
# unchanged; refused without VRPs with the way to add them.
printf '10.1.2.3\t10.1.2.0/24\t64500:invalid\tlongest\n10.1.0.1\t10.1.0.0/16\t64500:valid_64501:invalid\tlongest\n2001:db8::1\t2001:db8::/32\t64510:valid\tlongest\n198.51.100.7\t198.51.100.0/24\t64502:valid\tlongest\n' > want.txt
"$ostrel" -d rpki.db lookup --rpki 10.1.2.3 10.1.0.1 2001:db8::1 198.51.100.7 > got.txt || fail "lookup --rpki"
cmp -s got.txt want.txt || fail "lookup --rpki: $(diff want.txt got.txt)"
for threads in 1 3; do
  printf '10.1.2.3\n10.1.0.1\n2001:db8::1\n198.51.100.7\n' | "$ostrel" -d rpki.db lookup --rpki --threads $threads > got.txt
  cmp -s got.txt want.txt || fail "lookup --rpki --threads $threads from standard input: $(diff want.txt got.txt)"
done
[ "$("$ostrel" -d rpki.db lookup 10.1.0.1)" = "$("$ostrel" -d plain.db lookup 10.1.0.1)" ] || fail "lookup without --rpki changed by VRPs"
"$ostrel" -d rpki.db --json lookup --rpki 10.1.2.3 | python3 -c 'import json, sys; r = json.load(sys.stdin)["rpki"]; sys.exit(r != [{"origin": 64500, "state": "invalid", "reason": "length", "vrps": [{"prefix": "10.0.0.0/8", "max_length": 16, "asn": 64500}]}])' ||
  fail "lookup --json --rpki"
"$ostrel" -d plain.db lookup --rpki 10.1.0.1 > out.txt 2> err.txt
[ $? -eq 2 ] && grep -q "lookup: --rpki: plain.db holds no VRPs.*ostrel build --vrps FILE" err.txt && [ ! -s out.txt ] ||
  fail "lookup --rpki without VRPs: $(cat err.txt)"
exit $((failures > 0))
