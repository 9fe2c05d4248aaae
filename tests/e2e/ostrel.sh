#!/usr/bin/env bash
# End-to-end tests of ostrel on databases built from a small table (the
# Ostrel database of both families, and mkostreldb's coalesced files):
# answers, every output format against golden files, the dump round trips,
# the choice of database, bad input with its message and exit status,
# streaming from standard input, standard output that fails.
#   ostrel.sh BIN_DIR SOURCE_DIR      (OSTREL_UPDATE_GOLDEN=1 rewrites the golden files)
. "$(dirname "$0")/lib/common.sh"
golden=$src/tests/golden/ostrel

# check NAME STATUS [STDERR] -- ARGS...: runs ostrel, compares the status,
# standard error (when given) and standard output with golden/NAME.out.
# With filter set, the output passes through sed -E "$filter" first.
check() {
  local name=$1 status=$2 stderr=$3
  shift 4
  "$bin/ostrel" "$@" >"$name.out" 2>"$name.err" <"${stdin:-/dev/null}"
  local rc=$?
  [ -z "${filter:-}" ] || sed -i -E "$filter" "$name.out"
  [ "$rc" -eq "$status" ] || fail "$name: status $rc, expected $status"
  [ "$stderr" == "*" ] || [ "$(cat "$name.err")" == "$stderr" ] || fail "$name: stderr [$(cat "$name.err")], expected [$stderr]"
  if [ "${OSTREL_UPDATE_GOLDEN:-0}" = 1 ]; then
    cp "$name.out" "$golden/$name.out"
  else
    diff -u "$golden/$name.out" "$name.out" >&2 || fail "$name: output differs from golden/$name.out"
  fi
}

gzip -c "$golden/input.txt" > input.gz
"$bin/mkostreldb" input.gz || { echo "FAIL: mkostreldb" >&2; exit 1; }

check lookup-args 0 "" -- lookup 8.8.8.8 10.1.1.5 10.1.2.3 192.0.2.200 192.0.2.0/24 192.0.2.0/25 198.51.100.1 203.0.113.130
check lookup-unrouted 1 "" -- lookup 8.8.8.8 11.0.0.1 0.0.0.0/0
check lookup-json 1 "" -- lookup --json 203.0.113.7 203.0.113.0/26 100.64.1.1 11.0.0.1
check lookup-bad 2 "ostrel: argument 2: malformed address or prefix '8.8.8'" -- lookup 8.8.8.8 8.8.8 1.2.3.4
printf '8.8.8.8\n\n  10.1.1.1 \r\n010.1.1.1\n192.0.2.0/33\n203.0.113.200' > queries.txt
stdin=queries.txt check lookup-stdin 2 "ostrel: line 4: malformed address or prefix '010.1.1.1'
ostrel: line 5: malformed address or prefix '192.0.2.0/33'" -- lookup
stdin=queries.txt check lookup-stdin-json 2 "*" -- --json lookup
# Any number of threads: the same answers, reports and status.
for threads in 1 2 7; do
  stdin=queries.txt check lookup-stdin 2 "ostrel: line 4: malformed address or prefix '010.1.1.1'
ostrel: line 5: malformed address or prefix '192.0.2.0/33'" -- lookup --threads $threads
  stdin=queries.txt check lookup-stdin-json 2 "*" -- --json lookup --threads=$threads
done
for bad in 0 1025 x ""; do
  "$bin/ostrel" lookup --threads "$bad" 8.8.8.8 > threads-bad.out 2> threads-bad.err
  rc=$?
  [ "$rc" -eq 2 ] && [ ! -s threads-bad.out ] \
    && [ "$(cat threads-bad.err)" == "ostrel: --threads '$bad' is not a number of threads from 1 to 1024" ] \
    || fail "lookup --threads '$bad': status $rc, stderr [$(cat threads-bad.err)]"
done

check prefixes 0 "" -- prefixes 15169 AS64496
check prefixes-json 1 "" -- prefixes --json 64500 4200000000
check prefixes-bad 2 "ostrel: argument 2: malformed AS number '4294967296'" -- prefixes 15169 4294967296

# pflist from mkostreldb's coalesced files: their prefixes, IPv4 only, said
# on standard error and in the list.
check pflist-coalesced 0 "ostrel: pflist: warning: as2ipv4.db holds mkostreldb's coalesced prefixes, not the prefixes as announced: the list accepts those (build an Ostrel database for the announcements)" \
  -- pflist --keep-bogons --catalogue "$golden/catalogue.json" --format cisco --name CUSTOMERS
check pflist-coalesced-ipv6 2 "ostrel: pflist: -6: as2ipv4.db holds no IPv6 prefixes (use an Ostrel database)" -- pflist -6 15169
check pflist-no-catalogue 2 "ostrel: cannot open catalogue 'missing.json': No such file or directory" -- pflist --catalogue missing.json

