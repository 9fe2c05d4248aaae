#!/usr/bin/env bash
# mkostreldb and ostrel installed setuid or setgid behave as when run
# directly. Started by another user they run in the C library's secure mode,
# which drops tunables and preloads from the environment; a program that
# restarted itself with a tunable added would find it gone each time and
# restart forever, so every run has a timeout.
# Needs root (to make the set-user-ID copies and run them as nobody) and a
# folder that honours set-user-ID bits; otherwise exit 77, skipped. Not run
# in sanitized builds: LeakSanitizer cannot work in a set-group-ID process.
#   setuid.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "setuid: skipped: needs root"
  exit 77
fi
# Others may pass through to the programs, not list the folder.
chmod 711 "$work"
as_nobody() { timeout 20 setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# Whether the file system honours the bits here: a set-user-ID copy of id(1)
# reports an effective user root.
cp /usr/bin/id suid-id
chmod u+s suid-id
if ! as_nobody ./suid-id | grep -q 'euid=0(root)'; then
  echo "setuid: skipped: set-user-ID bits have no effect in $work"
  exit 77
fi
rm suid-id

mkdir data
python3 "$src/scripts/gen-pfx2as.py" --records 3000 --seed 17 data/in.gz
query=$(zcat data/in.gz | sed -n 100p | cut -f1)
# Reference outputs: the programs run directly, as nobody.
chmod 777 data
as_nobody "$bin/mkostreldb" -i data/ipv42as.db -a data/as2ipv4.db data/in.gz ||
  { echo "FAIL: mkostreldb run directly" >&2; exit 1; }
as_nobody "$bin/ostrel" --version >version.expected
as_nobody "$bin/ostrel" -i data/ipv42as.db lookup "$query" 0.0.0.1 >lookup.expected
lookup_status=$?

for mode in u+s g+s; do
  rm -rf inst
  mkdir -m 755 inst
  cp "$bin/mkostreldb" "$bin/ostrel" inst/
  chmod "$mode" inst/mkostreldb inst/ostrel

  out=$(as_nobody inst/ostrel --version 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] && [ "$out" == "$(cat version.expected)" ] || fail "ostrel $mode --version: status $rc, [$out]"

  rm -f data/new-i.db data/new-a.db
  out=$(as_nobody inst/mkostreldb -i data/new-i.db -a data/new-a.db data/in.gz 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] && [ -z "$out" ] || fail "mkostreldb $mode: status $rc, [$out]"
  cmp -s data/new-i.db data/ipv42as.db && cmp -s data/new-a.db data/as2ipv4.db ||
    fail "mkostreldb $mode: databases differ from those of a direct run"

  out=$(as_nobody inst/ostrel -i data/new-i.db lookup "$query" 0.0.0.1 2>&1)
  rc=$?
  [ "$rc" -eq "$lookup_status" ] && [ "$out" == "$(cat lookup.expected)" ] || fail "ostrel $mode lookup: status $rc, [$out]"

  out=$(as_nobody inst/mkostreldb 2>&1)
  rc=$?
  [ "$rc" -eq 1 ] && [ "$out" == "Usage: inst/mkostreldb [-i ipv4ToASdb] [-a asToIpv4db] routeViewsFile" ] ||
    fail "mkostreldb $mode usage: status $rc, [$out]"
done

[ "$failures" -eq 0 ] && echo "setuid: all end-to-end checks passed"
exit $((failures > 0))
