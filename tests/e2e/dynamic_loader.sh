#!/usr/bin/env bash
# mkostreldb and ostrel started through the dynamic loader
# ("/lib64/ld-linux-x86-64.so.2 PROGRAM ARGS") behave as when started
# directly: the same standard output, standard error, status and files.
# A program that re-executed itself through /proc/self/exe would start the
# loader again, which would take the program's first argument for a program.
#   dynamic_loader.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"

# The loader each program names for itself (its PT_INTERP).
interpreter() { readelf -p .interp "$1" | sed -n 's/^ *\[ *0\] *//p'; }

# same NAME PROGRAM ARGS...: runs PROGRAM directly (outputs in direct/) and
# through its loader (outputs in loaded/), each in its own folder with the
# same files, under a timeout; both runs must agree in status, standard
# output, standard error and every file they leave.
same() {
  local name=$1 prog=$2
  shift 2
  local ld
  ld=$(interpreter "$prog")
  [ -x "$ld" ] || { fail "$name: no loader named in $prog"; return; }
  rm -rf direct loaded
  cp -r seed direct
  cp -r seed loaded
  (cd direct && timeout 60 "$prog" "$@" >../direct.out 2>../direct.err)
  local rc_direct=$?
  (cd loaded && timeout 60 "$ld" "$prog" "$@" >../loaded.out 2>../loaded.err)
  local rc_loaded=$?
  [ "$rc_direct" -eq "$rc_loaded" ] || fail "$name: status $rc_loaded through the loader, $rc_direct directly"
  cmp -s direct.out loaded.out || fail "$name: standard output differs: [$(head -c 300 loaded.out)] against [$(head -c 300 direct.out)]"
  # The usage line names the program as invoked, which is the same path both ways.
  cmp -s direct.err loaded.err || fail "$name: standard error differs: [$(head -c 300 loaded.err)] against [$(head -c 300 direct.err)]"
  diff -r direct loaded >/dev/null || fail "$name: the files left differ"
}

mkdir seed
python3 "$src/scripts/gen-pfx2as.py" --records 3000 --seed 13 seed/in.gz
"$bin/mkostreldb" -i seed/ipv42as.db -a seed/as2ipv4.db seed/in.gz || { echo "FAIL: mkostreldb" >&2; exit 1; }
echo '{"ASes": [{"number": '"$(zcat seed/in.gz | head -n 1 | cut -f3 | tr -c '0-9' '\n' | head -n 1)"'}]}' > seed/catalogue.json

same "ostrel --version" "$bin/ostrel" --version
same "ostrel --help" "$bin/ostrel" --help
same "ostrel lookup" "$bin/ostrel" lookup 8.8.8.8 "$(zcat seed/in.gz | sed -n 100p | cut -f1)" 1.2.3.0/24
same "ostrel stats" "$bin/ostrel" stats --json
same "ostrel pflist" "$bin/ostrel" pflist --catalogue catalogue.json
same "ostrel error" "$bin/ostrel" -i missing.db lookup 8.8.8.8
same "mkostreldb build" "$bin/mkostreldb" -i new-i.db -a new-a.db in.gz
same "mkostreldb usage" "$bin/mkostreldb" -x
same "mkostreldb failure" "$bin/mkostreldb" -i new-i.db -a new-a.db missing.gz

[ "$failures" -eq 0 ] && echo "dynamic loader: all end-to-end checks passed"
exit $((failures > 0))