check stats 0 "" -- stats
check stats-json 0 "" -- stats --json
check dump 0 "" -- dump

# The dump rebuilds the same database.
"$bin/ostrel" dump | gzip > dumped.gz
"$bin/mkostreldb" -i again.db -a again-as.db dumped.gz || fail "mkostreldb on the dump"
"$bin/ostrel" -i again.db dump > again.txt
cmp -s again.txt dump.out || fail "dump of the rebuilt database differs"

check missing-db 2 "ostrel: cannot open prefix-to-origin database 'nope.db': No such file or directory" -- -i nope.db lookup 8.8.8.8
head -c 100 ipv42as.db > cut.db
check cut-db 2 "ostrel: 'cut.db' is not a complete prefix-to-origin database" -- lookup -i cut.db 8.8.8.8
check unknown-command 2 "ostrel: unknown command 'frobnicate' (see 'ostrel --help')" -- frobnicate
# A slip of one letter or two names the command meant; help writes the
# text of --help, for ostrel and for each command.
for slip in "lokup|lookup" "pflst|pflist" "stat|stats" "buidl|build" "hlp|help"; do
  IFS='|' read -r typed meant <<< "$slip"
  "$bin/ostrel" "$typed" > slip.out 2> slip.err
  rc=$?
  [ "$rc" -eq 2 ] && [ ! -s slip.out ] && [ "$(cat slip.err)" == "ostrel: unknown command '$typed'; did you mean '$meant'?" ] ||
    fail "ostrel $typed: status $rc, [$(cat slip.err)]"
done
"$bin/ostrel" help lokup > slip.out 2> slip.err
[ $? -eq 2 ] && [ "$(cat slip.err)" == "ostrel: unknown command 'lokup'; did you mean 'lookup'?" ] || fail "help lokup: [$(cat slip.err)]"
"$bin/ostrel" help > help.out && "$bin/ostrel" --help | cmp -s - help.out || fail "ostrel help differs from ostrel --help"
for command in lookup prefixes pflist dump stats check export build help; do
  "$bin/ostrel" help "$command" > help.out && "$bin/ostrel" "$command" --help | cmp -s - help.out ||
    fail "ostrel help $command differs from ostrel $command --help"
done
check help-two 2 "ostrel: help: one command at most (see 'ostrel help help')" -- help lookup pflist
# The database options given twice, before or after the command word.
check db-twice 2 "ostrel: option '-d' given twice ('a.db', then 'b.db')" -- -d a.db -d b.db lookup 8.8.8.8
check db-twice-after 2 "ostrel: option '-d' given twice ('a.db', then 'b.db')" -- --db a.db lookup -d b.db 8.8.8.8
check ipv4-db-twice 2 "ostrel: option '-i' given twice ('a.db', then 'b.db')" -- -i a.db prefixes -i b.db 15169
# Lookup of an AS number, or of a prefix with host bits set: "error" as
# for any malformed query, with a reason that says what it is.
check lookup-as-number 2 "ostrel: argument 1: 'AS15169': an AS number, not an address or prefix (its prefixes: 'ostrel prefixes AS15169')
ostrel: argument 2: '192.0.2.1/24': host bits set beyond /24 (the prefix is 192.0.2.0/24)" -- lookup AS15169 192.0.2.1/24 8.8.8.8
check stray-option 2 "ostrel: lookup: --format belongs to pflist (and export)" -- lookup --format cisco 8.8.8.8
# refused MESSAGE -- ARGS...: ostrel fails with status 2, writes nothing to
# standard output and exactly MESSAGE to standard error.
refused() {
  local message=$1
  shift 2
  "$bin/ostrel" "$@" >refused.out 2>refused.err
  local rc=$?
  [ "$rc" -eq 2 ] && [ ! -s refused.out ] && [ "$(cat refused.err)" == "$message" ] ||
    fail "ostrel $*: status $rc, [$(cat refused.err)], expected [$message]"
}
# A subcommand's option given to another is named with its owner, before or
# after the arguments; an argument where none is taken and an unknown option
# are refused.
refused "ostrel: lookup: --catalogue belongs to pflist" -- lookup --catalogue catalogue.json 8.8.8.8
refused "ostrel: pflist: -o belongs to export" -- pflist 15169 --output x.mmdb
refused "ostrel: dump: --with-as belongs to prefixes" -- dump --with-as
refused "ostrel: export: --names belongs to lookup (and annotate)" -- export --names
refused "ostrel: stats: -4 belongs to pflist" -- stats -4
refused "ostrel: check: --format belongs to pflist (and export)" -- check --format=mmdb
refused "ostrel: dump: unexpected argument 'extra'" -- dump extra
refused "ostrel: export: unexpected argument 'extra'" -- export --format mmdb -o x.mmdb extra
refused "prefixes: unrecognized option '--bogus'
Try 'ostrel prefixes --help'." -- prefixes 15169 --bogus
refused "lookup: option '--n' is ambiguous; possibilities: '--names' '--name'
Try 'ostrel lookup --help'." -- lookup --n 8.8.8.8
# pflist's help ends with the list formats'; -h after an argument still helps.
"$bin/ostrel" pflist 15169 -h > pflist-help.out 2>&1 && [ "$(head -n 1 pflist-help.out)" == "Usage: ostrel pflist [OPTIONS] [ASN ...] [--catalogue FILE]" ] &&
  grep -q "^Formats (--format); NAME is the --name of the list:" pflist-help.out || fail "pflist -h: [$(head -n 3 pflist-help.out)]"
