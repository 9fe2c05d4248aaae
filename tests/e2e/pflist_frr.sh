#!/usr/bin/env bash
# ostrel pflist --format cisco read by FRR's parser: "vtysh -C -f FILE"
# checks every line of a configuration without a running router. Lists of
# both families and of one, one entry per prefix and aggregated (with ge/le
# ranges and more-specifics), lists that deny everything, on the small golden
# table and on generated tables of both families. A negative control (a
# broken line) must fail, so that a passing check means something. Skips
# (77) when vtysh is absent (scripts/setup.sh installs frr).
#   pflist_frr.sh BIN_DIR SOURCE_DIR
. "$(dirname "$0")/lib/common.sh"
if ! command -v vtysh >/dev/null; then
  echo "pflist_frr: skipped: vtysh (Debian package frr) is not installed"
  exit 77
fi

# frr_accepts NAME FILE: vtysh reads FILE without an error.
frr_accepts() {
  if ! timeout 60 vtysh -C -f "$2" >"$1.frr" 2>&1; then
    fail "$1: vtysh rejects the list: $(head -c 400 "$1.frr")"
    return
  fi
  grep -q "Unknown command\|% " "$1.frr" && fail "$1: vtysh complains: $(head -c 400 "$1.frr")"
}

"$bin/ostreldb-tool" small.db "$src/tests/golden/ostrel/input.txt" "$src/tests/golden/ostrel/input6.txt" ||
  { echo "FAIL: ostreldb-tool" >&2; exit 1; }
python3 "$src/scripts/gen-pfx2as.py" --records 3000 --seed 31 v4.gz
python3 "$src/scripts/gen-pfx2as.py" --records 2000 --seed 32 --family 6 v6.gz
"$bin/ostrel" build -o big.db v4.gz v6.gz 2>/dev/null || { echo "FAIL: ostrel build" >&2; exit 1; }
# The ten ASes of most records, one per argument.
mapfile -t ases < <(zcat v4.gz v6.gz | cut -f3 | tr '_,' '\n\n' | sort | uniq -c | sort -rn | head -n 10 | awk '{print $2}')

n=0
while IFS='|' read -r db args; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  "$bin/ostrel" -d "$db" pflist --format cisco --name LIST_$n $args > "list$n.conf" 2>"list$n.err"
  rc=$?
  [ "$rc" -le 1 ] || { fail "pflist $args: status $rc: $(cat "list$n.err")"; continue; }
  frr_accepts "list$n ($db: $args)" "list$n.conf"
done <<EOT
small.db|--keep-bogons 15169 64500 64496 64497
small.db|--keep-bogons -A 15169 64500 64496 64497
small.db|--keep-bogons -A -R 24,48 64500 64496 64497
small.db|--keep-bogons 65535
small.db|--keep-bogons -4 65535
small.db|--keep-bogons -6 64503
big.db|${ases[*]}
big.db|-A ${ases[*]}
big.db|-A -R 24,48 ${ases[*]}
big.db|-A -R 32,128 -m 24,48 ${ases[*]}
big.db|-A -4 -R 20 ${ases[*]}
big.db|-A -6 -R 40 ${ases[*]}
EOT
# The aggregated lists hold ranges of every form: ge and le, ge alone, le
# alone.
cat list*.conf > all.conf
for form in ' ge [0-9]* le [0-9]*$' ' ge [0-9]*$' 'permit [0-9a-f.:]*/[0-9]* le [0-9]*$' ' deny 0.0.0.0/0 le 32$' ' deny ::/0 le 128$'; do
  grep -q -- "$form" all.conf || fail "no list has a line matching '$form'"
done

# Negative control: the same lists with one broken line are refused.
cp list2.conf broken.conf
echo "ip prefix-list LIST_2 seq 1000 permit 10.0.0.0/33" >> broken.conf
timeout 60 vtysh -C -f broken.conf >broken.frr 2>&1 && fail "vtysh accepts a broken line: the check is not real"

[ "$failures" -eq 0 ] && echo "pflist_frr: FRR reads every list"
exit $((failures > 0))