# Bytes that are not UTF-8, in a query or a list name, still give JSON (as
# U+FFFD) and the status of the answer, not an abort.
printf '\xff8.8.8.8\n8.8.8.8\n' | "$bin/ostrel" lookup --json > bad-utf8.out 2>/dev/null
rc=$?
[ "$rc" -eq 2 ] || fail "lookup --json of a non-UTF-8 query: status $rc, expected 2"
python3 -c 'import json, sys; lines = [json.loads(l) for l in open(sys.argv[1])]; assert len(lines) == 2 and lines[0]["query"] == "\ufffd8.8.8.8" and lines[1]["origins"] == [15169]' bad-utf8.out \
  || fail "lookup --json of a non-UTF-8 query: $(cat bad-utf8.out)"
# A list name that the format cannot carry is refused before anything is
# written.
"$bin/ostrel" pflist --catalogue "$golden/catalogue.json" --format json --name "$(printf 'L\xe9')" > bad-name.out 2>bad-name.err
rc=$?
[ "$rc" -eq 2 ] && [ ! -s bad-name.out ] && grep -q "^ostrel: pflist: " bad-name.err || fail "pflist --name with a non-UTF-8 byte: status $rc, [$(cat bad-name.err)]"
"$bin/ostrel" --help | grep -q "^Usage: ostrel" || fail "--help"
"$bin/ostrel" lookup --help | grep -q "^Usage: ostrel lookup" || fail "lookup --help"
"$bin/ostrel" --version | grep -q "^ostrel [0-9]" || fail "--version"

# ---- The Ostrel database ----
mkdir db && cd db || exit 1
cp "$golden/input.txt" "$golden/input6.txt" .
"$bin/ostreldb-tool" ostrel.db input.txt input6.txt || { echo "FAIL: ostreldb-tool" >&2; exit 1; }
cp ../ipv42as.db ../as2ipv4.db .   # ostrel.db comes first when both are here
check db-lookup 1 "" -- lookup 8.8.8.8 192.0.2.0/24 192.0.2.0/26 192.0.2.0/25 100.64.0.0/10 2001:db8:1::5 2001:db8::/32 \
  2001:db8:2::/47 2a00:1450:4001::1 ::1 11.0.0.1
check db-lookup-json 1 "" -- --json lookup 203.0.113.7 203.0.113.0/24 2001:db8:1:2::/64 2001:db9::1
check db-lookup-more 1 "" -- lookup --more-specifics 10.0.0.0/8 2001:db8::/32 0.0.0.0/0
check db-lookup-more-json 1 "" -- lookup --json --more-specifics 192.0.2.0/24 2001:db8:8000::/33
check db-prefixes 0 "" -- prefixes 15169 64500
check db-prefixes-with-as 1 "" -- prefixes --with-as 64500 64496 65535
check db-prefixes-coalesced 0 "" -- prefixes --coalesced 64500 15169
check db-prefixes-json 0 "" -- prefixes --json 64501
check db-stats 0 "" -- stats
check db-stats-json 0 "" -- stats --json
check db-dump 0 "" -- dump
# The dump rebuilds the same table.
"$bin/ostrel" dump | gzip > dumped.gz
"$bin/ostrel" build -o again.db dumped.gz 2>/dev/null || fail "ostrel build of the dump"
"$bin/ostrel" -d again.db dump > again.txt
cmp -s again.txt db-dump.out || fail "dump of the database rebuilt from its dump differs"
check db-verify 0 "" -- --verify lookup 8.8.8.8
check db-check 0 "" -- check

# AS names: a fifth field, and "names" in JSON.
printf '{"15169": "GOOGLE - Google Inc., US", "64500": "DOC|X - Docs \\"Org\\", NL", "64501": "ONLY"}' > names.json
"$bin/ostrel" build -o names.db --names names.json input.txt input6.txt 2>/dev/null || fail "ostrel build --names"
check db-names 1 "" -- -d names.db lookup --names 8.8.8.8 192.0.2.0/25 198.51.100.1 11.0.0.1
check db-names-json 0 "" -- -d names.db lookup --json --names --more-specifics 2001:db8::/32
check db-names-none 2 "ostrel: --names: ostrel.db holds no AS names (build it with 'ostrel build --names FILE ...')" -- lookup --names 8.8.8.8

# pflist: what the ASes announced, both families.
for format in plain json cisco; do
  check "db-pflist-$format" 0 "" -- pflist --keep-bogons --format "$format" --name CUSTOMERS 15169 AS64500 64496 64497
done
check db-pflist-aggregated 0 "" -- pflist --keep-bogons -A --format cisco 15169 64500 64496 64497
check db-pflist-more-specifics 0 "" -- pflist --keep-bogons -A -R 24,48 --format json 64500 64496 64497
check db-pflist-max-length 0 "" -- pflist --keep-bogons -4 -m 16 64496 64497
check db-pflist-catalogue 0 "" -- pflist --keep-bogons --catalogue "$golden/catalogue.json" --format cisco
# Exceptions: by default an announcement that holds one is left out too;
# with --except-inside only those inside one.
printf '# our own\n10.1.1.1\n\n2001:db8:1::/48  # inside the /32\n' > except.txt
check db-pflist-except 0 "" -- pflist --keep-bogons --except-file except.txt --except 192.0.2.0/25 64496 64497 64500 64501
check db-pflist-except-inside 0 "" -- pflist --keep-bogons --except-inside --except-file except.txt 64496 64497 64500 64501
# Special-purpose prefixes left out by default: each named in a comment,
# counted in one warning; 192.0.0.0/16 stays, and -R 24 accepts nothing of
# 192.0.2.0/24 inside it.
{ cat input.txt; printf '192.0.0.0\t16\t3356\n8.8.8.0\t24\t3356\n10.2.0.0\t16\t3356\n'; } > bogons.txt
{ cat input6.txt; printf '2001:db8:5::\t48\t3356\n64:ff9b::\t96\t3356\n'; } > bogons6.txt
"$bin/ostreldb-tool" bogons.db bogons.txt bogons6.txt || fail "ostreldb-tool bogons.db"
check db-pflist-bogons 0 "ostrel: pflist: warning: 3 special-purpose prefixes the ASes announced left out of the list (10.2.0.0/16, ...; named in its comments); --keep-bogons keeps them" \
  -- -d bogons.db pflist -R 24,48 --format cisco 15169 3356
# A database of one family: both families asked for, the other is said to
# be missing in a warning and a comment, and its list denies everything.
"$bin/ostreldb-tool" ipv4-only.db input.txt || fail "ostreldb-tool ipv4-only.db"
"$bin/ostreldb-tool" ipv6-only.db input6.txt || fail "ostreldb-tool ipv6-only.db"
check db-pflist-no-ipv6 0 "ostrel: pflist: warning: ipv4-only.db holds no IPv6 prefixes: the IPv6 list accepts nothing (-4 asks for IPv4 only)" \
  -- -d ipv4-only.db pflist --format cisco 15169
check db-pflist-no-ipv4 0 "ostrel: pflist: warning: ipv6-only.db holds no IPv4 prefixes: the IPv4 list accepts nothing (-6 asks for IPv6 only)
ostrel: pflist: warning: 1 special-purpose prefix the ASes announced left out of the list (2001:db8:8000::/33; named in its comments); --keep-bogons keeps it" \
  -- -d ipv6-only.db pflist --format juniper-rfl 15169
check db-pflist-one-family 0 "" -- -d ipv4-only.db pflist -4 --format plain 15169
# Special-purpose AS numbers of a catalogue are skipped, named in one
# warning; --keep-bogons keeps them.
check db-pflist-catalogue-skipped 0 "ostrel: pflist: warning: catalogue '$golden/catalogue.json': 3 special-purpose AS numbers skipped (AS64500, AS64501, AS64505); --keep-bogons allows them
ostrel: pflist: warning: 1 special-purpose prefix the ASes announced left out of the list (2001:db8:8000::/33; named in its comments); --keep-bogons keeps it" \
  -- pflist --catalogue "$golden/catalogue.json" --format cisco
# Nothing announced: a list that denies everything, status 1; also for a
# catalogue whose ASes announced nothing.
check db-pflist-empty 1 "" -- pflist --keep-bogons --format cisco AS65535
printf '{"ASes": [{"number": 65535}, {"number": 65536}]}' > nothing.json
check db-pflist-empty-catalogue 1 "" -- pflist --keep-bogons --format json --catalogue nothing.json
check db-pflist-empty-family 0 "" -- pflist --keep-bogons --format cisco 64503
# Errors: status 2, one line, nothing written.
printf '8.8.8.0/24\n8.8.9.0/23\n' > bad-except.txt
for bad in \
    "pflist-bad-except|ostrel: bad-except.txt: line 2: malformed prefix or address '8.8.9.0/23'|--except-file bad-except.txt 15169" \
    "pflist-bad-except-arg|ostrel: pflist: --except: malformed prefix or address '10.0.0.1/8'|--except 10.0.0.1/8 15169" \
    "pflist-bad-format|ostrel: pflist: unknown format 'xml' (plain, json, cisco, cisco-xr, arista, juniper, juniper-rfl, nokia, mikrotik, bird, openbgpd or template)|--format xml 15169" \
    "pflist-bad-as|ostrel: argument 2: malformed AS number 'AS1x'|15169 AS1x" \
    "pflist-no-ases|ostrel: pflist: give AS numbers or --catalogue FILE (see 'ostrel pflist --help')|-A" \
    "pflist-r-pair|ostrel: pflist: -R 24: give one length per family, IPV4,IPV6 (such as 24,48), or one with -4 or -6|-R 24 15169" \
    "pflist-r-one|ostrel: pflist: -R 24,48: one length with -4|-4 -R 24,48 15169" \
    "pflist-r-long|ostrel: pflist: -R 24,129: a length is at most 32 for IPv4 and 128 for IPv6|-R 24,129 15169" \
    "pflist-r-long4|ostrel: pflist: -R 33: a length is at most 32 for IPv4 and 128 for IPv6|-4 -R 33 15169" \
    "pflist-m-bad|ostrel: pflist: -m: malformed length 'x,48'|-m x,48 15169" \
    "pflist-m-empty|ostrel: pflist: -m: malformed length ','|-m , 15169" \
    "pflist-private-as|ostrel: pflist: AS64512: a private-use AS number (RFC 6996); --keep-bogons allows it|15169 AS64512" \
    "pflist-doc-as|ostrel: pflist: AS65551: a documentation AS number (RFC 5398); --keep-bogons allows it|-4 65551" \
    "pflist-as-trans|ostrel: pflist: AS23456: AS_TRANS, the stand-in for 4-byte AS numbers on 2-byte sessions (RFC 6793); --keep-bogons allows it|23456" \
    "pflist-as-zero|ostrel: pflist: AS0: a reserved AS number (RFC 7607); --keep-bogons allows it|0" \
    "pflist-last-as|ostrel: pflist: AS4294967295: a reserved AS number (RFC 7300); --keep-bogons allows it|4294967295"; do
  IFS='|' read -r name message args <<< "$bad"
  # shellcheck disable=SC2086
  "$bin/ostrel" pflist $args > "$name.out" 2> "$name.err"
  rc=$?
  [ "$rc" -eq 2 ] && [ ! -s "$name.out" ] && [ "$(cat "$name.err")" == "$message" ] ||
    fail "$name: status $rc, [$(cat "$name.err")], expected [$message]"
done
"$bin/ostrel" pflist --name 'has space' 15169 > bad-name.out 2> bad-name.err
rc=$?
[ "$rc" -eq 2 ] && [ ! -s bad-name.out ] && grep -q "^ostrel: pflist: " bad-name.err || fail "pflist --name 'has space': status $rc, [$(cat bad-name.err)]"

# Default routes: ostrel build leaves those of a RouteViews file out unless
# --default-routes and says so; pflist never writes a /0 entry unless
# --allow-default, whether the /0 is in the database or would come from
# joining the /1 halves (-A), in any format; a left-out /0 is named in a
# comment and counted in one warning line.
printf '0.0.0.0\t0\t64500\n0.0.0.0\t1\t64500\n128.0.0.0\t1\t64500\n10.0.0.0\t8\t64500\n::\t0\t64500\n::\t1\t64500\n8000::\t1\t64500\n2001:db8::\t32\t64500\n0.0.0.0\t0\t64496\n' > default.txt
for build in "nodefault.db||9 records (2 default routes left out), 3 IPv4 prefixes, 3 IPv6 prefixes, 1 origin ASes" \
    "default.db|--default-routes|9 records, 4 IPv4 prefixes, 4 IPv6 prefixes, 2 origin ASes"; do
  IFS='|' read -r db option summary <<< "$build"
  # shellcheck disable=SC2086
  "$bin/ostrel" build -o "$db" $option default.txt 2> build.err || fail "build $option: $(cat build.err)"
  [[ "$(cat build.err)" == "$db: $summary, "*" s, "*" bytes" ]] || fail "build $option: [$(cat build.err)], expected [$db: $summary, ...]"
done
"$bin/ostrel" -d nodefault.db lookup 0.0.0.0/0 ::/0 > default-lookup.out
[ "$(cat default-lookup.out)" == "$(printf '0.0.0.0/0\tunrouted\n::/0\tunrouted')" ] || fail "lookup of the default routes left out: [$(cat default-lookup.out)]"
"$bin/ostrel" -d default.db lookup 0.0.0.0/0 > default-lookup.out
[ "$(cat default-lookup.out)" == "$(printf '0.0.0.0/0\t0.0.0.0/0\t64496\texact')" ] || fail "lookup of a default route kept: [$(cat default-lookup.out)]"
# default_list DB STATUS WARNING WANT_DEFAULT -- PFLIST_ARGS...: the list in
# every format (special-purpose prefixes kept), standard error exactly
# WARNING; a line naming 0.0.0.0/0 or
# ::/0 other than the comment only when WANT_DEFAULT is 1.
default_list() {
  local db=$1 status=$2 warning=$3 want=$4
  shift 5
  local format
  for format in plain json cisco cisco-xr arista juniper-rfl nokia mikrotik bird openbgpd; do
    "$bin/ostrel" -d "$db" pflist --keep-bogons --format "$format" "$@" > default.out 2> default.err
    rc=$?
    [ "$rc" -eq "$status" ] || fail "pflist $* --format $format on $db: status $rc, expected $status"
    [ "$(cat default.err)" == "$warning" ] || fail "pflist $* --format $format on $db: stderr [$(cat default.err)], expected [$warning]"
    # An empty list (status 1) is written as one that denies every prefix,
    # such as "deny 0.0.0.0/0 le 32".
    if [ "$status" -eq 0 ]; then
      named=0
      grep -v 'left out: the default route' default.out | grep -Eq '0\.0\.0\.0/0|::/0' && named=1
      [ "$named" -eq "$want" ] || fail "pflist $* --format $format on $db: a /0 named $named, expected $want: $(cat default.out)"
    fi
    if [ -n "$warning" ]; then
      grep -q 'left out: the default routes\? .*(--allow-default keeps' default.out || fail "pflist $* --format $format on $db: no comment: $(cat default.out)"
    fi
  done
}
both='ostrel: pflist: warning: 2 default routes the ASes announced left out of the list (0.0.0.0/0, ::/0); --allow-default keeps them'
for args in "" "-A" "-R 24,48" "-A -R 24,48" "-m 8,32" "-A -R 24,48 -m 1,1"; do
  # shellcheck disable=SC2086
  default_list default.db 0 "$both" 0 -- $args 64500 64496
  # shellcheck disable=SC2086
  default_list default.db 0 "" 1 -- --allow-default $args 64500 64496
  # shellcheck disable=SC2086
  default_list nodefault.db 0 "" 0 -- $args 64500
done
# The /1 halves, joined, are a /0 only when asked.
default_list nodefault.db 0 "" 1 -- --allow-default -A 64500
default_list nodefault.db 0 "" 0 -- -A -R 24,48 64500
"$bin/ostrel" -d nodefault.db pflist --keep-bogons -A -R 24,48 --format cisco --name C 64500 > default.out
[ "$(grep -c 'permit 0.0.0.0/1 le 24$\|permit 128.0.0.0/1 le 24$\|permit ::/1 le 48$\|permit 8000::/1 le 48$' default.out)" -eq 4 ] ||
  fail "pflist -A -R 24,48 of the /1 halves: $(cat default.out)"
# One family, and an AS that announced only the default route: an empty
# list that denies everything, status 1.
default_list default.db 0 'ostrel: pflist: warning: 1 default route the ASes announced left out of the list (::/0); --allow-default keeps it' 0 -- -6 -R 48 64500
default_list default.db 1 'ostrel: pflist: warning: 1 default route the ASes announced left out of the list (0.0.0.0/0); --allow-default keeps it' 0 -- -4 -R 24 64496
"$bin/ostrel" -d default.db pflist --keep-bogons -4 -R 24 --allow-default --format cisco --name C 64496 > default.out
[ "$(tail -n 1 default.out)" == "ip prefix-list C seq 5 permit 0.0.0.0/0 le 24" ] || fail "pflist --allow-default -R 24: $(cat default.out)"
# mkostreldb keeps a default route (its rules are unchanged); a list from
# its coalesced files leaves it out all the same.
printf '0.0.0.0\t0\t64496\n10.0.0.0\t8\t64500\n' | gzip > default4.gz
"$bin/mkostreldb" -i default-ipv4.db -a default-as.db default4.gz || fail "mkostreldb of a default route"
"$bin/ostrel" -i default-ipv4.db lookup 192.0.2.1 > default-lookup.out
[ "$(cut -f 2 default-lookup.out)" == "0.0.0.0/0" ] || fail "mkostreldb left the default route out: [$(cat default-lookup.out)]"
for allow in "" --allow-default; do
  # shellcheck disable=SC2086
  "$bin/ostrel" -a default-as.db pflist --keep-bogons $allow -R 24 --format cisco --name C 64496 64500 > default.out 2> default.err
  rc=$?
  if [ -z "$allow" ]; then
    [ "$rc" -eq 0 ] && ! grep -q 'permit 0.0.0.0/0' default.out && grep -q 'permit 10.0.0.0/8 le 24$' default.out &&
      [ "$(wc -l < default.err)" -eq 2 ] &&
      grep -q '^ostrel: pflist: warning: 1 default route the ASes announced left out of the list (0.0.0.0/0); --allow-default keeps it$' default.err ||
      fail "pflist of the coalesced files' default route: status $rc, [$(cat default.err)]: $(cat default.out)"
  else
    [ "$rc" -eq 0 ] && grep -q 'permit 0.0.0.0/0 le 24$' default.out && [ "$(wc -l < default.err)" -eq 1 ] ||
      fail "pflist --allow-default of the coalesced files' default route: status $rc, [$(cat default.err)]: $(cat default.out)"
  fi
done

# Errors: each one line, status 2.
check db-ipv6-coalesced 2 "ostrel: argument 2: '2001:db8::1': IPv6, but ipv42as.db holds IPv4 only" -- -i ipv42as.db lookup 8.8.8.8 2001:db8::1
check db-both-sources 2 "ostrel: -d names an Ostrel database, -i and -a mkostreldb's files: give one or the other" -- -d ostrel.db -i ipv42as.db lookup 8.8.8.8
check db-verify-coalesced 2 "ostrel: --verify: ipv42as.db is mkostreldb's coalesced table, which carries no checksums (use an Ostrel database)" -- --verify -i ipv42as.db lookup 8.8.8.8
check db-directory 2 "*" -- -d /tmp lookup 8.8.8.8
[ "$(wc -l < db-directory.err)" -eq 1 ] && grep -q "^ostrel: /tmp" db-directory.err || fail "-d /tmp: [$(cat db-directory.err)]"
# An empty file name is an error, as for build's and export's -o, never the
# default file (ostrel.db and mkostreldb's files are here): before the
# command and after it, short and long.
for args in "-d|lookup" "lookup|-d" "--db=|lookup" "-i|lookup" "-a|prefixes" "prefixes|-a"; do
  first=${args%|*} second=${args#*|}
  case $first in
    --db=) opt=-d; run=(--db= "$second") ;;
    -*) opt=$first; run=("$first" "" "$second") ;;
    *) opt=$second; run=("$first" "$second" "") ;;
  esac
  "$bin/ostrel" "${run[@]}" 15169 >empty-name.out 2>empty-name.err
  rc=$?
  [ "$rc" -eq 2 ] && [ ! -s empty-name.out ] &&
    [ "$(cat empty-name.err)" == "ostrel: option '$opt' needs a file, not an empty name" ] ||
    fail "empty file name ($args): status $rc, [$(cat empty-name.err)]"
done
# A flipped byte in a table: --verify and check refuse the file and name the damage.
cp ostrel.db flipped.db
size=$(stat -c %s flipped.db)
printf '\x55' | dd of=flipped.db bs=1 seek=$((size - 3)) conv=notrunc status=none
check db-verify-flipped 2 "*" -- -d flipped.db --verify lookup 8.8.8.8
grep -q "checksum mismatch" db-verify-flipped.err || fail "--verify of a flipped byte: [$(cat db-verify-flipped.err)]"
check db-check-flipped 2 "*" -- check flipped.db
grep -q "checksum mismatch" db-check-flipped.err || fail "check of a flipped byte: [$(cat db-check-flipped.err)]"
# Which database: ostrel.db, else mkostreldb's files, else an error naming both.
mkdir none && cd none || exit 1
check db-none 2 "ostrel: no database: neither 'ostrel.db' nor 'ipv42as.db' is here (build one with 'ostrel build FILE')" -- lookup 8.8.8.8
check db-none-prefixes 2 "ostrel: no database: neither 'ostrel.db' nor 'as2ipv4.db' is here (build one with 'ostrel build FILE')" -- prefixes 15169
cp ../ipv42as.db ../as2ipv4.db .
check db-fallback 0 "" -- lookup 192.0.2.0/24
cd ..

# Standard input: blank and comment lines give no answer, a line longer than
# 4096 bytes is answered "error" and the next line is read; statuses.
{ printf '# comment\n\n   \n8.8.8.8\n'; head -c 5000 /dev/zero | tr '\0' '7'; printf '\n2001:db8::1\n\tbad\x01\\line\n11.0.0.1\n'; } > stream.txt
stdin=stream.txt check db-stream 2 "ostrel: line 5: '77777777777777777777777777777777...': line longer than 4096 bytes
ostrel: line 7: malformed address or prefix 'bad\x01\x5cline'" -- lookup
printf '8.8.8.8\n11.0.0.1\n' > routed-and-not.txt
stdin=routed-and-not.txt check db-stream-unrouted 0 "" -- lookup -
stdin=routed-and-not.txt check db-stream-and-args 1 "" -- lookup 11.0.0.2 - 8.8.4.4
# Bad lines: each answered "error" on standard output; on standard error the
# first 10 with their line numbers, then one line counting the rest. Ten or
# fewer: no count. Random bytes write a bounded report.
for n in 3 10 11 25; do
  for i in $(seq "$n"); do echo "bad$i"; done > "bad$n.txt"
  for json in "" --json; do
    # shellcheck disable=SC2086
    "$bin/ostrel" $json lookup < "bad$n.txt" > bad.out 2> bad.err
    rc=$?
    [ "$rc" -eq 2 ] || fail "lookup $json of $n bad lines: status $rc"
    [ "$(grep -c error bad.out)" -eq "$n" ] && [ "$(wc -l < bad.out)" -eq "$n" ] || fail "lookup $json of $n bad lines: $(cat bad.out)"
    shown=$((n < 10 ? n : 10))
    for i in $(seq "$shown"); do echo "ostrel: line $i: malformed address or prefix 'bad$i'"; done > bad.want
    [ "$n" -le 10 ] || echo "ostrel: standard input: $((n - 10)) more line$([ "$n" -eq 11 ] || echo s) answered \"error\" not shown ($n in all)" >> bad.want
    diff -u bad.want bad.err >&2 || fail "lookup $json of $n bad lines: standard error differs"
  done
done
# Arguments and standard input share the ten.
"$bin/ostrel" lookup bad-a 8.8.8.8 - bad-b < bad25.txt > bad.out 2> bad.err
rc=$?
[ "$rc" -eq 2 ] && [ "$(grep -c error bad.out)" -eq 27 ] && [ "$(wc -l < bad.err)" -eq 11 ] &&
  [ "$(head -n 1 bad.err)" == "ostrel: argument 1: malformed address or prefix 'bad-a'" ] &&
  [ "$(sed -n 10p bad.err)" == "ostrel: line 9: malformed address or prefix 'bad9'" ] &&
  [ "$(tail -n 1 bad.err)" == 'ostrel: standard input and arguments: 17 more queries answered "error" not shown (27 in all)' ] ||
  fail "lookup of bad arguments and lines: status $rc, [$(cat bad.err)]"
head -c 3000000 /dev/urandom > random.bin
"$bin/ostrel" lookup < random.bin > random.out 2> random.err
rc=$?
lines=$(wc -l < random.out)
[ "$rc" -eq 2 ] && [ "$(wc -l < random.err)" -eq 11 ] && [ "$(wc -c < random.err)" -lt 200000 ] &&
  grep -Eq '^ostrel: standard input: [0-9]+ more lines answered "error" not shown \([0-9]+ in all\)$' random.err ||
  fail "lookup of random bytes: status $rc, $lines answers, $(wc -c < random.err) bytes on standard error: $(tail -n 1 random.err)"

# A coprocess gets each answer as soon as its line is complete.
coproc lookup { "$bin/ostrel" lookup 2>/dev/null; }
for q in 8.8.8.8 2001:db8:1::1 bogus; do
  echo "$q" >&"${lookup[1]}"
  IFS= read -r -t 30 answer <&"${lookup[0]}" || { fail "coprocess: no answer to $q"; break; }
  [ "${answer%%	*}" == "$q" ] || fail "coprocess: [$answer] for $q"
done
exec {lookup[1]}>&-
wait "$lookup_PID" 2>/dev/null
cd ..

# Standard output that fails: a full device, a closed descriptor, and a pipe
# whose reader leaves early (SIGPIPE ignored; the answers to 20000 queries
# are more than a pipe holds). Status 2 and the reason, never success.
for cmd in dump stats "lookup 8.8.8.8" "prefixes 15169" "pflist --keep-bogons -d db/ostrel.db 15169"; do
  # shellcheck disable=SC2086
  "$bin/ostrel" $cmd >/dev/full 2>out.err
  rc=$?
  [ "$rc" -eq 2 ] && [ "$(cat out.err)" == "ostrel: writing standard output: No space left on device" ] ||
    fail "$cmd to a full device: status $rc, [$(cat out.err)]"
  # shellcheck disable=SC2086
  "$bin/ostrel" $cmd >&- 2>out.err
  rc=$?
  [ "$rc" -eq 2 ] && [ "$(cat out.err)" == "ostrel: writing standard output: Bad file descriptor" ] ||
    fail "$cmd to a closed descriptor: status $rc, [$(cat out.err)]"
done
# A reader that leaves ends the run at once: status 2, no message, whether
# SIGPIPE is ignored or not.
yes 8.8.8.8 | head -n 20000 > many.txt
for disposition in "trap '' PIPE" "trap - PIPE"; do
  (eval "$disposition"; "$bin/ostrel" lookup <many.txt 2>out.err | head -c 10 >/dev/null; exit "${PIPESTATUS[0]}")
  rc=$?
  [ "$rc" -eq 2 ] && [ ! -s out.err ] || fail "lookup into a pipe closed early ($disposition): status $rc, [$(cat out.err)]"
done

[ "$failures" -eq 0 ] && echo "ostrel: all end-to-end checks passed"
exit $((failures > 0))
